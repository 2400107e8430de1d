// Maximum-entropy (Burg) autoregressive fit of a sample vector, given as the
// transfer function H(z) = g / (1 + a1 z + ... + ap z^p), where g is the square
// root of the final prediction-error power and the a_k are the coefficients of
// the prediction-error filter e[n] = x[n] + a1 x[n-1] + ... + ap x[n-p].
// Evaluated at z = exp(i 2 pi f), |H|^2 is the autoregressive power spectrum
// at f cycles per sample.
#ifndef MEM_SIGNAL_MEM_PREDICTOR_H
#define MEM_SIGNAL_MEM_PREDICTOR_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <valarray>

#include "signal/LinearPredictor.h"
#include "signal/Polynomial.h"
#include "signal/Ratpoly.h"
#include "signal/ValarrayBuffer.h"

template <class T>
class MEMPredictor : public LinearPredictor<T> {
 public:
  MEMPredictor() : mModelOrder(0) {}
  ~MEMPredictor() override {}

  // The model order must be at least 0: a negative order is rejected here,
  // with std::invalid_argument, so that no fit ever runs with one.
  MEMPredictor& SetModelOrder(int order) {
    if (order < 0) throw std::invalid_argument("MEMPredictor: the model order must not be negative");
    mModelOrder = order;
    return *this;
  }
  int ModelOrder() const { return mModelOrder; }

  // Burg's recursion. The buffers and the result are shared by all
  // predictors and are overwritten by the next call.
  const Ratpoly<std::complex<T>>& TransferFunction(const std::valarray<T>& x) const override {
    static std::valarray<T> coeff;  // prediction-error filter of the current order
    static std::valarray<T> wkm;    // previous order's filter, elements 1..m
    static std::valarray<T> wk1;    // backward errors
    static std::valarray<T> wk2;    // forward errors, one sample ahead of wk1

    const int p = mModelOrder;
    const std::size_t n = x.size();
    const std::size_t length = static_cast<std::size_t>(p) + 1;
    ValarrayBuffer::Resize(coeff, length);
    ValarrayBuffer::Resize(wkm, length);
    ValarrayBuffer::Resize(wk1, n);
    ValarrayBuffer::Resize(wk2, n);

    std::copy(std::begin(x), std::end(x), std::begin(wk1));
    for (std::size_t i = 0; i + 1 < n; ++i) wk2[i] = x[i + 1];

    T sumOfSquares = 0.0;
    for (std::size_t i = 0; i < n; ++i) sumOfSquares = sumOfSquares + x[i] * x[i];
    T power = sumOfSquares / static_cast<T>(n);

    coeff[0] = 1.0;
    for (int m = 1; m <= p; ++m) {
      const std::size_t stage = static_cast<std::size_t>(m);
      T k = -1.0;
      if (stage < n) {
        T num = 0.0, s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < n - stage; ++i) num = num + wk1[i] * wk2[i];
        for (std::size_t i = 0; i < n - stage; ++i) s1 = s1 + wk1[i] * wk1[i];
        for (std::size_t i = 0; i < n - stage; ++i) s2 = s2 + wk2[i] * wk2[i];
        const T den = s2 + s1;
        if (!(den < std::numeric_limits<double>::epsilon())) k = -(num + num) / den;
      }
      coeff[stage] = k;
      power = (1.0 - k * k) * power;
      for (std::size_t i = 1; i < stage; ++i) coeff[i] = k * wkm[stage - i] + wkm[i];
      if (m < p) {
        for (std::size_t i = 1; i <= stage; ++i) wkm[i] = coeff[i];
        // The update of wk2[i] reads wk1[i + 1] before this pass changes it.
        for (std::size_t i = 0; i + stage + 1 < n; ++i) {
          wk1[i] = k * wk2[i] + wk1[i];
          wk2[i] = k * wk1[i + 1] + wk2[i + 1];
        }
      }
    }

    if (power < 0) power = 0;  // rounding can make it slightly negative
    const T gain = std::sqrt(power);

    // Built in place: the same value as Ratpoly(Polynomial(g), FromCoefficients(coeff)),
    // without allocating once the sizes have settled.
    static Ratpoly<std::complex<T>> result(std::complex<T>(1));
    result.Numerator().SetConstant(std::complex<T>(gain, 0));
    result.Denominator().SetCoefficients(coeff);
    result.Simplify();
    return result;
  }

 private:
  int mModelOrder;
};

#endif  // MEM_SIGNAL_MEM_PREDICTOR_H
