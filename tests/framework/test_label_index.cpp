#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/LabelIndex.h"

namespace {

typedef std::vector<EncodedString> Labels;

TEST(TrivialLabelTest, IsThePositionCountedFromOneInPlainDecimal) {
  const struct {
    unsigned long position;
    const char* label;
  } cases[] = {{0, "1"}, {1, "2"}, {9, "10"}, {99, "100"}, {12344, "12345"}, {4294967295ul, "4294967296"}};
  for (const auto& c : cases) EXPECT_EQ(LabelIndex::TrivialLabel(c.position), c.label) << c.position;
}

TEST(TrivialLabelTest, HandsOutTheCachedStringNotAFreshCopy) {
  const std::string& first = LabelIndex::TrivialLabel(41);
  const char* const characters = first.data();
  for (unsigned long p = 0; p < 200; ++p) LabelIndex::TrivialLabel(p);  // grow the cache around it
  const std::string& again = LabelIndex::TrivialLabel(41);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(again.data(), characters);
  EXPECT_EQ(again, "42");
  EXPECT_NE(&LabelIndex::TrivialLabel(40), &first);
}

TEST(LabelIndexTest, NewIndexHasOnePositionLabelledOne) {
  const LabelIndex index;
  EXPECT_EQ(index.Size(), 1u);
  EXPECT_EQ(index.Labels(), Labels{"1"});
  EXPECT_TRUE(index.Reverse().empty());
  EXPECT_FALSE(index.ReverseMapStale());
}

TEST(LabelIndexTest, ResizeGivesNewPositionsTheirTrivialLabels) {
  const struct {
    unsigned long size;
    Labels labels;
  } cases[] = {{0, {}}, {1, {"1"}}, {3, {"1", "2", "3"}}, {11, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}}};
  for (const auto& c : cases) {
    LabelIndex index;
    EXPECT_EQ(&index.Resize(c.size), &index);
    EXPECT_EQ(index.Size(), c.size);
    EXPECT_EQ(index.Labels(), c.labels) << c.size;
    // Nothing to go stale with an empty reverse map.
    EXPECT_FALSE(index.ReverseMapStale()) << c.size;
    EXPECT_TRUE(index.Reverse().empty()) << c.size;
  }
}

TEST(LabelIndexTest, ShrinkAndRegrowRestoresTrivialLabelsOnlyBeyondTheCut) {
  LabelIndex index;
  index.Resize(4);
  index.SetLabel(0, "alpha");
  index.SetLabel(3, "delta");
  index.Resize(2).Resize(5);
  EXPECT_EQ(index.Labels(), (Labels{"alpha", "2", "3", "4", "5"}));
}

TEST(LabelIndexTest, OnlyGrowingWithAReverseMapMarksItStale) {
  const struct {
    const char* fault;
    bool staleBefore;
    unsigned long size;
    bool staleAfter;
  } cases[] = {
      {"growing left the map looking complete", false, 5, true},
      {"resizing to the same size marked it stale", false, 3, false},
      {"shrinking marked it stale", false, 1, false},
      {"shrinking cleared the flag", true, 1, true},
      {"same size cleared the flag", true, 3, true},
  };
  for (const auto& c : cases) {
    LabelIndex index;
    index.Resize(3);
    index.SetLabel(1, "beta");
    if (c.staleBefore) index.Resize(4).Resize(3);
    ASSERT_EQ(index.ReverseMapStale(), c.staleBefore);
    const LabelIndex::ReverseMap before = index.Reverse();
    index.Resize(c.size);
    EXPECT_EQ(index.ReverseMapStale(), c.staleAfter) << c.fault;
    EXPECT_EQ(index.Reverse(), before) << c.fault;
    EXPECT_EQ(index.Size(), c.size) << c.fault;
  }
}

TEST(LabelIndexTest, CopyIsIndependentOfItsSource) {
  LabelIndex source;
  source.Resize(3);
  source.SetLabel(2, "gamma");
  source.Resize(4);
  LabelIndex copy(source);
  EXPECT_EQ(copy.Labels(), source.Labels());
  EXPECT_EQ(copy.Reverse(), source.Reverse());
  EXPECT_TRUE(copy.ReverseMapStale());

  copy.Resize(1);
  copy.SetLabel(0, "other");
  EXPECT_EQ(source.Labels(), (Labels{"1", "2", "gamma", "4"}));
  EXPECT_EQ(source.Reverse(), (LabelIndex::ReverseMap{{"gamma", 2}}));
}

}  // namespace
