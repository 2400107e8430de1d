// Units do not matter: a channel scaled by 2^j has its spectrum and powers
// scaled by exactly 2^2j and the same coefficients, on every path of the
// module's dispatch and through the per-channel classes; an ordinary
// channel keeps the bits of the per-channel classes alone, since
// normalising by a power of two is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <valarray>
#include <vector>

#include "BatchCases.h"
#include "SimdPath.h"
#include "signal/BatchSpectrum.h"
#include "signal/UnitScale.h"

// Test names show the path by its name.
inline void PrintTo(SimdPath path, std::ostream* out) { *out << Name(path); }

namespace {

using namespace BatchCases;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.141592653589793;

TEST(UnitExponentTest, EveryFiniteChannelThatIsNotAllZeroIsNormalised) {
  struct Row {
    const char* name;
    double largest;
    bool holdsNaN;
    int exponent;
  };
  const Row rows[] = {
      {"already in [0.5, 1)", 0.75, false, 0},
      {"just below 1", std::nextafter(1.0, 0.0), false, 0},
      {"1", 1.0, false, 1},
      {"just below 0.5", std::nextafter(0.5, 0.0), false, -1},
      {"EEG in volts", 7.5e-5, false, -13},
      {"EEG in microvolts", 75.0, false, 7},
      {"2^-20", 0x1p-20, false, -19},
      {"2^20", 0x1p20, false, 21},
      {"MEG in tesla", 1.5e-13, false, -42},
      {"smallest subnormal", 5e-324, false, -1073},
      {"largest double", DBL_MAX, false, 1024},
      {"all zero", 0.0, false, 0},
      {"an infinity", kInf, false, 0},
      {"a NaN beside tesla values", 1.5e-13, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UnitScale::ExponentFor(row.largest, row.holdsNaN), row.exponent);
    // The same from the samples, the largest of them negative.
    const std::valarray<double> channel = {row.largest / 4, -row.largest, row.holdsNaN ? kNaN : 0.0};
    EXPECT_EQ(UnitScale::Exponent(channel), row.exponent);
    if (row.exponent != 0) {
      const double normalised = std::fabs(UnitScale::Normalised(row.largest, row.exponent));
      EXPECT_TRUE(normalised >= 0.5 && normalised < 1.0) << normalised;
      EXPECT_EQ(UnitScale::Normalised(row.largest, row.exponent), std::ldexp(row.largest, -row.exponent));
    }
  }
}

// The factors are built from bits: each power the exponents reach, the
// subnormal ones included, and those beyond, is ldexp's.
TEST(UnitExponentTest, PowersOfTwoAreLdexpsBitForBit) {
  for (int k = -1100; k <= 1100; ++k) {
    const double expected = std::ldexp(1.0, k), power = UnitScale::PowerOfTwo(k);
    ASSERT_EQ(std::memcmp(&expected, &power, sizeof power), 0) << k;
  }
}

// A power back in units is ldexp's value, wherever it lands: normal,
// subnormal (rounded once), zero, infinite or NaN, for every exponent.
TEST(UnitExponentTest, PowersInUnitsAreLdexpsBitForBit) {
  std::mt19937_64 rng(20270103);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::uniform_int_distribution<int> binade(-1074, 1023);
  std::vector<double> powers = {0.0, -0.0, DBL_MIN, DBL_TRUE_MIN, DBL_MAX, 1.0, 0x1.fffffffffffffp-1,
                                std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 400; ++i) powers.push_back(std::ldexp(mantissa(rng), binade(rng)));
  for (int exponent = -1100; exponent <= 1100; ++exponent)
    for (double power : powers) {
      const double expected = std::ldexp(power, 2 * exponent), value = UnitScale::InUnits(power, exponent);
      ASSERT_EQ(std::memcmp(&expected, &value, sizeof value), 0) << power << " " << exponent;
    }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inUnits = UnitScale::InUnits(-nan, 3);
  EXPECT_EQ(std::memcmp(&inUnits, &nan, sizeof nan), 0);
}

// One group's channels of n samples each.
struct Channels {
  const char* name;
  std::vector<double> (*make)(std::size_t n, std::mt19937_64& rng);
};

std::vector<double> Noise(std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = uniform(rng);
  return x;
}

std::vector<double> Ar(std::size_t n, std::mt19937_64& rng) { return Channel(Kind::Ar, n, rng); }

// A 10 Hz rhythm at 250 Hz over a slow drift and noise with a 1/f-like
// tilt, in microvolts: what a scalp channel holds.
std::vector<double> Eeg(std::size_t n, std::mt19937_64& rng) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> x(n);
  double pink = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 250.0;
    pink = 0.95 * pink + gauss(rng);
    x[i] = 20.0 * std::sin(2 * kPi * 10.0 * t + 0.3) + 4.0 * pink + 30.0 * std::sin(2 * kPi * 0.2 * t);
  }
  return x;
}

