// Removal of a channel's mean or least-squares straight line before the fit.
// Each function returns its result in a buffer of its own that the next call
// of the same function overwrites; the argument must not be that buffer.
#ifndef MEM_SIGNAL_DETREND_H
#define MEM_SIGNAL_DETREND_H

#include <algorithm>
#include <cstddef>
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

// The sums of the abscissae 0, 1, ..., n-1 and of their squares, by their
// closed forms, exact in 128 bits for any length a valarray can have here,
// then rounded once.
template <class T>
void AbscissaSums(std::size_t n, T& sx, T& sxx) {
  __extension__ typedef unsigned __int128 Exact;
  const Exact count = n;
  sx = static_cast<T>(count * (count - 1) / 2);
  sxx = static_cast<T>((count - 1) * count * (2 * count - 1) / 6);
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
