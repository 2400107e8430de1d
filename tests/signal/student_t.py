#!/usr/bin/env python3
"""StudentT::StudentQuantile against its bit-exact model and against references.

Every degree from 1 to 1000 (and a few far beyond) at a grid of p in
[0.5, 1) that holds the usual levels: the C++ (student_t_driver) must have
the bits of reference_model.student_quantile, and both must agree with
40-digit quantiles from mpmath to 3e-14 relative up to 5000 degrees and to
1e-11 beyond (on every degree up to 40 and a spread of larger ones; mpmath
is slow), and with scipy.stats.t.ppf to 1e-8 relative from p = 0.51 on
(SciPy 1.10's t.ppf, from Cephes, is itself off by up to 2.4e-9 there, and
by up to 3e-5 just above p = 0.5, so it cannot check more digits than that).  Then the
edges: p = 0.5 gives 0, p = 1 gives +inf, p outside [0.5, 1] and fewer than
one degree give NaN.

    student_t.py --driver path/to/student_t_driver
"""

import argparse
import math
import os
import subprocess
import sys

import mpmath
import scipy.stats

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_model as model  # noqa: E402

GRID = [0.5 + 2.0 ** -40, 0.5000001, 0.51, 0.55, 0.6, 0.7, 0.75, 0.75 + 2.0 ** -52, 0.8, 0.841344746,
        0.9, 0.95, 0.975, 0.99, 0.995, 0.999, 0.9995, 0.9999, 1 - 1e-6, 1 - 1e-10, 1 - 2.0 ** -53]
LARGE = [1999, 2000, 2001, 2002, 5000, 65537, 10 ** 6]
EXACT_DEGREES = list(range(1, 41)) + list(range(41, 1001, 37)) + [999, 1000] + LARGE


def exact_quantile(p, degrees):
    """The quantile to about 30 digits: the secant method at 40 digits on
    the regularized incomplete beta function, P(T > t) = I_x(n/2, 1/2) / 2
    with x = n / (n + t^2) (near p = 1/2 the central side, P(|T| < t) =
    I_y(1/2, n/2) with y = 1 - x), started at SciPy's quantile."""
    with mpmath.workdps(40):
        n = mpmath.mpf(degrees)
        half = mpmath.mpf(1) / 2
        p = mpmath.mpf(p)
        if p < 0.75:
            def equation(t):
                return mpmath.betainc(half, n / 2, 0, t * t / (n + t * t), regularized=True) - (2 * p - 1)
        else:
            def equation(t):
                return mpmath.betainc(n / 2, half, 0, n / (n + t * t), regularized=True) / 2 - (1 - p)
        start = mpmath.mpf(float(scipy.stats.t.ppf(float(p), degrees)))
        t = mpmath.findroot(equation, (start, start * (1 + mpmath.mpf(1e-7))), solver="secant", verify=False)
        return float(t)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True)
    args = parser.parse_args()
    cases = [(p, d) for d in list(range(1, 1001)) + LARGE for p in GRID]
    edges = [(0.5, 3, 0.0), (0.5, 1, 0.0), (1.0, 5, math.inf), (1.0, 1, math.inf),
             (0.4999999, 5, math.nan), (1.0000000000000002, 5, math.nan), (math.nan, 5, math.nan),
             (0.9, 0, math.nan), (0.9, -3, math.nan)]
    lines = ["%s %d" % (p.hex(), d) for p, d in cases] + ["%s %d" % (p.hex(), d) for p, d, _ in edges]
    out = subprocess.run([args.driver], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    got = [float.fromhex(v) for v in out.stdout.split()]
    if len(got) != len(lines):
        print("driver gave %d values for %d cases" % (len(got), len(lines)))
        return 1
    failures = []
    for (p, d, want), value in zip(edges, got[len(cases):]):
        same = (value != value and want != want) or value == want
        if not same or model.student_quantile(p, d) != value and want == want:
            failures.append("edge p=%r degrees=%d: %r, want %r" % (p, d, value, want))
    worst_scipy = worst_exact = 0.0
    exact_set = set(EXACT_DEGREES)
    for (p, d), value in zip(cases, got):
        mirror = model.student_quantile(p, d)
        if mirror.hex() != value.hex():
            failures.append("p=%r degrees=%d: C++ %s, model %s" % (p, d, value.hex(), mirror.hex()))
        ref = float(scipy.stats.t.ppf(p, d))
        err = abs(value - ref) / ref
        if p >= 0.51:
            worst_scipy = max(worst_scipy, err)
        if p >= 0.51 and not err <= 1e-8:
            failures.append("p=%r degrees=%d: %r, scipy %r (%.1e)" % (p, d, value, ref, err))
        if d in exact_set:
            ref = exact_quantile(p, d)
            err = abs(value - ref) / ref
            worst_exact = max(worst_exact, err)
            if not err <= (3e-14 if d <= 5000 else 1e-11):
                failures.append("p=%r degrees=%d: %r, exact %r (%.1e)" % (p, d, value, ref, err))
    print("%d quantiles: bits as the model's; largest relative difference %.2e from 40-digit values, "
          "%.2e from scipy.stats.t.ppf (p >= 0.51)" % (len(cases), worst_exact, worst_scipy))
    for f in failures[:30]:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
