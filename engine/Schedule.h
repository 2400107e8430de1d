// How a call runs: which kernel computes its groups, on how many of the
// pool's workers, and whether the calling thread takes groups too. Decided
// from the call's shape, the thread setting, the kernels this CPU has and
// their measured timings alone, so that the policy is a table of cases; the
// pool (ChannelGroups) only carries the decision out.
#ifndef MEM_ENGINE_SCHEDULE_H
#define MEM_ENGINE_SCHEDULE_H

#include "SimdPath.h"

#include <cstddef>
#include <functional>

namespace Batch {
class Plan;
}

namespace Schedule {

// What the policy reads of a call.
struct CallShape {
  std::size_t numChannels;
  std::size_t numSamples;  // each channel's: of a fit pooled over trials, all its trials'
  int modelOrder;
  std::size_t numPoints;  // evaluation points: bins x evaluations per bin
  std::size_t numTrials = 1;  // of a fit pooled over trials
};

// A fit pooled over `numTrials` trials of the plan's samples each works
// through all of them, as one record of their total would.
CallShape ShapeOf(const Batch::Plan& plan, std::size_t numChannels, std::size_t numTrials = 1);

// The time of a full group of `narrower` over one of `wider` on this CPU.
using GroupTimeRatio = std::function<double(const PathKernel& narrower, const PathKernel& wider)>;

// What the policy is told besides the call.
struct Machine {
  KernelSet kernels;             // the kernels this CPU has (SupportedKernels())
  GroupTimeRatio groupTimeRatio;  // asked only where narrowing could gain
  // The same of groups whose wider one's errors fill a core's L2, asked
  // instead for channels beyond it (empty: groupTimeRatio). Held in L2 the
  // wide group runs at its best, and its ratios are too high for channels
  // that stream from L3: one lane over a group of 8, 0.78 in L2 against
  // 0.44-0.50 at 50000-100000 samples; AVX2's 4 lanes over it 0.89 against
  // 0.58-0.68.
  GroupTimeRatio groupTimeRatioBeyondL2 = {};
};

struct Decision {
  const PathKernel* kernel;
  unsigned workers;      // pool workers that take groups; 0: the calling thread alone
  bool callerTakesPart;  // the calling thread takes groups, beside any workers
  // The first `wideGroups` groups are groups of `wide` (null: none), the
  // channels after them groups of `kernel`.
  const PathKernel* wide = nullptr;
  std::size_t wideGroups = 0;
};

// A mix of groups for a few more channels than threads, each beyond L2 in a
// group of `kernel`: `wideGroups` groups of `wide` first, then one lane per
// group, every group on a thread of its own; none (wide null) where that
// takes no clearly less time than the rounds of `chosen`'s groups or of one
// lane per thread.
struct Mix {
  const PathKernel* wide;
  std::size_t wideGroups;
};
Mix MixedGroups(const PathKernel& kernel, const PathKernel& chosen, std::size_t numChannels,
                std::size_t numSamples, std::size_t threads, const Machine& machine);

// `kernel` is the call's path; `narrow` (the path is automatic) lets a
// narrower kernel feed more threads; `threads` is the ceiling the settings
// give (at least 1); `poolFree`: no other call has the pool.
// The kernel a pooled call that may narrow takes, starting from `kernel`:
// each narrower one that holds its channels in as many groups, while the
// groups' error arrays lie beyond a core's L2 cache.
const PathKernel& PooledKernel(const PathKernel& kernel, const CallShape& shape, const KernelSet& kernels);

Decision Decide(const CallShape& shape, const PathKernel& kernel, bool narrow, unsigned threads, bool poolFree,
                const Machine& machine);

// Of paths with groups of the same width and their packs' times per lane,
// the one the automatic path takes: the widest packs unless narrower packs
// take less than 1 / cWiderPacksAtMost of their time per lane. A time of 0
// (not measured) ranks by the packs alone.
SimdPath PreferredPath(const SimdPath* paths, const double* nanosecondsPerLane, int count);

// Of `kernels`, the one with half the lanes of `kernel` and the widest
// packs, down to two lanes (never the scalar path); nullptr if none.
const PathKernel* NarrowerKernel(const PathKernel& kernel, const KernelSet& kernels);

// Of `kernels`, one lane of `kernel`'s path (a wide path's, compiled for its
// set); nullptr if none, or if `kernel` has one lane already.
const PathKernel* OneLaneKernel(const PathKernel& kernel, const KernelSet& kernels);

// The kernel a call that may narrow takes, for numChannels channels of
// numSamples samples on `threads` threads, starting from `kernel`: a
// narrower one only where it gives more threads a group without giving any
// thread more groups, where its groups keep their error arrays in a core's
// L2 cache, and where its group takes clearly less time than the wider
// one's; then one lane per thread, where the rounds of one-lane groups take
// clearly less time than those of the groups chosen.
const PathKernel& NarrowedKernel(const PathKernel& kernel, std::size_t numChannels, std::size_t numSamples,
                                 std::size_t threads, const Machine& machine);

}  // namespace Schedule

#endif
