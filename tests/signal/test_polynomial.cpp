#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "signal/Polynomial.h"
#include "signal/Ratpoly.h"

namespace {

typedef std::complex<double> C;
typedef Polynomial<C> Poly;
typedef Poly::Vector List;

const double kPole = 1.0000000200408773e+20;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PolynomialTest, ThresholdsAreTheWidenedSinglePrecisionValues) {
  EXPECT_EQ(Ratpoly<C>::sVanishing, 9.999999682655225e-21);
  EXPECT_EQ(Ratpoly<C>::sPole, kPole);
}

struct EvaluateCase {
  const char* name;
  Poly poly;
  C z;
  int skip;
  C expected;
};

TEST(PolynomialTest, EvaluatesInCoefficientAndRootForm) {
  const Poly line(List{C(1), C(-0.6)});
  const Poly fromRoots(List{C(1), C(2)}, C(3));
  const EvaluateCase cases[] = {
      {"coefficients at 1", line, C(1), 0, C(0.4)},
      {"skipping one leaves the top coefficient", line, C(5, 2), 1, C(-0.6)},
      {"skipping all leaves nothing", line, C(5, 2), 2, C(0)},
      {"skipping past the end leaves nothing", line, C(5, 2), 7, C(0)},
      {"root form uses the constant", fromRoots, C(0), 0, C(6)},
      {"root form at a root", fromRoots, C(2), 0, C(0)},
      {"single coefficient is a constant", Poly(List{C(2, -1)}), C(9, 9), 0, C(2, -1)},
      {"empty list is zero", Poly(List{}), C(3, 1), 0, C(0)},
      {"constant from roots form", Poly(C(4, 1)), C(-7), 0, C(4, 1)},
      // Powers accumulate lowest first: 1 + z + z^2 at z = i is i.
      {"complex argument", Poly(List{C(1), C(1), C(1)}), C(0, 1), 0, C(0, 1)},
  };
  for (const auto& c : cases) {
    const C value = c.poly.Evaluate(c.z, c.skip);
    EXPECT_NEAR(value.real(), c.expected.real(), 1e-15) << c.name;
    EXPECT_NEAR(value.imag(), c.expected.imag(), 1e-15) << c.name;
  }
}

TEST(PolynomialTest, CoefficientsFromRootsIncludeTheConstant) {
  const Poly monic(List{C(1), C(2)}, C(1));
  EXPECT_EQ(monic.Coefficients(), (List{C(2), C(-3), C(1)}));
  const Poly scaled(List{C(1), C(2)}, C(3));
  EXPECT_EQ(scaled.Coefficients(), (List{C(6), C(-9), C(3)}));
  // Both forms then describe the same polynomial.
  const C z(0.3, -1.7);
  const C rootForm = scaled.Evaluate(z, 0);
  const C sum = ComplexArithmetic::Add(
      ComplexArithmetic::Multiply(C(3), ComplexArithmetic::Multiply(z, z)),
      ComplexArithmetic::Add(ComplexArithmetic::Multiply(C(-9), z), C(6)));
  EXPECT_NEAR(rootForm.real(), sum.real(), 1e-12);
  EXPECT_NEAR(rootForm.imag(), sum.imag(), 1e-12);
  EXPECT_EQ(Poly(C(5)).Coefficients(), (List{C(5)}));
}

TEST(PolynomialTest, RepeatedAndComplexRootsExpandCorrectly) {
  // (z - i)(z + i)(z - 1)^2 = z^4 - 2z^3 + 2z^2 - 2z + 1
  const Poly p(List{C(0, 1), C(0, -1), C(1), C(1)}, C(1));
  const List expected{C(1), C(-2), C(2), C(-2), C(1)};
  ASSERT_EQ(p.Coefficients().size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_DOUBLE_EQ(p.Coefficients()[k].real(), expected[k].real()) << k;
    EXPECT_DOUBLE_EQ(p.Coefficients()[k].imag(), expected[k].imag()) << k;
  }
}

