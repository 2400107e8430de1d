// Exceptions from inside the computation, made by failing the module's
// allocations. The global allocation functions are replaced for this process.
#include "MemCall.h"

#include "FailingAllocator.h"

namespace {

using MexHost::ArrayPtr;
using MexHost::CallResult;
using FailingAllocator::Failure;

class GatewayFailures : public MemTest::HostAccounting {};

TEST_F(GatewayFailures, ExceptionsInTheChannelLoopBecomeHostErrorsAndLeaveTheModuleUsable) {
  // 1000 samples: the channel copy is the first allocation of 8000 bytes or more.
  const std::size_t rows = 1000;
  ArrayPtr signal = MemTest::TestSignal(rows, 3);
  ArrayPtr parms = MexHost::Row({8, 0, 0.5, 0.05, 2, 1});
  const std::vector<const mxArray*> arguments{signal.get(), parms.get()};
  const CallResult reference = MexHost::Call(2, arguments);
  ASSERT_FALSE(reference.failed) << reference.error;

  struct Case {
    const char* fault;
    Failure failure;
    const char* message;
  } cases[] = {
      {"allocation failure escapes", Failure::BadAlloc, "Out of memory while computing the spectrum."},
      {"standard exception escapes", Failure::StandardException,
       "Error while computing the spectrum: buffer length out of range"},
      {"root finder's C string escapes", Failure::CString,
       "Error while computing the spectrum: Polynomial::FindRoots: Root finding not implemented."},
      {"exception of another type escapes", Failure::Integer, "Unknown error while computing the spectrum."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FailingAllocator::Arm(c.failure, rows * sizeof(double));
    const CallResult result = MexHost::Call(2, arguments);
    ASSERT_TRUE(FailingAllocator::Fired()) << "no allocation failed";
    EXPECT_TRUE(result.Clean()) << result.Faults();
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.error, c.message);
    EXPECT_EQ(result.outputs[0], nullptr) << "the host keeps no output of a failed call";

    const CallResult again = MexHost::Call(2, arguments);
    ASSERT_FALSE(again.failed) << again.error;
    EXPECT_EQ(again.OutputValues(0), reference.OutputValues(0));
    EXPECT_EQ(again.OutputValues(1), reference.OutputValues(1));
  }
}

TEST_F(GatewayFailures, AllocationFailureInTheVersionReportBecomesAHostError) {
  ArrayPtr request = MexHost::String("--version");
  const std::vector<const mxArray*> arguments{request.get()};
  FailingAllocator::Arm(Failure::BadAlloc, 0);
  const CallResult result = MexHost::Call(0, arguments);
  ASSERT_TRUE(FailingAllocator::Fired());
  EXPECT_TRUE(result.Clean()) << result.Faults();
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.error, "Out of memory while printing the version report.");
  EXPECT_EQ(MexHost::OutstandingStrings(), 0u);
}

}  // namespace
