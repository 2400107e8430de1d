#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "framework/GDF.h"
#include "framework/MeasurementUnits.h"
#include "framework/SignalType.h"
#include "framework/Status.h"
#include "framework/SysCommand.h"

namespace {

TEST(SysCommandTest, EachConstantIsNamedByItsOwnText) {
  const struct {
    const SysCommand& command;
    const char* text;
  } cases[] = {
      {SysCommand::EndOfState, "EndOfState"}, {SysCommand::EndOfParameter, "EndOfParameter"},
      {SysCommand::Start, "Start"},           {SysCommand::Reset, "Reset"},
      {SysCommand::Suspend, "Suspend"},
  };
  std::set<std::string> texts;
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.Text(), c.text);
    texts.insert(c.command.Text());
  }
  EXPECT_EQ(texts.size(), 5u);
}

TEST(StatusTest, FailIsErrorWithCode498) {
  EXPECT_EQ(Status::Fail.Text(), "Error");
  EXPECT_EQ(Status::Fail.Code(), 498);
}

TEST(MeasurementUnitsTest, DefaultUnitsHoldTheDefaultRecord) {
  const MeasurementUnits::UnitRecord fresh;
  const MeasurementUnits::UnitRecord* units[] = {&MeasurementUnits::sTimeUnit, &MeasurementUnits::sFreqUnit,
                                                 &MeasurementUnits::sVoltageUnit, &fresh};
  for (const MeasurementUnits::UnitRecord* unit : units) {
    EXPECT_EQ(unit->mText, "");
    EXPECT_EQ(unit->mValue1, 0.0);
    EXPECT_EQ(unit->mValue2, 1.0);
    EXPECT_EQ(unit->mValue3, -1.0);
    EXPECT_EQ(unit->mValue4, 1.0);
  }
}

TEST(SignalTypeTest, PropertyTableRowsDescribeTheirTypeCodes) {
  const SignalTypeProperty expected[] = {
      {0, "int16", 2, -32768.0, 32767.0},
      {1, "float24", 3, -3.4028234663852886e+38, 3.4028234663852886e+38},
      {2, "float32", 4, -3.4028234663852886e+38, 3.4028234663852886e+38},
      {3, "int32", 4, -2147483648.0, 2147483647.0},
  };
  for (int i = 0; i < SignalType::numTypes; ++i) {
    const SignalTypeProperty& row = SignalTypeProperties[i];
    EXPECT_EQ(row.mCode, expected[i].mCode) << i;
    EXPECT_STREQ(row.mName, expected[i].mName) << i;
    EXPECT_EQ(row.mSize, expected[i].mSize) << i;
    EXPECT_EQ(row.mMin, expected[i].mMin) << i;
    EXPECT_EQ(row.mMax, expected[i].mMax) << i;
  }
}

TEST(ByteOrderTest, EveryUnitComputedItsOwnCopyOfTheFlag) {
  const bool bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  const bool* copies[] = {&GDF::EDFOutputBaseBigEndianMachine(), &GDF::EDFOutputFormatBigEndianMachine(),
                          &GDF::GDFOutputFormatBigEndianMachine(), &GDF::GDFBigEndianMachine()};
  std::set<const bool*> distinct;
  for (const bool* copy : copies) {
    EXPECT_EQ(*copy, bigEndian);
    distinct.insert(copy);
  }
  EXPECT_EQ(distinct.size(), 4u);
}

}  // namespace
