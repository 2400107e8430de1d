// The fit pooled over trials against the per-trial fits of the same
// samples, measured side by side in one run: within every round each
// contender in turn (the machine's speed drifts from second to second), each
// timed over at least 20 ms of back-to-back calls after one untimed call.
//
// Shapes, order 16, the walkthrough's spectrum (1 to 40 Hz in bins of 1 Hz,
// 4 evaluations per bin, at 256 Hz, linear detrending):
//   walkthrough   4 channels x 40 trials x 768 samples (3 s at 256 Hz);
//   large         64 channels x 100 trials x 512 samples;
//   walkthrough, 4 trials: the walkthrough's channels with a tenth of its
//                 trials, so that a group's error arrays stay in a core's L2.
// Contenders, on one thread and on each count of `threads` (a list: "8,4"
// for 8 and 4 threads, "env" for the count the engine reads from
// MEM_THREADS, every core the process may run on where it is unset):
//   per-trial     one call over the channels x trials records, one model each;
//   pooled        one call, one model per channel over its trials;
//   pooled gaps   the same with one NaN in every trial of every eighth
//                 channel (fitted in its group's lanes, the products that
//                 straddle its gaps left out of its sums; the line "gaps'
//                 cost" gives it as the median of the rounds' ratios to
//                 the pooled call without gaps);
// and on one thread the pooled call on each narrower path this CPU has
// (its bits checked against the automatic path's).
// and, for the large shape on the engine's own count (every core), the
// pooled call with its groups as other decisions would make them, through
// the engine's decision hook (their bits checked against the automatic
// path's): groups of half the lanes, groups of one lane, and a mix of the
// path's groups and groups of half its lanes that gives every thread one.
// Each line: medians in milliseconds, then the ratio to the per-trial fits
// of the same thread count as the median of the rounds' own ratios, and for
// the pooled calls on every count, the same over their bound on that many
// threads: the larger of the pooled floor below (one channel's serial sums,
// whatever the threads) and the same call's one-thread time over the
// threads (what spreading its work evenly would give). A pooled call cannot
// spread one channel over threads, per-trial fits can.
// Last, the bounds in the same rounds:
//   pooled floor       one channel's sums are one serial chain over all its
//                      trials (the model's order), so no schedule of the
//                      lanes beats the sum over stages of the samples the
//                      stage runs over times the add latency; the per-trial
//                      fits have channels x trials chains, the pooled fit
//                      only channels;
//   pooled traffic     the pooled fit's error update's loads and stores
//                      alone (BenchTraffic::PooledTraffic), over groups of
//                      the lanes the automatic path's pooled call takes and
//                      the same working set (two arrays of lanes x samples x
//                      trials doubles);
//   the same in L2     over as few trials as keep the arrays within 512 KiB,
//                      scaled to the shape's trials: the same traffic from L2;
//   per-trial floor    ten multiplies and adds per record, sample and stage
//                      at the best throughput of 8-lane packs (or 4 without
//                      AVX-512): no fit of the records beats it on one thread;
//   pooled ops floor   the same ten per pack of the pooled call's groups (the
//                      lanes above, in packs of their width), at that width's
//                      best throughput: where the channels leave lanes empty
//                      the pooled call issues more packs per channel than the
//                      per-trial records, which fill every lane.
// usage: bench_pooled [rounds, default 9] [threads, default 6]
#include "ChannelGroups.h"
#include "Engine.h"
#include "Schedule.h"
#include "SimdPath.h"
#include "Throughput.h"
#include "Timing.h"
#include "Traffic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Shape {
  const char* name;
  std::size_t channels, trials, samples;
};

const Shape cShapes[] = {{"walkthrough", 4, 40, 768}, {"large", 64, 100, 512}, {"walkthrough, 4 trials", 4, 4, 768}};

// The automatic path's group (8 lanes on every x86-64 path from AVX2) and
// its packs.
#if defined(__x86_64__)
const std::size_t cGroupLanes = __builtin_cpu_supports("avx2") ? 8 : 4;
const std::size_t cPackLanes = __builtin_cpu_supports("avx512f") ? 8 : __builtin_cpu_supports("avx2") ? 4 : 2;
#else
const std::size_t cGroupLanes = 2, cPackLanes = 2;
#endif

// Trial t of channel c at (t * channels + c) * samples: the pooled call's
// layout, and the per-trial call's channels x trials records.
std::vector<double> Trials(const Shape& shape, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise;
  std::vector<double> x(shape.channels * shape.trials * shape.samples);
  for (std::size_t r = 0; r < shape.channels * shape.trials; ++r)
    for (std::size_t i = 0; i < shape.samples; ++i)
      x[r * shape.samples + i] = std::sin(0.3 * static_cast<double>(i)) + noise(rng);
  return x;
}