// A magnetometer channel in tesla: the EEG-like signal at about 1e-13.
std::vector<double> Meg(std::size_t n, std::mt19937_64& rng) {
  std::vector<double> x = Eeg(n, rng);
  for (double& v : x) v *= 2e-15;
  return x;
}

const Channels kChannels[] = {{"noise", Noise}, {"AR(2)", Ar}, {"EEG in microvolts", Eeg}, {"MEG in tesla", Meg}};

struct Outputs {
  Spectra spectra;
  Models models;
};

const std::size_t kSamples = 128;
const int kOrder = 12;

class UnitScalePathTest : public ::testing::TestWithParam<SimdPath> {
 protected:
  void SetUp() override {
    kernel = KernelFor(GetParam());
    if (kernel == nullptr) GTEST_SKIP() << "path " << Name(GetParam()) << " is not supported here";
    workspace = Workspace(kernel->newWorkspace(), kernel->deleteWorkspace);
  }

  // The spectra and models of the channels, `lanes` at a time.
  Outputs Run(const std::vector<double>& signal, std::size_t channels, int detrend, std::size_t numSamples = kSamples,
              int order = kOrder, int evaluationsPerBin = 2) {
    const Batch::Plan plan(numSamples, order, detrend, 0.0, 0.015625, 33, evaluationsPerBin);
    Outputs out;
    const std::size_t bins = static_cast<std::size_t>(plan.NumBins());
    out.spectra.assign(channels * bins, -12345.0);
    for (std::size_t first = 0; first < channels; first += kernel->lanes) {
      const std::size_t count = channels - first < kernel->lanes ? channels - first : kernel->lanes;
      kernel->computeGroup(plan, signal.data() + first * numSamples, count, out.spectra.data() + first * bins,
                           workspace.get(), nullptr);
    }
    out.models = FitAll(kernel->lanes, signal, channels, Batch::Plan(numSamples, order, detrend),
                        [&](const Batch::Plan& p, const double* samples, std::size_t count,
                            const Batch::ModelOutputs& outputs) {
                          kernel->computeGroup(p, samples, count, outputs, workspace.get(), nullptr);
                        });
    return out;
  }

  using Workspace = std::unique_ptr<void, void (*)(void*)>;
  const PathKernel* kernel = nullptr;
  Workspace workspace{nullptr, [](void*) {}};
};

// x * 2^j for every sample, or false where some sample would round.
bool Scaled(const std::vector<double>& x, int j, std::vector<double>& out) {
  out.resize(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    out[i] = std::ldexp(x[i], j);
    if (std::ldexp(out[i], -j) != x[i]) return false;
  }
  return true;
}

// Counts the powers compared: `scaled` must be `base` times 2^2j bit for
// bit wherever that product is a normal double or zero.
struct PowerCheck {
  int j;
  std::size_t compared = 0, skipped = 0;
  std::string failure;

  void operator()(const char* what, std::size_t index, double base, double scaled) {
    const double expected = std::ldexp(base, 2 * j);
    if (base != 0 && std::fpclassify(expected) != FP_NORMAL) {
      ++skipped;
      return;
    }
    ++compared;
    if (failure.empty() && !SameValue(expected, scaled))
      failure = std::string(what) + "[" + std::to_string(index) + "] at j = " + std::to_string(j) + ": " +
                Bits(scaled) + ", expected " + Bits(expected);
  }
};

