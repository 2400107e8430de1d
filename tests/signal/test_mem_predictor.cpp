#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <stdexcept>
#include <valarray>
#include <vector>

#include "signal/MEMPredictor.h"
#include "signal/TransferSpectrum.h"

namespace {

typedef std::complex<double> C;
typedef std::valarray<double> Samples;

const double kPi = 3.141592653589793;

struct Fit {
  std::vector<C> coefficients;
  C gain;
};

Fit FitModel(const Samples& x, int order) {
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  const Ratpoly<C>& h = predictor.TransferFunction(x);
  return {h.Denominator().Coefficients(), h.Numerator().Constant()};
}

// Mean |H|^2 at the centres of bins of width w starting at f0.
std::valarray<double> Spectrum(const Samples& x, int order, double f0, int bins, double w, int perBin = 1) {
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  TransferSpectrum<double> spectrum;
  spectrum.SetFirstBinCenter(f0).SetNumBins(bins).SetBinWidth(w).SetEvaluationsPerBin(perBin);
  return spectrum.Evaluate(predictor.TransferFunction(x));
}

TEST(MEMPredictorTest, TwoSampleWorkedExample) {
  const Fit fit = FitModel(Samples{1, 3}, 1);
  ASSERT_EQ(fit.coefficients.size(), 2u);
  EXPECT_EQ(fit.coefficients[0], C(1));
  EXPECT_DOUBLE_EQ(fit.coefficients[1].real(), -0.6);
  EXPECT_DOUBLE_EQ(fit.gain.real(), std::sqrt(3.2));
  const std::valarray<double> s = Spectrum(Samples{1, 3}, 1, 0.0, 3, 0.25);
  EXPECT_NEAR(s[0], 20.0, 1e-12);
  EXPECT_NEAR(s[1], 3.2 / 1.36, 1e-12);
  EXPECT_NEAR(s[2], 1.25, 1e-12);
}

TEST(MEMPredictorTest, OrderZeroGivesTheMeanSquareEverywhere) {
  const Fit fit = FitModel(Samples{1, -2, 3}, 0);
  EXPECT_EQ(fit.coefficients, std::vector<C>{C(1)});
  const std::valarray<double> s = Spectrum(Samples{1, -2, 3}, 0, 0.0, 5, 0.1, 3);
  for (double v : s) EXPECT_NEAR(v, 14.0 / 3.0, 1e-14);
}

TEST(MEMPredictorTest, ZeroChannelHasReflectionMinusOneAndZeroSpectrum) {
  const Fit fit = FitModel(Samples(0.0, 8), 3);
  EXPECT_EQ(fit.coefficients, (std::vector<C>{C(1), C(1), C(-1), C(-1)}));
  EXPECT_EQ(fit.gain, C(0));
  // f = 0 is a root of the denominator: both parts vanish there.
  for (double v : Spectrum(Samples(0.0, 8), 3, 0.0, 6, 0.1)) EXPECT_EQ(v, 0.0);
}

TEST(MEMPredictorTest, ConstantChannelFitsExactlyWithZeroGain) {
  // Stage 1 sums identical products: k is exactly -1.
  EXPECT_EQ(FitModel(Samples(2.5, 20), 1).coefficients[1], C(-1));
  EXPECT_EQ(FitModel(Samples(2.5, 20), 4).gain, C(0));
  for (double v : Spectrum(Samples(2.5, 20), 4, 0.0, 6, 0.1, 2)) EXPECT_EQ(v, 0.0);
}

TEST(MEMPredictorTest, FewSamplesStillGiveDefinedNumbers) {
  // N = p + 1: the last stage sums one pair.
  const Fit edge = FitModel(Samples{1.0, -0.5, 0.25, 2.0}, 3);
  for (const C& c : edge.coefficients) EXPECT_TRUE(std::isfinite(c.real()));
  EXPECT_TRUE(std::isfinite(edge.gain.real()));
  // Stages at or beyond N take k = -1 and zero the error power.
  const Fit short_ = FitModel(Samples{1.0, 2.0}, 5);
  EXPECT_EQ(short_.coefficients[5], C(-1));
  EXPECT_EQ(short_.gain, C(0));
}

// Rounding can carry the last reflection coefficient just past 1 in
// magnitude (here 1.0000000000000002), which makes the final error power
// slightly negative: a perfect fit with gain 0, not the root of a negative number.
TEST(MEMPredictorTest, SlightlyNegativeFinalErrorPowerIsAPerfectFit) {
  const Samples x{3, 0, -3, 2, -3};
  const Fit fit = FitModel(x, 4);
  ASSERT_GT(std::abs(fit.coefficients[4].real()), 1.0) << "no longer an input that reaches the clamp";
  EXPECT_EQ(fit.gain, C(0));
  for (double v : Spectrum(x, 4, 0.0, 6, 0.1, 2)) EXPECT_EQ(v, 0.0);
}

// A stage whose forward and backward error energy is below 2^-52 (in the
// units of the samples) counts as perfect prediction: k = -1 and gain 0.
// Just above it the fit goes on.
TEST(MEMPredictorTest, ErrorEnergyBelowMachineEpsilonCountsAsPerfectPrediction) {
  const Samples shape{1, -2, 3, 1, -1, 2};
  // Stage 1 sums (1 + 4 + 9 + 1 + 1) + (4 + 9 + 1 + 1 + 4) = 35 squares of the scale.
  const double threshold = std::sqrt(2.220446049250313e-16 / 35);
  const Samples below = shape * (threshold * 0.99), above = shape * (threshold * 1.01);
  const Fit tiny = FitModel(below, 1);
  EXPECT_EQ(tiny.coefficients[1], C(-1));
  EXPECT_EQ(tiny.gain, C(0));
  for (double v : Spectrum(below, 1, 0.0, 6, 0.1)) EXPECT_EQ(v, 0.0);
  const Fit small = FitModel(above, 1);
  EXPECT_NE(small.coefficients[1], C(-1));
  EXPECT_GT(small.gain.real(), 0.0);
}

// The recursion's arithmetic in its written order, bit for bit, against
// values of the independent Python model (tests/signal/reference_model.py):
// a regrouped update of the error power or of the filter moves a last bit.
TEST(MEMPredictorTest, FitIsBitExactInTheWrittenOrderOfOperations) {
  const Samples x{0.3, -1.2, 2.5, 0.7, -0.4, 1.9, -2.2, 0.05};
  struct Case {
    int order;
    std::vector<double> coefficients;
    double gain;
  } cases[] = {
      {3, {0x1.0000000000000p+0, 0x1.9eb1b9c4bb544p-2, -0x1.5e00231380bb8p-4, -0x1.de0051b3e412ep-2},
       0x1.290111ab344c0p+0},
      {6,
       {0x1.0000000000000p+0, 0x1.29ff3e7c24ea0p-6, -0x1.4798caba017f8p-1, -0x1.c16928d07ba97p-5,
        0x1.00fdd693ca782p+0, 0x1.0f752a9deea54p-4, -0x1.04c49d1c7fdbbp-1},
       0x1.93aab711a513cp-2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order));
    const Fit fit = FitModel(x, c.order);
    ASSERT_EQ(fit.coefficients.size(), c.coefficients.size());
    for (std::size_t i = 0; i < c.coefficients.size(); ++i) {
      EXPECT_EQ(fit.coefficients[i].real(), c.coefficients[i]) << "coefficient " << i;
      EXPECT_EQ(fit.coefficients[i].imag(), 0.0);
    }
    EXPECT_EQ(fit.gain, C(c.gain));
  }
}

