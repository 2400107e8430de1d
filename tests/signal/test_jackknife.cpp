// The jackknife over the segments of pooled fits: every leave-one-out fit is
// the pooled call on the data with that segment NaN, bit for bit, on every
// path and thread count; the intervals are the formulas of the help evaluated
// plainly from those fits; and the calls refuse what they cannot take before
// computing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Engine.h"
#include "JackknifeLimits.h"
#include "SimdPath.h"
#include "signal/StudentT.h"
#include "tests/support/OtherAllocationForms.h"
#include "tests/support/Platform.h"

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
  {
    // Two segments, one of a single sample: alone under the line it is 0 / 0
    // (its fit NaN), beside the other it is left 0.
    Case c = Noise("one sample", 20, 2, 2, 3, 2, 8);
    for (std::size_t i = 0; i < c.samples; ++i)
      if (i != 5) At(c, 0, 1, i) = cNaN;
    At(c, 1, 0, 0) = cNaN;
    At(c, 1, 0, 2) = cNaN;
    cases.push_back(c);
  }
  {
    Case c = Noise("order zero", 16, 3, 3, 0, 1, 9);
    At(c, 0, 1, 3) = cNaN;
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
  for (const std::pair<Case*, std::size_t>& refused : {std::pair<Case*, std::size_t>{&one, 1}, {&run, 3}}) {
    const Case* c = refused.first;
    const std::size_t channel = refused.second;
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

namespace {

// An interrupt already pending when the call starts stops it, on one thread
// and on several; the next call computes as before.
TEST(Jackknife, AnInterruptCancelsTheCall) {
  const Case c = Noise("interrupted", 200, 6, 12, 8, 1, 7);
  const Result reference = Jackknifed(c, Engine::Options());
  for (unsigned threads : {1u, 4u}) {
    Engine::Options options;
    options.threads = threads;
    options.interrupted = [] { return true; };
    const Engine::SpectrumCall call(ParametersOf(c), c.samples, c.channels, Engine::Pooling{c.trials},
                                    Engine::Jackknife{}, options);
    std::vector<double> spectrum(call.NumBins() * c.channels);
    EXPECT_EQ(call.Compute(c.signal.data(), spectrum.data(), Engine::IntervalOutputs()), Engine::Outcome::Cancelled)
        << threads;
    const Result again = Jackknifed(c, Engine::Options());
    EXPECT_EQ(std::memcmp(again.fits.data(), reference.fits.data(), again.fits.size() * sizeof(double)), 0);
  }
}

}  // namespace

// The peak of the heap's live bytes: every allocation carries its size in a
// header of its own, so that its release can be subtracted.
namespace {

std::atomic<long long> gLive{0}, gPeak{0};

void* Counted(void* block, std::size_t header, std::size_t size) {
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(static_cast<char*>(block) + header - sizeof(std::size_t), &size, sizeof size);
  const long long live = gLive.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + header;
}

void* Released(void* block, std::size_t header) {
  char* base = static_cast<char*>(block) - header;
  std::size_t size;
  std::memcpy(&size, base + header - sizeof(std::size_t), sizeof size);
  gLive.fetch_sub(static_cast<long long>(size));
  return base;
}

const std::size_t cHeader = alignof(std::max_align_t);

// The most bytes held at once while `f` runs beyond those held when it began.
template <class F>
long long PeakOf(F&& f) {
  const long long before = gLive.load();
  gPeak.store(before);
  f();
  return gPeak.load() - before;
}

}  // namespace

void* operator new(std::size_t size) { return Counted(std::malloc(size + cHeader), cHeader, size); }
void operator delete(void* p) noexcept {
  if (p != nullptr) std::free(Released(p, cHeader));
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  const std::size_t header = std::max(cHeader, static_cast<std::size_t>(alignment));
  return Counted(TestPlatform::AlignedAlloc(static_cast<std::size_t>(alignment), size + header), header, size);
}
void operator delete(void* p, std::align_val_t alignment) noexcept {
  if (p != nullptr)
    TestPlatform::AlignedFree(Released(p, std::max(cHeader, static_cast<std::size_t>(alignment))));
}
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept { ::operator delete(p, alignment); }

namespace {

// The fits' budget of the calls made while it lives.
struct FitBudget {
  explicit FitBudget(std::size_t values) { JackknifeLimits::SetFitValuesForTests(values); }
  ~FitBudget() { JackknifeLimits::SetFitValuesForTests(0); }
};

// Two channels of one trial: channel 1 of two segments, channel 2 of `runs`
// runs of `run` samples, each followed by a NaN.
Case Runs(const char* name, std::size_t runs, std::size_t run, int order) {
  Case c = Noise(name, runs * (run + 1), 2, 1, order, 0, 11);
  for (std::size_t i = 0; i < c.samples; ++i) {
    if (i == c.samples / 2) At(c, 0, 0, i) = cNaN;
    if (i % (run + 1) == run) At(c, 1, 0, i) = cNaN;
  }
  return c;
}

// One bin, one evaluation: the work of a fit is its pass over the samples.
Engine::SpectrumParameters OneBin(const Case& c) {
  Engine::SpectrumParameters parameters = ParametersOf(c);
  parameters.firstBinCenter = parameters.lastBinCenter = 0.1;
  parameters.evaluationsPerBin = 1;
  return parameters;
}

struct Refused {
  Case c;
  Engine::SpectrumParameters parameters;
  std::string message;
};

std::string Segments(std::size_t channel, std::size_t segments) {
  return "Channel " + std::to_string(channel) + " has " + std::to_string(segments) + " segments: ";
}

// Beyond any bound of a channel (its segments; its fits' values, the
// budget's; its work) the call is refused with nothing computed: no poll of
// the interrupt, nothing written, nothing but the error allocated, however
// much the call would have needed.
TEST(Jackknife, RefusesAChannelBeyondTheBoundsBeforeAllocatingOrComputing) {
  std::vector<Refused> refused;
  {
    // 5 x 10^6 samples of a channel that alternate with NaN: 2.5 x 10^6
    // segments.
    Case c = Noise("alternating", 2500000, 2, 2, 4, 1, 12);
    for (std::size_t t = 0; t < c.trials; ++t)
      for (std::size_t i = 1; i < c.samples; i += 2) At(c, 1, t, i) = cNaN;
    const Engine::SpectrumParameters parameters = OneBin(c);
    refused.push_back({std::move(c), parameters,
                       Segments(2, 2500000) +
                           "the jackknife takes at most 65536 (trials, or runs of samples between NaNs)."});
  }
  {
    Case c = Runs("one too many", 65537, 1, 0);
    refused.push_back({c, OneBin(c),
                       Segments(2, 65537) +
                           "the jackknife takes at most 65536 (trials, or runs of samples between NaNs)."});
  }
  {
    // 64 trials and 2^20 bins: 65 x 2^20 values beyond 2^26.
    Case c = Noise("bins", 12, 1, 64, 2, 0, 13);
    Engine::SpectrumParameters parameters = ParametersOf(c);
    parameters.firstBinCenter = 0.01;
    parameters.binWidth = std::ldexp(0.25, -20);
    parameters.lastBinCenter = 0.01 + 1048575.5 * parameters.binWidth;
    parameters.evaluationsPerBin = 1;
    refused.push_back({c, parameters,
                       Segments(1, 64) +
                           "the jackknife's fits of it, (segments + 1) x bins = 65 x 1048576 values, would exceed "
                           "67108864."});
  }
  {
    // Within the segments' bound but with an order that makes the work too
    // much: 65537 x (131072 samples + 1 point) x 1100 > 2^43.
    Case c = Runs("work", 65536, 2, 1100);
    refused.push_back({c, OneBin(c),
                       Segments(2, 65536) +
                           "the jackknife's work on it, (segments + 1) x (samples + evaluation points) x order = "
                           "65537 x 131073 x 1100, would exceed 8796093022208."});
  }
  for (const Refused& r : refused) {
    const Case& c = r.c;
    int polls = 0;
    Engine::Options options;
    options.interrupted = [&polls] { return ++polls < 0; };
    const Engine::SpectrumCall call(r.parameters, c.samples, c.channels, Engine::Pooling{c.trials},
                                    Engine::Jackknife{}, options);
    std::vector<double> spectrum(call.NumBins() * c.channels, -7.0), lower(spectrum), upper(spectrum), se(spectrum);
    Engine::IntervalOutputs outputs;
    outputs.lower = lower.data();
    outputs.upper = upper.data();
    outputs.logStandardError = se.data();
    std::optional<Engine::Error> error;
    const long long peak =
        PeakOf([&] { error = ErrorOf([&] { call.Compute(c.signal.data(), spectrum.data(), outputs); }); });
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->Kind(), Engine::ErrorKind::SignalLength) << c.name;
    EXPECT_EQ(error->what(), r.message) << c.name;
    EXPECT_EQ(polls, 0) << c.name << ": computed before the refusal";
    EXPECT_LT(peak, 4096) << c.name;
    for (const std::vector<double>* v : {&spectrum, &lower, &upper, &se})
      for (double x : *v) ASSERT_EQ(x, -7.0) << c.name << ": written before the refusal";
  }
}

std::vector<double> PooledSpectrum(const Case& c, const Engine::SpectrumParameters& parameters,
                                   const std::vector<double>& channel) {
  const Engine::SpectrumCall call(parameters, c.samples, 1, Engine::Pooling{c.trials});
  std::vector<double> spectrum(call.NumBins());
  call.Compute(channel.data(), spectrum.data());
  return spectrum;
}

#if defined(__SANITIZE_ADDRESS__)
#define MEM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEM_TEST_SANITIZED 1
#endif
#endif

struct SegmentsBound {
  explicit SegmentsBound(std::size_t segments) { JackknifeLimits::SetMostSegmentsForTests(segments); }
  ~SegmentsBound() { JackknifeLimits::SetMostSegmentsForTests(0); }
};

// The largest channels within the bounds are computed: the most segments,
// and fits of exactly the budget's values (a budget set small for the test,
// one value below which refuses them). The segments' fits walk every segment,
// so the full bound's channel takes minutes under the sanitizers: there the
// bound is set to 4096 for the test, the same code at a sixteenth of the size.
TEST(Jackknife, ComputesTheLargestChannelsWithinTheBounds) {
  {
#ifdef MEM_TEST_SANITIZED
    const std::size_t most = 4096;
    const SegmentsBound bound(most);
#else
    const std::size_t most = JackknifeLimits::cMaxSegments;
#endif
    const Case c = Runs("most segments", most, 2, 1);
    const Engine::SpectrumParameters parameters = OneBin(c);
    const Engine::SpectrumCall call(parameters, c.samples, c.channels, Engine::Pooling{c.trials},
                                    Engine::Jackknife{});
    ASSERT_EQ(call.MaxSegments(c.signal.data()), most);
    std::vector<double> spectrum(2), se(2), fits(2 * most);
    Engine::IntervalOutputs outputs;
    outputs.logStandardError = se.data();
    outputs.leaveOneOut = fits.data();
    ASSERT_EQ(call.Compute(c.signal.data(), spectrum.data(), outputs), Engine::Outcome::Done);
    EXPECT_TRUE(SameBits(spectrum[1], PooledSpectrum(c, parameters, ChannelWithout(c, 1, std::nullopt))[0]));
    for (std::size_t t : {std::size_t(0), most * 5 / 8, most - 1})
      EXPECT_TRUE(SameBits(fits[most + t], PooledSpectrum(c, parameters, ChannelWithout(c, 1, t))[0])) << t;
    EXPECT_TRUE(std::isfinite(se[1]) && se[1] > 0) << se[1];
    // One segment more is refused under the same bound.
    const Case over = Runs("one more", most + 1, 1, 0);
    const Engine::SpectrumCall overCall(OneBin(over), over.samples, over.channels, Engine::Pooling{over.trials},
                                        Engine::Jackknife{});
    std::vector<double> overSpectrum(2);
    const std::optional<Engine::Error> error = ErrorOf(
        [&] { overCall.Compute(over.signal.data(), overSpectrum.data(), Engine::IntervalOutputs()); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Kind(), Engine::ErrorKind::SignalLength);
  }
  {
    const Case c = Noise("budget", 30, 2, 3, 3, 1, 14);
    const Result whole = Jackknifed(c, Engine::Options());
    const std::size_t bins = whole.spectrum.size() / c.channels;
    ASSERT_EQ(bins, 13u);
    {
      const FitBudget budget(4 * 13);
      const Result r = Jackknifed(c, Engine::Options());
      EXPECT_EQ(std::memcmp(r.fits.data(), whole.fits.data(), r.fits.size() * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(r.se.data(), whole.se.data(), r.se.size() * sizeof(double)), 0);
    }
    const FitBudget budget(4 * 13 - 1);
    const Engine::SpectrumCall call(ParametersOf(c), c.samples, c.channels, Engine::Pooling{c.trials},
                                    Engine::Jackknife{});
    std::vector<double> spectrum(bins * c.channels);
    const std::optional<Engine::Error> error =
        ErrorOf([&] { call.Compute(c.signal.data(), spectrum.data(), Engine::IntervalOutputs()); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Kind(), Engine::ErrorKind::SignalLength);
    EXPECT_STREQ(error->what(), (Segments(1, 3) +
                                 "the jackknife's fits of it, (segments + 1) x bins = 4 x 13 values, would exceed 51.")
                                    .c_str());
  }
}

// Channels computed in batches of the budget (one channel at a time, a few,
// several) give every output's bits as all at once, on every path and at 1
// and 3 threads.
TEST(Jackknife, BatchesOfChannelsLeaveTheBitsAsTheyAre) {
  for (const Case& c : Cases()) {
    const Result whole = Jackknifed(c, Engine::Options());
    const std::size_t bins = whole.spectrum.size() / c.channels;
    std::size_t most = 0;
    for (std::size_t ch = 0; ch < c.channels; ++ch) most = std::max(most, (SegmentsOf(c, ch) + 1) * bins);
    for (std::size_t values : {most, 3 * most, 10 * most}) {
      const FitBudget budget(values);
      for (SimdPath path : cPaths) {
        if (!Supported(path)) continue;
        for (unsigned threads : {1u, 3u}) {
          Engine::Options options;
          options.path = Name(path);
          options.threads = threads;
          const Result r = Jackknifed(c, options);
          const std::string where = std::string(c.name) + " " + Name(path) + " " + std::to_string(threads) +
                                    " thr, budget " + std::to_string(values);
          for (const std::pair<const std::vector<double>*, const std::vector<double>*>& v :
               {std::make_pair(&r.spectrum, &whole.spectrum), std::make_pair(&r.lower, &whole.lower),
                std::make_pair(&r.upper, &whole.upper), std::make_pair(&r.se, &whole.se),
                std::make_pair(&r.fits, &whole.fits)})
            ASSERT_EQ(std::memcmp(v.first->data(), v.second->data(), v.first->size() * sizeof(double)), 0) << where;
        }
      }
    }
  }
}

// What a call holds beyond its outputs is its budget's, not its channels':
// 400 channels of 6 fits of 13 bins (250 KB of fits) in batches of one
// channel hold less than half of that, all at once more than all of it.
TEST(Jackknife, BatchesHoldTheBudgetNotEveryChannelsFits) {
  const Case c = Noise("many channels", 16, 400, 5, 2, 1, 15);
  Engine::Options options;
  options.threads = 1;
  const Engine::SpectrumCall call(ParametersOf(c), c.samples, c.channels, Engine::Pooling{c.trials},
                                  Engine::Jackknife{}, options);
  ASSERT_EQ(call.NumBins(), 13u);
  const long long fitBytes = 400 * 6 * 13 * sizeof(double);
  std::vector<double> spectrum(13 * c.channels), se(spectrum), batchedSpectrum(spectrum), batchedSe(spectrum);
  Engine::IntervalOutputs outputs, batchedOutputs;
  outputs.logStandardError = se.data();
  batchedOutputs.logStandardError = batchedSe.data();
  // One untimed call first, so that the pool's workspaces are there for both.
  call.Compute(c.signal.data(), spectrum.data(), outputs);
  const long long all = PeakOf([&] { call.Compute(c.signal.data(), spectrum.data(), outputs); });
  long long batched;
  {
    const FitBudget budget(6 * 13);
    batched = PeakOf([&] { call.Compute(c.signal.data(), batchedSpectrum.data(), batchedOutputs); });
  }
  EXPECT_GT(all, fitBytes);
  EXPECT_LT(batched, fitBytes / 2);
  EXPECT_EQ(std::memcmp(spectrum.data(), batchedSpectrum.data(), spectrum.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(se.data(), batchedSe.data(), se.size() * sizeof(double)), 0);
}

}  // namespace
