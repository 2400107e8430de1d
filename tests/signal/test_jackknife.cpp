// The jackknife over the segments of pooled fits: every leave-one-out fit is
// the pooled call on the data with that segment NaN, bit for bit, on every
// path and thread count; the intervals are the formulas of the help evaluated
// plainly from those fits; and the calls refuse what they cannot take before
// computing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Engine.h"
#include "SimdPath.h"
#include "signal/StudentT.h"

namespace {

const double cNaN = std::numeric_limits<double>::quiet_NaN();

// A pooled signal, samples x channels x trials, and how to fit it.
struct Case {
  const char* name;
  std::size_t samples, channels, trials;
  int order, detrend;
  std::vector<double> signal;
};

double& At(Case& c, std::size_t channel, std::size_t trial, std::size_t i) {
  return c.signal[(trial * c.channels + channel) * c.samples + i];
}

Case Noise(const char* name, std::size_t samples, std::size_t channels, std::size_t trials, int order, int detrend,
           unsigned seed) {
  Case c{name, samples, channels, trials, order, detrend, std::vector<double>(samples * channels * trials)};
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  double phase = 0;
  for (double& v : c.signal) v = std::sin(phase += 0.37) + normal(rng);
  return c;
}

// The cases: trials alone; gaps with segments shorter than the order (one
// and two samples among them) and trials that are all gap; channels scaled
// far from 1, one segment of which is the only large one (leaving it out
// changes the channel's normalisation); more channels than any group's lanes;
// a silent channel, an all-NaN one, and one with an infinity in one segment.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(Noise("trials", 48, 3, 5, 6, 2, 1));
  {
    Case c = Noise("gaps", 40, 11, 4, 5, 1, 2);
    for (std::size_t ch = 0; ch < c.channels; ++ch)
      for (std::size_t i = 0; i < c.samples; ++i)
        if ((i * 7 + ch * 3) % 13 == 0 || (ch % 3 == 1 && i % 9 == 4)) At(c, ch, 1, i) = cNaN;
    for (std::size_t i = 0; i < c.samples; ++i) At(c, 4, 2, i) = cNaN;  // a trial that is all gap
    // Segments of 1 and 2 samples, and one of 3 against order 5.
    At(c, 2, 0, 1) = cNaN;
    At(c, 2, 0, 4) = cNaN;
    At(c, 2, 0, 8) = cNaN;
    At(c, 2, 0, 9) = cNaN;
    cases.push_back(c);
  }
  {
    Case c = Noise("scales", 64, 9, 3, 8, 0, 3);
    const double scale[] = {std::ldexp(1.0, -30), std::ldexp(1.0, 40), std::ldexp(1.0, -1000), 1.0,
                            std::ldexp(1.0, 900), 3.0, 1e-300, 0.7, std::ldexp(1.0, -20)};
    for (std::size_t ch = 0; ch < c.channels; ++ch)
      for (std::size_t t = 0; t < c.trials; ++t)
        for (std::size_t i = 0; i < c.samples; ++i) At(c, ch, t, i) *= scale[ch];
    // In channel 3 one segment dwarfs the rest.
    for (std::size_t i = 0; i < c.samples; ++i) At(c, 3, 1, i) *= 1e6;
    At(c, 3, 2, 20) = cNaN;
    cases.push_back(c);
  }
  {
    Case c = Noise("degenerate", 30, 5, 3, 4, 2, 4);
    for (std::size_t t = 0; t < c.trials; ++t)
      for (std::size_t i = 0; i < c.samples; ++i) {
        At(c, 1, t, i) = 0.0;
        At(c, 2, t, i) = cNaN;
      }
    At(c, 3, 1, 7) = std::numeric_limits<double>::infinity();
    At(c, 4, 0, 10) = cNaN;
    cases.push_back(c);
  }
  return cases;
}

Engine::SpectrumParameters ParametersOf(const Case& c) {
  Engine::SpectrumParameters parameters;
  parameters.modelOrder = c.order;
  parameters.firstBinCenter = 0.01;
  parameters.lastBinCenter = 0.49;
  parameters.binWidth = 0.04;
  parameters.evaluationsPerBin = 3;
  parameters.detrend = c.detrend;
  return parameters;
}

// Channel `channel` alone, samples x 1 x trials, with segment `left` NaN
// (none: every segment kept). The segments are found here afresh.
std::vector<double> ChannelWithout(const Case& c, std::size_t channel, std::optional<std::size_t> left) {
  std::vector<double> out(c.samples * c.trials);
  std::size_t next = 0, current = 0;
  for (std::size_t t = 0; t < c.trials; ++t) {
    const double* x = c.signal.data() + (t * c.channels + channel) * c.samples;
    for (std::size_t i = 0; i < c.samples; ++i) {
      if (!std::isnan(x[i]) && (i == 0 || std::isnan(x[i - 1]))) current = next++;
      out[t * c.samples + i] = left && current == *left && !std::isnan(x[i]) ? cNaN : x[i];
    }
  }
  return out;
}

