// Exceptions from inside the computation, made by failing the module's
// allocations. The global allocation functions are replaced for this process.
#include "MemCall.h"

#include "ChannelGroups.h"
#include "FailingAllocator.h"
#include "VersionReportFailures.h"
#include "tests/support/Platform.h"

#include <cstdlib>
#include <string>

namespace {

using MexHost::ArrayPtr;
using MexHost::CallResult;
using FailingAllocator::Failure;

class GatewayFailures : public MemTest::DefaultSettings {};

struct Case {
  const char* fault;
  Failure failure;
  const char* message;
};
const Case cCases[] = {
    {"allocation failure escapes", Failure::BadAlloc, "Out of memory while computing the spectrum."},
    {"standard exception escapes", Failure::StandardException,
     "Error while computing the spectrum: buffer length out of range"},
    {"root finder's C string escapes", Failure::CString,
     "Error while computing the spectrum: Polynomial::FindRoots: Root finding not implemented."},
    {"exception of another type escapes", Failure::Integer, "Unknown error while computing the spectrum."},
};

// A failure on the calling thread, where small calls run, or in a worker (the
// thread count given): both become the same host errors, leave nothing behind
// and leave the module usable. `rows` samples: a workspace's first buffer,
// lanes x rows doubles, is the first allocation of 8 x rows bytes or more
// (the grid and its powers are smaller).
void ExpectFailuresBecomeHostErrors(const char* threads, std::size_t channels, std::size_t rows,
                                    FailingAllocator::On on) {
  TestPlatform::SetEnvironment("MEM_THREADS", threads);
  ArrayPtr signal = MemTest::TestSignal(rows, channels);
  ArrayPtr parms = MexHost::Row({8, 0, 0.5, 0.05, 2, 1});
  const std::vector<const mxArray*> arguments{signal.get(), parms.get()};
  const CallResult reference = MexHost::Call(2, arguments);
  ASSERT_FALSE(reference.failed) << reference.error;

  for (const Case& c : cCases) {
    SCOPED_TRACE(c.fault);
    // As at unload: the workers stop and every workspace goes, so the next
    // call must grow them again.
    ASSERT_TRUE(MexHost::RunAtExit());
    FailingAllocator::Arm(c.failure, rows * sizeof(double), on);
    const CallResult result = MexHost::Call(2, arguments);
    ASSERT_TRUE(FailingAllocator::Fired()) << "no allocation failed";
    EXPECT_TRUE(result.Clean()) << result.Faults();
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.error, c.message);
    EXPECT_EQ(result.identifier, c.failure == Failure::BadAlloc ? "mem:outOfMemory" : "mem:failure");
    EXPECT_EQ(result.outputs[0], nullptr) << "the host keeps no output of a failed call";

    const CallResult again = MexHost::Call(2, arguments);
    ASSERT_FALSE(again.failed) << again.error;
    EXPECT_EQ(again.OutputValues(0), reference.OutputValues(0));
    EXPECT_EQ(again.OutputValues(1), reference.OutputValues(1));
  }
}

TEST_F(GatewayFailures, ExceptionsOnTheCallingThreadBecomeHostErrorsAndLeaveTheModuleUsable) {
  ExpectFailuresBecomeHostErrors("1", 3, 1000, FailingAllocator::On::AnyThread);
}

TEST_F(GatewayFailures, ExceptionsInAWorkerBecomeHostErrorsAndLeaveTheModuleUsable) {
  // 40 channels make at least 5 groups on every path, one worker for each of
  // 3. At 24000 samples the call is long enough to go to the workers alone
  // (the calling thread of a shorter call takes groups too, and may take them
  // all before a worker wakes).
  ExpectFailuresBecomeHostErrors("3", 40, 24000, FailingAllocator::On::OtherThreads);
  EXPECT_EQ(ChannelGroups::RunningWorkers(), 3u);
}

TEST_F(GatewayFailures, SignalWithoutChannelsBuildsNoGrid) {
  // 2^25 + 1 bins: their evaluation points alone would take 512 MiB.
  ArrayPtr signal = MexHost::Double(1000, 0);
  FailingAllocator::Arm(Failure::BadAlloc, std::size_t(1) << 20);
  const CallResult result = MemTest::Mem(1, signal.get(), {0, 0, 0.5, 0.5 / 33554432.0, 1});
  EXPECT_FALSE(FailingAllocator::Fired()) << "an allocation of 1 MiB or more was made";
  FailingAllocator::Arm(Failure::None, 0);
  EXPECT_TRUE(result.Clean()) << result.Faults();
  ASSERT_FALSE(result.failed) << result.error;
  EXPECT_EQ(mxGetM(result.Output(0)), 33554433u);
  EXPECT_EQ(mxGetN(result.Output(0)), 0u);
}

TEST_F(GatewayFailures, AllocationFailureInTheVersionReportBecomesAHostError) {
  ExpectNoPartialVersionReport("--version", "mem:outOfMemory", "mem Norvane mex file:\n");
}

}  // namespace