std::string FirstUnscaledDifference(const char* what, const std::vector<double>& base,
                                    const std::vector<double>& scaled, int j) {
  for (std::size_t i = 0; i < base.size(); ++i)
    if (!SameValue(base[i], scaled[i]))
      return std::string(what) + "[" + std::to_string(i) + "] at j = " + std::to_string(j) + ": " +
             Bits(scaled[i]) + ", expected " + Bits(base[i]);
  return "";
}

TEST_P(UnitScalePathTest, ScalingAChannelByAPowerOfTwoScalesItsPowersExactly) {
  for (const Channels& kind : kChannels) {
    // Four channels of the kind in one group, so that lanes differ.
    std::mt19937_64 rng(20261221);
    std::vector<double> signal;
    for (int c = 0; c < 4; ++c) {
      const std::vector<double> x = kind.make(kSamples, rng);
      signal.insert(signal.end(), x.begin(), x.end());
    }
    for (int detrend = 0; detrend <= 2; ++detrend) {
      SCOPED_TRACE(std::string(Name(GetParam())) + ", " + kind.name + ", detrend " + std::to_string(detrend));
      const Outputs base = Run(signal, 4, detrend);
      std::vector<double> scaled;
      int fullyCompared = 0;
      for (int j = -1000; j <= 1000; ++j) {
        if (!Scaled(signal, j, scaled)) continue;
        const Outputs out = Run(scaled, 4, detrend);
        ASSERT_EQ(FirstUnscaledDifference("a", base.models.filter, out.models.filter, j), "");
        ASSERT_EQ(FirstUnscaledDifference("k", base.models.reflections, out.models.reflections, j), "");
        // What the order choice compares, so the orders are the same too.
        ASSERT_EQ(FirstUnscaledDifference("unit-free e", base.models.unitFreeStagePowers,
                                          out.models.unitFreeStagePowers, j), "");
        PowerCheck check{j, 0, 0, ""};
        for (std::size_t i = 0; i < base.spectra.size(); ++i) check("spectrum", i, base.spectra[i], out.spectra[i]);
        for (std::size_t i = 0; i < base.models.finalPower.size(); ++i)
          check("g2", i, base.models.finalPower[i], out.models.finalPower[i]);
        for (std::size_t i = 0; i < base.models.stagePowers.size(); ++i)
          check("e", i, base.models.stagePowers[i], out.models.stagePowers[i]);
        ASSERT_EQ(check.failure, "");
        if (check.skipped == 0) ++fullyCompared;
      }
      // Powers of order 1 stay normal over about 2^-1022 .. 2^1023, j within
      // +-500 or so of the channel's own scale.
      EXPECT_GT(fullyCompared, 900);
    }
  }
}

// Channels that stay silent however they are scaled: all zero, constant
// under each detrending, a straight line under the line's removal: every
// stage power is 0 at every scale.
TEST_P(UnitScalePathTest, SilentChannelsGiveZeroPowerAtEveryScale) {
  struct Row {
    const char* name;
    int detrend;
    double (*sample)(std::size_t i);
  };
  const Row rows[] = {
      {"zeros", 0, [](std::size_t) { return 0.0; }},
      {"negative zeros, mean removed", 1, [](std::size_t) { return -0.0; }},
      {"constant", 0, [](std::size_t) { return 0.7; }},
      {"constant, mean removed", 1, [](std::size_t) { return 0.7; }},
      {"constant, line removed", 2, [](std::size_t) { return -0.7; }},
      {"straight line, line removed", 2, [](std::size_t i) { return 0.9 - 0.003 * static_cast<double>(i); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(Name(GetParam())) + ", " + row.name);
    std::vector<double> signal(kSamples), scaled;
    for (std::size_t i = 0; i < kSamples; ++i) signal[i] = row.sample(i);
    for (int j = -1000; j <= 1000; ++j) {
      if (!Scaled(signal, j, scaled)) continue;
      const Outputs out = Run(scaled, 1, row.detrend);
      for (double v : out.spectra) ASSERT_EQ(v, 0.0) << "spectrum at j = " << j;
      ASSERT_EQ(out.models.finalPower[0], 0.0) << "g2 at j = " << j;
      for (int m = 1; m <= kOrder; ++m) ASSERT_EQ(out.models.StagePower(0, m), 0.0) << "e" << m << " at j = " << j;
    }
  }
}

// The per-channel classes alone, with nothing normalised.
Spectra Unnormalised(const std::vector<double>& signal, std::size_t channels, int detrend, std::vector<Model>& models) {
  TransferSpectrum<double> spectrum;
  spectrum.SetFirstBinCenter(0.0).SetNumBins(33).SetBinWidth(0.015625).SetEvaluationsPerBin(2);
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(kOrder);
  Spectra result;
  models.clear();
  for (std::size_t c = 0; c < channels; ++c) {
    const std::valarray<double> data(signal.data() + c * kSamples, kSamples);
    const std::valarray<double>& x = detrend == 1   ? Detrend::MeanDetrend<double>(data)
                                     : detrend == 2 ? Detrend::LinearDetrend<double>(data)
                                                    : data;
    const Ratpoly<std::complex<double>>& h = predictor.TransferFunction(x);
    Model model{{}, h.Numerator().Constant().real(), 0, UnitScale::NormalisingExponent(data)};
    for (const std::complex<double>& a : h.Denominator().Coefficients()) model.filter.push_back(a.real());
    models.push_back(model);
    const std::valarray<double>& power = spectrum.Evaluate(h);
    result.insert(result.end(), std::begin(power), std::end(power));
  }
  return result;
}

// A 2^-20 sine over noise near 1e-10: its later stages fell below the
// silence bound while only channels outside [2^-20, 2^20] were normalised.
std::vector<double> NearSilent(double largest) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> gauss(0.0, 1e-10 * largest / 0x1p-20);
  std::vector<double> x(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) x[i] = largest * std::sin(0.3 * static_cast<double>(i)) + gauss(rng);
  double top = 0;
  for (double v : x) top = std::max(top, std::fabs(v));
  for (double& v : x) v = v / top * largest;  // the largest magnitude exactly
  return x;
}

