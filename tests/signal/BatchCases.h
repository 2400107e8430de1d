// The table of cases the batch path is compared on, and the per-channel
// path it is compared with: random and degenerate channels, orders 0 to a few
// hundred and beyond the sample count, grids with K from 1 to 9.
#ifndef MEM_TESTS_SIGNAL_BATCH_CASES_H
#define MEM_TESTS_SIGNAL_BATCH_CASES_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <valarray>
#include <vector>

#include "signal/BatchSpectrum.h"
#include "signal/Detrend.h"
#include "signal/MEMPredictor.h"
#include "signal/TransferSpectrum.h"
#include "signal/UnitScale.h"

namespace BatchCases {

enum class Kind {
  Noise,        // uniform in [-1, 1]
  Ar,           // an AR(2) process on an offset and a slope
  Zero,         // no energy: every stage takes k = -1, A(z) vanishes at z = 1
  NegativeZero, // the same with -0
  Constant,     // zero after either detrending
  Ramp,         // zero after the line's removal, up to rounding
  Nyquist,      // +1, -1, ...: a model with a root near z = -1
  Sine,         // nearly singular: two poles on the unit circle
  Tiny,         // energies below 2^-52: counted as perfect prediction
  Huge,         // sums of squares overflow to infinity
  NaNSample,    // one NaN
  InfSample,    // one infinity
  Subnormal,    // values in the subnormal range
};

const Kind kAllKinds[] = {Kind::Noise,    Kind::Ar,   Kind::Zero, Kind::NegativeZero, Kind::Constant,
                          Kind::Ramp,     Kind::Nyquist, Kind::Sine, Kind::Tiny,       Kind::Huge,
                          Kind::NaNSample, Kind::InfSample, Kind::Subnormal};

inline std::vector<double> Channel(Kind kind, std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  double y1 = 0, y2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    switch (kind) {
      case Kind::Noise: x[i] = uniform(rng); break;
      case Kind::Ar: {
        const double y = 1.6 * y1 - 0.8 * y2 + uniform(rng);
        y2 = y1;
        y1 = y;
        x[i] = 1000.0 * y + 5.0 + 0.01 * t;
        break;
      }
      case Kind::Zero: x[i] = 0.0; break;
      case Kind::NegativeZero: x[i] = -0.0; break;
      case Kind::Constant: x[i] = 3.25; break;
      case Kind::Ramp: x[i] = 0.5 * t - 7.0; break;
      case Kind::Nyquist: x[i] = i % 2 ? -1.0 : 1.0; break;
      case Kind::Sine: x[i] = std::sin(0.785398 * t); break;
      case Kind::Tiny: x[i] = 1e-170 * uniform(rng); break;
      case Kind::Huge: x[i] = 1e156 * uniform(rng); break;
      case Kind::NaNSample: x[i] = i == n / 2 ? std::numeric_limits<double>::quiet_NaN() : uniform(rng); break;
      case Kind::InfSample: x[i] = i == n / 3 ? std::numeric_limits<double>::infinity() : uniform(rng); break;
      case Kind::Subnormal: x[i] = 1e-310 * uniform(rng); break;
    }
  }
  return x;
}

// A short list of values in a table (kept out of std::vector, whose static
// initialisation GCC 12 misreads as uninitialised use).
template <class T>
struct List {
  T values[9];
  std::size_t size;
  const T* begin() const { return values; }
  const T* end() const { return values + size; }
};
template <class T, class... U>
constexpr List<T> ListOf(T first, U... rest) {
  return List<T>{{first, static_cast<T>(rest)...}, 1 + sizeof...(rest)};
}

struct Grid {
  double first;
  double width;
  int bins;
  List<int> evaluations;  // each value of K is a grid of its own
};

struct Case {
  const char* name;
  std::size_t samples;
  std::size_t channels;
  List<int> orders;
  Grid grid;
  List<Kind> kinds;  // channel c is of kind kinds[c % size]; empty means all kinds
};

const List<Kind> kEveryKind = {{}, 0};

