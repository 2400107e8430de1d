#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/Param.h"
#include "framework/ParamRef.h"

namespace {

typedef Param::ParamValue Value;

// A readable picture of everything a parameter holds, nested values included.
std::string Describe(const Param& p);
std::string Describe(const Value& v) {
  std::string out = "(";
  out += v.ValueText() ? "'" + *v.ValueText() + "'" : "-";
  out += v.ValueParam() ? " " + Describe(*v.ValueParam()) : " -";
  return out + ")";
}
std::string Describe(const Param& p) {
  std::string out = "{";
  for (const EncodedString& t : p.TextList()) out += t + ",";
  out += "|" + p.Attribute1() + p.Attribute2() + p.Attribute3() + p.Attribute4() + p.Attribute5() + "|" +
         p.Comment() + "|";
  for (const EncodedString& l : p.RowLabels().Labels()) out += l + ",";
  out += "x";
  for (const EncodedString& l : p.ColumnLabels().Labels()) out += l + ",";
  for (const Value& v : p.Values()) out += Describe(v);
  out += p.Flag() ? "|true|" : "|false|";
  return out + p.TrailingAttribute() + "}";
}

void ExpectDefault(const Param& p, const char* name) {
  EXPECT_EQ(p.TextList(), std::vector<EncodedString>{""}) << name;
  for (const EncodedString* a : {&p.Attribute1(), &p.Attribute2(), &p.Attribute3(), &p.Attribute4(),
                                 &p.Attribute5(), &p.TrailingAttribute()})
    EXPECT_EQ(*a, "") << name;
  EXPECT_EQ(p.Comment(), "") << name;
  EXPECT_EQ(p.RowLabels().Labels(), std::vector<EncodedString>{"1"}) << name;
  EXPECT_EQ(p.ColumnLabels().Labels(), std::vector<EncodedString>{"1"}) << name;
  EXPECT_FALSE(p.RowLabels().ReverseMapStale()) << name;
  ASSERT_EQ(p.Values().size(), 1u) << name;
  ASSERT_NE(p.Values()[0].ValueText(), nullptr) << name;
  EXPECT_EQ(*p.Values()[0].ValueText(), "0") << name;
  EXPECT_EQ(p.Values()[0].ValueParam(), nullptr) << name;
  EXPECT_FALSE(p.Flag()) << name;
}

TEST(ParamTest, NewParamIsOneByOneHoldingZero) { ExpectDefault(Param(), "new parameter"); }

TEST(ParamTest, LoadTimeObjectsAreDefaultParamsAndEmptyStrings) {
  ExpectDefault(ParamRef::sNullParam, "ParamRef::sNullParam");
  ExpectDefault(Param::ParamValue::sParamBuf, "ParamValue::sParamBuf");
  EXPECT_EQ(ParamRef::sNullString, "");
  EXPECT_EQ(Param::ParamValue::sStringBuf, "");
}

// A parameter whose first value holds a parameter, and so on down `depth` levels.
Param Nested(int depth) {
  Param p;
  p.RowLabels().Resize(2);
  p.Values().push_back(Value(("level " + std::to_string(depth)).c_str()));
  if (depth > 0) p.Values()[0] = Value("outer", Nested(depth - 1));
  return p;
}

// Every nested parameter and text of the copy is its own object.
void ExpectNothingShared(const Param& a, const Param& b) {
  ASSERT_EQ(a.Values().size(), b.Values().size());
  for (std::size_t i = 0; i < a.Values().size(); ++i) {
    const Value& va = a.Values()[i];
    const Value& vb = b.Values()[i];
    if (va.ValueText()) {
      EXPECT_NE(va.ValueText(), vb.ValueText());
    }
    if (va.ValueParam()) {
      ASSERT_NE(vb.ValueParam(), nullptr);
      EXPECT_NE(va.ValueParam(), vb.ValueParam());
      ExpectNothingShared(*va.ValueParam(), *vb.ValueParam());
    }
  }
}

TEST(ParamTest, CopyIsDeepAtEveryLevel) {
  for (int depth : {1, 2, 5, 200}) {
    std::unique_ptr<Param> source(new Param(Nested(depth)));
    const std::string picture = Describe(*source);
    std::unique_ptr<Param> copy(new Param(*source));
    EXPECT_EQ(Describe(*copy), picture) << depth;
    ExpectNothingShared(*source, *copy);
    // Either can go first; the sanitizer build sees any part they shared.
    source.reset();
    EXPECT_EQ(Describe(*copy), picture) << depth;
    std::unique_ptr<Param> second(new Param(*copy));
    copy.reset();
    EXPECT_EQ(Describe(*second), picture) << depth;
  }
}

enum Parts { kNeither, kText, kNested, kBoth };
const char* const kPartsNames[] = {"neither", "text", "nested", "both"};

Value Make(Parts parts, const char* text, const Param& nested) {
  switch (parts) {
    case kText: return Value(text);
    case kNested: return Value(nested);
    case kBoth: return Value(text, nested);
    default: return Value();
  }
}

TEST(ParamValueTest, AssignCopiesEachPartOrRemovesIt) {
  const Param sourceNested = Nested(2);
  const Param targetNested = Nested(1);
  for (Parts sourceParts : {kNeither, kText, kNested, kBoth}) {
    for (Parts targetParts : {kNeither, kText, kNested, kBoth}) {
      const std::string name = std::string(kPartsNames[targetParts]) + " <- " + kPartsNames[sourceParts];
      const Value source = Make(sourceParts, "new", sourceNested);
      Value target = Make(targetParts, "old", targetNested);
      const std::string expected = Describe(source);
      target.Assign(source);
      EXPECT_EQ(Describe(target), expected) << name;
      EXPECT_EQ(Describe(source), expected) << name;
      if (source.ValueText()) {
        EXPECT_NE(target.ValueText(), source.ValueText()) << name;
      }
      if (source.ValueParam()) {
        EXPECT_NE(target.ValueParam(), source.ValueParam()) << name;
      }
    }
  }
}

TEST(ParamValueTest, CopyConstructionIsDeep) {
  const Param nested = Nested(3);
  for (Parts parts : {kNeither, kText, kNested, kBoth}) {
    std::unique_ptr<Value> source(new Value(Make(parts, "text", nested)));
    const std::string picture = Describe(*source);
    const Value copy(*source);
    source.reset();
    EXPECT_EQ(Describe(copy), picture) << kPartsNames[parts];
  }
}

TEST(ParamValueTest, AssignMakesTheNewPartBeforeReleasingTheOld) {
  Value value("old text", Nested(1));
  const EncodedString* const oldText = value.ValueText();
  const Param* const oldNested = value.ValueParam();
  value.Assign(Value("new text", Nested(1)));
  // Released first, the old block would be free for the new part to reuse.
  EXPECT_NE(value.ValueText(), oldText);
  EXPECT_NE(value.ValueParam(), oldNested);
  EXPECT_EQ(*value.ValueText(), "new text");
}

TEST(ParamValueTest, SelfAssignmentKeepsBothParts) {
  for (Parts parts : {kNeither, kText, kNested, kBoth}) {
    Value value = Make(parts, "self", Nested(3));
    const std::string picture = Describe(value);
    value.Assign(value);
    EXPECT_EQ(Describe(value), picture) << kPartsNames[parts];
    Value& alias = value;
    value = alias;
    EXPECT_EQ(Describe(value), picture) << kPartsNames[parts];
  }
}

}  // namespace