// Another decision for the pooled call than the engine's, on the same
// threads.
enum class Groups { Engine, HalfLanes, OneLane, Mixed };
const char* const cGroupNames[] = {"", "half lanes", "one lane", "mixed"};

struct Forcing {
  Groups groups;
  std::size_t channels;
  unsigned threads;
  std::string made;  // the groups the hook made, to print
};

Schedule::Decision Regroup(void* context, const Schedule::Decision& decision) {
  Forcing& f = *static_cast<Forcing*>(context);
  const KernelSet kernels = SupportedKernels();
  const PathKernel* half = Schedule::NarrowerKernel(*decision.kernel, kernels);
  const PathKernel* one = Schedule::OneLaneKernel(*decision.kernel, kernels);
  Schedule::Decision d = decision;
  std::size_t groups = 0;
  char made[96] = "";
  if (f.groups == Groups::HalfLanes && half != nullptr) {
    d.kernel = half;
    groups = (f.channels + half->lanes - 1) / half->lanes;
    std::snprintf(made, sizeof made, "%zu x %zu lanes", groups, half->lanes);
  } else if (f.groups == Groups::OneLane && one != nullptr) {
    d.kernel = one;
    groups = f.channels;
    std::snprintf(made, sizeof made, "%zu x 1 lane", groups);
  } else if (f.groups == Groups::Mixed && half != nullptr) {
    // w wide groups and the rest in half-lane groups, one per thread:
    // w * lanes + (threads - w) * half = channels.
    const std::size_t lanes = decision.kernel->lanes, h = half->lanes;
    if (f.channels > f.threads * h && f.channels <= f.threads * lanes) {
      const std::size_t wide = (f.channels - f.threads * h + (lanes - h) - 1) / (lanes - h);
      d.wide = decision.kernel;
      d.wideGroups = wide;
      d.kernel = half;
      const std::size_t rest = f.channels - wide * lanes;
      groups = wide + (rest + h - 1) / h;
      std::snprintf(made, sizeof made, "%zu x %zu + %zu x %zu lanes", wide, lanes, (rest + h - 1) / h, h);
    }
  }
  if (groups == 0) {
    f.made = "not made";
    return decision;
  }
  f.made = made;
  // As the engine would run that many groups of a long call: on the
  // workers alone, the caller polling.
  d.workers = static_cast<unsigned>(std::min<std::size_t>(f.threads, groups));
  d.callerTakesPart = false;
  return d;
}

