// Our host layer keeps the contracts the module relies on.
#include "MexHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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

TEST(Host, EveryClassAndShapeIsReportedAsTheHostsReportIt) {
  struct Case {
    const char* what;
    ArrayPtr array;
    mxClassID id;
    std::size_t rows, columns, elements, dimensions;
    bool isDouble, isComplex, isSparse;
  } cases[] = {
      {"3-D double", MexHost::Full(mxDOUBLE_CLASS, {4, 2, 3}), mxDOUBLE_CLASS, 4, 6, 24, 3, true, false, false},
      {"4-D empty", MexHost::Full(mxDOUBLE_CLASS, {4, 2, 0, 5}), mxDOUBLE_CLASS, 4, 0, 0, 4, true, false, false},
      {"single", MexHost::Full(mxSINGLE_CLASS, {2, 2}), mxSINGLE_CLASS, 2, 2, 4, 2, false, false, false},
      {"complex single", MexHost::Complex(mxSINGLE_CLASS, {1, 3}, {}, {}), mxSINGLE_CLASS, 1, 3, 3, 2, false,
       true, false},
      {"uint64", MexHost::Full(mxUINT64_CLASS, {3, 1}), mxUINT64_CLASS, 3, 1, 3, 2, false, false, false},
      {"logical", MexHost::Full(mxLOGICAL_CLASS, {1, 2}), mxLOGICAL_CLASS, 1, 2, 2, 2, false, false, false},
      {"cell", MexHost::Opaque(mxCELL_CLASS, {2, 3}), mxCELL_CLASS, 2, 3, 6, 2, false, false, false},
      {"struct", MexHost::Opaque(mxSTRUCT_CLASS, {1, 1}), mxSTRUCT_CLASS, 1, 1, 1, 2, false, false, false},
      {"function handle", MexHost::Opaque(mxFUNCTION_CLASS, {1, 1}), mxFUNCTION_CLASS, 1, 1, 1, 2, false, false,
       false},
      {"sparse double", MexHost::Sparse(mxDOUBLE_CLASS, 100000, 64, {}), mxDOUBLE_CLASS, 100000, 64, 6400000, 2,
       true, false, true},
      {"sparse complex", MexHost::Sparse(mxDOUBLE_CLASS, 2, 2, {}, mxCOMPLEX), mxDOUBLE_CLASS, 2, 2, 4, 2, true,
       true, true},
      {"sparse logical", MexHost::Sparse(mxLOGICAL_CLASS, 2, 2, {}), mxLOGICAL_CLASS, 2, 2, 4, 2, false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mxGetClassID(c.array.get()), c.id);
    EXPECT_EQ(mxGetM(c.array.get()), c.rows);
    EXPECT_EQ(mxGetN(c.array.get()), c.columns);
    EXPECT_EQ(mxGetNumberOfElements(c.array.get()), c.elements);
    EXPECT_EQ(mxGetNumberOfDimensions(c.array.get()), c.dimensions);
    EXPECT_EQ(mxIsDouble(c.array.get()), c.isDouble);
    EXPECT_EQ(mxIsComplex(c.array.get()), c.isComplex);
    EXPECT_EQ(mxIsSparse(c.array.get()), c.isSparse);
  }
}

TEST(Host, SparseDataIsTheNonzerosAloneWithRowsAndColumnStarts) {
  // [0 5; 3 0; 0 0], given out of order and with an explicit zero
  ArrayPtr sparse = MexHost::Sparse(mxDOUBLE_CLASS, 3, 2, {{0, 1, 5, 0}, {2, 1, 0, 0}, {1, 0, 3, 0}});
  ASSERT_EQ(mxGetNzmax(sparse.get()), 2u);
  EXPECT_EQ(mxGetPr(sparse.get())[0], 3.0);
  EXPECT_EQ(mxGetPr(sparse.get())[1], 5.0);
  EXPECT_EQ(mxGetIr(sparse.get())[0], 1u);
  EXPECT_EQ(mxGetIr(sparse.get())[1], 0u);
  const std::vector<mwIndex> starts(mxGetJc(sparse.get()), mxGetJc(sparse.get()) + 3);
  EXPECT_EQ(starts, (std::vector<mwIndex>{0, 1, 2}));
  // With no nonzeros there is still one slot, and nothing beyond it.
  ArrayPtr none = MexHost::SparseOf(mxDOUBLE_CLASS, 2, 2, {0, 0, 0, 0});
  EXPECT_EQ(mxGetNzmax(none.get()), 1u);
  EXPECT_NE(mxGetPr(none.get()), nullptr);
  EXPECT_TRUE(MexHost::Values(none.get()).empty()) << "a sparse array has no full values";
}

TEST(Host, CharactersAreSixteenBitCodesAndShapesBeyondTheHostAreRefused) {
  ArrayPtr int8 = MexHost::Full(mxINT8_CLASS, {1, 5}, {2.5, -2.5, 300, -1e300, std::nan("")});
  EXPECT_EQ(mxGetPr(int8.get()), nullptr) << "no double data for an integer array";
  char* text = mxArrayToString(MexHost::Full(mxCHAR_CLASS, {1, 3}, {45, 118, 960}).get());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "-v?") << "16-bit codes, non-ASCII as '?'";
  mxFree(text);
  ArrayPtr tall = MexHost::String("-V");
  char* copy = mxArrayToString(tall.get());
  EXPECT_STREQ(copy, "-V");
  mxFree(copy);
  EXPECT_THROW(MexHost::Full(mxDOUBLE_CLASS, {std::size_t(1) << 40, std::size_t(1) << 40}), std::bad_alloc);
  EXPECT_THROW(MexHost::Full(mxDOUBLE_CLASS, {0, std::size_t(1) << 40, std::size_t(1) << 40}), std::bad_alloc)
      << "columns overflow although there are no elements";
  EXPECT_THROW(MexHost::Full(mxDOUBLE_CLASS, {5}), std::bad_alloc) << "fewer than two dimensions";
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
