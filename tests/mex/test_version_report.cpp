// The version report: requests through mem itself and PrintVersion directly.
#include "MemCall.h"

#include "PrintVersion.h"

#include <cstring>

using MemTest::TestSignal;
using MexHost::ArrayPtr;
using MexHost::CallResult;

namespace {

const std::string cReport =
    "mem Norvane mex file:\n"
    " Version: 2.x\n"
    " Build Date: Jan 12 2009\n"
    " (C) 2000-2026, the mem developers\n"
    " https://mem.invalid/\n";

class VersionReport : public MemTest::HostAccounting {};

TEST_F(VersionReport, RequestInAnyPositionAndCasePrintsTheReportAndNothingElse) {
  ArrayPtr signal = TestSignal(20, 1);
  ArrayPtr parms = MexHost::Row({2, 0, 0.5, 0.1, 1});
  ArrayPtr other = MexHost::String("other");
  struct Case {
    const char* fault;
    int nlhs;
    std::vector<std::string> texts;  // character arguments after the leading ones
    std::vector<const mxArray*> leading;
  } cases[] = {
      {"--version not a request", 1, {"--version"}, {}},
      {"-v not a request", 0, {"-v"}, {}},
      {"letter case not ignored (-V)", 1, {"-V"}, {}},
      {"letter case not ignored (--VERSION)", 1, {"--VERSION"}, {}},
      {"letter case not ignored (--Version)", 1, {"--Version"}, {}},
      {"second argument not scanned", 1, {"-v"}, {signal.get()}},
      {"request after a character argument missed", 1, {"-v"}, {other.get()}},
      {"request checked after the argument count", 1, {"--version"}, {signal.get(), parms.get()}},
      {"request checked after the output count", 3, {"-v"}, {signal.get(), parms.get()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<ArrayPtr> texts;
    std::vector<const mxArray*> arguments(c.leading);
    for (const std::string& text : c.texts) {
      texts.push_back(MexHost::String(text));
      arguments.push_back(texts.back().get());
    }
    const CallResult result = MexHost::Call(c.nlhs, arguments);
    EXPECT_TRUE(result.Clean()) << result.Faults();
    EXPECT_FALSE(result.failed) << result.error;
    EXPECT_EQ(result.printed, cReport);
    EXPECT_EQ(result.printCalls, 1);
    EXPECT_EQ(result.arraysCreated, 0u);
    EXPECT_EQ(result.Output(0), nullptr);
  }
}

TEST_F(VersionReport, TextsThatAreNotExactlyAnOptionAreNoRequest) {
  for (const char* text : {"--version ", "-version", "v", "--v", "", "-vv", " -v"}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    ArrayPtr argument = MexHost::String(text);
    const CallResult result = MexHost::Call(1, {argument.get()});
    EXPECT_TRUE(result.Clean()) << result.Faults();
    EXPECT_TRUE(result.printed.empty());
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.error.rfind("Two input arguments required", 0), 0u);
  }
}

TEST_F(VersionReport, NoArgumentsOrOnlyNumericOnesConvertNothing) {
  ArrayPtr numeric = MexHost::Row({1, 2});
  ArrayPtr integers = MexHost::Int32(1, 2, {1, 2});
  const std::vector<std::vector<const mxArray*>> argumentLists = {
      {}, {numeric.get()}, {numeric.get(), integers.get()}};
  for (const auto& arguments : argumentLists) {
    const std::size_t conversions = MexHost::StringConversions();
    MexHost::ResetPrinted();
    std::vector<const mxArray*> prhs(arguments);
    EXPECT_FALSE(PrintVersion("mem.cpp", static_cast<int>(prhs.size()), prhs.data()));
    EXPECT_EQ(MexHost::StringConversions(), conversions) << "a non-character argument was converted";
    EXPECT_TRUE(MexHost::Printed().empty());
  }
  // A negative count is no argument list at all.
  EXPECT_FALSE(PrintVersion("mem.cpp", -1, nullptr));
}

TEST_F(VersionReport, ScanConvertsEachCharacterArgumentUpToTheRequestAndReleasesAll) {
  ArrayPtr first = MexHost::String("first");
  ArrayPtr request = MexHost::String("-v");
  ArrayPtr later = MexHost::String("later");
  ArrayPtr numeric = MexHost::Row({1});
  const mxArray* prhs[] = {first.get(), numeric.get(), request.get(), later.get()};
  const std::size_t conversions = MexHost::StringConversions();
  MexHost::ResetPrinted();
  EXPECT_TRUE(PrintVersion("mem.cpp", 4, prhs));
  EXPECT_EQ(MexHost::StringConversions() - conversions, 2u) << "scan did not stop at the request";
  EXPECT_EQ(MexHost::OutstandingStrings(), 0u);
  EXPECT_EQ(MexHost::Printed(), cReport);

  // Without a request every character argument is converted and released.
  const mxArray* noRequest[] = {first.get(), later.get()};
  EXPECT_FALSE(PrintVersion("mem.cpp", 2, noRequest));
  EXPECT_EQ(MexHost::StringConversions() - conversions, 4u);
  EXPECT_EQ(MexHost::OutstandingStrings(), 0u);
}

TEST_F(VersionReport, ModuleNameIsTheFileNameCutBeforeItsLastDot) {
  struct Case {
    const char* fileName;
    const char* firstLine;
  } cases[] = {
      {"a.b.c", "a.b Norvane mex file:\n"},
      {"noext", "noext Norvane mex file:\n"},
      {"trailing.", "trailing Norvane mex file:\n"},
      {".hidden", " Norvane mex file:\n"},
      {"100%d.cpp", "100%d Norvane mex file:\n"},  // printed as text, not as a format
  };
  ArrayPtr request = MexHost::String("--version");
  const mxArray* prhs[] = {request.get()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    MexHost::ResetPrinted();
    EXPECT_TRUE(PrintVersion(c.fileName, 1, prhs));
    EXPECT_EQ(MexHost::PrintCalls(), 1);
    EXPECT_EQ(MexHost::Printed(), c.firstLine + cReport.substr(cReport.find('\n') + 1));
  }
}

TEST(MexVersion, ReturnsTheInterfaceGenerationAlwaysThroughTheSamePointer) {
  const char* first = mexVersion();
  EXPECT_STREQ(first, "MATLAB R14 native");
  EXPECT_EQ(mexVersion(), first);
}

}  // namespace
