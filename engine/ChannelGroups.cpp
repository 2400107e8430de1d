// The worker pool and the running of one call's channel groups on it, as
// Schedule decides (the policy lives there; this is the mechanism: workers,
// jobs, fork and teardown). The pool is a function-local static: created by
// the first call that needs it, so the module's load brings no object of this
// unit, and destroyed at unload before every load-time object. The host's
// unload hook stops it earlier, while no loader lock is held.
//
// One call at a time has the pool; a caller that finds it taken computes on
// its own thread with a workspace of its own (kept for the next such call),
// asking its poll inside its groups, so concurrent callers neither share a
// workspace nor wait for each other, and each answers its host's interrupt
// as promptly as alone. A fork stops the workers first (after every call in
// progress ends) and leaves the pool empty in parent and child alike: the
// next call starts workers again.
#include "ChannelGroups.h"

#include "Schedule.h"
#include "signal/BatchSpectrum.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#define MEM_HAVE_FORK 1
#endif

namespace ChannelGroups {
namespace {

const auto cPollInterval = std::chrono::milliseconds(10);
// Waking a sleeping thread takes 30-100 us on a busy machine, as long as a
// small call's whole work: the calling thread looks for the end of a call
// this long before it sleeps, once the end is near (it took groups itself and
// has none left, or a worker has finished), or from the start where each
// worker's share is short. Until then it sleeps: a caller that looked from
// the start of a long call (8 channels of 100000 samples on 8 workers) took a
// core from the workers for its first 500 us, and for the whole call where
// the workers wait behind other work.
const auto cSpinBeforeSleep = std::chrono::microseconds(500);
// Below this much work per worker (channels x (order + 1) x (samples +
// points), as Schedule counts it: about 0.3 ms) the calling thread looks for
// the end from the start: asleep until the first worker finished, 1024
// channels of 1024 samples at order 10 on 15 workers took 0.29-0.32 ms
// against 0.23-0.25 ms looking (three runs each, in turn, every core).
const double cShortWorkPerWorker = double(std::size_t(1) << 20);
// A worker that took part in a call looks for the next this long before it
// sleeps, so that calls a few milliseconds apart (a loop doing a little work
// between them) find it awake: 64 channels of 2560 samples at order 16, 2 ms
// after the last call, took 0.20-0.21 ms against 0.36-0.92 ms when the
// workers slept after 0.5 ms (back to back: 0.15-0.24 ms). It yields the
// core while it looks. After longer pauses the workers sleep, and the first
// call pays for waking them.
const auto cWarmAfterCall = std::chrono::milliseconds(5);

// A thread that has built its share of the plan's powers waits this long
// for the others' on its core, then yields it while it waits.
const auto cSpinForPowers = std::chrono::microseconds(100);

// Waits, yielding the processor, until done() or the time is up; true if done.
template <class Done>
bool SpinUntil(Done done, std::chrono::steady_clock::duration budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Job {
  const PathKernel* kernel;
  // The first wideGroups groups are of `wide`'s lanes (null: none), the
  // channels after them of `kernel`'s.
  const PathKernel* wide = nullptr;
  std::size_t wideGroups = 0;
  const Batch::Plan* plan;
  const double* samples;
  const Batch::GroupOutput* output;
  std::size_t numChannels;
  std::size_t numGroups;
  std::atomic<std::size_t> nextGroup{0};
  // The plan's powers left to the call's threads: every thread that takes
  // groups builds blocks first, in turn, and waits for the rest.
  std::size_t powerBlocks = 0;
  std::atomic<std::size_t> nextBlock{0};
  std::atomic<std::size_t> blocksBuilt{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> interrupted{false};  // the poll asked to stop
  std::mutex errorMutex;
  std::exception_ptr error;  // the first failure
};

// One thread's workspaces, one for each path it has run, kept between calls
// so that a steady state allocates nothing (calls of different shapes may
// run on different paths).
class WorkspaceSlot {
 public:
  WorkspaceSlot() = default;
  WorkspaceSlot(const WorkspaceSlot&) = delete;
  WorkspaceSlot& operator=(const WorkspaceSlot&) = delete;
  ~WorkspaceSlot() { Release(); }

  void* For(const PathKernel& kernel) {
    Entry& entry = mEntries[2 * static_cast<int>(kernel.path) + (OwnWorkspace(kernel) ? 1 : 0)];
    if (entry.kernel == nullptr) {
      entry.workspace = kernel.newWorkspace();
      entry.kernel = &kernel;
    }
    return entry.workspace;
  }
  void Release() {
    for (Entry& entry : mEntries) {
      if (entry.kernel != nullptr) entry.kernel->deleteWorkspace(entry.workspace);
      entry = Entry();
    }
  }

 private:
  struct Entry {
    const PathKernel* kernel = nullptr;
    void* workspace = nullptr;
  };
  // A path's one-lane kernel (fewer lanes than one of its packs) has a
  // workspace type of its own; its group and its one chain share the path's.
  static bool OwnWorkspace(const PathKernel& kernel) { return kernel.lanes < PackLanesOf(kernel.path); }
  Entry mEntries[2 * cNumPaths];
};

void RecordFailure(Job& job) {
  {
    const std::lock_guard<std::mutex> lock(job.errorMutex);
    if (!job.error) job.error = std::current_exception();
  }
  job.cancel.store(true);
}

void Interrupt(Job& job) {
  job.interrupted.store(true);
  job.cancel.store(true);
}

struct CallerPoll {
  const InterruptPoll* poll;
  Job* job;
};

// The calling thread's poll, asked by the kernel inside a group: a stop or a
// failure of the poll cancels the job. The poll runs with no poll of this
// thread's set, so that a host's handler that computes again starts afresh.
bool AskCaller(void* context) noexcept {
  CallerPoll& caller = *static_cast<CallerPoll*>(context);
  Batch::ThreadPoll* const own = Batch::tThreadPoll;
  Batch::tThreadPoll = nullptr;
  bool stop = true;
  try {
    stop = (*caller.poll)();
    if (stop) Interrupt(*caller.job);
  } catch (...) {
    RecordFailure(*caller.job);
  }
  Batch::tThreadPoll = own;
  return stop;
}

// Builds the plan's power blocks still untaken, asking `caller`'s poll (if
// any) about every cPollInterval from `last`, until none is left or the job
// is cancelled.
void BuildPowers(Job& job, CallerPoll* caller, std::chrono::steady_clock::time_point& last) {
  while (!job.cancel.load(std::memory_order_relaxed)) {
    const std::size_t block = job.nextBlock.fetch_add(1);
    if (block >= job.powerBlocks) return;
    job.plan->BuildPowerBlock(block);
    job.blocksBuilt.fetch_add(1, std::memory_order_release);
    if (caller != nullptr && caller->poll != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last >= cPollInterval) {
        last = now;
        AskCaller(caller);
      }
    }
  }
}

// Takes groups until none is left or the job is cancelled. First it builds the plan's powers with the other threads, and waits
// until they are all built. `poll`, given only
// on the calling thread, is asked before the first group and then about
// every cPollInterval, inside groups as between them: a caller that computes
// a long group itself (alone, while another call has the pool) still answers
// its host's interrupt within that time.
void RunGroups(Job& job, WorkspaceSlot& slot, const InterruptPoll* poll = nullptr) noexcept {
  CallerPoll caller = {poll, &job};
  Batch::ThreadPoll threadPoll = {&AskCaller, &caller, cPollInterval, {}, {}, 1, 1, false};
  Batch::ThreadPoll* const outer = Batch::tThreadPoll;
  try {
    const std::size_t lanes = job.kernel->lanes;
    const std::size_t wideLanes = job.wide != nullptr ? job.wide->lanes : 0;
    const std::size_t wideChannels = job.wideGroups * wideLanes;
    const std::size_t numSamples = job.plan->NumSamples();
    // Once before the first group, so that an interrupt already pending
    // stops even a short call.
    if (poll != nullptr) {
      if ((*poll)()) Interrupt(job);
      threadPoll.last = threadPoll.lastClock = std::chrono::steady_clock::now();
      Batch::tThreadPoll = &threadPoll;
    }
    if (job.powerBlocks > 0) {
      BuildPowers(job, &caller, threadPoll.last);
      // The last blocks, on other threads, take a few microseconds each: the
      // thread keeps its core for them. Yielding it there, on a busy
      // machine, gave it to another process for a whole time slice (0.4 ms,
      // 3 of 8 workers in a call of 0.4 ms, whose groups then took two
      // rounds); only a builder that lost its own core is waited for so.
      const auto spinUntil = std::chrono::steady_clock::now() + cSpinForPowers;
      for (unsigned spins = 0; job.blocksBuilt.load(std::memory_order_acquire) < job.powerBlocks &&
                               !job.cancel.load(std::memory_order_relaxed);
           ++spins)
        if (spins % 64 == 63 && std::chrono::steady_clock::now() >= spinUntil) std::this_thread::yield();
    }
    while (!job.cancel.load(std::memory_order_relaxed)) {
      const std::size_t group = job.nextGroup.fetch_add(1);
      if (group >= job.numGroups) break;
      const bool isWide = group < job.wideGroups;
      const PathKernel& kernel = isWide ? *job.wide : *job.kernel;
      const std::size_t first = isWide ? group * wideLanes : wideChannels + (group - job.wideGroups) * lanes;
      const std::size_t count = std::min(kernel.lanes, job.numChannels - first);
      kernel.computeGroup(*job.plan, job.samples + first * numSamples, count,
                          Batch::Shifted(*job.output, first, *job.plan), slot.For(kernel), &job.cancel);
      if (poll != nullptr && !job.cancel.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - threadPoll.last >= cPollInterval) {
          threadPoll.last = now;
          AskCaller(&caller);
        }
      }
    }
  } catch (...) {
    RecordFailure(job);
  }
  Batch::tThreadPoll = outer;
}

// Every call in progress, and what holds them off (a fork, the unload
// hook): a call counts itself in, then looks for a hold; a holder sets the
// hold, then waits for the count to fall to the calls of its own thread.
// Atomics and short sleeps, not a condition variable: a fork's child must
// find nothing that waits on threads it does not have.
std::atomic<unsigned> sCallsIn{0};
std::atomic<bool> sCallsHeld{false};
thread_local unsigned tCallsIn = 0;  // this thread's calls in progress (a poll's handler may call again)
thread_local unsigned tHolds = 0;    // this thread's holds

const auto cGateWait = std::chrono::microseconds(200);

class CallIn {
 public:
  // A call made inside another of this thread's (from its poll) does not
  // wait: a holder waits for the outer one.
  CallIn() {
    if (tHolds == 0 && tCallsIn == 0) {
      for (;;) {
        sCallsIn.fetch_add(1);
        if (!sCallsHeld.load()) break;
        sCallsIn.fetch_sub(1);
        std::this_thread::sleep_for(cGateWait);
      }
    } else {
      sCallsIn.fetch_add(1);
    }
    ++tCallsIn;
  }
  ~CallIn() {
    --tCallsIn;
    sCallsIn.fetch_sub(1);
  }
  CallIn(const CallIn&) = delete;
  CallIn& operator=(const CallIn&) = delete;
};

// Until every other thread's call has ended; no call starts meanwhile but
// this thread's own. Nested holds of one thread count.
void HoldCallsOut() {
  if (tHolds++ > 0) return;
  while (sCallsHeld.exchange(true)) std::this_thread::sleep_for(cGateWait);
  while (sCallsIn.load() > tCallsIn) std::this_thread::sleep_for(cGateWait);
}

void LetCallsIn() {
  if (tHolds == 0 || --tHolds > 0) return;
  sCallsHeld.store(false);
}

class WorkerPool {
 public:
  WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Held by the one call that uses the pool, and by whatever stops it (the
  // unload hook, a fork), which so waits for that call to end.
  std::mutex& CallMutex() { return mCallMutex; }

  // The rest only with CallMutex held.
  WorkspaceSlot& CallerSlot() { return mCallerSlot; }

  // Runs the job on up to `workers` threads and waits for those that took
  // part, polling. With no thread to be had, the calling thread does the
  // work. With `callerTakesPart` the calling thread takes groups too, beside
  // the workers, before it waits for them; with `shortWork` it looks for
  // their end from the start.
  void Run(Job& job, unsigned workers, const InterruptPoll* poll, bool callerTakesPart, bool shortWork) {
    // An interrupt already pending stops even a call that the workers would
    // end before the first poll of the wait.
    if (!callerTakesPart && poll != nullptr && (*poll)()) {
      Interrupt(job);
      return;
    }
    const unsigned available = Grow(workers);
    if (available == 0) {
      RunGroups(job, mCallerSlot, poll);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mJob = &job;
      mActive = available;
      mJoined = 0;
      mFinished = 0;
      ++mGeneration;
    }
    // Only the workers that may join: with one signal for all, every worker
    // asleep woke with each call and took the lock the call ends with. A
    // call of two groups beside 12 sleeping workers took 3-12 times its time
    // on one thread (16 x 768 at order 16: 0.13 against 0.034 ms), and
    // gained 1.1-1.6 where only its own worker woke.
    for (unsigned i = 0; i < available; ++i) mWakes[i]->notify_one();
    if (callerTakesPart) {
      RunGroups(job, mCallerSlot, poll);
    } else if (job.powerBlocks > 0) {
      // Awake already, it builds powers beside the workers as they wake.
      CallerPoll caller = {poll, &job};
      auto last = std::chrono::steady_clock::now();
      BuildPowers(job, &caller, last);
    }
    // Only the workers that joined are waited for: once every group is taken,
    // or the job is cancelled, a worker that has not joined yet never will,
    // for the job is withdrawn under the same lock that joining takes. So a
    // worker that never wakes cannot hold up an interrupted call, and none
    // can write into the outputs after it returns.
    const auto settled = [&job, this] {
      return mFinished.load() == mJoined.load() &&
             (job.cancel.load() || job.nextGroup.load() >= job.numGroups);
    };
    // The end is near once a thread has no group left: the caller's own
    // groups are done, or a worker has finished (its wake-up, if it slept,
    // overlaps the others' last groups).
    const auto nearEnd = [&job, this] { return mFinished.load() > 0 || job.cancel.load(); };
    bool looked = false;
    auto nextPoll = std::chrono::steady_clock::now() + cPollInterval;
    for (;;) {
      if (!looked && (callerTakesPart || shortWork || nearEnd())) {
        looked = true;
        SpinUntil(settled, cSpinBeforeSleep);
      }
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait_until(lock, nextPoll, [&] { return settled() || (!looked && nearEnd()); });
        if (settled()) {
          mJob = nullptr;
          mActive = 0;
          break;
        }
      }
      if (std::chrono::steady_clock::now() < nextPoll) continue;  // woken as the end nears
      nextPoll = std::chrono::steady_clock::now() + cPollInterval;
      if (poll != nullptr && !job.interrupted.load() && (*poll)()) Interrupt(job);
    }
  }

  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mStopping.store(true);
    }
    for (auto& wake : mWakes) wake->notify_all();
    for (std::thread& thread : mThreads) thread.join();
    mThreads.clear();
    mWakes.clear();
    mLeft.store(0);
    mSlots.clear();
    mCallerSlot.Release();
    {
      const std::lock_guard<std::mutex> lock(mSpareMutex);
      mSpareSlots.clear();
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    mStopping.store(false);
  }

