// Removal of a channel's mean or least-squares straight line before the fit.
// Each function returns its result in a buffer of its own that the next call
// of the same function overwrites; the argument must not be that buffer.
#ifndef MEM_SIGNAL_DETREND_H
#define MEM_SIGNAL_DETREND_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <valarray>

#include "signal/ValarrayBuffer.h"

namespace Detrend {

template <class T>
const std::valarray<T>& MeanDetrend(const std::valarray<T>& data) {
  static std::valarray<T> result;
  const std::size_t n = data.size();
  ValarrayBuffer::Resize(result, n);
  if (n == 0) return result;
  T sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = sum + data[i];
  const T mean = sum / static_cast<T>(n);
  for (std::size_t i = 0; i < n; ++i) result[i] = data[i] - mean;
  return result;
}

namespace detail {

// An unsigned integer of four 64-bit limbs, least significant first: room
// for (n-1) n (2n-1) with any 64-bit n, built from 32-bit halves so that no
// compiler needs a 128-bit type.
struct ExactSum {
  std::uint64_t limb[4];
};

inline ExactSum Times(const ExactSum& x, std::uint64_t factor) {
  const std::uint64_t mask = 0xffffffffu;
  const std::uint64_t f0 = factor & mask, f1 = factor >> 32;
  ExactSum product = {{0, 0, 0, 0}};
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t x0 = x.limb[i] & mask, x1 = x.limb[i] >> 32;
    const std::uint64_t p00 = x0 * f0, p01 = x0 * f1, p10 = x1 * f0, p11 = x1 * f1;
    // Each sum of a 32-bit half and three 32-bit values fits in 64 bits.
    const std::uint64_t middle = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    const std::uint64_t low = (p00 & mask) | (middle << 32);
    const std::uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    product.limb[i] = low + carry;
    carry = high + (product.limb[i] < low ? 1 : 0);
  }
  return product;
}

inline ExactSum Plus(const ExactSum& a, const ExactSum& b) {
  ExactSum sum = {{0, 0, 0, 0}};
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t partial = a.limb[i] + carry;
    sum.limb[i] = partial + b.limb[i];
    carry = (partial < carry ? 1 : 0) + (sum.limb[i] < partial ? 1 : 0);
  }
  return sum;
}

// Long division by a small divisor, half a limb at a time.
inline ExactSum DividedBy(const ExactSum& x, std::uint32_t divisor) {
  ExactSum quotient = {{0, 0, 0, 0}};
  std::uint64_t remainder = 0;
  for (int i = 3; i >= 0; --i) {
    const std::uint64_t high = (remainder << 32) | (x.limb[i] >> 32);
    remainder = high % divisor;
    const std::uint64_t low = (remainder << 32) | (x.limb[i] & 0xffffffffu);
    remainder = low % divisor;
    quotient.limb[i] = ((high / divisor) << 32) | (low / divisor);
  }
  return quotient;
}

// Rounded once to T, as a conversion from a wide integer type rounds: the top
// 64 bits, with the lowest one set if any bit below them is, round exactly as
// the whole value does, since T keeps at most 62 of them.
template <class T>
T Rounded(const ExactSum& x) {
  static_assert(std::numeric_limits<T>::radix == 2 && std::numeric_limits<T>::digits <= 62,
                "the sticky bit must lie below the rounding position");
  int top = 3;
  while (top > 0 && x.limb[top] == 0) --top;
  if (top == 0) return static_cast<T>(x.limb[0]);
  int bits = 64 * top;
  for (std::uint64_t rest = x.limb[top]; rest != 0; rest >>= 1) ++bits;
  const int shift = bits - 64;
  const int whole = shift / 64, part = shift % 64;
  std::uint64_t leading = x.limb[whole] >> part;
  if (part != 0 && whole < 3) leading |= x.limb[whole + 1] << (64 - part);
  bool sticky = part != 0 && (x.limb[whole] & ((std::uint64_t(1) << part) - 1)) != 0;
  for (int i = 0; i < whole; ++i) sticky = sticky || x.limb[i] != 0;
  if (sticky) leading |= 1;
  return std::ldexp(static_cast<T>(leading), shift);
}

}  // namespace detail

// The sums of the abscissae 0, 1, ..., n-1 and of their squares by their
// closed forms n(n-1)/2 and (n-1)n(2n-1)/6, as exact integers for every
// 64-bit length, then rounded once. (An unsigned 128-bit product is exact up
// to n = 5541191377757 only.)
template <class T>
void AbscissaSums(std::size_t n, T& sx, T& sxx) {
  static_assert(sizeof(std::size_t) <= sizeof(std::uint64_t), "a length fits one limb");
  const std::uint64_t count = n;
  const detail::ExactSum pairs = detail::Times(detail::ExactSum{{count, 0, 0, 0}}, count - 1);
  // (n-1)n(2n-1) as (n-1)n n + (n-1)n (n-1): 2n-1 may not fit 64 bits.
  const detail::ExactSum cubic = detail::Plus(detail::Times(pairs, count), detail::Times(pairs, count - 1));
  sx = detail::Rounded<T>(detail::DividedBy(pairs, 2));
  sxx = detail::Rounded<T>(detail::DividedBy(cubic, 6));
}

// The line is fitted over the abscissae 0, 1, ..., n-1.
template <class T>
const std::valarray<T>& LinearDetrend(const std::valarray<T>& data) {
  static std::valarray<T> result;
  const std::size_t n = data.size();
  ValarrayBuffer::Resize(result, n);
  std::copy(std::begin(data), std::end(data), std::begin(result));
  if (n == 0) return result;

  // Kept between calls so that channels of one length share the abscissae.
  static std::valarray<T> linbuf;
  if (linbuf.size() != n) {
    ValarrayBuffer::Resize(linbuf, n);
    for (std::size_t i = 0; i < n; ++i) linbuf[i] = static_cast<T>(i);
  }

  T sxy = 0;
  for (std::size_t i = 0; i < n; ++i) sxy = sxy + linbuf[i] * data[i];
  T sx, sxx;
  AbscissaSums(n, sx, sxx);
  T sy = 0;
  for (std::size_t i = 0; i < n; ++i) sy = sy + data[i];

  const T length = static_cast<T>(n);
  const T slope = (sxy - (sx * sy) / length) / (sxx - (sx * sx) / length);
  const T intercept = (sy - slope * sx) / length;
  for (std::size_t i = 0; i < n; ++i) result[i] = data[i] - (slope * linbuf[i] + intercept);
  return result;
}

}  // namespace Detrend

#endif  // MEM_SIGNAL_DETREND_H
