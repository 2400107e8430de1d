// Counts heap allocations (aligned ones included) to show that the batch
// kernels allocate nothing per channel once a workspace has grown, and that a
// grid is built once however many of its parameters are set.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal/BatchSpectrum.h"
#include "signal/TransferSpectrum.h"

#include "CountingAllocator.h"

namespace {

using CountingAllocator::AllocationsOf;

std::vector<double> Signal(std::size_t n, std::size_t channels) {
  std::vector<double> x(n * channels);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.01 * static_cast<double>(i % n);
  return x;
}

template <class V>
void ExpectSteadyStateAllocatesNothing(std::size_t sharedPowerBound) {
  const std::size_t n = 300, lanes = LaneCount<V>::value, channels = 3 * lanes;
  const std::vector<double> x = Signal(n, channels);
  const Batch::Plan plan(n, 12, 2, 0.0, 0.0125, 40, 3, sharedPowerBound);
  const Batch::Plan smaller(n / 2, 5, 1, 0.1, 0.05, 5, 1, sharedPowerBound);
  std::vector<double> spectrum(channels * 40);
  Batch::Workspace<V> workspace;
  // The first group grows the workspace.
  Batch::ComputeGroup(plan, x.data(), lanes, spectrum.data(), workspace);
  EXPECT_EQ(AllocationsOf([&] {
              for (std::size_t first = lanes; first < channels; first += lanes)
                Batch::ComputeGroup(plan, x.data() + first * n, lanes, spectrum.data() + first * 40, workspace);
            }),
            0);
  EXPECT_EQ(AllocationsOf([&] { Batch::ComputeGroup(plan, x.data(), lanes - 1 + (lanes == 1), spectrum.data(), workspace); }), 0);
  EXPECT_EQ(AllocationsOf([&] { Batch::ComputeGroup(smaller, x.data(), lanes, spectrum.data(), workspace); }), 0);
}

TEST(BatchAllocationTest, SteadyStateAllocatesNothingPerChannel) {
  for (std::size_t bound : {std::size_t(64) << 20, std::size_t(0)}) {
    SCOPED_TRACE(bound ? "shared powers" : "powers per block");
    ExpectSteadyStateAllocatesNothing<LaneVector<1>>(bound);
    ExpectSteadyStateAllocatesNothing<LaneVector<4>>(bound);
    ExpectSteadyStateAllocatesNothing<LaneVector<8>>(bound);
  }
}

TEST(BatchAllocationTest, GridIsBuiltOnceAfterEverySetter) {
  TransferSpectrum<double> spectrum;
  EXPECT_EQ(AllocationsOf([&] {
              spectrum.SetFirstBinCenter(0.1).SetNumBins(1000).SetBinWidth(0.0001).SetEvaluationsPerBin(7);
            }),
            0);
  EXPECT_EQ(AllocationsOf([&] { EXPECT_EQ(spectrum.EvaluationPoints().size(), 7000u); }), 1);
  EXPECT_EQ(AllocationsOf([&] { spectrum.EvaluationPoints(); }), 0);
}

}  // namespace
