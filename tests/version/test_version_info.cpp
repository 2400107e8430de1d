#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <sstream>
#include <string>

#include "framework/AsciiCase.h"
#include "framework/VersionInfo.h"

#if __has_include(<strings.h>)
#include <strings.h>
#define MEM_HAVE_STRCASECMP 1
#endif

namespace {

typedef std::map<std::string, std::string> Entries;

Entries Read(const std::string& text) {
  VersionInfo info;
  std::istringstream is(text);
  info.ReadFromStream(is);
  return Entries(info.begin(), info.end());
}

struct ReadCase {
  const char* name;
  const char* text;
  Entries expected;
};

TEST(VersionInfoTest, ReadsEntriesWithAliasesAndTrimming) {
  const ReadCase cases[] = {
      {"module string", "$Version: 2.x $ $Build Date: Jan 12 2009 $",
       {{"Build Date", "Jan 12 2009"}, {"Version", "2.x"}}},
      {"empty input", "", {}},
      {"no dollars", "no dollars here", {}},
      {"alias revision", "$Revision: 77 $", {{"Source Revision", "77"}}},
      {"alias in capitals", "$DATE: 2008-12-01 $", {{"Source Date", "2008-12-01"}}},
      {"alias in other case", "$versionid: 3 $", {{"Version", "3"}}},
      {"build aliases", "$built: a $", {{"Build Date", "a"}}},
      {"last of one key wins", "$rev: 1 $ $Revision: 2 $", {{"Source Revision", "2"}}},
      {"unknown key kept", "$Foo: bar $", {{"Foo", "bar"}}},
      {"blank before key kept", "$ Version: 2 $", {{" Version", "2"}}},
      {"blank after key kept", "$Version : 2 $", {{"Version ", "2"}}},
      {"no colon", "$Version 2.x $", {}},
      {"only blanks after colon", "$Version:   $", {}},
      {"trailing blanks dropped", "$Version: 2.x   $", {{"Version", "2.x"}}},
      {"leading blanks skipped", "$Version:    2.x $", {{"Version", "2.x"}}},
      {"unclosed entry", "$Version: 2.x", {{"Version", "2.x"}}},
      {"empty key", "$: x $", {{"", "x"}}},
      {"newline ends value", "$Version: a\nb $", {{"Version", "a"}}},
      {"closing dollar never opens", "$A: 1 $B: 2 $", {{"A", "1"}}},
      {"empty entry", "$$ $Version: 1$", {{"Version", "1"}}},
      {"tab and carriage return trimmed", "$Version: 1\t\r$", {{"Version", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.name;
}

TEST(VersionInfoTest, ReadingReplacesEarlierEntriesAndExhaustsStream) {
  VersionInfo info;
  info["Old"] = "1";
  std::istringstream is("$Version: 3 $ trailing");
  EXPECT_EQ(&info.ReadFromStream(is), &is);
  EXPECT_TRUE(is.fail());
  EXPECT_EQ(Entries(info.begin(), info.end()), (Entries{{"Version", "3"}}));
}

TEST(VersionInfoTest, CanonicalNames) {
  EXPECT_STREQ(VersionInfo::sNames[0], "Version");
  EXPECT_STREQ(VersionInfo::sNames[1], "Source Revision");
  EXPECT_STREQ(VersionInfo::sNames[2], "Source Date");
  EXPECT_STREQ(VersionInfo::sNames[3], "Build Date");
}

// Signs of the comparison, and where the C library has it, the same answers
// as strcasecmp's in the C locale.
TEST(VersionInfoTest, AsciiCaseComparesAsStrcasecmpInTheCLocale) {
  struct Case {
    const char* fault;
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"case ignored", "--VeRsIoN", "--version", 0},
      {"both empty", "", "", 0},
      {"prefix sorts first", "-v", "-ve", -1},
      {"longer sorts last", "versionid", "version", 1},
      {"trailing blank counts", "--version ", "--version", 1},
      {"letters folded before comparing with '_'", "A", "_", 1},
      {"'@' and '`' are not letters", "@", "`", -1},
      {"'[' is not a letter", "[", "{", -1},
      {"'Z' folds, '[' does not", "Z", "[", 1},
      {"bytes above 127 compare unsigned", "\xc4", "a", 1},
      {"non-ASCII letters keep their case", "\xc4", "\xe4", -1},
  };
  std::setlocale(LC_ALL, "C");
  for (const auto& c : cases) {
    const int r = AsciiCase::Compare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.fault;
    EXPECT_EQ(AsciiCase::Compare(c.b, c.a) == 0, c.sign == 0) << c.fault;
#ifdef MEM_HAVE_STRCASECMP
    const int expected = ::strcasecmp(c.a, c.b);
    EXPECT_EQ(r == 0, expected == 0) << c.fault;
#ifndef _WIN32
    // Windows' C library (Wine's, at least) orders bytes above 127 as signed
    // chars, so that only its equalities, the module's use, are the same there.
    EXPECT_EQ((r > 0) - (r < 0), (expected > 0) - (expected < 0)) << c.fault;
#endif
#endif
  }
}

}  // namespace
