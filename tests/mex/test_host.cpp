// Our host layer keeps the contracts the module relies on.
#include "MexHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using MexHost::ArrayPtr;

TEST(Host, DoubleDataIsColumnMajorAndEmptyOrForeignArraysHaveNoData) {
  ArrayPtr matrix = MexHost::Double(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(mxGetM(matrix.get()), 2u);
  EXPECT_EQ(mxGetN(matrix.get()), 3u);
  EXPECT_EQ(mxGetNumberOfElements(matrix.get()), 6u);
  EXPECT_EQ(mxGetPr(matrix.get())[1 * 2 + 0], 3.0) << "row 0 of column 1";
  EXPECT_EQ(mxGetPr(MexHost::Double(0, 4).get()), nullptr);
  EXPECT_EQ(mxGetPr(MexHost::Int32(1, 1, {7}).get()), nullptr);
  EXPECT_EQ(mxGetPr(MexHost::String("x").get()), nullptr);
}

TEST(Host, ClassesAndComplexityAreReportedExactly) {
  struct Case {
    ArrayPtr array;
    mxClassID id;
    bool isDouble, isComplex;
  } cases[] = {
      {MexHost::Double(1, 1, {1}), mxDOUBLE_CLASS, true, false},
      {MexHost::ComplexDouble(1, 1, {1}, {0}), mxDOUBLE_CLASS, true, true},
      {MexHost::ComplexDouble(0, 0, {}, {}), mxDOUBLE_CLASS, true, true},
      {MexHost::Int32(1, 1, {1}), mxINT32_CLASS, false, false},
      {MexHost::String("ab"), mxCHAR_CLASS, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mxGetClassID(c.array.get()), c.id);
    EXPECT_EQ(mxIsDouble(c.array.get()), c.isDouble);
    EXPECT_EQ(mxIsComplex(c.array.get()), c.isComplex);
  }
}

TEST(Host, ErrorCallRaisesAHostErrorThatStandardHandlersCatch) {
  try {
    mexErrMsgTxt("some text");
  } catch (const std::runtime_error& error) {
    EXPECT_NE(dynamic_cast<const MexHost::HostError*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "some text");
    return;
  }
  FAIL() << "mexErrMsgTxt returned";
}

TEST(Host, StringsAreCountedUntilFreedAndForeignFreesAreNotTouched) {
  ArrayPtr text = MexHost::String("Hello");
  ArrayPtr number = MexHost::Double(1, 1, {1});
  const std::size_t outstanding = MexHost::OutstandingStrings();
  char* copy = mxArrayToString(text.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Hello");
  EXPECT_EQ(MexHost::OutstandingStrings(), outstanding + 1);
  EXPECT_EQ(mxArrayToString(number.get()), nullptr);
  EXPECT_EQ(MexHost::OutstandingStrings(), outstanding + 1);
  char foreign[4] = "abc";
  const std::size_t invalid = MexHost::InvalidFrees();
  mxFree(foreign);
  EXPECT_EQ(MexHost::InvalidFrees(), invalid + 1);
  mxFree(copy);
  mxFree(nullptr);
  EXPECT_EQ(MexHost::OutstandingStrings(), outstanding);
  EXPECT_EQ(MexHost::InvalidFrees(), invalid + 1);
}

TEST(Host, PrintAppendsFormattedTextAndCreationBeyondTheLimitIsAHostError) {
  MexHost::ResetPrinted();
  mexPrintf("%s", "50%");
  mexPrintf(" %d-%s", 7, "x");
  EXPECT_EQ(MexHost::Printed(), "50% 7-x");
  EXPECT_EQ(MexHost::PrintCalls(), 2);

  const std::size_t live = MexHost::LiveArrays();
  EXPECT_THROW(mxCreateDoubleMatrix(MexHost::ArrayElementLimit() + 1, 1, mxREAL), MexHost::HostError);
  EXPECT_THROW(mxCreateDoubleMatrix(std::size_t(1) << 40, std::size_t(1) << 40, mxREAL), MexHost::HostError);
  EXPECT_EQ(MexHost::LiveArrays(), live);
}

}  // namespace