  std::size_t Running() const { return mThreads.size(); }

  // A workspace for a call that finds the pool taken (CallMutex not held),
  // kept between such calls so that their steady state allocates nothing.
  std::unique_ptr<WorkspaceSlot> BorrowSlot() {
    {
      const std::lock_guard<std::mutex> lock(mSpareMutex);
      if (!mSpareSlots.empty()) {
        std::unique_ptr<WorkspaceSlot> slot = std::move(mSpareSlots.back());
        mSpareSlots.pop_back();
        return slot;
      }
    }
    return std::make_unique<WorkspaceSlot>();
  }
  void ReturnSlot(std::unique_ptr<WorkspaceSlot> slot) noexcept {
    try {
      const std::lock_guard<std::mutex> lock(mSpareMutex);
      mSpareSlots.push_back(std::move(slot));
    } catch (...) {
      // No room to keep it: it goes.
    }
  }

  // The time of a full group of `narrower` over one of `wider`, measured
  // once on this CPU (CallMutex held).
  // With `beyondL2`, of a fit whose wider group's errors fill a core's L2
  // (1 MiB taken, as Schedule does) at a low order, where that group streams
  // them as long channels do: about 2 ms, once, where the in-L2 fit takes 0.5.
  double GroupTimeRatio(const PathKernel& narrower, const PathKernel& wider, bool beyondL2 = false) {
    for (std::size_t i = 0; i < mNumTimeRatios; ++i)
      if (mTimeRatios[i].narrower == &narrower && mTimeRatios[i].wider == &wider &&
          mTimeRatios[i].beyondL2 == beyondL2)
        return mTimeRatios[i].ratio;
    double ratio = std::numeric_limits<double>::infinity();  // no memory: too slow to narrow to
    try {
      ratio = beyondL2 ? GroupTimeRatioOf(narrower, mCallerSlot.For(narrower), wider, mCallerSlot.For(wider),
                                          (std::size_t(1) << 20) / (2 * sizeof(double) * wider.lanes), 16)
                       : GroupTimeRatioOf(narrower, mCallerSlot.For(narrower), wider, mCallerSlot.For(wider));
    } catch (const std::exception&) {
    }
    if (mNumTimeRatios < cMaxTimeRatios) mTimeRatios[mNumTimeRatios++] = {&narrower, &wider, beyondL2, ratio};
    return ratio;
  }

