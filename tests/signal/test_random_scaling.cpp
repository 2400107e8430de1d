// Random channels under random power-of-two scalings, single records and fits
// pooled over trials with gaps, through the engine on every path and on one
// thread and several: scaling a channel by 2^j must scale every power
// (spectrum, g2, e) by exactly 2^2j wherever that product is a normal double
// or zero, and leave a, k and the unit-free powers as they are. The kinds
// include channels whose stages lie at the silence bound and channels with
// tiny samples beside zeros, which take the batch kernels' slower way.
// MEM_RANDOM_SCALING_FITS sets the number of calls (each of one to a dozen
// channels; default 1500).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ChannelGroups.h"
#include "Engine.h"

namespace {

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// What one call gives.
struct Results {
  std::vector<double> filter, reflections, stages, final, unitFree, spectrum;
};

struct Shape {
  std::size_t n, channels, trials;
  int order, detrend;
  std::string path;
  unsigned threads;
};

// These calls are too small for the schedule to wake workers: on several
// threads every group but the calling thread's goes to one, whatever the
// work.
Schedule::Decision OnWorkers(void* context, const Schedule::Decision& decision) {
  const Shape& s = *static_cast<const Shape*>(context);
  const std::size_t wideChannels = decision.wide != nullptr ? decision.wideGroups * decision.wide->lanes : 0;
  const std::size_t groups =
      decision.wideGroups + (s.channels - wideChannels + decision.kernel->lanes - 1) / decision.kernel->lanes;
  Schedule::Decision d = decision;
  d.workers = static_cast<unsigned>(std::min<std::size_t>(s.threads, groups) - 1);
  d.callerTakesPart = true;
  return d;
}

struct OnWorkersWhile {
  explicit OnWorkersWhile(const Shape& s) {
    if (s.threads > 1) ChannelGroups::OverrideDecisionForTests(&OnWorkers, const_cast<Shape*>(&s));
  }
  ~OnWorkersWhile() { ChannelGroups::OverrideDecisionForTests(nullptr); }
  OnWorkersWhile(const OnWorkersWhile&) = delete;
  OnWorkersWhile& operator=(const OnWorkersWhile&) = delete;
};

Results Compute(const Shape& s, const std::vector<double>& x) {
  const OnWorkersWhile forced(s);
  Engine::Options options;
  options.path = s.path;
  options.threads = s.threads;
  Engine::SpectrumParameters parameters;
  parameters.modelOrder = s.order;
  parameters.firstBinCenter = 0.0;
  parameters.lastBinCenter = 0.5;
  parameters.binWidth = 1.0 / 32;
  parameters.evaluationsPerBin = 2;
  parameters.detrend = s.detrend;
  const std::size_t values = static_cast<std::size_t>(s.order) + 1;
  Results r;
  r.filter.resize(s.channels * values);
  r.reflections.resize(s.channels * (values - 1));
  r.stages.resize(s.channels * values);
  r.final.resize(s.channels);
  r.unitFree.resize(s.channels * values);
  const Batch::ModelOutputs models = {{r.filter.data(), values, 1},
                                      {r.reflections.data(), values - 1, 1},
                                      {r.stages.data(), values, 1},
                                      {r.final.data(), 1, 1},
                                      {r.unitFree.data(), values, 1}};
  if (s.trials == 1) {
    const Engine::FitCall fit(s.order, s.detrend, s.n, s.channels, options);
    const Engine::SpectrumCall call(parameters, s.n, s.channels, options);
    r.spectrum.resize(s.channels * call.NumBins());
    fit.Fit(x.data(), models);
    call.Compute(x.data(), r.spectrum.data());
  } else {
    const Engine::Pooling pooling{s.trials};
    const Engine::FitCall fit(s.order, s.detrend, s.n, s.channels, pooling, options);
    const Engine::SpectrumCall call(parameters, s.n, s.channels, pooling, options);
    r.spectrum.resize(s.channels * call.NumBins());
    fit.Fit(x.data(), models);
    call.Compute(x.data(), r.spectrum.data());
  }
  return r;
}

// One channel's samples of a random kind at about 2^scale.
std::vector<double> RandomChannel(std::size_t n, int scale, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> x(n);
  const int kind = static_cast<int>(rng() % 7);
  const double phase = uniform(rng), frequency = 0.05 + 0.4 * std::fabs(uniform(rng));
  double y1 = 0, y2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    switch (kind) {
      case 0: x[i] = uniform(rng); break;
      case 1: {  // AR(2) on an offset
        const double y = 1.6 * y1 - 0.8 * y2 + gauss(rng);
        y2 = y1;
        y1 = y;
        x[i] = y + 3.0;
        break;
      }
      case 2: x[i] = std::sin(frequency * t + phase); break;  // stages at the silence bound
      case 3: x[i] = std::sin(frequency * t) + 1e-4 * gauss(rng); break;
      case 4: x[i] = 0.7 + 1e-9 * gauss(rng) + 1e-12 * t; break;  // near constant, near a line
      case 5: x[i] = i % 5 == 0 ? uniform(rng) : 0.0; break;  // zeros between samples
      default: x[i] = i == 0 ? 0.75 : i % 3 == 0 ? 0x1p-540 * uniform(rng) : 0.0; break;  // tiny beside zeros
    }
  }
  for (double& v : x) v = std::ldexp(v, scale);
  return x;
}