// The grids reach f = 0 and f = 0.5, where A(1) and A(-1) of the degenerate
// channels vanish, whenever first is 0 and the last centre is 0.5.
const Case kCases[] = {
    {"one sample: every stage beyond the samples", 1, 5, ListOf(0, 1, 3), {0.0, 0.125, 5, ListOf(1, 2)}, kEveryKind},
    {"orders at and beyond the sample count", 6, 9, ListOf(5, 6, 11), {0.0, 0.0625, 9, ListOf(1, 3)}, kEveryKind},
    {"samples past the last whole square of every pack width, low orders", 67, 13, ListOf(0, 1, 2, 3), {0.0, 0.0625, 9, ListOf(1, 2)}, kEveryKind},
    {"every kind of channel in one group, K 1 to 9", 64, 13, ListOf(0, 1, 2, 8), {0.0, 0.0625, 9, ListOf(1, 2, 3, 4, 5, 6, 7, 8, 9)}, kEveryKind},
    {"online window (W1)", 256, 16, ListOf(16), {0.0, 0.015625, 33, ListOf(1)}, ListOf(Kind::Noise, Kind::Ar)},
    {"offline epoch (W2) with channels not filling a group", 2560, 13, ListOf(16), {0.01, 0.01, 50, ListOf(4)}, ListOf(Kind::Ar, Kind::Noise, Kind::Sine)},
    {"many channels (W4)", 1024, 37, ListOf(0, 10), {0.0125, 0.0125, 40, ListOf(1)}, ListOf(Kind::Ar, Kind::Noise)},
    {"orders of a few hundred", 700, 7, ListOf(150, 299), {0.0, 0.025, 21, ListOf(3)}, kEveryKind},
    {"highest order for the length", 40, 11, ListOf(39), {0.0, 0.05, 11, ListOf(2, 7)}, kEveryKind},
    {"long channels beyond the cache", 100000, 3, ListOf(4), {0.05, 0.05, 10, ListOf(2)}, ListOf(Kind::Ar, Kind::Noise, Kind::Zero)},
};

// Test names show the case by its name.
inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The channels of a case, one after the other.
inline std::vector<double> SignalOf(const Case& c) {
  std::mt19937_64 rng(20261220);
  std::vector<double> signal;
  for (std::size_t channel = 0; channel < c.channels; ++channel) {
    const Kind kind = c.kinds.size == 0 ? kAllKinds[channel % (sizeof kAllKinds / sizeof kAllKinds[0])]
                                        : c.kinds.values[channel % c.kinds.size];
    const std::vector<double> x = Channel(kind, c.samples, rng);
    signal.insert(signal.end(), x.begin(), x.end());
  }
  return signal;
}

typedef std::vector<double> Spectra;  // channel after channel, NumBins each

// A channel normalised as UnitScale says, then detrended.
inline const std::valarray<double>& Prepared(const std::valarray<double>& data, int exponent, int detrend) {
  const std::valarray<double>& normalised = UnitScale::Normalised(data, exponent);
  return detrend == 1 ? Detrend::MeanDetrend<double>(normalised)
         : detrend == 2 ? Detrend::LinearDetrend<double>(normalised)
                        : normalised;
}

// The per-channel path, as the gateway runs it.
inline Spectra Reference(const std::vector<double>& signal, const Case& c, int order, int detrend, int evaluations) {
  TransferSpectrum<double> spectrum;
  spectrum.SetFirstBinCenter(c.grid.first);
  spectrum.SetNumBins(c.grid.bins);
  spectrum.SetBinWidth(c.grid.width);
  spectrum.SetEvaluationsPerBin(evaluations);
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  Spectra result;
  for (std::size_t channel = 0; channel < c.channels; ++channel) {
    const std::valarray<double> data(signal.data() + channel * c.samples, c.samples);
    const int exponent = UnitScale::Exponent(data);
    const std::valarray<double>& power =
        spectrum.Evaluate(predictor.TransferFunction(Prepared(data, exponent, detrend)));
    for (double value : power) result.push_back(UnitScale::InUnits(value, exponent));
  }
  return result;
}

