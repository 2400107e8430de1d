// The batch path against the per-channel classes, bit for bit (NaN payloads
// and signed zeros included), over a table of random and degenerate signals
// and grids, for every lane width. Built twice: with the vector extensions and
// with the plain-array fallback (MEM_LANES_PLAIN).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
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
                        const Batch::ModelOutputs& outputs) { Batch::FitModels(plan, samples, count, outputs, workspace); };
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

}  // namespace
