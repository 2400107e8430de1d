// A linear predictor fits a model to samples and gives it as a transfer function.
#ifndef MEM_SIGNAL_LINEAR_PREDICTOR_H
#define MEM_SIGNAL_LINEAR_PREDICTOR_H

#include <complex>
#include <valarray>

#include "signal/Ratpoly.h"

template <class T>
class LinearPredictor {
 public:
  virtual ~LinearPredictor() {}
  // The returned reference is overwritten by the next call.
  virtual const Ratpoly<std::complex<T>>& TransferFunction(const std::valarray<T>& samples) const = 0;
};

#endif  // MEM_SIGNAL_LINEAR_PREDICTOR_H
