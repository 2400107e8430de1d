"""How often the jackknife intervals of pooled fits cover the true spectrum.

Simulated AR(4) trials with a known spectrum: poles 0.95 exp(+-2 pi i 10/128)
(an alpha-like peak at 10 Hz) and 0.8 exp(+-2 pi i 2/128) (power rising
towards 0 Hz), unit innovations, sfreq 128 Hz, trials of 128 samples (1 s),
each started 300 samples before it is kept. Pooled order 4, bins 2 Hz wide
centred at 1, 3, ..., 39 Hz, 4 evaluation points each, mem's power. The true
binned spectrum is 1 / |A(z)|^2 averaged over the same evaluation points.
1000 seeded repetitions for T = 20 and for T = 40 trials, all of them in one
call (a channel per repetition). Coverage is the fraction of repetitions
whose 95 % interval holds the true value, averaged over the bins of each band
(by bin centre: delta 1-3, theta 5-7, alpha 9-13, beta 15-29, gamma 31-39
Hz).

Without detrending every band is within 93.4-95.6 %, and all bins together
94.6 % (T = 20) and 95.1 % (T = 40), each +-0.4 (table printed with -s). The
same fits with the factor (T - 1) left out of the variance cover 25-39 %,
and with the normal quantile in place of t 93.3 % (T = 20, four standard
errors low: caught) and 94.4 % (T = 40: t with 39 degrees is 2.023 against
1.960, too close for 1000 repetitions to tell). Eight other seeds gave the
same verdicts.

Removing each trial's mean, as the default detrending does, biases the low
bins of 1-s trials downwards (log P lower by 0.18 at 1-3 Hz against a
standard error of 0.12 at T = 20, 0.09 at T = 40), and the delta band's
coverage falls to 72 % and 53 %; the other bands stay at 93-95 %. The
interval is for the estimator's spread, and there the estimator's own mean
is not the true spectrum: the intervals cover that mean 94-95 % of the time.
"""

import math
from statistics import NormalDist

import numpy as np
import pytest

import reference_model as rm
from burgspec import psd_array_burg

SFREQ = 128.0
TIMES = 128
REPETITIONS = 1000
POLES = [0.95 * np.exp(2j * np.pi * 10 / SFREQ), 0.8 * np.exp(2j * np.pi * 2 / SFREQ)]
A = np.poly(POLES + [p.conjugate() for p in POLES]).real  # [1, a1, ..., a4]
GRID = dict(fmin=1.0, fmax=39.0, bin_width=2.0, evaluations_per_bin=4)
BANDS = (("delta", 1, 3), ("theta", 5, 7), ("alpha", 9, 13), ("beta", 15, 29), ("gamma", 31, 39))
LEVEL = 0.95
# Every band within the target; over all bins, within three standard errors
# of the level (the standard error from the spread of the repetitions' own
# coverage over the bins, which are not independent).
BAND_RANGE = (0.90, 0.98)


def simulate(rng, trials):
    """trials x repetitions x TIMES of the AR(4) process, each trial its own
    stretch of it."""
    start = 300
    noise = rng.standard_normal((trials, REPETITIONS, start + TIMES))
    x = np.zeros_like(noise)
    for t in range(noise.shape[-1]):
        x[..., t] = noise[..., t] - sum(A[i] * x[..., t - i] for i in range(1, 5) if t >= i)
    return np.ascontiguousarray(x[..., start:])


def true_binned(bins):
    """1 / |A(z)|^2 averaged over mem's evaluation points of each bin."""
    per_bin = GRID["evaluations_per_bin"]
    first, width = GRID["fmin"] / SFREQ, GRID["bin_width"] / SFREQ
    i = np.arange(bins)[:, None]
    f = np.arange(per_bin)[None, :] * width / per_bin + ((1.0 / per_bin - 1.0) * 0.5 + i) * width + first
    z = np.exp(2j * np.pi * f)
    return (1.0 / np.abs(np.polyval(A[::-1], z)) ** 2).mean(axis=1)


def covered(lower, upper, truth):
    return (lower <= truth) & (truth <= upper)


def summary(cover, freqs):
    """Coverage per band, over all bins, and the standard error of the latter."""
    bands = {name: cover[:, (freqs >= lo) & (freqs <= hi)].mean() for name, lo, hi in BANDS}
    per_repetition = cover.mean(axis=1)
    return bands, per_repetition.mean(), per_repetition.std(ddof=1) / math.sqrt(REPETITIONS)


