// Polynomials with complex coefficients, known either by their roots and a
// constant factor or by their coefficient list in ascending powers.
#ifndef MEM_SIGNAL_POLYNOMIAL_H
#define MEM_SIGNAL_POLYNOMIAL_H

#include <complex>
#include <cstddef>
#include <valarray>
#include <vector>

namespace ComplexArithmetic {

// Textbook complex products and sums, written out so that the order of the
// real operations is fixed whatever the library does for inf and NaN.
template <class T>
inline std::complex<T> Multiply(const std::complex<T>& x, const std::complex<T>& y) {
  return std::complex<T>(x.real() * y.real() - x.imag() * y.imag(),
                         x.real() * y.imag() + x.imag() * y.real());
}

template <class T>
inline std::complex<T> Add(const std::complex<T>& x, const std::complex<T>& y) {
  return std::complex<T>(x.real() + y.real(), x.imag() + y.imag());
}

template <class T>
inline std::complex<T> Subtract(const std::complex<T>& x, const std::complex<T>& y) {
  return std::complex<T>(x.real() - y.real(), x.imag() - y.imag());
}

template <class T>
inline std::complex<T> Negate(const std::complex<T>& x) {
  return std::complex<T>(-x.real(), -x.imag());
}

}  // namespace ComplexArithmetic

// T is the coefficient type, std::complex<double> in this module.
template <class T>
class Polynomial {
 public:
  typedef std::vector<T> Vector;

  // The constant polynomial c.
  explicit Polynomial(const T& constant)
      : mRootsKnown(true), mConstant(constant) {}

  // Coefficients in ascending powers; a single coefficient makes a known constant.
  explicit Polynomial(const Vector& coefficients)
      : mRootsKnown(false), mConstant(1), mCoefficients(coefficients) {
    if (mCoefficients.size() == 1) {
      mRootsKnown = true;
      mConstant = mCoefficients[0];
    }
  }

  // constant * (z - r1) * (z - r2) * ...
  Polynomial(const Vector& roots, const T& constant)
      : mRootsKnown(true), mConstant(constant), mRoots(roots) {}

  Polynomial(const Polynomial&) = default;
  Polynomial& operator=(const Polynomial&) = default;

  // Each real value c becomes the coefficient (c, 0), in the same order.
  template <class U>
  static Polynomial FromCoefficients(const std::valarray<U>& coefficients) {
    Vector list(coefficients.size());
    for (std::size_t k = 0; k < list.size(); ++k)
      list[k] = T(coefficients[k], 0);
    return Polynomial(list);
  }

  // The value FromCoefficients(coefficients) would give, built in this
  // object's storage so that a reused polynomial allocates nothing.
  template <class U>
  void SetCoefficients(const std::valarray<U>& coefficients) {
    mRoots.clear();
    mCoefficients.resize(coefficients.size());
    for (std::size_t k = 0; k < mCoefficients.size(); ++k)
      mCoefficients[k] = T(coefficients[k], 0);
    mRootsKnown = mCoefficients.size() == 1;
    mConstant = mRootsKnown ? mCoefficients[0] : T(1);
  }

  // The value Polynomial(constant) would give, in this object's storage.
  void SetConstant(const T& constant) {
    mRootsKnown = true;
    mConstant = constant;
    mRoots.clear();
    mCoefficients.clear();
  }

  bool RootsKnown() const { return mRootsKnown; }

  // Number of roots when they are known, else the length of the list minus 1
  // (-1 for an empty list).
  long Degree() const {
    return mRootsKnown ? static_cast<long>(mRoots.size())
                       : static_cast<long>(mCoefficients.size()) - 1;
  }

  const Vector& Roots() const {
    if (!mRootsKnown) FindRoots();
    return mRoots;
  }

  const T& Constant() const {
    if (!mRootsKnown) FindRoots();
    return mConstant;
  }

  // Ascending coefficients, computed from the roots on first use. The list
  // from roots includes the constant factor, so that the coefficient form
  // and the root form describe the same polynomial: it starts from
  // (mConstant) instead of (1), which for a constant of 1 is the bare
  // product of the root factors.
  const Vector& Coefficients() const {
    using namespace ComplexArithmetic;
    if (!mRootsKnown || !mCoefficients.empty()) return mCoefficients;
    const std::size_t n = mRoots.size();
    mCoefficients.assign(n + 1, T(0));
    mCoefficients[0] = mConstant;
    for (const T& root : mRoots) {
      const T minusRoot = Negate(root);
      for (std::size_t j = n; j >= 1; --j)
        mCoefficients[j] = Add(Multiply(mCoefficients[j], minusRoot), mCoefficients[j - 1]);
      mCoefficients[0] = Multiply(mCoefficients[0], minusRoot);
    }
    return mCoefficients;
  }

  // Sum of c[skip + i] * z^i; with skip 0 and known roots, the root form.
  // Powers are built up by repeated multiplication, lowest first.
  T Evaluate(const T& z, int skip = 0) const {
    using namespace ComplexArithmetic;
    if (mRootsKnown && skip <= 0) {
      T value = mConstant;
      for (const T& root : mRoots) value = Multiply(value, Subtract(z, root));
      return value;
    }
    const Vector& c = Coefficients();
    T value(0), power(1);
    for (std::size_t k = static_cast<std::size_t>(skip < 0 ? 0 : skip); k < c.size(); ++k) {
      value = Add(Multiply(c[k], power), value);
      power = Multiply(power, z);
    }
    return value;
  }

  bool operator==(const Polynomial& other) const {
    return mRootsKnown == other.mRootsKnown && mConstant == other.mConstant &&
           mRoots == other.mRoots && mCoefficients == other.mCoefficients;
  }

 private:
  // Root finding is not provided: asking for unknown roots throws.
  [[noreturn]] static void FindRoots() {
    throw "Polynomial::FindRoots: Root finding not implemented.";
  }

  bool mRootsKnown;
  T mConstant;
  Vector mRoots;
  mutable Vector mCoefficients;  // a cache when the roots are known
};

#endif  // MEM_SIGNAL_POLYNOMIAL_H
