// The jackknife over trials against one pooled fit of the same samples,
// measured side by side in one run: within every round each contender in turn
// (the machine's speed drifts from second to second), each timed over at
// least 20 ms of back-to-back calls after one untimed call.
//
// The walkthrough's shape: 4 channels x 40 trials x 768 samples (3 s at 256
// Hz), order 16, 1 to 40 Hz in bins of 1 Hz, 4 evaluations per bin, linear
// detrending. Contenders, on `threads` threads (default 1):
//   pooled        one pooled call: one model per channel over its 40 trials;
//   jackknife     the same call with the intervals: the 4 x 40 leave-one-out
//                 fits beside the pooled ones, and the formulas;
//   160 pooled    one pooled call over 160 channels (the 4 channels 40
//                 times): as many lane fits over as many samples as the
//                 jackknife's, in full groups of one layout, so the time the
//                 lanes take for that work at this machine's throughput.
// Each line: medians in milliseconds, the ratio to the pooled call as the
// median of the rounds' own ratios, and the time per lane, sample and stage.
// Last, the pooled fit's floor in the same rounds: a channel's sums are one
// serial chain over all its trials, so no pooled fit beats the sum over
// stages of the samples each stage runs over times the add latency.
// usage: bench_jackknife [rounds, default 9] [threads, default 1]
#include "Engine.h"
#include "Timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  const std::size_t channels = 4, trials = 40, samples = 768, copies = 40;
  Engine::SpectrumParameters parameters;
  parameters.modelOrder = 16;
  parameters.firstBinCenter = 1.0 / 256;
  parameters.lastBinCenter = 40.0 / 256;
  parameters.binWidth = 1.0 / 256;
  parameters.evaluationsPerBin = 4;
  parameters.detrend = 2;
  Engine::Options options;
  options.threads = threads;

  // Trial t of channel c at (t * channels + c) * samples.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise;
  std::vector<double> signal(channels * trials * samples);
  for (std::size_t r = 0; r < channels * trials; ++r)
    for (std::size_t i = 0; i < samples; ++i)
      signal[r * samples + i] = std::sin(0.3 * static_cast<double>(i)) + noise(rng);
  std::vector<double> many(signal.size() * copies);
  for (std::size_t t = 0; t < trials; ++t)
    for (std::size_t k = 0; k < copies; ++k)
      std::copy(signal.begin() + t * channels * samples, signal.begin() + (t + 1) * channels * samples,
                many.begin() + (t * copies + k) * channels * samples);

  const Engine::Pooling pooling{trials};
  const Engine::SpectrumCall pooled(parameters, samples, channels, pooling, options);
  const Engine::SpectrumCall jackknife(parameters, samples, channels, pooling, Engine::Jackknife{}, options);
  const Engine::SpectrumCall wide(parameters, samples, channels * copies, pooling, options);
  const std::size_t bins = pooled.NumBins();
  std::vector<double> spectrum(channels * bins), lower(spectrum), upper(spectrum), se(spectrum),
      wideSpectrum(channels * copies * bins);
  Engine::IntervalOutputs intervals;
  intervals.lower = lower.data();
  intervals.upper = upper.data();
  intervals.logStandardError = se.data();

  struct Contender {
    const char* name;
    std::function<void()> run;
    std::size_t laneFits;
    std::size_t calls;
    std::vector<double> times, ratios;
  };
  std::vector<Contender> contenders;
  contenders.reserve(3);
  // Each contender's lane fits: a lane works through every sample of its
  // channel's trials at every stage (a leave-one-out lane through the zeros
  // of its segment too).
  std::size_t chain = 0;
  for (std::size_t m = 1; m <= 16; ++m) chain += trials * (samples - m);
  contenders.push_back({"pooled", [&] { pooled.Compute(signal.data(), spectrum.data()); }, channels, 0, {}, {}});
  contenders.push_back({"jackknife", [&] { jackknife.Compute(signal.data(), spectrum.data(), intervals); },
                        channels * trials, 0, {}, {}});
  contenders.push_back({"160 pooled", [&] { wide.Compute(many.data(), wideSpectrum.data()); }, channels * copies, 0,
                        {}, {}});

  std::printf("bench_jackknife: %d rounds, %u thread(s), %zu channels x %zu trials x %zu samples, order 16\n",
              rounds, threads, channels, trials, samples);
  for (Contender& c : contenders) c.run();
  std::vector<double> floors;
  for (int r = 0; r < rounds; ++r) {
    floors.push_back(BenchTiming::AddLatency(std::size_t(1) << 22) * static_cast<double>(chain) * 1e-6);
    std::vector<double> now;
    for (Contender& c : contenders) {
      c.run();
      now.push_back(BenchTiming::PerCall<std::milli>(c.run, c.calls, std::chrono::milliseconds(20)));
      c.times.push_back(now.back());
    }
    for (std::size_t i = 0; i < contenders.size(); ++i) contenders[i].ratios.push_back(now[i] / now[0]);
  }
  for (const Contender& c : contenders) {
    const auto range = std::minmax_element(c.times.begin(), c.times.end());
    const double median = BenchTiming::Median(c.times);
    std::printf("  %-12s %9.3f ms (%.3f .. %.3f)   x%.2f of pooled   %.3f ns per lane, sample and stage\n", c.name,
                median, *range.first, *range.second, BenchTiming::Median(c.ratios),
                median * 1e6 / (static_cast<double>(c.laneFits) * static_cast<double>(chain)));
  }
  std::printf("  %-12s %9.3f ms (one channel's %zu dependent adds: no pooled fit takes less)\n", "pooled floor",
              BenchTiming::Median(floors), chain);
  return 0;
}
