// mem_pooled's exceptions from inside the checks and the computation, made
// by failing the module's allocations one after another. The global
// allocation functions are replaced for this process.
#include "MemCall.h"

#include "FailingAllocator.h"
#include "VersionReportFailures.h"
#include "engine/Engine.h"
#include "tests/support/Platform.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

using FailingAllocator::Failure;
using MexHost::ArrayPtr;
using MexHost::CallResult;

class MemPooledFailures : public MemTest::DefaultSettings {};

// 3 channels x 4 trials, with a gap in each of trial 2's channels.
ArrayPtr TrialsWithGaps() {
  std::vector<double> values = MexHost::Values(MemTest::TestSignal(30, 12).get());
  for (std::size_t c = 0; c < 3; ++c) values[(1 * 3 + c) * 30 + 10 + c] = std::numeric_limits<double>::quiet_NaN();
  return MexHost::Full(mxDOUBLE_CLASS, {30, 3, 4}, values);
}

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// Each allocation the module makes in a call, failing in turn on the one
// thread: every failure is the host's error with its identifier, leaves
// nothing behind, and the next call gives the same results as before.
TEST_F(MemPooledFailures, EveryAllocationFailingInTurnBecomesAHostError) {
  TestPlatform::SetEnvironment("MEM_THREADS", "1");
  ArrayPtr signal = TrialsWithGaps();
  ArrayPtr parms = MexHost::Row({6, 0, 0.5, 0.05, 2, 1});
  ArrayPtr level = MexHost::Row({0.9});
  struct Variant {
    const char* name;
    int nlhs;
    std::vector<const mxArray*> arguments;
    std::vector<Failure> failures;
  } variants[] = {
      {"spectrum", 2, {signal.get(), parms.get()},
       {Failure::BadAlloc, Failure::StandardException, Failure::CString, Failure::Integer}},
      {"intervals", 5, {signal.get(), parms.get(), level.get()},
       {Failure::BadAlloc, Failure::StandardException, Failure::CString, Failure::Integer}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const CallResult reference = MexHost::Call(v.nlhs, v.arguments);
    ASSERT_TRUE(reference.Clean()) << reference.Faults();
    ASSERT_FALSE(reference.failed) << reference.error;
    // As at unload: the next call grows its workspaces again.
    Engine::StopWorkers();
    FailingAllocator::Arm(Failure::None, 0);
    ASSERT_FALSE(MexHost::Call(v.nlhs, v.arguments).failed);
    const std::size_t allocations = FailingAllocator::Allocations();
    ASSERT_GT(allocations, 0u);
    RecordProperty(std::string(v.name) + "_allocations", static_cast<int>(allocations));
    for (const Failure failure : v.failures) {
      for (std::size_t skip = 0; skip < allocations; ++skip) {
        SCOPED_TRACE("failure " + std::to_string(static_cast<int>(failure)) + " at allocation " +
                     std::to_string(skip + 1) + " of " + std::to_string(allocations));
        Engine::StopWorkers();
        FailingAllocator::ArmNth(failure, skip);
        const CallResult result = MexHost::Call(v.nlhs, v.arguments);
        ASSERT_TRUE(FailingAllocator::Fired()) << "the allocations of a call changed";
        EXPECT_TRUE(result.Clean()) << result.Faults();
        ASSERT_TRUE(result.failed);
        if (failure == Failure::BadAlloc) {
          EXPECT_EQ(result.identifier, "mem_pooled:outOfMemory");
          EXPECT_TRUE(StartsWith(result.error, "Out of memory while ")) << result.error;
        } else {
          EXPECT_EQ(result.identifier, "mem_pooled:failure");
          EXPECT_TRUE(StartsWith(result.error, "Error while ") || StartsWith(result.error, "Unknown error while "))
              << result.error;
        }
        EXPECT_TRUE(result.printed.empty()) << "a report printed by a call that failed";
        for (const ArrayPtr& output : result.outputs) EXPECT_EQ(output, nullptr);
        const CallResult again = MexHost::Call(v.nlhs, v.arguments);
        ASSERT_FALSE(again.failed) << again.error;
        for (std::size_t slot = 0; slot < reference.outputs.size(); ++slot)
          EXPECT_EQ(again.OutputValues(slot), reference.OutputValues(slot)) << "slot " << slot;
        EXPECT_EQ(again.printed, reference.printed);
      }
    }
  }
}

TEST_F(MemPooledFailures, AllocationFailureInTheVersionReportBecomesAHostError) {
  ExpectNoPartialVersionReport("-v", "mem_pooled:outOfMemory", "mem_pooled Norvane mex file:\n");
}

// A worker's failure in a call with the intervals: 40 channels, long enough
// that the workers take groups while the calling thread polls.
TEST_F(MemPooledFailures, AFailureInAWorkerBecomesAHostErrorAndLeavesTheModuleUsable) {
  TestPlatform::SetEnvironment("MEM_THREADS", "3");
  const std::size_t rows = 6000;
  std::vector<double> values = MexHost::Values(MemTest::TestSignal(rows, 160).get());
  ArrayPtr signal = MexHost::Full(mxDOUBLE_CLASS, {rows, 40, 4}, values);
  ArrayPtr parms = MexHost::Row({8, 0, 0.5, 0.05, 2, 1});
  const std::vector<const mxArray*> arguments{signal.get(), parms.get()};
  const CallResult reference = MexHost::Call(5, arguments);
  ASSERT_FALSE(reference.failed) << reference.error;
  for (const Failure failure : {Failure::BadAlloc, Failure::StandardException}) {
    SCOPED_TRACE(static_cast<int>(failure));
    Engine::StopWorkers();
    FailingAllocator::Arm(failure, rows * sizeof(double), FailingAllocator::On::OtherThreads);
    const CallResult result = MexHost::Call(5, arguments);
    ASSERT_TRUE(FailingAllocator::Fired()) << "no worker's allocation failed";
    EXPECT_TRUE(result.Clean()) << result.Faults();
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.identifier, failure == Failure::BadAlloc ? "mem_pooled:outOfMemory" : "mem_pooled:failure");
    const CallResult again = MexHost::Call(5, arguments);
    ASSERT_FALSE(again.failed) << again.error;
    for (std::size_t slot = 0; slot < 5; ++slot)
      EXPECT_EQ(again.OutputValues(slot), reference.OutputValues(slot)) << "slot " << slot;
  }
}

}  // namespace
