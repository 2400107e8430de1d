#include <gtest/gtest.h>

#include <cmath>
#include <valarray>
#include <vector>

#include "signal/Detrend.h"

namespace {

typedef std::valarray<double> Samples;

struct DetrendCase {
  const char* name;
  Samples input;
  std::vector<double> mean, linear;
};

TEST(DetrendTest, RemovesMeanAndLine) {
  const DetrendCase cases[] = {
      {"two samples", {1, 3}, {-1, 1}, {0, 0}},
      {"constant", {4, 4, 4}, {0, 0, 0}, {0, 0, 0}},
      {"line plus bump", {0, 1, 5, 3}, {-2.25, -1.25, 2.75, 0.75}, {-0.3, -0.6, 2.1, -1.2}},
  };
  for (const auto& c : cases) {
    const Samples& m = Detrend::MeanDetrend(c.input);
    ASSERT_EQ(m.size(), c.mean.size()) << c.name;
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_NEAR(m[i], c.mean[i], 1e-14) << c.name;
    const Samples& l = Detrend::LinearDetrend(c.input);
    ASSERT_EQ(l.size(), c.linear.size()) << c.name;
    for (std::size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(l[i], c.linear[i], 1e-14) << c.name;
  }
}

// Bit for bit against the independent Python model (tests/signal/reference_model.py):
// the slope and intercept in their written order of operations.
TEST(DetrendTest, LinearDetrendIsBitExactInTheWrittenOrderOfOperations) {
  const std::valarray<double> y{0.1, -0.25, 0.7, 2.0, -1.3, 0.55, 4.2};
  const std::vector<double> expected{0x1.0924924924928p-1,  -0x1.075075075074cp-2, 0x1.124924924924bp-2,
                                     0x1.2492492492492p+0,  -0x1.4a83a83a83a84p+1, -0x1.283a83a83a83bp+0,
                                     0x1.08af8af8af8afp+1};
  const std::valarray<double>& result = Detrend::LinearDetrend<double>(y);
  ASSERT_EQ(result.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(result[i], expected[i]) << "sample " << i;
}

TEST(DetrendTest, EmptyAndSingleSample) {
  EXPECT_EQ(Detrend::MeanDetrend(Samples()).size(), 0u);
  EXPECT_EQ(Detrend::LinearDetrend(Samples()).size(), 0u);
  EXPECT_EQ(Detrend::MeanDetrend(Samples{7.5})[0], 0.0);
  // Slope 0/0: there is no line through one point.
  EXPECT_TRUE(std::isnan(Detrend::LinearDetrend(Samples{7.5})[0]));
  // An empty call before does not spoil the abscissae.
  Detrend::LinearDetrend(Samples());
  const Samples& l = Detrend::LinearDetrend(Samples{2, 4, 6});
  for (double v : l) EXPECT_NEAR(v, 0.0, 1e-15);
}

TEST(DetrendTest, LongLineLeavesOnlyRounding) {
  Samples line(5000);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = 5 + 0.25 * static_cast<double>(i);
  for (double v : Detrend::LinearDetrend(line)) EXPECT_NEAR(v, 0.0, 1e-9);
}

TEST(DetrendTest, NaNSpoilsEveryValue) {
  const Samples x{1, 2, NAN, 4};
  for (double v : Detrend::MeanDetrend(x)) EXPECT_TRUE(std::isnan(v));
  for (double v : Detrend::LinearDetrend(x)) EXPECT_TRUE(std::isnan(v));
}

TEST(DetrendTest, ChangingLengthsRebuildTheAbscissae) {
  const Samples four{1, 2, 3, 5}, six{0, 2, 1, 3, 2, 4};
  const Samples firstSix = Detrend::LinearDetrend(six);
  Detrend::LinearDetrend(four);
  const Samples againSix = Detrend::LinearDetrend(six);
  const Samples stillSix = Detrend::LinearDetrend(six);
  for (std::size_t i = 0; i < six.size(); ++i) {
    EXPECT_EQ(againSix[i], firstSix[i]);
    EXPECT_EQ(stillSix[i], firstSix[i]);
  }
  // Residuals of a least-squares line sum to zero and are orthogonal to i.
  double sum = 0, moment = 0;
  for (std::size_t i = 0; i < six.size(); ++i) {
    sum += firstSix[i];
    moment += static_cast<double>(i) * firstSix[i];
  }
  EXPECT_NEAR(sum, 0.0, 1e-13);
  EXPECT_NEAR(moment, 0.0, 1e-13);
}

TEST(DetrendTest, ResultBufferIsReusedAndArgumentUntouched) {
  const Samples a{1, 3}, b{10, 20};
  const Samples& first = Detrend::MeanDetrend(a);
  Detrend::MeanDetrend(b);
  EXPECT_EQ(first[0], -5.0);
  EXPECT_EQ(a[0], 1.0);
}

}  // namespace