 private:
  // Few kernels may narrow to another: a few pairs per path, in L2 and
  // beyond, are plenty.
  static constexpr std::size_t cMaxTimeRatios = 6 * cNumPaths;
  struct TimeRatio {
    const PathKernel* narrower;
    const PathKernel* wider;
    bool beyondL2;
    double ratio;
  };

  // Starts workers up to `workers` (fewer if the system refuses a thread);
  // returns how many there are.
  unsigned Grow(unsigned workers) {
    while (mThreads.size() < workers) {
      try {
        mSlots.push_back(std::make_unique<WorkspaceSlot>());
        WorkspaceSlot* slot = mSlots.back().get();
        mWakes.push_back(std::make_unique<std::condition_variable>());
        std::condition_variable* wake = mWakes.back().get();
        const unsigned index = static_cast<unsigned>(mThreads.size());
        mThreads.emplace_back([this, index, slot, wake] {
          WorkerLoop(index, *slot, *wake);
          // The worker's last touch of the pool.
          mLeft.fetch_add(1);
        });
      } catch (const std::exception&) {
        // No more threads (std::system_error) or no memory for one: go on
        // with those there are.
        mSlots.resize(mThreads.size());
        mWakes.resize(mThreads.size());
        break;
      }
    }
    return std::min(workers, static_cast<unsigned>(mThreads.size()));
  }