TEST(RandomScalingTest, PowersOfAChannelScaledBy2ToTheJScaleBy2To2JExactly) {
  const char* env = std::getenv("MEM_RANDOM_SCALING_FITS");
  const long fits = env != nullptr ? std::atol(env) : 1500;
  const char* paths[] = {"scalar", "sse2", "avx2", "avx512", "neon"};
  std::mt19937_64 rng(20270103);
  std::size_t calls = 0, channelFits = 0, compared = 0, broken = 0, brokenFits = 0;
  std::string first;
  for (long f = 0; f < fits; ++f) {
    Shape s;
    s.trials = rng() % 2 == 0 ? 1 : 2 + rng() % 5;
    s.n = 8 + rng() % (s.trials == 1 ? 400 : 120);
    s.channels = 1 + rng() % 12;
    s.order = static_cast<int>(rng() % 25 % s.n);
    s.detrend = static_cast<int>(rng() % 3);
    s.path = paths[rng() % 5];
    s.threads = rng() % 3 == 0 ? 3 : 1;
    // Scales about the silence bound's range and far beyond it.
    const int base = rng() % 4 == 0 ? static_cast<int>(rng() % 1201) - 600 : static_cast<int>(rng() % 141) - 70;
    std::vector<double> x(s.n * s.channels * s.trials);
    for (std::size_t r = 0; r < s.channels * s.trials; ++r) {
      const std::vector<double> channel = RandomChannel(s.n, base, rng);
      std::copy(channel.begin(), channel.end(), x.begin() + static_cast<std::ptrdiff_t>(r * s.n));
    }
    if (s.trials > 1)  // a few gaps
      for (std::size_t g = rng() % 4; g > 0; --g) x[rng() % x.size()] = std::numeric_limits<double>::quiet_NaN();
    // j such that every sample scales exactly.
    int j = 0;
    std::vector<double> scaled(x.size());
    for (int attempt = 0; attempt < 20 && j == 0; ++attempt) {
      j = static_cast<int>(rng() % 2001) - 1000;
      for (std::size_t i = 0; i < x.size() && j != 0; ++i) {
        scaled[i] = std::ldexp(x[i], j);
        if (!Same(std::ldexp(scaled[i], -j), x[i])) j = 0;
      }
    }
    if (j == 0) continue;
    Results a, b;
    try {
      a = Compute(s, x);
      b = Compute(s, scaled);
    } catch (const Engine::Error& error) {
      ASSERT_EQ(error.Kind(), Engine::ErrorKind::Settings) << error.what();
      continue;  // a path this machine lacks
    }
    ++calls;
    channelFits += s.channels;
    const std::size_t values = static_cast<std::size_t>(s.order) + 1;
    std::vector<bool> fitBroken(s.channels, false);
    const auto unscaled = [&](const std::vector<double>& u, const std::vector<double>& v, std::size_t perChannel) {
      for (std::size_t i = 0; i < u.size(); ++i) {
        ++compared;
        if (Same(u[i], v[i])) continue;
        ++broken;
        fitBroken[i / perChannel] = true;
        if (first.empty()) first = "a unit-free value of call " + std::to_string(f) + " (" + s.path + ")";
      }
    };
    const auto powers = [&](const std::vector<double>& u, const std::vector<double>& v, std::size_t perChannel,
                            const char* what) {
      for (std::size_t i = 0; i < u.size(); ++i) {
        const double expected = std::ldexp(u[i], 2 * j);
        // Where both are normal doubles, or zero: a power that is zero at one
        // scale and whose value at the other would be normal breaks the rule.
        const auto normalAt = [](double value, int shift) {
          return std::fpclassify(value) == FP_NORMAL && std::fpclassify(std::ldexp(value, shift)) == FP_NORMAL;
        };
        const bool comparable = std::isnan(u[i]) || (u[i] == 0 && v[i] == 0) || normalAt(u[i], 2 * j) ||
                                (u[i] == 0 && normalAt(v[i], -2 * j));
        if (!comparable) continue;
        ++compared;
        if (Same(expected, v[i])) continue;
        ++broken;
        fitBroken[i / perChannel] = true;
        if (first.empty())
          first = std::string(what) + " of call " + std::to_string(f) + " (" + s.path + ", " +
                  std::to_string(s.trials) + " trials, detrend " + std::to_string(s.detrend) + ", j = " +
                  std::to_string(j) + ")";
      }
    };
    unscaled(a.filter, b.filter, values);
    if (s.order > 0) unscaled(a.reflections, b.reflections, values - 1);
    unscaled(a.unitFree, b.unitFree, values);
    powers(a.stages, b.stages, values, "e");
    powers(a.final, b.final, 1, "g2");
    powers(a.spectrum, b.spectrum, a.spectrum.size() / s.channels, "spectrum");
    for (bool f2 : fitBroken) brokenFits += f2 ? 1 : 0;
  }
  std::printf("%zu calls, %zu channel fits, %zu values compared: %zu broke the rule (%zu fits)\n", calls,
              channelFits, compared, broken, brokenFits);
  EXPECT_EQ(broken, 0u) << first;
  // Most draws scale exactly and run on this machine's paths.
  EXPECT_GT(calls, static_cast<std::size_t>(fits) / 3);
}

}  // namespace
