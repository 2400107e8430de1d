// Counts heap allocations to show that repeated calls of one size reuse the
// work buffers and results.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <valarray>

#include "signal/Detrend.h"
#include "signal/MEMPredictor.h"
#include "signal/TransferSpectrum.h"

#include "CountingAllocator.h"

namespace {

using CountingAllocator::AllocationsOf;

std::valarray<double> Signal(std::size_t n, double phase) {
  std::valarray<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.3 * static_cast<double>(i) + phase) + 0.01 * static_cast<double>(i);
  return x;
}

TEST(AllocationTest, SteadyStateCallsAllocateNothing) {
  const std::valarray<double> a = Signal(300, 0.0), b = Signal(300, 1.0);
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(12);
  TransferSpectrum<double> spectrum;
  spectrum.SetFirstBinCenter(0.0).SetNumBins(40).SetBinWidth(0.0125).SetEvaluationsPerBin(3);

  // The first round creates the buffers and results.
  const auto round = [&](const std::valarray<double>& x) {
    spectrum.Evaluate(predictor.TransferFunction(Detrend::MeanDetrend(x)));
    spectrum.Evaluate(predictor.TransferFunction(Detrend::LinearDetrend(x)));
  };
  round(a);

  EXPECT_EQ(AllocationsOf([&] { Detrend::MeanDetrend(b); }), 0);
  EXPECT_EQ(AllocationsOf([&] { Detrend::LinearDetrend(b); }), 0);
  EXPECT_EQ(AllocationsOf([&] { predictor.TransferFunction(b); }), 0);
  const Ratpoly<std::complex<double>>& h = predictor.TransferFunction(a);
  EXPECT_EQ(AllocationsOf([&] { spectrum.Evaluate(h); }), 0);
  EXPECT_EQ(AllocationsOf([&] { round(b); }), 0);
}

TEST(AllocationTest, ChangedLengthsReallocateOnlyTheirBuffers) {
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(8);
  predictor.TransferFunction(Signal(100, 0.0));
  // A new sample count replaces the two error buffers and nothing else.
  EXPECT_EQ(AllocationsOf([&] { predictor.TransferFunction(Signal(120, 0.0)); }), 1 + 2);
  EXPECT_EQ(AllocationsOf([&] { predictor.TransferFunction(Signal(120, 0.5)); }), 1);
}

}  // namespace