// Ordinary channels, whose stages lie far from the silence bound, and
// channels holding a NaN or an infinity whatever their scale, keep the bits
// of the per-channel classes alone.
TEST_P(UnitScalePathTest, OrdinaryAndNonFiniteChannelsKeepTheirBits) {
  std::mt19937_64 rng(11);
  std::vector<std::vector<double>> channels = {Eeg(kSamples, rng), Eeg(kSamples, rng), Noise(kSamples, rng),
                                               Noise(kSamples, rng), Meg(kSamples, rng), Meg(kSamples, rng),
                                               Noise(kSamples, rng)};
  for (double& v : channels[1]) v *= 1e-6;                   // EEG in volts
  for (double& v : channels[3]) v = v / 1.0000001 * 0x1p20;  // largest 2^20
  channels[3][17] = 0x1p20;
  channels[4][100] = kNaN;                                   // tesla with a NaN
  channels[5][3] = -kInf;                                    // tesla with an infinity
  for (double& v : channels[6]) v *= 1e-200;
  channels[6][0] = kNaN;                                     // tiny with a NaN
  std::vector<double> signal;
  for (const std::vector<double>& x : channels) signal.insert(signal.end(), x.begin(), x.end());
  const std::size_t count = channels.size();
  for (int detrend = 0; detrend <= 2; ++detrend) {
    SCOPED_TRACE(std::string(Name(GetParam())) + ", detrend " + std::to_string(detrend));
    std::vector<Model> expected;
    const Spectra today = Unnormalised(signal, count, detrend, expected);
    const Outputs out = Run(signal, count, detrend);
    EXPECT_EQ(FirstDifference(out.spectra, today, 33), "");
    EXPECT_EQ(FirstModelDifference(out.models, expected), "");
    // The per-channel path with the rule: the same.
    const Case c = {"", kSamples, count, ListOf(kOrder), {0.0, 0.015625, 33, ListOf(2)}, kEveryKind};
    EXPECT_EQ(FirstDifference(Reference(signal, c, kOrder, detrend, 2), today, 33), "");
  }
}