TEST(MEMPredictorTest, NaNSamplePropagatesToTheSpectrum) {
  const std::valarray<double> s = Spectrum(Samples{1, NAN, 2, 4, 3}, 2, 0.1, 3, 0.1);
  for (double v : s) EXPECT_TRUE(std::isnan(v));
}

TEST(MEMPredictorTest, NegativeOrderIsRejectedAndOrderKept) {
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(4);
  EXPECT_THROW(predictor.SetModelOrder(-1), std::invalid_argument);
  EXPECT_EQ(predictor.ModelOrder(), 4);
}

TEST(MEMPredictorTest, ResultDoesNotDependOnEarlierCallsOfOtherSizes) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise;
  Samples small(50), large(400);
  for (double& v : small) v = noise(rng);
  for (double& v : large) v = noise(rng);
  const Fit first = FitModel(small, 6);
  FitModel(large, 20);
  FitModel(Samples{3.0}, 0);
  const Fit again = FitModel(small, 6);
  ASSERT_EQ(first.coefficients.size(), again.coefficients.size());
  EXPECT_EQ(std::memcmp(first.coefficients.data(), again.coefficients.data(),
                        first.coefficients.size() * sizeof(C)), 0);
  EXPECT_EQ(std::memcmp(&first.gain, &again.gain, sizeof(C)), 0);
}