  void WorkerLoop(unsigned index, WorkspaceSlot& slot, std::condition_variable& wake) {
    std::uint64_t seen = 0;
    bool worked = false;  // took part in the last call: the next may follow at once
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      if (worked && !mStopping.load() && mGeneration.load() == seen) {
        lock.unlock();
        // A stop (unload, fork) ends the wait too, so that it does not wait
        // out the spin.
        SpinUntil([&] { return mGeneration.load() != seen || mStopping.load(); }, cWarmAfterCall);
        lock.lock();
      }
      wake.wait(lock, [&] { return mStopping.load() || mGeneration.load() != seen; });
      if (mStopping.load()) return;
      seen = mGeneration;
      // A job withdrawn before this worker woke is not joined.
      worked = index < mActive && mJob != nullptr;
      if (!worked) continue;
      Job* job = mJob;
      ++mJoined;
      lock.unlock();
      RunGroups(*job, slot);
      lock.lock();
      // The first to finish tells the caller the end is near; the last, that
      // it has come.
      const unsigned finished = ++mFinished;
      if (finished == 1 || finished == mJoined) mDone.notify_one();
    }
  }

  std::mutex mCallMutex;
  std::mutex mMutex;
  std::vector<std::unique_ptr<std::condition_variable>> mWakes;  // one per worker, by index
  std::condition_variable mDone;
  std::vector<std::thread> mThreads;
  std::vector<std::unique_ptr<WorkspaceSlot>> mSlots;  // one per worker, by index
  Job* mJob = nullptr;   // the job workers may join; null once withdrawn
  unsigned mActive = 0;  // workers that may join the current job
  // Changed only under mMutex; atomic so that spinning threads may look.
  std::atomic<unsigned> mJoined{0};    // workers that joined the current job
  std::atomic<unsigned> mFinished{0};  // of those, the ones done with it
  std::atomic<std::uint64_t> mGeneration{0};
  std::atomic<bool> mStopping{false};
  std::atomic<std::size_t> mLeft{0};  // workers out of their loop for good
  WorkspaceSlot mCallerSlot;
  std::mutex mSpareMutex;
  std::vector<std::unique_ptr<WorkspaceSlot>> mSpareSlots;  // of calls that found the pool taken
  // Kept through stops: they belong to the CPU.
  TimeRatio mTimeRatios[cMaxTimeRatios] = {};
  std::size_t mNumTimeRatios = 0;
};

