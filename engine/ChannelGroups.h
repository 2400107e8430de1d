// One call's channels, in groups of the kernel's lane count, computed on the
// calling thread or spread over a pool of worker threads. Only the calling
// thread ever calls the host: workers compute, and whatever a worker throws
// comes back to the calling thread.
#ifndef MEM_ENGINE_CHANNELGROUPS_H
#define MEM_ENGINE_CHANNELGROUPS_H

#include "Schedule.h"
#include "SimdPath.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace Batch {
class Plan;
struct GroupOutput;
}

namespace ChannelGroups {

// Asked on the calling thread about every 10 ms while workers compute (and
// between groups, at most as often, while it computes alone): true stops the
// call. Must not throw and must not end the call itself. Empty: never.
using InterruptPoll = std::function<bool()>;

enum class Outcome { Done, Cancelled };

// At most this many threads (at least 1), whether the user gave the count or
// it is every core: a call uses as many as its work gains from.
struct Threads {
  unsigned count;
};

// What `output` asks of numChannels channels (column-major samples and
// outputs, as the host stores them), by the kernel, workers and share of the
// calling thread that Schedule::Decide gives for `kernel` (`narrow`: it may
// take a narrower one) and `threads`. With workers, the calling thread
// either takes groups beside them, polling between its groups, or waits and
// polls while they compute. A failure of any group is rethrown here, after
// every worker has stopped. Cancelled means the poll asked to stop; the
// outputs are then unspecified, and no worker writes them after the return.
// One call at a time has the pool: a call made while another thread's call
// has it computes on its own thread alone, with the same bits, asking its
// poll inside its groups as it goes.
Outcome Compute(const Batch::Plan& plan, const double* samples, std::size_t numChannels,
                const Batch::GroupOutput& output, const PathKernel& kernel, bool narrow, Threads threads,
                const InterruptPoll& poll);

// Stops and joins the workers, once every call in progress has ended, and
// releases every workspace; the next call starts them again. For a host's
// unload hook. A fork does the same before it, on POSIX systems.
void StopWorkers();

// From HoldCalls until ReleaseCalls, no call starts but on the calling
// thread; HoldCalls returns once every other thread's call has ended. For a
// host that must wait for calls itself before a fork, in a way of its own
// (Python, with its lock released). Holds of one thread nest.
void HoldCalls();
void ReleaseCalls();

// Releases a cancelled call's plan on a thread of its own, so that the host
// hears of the interrupt without waiting while the largest grid's GiB is
// returned to the system (0.1 s on a quiet machine, far longer on a busy
// one). The plans go in turn, on one thread that ends when none is left;
// StopWorkers and a fork wait for them. Without a thread to be had, the plan
// is released here.
void ReleaseLater(std::unique_ptr<const Batch::Plan> plan);

// Worker threads now running (for tests).
std::size_t RunningWorkers();

// For tests: while set, every call that has the pool runs as `decide` says,
// given `context` and Schedule's decision; null restores Schedule's. Not for
// concurrent use with calls.
using DecisionOverride = Schedule::Decision (*)(void* context, const Schedule::Decision& decision);
void OverrideDecisionForTests(DecisionOverride decide, void* context = nullptr);

// The cores this process may run on: its CPU affinity where the system tells
// it, else the hardware's thread count; at least 1.
unsigned AvailableCores();

}  // namespace ChannelGroups

#endif
