// The batch path against the per-channel classes, bit for bit (NaN payloads
// and signed zeros included), over a table of random and degenerate signals
// and grids, for every lane width. Built twice: with the vector extensions and
// with the plain-array fallback (MEM_LANES_PLAIN).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "BatchCases.h"
#include "signal/BatchSpectrum.h"

namespace {

using namespace BatchCases;

#if defined(MEM_LANES_PLAIN)
const char* const kLaneKind = "plain array";
#else
const char* const kLaneKind = "vector extensions";
#endif

// One workspace per lane width for the whole case, so that buffers grown for
// one grid or order are reused by the next.
struct Workspaces {
  Batch::Workspace<LaneVector<1>> w1;
  Batch::Workspace<LaneVector<2>> w2;
  Batch::Workspace<LaneVector<4>> w4;
  Batch::Workspace<LaneVector<8>> w8;
  Batch::Workspace<LaneVector<16>> w16;
};

class BatchSpectrumTest : public ::testing::TestWithParam<Case> {};

TEST_P(BatchSpectrumTest, EveryLaneWidthGivesThePerChannelBits) {
  const Case& c = GetParam();
  const std::vector<double> signal = SignalOf(c);

  Workspaces w;
  for (int order : c.orders)
    for (int detrend = 0; detrend <= 2; ++detrend)
      for (int evaluations : c.grid.evaluations) {
        const Spectra reference = Reference(signal, c, order, detrend, evaluations);
        // The powers shared by the plan, and built per block by each group.
        for (std::size_t bound : {std::size_t(64) << 20, std::size_t(0)}) {
          const Batch::Plan plan(c.samples, order, detrend, c.grid.first, c.grid.width, c.grid.bins, evaluations,
                                 bound);
          const std::string where = std::string(kLaneKind) + ", order " + std::to_string(order) + ", detrend " +
                                    std::to_string(detrend) + ", K " + std::to_string(evaluations) +
                                    (bound ? ", shared powers" : ", powers per block");
          EXPECT_EQ(FirstDifference(BatchOf(signal, c.channels, plan, w.w1), reference, c.grid.bins), "")
              << "1 lane, " << where;
          EXPECT_EQ(FirstDifference(BatchOf(signal, c.channels, plan, w.w2), reference, c.grid.bins), "")
              << "2 lanes, " << where;
          EXPECT_EQ(FirstDifference(BatchOf(signal, c.channels, plan, w.w4), reference, c.grid.bins), "")
              << "4 lanes, " << where;
          EXPECT_EQ(FirstDifference(BatchOf(signal, c.channels, plan, w.w8), reference, c.grid.bins), "")
              << "8 lanes, " << where;
          EXPECT_EQ(FirstDifference(BatchOf(signal, c.channels, plan, w.w16), reference, c.grid.bins), "")
              << "16 lanes, " << where;
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchSpectrumTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& caseInfo) {
                           std::string name;
                           for (const char* p = caseInfo.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A cancelled call stops early; the workspace it leaves serves the next call.
// The models come from the same fit, so this checks what the fit hands out.
TEST_P(BatchSpectrumTest, EveryLaneWidthFitsThePerChannelModels) {
  const Case& c = GetParam();
  const std::vector<double> signal = SignalOf(c);
  Workspaces w;
  const auto fitWith = [](auto& workspace) {
    return [&workspace](const Batch::Plan& plan, const double* samples, std::size_t count,
                        const Batch::ModelOutputs& outputs) { Batch::ComputeGroup(plan, samples, count, outputs, workspace); };
  };
  for (int order : c.orders)
    for (int detrend = 0; detrend <= 2; ++detrend) {
      const Batch::Plan plan(c.samples, order, detrend);
      const std::vector<Model> reference = ReferenceModels(signal, c, order, detrend);
      const std::string where = std::string(kLaneKind) + ", order " + std::to_string(order) + ", detrend " +
                                std::to_string(detrend);
      EXPECT_EQ(FirstModelDifference(FitAll(1, signal, c.channels, plan, fitWith(w.w1)), reference), "")
          << "1 lane, " << where;
      EXPECT_EQ(FirstModelDifference(FitAll(8, signal, c.channels, plan, fitWith(w.w8)), reference), "")
          << "8 lanes, " << where;
      EXPECT_EQ(FirstModelDifference(FitAll(16, signal, c.channels, plan, fitWith(w.w16)), reference), "")
          << "16 lanes, " << where;
    }
}

TEST(BatchSpectrumCancelTest, CancelledCallLeavesAUsableWorkspace) {
  const Case c = {"", 500, 8, ListOf(12), {0.0, 0.05, 11, ListOf(3)}, ListOf(Kind::Ar)};
  const std::vector<double> signal = SignalOf(c);
  const Batch::Plan plan(c.samples, 12, 1, 0.0, 0.05, 11, 3);
  Batch::Workspace<LaneVector<8>> workspace;
  Spectra spectra(8 * 11, 0.0);
  const std::atomic<bool> cancel(true);
  Batch::ComputeGroup(plan, signal.data(), 8, spectra.data(), workspace, &cancel);
  EXPECT_EQ(FirstDifference(BatchOf(signal, 8, plan, workspace), Reference(signal, c, 12, 1, 3), 11), "");
}

// A plan built with a stop poll asks it between chunks of the grid and of
// the powers, stops at once when it says so, and otherwise gives the bits of
// a plan built without one.
TEST(BatchPlanStopTest, StopIsAskedWhileTheGridAndPowersAreBuiltAndChangesNoBit) {
  // 65536 points: four chunks of the grid, then four of the powers at order 3.
  const int bins = 4096, evaluations = 16, order = 3;
  const Batch::Plan unpolled(100, order, 0, 0.0, 1.0 / 8192, bins, evaluations);
  int asked = 0;
  const Batch::Plan polled(100, order, 0, 0.0, 1.0 / 8192, bins, evaluations, [&asked] {
    ++asked;
    return false;
  });
  ASSERT_FALSE(polled.Stopped());
  EXPECT_GT(asked, 4) << "not asked while both the grid and the powers were built";
  ASSERT_EQ(polled.NumPoints(), unpolled.NumPoints());
  EXPECT_EQ(std::memcmp(polled.Points(), unpolled.Points(), polled.NumPoints() * sizeof(std::complex<double>)), 0)
      << "the grid changed";
  const std::size_t powers = unpolled.NumBlocks() * Batch::detail::cPointsPerBlock * (order + 1) * Batch::detail::cPowerStride;
  ASSERT_NE(polled.SharedBlockPowers(0), nullptr);
  EXPECT_EQ(std::memcmp(polled.SharedBlockPowers(0), unpolled.SharedBlockPowers(0), powers * sizeof(double)), 0)
      << "the powers changed";
  // The same grid as the per-channel class builds.
  TransferSpectrum<double> grid;
  grid.SetFirstBinCenter(0.0).SetBinWidth(1.0 / 8192).SetNumBins(bins).SetEvaluationsPerBin(evaluations).Init();
  EXPECT_EQ(std::memcmp(polled.Points(), &grid.EvaluationPoints()[0], polled.NumPoints() * sizeof(std::complex<double>)),
            0);

  for (const int stopAt : {1, 2, asked - 1}) {
    SCOPED_TRACE("stop at ask " + std::to_string(stopAt));
    int stopAsked = 0;
    const Batch::Plan stopped(100, order, 0, 0.0, 1.0 / 8192, bins, evaluations,
                              [&] { return ++stopAsked == stopAt; });
    EXPECT_TRUE(stopped.Stopped());
    EXPECT_EQ(stopAsked, stopAt) << "went on building after the stop";
  }
}

}  // namespace