// Equal bits, or both NaN (the per-channel path's NaN may be any NaN).
inline bool SameValue(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// One channel's model as the per-channel path fits it: the filter 1, a1 .. ap
// and the gain of the fit, and the channel's exponents: the one it was
// fitted with and the one that normalises it.
struct Model {
  std::vector<double> filter;
  double gain;
  int exponent;
  int normalising;
};

inline std::vector<Model> ReferenceModels(const std::vector<double>& signal, const Case& c, int order, int detrend) {
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  std::vector<Model> models;
  for (std::size_t channel = 0; channel < c.channels; ++channel) {
    const std::valarray<double> data(signal.data() + channel * c.samples, c.samples);
    Model model;
    model.exponent = UnitScale::Exponent(data);
    model.normalising = UnitScale::NormalisingExponent(data);
    const Ratpoly<std::complex<double>>& h = predictor.TransferFunction(Prepared(data, model.exponent, detrend));
    for (const std::complex<double>& coefficient : h.Denominator().Coefficients())
      model.filter.push_back(coefficient.real());
    model.gain = h.Numerator().Constant().real();
    models.push_back(model);
  }
  return models;
}

// The models of every channel from a batch fit, laid out as the memfit
// gateway lays them out: the filters row by row, the rest column by column.
struct Models {
  std::size_t channels, order;
  std::vector<double> filter, reflections, stagePowers, finalPower, unitFreeStagePowers;
  double Filter(std::size_t c, std::size_t j) const { return filter[c + j * channels]; }
  double Reflection(std::size_t c, std::size_t m) const { return reflections[c * order + m - 1]; }
  double StagePower(std::size_t c, std::size_t m) const { return stagePowers[c * (order + 1) + m]; }
  double UnitFreeStagePower(std::size_t c, std::size_t m) const { return unitFreeStagePowers[c * (order + 1) + m]; }
  // The power the fit itself ended stage m with: g2 or e for a channel fitted
  // as it is; for a normalised one the unit-free power, which is then its own.
  double FittedPower(std::size_t c, std::size_t m, int exponent) const {
    return exponent == 0 ? StagePower(c, m) : UnitFreeStagePower(c, m);
  }
};

// fit(plan, samples, count, outputs) fits one group of at most `lanes` channels.
template <class Fit>
inline Models FitAll(std::size_t lanes, const std::vector<double>& signal, std::size_t channels,
                     const Batch::Plan& plan, Fit fit) {
  const std::size_t p = static_cast<std::size_t>(plan.ModelOrder());
  Models models{channels, p, std::vector<double>(channels * (p + 1), -12345.0),
                std::vector<double>(channels * p, -12345.0), std::vector<double>(channels * (p + 1), -12345.0),
                std::vector<double>(channels, -12345.0), std::vector<double>(channels * (p + 1), -12345.0)};
  const Batch::ModelOutputs outputs = {{models.filter.data(), 1, channels},
                                       {models.reflections.data(), p, 1},
                                       {models.stagePowers.data(), p + 1, 1},
                                       {models.finalPower.data(), 1, 0},
                                       {models.unitFreeStagePowers.data(), p + 1, 1}};
  for (std::size_t first = 0; first < channels; first += lanes) {
    const std::size_t count = channels - first < lanes ? channels - first : lanes;
    fit(plan, signal.data() + first * plan.NumSamples(), count, outputs.From(first));
  }
  return models;
}

// The first channel whose filter, gain or final power in units differs from
// the per-channel fit's, or "".
inline std::string FirstModelDifference(const Models& models, const std::vector<Model>& reference) {
  for (std::size_t c = 0; c < models.channels; ++c) {
    const Model& r = reference[c];
    const double fitted = models.FittedPower(c, models.order, r.exponent);
    bool same = r.filter.size() == models.order + 1 && SameValue(std::sqrt(fitted), r.gain) &&
                SameValue(models.finalPower[c], UnitScale::InUnits(fitted, r.exponent)) &&
                SameValue(models.UnitFreeStagePower(c, models.order),
                          UnitScale::UnitFree(fitted, r.exponent, r.normalising));
    for (std::size_t j = 0; same && j <= models.order; ++j) same = SameValue(models.Filter(c, j), reference[c].filter[j]);
    if (!same) return "channel " + std::to_string(c);
  }
  return "";
}

template <class V>
inline Spectra BatchOf(const std::vector<double>& signal, std::size_t channels, const Batch::Plan& plan,
                Batch::Workspace<V>& workspace) {
  const std::size_t lanes = LaneCount<V>::value, bins = static_cast<std::size_t>(plan.NumBins());
  Spectra result(channels * bins, -12345.0);
  for (std::size_t first = 0; first < channels; first += lanes) {
    const std::size_t count = channels - first < lanes ? channels - first : lanes;
    Batch::ComputeGroup(plan, signal.data() + first * plan.NumSamples(), count, result.data() + first * bins,
                        workspace);
  }
  return result;
}

inline std::string Bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  std::ostringstream text;
  text.precision(17);
  text << x << " (0x" << std::hex << u << ")";
  return text.str();
}

// The first difference in bits, or "" if there is none.
inline std::string FirstDifference(const Spectra& batch, const Spectra& reference, int bins) {
  if (batch.size() != reference.size()) return "sizes differ";
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (std::memcmp(&batch[i], &reference[i], sizeof(double)) != 0) {
      std::ostringstream text;
      text << "channel " << i / static_cast<std::size_t>(bins) << " bin " << i % static_cast<std::size_t>(bins)
           << ": batch " << Bits(batch[i]) << ", per channel " << Bits(reference[i]);
      return text.str();
    }
  return "";
}

}  // namespace BatchCases

#endif  // MEM_TESTS_SIGNAL_BATCH_CASES_H