std::size_t SegmentsOf(const Case& c, std::size_t channel) {
  std::size_t count = 0;
  for (std::size_t t = 0; t < c.trials; ++t) {
    const double* x = c.signal.data() + (t * c.channels + channel) * c.samples;
    for (std::size_t i = 0; i < c.samples; ++i) count += !std::isnan(x[i]) && (i == 0 || std::isnan(x[i - 1]));
  }
  return count;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Result {
  std::vector<double> spectrum, lower, upper, se, fits;
  std::size_t maxSegments;
};

Result Jackknifed(const Case& c, const Engine::Options& options, double level = 0.95) {
  const Engine::SpectrumCall call(ParametersOf(c), c.samples, c.channels, Engine::Pooling{c.trials},
                                  Engine::Jackknife{level}, options);
  const std::size_t values = call.NumBins() * c.channels;
  Result r{std::vector<double>(values, -1), std::vector<double>(values, -1), std::vector<double>(values, -1),
           std::vector<double>(values, -1), {}, call.MaxSegments(c.signal.data())};
  r.fits.assign(values * r.maxSegments, -1);
  Engine::IntervalOutputs outputs;
  outputs.lower = r.lower.data();
  outputs.upper = r.upper.data();
  outputs.logStandardError = r.se.data();
  outputs.leaveOneOut = r.fits.data();
  EXPECT_EQ(call.Compute(c.signal.data(), r.spectrum.data(), outputs), Engine::Outcome::Done);
  return r;
}

std::vector<double> PooledSpectrum(const Case& c, const std::vector<double>& channel) {
  Engine::Options options;
  options.path = "scalar";
  options.threads = 1;
  const Engine::SpectrumCall call(ParametersOf(c), c.samples, 1, Engine::Pooling{c.trials}, options);
  std::vector<double> spectrum(call.NumBins());
  call.Compute(channel.data(), spectrum.data());
  return spectrum;
}

// Every leave-one-out fit against the pooled call on the reduced data, and
// the spectrum against the pooled call, on every path at 1, 2 and 5 threads.
TEST(Jackknife, LeaveOneOutFitsArePooledCallsOnTheReducedDataOnEveryPathAndThreadCount) {
  for (const Case& c : Cases()) {
    const std::size_t bins = Engine::SpectrumCall(ParametersOf(c), c.samples, c.channels, Engine::Pooling{c.trials})
                                 .NumBins();
    std::vector<std::vector<double>> expected(c.channels), whole(c.channels);
    std::size_t most = 0;
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      const std::size_t count = SegmentsOf(c, ch);
      most = std::max(most, count);
      whole[ch] = PooledSpectrum(c, ChannelWithout(c, ch, std::nullopt));
      for (std::size_t t = 0; t < count; ++t) {
        const std::vector<double> fit = PooledSpectrum(c, ChannelWithout(c, ch, t));
        expected[ch].insert(expected[ch].end(), fit.begin(), fit.end());
      }
    }
    for (SimdPath path : cPaths) {
      if (!Supported(path)) continue;
      for (unsigned threads : {1u, 2u, 5u}) {
        Engine::Options options;
        options.path = Name(path);
        options.threads = threads;
        const Result r = Jackknifed(c, options);
        const std::string where = std::string(c.name) + " " + Name(path) + " " + std::to_string(threads) + " thr";
        ASSERT_EQ(r.maxSegments, most) << where;
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
          const std::size_t count = expected[ch].size() / bins;
          for (std::size_t b = 0; b < bins; ++b)
            ASSERT_TRUE(SameBits(r.spectrum[ch * bins + b], whole[ch][b])) << where << " channel " << ch;
          for (std::size_t t = 0; t < most; ++t)
            for (std::size_t b = 0; b < bins; ++b) {
              const double got = r.fits[(ch * most + t) * bins + b];
              if (t < count)
                ASSERT_TRUE(SameBits(got, expected[ch][t * bins + b]))
                    << where << " channel " << ch << " fit " << t << " bin " << b << ": " << got << " against "
                    << expected[ch][t * bins + b];
              else
                ASSERT_TRUE(std::isnan(got)) << where << " channel " << ch << " beyond its segments";
            }
        }
      }
    }
  }
}

