// Baseline costs of the fit and of the binned spectrum.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <valarray>

#include "signal/MEMPredictor.h"
#include "signal/TransferSpectrum.h"

namespace {

std::valarray<double> Noise(std::size_t n) {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> noise;
  std::valarray<double> x(n);
  double previous = 0;
  for (double& v : x) v = previous = 0.9 * previous + noise(rng);
  return x;
}

// Counters: time per sample per stage (N * p) of the recursion.
void BM_TransferFunction(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const int order = static_cast<int>(state.range(1));
  const std::valarray<double> x = Noise(n);
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  for (auto _ : state) benchmark::DoNotOptimize(&predictor.TransferFunction(x));
  state.counters["per_sample_stage"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(n) * order,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransferFunction)->ArgsProduct({{256, 2560, 100000}, {16, 64}});

// Counters: time per evaluation point per model order (points * p).
void BM_Evaluate(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  const int order = static_cast<int>(state.range(1));
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  const Ratpoly<std::complex<double>> h = predictor.TransferFunction(Noise(4096));
  TransferSpectrum<double> spectrum;
  spectrum.SetFirstBinCenter(0.0).SetNumBins(points).SetBinWidth(0.5 / points).SetEvaluationsPerBin(1);
  for (auto _ : state) benchmark::DoNotOptimize(&spectrum.Evaluate(h));
  state.counters["per_point_order"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * points * order,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Evaluate)->ArgsProduct({{33, 200, 1000}, {16, 64}});

}  // namespace

BENCHMARK_MAIN();