def verdict(cover, freqs):
    """What is wrong with a coverage table: empty if nothing."""
    bands, overall, se = summary(cover, freqs)
    faults = ["%s %.3f" % (name, c) for name, c in bands.items() if not BAND_RANGE[0] <= c <= BAND_RANGE[1]]
    if not abs(overall - LEVEL) <= 3 * se:
        faults.append("all bins %.4f, %.1f standard errors from %.2f" % (overall, abs(overall - LEVEL) / se, LEVEL))
    return faults


@pytest.fixture(scope="module")
def study():
    """Per T and detrending: (freqs, truth, psds, lower, upper)."""
    runs = {}
    for trials in (20, 40):
        x = simulate(np.random.default_rng(20270103 + trials), trials)
        for detrend in (None, "mean"):
            psds, freqs, (lower, upper) = psd_array_burg(x, SFREQ, order=4, detrend=detrend, output="mem",
                                                         model="pooled", ci=LEVEL, n_jobs=-1, **GRID)
            runs[trials, detrend] = (freqs, true_binned(freqs.size), psds, lower, upper)
    return runs


def row(label, cover, freqs):
    bands, overall, se = summary(cover, freqs)
    return "%-22s" % label + " ".join("%6.1f" % (100 * bands[name]) for name, _, _ in BANDS) + \
        "   %5.1f +- %.1f" % (100 * overall, 100 * se)


def test_coverage_of_the_true_spectrum(study):
    print("\n95 %% jackknife intervals, AR(4), T trials of %d samples, order 4, %d repetitions: coverage %%"
          % (TIMES, REPETITIONS))
    print("%-22s" % "" + " ".join("%6s" % name for name, _, _ in BANDS) + "   all bins")
    normal = NormalDist().inv_cdf((1 + LEVEL) / 2)
    for trials in (20, 40):
        freqs, truth, psds, lower, upper = study[trials, None]
        cover = covered(lower, upper, truth)
        print(row("T = %d" % trials, cover, freqs))
        assert verdict(cover, freqs) == [], (trials, verdict(cover, freqs))
        # Wrong formulas from the same fits: the table rejects them.
        q = rm.student_quantile((1 + LEVEL) / 2, trials - 1)
        se = np.log(upper / psds) / q
        unscaled = se / math.sqrt(trials - 1)  # sqrt(ss / T), the factor (T - 1) missing
        without_factor = covered(psds * np.exp(-q * unscaled), psds * np.exp(q * unscaled), truth)
        with_normal = covered(psds * np.exp(-normal * se), psds * np.exp(normal * se), truth)
        print(row("  no (T-1) factor", without_factor, freqs))
        print(row("  normal quantile", with_normal, freqs))
        assert verdict(without_factor, freqs) != []
        # t with 19 degrees is 2.093 against 1.960: 1.8 points of coverage,
        # well resolved; with 39, 2.023: 0.6 points, within the noise of
        # 1000 repetitions.
        if trials == 20:
            assert verdict(with_normal, freqs) != []


def test_per_trial_mean_removal_biases_the_lowest_bins(study):
    print("\nthe same with each trial's mean removed: coverage %, and the low band's bias")
    for trials in (20, 40):
        freqs, truth, psds, lower, upper = study[trials, "mean"]
        cover = covered(lower, upper, truth)
        bands, _, _ = summary(cover, freqs)
        low = (freqs >= BANDS[0][1]) & (freqs <= BANDS[0][2])
        log_psds = np.log(psds[:, low])
        bias = np.mean(log_psds - np.log(truth[low]))
        se = np.mean(np.log(upper[:, low] / psds[:, low])) / rm.student_quantile((1 + LEVEL) / 2, trials - 1)
        # The interval's coverage of the estimator's own mean (its geometric mean over repetitions).
        own = covered(lower[:, low], upper[:, low], np.exp(log_psds.mean(axis=0))).mean()
        print(row("T = %d, mean removed" % trials, cover, freqs)
              + "   delta: log bias %.3f, se %.3f, covers its own mean %.1f %%" % (bias, se, 100 * own))
        assert all(BAND_RANGE[0] <= bands[name] <= BAND_RANGE[1] for name, _, _ in BANDS[1:])
        assert bands["delta"] < BAND_RANGE[0] and bias < -se and abs(own - LEVEL) < 0.02