struct Contender {
  std::string name;
  Engine::SpectrumCall call;
  const std::vector<double>* signal;
  std::size_t outputs;
  std::size_t base;  // index of the per-trial contender of the same threads
  std::size_t calls = 0;
  std::vector<double> times, ratios;
  unsigned threads = 1;  // the count, every core for the engine's own
  Groups groups = Groups::Engine;
  std::size_t alone = 0;  // index of the same call on one thread (pooled calls)
  std::vector<double> overBound{};
  Forcing forcing = {Groups::Engine, 0, 1, ""};
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  // 0 stands for "env": the engine's own count.
  std::vector<unsigned> counts = {1};
  {
    std::string list = argc > 2 ? argv[2] : "6";
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      const std::string item = list.substr(at, comma - at);
      const unsigned count = item == "env" ? 0u : static_cast<unsigned>(std::atoi(item.c_str()));
      if (count != 1 && std::find(counts.begin(), counts.end(), count) == counts.end()) counts.push_back(count);
      at = comma + 1;
    }
  }
  const char* environment = std::getenv("MEM_THREADS");
  Engine::SpectrumParameters parameters;
  parameters.modelOrder = 16;
  parameters.firstBinCenter = 1.0 / 256;
  parameters.lastBinCenter = 40.0 / 256;
  parameters.binWidth = 1.0 / 256;
  parameters.evaluationsPerBin = 4;
  parameters.detrend = 2;
  parameters.samplingRate = 1;
  std::printf("bench_pooled: %d rounds, order 16, threads:", rounds);
  for (unsigned t : counts) std::printf(" %u", t);
  std::printf(" (0: MEM_THREADS=%s)\n", environment != nullptr ? environment : "unset, every core");
  for (const Shape& shape : cShapes) {
    const std::vector<double> whole = Trials(shape, 7);
    std::vector<double> gaps = whole;
    for (std::size_t t = 0; t < shape.trials; ++t)
      for (std::size_t c = 0; c < shape.channels; c += 8)
        gaps[(t * shape.channels + c) * shape.samples + shape.samples / 3] = NAN;
    std::vector<Contender> contenders;
    for (unsigned t : counts) {
      Engine::Options options;
      if (t != 0) options.threads = t;
      const std::string suffix = t != 0 ? " (" + std::to_string(t) + " thr)" : std::string(" (env)");
      const std::size_t base = contenders.size();
      const std::size_t records = shape.channels * shape.trials;
      const unsigned threads = t != 0 ? t : ChannelGroups::AvailableCores();
      contenders.push_back({"per-trial" + suffix, Engine::SpectrumCall(parameters, shape.samples, records, options),
                            &whole, records, base, 0, {}, {}, threads});
      const Engine::Pooling pooling{shape.trials};
      contenders.push_back({"pooled" + suffix,
                            Engine::SpectrumCall(parameters, shape.samples, shape.channels, pooling, options),
                            &whole, shape.channels, base, 0, {}, {}, threads, Groups::Engine, 1});
      contenders.push_back({"pooled gaps" + suffix,
                            Engine::SpectrumCall(parameters, shape.samples, shape.channels, pooling, options),
                            &gaps, shape.channels, base, 0, {}, {}, threads, Groups::Engine, 2});
      if (t == 0 && std::strcmp(shape.name, "large") == 0)
        for (Groups groups : {Groups::HalfLanes, Groups::OneLane, Groups::Mixed})
          contenders.push_back({std::string("pooled ") + cGroupNames[static_cast<int>(groups)] + suffix,
                                Engine::SpectrumCall(parameters, shape.samples, shape.channels, pooling, options),
                                &whole, shape.channels, base, 0, {}, {}, threads, groups, 1});
      if (t != 1) continue;
      for (const char* path : {"avx2", "sse2", "scalar"}) {
        options.path = path;
        try {
          contenders.push_back({std::string("pooled ") + path + suffix,
                                Engine::SpectrumCall(parameters, shape.samples, shape.channels, pooling, options),
                                &whole, shape.channels, base, 0, {}, {}});
        } catch (const Engine::Error&) {
          // a path this CPU lacks
        }
      }
      options.path.reset();
    }
    std::vector<std::vector<double>> spectra(contenders.size());
    for (Contender& c : contenders) c.forcing = {c.groups, shape.channels, c.threads, ""};
    // The call of contender i, through the decision hook where it regroups.
    const auto compute = [&](std::size_t i) {
      Contender& c = contenders[i];
      if (c.groups != Groups::Engine) ChannelGroups::OverrideDecisionForTests(&Regroup, &c.forcing);
      c.call.Compute(c.signal->data(), spectra[i].data());
      if (c.groups != Groups::Engine) ChannelGroups::OverrideDecisionForTests(nullptr);
    };
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      spectra[i].resize(contenders[i].outputs * contenders[i].call.NumBins());
      compute(i);
    }
    // Every path's and thread count's pooled spectra are the automatic
    // path's on one thread, bit for bit, with gaps and without.
    for (std::size_t i = 3; i < contenders.size(); ++i) {
      if (contenders[i].name.compare(0, 7, "pooled ") != 0) continue;
      const std::size_t same = contenders[i].name.compare(0, 11, "pooled gaps") == 0 ? 2 : 1;
      if (std::memcmp(spectra[i].data(), spectra[same].data(), spectra[same].size() * sizeof(double)) != 0) {
        std::printf("%s: %s differs from the automatic path's pooled spectra\n", shape.name,
                    contenders[i].name.c_str());
        return 1;
      }
    }
    std::size_t chain = 0;
    for (std::size_t m = 1; m <= 16; ++m) chain += shape.trials * (shape.samples > m ? shape.samples - m : 0);
    std::vector<double> floors, traffic, trafficL2, arithmetic, pooledOps, gapsCost;
    // The lanes the automatic path's pooled call takes: half as many while
    // they hold the channels in as many groups and the arrays exceed L2.
    std::size_t lanes = cGroupLanes, pack = cPackLanes;
    while (lanes >= 4 && (shape.channels + lanes / 2 - 1) / (lanes / 2) == (shape.channels + lanes - 1) / lanes &&
           2 * sizeof(double) * lanes * shape.samples * shape.trials > (std::size_t(1) << 20)) {
      lanes /= 2;
      pack = std::min(pack, lanes);
    }
    const std::size_t groups = (shape.channels + lanes - 1) / lanes;
    const std::size_t trialsL2 =
        std::max<std::size_t>(1, (std::size_t(512) << 10) / (2 * sizeof(double) * lanes * shape.samples));
    std::vector<double> e1(lanes * shape.samples * shape.trials, 1.0), e2 = e1;
    std::vector<double> l1(lanes * shape.samples * trialsL2, 1.0), l2 = l1;
    std::size_t trafficCalls = 0, trafficL2Calls = 0;
    double stageSamples = 0;
    for (std::size_t m = 1; m <= 16; ++m) stageSamples += static_cast<double>(shape.samples > m ? shape.samples - m : 0);
    for (int r = 0; r < rounds; ++r) {
      floors.push_back(BenchTiming::AddLatency(std::size_t(1) << 22) * static_cast<double>(chain) * 1e-6);
      traffic.push_back(BenchTiming::PerCall<std::milli>(
          [&] { BenchTraffic::PooledTraffic(pack, e1, e2, lanes, shape.samples, shape.trials, 16, groups); },
          trafficCalls, std::chrono::milliseconds(20)));
      trafficL2.push_back(BenchTiming::PerCall<std::milli>(
                              [&] {
                                BenchTraffic::PooledTraffic(pack, l1, l2, lanes, shape.samples, trialsL2, 16, groups);
                              },
                              trafficL2Calls, std::chrono::milliseconds(20)) *
                          static_cast<double>(shape.trials) / static_cast<double>(trialsL2));
      double times[BenchThroughput::cMaxChains];
      BenchThroughput::OpTimes(cPackLanes >= 8 ? 8 : 4, std::size_t(1) << 22, times);
      const double op = *std::min_element(times, times + BenchThroughput::cMaxChains);
      arithmetic.push_back(static_cast<double>(shape.channels * shape.trials) * stageSamples * 10.0 * op /
                           (cPackLanes >= 8 ? 8.0 : 4.0) * 1e-6);
      BenchThroughput::OpTimes(pack, std::size_t(1) << 22, times);
      const double packOp = *std::min_element(times, times + BenchThroughput::cMaxChains);
      pooledOps.push_back(static_cast<double>(groups * (lanes / pack) * shape.trials) * stageSamples * 10.0 *
                          packOp * 1e-6);
      std::vector<double> now(contenders.size());
      for (std::size_t i = 0; i < contenders.size(); ++i) {
        Contender& c = contenders[i];
        compute(i);
        now[i] = BenchTiming::PerCall<std::milli>([&] { compute(i); }, c.calls, std::chrono::milliseconds(20));
        c.times.push_back(now[i]);
      }
      for (std::size_t i = 0; i < contenders.size(); ++i) {
        Contender& c = contenders[i];
        c.ratios.push_back(now[i] / now[c.base]);
        if (c.alone != 0)
          c.overBound.push_back(now[i] / std::max(floors.back(), now[c.alone] / static_cast<double>(c.threads)));
      }
      gapsCost.push_back(now[2] / now[1]);
    }
    std::printf("\n%s: %zu channels x %zu trials x %zu samples\n", shape.name, shape.channels, shape.trials,
                shape.samples);
    for (const Contender& c : contenders) {
      const auto range = std::minmax_element(c.times.begin(), c.times.end());
      const auto ratioRange = std::minmax_element(c.ratios.begin(), c.ratios.end());
      std::printf("  %-28s %9.3f ms (%.3f .. %.3f)   x%.3f of per-trial (%.3f .. %.3f)", c.name.c_str(),
                  BenchTiming::Median(c.times), *range.first, *range.second, BenchTiming::Median(c.ratios),
                  *ratioRange.first, *ratioRange.second);
      if (!c.overBound.empty()) {
        const auto boundRange = std::minmax_element(c.overBound.begin(), c.overBound.end());
        std::printf("   x%.3f of its bound on %u (%.3f .. %.3f)", BenchTiming::Median(c.overBound), c.threads,
                    *boundRange.first, *boundRange.second);
      }
      if (c.groups != Groups::Engine) std::printf("   [%s]", c.forcing.made.c_str());
      std::printf("\n");
    }
    std::printf("  %-28s %9.3f ms (one channel's %zu dependent adds)\n", "pooled floor", BenchTiming::Median(floors),
                chain);
    std::printf("  %-28s %9.3f ms (%zu groups of %zu lanes, %.2f MB of errors each)\n", "pooled traffic",
                BenchTiming::Median(traffic), groups, lanes,
                static_cast<double>(2 * e1.size() * sizeof(double)) * 1e-6);
    std::printf("  %-28s %9.3f ms (%zu trials at a time, %.0f KB)\n", "the same in L2", BenchTiming::Median(trafficL2),
                trialsL2, static_cast<double>(2 * l1.size() * sizeof(double)) * 1e-3);
    std::printf("  %-28s %9.3f ms (%zu records, at the pipes' throughput)\n", "per-trial floor",
                BenchTiming::Median(arithmetic), shape.channels * shape.trials);
    std::printf("  %-28s %9.3f ms (%zu groups of %zu packs of %zu lanes for %zu channels)\n", "pooled ops floor",
                BenchTiming::Median(pooledOps), groups, lanes / pack, pack, shape.channels);
    const auto gapsRange = std::minmax_element(gapsCost.begin(), gapsCost.end());
    std::printf("  %-28s    x%.3f of pooled without gaps, one thread (%.3f .. %.3f)\n", "gaps' cost",
                BenchTiming::Median(gapsCost), *gapsRange.first, *gapsRange.second);
  }
  return 0;
}