#if defined(__linux__)
// Unmapping a GiB of written pages at once holds the process's memory map as
// long (0.1 s), and every allocation or release of the host's waits for it:
// an interrupted call with the largest grid took 25 ms longer to end. The
// pages go back a few MiB at a time first, which takes the map only to read;
// the release that follows finds nothing left to return. The contents are
// never read again, and only whole pages inside the range are touched.
void ReturnPages(const void* begin, std::size_t bytes) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (begin == nullptr || pageSize <= 0) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
  const std::uintptr_t chunk = std::uintptr_t(4) << 20;
  std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) / page * page;
  for (; from < to; from += chunk)
    madvise(reinterpret_cast<void*>(from), static_cast<std::size_t>(std::min(chunk, to - from)), MADV_DONTNEED);
}
#endif

void Release(std::unique_ptr<const Batch::Plan>& plan) {
#if defined(__linux__)
  // Not Points(): that builds an unbuilt grid.
  for (const Batch::Plan::Storage storage : {plan->GridStorage(), plan->PowerStorage()})
    ReturnPages(storage.data, storage.bytes);
#endif
  plan.reset();
}

// The thread that releases cancelled calls' plans (ReleaseLater), in the
// order they come, and ends when none is left. A call never waits for an
// earlier release: interrupted again at once, it would wait that long.
class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() { Wait(); }

  void Later(std::unique_ptr<const Batch::Plan> plan) {
    const std::lock_guard<std::mutex> use(mUse);
    try {
      const std::lock_guard<std::mutex> lock(mMutex);
      if (!mRunning) {
        if (mThread.joinable()) mThread.join();  // it has ended
        mThread = std::thread(&Releaser::Run, this);
        mRunning = true;
      }
      mQueue.push_back(std::move(plan));
    } catch (...) {
      // No thread or no room: the plan is released here.
      if (plan) Release(plan);
    }
  }

  // Until every plan handed over is released.
  void Wait() {
    const std::lock_guard<std::mutex> use(mUse);
    if (mThread.joinable()) mThread.join();
  }

  // Across a fork: no release runs, nor starts, until UnholdAfterFork.
  void HoldForFork() {
    mUse.lock();
    if (mThread.joinable()) mThread.join();
  }
  void UnholdAfterFork() { mUse.unlock(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mQueue.empty()) {
      std::unique_ptr<const Batch::Plan> plan = std::move(mQueue.front());
      mQueue.erase(mQueue.begin());
      lock.unlock();
      Release(plan);
      lock.lock();
    }
    mRunning = false;
  }

  std::mutex mUse;    // held by Later and Wait, and across a fork
  std::mutex mMutex;  // the queue's, and mRunning's
  std::vector<std::unique_ptr<const Batch::Plan>> mQueue;
  bool mRunning = false;
  std::thread mThread;
};