TEST(PolynomialTest, SingleCoefficientBecomesKnownConstant) {
  const Poly p(List{C(2.5, 1)});
  EXPECT_TRUE(p.RootsKnown());
  EXPECT_TRUE(p.Roots().empty());
  EXPECT_EQ(p.Constant(), C(2.5, 1));
  EXPECT_EQ(p.Coefficients(), (List{C(2.5, 1)}));
  EXPECT_EQ(p.Degree(), 0);
}

TEST(PolynomialTest, FromCoefficientsKeepsOrderAndRealValues) {
  const Poly p = Poly::FromCoefficients(std::valarray<double>{1.0, -0.5, 0.25});
  EXPECT_FALSE(p.RootsKnown());
  EXPECT_EQ(p.Coefficients(), (List{C(1), C(-0.5), C(0.25)}));
  EXPECT_EQ(p.Degree(), 2);
  EXPECT_TRUE(Poly::FromCoefficients(std::valarray<double>{4.0}).RootsKnown());
}

TEST(PolynomialTest, SetCoefficientsMatchesFromCoefficients) {
  for (const std::valarray<double>& list :
       {std::valarray<double>{1.0, -0.5, 0.25}, std::valarray<double>{7.0}, std::valarray<double>{}}) {
    Poly reused(List{C(1), C(2), C(3)}, C(2));
    reused.Coefficients();
    reused.SetCoefficients(list);
    EXPECT_TRUE(reused == Poly::FromCoefficients(list)) << list.size();
  }
  Poly constant(List{C(1), C(2)});
  constant.SetConstant(C(3));
  EXPECT_TRUE(constant == Poly(C(3)));
}

TEST(PolynomialTest, UnknownRootsThrowTheRootFinderText) {
  const Poly p(List{C(1), C(2), C(3)});
  for (int which = 0; which < 2; ++which) {
    try {
      if (which == 0) p.Roots(); else p.Constant();
      ADD_FAILURE() << "no exception";
    } catch (const char* text) {
      EXPECT_STREQ(text, "Polynomial::FindRoots: Root finding not implemented.");
    }
  }
}

struct RatpolyCase {
  const char* name;
  Ratpoly<C> h;
  C z;
  C expected;
};

TEST(RatpolyTest, VanishingPartsGiveDefinedValues) {
  const RatpolyCase cases[] = {
      {"constant everywhere", Ratpoly<C>(C(2, -3)), C(0.7, 0.1), C(2, -3)},
      {"constant at zero", Ratpoly<C>(C(2, -3)), C(0), C(2, -3)},
      {"pole where only the denominator vanishes", Ratpoly<C>(Poly(C(1)), Poly(List{C(1), C(-1)})), C(1),
       C(kPole, 0)},
      // One order is skipped; 0 over -1 remains.
      {"both vanish at z = 1", Ratpoly<C>(Poly(C(0)), Poly(List{C(1), C(-1)})), C(1), C(0)},
      {"common factor z at zero", Ratpoly<C>(Poly(List{C(0), C(1)}), Poly(List{C(0), C(1)})), C(0),
       C(1, 0)},
      {"both still vanish at the skip limit", Ratpoly<C>(Poly(List{C(0), C(0)}), Poly(List{C(0), C(0)})),
       C(0.5), C(1, 0)},
      // An empty denominator has skip limit -1: nothing is skipped.
      {"empty denominator, vanishing numerator", Ratpoly<C>(Poly(C(0)), Poly(List{})), C(2), C(1, 0)},
      {"empty denominator, live numerator", Ratpoly<C>(Poly(C(3)), Poly(List{})), C(2), C(kPole, 0)},
      {"plain quotient", Ratpoly<C>(Poly(C(4)), Poly(List{C(1), C(1)})), C(1), C(2)},
  };
  for (const auto& c : cases) {
    const C value = c.h.Evaluate(c.z);
    EXPECT_EQ(value.real(), c.expected.real()) << c.name;
    EXPECT_EQ(value.imag(), c.expected.imag()) << c.name;
  }
}