// The formulas, evaluated here as the help writes them, from the call's own
// leave-one-out fits and spectrum, bit for bit; NaN wherever a fit or the
// spectrum is not finite and positive. Also at levels other than the default.
TEST(Jackknife, IntervalsAreTheHelpsFormulasOfTheLeaveOneOutFits) {
  std::size_t checked = 0, undefined = 0;
  for (const Case& c : Cases())
    for (double level : {0.95, 0.5, 0.999}) {
      const Result r = Jackknifed(c, Engine::Options(), level);
      const std::size_t bins = r.spectrum.size() / c.channels;
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        const std::size_t count = SegmentsOf(c, ch);
        for (std::size_t b = 0; b < bins; ++b) {
          const double p = r.spectrum[ch * bins + b];
          bool defined = count >= 2 && std::isfinite(p) && p > 0;
          std::vector<double> theta;
          for (std::size_t t = 0; t < count; ++t) {
            const double fit = r.fits[(ch * r.maxSegments + t) * bins + b];
            defined = defined && std::isfinite(fit) && fit > 0;
            theta.push_back(std::log(fit));
          }
          const std::size_t at = ch * bins + b;
          const std::string where = std::string(c.name) + " channel " + std::to_string(ch) + " bin " +
                                    std::to_string(b) + " level " + std::to_string(level);
          if (!defined) {
            EXPECT_TRUE(std::isnan(r.se[at]) && std::isnan(r.lower[at]) && std::isnan(r.upper[at])) << where;
            ++undefined;
            continue;
          }
          double sum = 0;
          for (double v : theta) sum += v;
          const double T = static_cast<double>(count);
          const double mean = sum / T;
          double ss = 0;
          for (double v : theta) ss += (v - mean) * (v - mean);
          const double se = std::sqrt(ss * (T - 1) / T);
          EXPECT_TRUE(SameBits(r.se[at], se)) << where << ": " << r.se[at] << " against " << se;
          const double q = StudentT::StudentQuantile((1 + level) / 2, static_cast<int>(count) - 1);
          EXPECT_TRUE(SameBits(r.lower[at], p * std::exp(-(q * se)))) << where;
          EXPECT_TRUE(SameBits(r.upper[at], p * std::exp(q * se))) << where;
          EXPECT_TRUE(r.lower[at] < p && p < r.upper[at]) << where;
          ++checked;
        }
      }
    }
  // The cases reach both kinds of bins.
  EXPECT_GT(checked, 500u);
  EXPECT_GT(undefined, 20u);
}

template <class Make>
std::optional<Engine::Error> ErrorOf(Make make) {
  try {
    make();
  } catch (const Engine::Error& error) {
    return error;
  }
  return std::nullopt;
}

// Fewer than two segments in a channel that has samples is refused before
// anything is written; a bad level on construction; intervals from a call
// made without the jackknife.
TEST(Jackknife, RefusesOneSegmentABadLevelAndACallWithoutIt) {
  Case one = Noise("one", 50, 2, 1, 4, 0, 5);
  Case run = Noise("run", 50, 3, 3, 4, 0, 6);
  for (std::size_t t = 1; t < run.trials; ++t)
    for (std::size_t i = 0; i < run.samples; ++i) At(run, 2, t, i) = cNaN;
  for (std::size_t i = 0; i < 10; ++i) At(run, 2, 0, i) = cNaN;
  for (const auto& [c, channel] : {std::pair<Case*, std::size_t>{&one, 1}, {&run, 3}}) {
    const Engine::SpectrumCall call(ParametersOf(*c), c->samples, c->channels, Engine::Pooling{c->trials},
                                    Engine::Jackknife{});
    std::vector<double> spectrum(call.NumBins() * c->channels, -7.0), lower(spectrum), fits(spectrum.size() * 3, -7.0);
    Engine::IntervalOutputs outputs;
    outputs.lower = lower.data();
    outputs.leaveOneOut = fits.data();
    const std::optional<Engine::Error> error =
        ErrorOf([&] { call.Compute(c->signal.data(), spectrum.data(), outputs); });
    ASSERT_TRUE(error.has_value()) << c->name;
    EXPECT_EQ(error->Kind(), Engine::ErrorKind::SignalLength);
    EXPECT_STREQ(error->what(), ("Channel " + std::to_string(channel) +
                                 " has one segment: the jackknife needs at least two (trials, or runs of samples "
                                 "between NaNs).")
                                    .c_str());
    for (double v : spectrum) ASSERT_EQ(v, -7.0) << c->name << ": written before the refusal";
    for (double v : lower) ASSERT_EQ(v, -7.0) << c->name;
    for (double v : fits) ASSERT_EQ(v, -7.0) << c->name;
  }

  for (double level : {0.0, 1.0, cNaN, -0.5, 1.5, -std::numeric_limits<double>::infinity()}) {
    const std::optional<Engine::Error> error = ErrorOf([&] {
      Engine::SpectrumCall(ParametersOf(run), run.samples, run.channels, Engine::Pooling{run.trials},
                           Engine::Jackknife{level});
    });
    ASSERT_TRUE(error.has_value()) << level;
    EXPECT_EQ(error->Kind(), Engine::ErrorKind::Parameters) << level;
    EXPECT_STREQ(error->what(), "The level of the intervals must lie between 0 and 1.");
  }
  // The pooled call's own checks come first.
  Engine::SpectrumParameters parameters = ParametersOf(run);
  parameters.modelOrder = 200;
  EXPECT_EQ(ErrorOf([&] {
              Engine::SpectrumCall(parameters, 50, 3, Engine::Pooling{3}, Engine::Jackknife{2.0});
            })->Kind(),
            Engine::ErrorKind::SignalLength);

  const Engine::SpectrumCall plain(ParametersOf(run), run.samples, run.channels, Engine::Pooling{run.trials});
  std::vector<double> spectrum(plain.NumBins() * run.channels);
  const std::optional<Engine::Error> error =
      ErrorOf([&] { plain.Compute(run.signal.data(), spectrum.data(), Engine::IntervalOutputs()); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Kind(), Engine::ErrorKind::Parameters);
}

}  // namespace