std::atomic<bool> sReleaserMade{false};

Releaser& Releasing() {
#if defined(_WIN32)
  // Never destroyed on Windows: it cannot be joined under the loader lock (see
  // ~WorkerPool), and a program that ends while its thread still releases
  // must not pull the queue and mutexes from under it (that thread crashed the
  // process at exit). A module's unload hook waits for the thread first.
  static Releaser& releaser = *new Releaser;
#else
  static Releaser releaser;
#endif
  sReleaserMade.store(true);
  return releaser;
}

void WaitForRelease() {
  if (sReleaserMade.load()) Releasing().Wait();
}

// Set while the pool exists: the fork handlers outlive it when the engine is
// part of the program itself, and unload hooks ask before making it.
std::atomic<bool> sPoolMade{false};

WorkerPool& Pool() {
  static WorkerPool pool;
  return pool;
}

#if defined(MEM_HAVE_FORK)
// Only the forking thread lives on in the child, so no worker may be running
// at a fork: the workers stop before it, once every call in progress has
// ended, and the pool stays empty on both sides until the next call. A fork
// from inside a call (from its interrupt poll) stops nothing: it would wait
// for itself.

// Whether this thread's fork holds the pool: another thread may make the
// pool between the handlers.
thread_local bool tHeldForFork = false;
thread_local bool tReleaserHeldForFork = false;

