// The quantile of Student's t distribution, for the two-sided intervals of
// jackknife estimates (t with T - 1 degrees of freedom over T segments).
//
// Method. 1 and 2 degrees have closed forms: t = tan(pi (p - 1/2)), written
// as 1 / tan(pi (1 - p)) in the upper quarter so that tan stays well away
// from its pole, and t = (2p - 1) / sqrt(2 p (1 - p)). Otherwise Newton's
// iteration on the distribution function, started from Hill's approximation
// (G. W. Hill, "Algorithm 396: Student's t-quantiles", Comm. ACM 13(10),
// 1970, 619-620) with an approximate normal quantile in it. The distribution
// function is the regularized incomplete beta function,
//   P(T > t)   = I_x(n/2, 1/2) / 2,  x = n / (n + t^2),
//   P(|T| < t) = I_y(1/2, n/2),      y = t^2 / (n + t^2),
// evaluated by its continued fraction (modified Lentz; W. H. Press et al.,
// Numerical Recipes, 3rd ed., 2007, section 6.4) on the side where it
// converges quickly (t^2 (n + 2) > 3n for the upper tail). Its prefactor is
// the density f(t) = c_n (1 + t^2/n)^(-(n+1)/2) times t (and 1/n or 2), with
// c_n = Gamma((n+1)/2) / (Gamma(n/2) sqrt(n pi)) from the exact recurrence of
// the gamma ratio (or its asymptotic series beyond 2000 degrees), never from
// differences of log-gamma values, which lose digits for large n. The
// iteration solves P(T > t) = 1 - p above p = 0.75 and P(|T| < t) = 2p - 1
// below, both right-hand sides exact, so each is solved to nearly full
// relative accuracy: within 1.5e-14 of the exact quantile up to 1000
// degrees, 3e-14 up to 5000 and 5e-12 at a million (the continued fraction
// takes more terms as the degrees grow, each rounded).
//
// Only +, -, *, / and sqrt (correctly rounded) and the C library's exp,
// expm1, log, log1p, pow and tan are used, in a fixed order, so that a model
// in another language calling the same C library reproduces every bit.
#ifndef MEM_SIGNAL_STUDENT_T_H
#define MEM_SIGNAL_STUDENT_T_H

#include <cmath>
#include <limits>

