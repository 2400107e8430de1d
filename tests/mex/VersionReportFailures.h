// The version report under allocation failures, for the test of any gateway
// that answers a version request (the one linked into the test program).
#ifndef MEM_TESTS_MEX_VERSIONREPORTFAILURES_H
#define MEM_TESTS_MEX_VERSIONREPORTFAILURES_H

#include "FailingAllocator.h"
#include "MexHost.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// Each allocation of the report failing in turn: the out-of-memory error
// under `identifier` and nothing printed, or the whole report, never a
// report with a part left out. The report starts with `start`.
inline void ExpectNoPartialVersionReport(const char* request, const std::string& identifier,
                                         const std::string& start) {
  using FailingAllocator::Failure;
  MexHost::ArrayPtr argument = MexHost::String(request);
  const std::vector<const mxArray*> arguments{argument.get()};
  FailingAllocator::Arm(Failure::None, 0);
  const MexHost::CallResult reference = MexHost::Call(0, arguments);
  ASSERT_FALSE(reference.failed) << reference.error;
  ASSERT_EQ(reference.printed.rfind(start, 0), 0u) << reference.printed;
  const std::size_t allocations = FailingAllocator::Allocations();
  ASSERT_GT(allocations, 0u);
  for (std::size_t skip = 0; skip < allocations; ++skip) {
    SCOPED_TRACE("allocation " + std::to_string(skip + 1) + " of " + std::to_string(allocations));
    FailingAllocator::ArmNth(Failure::BadAlloc, skip);
    const MexHost::CallResult result = MexHost::Call(0, arguments);
    ASSERT_TRUE(FailingAllocator::Fired()) << "the allocations of a report changed";
    EXPECT_TRUE(result.Clean()) << result.Faults();
    if (!result.failed) {
      EXPECT_EQ(result.printed, reference.printed) << "a partial report";
      continue;
    }
    EXPECT_EQ(result.error, "Out of memory while printing the version report.");
    EXPECT_EQ(result.identifier, identifier);
    EXPECT_TRUE(result.printed.empty()) << result.printed;
    EXPECT_EQ(MexHost::OutstandingStrings(), 0u);
  }
}

#endif  // MEM_TESTS_MEX_VERSIONREPORTFAILURES_H