thread_local bool tCallsHeldForFork = false;

void StopBeforeFork() {
  if (tCallsIn > 0) return;
  HoldCallsOut();
  tCallsHeldForFork = true;
  if (sPoolMade.load()) {
    WorkerPool& pool = Pool();
    pool.CallMutex().lock();
    tHeldForFork = true;
    pool.Stop();
  }
  // After the pool: the call that had it may yet hand over its plan.
  if (sReleaserMade.load()) {
    Releasing().HoldForFork();
    tReleaserHeldForFork = true;
  }
}

void ReleaseAfterFork() {
  if (tReleaserHeldForFork) {
    tReleaserHeldForFork = false;
    Releasing().UnholdAfterFork();
  }
  if (tHeldForFork) {
    tHeldForFork = false;
    Pool().CallMutex().unlock();
  }
  if (tCallsHeldForFork) {
    tCallsHeldForFork = false;
    LetCallsIn();
  }
}

// In the child the other threads are gone, with any count of theirs that
// was on its way in or out.
void ReleaseAfterForkInChild() {
  sCallsIn.store(tCallsIn);
  ReleaseAfterFork();
}
#endif

// The handlers are registered once per load of this code, by the first call
// that makes the pool; glibc drops a module's handlers when it is unloaded.
WorkerPool::WorkerPool() {
#if defined(MEM_HAVE_FORK)
  if (pthread_atfork(&StopBeforeFork, &ReleaseAfterFork, &ReleaseAfterForkInChild) != 0)
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                            "cannot register the worker pool's fork handlers");
#endif
  sPoolMade.store(true);
}

WorkerPool::~WorkerPool() {
  sPoolMade.store(false);
#if defined(_WIN32)
  // At unload Windows holds the loader lock, and a thread cannot end
  // without it: joining here would never return. The host's unload hook
  // has stopped the workers already. Any left belong to a program that ends
  // without stopping them: in a DLL Windows has ended them before unloading
  // it, but where the pool is part of the program itself they still run
  // while its static objects go. They are told to stop and given a moment
  // to leave their loop, whose waits use the mutex and condition variables
  // that go with the pool (woken as the pool went, they crashed the process
  // at exit).
  {
    const std::lock_guard<std::mutex> lock(mMutex);
    mStopping.store(true);
  }
  for (auto& wake : mWakes) wake->notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (mLeft.load() < mThreads.size() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  for (std::thread& thread : mThreads) thread.detach();
  mThreads.clear();
#endif
  Stop();
}

}  // namespace