TEST(RatpolyTest, SmithDivisionBranchesFollowTheLargerDivisorPart) {
  const C n(3, -5);
  const auto divide = [&](C d) { return Ratpoly<C>(Poly(n), Poly(d)).Evaluate(C(0)); };
  {
    // |Im| > |Re|: scale by the imaginary part.
    const double r = 1.0 / 2.0, t = 1.0 * r + 2.0;
    const C v = divide(C(1, 2));
    EXPECT_TRUE(SameBits(v.real(), (3.0 * r + -5.0) / t));
    EXPECT_TRUE(SameBits(v.imag(), (-5.0 * r - 3.0) / t));
  }
  {
    // A tie scales by the real part.
    const double r = 2.0 / 2.0, t = 2.0 * r + 2.0;
    const C v = divide(C(2, 2));
    EXPECT_TRUE(SameBits(v.real(), (-5.0 * r + 3.0) / t));
    EXPECT_TRUE(SameBits(v.imag(), (-5.0 - 3.0 * r) / t));
  }
  const C q = divide(C(0.3, -0.7));
  const C exact = n / C(0.3, -0.7);
  EXPECT_NEAR(q.real(), exact.real(), 1e-13);
  EXPECT_NEAR(q.imag(), exact.imag(), 1e-13);
}

TEST(RatpolyTest, NaNDenominatorDividesAndNaNNumeratorOverZeroIsPole) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(Ratpoly<C>(Poly(C(1)), Poly(C(nan))).Evaluate(C(0)).real()));
  EXPECT_EQ(Ratpoly<C>(Poly(C(nan)), Poly(List{C(1), C(-1)})).Evaluate(C(1)), C(kPole, 0));
}

struct SimplifyCase {
  const char* name;
  List numeratorRoots, denominatorRoots, expectedNumerator, expectedDenominator;
};

TEST(RatpolyTest, SimplifyCancelsCommonRootsAsMultiset) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SimplifyCase cases[] = {
      {"one of a repeated root", {C(1), C(2), C(2)}, {C(2), C(3)}, {C(1), C(2)}, {C(3)}},
      {"fewer in numerator", {C(2), C(2)}, {C(2), C(2), C(2)}, {}, {C(2)}},
      {"nan matches nothing", {C(nan)}, {C(nan)}, {C(nan)}, {C(nan)}},
      {"zero matches minus zero", {C(0.0), C(5)}, {C(-0.0)}, {C(5)}, {}},
      {"order of the rest kept", {C(4), C(1), C(3)}, {C(3), C(9), C(1), C(7)}, {C(4)}, {C(9), C(7)}},
  };
  for (const auto& c : cases) {
    Ratpoly<C> h(Poly(c.numeratorRoots, C(2)), Poly(c.denominatorRoots, C(5)));
    h.Simplify();
    ASSERT_EQ(h.Numerator().Roots().size(), c.expectedNumerator.size()) << c.name;
    ASSERT_EQ(h.Denominator().Roots().size(), c.expectedDenominator.size()) << c.name;
    for (std::size_t i = 0; i < c.expectedNumerator.size(); ++i)
      EXPECT_TRUE(SameBits(h.Numerator().Roots()[i].real(), c.expectedNumerator[i].real())) << c.name;
    for (std::size_t i = 0; i < c.expectedDenominator.size(); ++i)
      EXPECT_TRUE(SameBits(h.Denominator().Roots()[i].real(), c.expectedDenominator[i].real())) << c.name;
    EXPECT_EQ(h.Numerator().Constant(), C(2)) << c.name;
    EXPECT_EQ(h.Denominator().Constant(), C(5)) << c.name;
  }
}

TEST(RatpolyTest, SimplifyLeavesUnknownRootsAndCachesAlone) {
  Ratpoly<C> unknown(Poly(List{C(1)}, C(1)), Poly(List{C(1), C(2), C(3)}));
  const Ratpoly<C> before = unknown;
  EXPECT_NO_THROW(unknown.Simplify());
  EXPECT_TRUE(unknown == before);

  // Nothing in common: the filled coefficient cache survives.
  Ratpoly<C> disjoint(Poly(List{C(1)}, C(1)), Poly(List{C(2)}, C(1)));
  disjoint.Numerator().Coefficients();
  const Ratpoly<C> cached = disjoint;
  disjoint.Simplify();
  EXPECT_TRUE(disjoint == cached);
}

}  // namespace
