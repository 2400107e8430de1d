// A channel's results must not depend on the units of its samples. The
// recursion compares error energies with the fixed bound 2^-52, and Ratpoly
// evaluation compares the gain with 1e-20: data in tesla (about 1e-13) would
// be counted as silent, and even a channel in volts or microvolts meets the
// bound at a scale of its own. So every channel is fitted as its samples
// times 2^-e, with e chosen to bring its largest magnitude into [0.5, 1), and
// its powers (spectrum, final and stage
// error powers) are handed back times 2^2e; coefficients are unit-free and
// stay as they are. Scaling by a power of two is exact, so a channel and any
// power-of-two multiple of it are fitted from the same numbers.
//
// Channels that are all zero or hold a NaN or an infinity have e = 0 and are
// computed exactly as without this rule.
// The exponent comes from the raw samples, before any detrending: a channel
// constant under its detrending leaves only rounding noise, which must stay
// below the bound at every scale instead of being blown up to size.
#ifndef MEM_SIGNAL_UNIT_SCALE_H
#define MEM_SIGNAL_UNIT_SCALE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <valarray>

#include "signal/ValarrayBuffer.h"

namespace UnitScale {

// The exponent that brings the largest magnitude `largest` (the maximum of
// |x_i| over the samples that are not NaN) into [0.5, 1); 0 for a channel
// that is all zero or holds a NaN or an infinity.
inline int NormalisingExponent(double largest, bool holdsNaN) {
  if (holdsNaN || largest == 0 || !(largest <= std::numeric_limits<double>::max())) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return exponent;
}

// The exponent the channel is fitted with: the normalising one, for every
// channel.
inline int ExponentFor(double largest, bool holdsNaN) { return NormalisingExponent(largest, holdsNaN); }

// The largest magnitude of the samples that are not NaN, and whether any is.
template <class T>
T Largest(const std::valarray<T>& samples, bool& holdsNaN) {
  T largest = 0;
  holdsNaN = false;
  for (const T& sample : samples) {
    const T magnitude = std::fabs(sample);
    if (magnitude > largest) largest = magnitude;
    if (std::isnan(magnitude)) holdsNaN = true;
  }
  return largest;
}

// The exponent a channel is fitted with.
template <class T>
int Exponent(const std::valarray<T>& samples) {
  bool holdsNaN;
  const T largest = Largest(samples, holdsNaN);
  return ExponentFor(largest, holdsNaN);
}

template <class T>
int NormalisingExponent(const std::valarray<T>& samples) {
  bool holdsNaN;
  const T largest = Largest(samples, holdsNaN);
  return NormalisingExponent(largest, holdsNaN);
}

// Whether sums of a channel's raw samples, scaled, are the same sums of its
// normalised samples bit for bit: the sums of samples and of i times a
// sample (times 2^-e), and of products of two samples (times 2^-2e), each in
// index order. `smallest` is the least magnitude among the samples that are
// not zero. With every such sample at least 2^-300 and |e| <= 64, every term
// and partial sum is zero or a multiple of 2^-652 (a sum of doubles no finer)
// and below n^2 2^128, so at both scales each operation's exact result is zero
// or a normal double, whose rounding commutes with a power of two. A batch
// kernel then scales the sums of its first pass over the raw samples instead
// of taking them again over the normalised ones.
constexpr double cExactSmallest = 0x1p-300;
constexpr int cExactExponent = 64;

inline bool SumsScaleExactly(double smallest, int exponent) {
  return smallest >= cExactSmallest && exponent >= -cExactExponent && exponent <= cExactExponent;
}

// 2^k, std::ldexp(1.0, k), from its bits for k in [-1074, 1023]: a pooled
// fit normalises sample by sample, and a call of ldexp for each took an
// eighth of its time.
inline double PowerOfTwo(int k) {
  if (k < -1074 || k > 1023) return std::ldexp(1.0, k);
  const std::uint64_t bits =
      k >= -1022 ? static_cast<std::uint64_t>(k + 1023) << 52 : std::uint64_t(1) << (k + 1074);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// 2^-e as two powers of two whose product with a sample, taken in this order,
// is x * 2^-e rounded once: 2^-e itself when it is a double (e >= -1023), else
// 2^1000 and the rest, neither of which rounds when scaling up. e = 0 gives 1, 1.
inline void Factors(int exponent, double& first, double& second) {
  first = exponent < -1000 ? 0x1p1000 : 1.0;
  second = PowerOfTwo(exponent < -1000 ? -exponent - 1000 : -exponent);
}

template <class T>
T Normalised(T x, int exponent) {
  double first, second;
  Factors(exponent, first, second);
  return (x * first) * second;
}

// The channel's samples times 2^-e, in a buffer of its own that the next call
// overwrites; with e = 0, the samples themselves.
template <class T>
const std::valarray<T>& Normalised(const std::valarray<T>& samples, int exponent) {
  if (exponent == 0) return samples;
  static std::valarray<T> result;
  ValarrayBuffer::Resize(result, samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) result[i] = Normalised(samples[i], exponent);
  return result;
}

// A power of the normalised channel in the squared units of its samples:
// times 2^2e, rounded once where it leaves the normal range; NaN as the one
// quiet NaN.
template <class T>
T InUnits(T power, int exponent) {
  if (exponent == 0) return power;
  // Times 2^2e where that is a normal double: the exact product rounded once,
  // which is ldexp's value, without a call for every point of every channel
  // (a quarter of a spectrum's evaluation).
  const int k = 2 * exponent;
  const T scaled = k >= -1022 && k <= 1023 ? power * PowerOfTwo(k) : std::ldexp(power, k);
  return scaled == scaled ? scaled : std::numeric_limits<T>::quiet_NaN();
}

template <class T>
void ToUnits(std::valarray<T>& powers, int exponent) {
  for (T& power : powers) power = InUnits(power, exponent);
}

// A power of the fit (made with exponent `fitted`) as the fully normalised
// channel's (exponent `normalising`). Every channel is fitted fully
// normalised, so the two are equal and the power is the fit's. A choice made on
// these powers is the same for every power-of-two multiple of the channel.
template <class T>
T UnitFree(T power, int fitted, int normalising) {
  return fitted == normalising ? power : InUnits(power, fitted - normalising);
}

}  // namespace UnitScale

#endif  // MEM_SIGNAL_UNIT_SCALE_H