namespace {

// The trials each channel's fit works through: a pooled fit's, or the one record.
std::size_t TrialsOf(const Batch::GroupOutput& output) {
  if (const auto* pooled = std::get_if<Batch::Pooled<Batch::SpectrumOutput>>(&output.kinds))
    return pooled->segments.numTrials;
  if (const auto* pooled = std::get_if<Batch::Pooled<Batch::ModelOutputs>>(&output.kinds))
    return pooled->segments.numTrials;
  // Leave-one-out fits go with a plan of one sample: each works through
  // all its channel's trials.
  if (const auto* fits = std::get_if<Batch::LeaveOneOut<Batch::SpectrumOutput>>(&output.kinds))
    return fits->lanes->numSamples * fits->lanes->segments.numTrials;
  return 1;
}

// Constant-initialised: this unit has no load-time objects.
DecisionOverride sDecisionOverride = nullptr;
void* sDecisionOverrideContext = nullptr;

// The job's groups on the calling thread or the pool, as Schedule decides.
Outcome Run(Job& job, bool narrow, Threads threads, const InterruptPoll& interruptPoll) {
  const InterruptPoll* poll = interruptPoll ? &interruptPoll : nullptr;
  const CallIn in;
  WorkerPool& pool = Pool();
  std::unique_lock<std::mutex> hold(pool.CallMutex(), std::try_to_lock);
  const Schedule::Machine machine = {SupportedKernels(),
                                     [&pool](const PathKernel& narrower, const PathKernel& wider) {
                                       return pool.GroupTimeRatio(narrower, wider);
                                     },
                                     [&pool](const PathKernel& narrower, const PathKernel& wider) {
                                       return pool.GroupTimeRatio(narrower, wider, true);
                                     }};
  Schedule::Decision decision =
      Schedule::Decide(Schedule::ShapeOf(*job.plan, job.numChannels, TrialsOf(*job.output)), *job.kernel, narrow,
                       threads.count, hold.owns_lock(), machine);
  if (sDecisionOverride != nullptr && hold.owns_lock())
    decision = sDecisionOverride(sDecisionOverrideContext, decision);
  job.kernel = decision.kernel;
  job.wide = decision.wide;
  job.wideGroups = decision.wide != nullptr ? decision.wideGroups : 0;
  const std::size_t rest = job.numChannels - job.wideGroups * (job.wide != nullptr ? job.wide->lanes : 0);
  job.numGroups = job.wideGroups + (rest + job.kernel->lanes - 1) / job.kernel->lanes;
  job.powerBlocks = job.plan->PendingPowerBlocks();
  if (!hold.owns_lock()) {
    // Another call has the pool: a workspace of its own for this call.
    std::unique_ptr<WorkspaceSlot> own = pool.BorrowSlot();
    RunGroups(job, *own, poll);
    pool.ReturnSlot(std::move(own));
  } else if (decision.workers == 0) {
    RunGroups(job, pool.CallerSlot(), poll);
  } else {
    const Schedule::CallShape shape = Schedule::ShapeOf(*job.plan, job.numChannels, TrialsOf(*job.output));
    const double work = static_cast<double>(shape.numChannels) * (shape.modelOrder + 1.0) *
                        (static_cast<double>(shape.numSamples) + static_cast<double>(shape.numPoints));
    pool.Run(job, decision.workers, poll, decision.callerTakesPart,
             work / decision.workers < cShortWorkPerWorker);
  }
  // Every thread that took part has finished with the job.
  if (job.error) std::rethrow_exception(job.error);
  return job.interrupted.load() ? Outcome::Cancelled : Outcome::Done;
}

}  // namespace

Outcome Compute(const Batch::Plan& plan, const double* samples, std::size_t numChannels,
                const Batch::GroupOutput& output, const PathKernel& kernel, bool narrow, Threads threads,
                const InterruptPoll& poll) {
  Job job;
  job.kernel = &kernel;
  job.plan = &plan;
  job.samples = samples;
  job.output = &output;
  job.numChannels = numChannels;
  return Run(job, narrow, threads, poll);
}

void ReleaseLater(std::unique_ptr<const Batch::Plan> plan) {
  // The pool registers the fork handlers that hold the releaser too.
  try {
    Pool();
  } catch (const std::system_error&) {
    return;  // no handlers: the plan is released here, as it goes
  }
  Releasing().Later(std::move(plan));
}

void StopWorkers() {
  HoldCallsOut();
  WaitForRelease();
  if (sPoolMade.load()) {
    WorkerPool& pool = Pool();
    const std::lock_guard<std::mutex> hold(pool.CallMutex());
    pool.Stop();
  }
  LetCallsIn();
}

void HoldCalls() { HoldCallsOut(); }
void ReleaseCalls() { LetCallsIn(); }

void OverrideDecisionForTests(DecisionOverride decide, void* context) {
  sDecisionOverride = decide;
  sDecisionOverrideContext = context;
}

std::size_t RunningWorkers() {
  if (!sPoolMade.load()) return 0;
  WorkerPool& pool = Pool();
  const std::lock_guard<std::mutex> hold(pool.CallMutex());
  return pool.Running();
}

unsigned AvailableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace ChannelGroups
