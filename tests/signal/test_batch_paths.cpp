// Every instruction-set path of the module, through the module's own dispatch
// (KernelFor), against the per-channel path, bit for bit, over the table of
// cases. A path this CPU or this build lacks is reported as skipped.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "BatchCases.h"
#include "SimdPath.h"
#include "signal/BatchSpectrum.h"

namespace {

using namespace BatchCases;

}  // namespace

// Test names show the path by its name.
inline void PrintTo(SimdPath path, std::ostream* out) { *out << Name(path); }

namespace {

const SimdPath kPaths[] = {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2, SimdPath::Avx512, SimdPath::Neon};

Spectra BatchOf(const PathKernel& kernel, void* workspace, const std::vector<double>& signal, std::size_t channels,
                const Batch::Plan& plan) {
  const std::size_t bins = static_cast<std::size_t>(plan.NumBins());
  Spectra result(channels * bins, -12345.0);
  for (std::size_t first = 0; first < channels; first += kernel.lanes) {
    const std::size_t count = channels - first < kernel.lanes ? channels - first : kernel.lanes;
    kernel.computeGroup(plan, signal.data() + first * plan.NumSamples(), count, result.data() + first * bins,
                        workspace, nullptr);
  }
  return result;
}

class BatchPathTest : public ::testing::TestWithParam<std::tuple<SimdPath, Case>> {};

TEST_P(BatchPathTest, GivesThePerChannelBits) {
  const SimdPath path = std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam());
  const PathKernel* kernel = KernelFor(path);
  if (kernel == nullptr) GTEST_SKIP() << "path " << Name(path) << " is not supported here";
  const auto deleteWorkspace = kernel->deleteWorkspace;
  const std::unique_ptr<void, void (*)(void*)> workspace(kernel->newWorkspace(), deleteWorkspace);
  const std::vector<double> signal = SignalOf(c);
  for (int order : c.orders)
    for (int detrend = 0; detrend <= 2; ++detrend)
      for (int evaluations : c.grid.evaluations) {
        const Spectra reference = Reference(signal, c, order, detrend, evaluations);
        const Batch::Plan plan(c.samples, order, detrend, c.grid.first, c.grid.width, c.grid.bins, evaluations);
        EXPECT_EQ(FirstDifference(BatchOf(*kernel, workspace.get(), signal, c.channels, plan), reference,
                                  c.grid.bins),
                  "")
            << Name(path) << ", order " << order << ", detrend " << detrend << ", K " << evaluations;
      }
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchPathTest, ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<SimdPath, Case>>& param) {
                           std::string name = std::string(Name(std::get<0>(param.param))) + "_";
                           for (const char* p = std::get<1>(param.param).name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