namespace StudentT {

namespace Detail {

// Gamma((n+1)/2) / (Gamma(n/2) sqrt(n pi)), the density at 0.
inline double DensityAtZero(int degrees) {
  const double n = degrees;
  const double pi = 3.141592653589793;
  if (degrees > 2000) {
    // Gamma(x + 1/2) / Gamma(x) = sqrt(x) (1 - 1/(8x) + 1/(128x^2) + 5/(1024x^3)
    // - 21/(32768x^4) - 399/(262144x^5) + ...), x = n/2: the terms left out are
    // below 1e-19 here.
    const double x = n / 2;
    const double r = 1 / x;
    const double series =
        1 + r * (-0.125 + r * (0.0078125 + r * (0.0048828125 + r * (-0.000640869140625 + r * -0.0015220642089843750))));
    return std::sqrt(x) * series / std::sqrt(n * pi);
  }
  double ratio = 1;
  if (degrees % 2 == 0) {
    // Gamma(k + 3/2) / Gamma(k + 1) = Gamma(k + 1/2) / Gamma(k) * (2k + 1) / (2k);
    // the square roots of pi cancel.
    for (int k = 1; k < degrees / 2; ++k) ratio = ratio * (2 * k + 1) / (2 * k);
    return ratio / 2 / std::sqrt(n);
  }
  // Gamma(k + 1) / Gamma(k + 1/2) = Gamma(k) / Gamma(k - 1/2) * (2k) / (2k - 1).
  for (int k = 1; k <= degrees / 2; ++k) ratio = ratio * (2 * k) / (2 * k - 1);
  return ratio / pi / std::sqrt(n);
}

// The continued fraction of I_x(a, b) without its prefactor.
inline double BetaFraction(double x, double a, double b) {
  const double tiny = 1e-300;
  const double sum = a + b, up = a + 1, down = a - 1;
  double c = 1;
  double d = 1 - sum * x / up;
  if (std::fabs(d) < tiny) d = tiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 100000; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((down + m2) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    h = h * (d * c);
    aa = -(a + m) * (sum + m) * x / ((a + m2) * (up + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    const double step = d * c;
    h = h * step;
    if (std::fabs(step - 1) <= 3e-16) break;
  }
  return h;
}

// The density f(t) and, depending on `upper`, P(T > t) or P(|T| < t), t > 0.
struct Distribution {
  double density;
  double probability;
};

inline Distribution Evaluate(double t, int degrees, double densityAtZero, bool upper) {
  const double n = degrees;
  const double s = t * t / n;
  const double density = densityAtZero * std::exp(-((n + 1) / 2) * std::log1p(s));
  const bool tailSide = t * t * (n + 2) > 3 * n;
  double probability;
  if (tailSide) {
    const double tail = density * t * BetaFraction(1 / (1 + s), n / 2, 0.5) / n;
    probability = upper ? tail : 1 - 2 * tail;
  } else {
    const double central = 2 * density * t * BetaFraction(s / (1 + s), 0.5, n / 2);
    probability = upper ? 0.5 - central / 2 : central;
  }
  return {density, probability};
}

// The normal quantile for 0 < p <= 1/2 to about 1e-9 (P. J. Acklam's rational
// approximation), for the starting value only.
inline double RoughNormalQuantile(double p) {
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    return (((((-7.784894002430293e-03 * q - 3.223964580411365e-01) * q - 2.400758277161838e+00) * q -
              2.549732539343734e+00) * q + 4.374664141464968e+00) * q + 2.938163982698783e+00) /
           ((((7.784695709041462e-03 * q + 3.224671290700398e-01) * q + 2.445134137142996e+00) * q +
             3.754408661907416e+00) * q + 1);
  }
  const double q = p - 0.5;
  const double r = q * q;
  return (((((-3.969683028665376e+01 * r + 2.209460984245205e+02) * r - 2.759285104469687e+02) * r +
            1.383577518672690e+02) * r - 3.066479806614716e+01) * r + 2.506628277459239e+00) * q /
         (((((-5.447609879822406e+01 * r + 1.615858368580409e+02) * r - 1.556989798598866e+02) * r +
            6.680131188771972e+01) * r - 1.328068155288572e+01) * r + 1);
}

// Hill's approximation of the quantile with upper tail probability
// `tail` (< 1/2), 3 or more degrees.
inline double HillStart(double tail, int degrees) {
  const double n = degrees;
  const double pi = 3.141592653589793;
  const double twoSided = 2 * tail;
  const double a = 1 / (n - 0.5);
  const double b = 48 / (a * a);
  double c = ((20700 * a / b - 98) * a - 16) * a + 96.36;
  const double d = ((94.5 / (b + c) - 3) / b + 1) * std::sqrt(a * pi / 2) * n;
  double y = std::pow(d * twoSided, 2 / n);
  if (y > 0.05 + a) {
    const double x = RoughNormalQuantile(tail);
    y = x * x;
    if (degrees < 5) c = c + 0.3 * (n - 4.5) * (x + 0.6);
    c = (((0.05 * d * x - 5) * x - 7) * x - 2) * x + b + c;
    y = (((((0.4 * y + 6.3) * y + 36) * y + 94.5) / c - y - 3) / b + 1) * x;
    y = std::expm1(a * y * y);
  } else {
    y = ((1 / (((n + 6) / (n * y) - 0.089 * d - 0.822) * (n + 2) * 3) + 0.5 / (n + 4)) * y - 1) * (n + 1) /
            (n + 2) + 1 / y;
  }
  return std::sqrt(n * y);
}

}  // namespace Detail

// The p-quantile of Student's t with `degrees` degrees of freedom, for
// 0.5 <= p < 1 and degrees >= 1 (+infinity at p = 1; NaN outside).
inline double StudentQuantile(double p, int degrees) {
  if (!(p >= 0.5 && p <= 1) || degrees < 1) return std::numeric_limits<double>::quiet_NaN();
  if (p == 1) return std::numeric_limits<double>::infinity();
  if (p == 0.5) return 0;
  const double tail = 1 - p;     // exact for p >= 1/2
  const double central = 2 * p - 1;  // exact too
  const double pi = 3.141592653589793;
  if (degrees == 1) return p < 0.75 ? std::tan(pi * (p - 0.5)) : 1 / std::tan(pi * tail);
  if (degrees == 2) return central / std::sqrt(2 * p * tail);
  const double densityAtZero = Detail::DensityAtZero(degrees);
  const bool upper = p > 0.75;
  double t = Detail::HillStart(tail, degrees);
  for (int iteration = 0; iteration < 50; ++iteration) {
    const Detail::Distribution at = Detail::Evaluate(t, degrees, densityAtZero, upper);
    const double step = upper ? (at.probability - tail) / at.density : (central - at.probability) / (2 * at.density);
    double next = t + step;
    // Newton from Hill's start stays within a factor 2; keep it so regardless.
    if (!(next >= t / 2)) next = t / 2;
    if (!(next <= 2 * t)) next = 2 * t;
    const bool done = std::fabs(next - t) <= 1e-14 * t;
    t = next;
    if (done) break;
  }
  return t;
}

}  // namespace StudentT

#endif