TEST(MEMPredictorTest, ReturnsTheSameSharedResult) {
  MEMPredictor<double> a, b;
  a.SetModelOrder(1);
  b.SetModelOrder(2);
  const Ratpoly<C>* first = &a.TransferFunction(Samples{1, 2, 3});
  const Ratpoly<C>* second = &b.TransferFunction(Samples{1, 2, 3, 4});
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->Denominator().Coefficients().size(), 3u);
}

// x[n] = a1' x[n-1] + a2' x[n-2] + e[n] with poles at radius 0.95 and
// 0.1 cycles per sample, unit-variance white noise: a sharp spectral peak.
class AutoregressiveProcessTest : public ::testing::Test {
 protected:
  static constexpr double kRadius = 0.95, kPoleFrequency = 0.1;
  static constexpr std::size_t kLength = 200000;
  const double a1 = -2 * kRadius * std::cos(2 * kPi * kPoleFrequency);
  const double a2 = kRadius * kRadius;

  Samples Generate() const {
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> noise(0.0, 1.0);
    Samples x(kLength + 1000);
    double x1 = 0, x2 = 0;
    for (double& v : x) {
      v = -a1 * x1 - a2 * x2 + noise(rng);
      x2 = x1;
      x1 = v;
    }
    return x[std::slice(1000, kLength, 1)];  // drop the start-up transient
  }

  double AnalyticSpectrum(double f) const {
    const C z = std::exp(C(0, -2 * kPi * f));
    return 1.0 / std::norm(1.0 + a1 * z + a2 * z * z);
  }
};

TEST_F(AutoregressiveProcessTest, EstimatesCoefficientsPeakAndShape) {
  const Samples x = Generate();
  const Fit fit = FitModel(x, 2);
  // Burg estimates of an AR(2) have standard deviation about
  // sqrt((1 - a2^2) / N) = 7e-4 here; allow five of them.
  EXPECT_NEAR(fit.coefficients[1].real(), a1, 3.5e-3);
  EXPECT_NEAR(fit.coefficients[2].real(), a2, 3.5e-3);
  // Error power: the noise variance, within 5 sd of a variance estimate.
  EXPECT_NEAR(std::norm(fit.gain), 1.0, 5 * std::sqrt(2.0 / kLength));

  const int bins = 2001;
  const double width = 0.5 / (bins - 1);
  const std::valarray<double> s = Spectrum(x, 2, 0.0, bins, width);
  int peak = 0;
  for (int i = 1; i < bins; ++i)
    if (s[i] > s[peak]) peak = i;
  // The analytic peak: cos(2 pi f) = -a1 (1 + a2) / (4 a2).
  const double analyticPeak = std::acos(-a1 * (1 + a2) / (4 * a2)) / (2 * kPi);
  EXPECT_NEAR(peak * width, analyticPeak, 2e-3);

  // Near the peak the height moves with the pole radius as 2 dr / (1 - r),
  // about 3% for a 5-sd radius error; 10% covers it and fails for a spectrum
  // with a wrong sign, scale or frequency axis.
  for (int i = 0; i < bins; i += 50)
    EXPECT_NEAR(s[i] / AnalyticSpectrum(i * width), 1.0, 0.10) << "f = " << i * width;
}

}  // namespace