// Channels whose later stages the absolute bound silenced at some scales in
// [2^-20, 2^20] and not at others: normalised, each gives the same numbers
// at every scale. b is a sine over noise 1e-4 below it, mean removed, at
// order 16 over 1024 samples (b * 2^-20 gave an all-zero spectrum and
// g2 = 0); a pure sine without detrending gave 0 at 2^10 and not at 2^11.
TEST_P(UnitScalePathTest, ChannelsOnceSilencedByTheBoundScaleExactly) {
  const std::size_t n = 1024;
  const int order = 16;
  std::mt19937_64 rng(1);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> b(n), sine(n);
  for (std::size_t i = 0; i < n; ++i) {
    sine[i] = std::sin(0.3 * static_cast<double>(i));
    b[i] = sine[i] + 1e-4 * gauss(rng);
  }
  struct Row {
    const char* name;
    const std::vector<double>& x;
    int detrend;
  };
  const Row rows[] = {{"sine over noise, mean removed", b, 1}, {"pure sine", sine, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(Name(GetParam())) + ", " + row.name);
    const Outputs base = Run(row.x, 1, row.detrend, n, order, 1);
    std::vector<double> scaled;
    for (int j = -1000; j <= 1000; ++j) {
      if (!Scaled(row.x, j, scaled)) continue;
      const Outputs out = Run(scaled, 1, row.detrend, n, order, 1);
      ASSERT_EQ(FirstUnscaledDifference("a", base.models.filter, out.models.filter, j), "");
      PowerCheck check{j, 0, 0, ""};
      for (std::size_t i = 0; i < base.spectra.size(); ++i) check("spectrum", i, base.spectra[i], out.spectra[i]);
      check("g2", 0, base.models.finalPower[0], out.models.finalPower[0]);
      for (std::size_t i = 0; i < base.models.stagePowers.size(); ++i)
        check("e", i, base.models.stagePowers[i], out.models.stagePowers[i]);
      ASSERT_EQ(check.failure, "");
    }
  }
  // b is a real channel: not silenced at its own scale, nor at 2^-20.
  const Outputs small = Run(b, 1, 1, n, order, 1);
  EXPECT_GT(*std::max_element(small.spectra.begin(), small.spectra.end()), 0.0);
  EXPECT_GT(small.models.finalPower[0], 0.0);
  // The near-silent channel, once silenced at 2^-20, is not either.
  const Outputs near = Run(NearSilent(0x1p-20), 1, 0);
  const Outputs below = Run(NearSilent(0x1p-21), 1, 0);
  EXPECT_GT(near.spectra[5], 0.0);
  for (std::size_t i = 0; i < near.spectra.size(); ++i) ASSERT_EQ(near.spectra[i], 4 * below.spectra[i]) << i;
}

