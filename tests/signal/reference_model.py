#!/usr/bin/env python3
"""Independent model of the spectral arithmetic, compared bit for bit with the C++.

The model redoes every floating-point operation of the power-of-two
normalisation of a channel outside the units' range, detrending, the Burg fit,
the evaluation grid and the binned power in the same order as the C++ must,
using Python floats (IEEE doubles) and the C library's cos, sin and log; also
the fit's reflection coefficients and per-stage powers, the order-selection
criteria formed from them and the choice of order.  A seeded
generator makes the cases, reference_driver computes them with mem::signal,
and every value is compared by its bits (any NaN equals any NaN).

    reference_model.py --self-test
    reference_model.py --driver path/to/reference_driver [--cases N] [--seed S]
"""

import argparse
import math
import multiprocessing
import random
import struct
import subprocess
import sys

EPS = 2.220446049250313e-16          # 2**-52
TAU = 9.999999682655225e-21          # float(1e-20) widened to double
POLE = 1.0000000200408773e+20        # float(1e20) widened to double
TWO_PI = 6.283185307179586
NAN = float("nan")
INF = float("inf")


# --- IEEE helpers: Python raises where C divides by zero --------------------

def div(a, b):
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return NAN
        return math.copysign(INF, math.copysign(1.0, a) * math.copysign(1.0, b))


def sqrt(x):
    if x != x:
        return x
    return math.sqrt(x)


def cmul(a, b):
    """(a + bi)(c + di) = (ac - bd) + (ad + bc)i, nothing special for inf/NaN."""
    return (a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0])


def cabs(a):
    return math.hypot(a[0], a[1])


# --- Polynomials and rational functions -------------------------------------

class Polynomial:
    def __init__(self, roots_known, constant, roots, coefficients):
        self.roots_known = roots_known
        self.constant = constant
        self.roots = list(roots)
        self.coefficients_cache = list(coefficients)

    @staticmethod
    def constant_poly(c):
        return Polynomial(True, c, [], [])

    @staticmethod
    def from_coefficients(cs):
        if len(cs) == 1:
            return Polynomial(True, cs[0], [], cs)
        return Polynomial(False, (1.0, 0.0), [], cs)

    @staticmethod
    def from_roots(roots, constant):
        return Polynomial(True, constant, roots, [])

    def coefficients(self):
        if not self.roots_known or self.coefficients_cache:
            return self.coefficients_cache
        n = len(self.roots)
        c = [(0.0, 0.0)] * (n + 1)
        # The list starts from the constant factor, so it describes the same
        # polynomial as the root form.
        c[0] = self.constant
        for r in self.roots:
            neg = (-r[0], -r[1])
            for j in range(n, 0, -1):
                p = cmul(c[j], neg)
                c[j] = (p[0] + c[j - 1][0], p[1] + c[j - 1][1])
            c[0] = cmul(c[0], neg)
        self.coefficients_cache = c
        return c

    def degree(self):
        if self.roots_known:
            return len(self.roots)
        return len(self.coefficients_cache) - 1

    def evaluate(self, z, skip):
        if self.roots_known and skip == 0:
            v = self.constant
            for r in self.roots:
                v = cmul(v, (z[0] - r[0], z[1] - r[1]))
            return v
        c = self.coefficients()
        v = (0.0, 0.0)
        w = (1.0, 0.0)
        for i in range(len(c) - skip):
            p = cmul(c[skip + i], w)
            v = (p[0] + v[0], p[1] + v[1])
            w = cmul(w, z)
        return v


class Ratpoly:
    def __init__(self, numerator, denominator):
        self.numerator = numerator
        self.denominator = denominator

    def evaluate(self, z):
        s = 0
        n = self.numerator.evaluate(z, 0)
        d = self.denominator.evaluate(z, 0)
        limit = self.denominator.degree()
        while cabs(d) < TAU and cabs(n) < TAU and s < limit:
            s += 1
            n = self.numerator.evaluate(z, s)
            d = self.denominator.evaluate(z, s)
        if cabs(d) < TAU:
            return (1.0, 0.0) if cabs(n) < TAU else (POLE, 0.0)
        if abs(d[1]) > abs(d[0]):
            r = div(d[0], d[1])
            t = d[0] * r + d[1]
            return (div(n[0] * r + n[1], t), div(n[1] * r - n[0], t))
        r = div(d[1], d[0])
        t = d[1] * r + d[0]
        return (div(n[1] * r + n[0], t), div(n[1] - n[0] * r, t))


# --- Units: a power-of-two normalisation ---------------------------------------

def normalising_exponent(x):
    """frexp's exponent of the largest magnitude, which x * 2**-e brings into
    [0.5, 1); 0 for a channel that is all zero or holds a NaN or an infinity."""
    largest = 0.0
    for v in x:
        if v != v or abs(v) == INF:
            return 0
        largest = max(largest, abs(v))
    return 0 if largest == 0.0 else math.frexp(largest)[1]


def unit_exponent(x):
    """e such that the channel is fitted as x * 2**-e: the normalising
    exponent, for every channel."""
    return normalising_exponent(x)


def ldexp(v, e):
    """C's ldexp: overflow gives an infinity (Python raises)."""
    try:
        return math.ldexp(v, e)
    except OverflowError:
        return math.copysign(INF, v)


def normalised(x, e):
    return list(x) if e == 0 else [ldexp(v, -e) for v in x]


def in_units(power, e):
    """A power of the normalised channel times 2**(2e); NaN stays NaN."""
    return power if e == 0 else ldexp(power, 2 * e)


def unit_free(power, fitted, normalising):
    """A power of the fit made with exponent `fitted` as the fully normalised
    channel's: what an order is chosen on."""
    return power if fitted == normalising else in_units(power, fitted - normalising)


# --- Detrending ---------------------------------------------------------------

def mean_detrend(y):
    n = len(y)
    if n == 0:
        return []
    total = 0.0
    for v in y:
        total = total + v
    mean = total / float(n)
    return [v - mean for v in y]


