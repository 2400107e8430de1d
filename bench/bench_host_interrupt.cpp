// What the check for a host interrupt costs, against the cheapest channel the
// gateway computes: the check runs once per channel. The program exports the
// interrupt state Octave exports, so the check takes the path it takes in
// Octave (the state found, nothing pending).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <complex>
#include <csignal>
#include <cstddef>
#include <valarray>
#include <vector>

#include "HostInterrupt.h"
#include "signal/MEMPredictor.h"
#include "signal/TransferSpectrum.h"

extern "C" {
std::sig_atomic_t octave_interrupt_state = 0;
volatile std::sig_atomic_t octave_signal_caught = 0;
void octave_handle_signal() {}
}

namespace {

void BM_InterruptCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HostInterrupt::Pending());
}
BENCHMARK(BM_InterruptCheck);

// The gateway's channel loop over short channels, with the check between
// channels (second argument 1) and without (0): small fits and few bins, where
// a per-channel cost would show most. Time is per channel.
void BM_ChannelLoop(benchmark::State& state) {
  const std::size_t samples = static_cast<std::size_t>(state.range(0)), channels = 1000;
  const int order = static_cast<int>(state.range(1));
  const bool check = state.range(2) != 0;
  std::vector<double> values(samples * channels);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>((i * 7919) % 101) / 101.0;
  std::vector<double> spectrum(3 * channels);
  TransferSpectrum<double> transferSpectrum;
  transferSpectrum.SetFirstBinCenter(0).SetNumBins(3).SetBinWidth(0.25).SetEvaluationsPerBin(1);
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  for (auto _ : state) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      if (check && HostInterrupt::Pending()) break;
      const std::valarray<double> data(values.data() + channel * samples, samples);
      const std::valarray<double>& power = transferSpectrum.Evaluate(predictor.TransferFunction(data));
      std::copy(std::begin(power), std::end(power), spectrum.begin() + static_cast<std::ptrdiff_t>(channel * 3));
    }
    benchmark::DoNotOptimize(spectrum.data());
  }
  state.counters["per_channel"] = benchmark::Counter(static_cast<double>(state.iterations()) * channels,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChannelLoop)
    ->Args({8, 2, 0})->Args({8, 2, 1})
    ->Args({64, 2, 0})->Args({64, 2, 1})
    ->Args({256, 16, 0})->Args({256, 16, 1});

}  // namespace

BENCHMARK_MAIN();