// The batch kernels scale the sums of their first pass over the raw samples
// where that is exact (UnitScale::SumsScaleExactly: every nonzero sample at
// least 2^-300, |e| <= 64) and take them again over the normalised samples
// elsewhere; either way each channel has the per-channel bits, alone or in a
// group with ordinary channels. Tiny products beside zeros are where the
// shortcut would go wrong: a product near 2^-1060 rounds in the subnormal
// range at the raw scale and not once the channel is scaled up by 2^20, and
// it is the whole first numerator, so a1 would differ. The rest lie at the
// rule's edges: the least nonzero sample at 2^-300 and just below, the
// largest magnitude just inside and outside |e| <= 64, and a pure sine at
// order 16 whose later stages lie at the silence bound at scales on both
// sides of the edges.
TEST_P(UnitScalePathTest, SumsOfTheRawSamplesAreScaledOnlyWhereThatIsExact) {
  const std::size_t n = 256;
  const int order = 16;
  std::mt19937_64 rng(26);
  std::uniform_real_distribution<double> uniform(1.0, 2.0);
  // Zeros but for the largest sample and two tiny ones of full significands.
  const auto besideZeros = [&](double largest, double tiny) {
    std::vector<double> x(n, 0.0);
    x[0] = largest;
    x[2] = tiny * uniform(rng);
    x[3] = -tiny * uniform(rng);
    x[n / 2] = tiny;
    return x;
  };
  // Noise whose largest magnitude is `largest`, with one sample `least`.
  const auto noise = [&](double largest, double least) {
    std::vector<double> x = Noise(n, rng);
    for (double& v : x) v = v / 1.0000001 * largest;
    x[7] = largest;
    x[9] = least;
    return x;
  };
  std::vector<double> sine(n);
  for (std::size_t i = 0; i < n; ++i) sine[i] = std::sin(0.3 * static_cast<double>(i));
  struct Row {
    std::string name;
    std::vector<double> x;
  };
  std::vector<Row> rows = {
      {"tiny products beside zeros, scaled up by 2^20", besideZeros(0.75 * 0x1p-20, 0x1p-532)},
      {"tiny products beside zeros, least sample 2^-300", besideZeros(0.75 * 0x1p-20, 0x1p-300)},
      {"least sample 2^-300", noise(3.0, 0x1p-300)},
      {"least sample just below 2^-300", noise(3.0, std::nextafter(0x1p-300, 0.0))},
      {"least sample just below 2^-300 beside zeros", besideZeros(3.0, std::nextafter(0x1p-300, 0.0))},
      {"largest just below 2^64 (e = 64)", noise(std::nextafter(0x1p64, 0.0), 1.0)},
      {"largest 2^64 (e = 65)", noise(0x1p64, 1.0)},
      {"largest 2^-65 (e = -64)", noise(0x1p-65, 0x1p-70)},
      {"largest just below 2^-65 (e = -65)", noise(std::nextafter(0x1p-65, 0.0), 0x1p-70)},
  };
  for (int j : {-66, -65, -64, -20, 0, 10, 11, 20, 63, 64, 65}) {
    std::vector<double> scaled;
    ASSERT_TRUE(Scaled(sine, j, scaled));
    rows.push_back({"pure sine times 2^" + std::to_string(j), scaled});
  }
  const std::vector<double> ordinary = Eeg(n, rng), other = Noise(n, rng);
  for (const Row& row : rows)
    for (int detrend = 0; detrend <= 2; ++detrend) {
      SCOPED_TRACE(std::string(Name(GetParam())) + ", " + row.name + ", detrend " + std::to_string(detrend));
      // Alone, and first in a group with ordinary channels.
      for (std::size_t count : {std::size_t(1), std::size_t(3)}) {
        std::vector<double> signal = row.x;
        if (count == 3) {
          signal.insert(signal.end(), ordinary.begin(), ordinary.end());
          signal.insert(signal.end(), other.begin(), other.end());
        }
        const Case c = {"", n, count, ListOf(order), {0.0, 0.015625, 33, ListOf(2)}, kEveryKind};
        const Outputs out = Run(signal, count, detrend, n, order, 2);
        ASSERT_EQ(FirstDifference(out.spectra, Reference(signal, c, order, detrend, 2), 33), "") << count;
        ASSERT_EQ(FirstModelDifference(out.models, ReferenceModels(signal, c, order, detrend)), "") << count;
      }
    }
}

// The classes composed as the reference composes them: the same scaling.
TEST(UnitScaleReferenceTest, ScalingAChannelByAPowerOfTwoScalesItsSpectrumExactly) {
  std::mt19937_64 rng(3);
  std::vector<double> signal;
  for (const Channels& kind : kChannels) {
    const std::vector<double> x = kind.make(kSamples, rng);
    signal.insert(signal.end(), x.begin(), x.end());
  }
  const Case c = {"", kSamples, 4, ListOf(kOrder), {0.0, 0.015625, 33, ListOf(2)}, kEveryKind};
  for (int detrend = 0; detrend <= 2; ++detrend) {
    SCOPED_TRACE("detrend " + std::to_string(detrend));
    const Spectra base = Reference(signal, c, kOrder, detrend, 2);
    const std::vector<Model> baseModels = ReferenceModels(signal, c, kOrder, detrend);
    std::vector<double> scaled;
    for (int j = -1000; j <= 1000; ++j) {
      if (!Scaled(signal, j, scaled)) continue;
      const Spectra out = Reference(scaled, c, kOrder, detrend, 2);
      PowerCheck check{j, 0, 0, ""};
      for (std::size_t i = 0; i < base.size(); ++i) check("spectrum", i, base[i], out[i]);
      ASSERT_EQ(check.failure, "");
      const std::vector<Model> models = ReferenceModels(scaled, c, kOrder, detrend);
      for (std::size_t ch = 0; ch < 4; ++ch)
        ASSERT_EQ(FirstUnscaledDifference("a", baseModels[ch].filter, models[ch].filter, j), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, UnitScalePathTest,
                         ::testing::ValuesIn(cPaths),
                         [](const ::testing::TestParamInfo<SimdPath>& param) { return Name(param.param); });

}  // namespace