def linear_detrend(y):
    n = len(y)
    if n == 0:
        return []
    xs = [float(i) for i in range(n)]
    sxy = 0.0
    for i in range(n):
        sxy = sxy + xs[i] * y[i]
    sx = float(n * (n - 1) // 2)
    sxx = float((n - 1) * n * (2 * n - 1) // 6)
    sy = 0.0
    for v in y:
        sy = sy + v
    fn = float(n)
    b = div(sxy - div(sx * sy, fn), sxx - div(sx * sx, fn))
    a = div(sy - b * sx, fn)
    return [y[i] - (b * xs[i] + a) for i in range(n)]


def detrend(y, option):
    if option == 1:
        return mean_detrend(y)
    if option == 2:
        return linear_detrend(y)
    return list(y)


# --- Burg fit -----------------------------------------------------------------

def clamped(power):
    """Negative rounding clamped to 0 (a NaN stays NaN, -0.0 stays -0.0)."""
    return 0.0 if power < 0.0 else power


def burg_stages(x, order):
    """Returns (coefficients, power, reflections, powers) of the order-p fit.

    power is the final prediction-error power, clamped; reflections holds
    k1 .. kp; powers holds the power after each stage 0 .. p, each clamped as
    the final one is, so that powers[m] is the power an order-m fit returns.
    A record is the pooled fit over itself alone (pooled_burg_stages).
    """
    return pooled_burg_stages([x], order)


def pooled_segments(trials, option):
    """A channel's segments for the fit pooled over them, and its exponents.

    trials is a list of records; within each, the runs of samples between
    NaNs are the segments, in order.  The channel is normalised by its
    largest magnitude over every segment (an infinity anywhere leaves the
    exponents 0: its results are NaN), then each segment is detrended on its
    own (among others, a segment of one sample is left 0 by either detrending).  Returns (segments, fitted exponent, normalising exponent, infinite).
    """
    values = [v for record in trials for v in record if v == v]
    largest = max([abs(v) for v in values] + [0.0])
    infinite = largest == INF
    if infinite or largest == 0.0:
        e = full = 0
    else:
        full = math.frexp(largest)[1]
        e = full
    segments = []
    for record in trials:
        run = []
        for v in list(record) + [NAN]:
            if v == v:
                run.append(v)
            elif run:
                segments.append(detrend(normalised(run, e), option))
                run = []
    # Among other segments, a line through one sample leaves it 0 (its
    # formula gives 0 / 0); alone, it stays the single record's fit.
    if option == 2 and len(segments) > 1 and not infinite:
        segments = [[0.0] if len(s) == 1 else s for s in segments]
    return segments, e, full, infinite


def pooled_burg_stages(segments, order):
    """burg_stages pooled over segments: (coefficients, power, reflections, powers).

    At stage m each of the three sums (numerator, forward and backward
    energy) is one accumulator taken over the segments in order and within
    each over its samples in order, exactly the single-record loop run over
    the segments one after another; only segments longer than m take part,
    and a stage none takes part in has k = -1.  Each segment's errors are
    updated within its own span.  The first power is the sum of squares of
    every sample over their count; the error energies below 2**-52 give
    k = -1, and a negative power is clamped to 0.  With one segment this is
    the single-record recursion (burg_stages), whose engine paths the
    single-record comparisons hold to it.
    """
    total = sum(len(s) for s in segments)
    coeff = [0.0] * (order + 1)
    wkm = [0.0] * (order + 1)
    wk1 = [list(s) for s in segments]
    wk2 = [list(s[1:]) + [0.0] for s in segments]
    power = 0.0
    for s in segments:
        for v in s:
            power = power + v * v
    power = div(power, float(total))
    reflections = []
    powers = [clamped(power)]
    coeff[0] = 1.0
    for m in range(1, order + 1):
        k = -1.0
        num = s1 = s2 = 0.0
        taking = False
        for e1, e2 in zip(wk1, wk2):
            if len(e1) <= m:
                continue
            taking = True
            for i in range(len(e1) - m):
                num = num + e1[i] * e2[i]
                s1 = s1 + e1[i] * e1[i]
                s2 = s2 + e2[i] * e2[i]
        if taking:
            den = s2 + s1
            k = -1.0 if den < EPS else div(-(num + num), den)
        coeff[m] = k
        power = (1.0 - k * k) * power
        reflections.append(k)
        powers.append(clamped(power))
        for i in range(1, m):
            coeff[i] = k * wkm[m - i] + wkm[i]
        if m < order:
            wkm[1:m + 1] = coeff[1:m + 1]
            for e1, e2 in zip(wk1, wk2):
                for i in range(len(e1) - m - 1):
                    e1[i] = k * e2[i] + e1[i]
                    e2[i] = k * e1[i + 1] + e2[i + 1]
    return coeff, powers[-1], reflections, powers


def pooled_fit(trials, order, option):
    """The pooled model of one channel as the engine hands it back: filter,
    reflections, stage powers and final power in the samples' units, and
    the unit-free stage powers; every value NaN for a channel with no sample
    or an infinite one."""
    segments, e, full, infinite = pooled_segments(trials, option)
    coeff, power, reflections, powers = pooled_burg_stages(segments, order)
    if infinite or not segments:
        coeff = [NAN] * (order + 1)
        reflections = [NAN] * order
        powers = [NAN] * (order + 1)
        power = NAN
    return {
        "filter": coeff,
        "reflections": reflections,
        "stage_powers": [in_units(v, e) for v in powers],
        "final_power": [in_units(clamped(power), e)],
        "unit_free": [unit_free(v, e, full) for v in powers],
        "gain": sqrt(power),
        "exponent": e,
    }


def pooled_spectrum(trials, order, option, first, bins, width, per_bin):
    fit = pooled_fit(trials, order, option)
    h = transfer_function(fit["filter"], fit["gain"])
    points = evaluation_points(first, bins, width, per_bin)
    return [in_units(v, fit["exponent"]) for v in binned_power(h, points, bins, per_bin)]


# --- Jackknife intervals over segments ----------------------------------------

def segment_spans(trials):
    """(trial, start, stop) of each run of samples that are not NaN, trial 0's
    runs first, then trial 1's, ...: the segments the jackknife leaves out."""
    spans = []
    for index, record in enumerate(trials):
        start = None
        for i, v in enumerate(list(record) + [NAN]):
            if v == v and start is None:
                start = i
            elif v != v and start is not None:
                spans.append((index, start, i))
                start = None
    return spans


def exp(v):
    """The C library's exp, +inf where Python's raises on overflow."""
    try:
        return math.exp(v)
    except OverflowError:
        return INF


def without_segment(trials, span):
    index, start, stop = span
    reduced = [list(record) for record in trials]
    reduced[index][start:stop] = [NAN] * (stop - start)
    return reduced


def jackknife_spectrum(trials, order, option, first, bins, width, per_bin, level):
    """The pooled spectrum of one channel with jackknife intervals.

    Leave-one-out fit t is pooled_spectrum of the data with segment t
    (segment_spans) set to NaN.  Per bin, with P the pooled spectrum and P_t
    the leave-one-out ones: theta_t = log P_t, mean = (sum of theta_t in
    order) / T, ss = sum in order of (theta_t - mean)^2, se = sqrt(ss * (T -
    1) / T), q = student_quantile((1 + level) / 2, T - 1), lower = P *
    exp(-(q se)), upper = P * exp(q se); se, lower and upper are NaN where P
    or any P_t is not finite and positive.  A channel with no sample but NaN
    is NaN throughout; one with samples in fewer than two segments raises
    ValueError (the engine's SignalLength error).  Returns a dict of
    spectrum, lower, upper, log_se (lists of bins) and leave_one_out (T
    lists of bins)."""
    spectrum = pooled_spectrum(trials, order, option, first, bins, width, per_bin)
    spans = segment_spans(trials)
    count = len(spans)
    if count == 0:
        nothing = [NAN] * bins
        return dict(spectrum=spectrum, lower=list(nothing), upper=list(nothing),
                    log_se=list(nothing), leave_one_out=[])
    if count < 2:
        raise ValueError("fewer than two segments")
    fits = [pooled_spectrum(without_segment(trials, span), order, option, first, bins, width, per_bin)
            for span in spans]
    q = student_quantile((1 + level) / 2, count - 1)
    lower, upper, log_se = [], [], []
    for b in range(bins):
        values = [spectrum[b]] + [fit[b] for fit in fits]
        if not all(0.0 < v < INF for v in values):
            lower.append(NAN)
            upper.append(NAN)
            log_se.append(NAN)
            continue
        theta = [math.log(fit[b]) for fit in fits]
        total = 0.0
        for v in theta:
            total = total + v
        mean = total / float(count)
        ss = 0.0
        for v in theta:
            ss = ss + (v - mean) * (v - mean)
        se = math.sqrt(ss * float(count - 1) / float(count))
        lower.append(spectrum[b] * exp(-(q * se)))
        upper.append(spectrum[b] * exp(q * se))
        log_se.append(se)
    return dict(spectrum=spectrum, lower=lower, upper=upper, log_se=log_se, leave_one_out=fits)


def burg(x, order):
    """Returns (coefficients, gain) of gain / (1 + a1 z + ... + ap z^p)."""
    coeff, power, _, _ = burg_stages(x, order)
    return coeff, sqrt(power)


def transfer_function(coeff, gain):
    num = Polynomial.constant_poly((gain, 0.0))
    den = Polynomial.from_coefficients([(c, 0.0) for c in coeff])
    return Ratpoly(num, den)


# --- Order-selection criteria ---------------------------------------------------

CRITERIA = ("FPE", "AIC", "AICc", "BIC", "HQ", "CIC")


def log(v):
    """The C library's log, with log(0) = -inf and log of a negative value NaN."""
    if v != v:
        return v
    if v == 0.0:
        return -INF
    if v < 0.0:
        return NAN
    return math.log(v)


def criteria(powers, samples, lengths=None):
    """FPE, AIC, AICc, BIC, HQ and CIC of orders 0 .. p from the powers after each stage.

    Order m has q = m + 1 parameters and counts n samples; each value is
    formed in the written order, with +inf where the sample count leaves no
    degrees of freedom (FPE at n <= m + 1, AICc at n <= m + 2, HQ at n <= 2,
    every criterion at n = 0) unless the power is NaN: a NaN power leaves
    every criterion NaN, so that a NaN channel chooses no order.  CIC (ln v
    + max(prod (1 + v_i) / (1 - v_i) - 1, 3 sum v_i) over i = 0 .. m) takes
    v_i = 1 / d_i, and is +inf from the first stage with d_i <= 1 on.
    One record: n = samples, d_i = samples + 1 - i.  A pooled fit over
    segments of the given lengths L: n = sum of L > m, d_i = sum of
    L + 1 - i over L > i.
    """
    values = {name: [] for name in CRITERIA}
    product, total, defined = 1.0, 0.0, True
    for m, v in enumerate(powers):
        if lengths is None:
            count = samples
            d = samples + 1 - m if samples + 1 > m else 0
        else:
            count = sum(L for L in lengths if L > m)
            d = sum(L + 1 - m for L in lengths if L > m)
        n = float(count)
        q = float(m + 1)
        no_freedom = v if v != v else INF
        fpe = no_freedom if count <= m + 1 else div(v * (n + q), n - q)
        aic = n * log(v) + 2.0 * q
        aicc = no_freedom if count <= m + 2 else aic + div(2.0 * q * (q + 1.0), n - q - 1.0)
        bic = n * log(v) + q * log(n)
        hq = no_freedom if count <= 2 else n * log(v) + 2.0 * q * log(log(n))
        if d <= 1:
            defined = False
        else:
            w = 1.0 / float(d)
            product = product * div(1.0 + w, 1.0 - w)
            total = total + w
        if v != v:
            cic = NAN
        elif not defined:
            cic = INF
        else:
            finite_sample, asymptotic = product - 1.0, 3.0 * total
            cic = log(v) + (finite_sample if finite_sample > asymptotic else asymptotic)
        row = (fpe, aic, aicc, bic, hq, cic)
        if count == 0:
            row = (no_freedom,) * len(CRITERIA)
        for name, value in zip(CRITERIA, row):
            values[name].append(NAN if value != value else value)
    return values


def selected_order(values):
    """The order of the least value, the lowest order on ties; NaN and +Inf (an order the
    criterion cannot judge) are ignored, and nothing left gives NaN."""
    best = None
    for m, v in enumerate(values):
        if v < INF and (best is None or v < values[best]):
            best = m
    return NAN if best is None else float(best)


# --- Evaluation grid and binned power -------------------------------------------

def evaluation_points(first, bins, width, per_bin):
    points = []
    for i in range(bins):
        start = ((1.0 / float(per_bin) - 1.0) * 0.5 + float(i)) * width + first
        for j in range(per_bin):
            f = div(float(j) * width, float(per_bin)) + start
            theta = f * TWO_PI
            points.append((math.cos(theta), math.sin(theta)))
    return points


def binned_power(h, points, bins, per_bin):
    result = [0.0] * bins
    for i in range(bins):
        for j in range(per_bin):
            v = h.evaluate(points[i * per_bin + j])
            result[i] = (v[0] * v[0] + v[1] * v[1]) + result[i]
    return [r / float(per_bin) for r in result]


# --- Gateway arithmetic ---------------------------------------------------------

def number_of_bins(first, last, width, rate=1.0):
    first, last, width = first / rate, last / rate, width / rate
    return int(math.floor(((last - first) + EPS) / width + 1.0))


def bin_frequencies(first, width, bins, rate=1.0):
    first, width = first / rate, width / rate
    return [(float(i) * width + first) * rate for i in range(bins)]


# --- One case through the whole model --------------------------------------------

def model_case(case):
    samples, order, first, bins, width, per_bin, option = case
    e = unit_exponent(samples)
    y = detrend(normalised(samples, e), option)
    coeff, gain = burg(y, order)
    h = transfer_function(coeff, gain)
    points = evaluation_points(first, bins, width, per_bin)
    spectrum = [in_units(v, e) for v in binned_power(h, points, bins, per_bin)]
    flat_points = [part for p in points for part in p]
    return [
        ("exponent", [float(e)]),
        ("detrended", y),
        ("coeff", [part for c in coeff for part in (c, 0.0)]),
        ("gain", [gain, 0.0]),
        ("points", flat_points),
        ("spectrum", spectrum),
    ]


# --- Case generator ---------------------------------------------------------------

def ar_process(rng, n):
    order = rng.randint(1, 6)
    # Stable poles inside the unit circle, some close to it for sharp peaks.
    poles = []
    while len(poles) < order:
        radius = rng.choice([rng.uniform(0.1, 0.9), rng.uniform(0.95, 0.9999)])
        angle = rng.uniform(0.0, math.pi)
        if len(poles) + 2 <= order and rng.random() < 0.7:
            poles.append(complex(radius * math.cos(angle), radius * math.sin(angle)))
            poles.append(poles[-1].conjugate())
        else:
            poles.append(complex(rng.choice([-1.0, 1.0]) * radius, 0.0))
    a = [complex(1.0)]
    for r in poles:
        a = [(a[i] if i < len(a) else 0) - r * (a[i - 1] if i >= 1 else 0)
             for i in range(len(a) + 1)]
    a = [c.real for c in a]
    x = [0.0] * n
    for t in range(n):
        v = rng.gauss(0.0, 1.0)
        for i in range(1, len(a)):
            if t - i >= 0:
                v -= a[i] * x[t - i]
        x[t] = v
    return x


def signal(rng, n):
    kind = rng.choice(["gauss", "uniform", "constant", "zero", "nan", "large",
                       "tiny", "ar", "ar", "sine", "line", "integers", "inf"])
    if kind == "gauss":
        return [rng.gauss(rng.uniform(-5, 5), rng.uniform(0.01, 100)) for _ in range(n)]
    if kind == "uniform":
        return [rng.uniform(-1.0, 1.0) for _ in range(n)]
    if kind == "constant":
        c = rng.choice([1.0, -3.5, 0.1, rng.uniform(-1e3, 1e3)])
        return [c] * n
    if kind == "zero":
        return [rng.choice([0.0, -0.0]) for _ in range(n)]
    if kind == "nan":
        x = [rng.gauss(0.0, 1.0) for _ in range(n)]
        x[rng.randrange(n)] = NAN
        return x
    if kind == "inf":
        x = [rng.gauss(0.0, 1.0) for _ in range(n)]
        x[rng.randrange(n)] = rng.choice([INF, -INF])
        return x
    if kind == "large":
        scale = 10.0 ** rng.uniform(100, 307)
        return [rng.gauss(0.0, 1.0) * scale for _ in range(n)]
    if kind == "tiny":
        scale = 10.0 ** rng.uniform(-320, -150)
        return [rng.gauss(0.0, 1.0) * scale for _ in range(n)]
    if kind == "ar":
        return ar_process(rng, n)
    if kind == "sine":
        f = rng.uniform(0.0, 0.5)
        phase = rng.uniform(0.0, 2 * math.pi)
        noise = rng.choice([0.0, 1e-3, 0.1])
        return [math.sin(TWO_PI * f * t + phase) + noise * rng.gauss(0, 1) for t in range(n)]
    if kind == "line":
        c, d = rng.uniform(-10, 10), rng.uniform(-1, 1)
        return [c + d * t for t in range(n)]
    return [float(rng.randint(-3, 3)) for _ in range(n)]


def grid(rng):
    bins = rng.randint(1, 50)
    kind = rng.choice(["zero_to_half", "from_zero", "to_half", "random", "single"])
    if kind == "zero_to_half" and bins > 1:
        first, width = 0.0, 0.5 / (bins - 1)
    elif kind == "from_zero":
        first, width = 0.0, rng.uniform(1e-4, 0.5 / bins)
    elif kind == "to_half":
        width = rng.uniform(1e-4, 0.5 / bins)
        first = 0.5 - (bins - 1) * width
    elif kind == "single":
        bins, first, width = 1, rng.choice([0.0, 0.5, rng.uniform(0, 0.5)]), rng.uniform(1e-3, 0.5)
    else:
        first, width = rng.uniform(0.0, 0.5), rng.uniform(1e-4, 0.5)
    return first, bins, width


def make_cases(count, seed):
    rng = random.Random(seed)
    cases = []
    for _ in range(count):
        n = rng.choice([rng.randint(1, 8), rng.randint(1, 60), rng.randint(1, 600)])
        order = rng.choice([rng.randint(0, min(40, n - 1)), rng.randint(0, 40), n - 1, n])
        order = max(0, min(order, 40))
        first, bins, width = grid(rng)
        per_bin = rng.randint(1, 7)
        option = rng.randint(0, 2)
        cases.append((signal(rng, n), order, first, bins, width, per_bin, option))
    return cases


# --- Driver I/O and comparison -----------------------------------------------------

def driver_input(cases):
    lines = []
    for samples, order, first, bins, width, per_bin, option in cases:
        fields = [str(len(samples)), str(order), first.hex(), str(bins), width.hex(),
                  str(per_bin), str(option)] + [v.hex() for v in samples]
        lines.append(" ".join(fields))
    return "\n".join(lines) + "\n"


def parse_driver_output(text):
    """Splits the output into one list of (name, [values]) per case."""
    results = []
    current = None
    for line in text.splitlines():
        tokens = line.split()
        if not tokens:
            continue
        if tokens[0] == "case":
            current = []
            results.append(current)
            continue
        count = int(tokens[1])
        values = [float.fromhex(t) for t in tokens[2:]]
        if len(values) != count:
            raise ValueError("driver line '%s' holds %d values, announces %d"
                             % (tokens[0], len(values), count))
        current.append((tokens[0], values))
    return results


def same_bits(a, b):
    if a != a and b != b:
        return True
    return struct.pack("<d", a) == struct.pack("<d", b)


def hexf(v):
    return v.hex() if v == v else "nan"


def describe_case(index, case):
    samples, order, first, bins, width, per_bin, option = case
    shown = ", ".join(hexf(v) for v in samples[:8])
    more = ", ..." if len(samples) > 8 else ""
    return ("case %d: N=%d order=%d first=%s bins=%d width=%s per_bin=%d detrend=%d\n"
            "  samples: [%s%s]" % (index, len(samples), order, hexf(first), bins,
                                   hexf(width), per_bin, option, shown, more))


def compare_case(job):
    index, case, got = job
    expected = model_case(case)
    if [name for name, _ in got] != [name for name, _ in expected]:
        return "%s\n  driver sections %s" % (describe_case(index, case),
                                              [name for name, _ in got])
    for (name, want), (_, have) in zip(expected, got):
        if len(want) != len(have):
            return "%s\n  %s: model has %d values, driver %d" % (
                describe_case(index, case), name, len(want), len(have))
        for k, (w, h) in enumerate(zip(want, have)):
            if not same_bits(w, h):
                lo, hi = max(0, k - 2), min(len(want), k + 3)
                context = "\n".join("    [%d] model %-24s driver %s%s" % (
                    i, hexf(want[i]), hexf(have[i]),
                    "   <--" if i == k else "") for i in range(lo, hi))
                return "%s\n  first mismatch in %s[%d] (%r vs %r):\n%s" % (
                    describe_case(index, case), name, k, w, h, context)
    return None


def run_comparison(driver, count, seed, jobs):
    cases = make_cases(count, seed)
    proc = subprocess.run([driver], input=driver_input(cases), capture_output=True,
                          text=True, check=False)
    if proc.returncode != 0:
        print("driver failed with status %d:\n%s" % (proc.returncode, proc.stderr))
        return 1
    results = parse_driver_output(proc.stdout)
    if len(results) != len(cases):
        print("driver answered %d of %d cases" % (len(results), len(cases)))
        return 1
    work = [(i, cases[i], results[i]) for i in range(len(cases))]
    if jobs > 1:
        with multiprocessing.Pool(jobs) as pool:
            outcomes = pool.map(compare_case, work, chunksize=8)
    else:
        outcomes = [compare_case(w) for w in work]
    mismatches = [o for o in outcomes if o is not None]
    if mismatches:
        print(mismatches[0])
        print("%d of %d cases differ (seed %d)" % (len(mismatches), len(cases), seed))
        return 1
    values = sum(len(v) for r in results for _, v in r)
    print("%d cases, %d values identical to the model (seed %d)" % (len(cases), values, seed))
    return 0


# --- Student's t quantile (signal/StudentT.h) ---------------------------------

def _t_density_at_zero(degrees):
    n = float(degrees)
    pi = 3.141592653589793
    if degrees > 2000:
        x = n / 2
        r = 1 / x
        series = 1 + r * (-0.125 + r * (0.0078125 + r * (0.0048828125 + r * (
            -0.000640869140625 + r * -0.0015220642089843750))))
        return math.sqrt(x) * series / math.sqrt(n * pi)
    ratio = 1.0
    if degrees % 2 == 0:
        for k in range(1, degrees // 2):
            ratio = ratio * float(2 * k + 1) / float(2 * k)
        return ratio / 2 / math.sqrt(n)
    for k in range(1, degrees // 2 + 1):
        ratio = ratio * float(2 * k) / float(2 * k - 1)
    return ratio / pi / math.sqrt(n)


def _beta_fraction(x, a, b):
    tiny = 1e-300
    total, up, down = a + b, a + 1, a - 1
    c = 1.0
    d = 1 - total * x / up
    if abs(d) < tiny:
        d = tiny
    d = 1 / d
    h = d
    for m in range(1, 100001):
        m2 = 2.0 * m
        aa = m * (b - m) * x / ((down + m2) * (a + m2))
        d = 1 + aa * d
        if abs(d) < tiny:
            d = tiny
        c = 1 + aa / c
        if abs(c) < tiny:
            c = tiny
        d = 1 / d
        h = h * (d * c)
        aa = -(a + m) * (total + m) * x / ((a + m2) * (up + m2))
        d = 1 + aa * d
        if abs(d) < tiny:
            d = tiny
        c = 1 + aa / c
        if abs(c) < tiny:
            c = tiny
        d = 1 / d
        step = d * c
        h = h * step
        if abs(step - 1) <= 3e-16:
            break
    return h


def _t_evaluate(t, degrees, density_at_zero, upper):
    n = float(degrees)
    s = t * t / n
    density = density_at_zero * math.exp(-((n + 1) / 2) * math.log1p(s))
    if t * t * (n + 2) > 3 * n:
        tail = density * t * _beta_fraction(1 / (1 + s), n / 2, 0.5) / n
        probability = tail if upper else 1 - 2 * tail
    else:
        central = 2 * density * t * _beta_fraction(s / (1 + s), 0.5, n / 2)
        probability = 0.5 - central / 2 if upper else central
    return density, probability


def _rough_normal_quantile(p):
    if p < 0.02425:
        q = math.sqrt(-2 * math.log(p))
        return (((((-7.784894002430293e-03 * q - 3.223964580411365e-01) * q - 2.400758277161838e+00) * q
                  - 2.549732539343734e+00) * q + 4.374664141464968e+00) * q + 2.938163982698783e+00) / \
               ((((7.784695709041462e-03 * q + 3.224671290700398e-01) * q + 2.445134137142996e+00) * q
                 + 3.754408661907416e+00) * q + 1)
    q = p - 0.5
    r = q * q
    return (((((-3.969683028665376e+01 * r + 2.209460984245205e+02) * r - 2.759285104469687e+02) * r
              + 1.383577518672690e+02) * r - 3.066479806614716e+01) * r + 2.506628277459239e+00) * q / \
           (((((-5.447609879822406e+01 * r + 1.615858368580409e+02) * r - 1.556989798598866e+02) * r
              + 6.680131188771972e+01) * r - 1.328068155288572e+01) * r + 1)


def _hill_start(tail, degrees):
    n = float(degrees)
    pi = 3.141592653589793
    two_sided = 2 * tail
    a = 1 / (n - 0.5)
    b = 48 / (a * a)
    c = ((20700 * a / b - 98) * a - 16) * a + 96.36
    d = ((94.5 / (b + c) - 3) / b + 1) * math.sqrt(a * pi / 2) * n
    y = math.pow(d * two_sided, 2 / n)
    if y > 0.05 + a:
        x = _rough_normal_quantile(tail)
        y = x * x
        if degrees < 5:
            c = c + 0.3 * (n - 4.5) * (x + 0.6)
        c = (((0.05 * d * x - 5) * x - 7) * x - 2) * x + b + c
        y = (((((0.4 * y + 6.3) * y + 36) * y + 94.5) / c - y - 3) / b + 1) * x
        y = math.expm1(a * y * y)
    else:
        y = ((1 / (((n + 6) / (n * y) - 0.089 * d - 0.822) * (n + 2) * 3) + 0.5 / (n + 4)) * y - 1) \
            * (n + 1) / (n + 2) + 1 / y
    return math.sqrt(n * y)


def student_quantile(p, degrees):
    """StudentT::StudentQuantile: the p-quantile of Student's t, 0.5 <= p < 1
    (+inf at p = 1, NaN outside or below one degree), the same operations in
    the same order."""
    if not (0.5 <= p <= 1) or degrees < 1:
        return NAN
    if p == 1:
        return INF
    if p == 0.5:
        return 0.0
    tail = 1 - p
    central = 2 * p - 1
    pi = 3.141592653589793
    if degrees == 1:
        return math.tan(pi * (p - 0.5)) if p < 0.75 else 1 / math.tan(pi * tail)
    if degrees == 2:
        return central / math.sqrt(2 * p * tail)
    density_at_zero = _t_density_at_zero(degrees)
    upper = p > 0.75
    t = _hill_start(tail, degrees)
    for _ in range(50):
        density, probability = _t_evaluate(t, degrees, density_at_zero, upper)
        if upper:
            step = (probability - tail) / density
        else:
            step = (central - probability) / (2 * density)
        nxt = t + step
        if not nxt >= t / 2:
            nxt = t / 2
        if not nxt <= 2 * t:
            nxt = 2 * t
        done = abs(nxt - t) <= 1e-14 * t
        t = nxt
        if done:
            break
    return t


# --- The model's own checks against known answers -----------------------------------

def self_test():
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    def close(what, got, want, tol=1e-12):
        if not abs(got - want) <= tol * max(1.0, abs(want)):
            failures.append("%s: got %r, want about %r" % (what, got, want))

    check("bins 0..0.3 step 0.1", number_of_bins(0.0, 0.3, 0.1), 4)
    check("bins 0..0.3 step 0.1 without eps",
          int(math.floor((0.3 - 0.0) / 0.1 + 1.0)), 3)
    check("bins 8..30 step 2 at 160 Hz", number_of_bins(8.0, 30.0, 2.0, 160.0), 12)
    check("bins 0.5..0.5 step 0.1", number_of_bins(0.5, 0.5, 0.1), 1)
    freqs = bin_frequencies(8.0, 2.0, 12, 160.0)
    check("third frequency at 160 Hz", freqs[2], 12.000000000000002)
    check("fourth frequency of 0..0.3", bin_frequencies(0.0, 0.1, 4)[3], 3 * 0.1)

    c = Polynomial.from_coefficients([(1.0, 0.0), (-0.6, 0.0)])
    check("(1, -0.6) at 1", c.evaluate((1.0, 0.0), 0), (0.4, 0.0))
    check("(1, -0.6) skip 1", c.evaluate((0.3, 0.7), 1), (-0.6, 0.0))
    check("(1, -0.6) skip 2", c.evaluate((0.3, 0.7), 2), (0.0, 0.0))
    r = Polynomial.from_roots([(1.0, 0.0), (2.0, 0.0)], (3.0, 0.0))
    check("roots (1, 2) times 3 at 0", r.evaluate((0.0, 0.0), 0), (6.0, 0.0))
    r1 = Polynomial.from_roots([(1.0, 0.0), (2.0, 0.0)], (1.0, 0.0))
    check("coefficients of roots (1, 2)", r1.coefficients(),
          [(2.0, 0.0), (-3.0, 0.0), (1.0, 0.0)])

    one = (1.0, 0.0)
    pole = Ratpoly(Polynomial.constant_poly(one),
                   Polynomial.from_coefficients([one, (-1.0, 0.0)]))
    check("1 / (1 - z) at 1", pole.evaluate(one), (POLE, 0.0))
    zero = Ratpoly(Polynomial.constant_poly((0.0, 0.0)),
                   Polynomial.from_coefficients([one, (-1.0, 0.0)]))
    check("0 / (1 - z) at 1 is zero", abs(zero.evaluate(one)[0]) + abs(zero.evaluate(one)[1]), 0.0)
    zz = Ratpoly(Polynomial.from_coefficients([(0.0, 0.0), one]),
                 Polynomial.from_coefficients([(0.0, 0.0), one]))
    check("z / z at 0", zz.evaluate((0.0, 0.0)), (1.0, 0.0))
    empty = Ratpoly(Polynomial.constant_poly(one), Polynomial.from_coefficients([]))
    check("1 / empty", empty.evaluate((0.5, 0.5)), (POLE, 0.0))
    branch = Ratpoly(Polynomial.constant_poly(one), Polynomial.from_coefficients([(1.0, 2.0)]))
    close("1 / (1 + 2i) real part", branch.evaluate(one)[0], 0.2)
    close("1 / (1 + 2i) imaginary part", branch.evaluate(one)[1], -0.4)

    coeff, gain = burg([1.0, 3.0], 1)
    check("(1, 3) order 1 coefficients", coeff, [1.0, -0.6])
    close("(1, 3) order 1 power", gain * gain, 3.2)
    h = transfer_function(coeff, gain)
    spectrum = binned_power(h, evaluation_points(0.0, 3, 0.25, 1), 3, 1)
    close("(1, 3) at f = 0", spectrum[0], 20.0)
    close("(1, 3) at f = 0.25", spectrum[1], 3.2 / 1.36)
    close("(1, 3) at f = 0.5", spectrum[2], 1.25)
    coeff, gain = burg([1.0, -2.0, 3.0], 0)
    h = transfer_function(coeff, gain)
    for v in binned_power(h, evaluation_points(0.1, 4, 0.1, 3), 4, 3):
        close("order 0 bin", v, 14.0 / 3.0)
    coeff, gain = burg([0.0] * 6, 3)
    check("zeros order 3", (coeff, gain), ([1.0, 1.0, -1.0, -1.0], 0.0))
    h = transfer_function(coeff, gain)
    check("zeros spectrum", binned_power(h, evaluation_points(0.0, 3, 0.25, 2), 3, 2),
          [0.0, 0.0, 0.0])
    coeff, gain = burg([2.5] * 7, 2)
    check("constant signal gain", gain, 0.0)
    coeff, gain = burg([1.0, 2.0], 4)
    check("order beyond N: last reflection and gain", (coeff[4], gain), (-1.0, 0.0))

    coeff, power, reflections, powers = burg_stages([1.0, 3.0], 1)
    check("(1, 3) order 1 stages", (reflections, powers[0], powers[1] == power),
          ([-0.6], 5.0, True))
    close("(1, 3) order 1 final power", power, 3.2)
    check("zeros order 3 stages", burg_stages([0.0] * 6, 3)[2:], ([-1.0] * 3, [0.0] * 4))
    # Each stage's power and reflection are what a fit of that order returns,
    # and the prefix of stages does not depend on the order asked for.
    rng = random.Random(7)
    for case in range(60):
        x = signal(rng, rng.randint(1, 40))
        top = rng.randint(0, len(x) - 1)
        coeff, power, reflections, powers = burg_stages(x, top)
        check("case %d: one power per stage and one reflection per order" % case,
              (len(powers), len(reflections)), (top + 1, top))
        for m in range(top + 1):
            c_m, p_m, k_m, e_m = burg_stages(x, m)
            if not same_bits(powers[m], p_m) or not same_bits(burg(x, m)[1], sqrt(powers[m])):
                failures.append("case %d: power after stage %d is %r, an order-%d fit gives %r"
                                % (case, m, powers[m], m, p_m))
            if m and not same_bits(reflections[m - 1], c_m[m]):
                failures.append("case %d: k%d is %r, a(%d) of the order-%d fit %r"
                                % (case, m, reflections[m - 1], m + 1, m, c_m[m]))
            prefix = reflections[:m] + powers[:m + 1]
            if not all(same_bits(a, b) for a, b in zip(k_m + e_m, prefix)):
                failures.append("case %d: stages 0..%d depend on the order asked for" % (case, m))

    # One segment is the single-record fit; segments are independent spans.
    rng = random.Random(11)
    for case in range(40):
        x = signal(rng, rng.randint(1, 40))
        x = [v for v in x if v == v] or [1.0]
        top = rng.randint(0, len(x) - 1)
        option = rng.randint(0, 2)
        single = burg_stages(detrend(normalised(x, unit_exponent(x)), option), top)
        pooled = pooled_burg_stages(pooled_segments([x], option)[0], top)
        if not all(same_bits(a, b) for a, b in zip(single[0] + single[2] + single[3],
                                                   pooled[0] + pooled[2] + pooled[3])):
            failures.append("case %d: one segment differs from the single record" % case)
    segments, e, _, _ = pooled_segments([[1.0, NAN, 2.0, 4.0], [NAN, 3.0]], 0)
    check("segments between NaNs, normalised by the largest of all", (segments, e),
          ([[0.125], [0.25, 0.5], [0.375]], 3))
    coeff, power, reflections, powers = pooled_burg_stages([[1.0, 3.0], [2.0, -1.0, 5.0]], 2)
    close("pooled first power", powers[0], 40.0 / 5.0)
    # Products within each segment only: 1*3, 2*-1, -1*5.
    close("pooled k1", reflections[0], -2.0 * (3.0 - 2.0 - 5.0) / ((1.0 + 4.0 + 1.0) + (9.0 + 1.0 + 25.0)))
    check("no sample: NaN", math.isnan(pooled_fit([[NAN, NAN]], 1, 0)["final_power"][0]), True)
    check("an infinity: NaN", math.isnan(pooled_fit([[1.0, INF, 2.0]], 1, 0)["filter"][0]), True)

    fpe, aic, aicc, bic, hq, cic = (criteria([2.0, 2.0], 10)[name][1] for name in CRITERIA)
    close("HQ of v = 2, N = 10, m = 1", hq, 10.0 * math.log(2.0) + 4.0 * math.log(math.log(10.0)))
    # v_0 = 1/11, v_1 = 1/10: the product's term (12/10)(11/9) - 1 = 7/15
    # exceeds 3 (1/11 + 1/10) = 63/110.
    close("CIC of v = 2, N = 10, m = 1", cic, math.log(2.0) + max(12.0 / 10.0 * 11.0 / 9.0 - 1.0, 63.0 / 110.0))
    # Segments of 6, 3 and 1 samples: order 2 counts 6 + 3, and
    # d_0 = 7 + 4 + 2, d_1 = 6 + 3, d_2 = 5 + 2.
    pooled = criteria([1.0, 0.5, 0.25, 0.2], None, [6, 3, 1])
    v = [1.0 / 13.0, 1.0 / 9.0, 1.0 / 7.0]
    close("pooled AIC of order 2", pooled["AIC"][2], 9.0 * math.log(0.25) + 6.0)
    close("pooled CIC of order 2", pooled["CIC"][2], math.log(0.25) + max(
        math.prod((1 + w) / (1 - w) for w in v) - 1.0, 3.0 * sum(v)))
    check("pooled order 3: only the segment of 6, d_3 = 4", pooled["BIC"][3],
          6.0 * math.log(0.2) + 4.0 * math.log(6.0))
    check("no segment longer than the order: unjudged",
          criteria([1.0, 0.5, 0.5], None, [2, 1])["AIC"][2], INF)
    one = criteria([1.0, 0.5, 0.25], 9)
    check("one segment is the single record", criteria([1.0, 0.5, 0.25], None, [9]), one)
    close("FPE of v = 2, N = 10, m = 1", fpe, 3.0)
    close("AIC of v = 2, N = 10, m = 1", aic, 10.0 * math.log(2.0) + 4.0)
    close("AICc of v = 2, N = 10, m = 1", aicc, aic + 12.0 / 7.0)
    close("BIC of v = 2, N = 10, m = 1", bic, 10.0 * math.log(2.0) + 2.0 * math.log(10.0))
    # N = 3: order 1 still has a finite FPE but no AICc, order 2 neither, also
    # where the power is 0 and the formulas would give 0 / 0 or -inf + inf.
    short = criteria([1.0, 0.0, 0.0], 3)
    check("N = 3: FPE", short["FPE"], [2.0, 0.0, INF])
    check("N = 3: AICc of orders 1 and 2", short["AICc"][1:], [INF, INF])
    check("N = 3: AICc of order 0", short["AICc"][0], 3.0 * math.log(1.0) + 2.0 + 4.0)
    zero = criteria([0.0, 0.0], 5)
    check("zero power", [zero[name][1] for name in CRITERIA], [0.0, -INF, -INF, -INF, -INF, -INF])
    lost = criteria([NAN, NAN], 2)
    check("NaN power, also without degrees of freedom",
          [math.isnan(v) for name in CRITERIA for v in lost[name]], [True] * 2 * len(CRITERIA))
    check("NaN power chooses no order", math.isnan(selected_order(lost["FPE"])), True)

    def same(a, b):
        return all(same_bits(u, v) for u, v in zip(a, b)) and len(a) == len(b)

    for values, want in (([3.0, 1.0, 1.0, 2.0], 1.0), ([NAN, 2.0, NAN, 1.0], 3.0),
                         ([NAN, NAN], NAN), ([], NAN), ([INF, INF], NAN),
                         ([INF, 7.0, INF], 1.0), ([INF, NAN, NAN], NAN),
                         ([-INF, -INF, 5.0], 0.0), ([5.0, NAN, -INF], 2.0),
                         ([0.0, -0.0], 0.0)):
        check("selected order of %r" % values, same([selected_order(values)], [want]), True)
    # An exactly predictable channel selects the lowest order that predicts it.
    powers = burg_stages([2.5] * 7, 3)[3]
    check("constant channel powers", powers, [6.25, 0.0, 0.0, 0.0])
    check("constant channel selects order 1",
          [selected_order(v) for v in criteria(powers, 7).values()], [1.0] * len(CRITERIA))

    check("exponent of every finite channel",
          [unit_exponent([v, 0.0]) for v in (2.0 ** -20, 2.0 ** 20, -1e-5, 0.75, 1.0, 1.5e-13, -2.0 ** 20 * 1.5,
                                             5e-324)],
          [-19, 21, -16, 0, 1, -42, 21, -1073])
    check("exponent of an all-zero channel", [unit_exponent([0.0, -0.0])], [0])
    check("exponent of a channel with a NaN or an infinity",
          [unit_exponent([1e-13, v]) for v in (NAN, -INF)], [0, 0])
    check("normalised MEG", normalised([1.5e-13, -3e-14], -42), [ldexp(1.5e-13, 42), ldexp(-3e-14, 42)])
    check("powers back in units", [in_units(0.75, -42), in_units(1.0, 600)], [0.75 * 2.0 ** -84, INF])

    points = evaluation_points(0.2, 1, 0.1, 2)
    close("K = 2 first point", math.atan2(points[0][1], points[0][0]) / TWO_PI, 0.175)
    close("K = 2 second point", math.atan2(points[1][1], points[1][0]) / TWO_PI, 0.225)

    check("mean detrend (1, 3)", mean_detrend([1.0, 3.0]), [-1.0, 1.0])
    check("linear detrend (1, 3)", linear_detrend([1.0, 3.0]), [0.0, 0.0])
    check("linear detrend of one sample is NaN", math.isnan(linear_detrend([4.0])[0]), True)
    line = linear_detrend([5.0 + 0.25 * i for i in range(5000)])
    check("linear detrend of a long line", max(abs(v) for v in line) < 1e-9, True)

    for f in failures:
        print("self-test: " + f)
    print("self-test: %s" % ("FAILED" if failures else "passed"))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", help="path of reference_driver")
    parser.add_argument("--cases", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--jobs", type=int, default=min(8, multiprocessing.cpu_count()))
    parser.add_argument("--self-test", action="store_true",
                        help="check the model against known answers only")
    args = parser.parse_args()
    status = self_test()
    if status or args.self_test:
        return status
    if not args.driver:
        parser.error("--driver is required unless --self-test is given")
    return run_comparison(args.driver, args.cases, args.seed, args.jobs)


if __name__ == "__main__":
    sys.exit(main())
