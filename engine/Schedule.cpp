// The policy of how a call runs, with the measurements behind each bound.
#include "Schedule.h"

#include "signal/BatchSpectrum.h"

#include <algorithm>

namespace Schedule {
namespace {

// Below this much work per thread (channels x (order + 1) x (samples +
// evaluation points)), a further worker costs more than it saves.
const std::size_t cMinWorkPerThread = std::size_t(1) << 16;
// Below this much work in all a call gains nothing from threads, however its
// work divides: handing groups over costs more than the share of the call it
// moves off the calling thread. Measured on every core (bench_pool's
// threshold sweep, shapes of 4 to 256 channels): forced onto the threads its
// groups give, no call below 2^17 units gained (16 x 256 at order 16, 113,000
// units: 0.8 times one thread's speed), 64 x 256 at order 4 (133,000) gained
// 1.0-1.2, and every call from 2^18 that has more groups than one gained
// 1.16-2.7 on 2 to 4 threads (16 x 1024 at order 16, 322,000: 1.2).
const double cMinWorkForThreads = double(std::size_t(1) << 18);
// From this much work a call takes milliseconds even with all its channels in
// one group (about 6 ms with 8 lanes): it goes to the workers alone, while the
// calling thread looks for the host's interrupt. Waking a worker costs under
// 1% of such a call. A call on one thread goes to a worker only if one of its
// groups has this much work: a call of many short groups (1024 channels of
// 1024 samples at order 10) would only pay for handing them over and back.
// (The calling thread also asks the host inside its own groups, about every
// 10 ms, so either way a long call answers an interrupt; the hand-over is
// kept as measured, and lets the caller answer without waiting for a stage.)
const double cMinWorkToPollWhileComputing = double(std::size_t(1) << 23);
// Below four lanes a group takes no less time: each lane's sums are serial,
// so a group is bound by the latency of its additions, not by its width.
// Measured, 12 channels of 8192 samples at order 80, one group on one thread:
// 1.0 ms with 4 lanes, 1.1 ms with 2, 1.1 ms with 1 (1.2 ms with 8). Narrower
// groups would only wake more threads for the same time (3 threads of 4
// lanes: 1.35 ms; 6 of 2: 2.05 ms; 12 of 1: 3.1 ms, on a loaded machine).
const std::size_t cMinNarrowedLanes = 4;
// Narrowed groups must keep their two error arrays in a core's L2 cache (1
// MiB on the cores measured): beyond it the fit streams them from the shared
// L3 or memory, whose bandwidth grows little with threads (8 channels of
// 100000 samples, 2 groups of 4 lanes on 2 threads: 18.8 ms against 12.0 ms
// for one group of 8 on one thread).
const std::size_t cNarrowedGroupBytes = std::size_t(1) << 20;
// A narrower group must take clearly less than this share of a wider one's
// time, or it only wakes more threads: on a CPU whose 512-bit packs cost what
// 128-bit ones do, SSE2's group of 4 lanes took 1.4-1.6 times AVX-512's group
// of 8, and 12 channels of 8192 samples at order 80 on 3 such groups 2.4 ms
// against 0.9 ms on 2 groups of 8.
const double cNarrowingGain = 0.9;

// A core that runs 512-bit operations as two 256-bit halves takes as long per
// lane as with 256-bit packs, and AVX2's two chains then do as much as
// AVX-512's one; where the wider packs are whole they take half the time.
const double cWiderPacksAtMost = 0.75;

std::size_t GroupsOf(const PathKernel& kernel, std::size_t numChannels) {
  return (numChannels + kernel.lanes - 1) / kernel.lanes;
}

// The ratio of `narrower`'s group to `wider`'s as the call's channels run
// them: measured with the wider group's errors beyond L2 where the call's
// are.
double RatioFor(const PathKernel& narrower, const PathKernel& wider, std::size_t numSamples,
                const Machine& machine) {
  const bool beyond = numSamples > cNarrowedGroupBytes / (2 * sizeof(double) * wider.lanes);
  return beyond && machine.groupTimeRatioBeyondL2 ? machine.groupTimeRatioBeyondL2(narrower, wider)
                                                  : machine.groupTimeRatio(narrower, wider);
}

}  // namespace

CallShape ShapeOf(const Batch::Plan& plan, std::size_t numChannels, std::size_t numTrials) {
  return {numChannels, plan.NumSamples() * numTrials, plan.ModelOrder(),
          static_cast<std::size_t>(plan.NumBins()) * static_cast<std::size_t>(plan.EvaluationsPerBin()), numTrials};
}

SimdPath PreferredPath(const SimdPath* paths, const double* nanosecondsPerLane, int count) {
  int best = 0;
  for (int p = 1; p < count; ++p)
    if (PackLanesOf(paths[p]) > PackLanesOf(paths[best])) best = p;
  for (int p = 0; p < count; ++p) {
    if (PackLanesOf(paths[p]) >= PackLanesOf(paths[best]) || nanosecondsPerLane[p] <= 0 ||
        nanosecondsPerLane[best] <= 0)
      continue;
    if (nanosecondsPerLane[best] > nanosecondsPerLane[p] * cWiderPacksAtMost) best = p;
  }
  return paths[best];
}

// Of the kernels with half the lanes (the paths' groups and the two-chain
// paths' one chain), the one with the widest packs: an 8-lane group narrows
// to AVX2's one chain of 4 lanes, which takes a sample in half the
// instructions of SSE2's two chains of 2 (on every core from AVX-512, 8 x
// 100000 samples at order 64: 7.6-7.8 ms against 12.6-17.0 ms with SSE2's;
// 12 x 8192 at order 80: 0.73-0.77 ms against 1.03-1.07 ms). Without the one
// chains, long channels on a wide path would spread over half the threads
// they did.
const PathKernel* NarrowerKernel(const PathKernel& kernel, const KernelSet& kernels) {
  const std::size_t half = kernel.lanes / 2;
  if (half < 2) return nullptr;
  const PathKernel* best = nullptr;
  for (int i = 0; i < kernels.count; ++i) {
    const PathKernel* candidate = kernels.kernels[i];
    if (candidate->lanes != half) continue;
    if (best == nullptr || PackLanesOf(candidate->path) > PackLanesOf(best->path)) best = candidate;
  }
  return best;
}

const PathKernel* OneLaneKernel(const PathKernel& kernel, const KernelSet& kernels) {
  if (kernel.lanes < 2) return nullptr;
  for (int i = 0; i < kernels.count; ++i) {
    const PathKernel* candidate = kernels.kernels[i];
    if (candidate->lanes == 1 && candidate->path == kernel.path) return candidate;
  }
  return nullptr;
}

// Too few groups for the threads: narrower lanes make more groups, each on a
// thread of its own. A call then takes as long as its slowest thread's
// groups, so a narrower kernel is taken only while every thread still takes
// as many groups as before (64 channels on 15 threads: 8 groups of 8 lanes
// take 180 us, 16 groups of 4 lanes two rounds of 135 us), while its groups
// fit a core's L2, and if its group takes clearly less time than the wider
// kernel's, which depends on the CPU.
const PathKernel& NarrowedKernel(const PathKernel& kernel, std::size_t numChannels, std::size_t numSamples,
                                 std::size_t threads, const Machine& machine) {
  const auto rounds = [threads](std::size_t groups) { return (groups + threads - 1) / threads; };
  const PathKernel* taken = &kernel;
  double groupTime = 1.0, takenTime = 1.0;  // in times of `kernel`'s group
  for (const PathKernel* wider = &kernel; GroupsOf(*taken, numChannels) < threads;) {
    const PathKernel* narrower = NarrowerKernel(*wider, machine.kernels);
    if (narrower == nullptr || narrower->lanes < cMinNarrowedLanes ||
        numSamples > cNarrowedGroupBytes / (2 * sizeof(double) * narrower->lanes) ||
        rounds(GroupsOf(*narrower, numChannels)) > rounds(GroupsOf(*taken, numChannels)))
      break;
    groupTime *= machine.groupTimeRatio(*narrower, *wider);
    wider = narrower;
    if (groupTime <= cNarrowingGain * takenTime) {
      taken = narrower;
      takenTime = groupTime;
    }
  }
  // Still threads without a group: one channel per thread, where that takes
  // clearly less time than the groups taken. A lane's sums are serial chains
  // whatever the width, so a group of one lane takes less time than a wide
  // one: it does an eighth of the work at about the same latency, and its
  // errors are an eighth of the memory (each group on a thread of its own, 8
  // channels of 100000 samples at order 64: 7.2 ms with one lane against
  // 9.3-9.6 ms with one group of 8; 12 of 8192 at order 80: 0.9 ms against 1.6
  // ms with groups of 8 or of 4). Among times within the noise of measuring,
  // fewer threads.
  const PathKernel* one = OneLaneKernel(kernel, machine.kernels);
  const std::size_t groups = GroupsOf(*taken, numChannels);
  if (one != nullptr && groups < threads && groups < numChannels) {
    const double oneTime = RatioFor(*one, kernel, numSamples, machine);
    if (static_cast<double>(rounds(numChannels)) * oneTime <=
        cNarrowingGain * static_cast<double>(rounds(groups)) * takenTime)
      taken = one;
  }
  return *taken;
}

// A few more channels than threads (16 on 15): one lane per thread would
// take two rounds, and groups of 8 lanes beyond L2 stream their errors from
// L3. Instead the fewest groups of the narrower kernel that leave every
// other channel a thread of its own: one round, as long as its slower kind
// of group (16 channels of 50000 samples at order 64, one thread each, the
// groups alone: one lane 1.9 ms, AVX2's 4 lanes 2.5 ms, a group of 8 4.3
// ms, so 4 + 12 x 1 on 13 threads against 2 x 8 on 2). The narrower groups
// go first, being the longer. Only for channels beyond L2: within it AVX2's
// 4 lanes take 0.80-0.88 of a group of 8 (one lane 0.71-0.76), a gain within
// the noise for many more threads woken.
Mix MixedGroups(const PathKernel& kernel, const PathKernel& chosen, std::size_t numChannels,
                std::size_t numSamples, std::size_t threads, const Machine& machine) {
  const Mix none = {nullptr, 0};
  const PathKernel* one = OneLaneKernel(kernel, machine.kernels);
  const PathKernel* wide = NarrowerKernel(kernel, machine.kernels);
  if (one == nullptr || wide == nullptr || threads < 2 || numChannels <= threads ||
      numSamples <= cNarrowedGroupBytes / (2 * sizeof(double) * kernel.lanes))
    return none;
  // Each wide group takes wide->lanes channels on one thread instead of one.
  const std::size_t extra = wide->lanes - 1;
  const std::size_t wideGroups = (numChannels - threads + extra - 1) / extra;
  if (wideGroups * wide->lanes > numChannels) return none;
  const auto rounds = [threads](std::size_t groups) { return (groups + threads - 1) / threads; };
  const double oneTime = RatioFor(*one, kernel, numSamples, machine);
  const double wideTime = RatioFor(*wide, kernel, numSamples, machine);
  const double chosenTime = &chosen == &kernel ? 1.0 : RatioFor(chosen, kernel, numSamples, machine);
  const double best = std::min(static_cast<double>(rounds(GroupsOf(chosen, numChannels))) * chosenTime,
                               static_cast<double>(rounds(numChannels)) * oneTime);
  if (std::max(oneTime, wideTime) > cNarrowingGain * best) return none;
  return {wide, wideGroups};
}

// A pooled fit's group streams the error arrays of all its trials once a
// stage: beyond a core's L2 cache its loads and stores alone take about as
// long as the per-trial fits of the same samples (bench_pooled, one thread:
// 64 channels of 100 trials of 512 samples, 10.7 ms from L3 and 5.6 ms from
// L2, the per-trial fits 10.9 ms). Lanes its channels leave empty only add
// to that traffic, and a narrower group that still holds them all runs as
// many chains: the walkthrough's 4 channels of 40 trials took 2.8-2.9 times
// the per-trial fits' time in 4 lanes, 3.3-3.4 times in 8.
const PathKernel& PooledKernel(const PathKernel& kernel, const CallShape& shape, const KernelSet& kernels) {
  const PathKernel* taken = &kernel;
  for (;;) {
    const PathKernel* narrower = NarrowerKernel(*taken, kernels);
    if (narrower == nullptr || GroupsOf(*narrower, shape.numChannels) > GroupsOf(*taken, shape.numChannels) ||
        shape.numSamples <= cNarrowedGroupBytes / (2 * sizeof(double) * taken->lanes))
      return *taken;
    taken = narrower;
  }
}

Decision Decide(const CallShape& shape, const PathKernel& kernel, bool narrow, unsigned threads, bool poolFree,
                const Machine& machine) {
  // Another call has the pool: this one computes alone, on the widest
  // lanes.
  if (!poolFree) return {&kernel, 0, true, nullptr, 0};
  const double channelWork = (static_cast<double>(shape.modelOrder) + 1.0) *
                             (static_cast<double>(shape.numSamples) + static_cast<double>(shape.numPoints));
  const double work = static_cast<double>(shape.numChannels) * channelWork;
  // A count the user gave is a ceiling too: MEM_THREADS=15 on a call of
  // 16 channels of 256 samples took 2.3 ms against 0.09 ms on one thread.
  std::size_t workers =
      work < cMinWorkForThreads
          ? 0
          : static_cast<std::size_t>(std::min(static_cast<double>(threads), work / cMinWorkPerThread));
  const PathKernel* chosen = &kernel;
  Mix mix = {nullptr, 0};
  // A pooled call's channels keep their groups whatever the threads: its
  // narrower kernels were measured on single records, and the one lane's
  // fit over spans takes two to three times its sums' latency (the
  // walkthrough's 4 channels of 40 trials, one lane each on 4 threads:
  // 0.57 ms; two rounds of them on 2 or 3 threads: 1.9 ms; their one group
  // of 4 lanes on one thread: 0.40 ms).
  if (narrow && workers > 0 && shape.numTrials <= 1) {
    chosen = &NarrowedKernel(kernel, shape.numChannels, shape.numSamples, workers, machine);
    mix = MixedGroups(kernel, *chosen, shape.numChannels, shape.numSamples, workers, machine);
    if (mix.wide != nullptr) chosen = OneLaneKernel(kernel, machine.kernels);
  }
  if (narrow && shape.numTrials > 1 && chosen == &kernel) chosen = &PooledKernel(kernel, shape, machine.kernels);
  // Fewer channels than a group's lanes on one thread: the group computes
  // every lane, so where the path's one lane takes clearly less time for the
  // channels one after another, they run so. One channel of 1024 samples at
  // order 16, on a core that runs 512-bit operations as two halves: 0.56
  // against 0.80 ns per sample and stage for AVX-512's group of 8, 0.59
  // against 0.74 for AVX2's; two channels one after another take longer.
  // The ratio is the machine's own: a core with whole 512-bit pipes may
  // take a group of 8 about as fast as one lane.
  if (narrow && workers <= 1 && shape.numTrials == 1 && chosen == &kernel && shape.numChannels < kernel.lanes) {
    const PathKernel* one = OneLaneKernel(kernel, machine.kernels);
    if (one != nullptr && static_cast<double>(shape.numChannels) *
                                  RatioFor(*one, kernel, shape.numSamples, machine) <=
                              cNarrowingGain)
      chosen = one;
  }
  const std::size_t groups =
      mix.wide != nullptr ? mix.wideGroups + (shape.numChannels - mix.wideGroups * mix.wide->lanes)
                          : GroupsOf(*chosen, shape.numChannels);
  workers = std::min(workers, groups);
  const double groupWork =
      static_cast<double>(std::min(mix.wide != nullptr ? mix.wide->lanes : chosen->lanes, shape.numChannels)) *
      channelWork;

  if (workers <= 1 && groupWork < cMinWorkToPollWhileComputing) return {chosen, 0, true, nullptr, 0};
  // A short call: the calling thread, running already, takes groups too, so
  // one worker fewer must wake (measured: 64 channels of 2560 samples at
  // order 16, the first call after a pause, 0.53-0.69 ms against 0.78-1.08
  // ms). It still polls, between its groups and inside them.
  if (work < cMinWorkToPollWhileComputing)
    return {chosen, static_cast<unsigned>(workers - 1), true, mix.wide, mix.wideGroups};
  return {chosen, static_cast<unsigned>(std::max<std::size_t>(workers, 1)), false, mix.wide, mix.wideGroups};
}

}  // namespace Schedule
