"""psd_array_burg(..., model='pooled', ci=level): jackknife intervals over
segments, bit for bit the repository's model on every path and thread count,
and the engine's own leave-one-out fits put together by the formulas."""

import math

import numpy as np
import pytest

import burgspec
import reference_model as rm
from burgspec import _engine, psd_array_burg
from conftest import THREADS, supported_paths

SFREQ = 128.0
GRID = dict(fmin=1.0, fmax=40.0, bin_width=3.0, evaluations_per_bin=2)


def epochs_with_gaps(seed, epochs=5, times=48):
    """Channels that take every branch: gaps, a rejected epoch, a segment
    shorter than the order, a tiny scale, silence, an infinity, nothing."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((epochs, 7, times))
    x[:, :, 1:] += 0.7 * x[:, :, :-1]
    x[0, 0, 10:14] = np.nan      # an artefact span: epoch 0 in two segments
    x[2, 0, :] = np.nan          # a rejected epoch
    x[1, 1, 45:] = np.nan        # an epoch cut short...
    x[1, 1, :42] = np.nan        # ... to a segment of 3 samples
    x[:, 2, :] *= 2.0 ** -40
    x[:, 3, :] = 0.0             # silent: P = 0, no interval
    x[3, 4, 7] = np.inf          # an infinite sample: NaN throughout
    x[:, 5, :] = np.nan          # no sample at all: NaN throughout
    x[:, 6, 20:22] = np.nan      # every epoch in two segments
    return x


def model_of(x, order, detrend, level):
    """The model's spectrum, lower and upper bounds and leave-one-out fits,
    channel by channel."""
    bins = rm.number_of_bins(GRID["fmin"], GRID["fmax"], GRID["bin_width"], SFREQ)
    out = {"spectrum": [], "lower": [], "upper": [], "log_se": [], "leave_one_out": []}
    for c in range(x.shape[1]):
        trials = [x[t, c].tolist() for t in range(x.shape[0])]
        result = rm.jackknife_spectrum(trials, order, detrend, GRID["fmin"] / SFREQ, bins,
                                       GRID["bin_width"] / SFREQ, GRID["evaluations_per_bin"], level)
        for key in out:
            out[key].append(result[key])
    return out


def same_bits(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and bool(np.all((a.view(np.int64) == b.view(np.int64)) | (np.isnan(a) & np.isnan(b))))


def segment_count(channel):
    """Runs of samples that are not NaN over a channel's epochs (epochs x times)."""
    present = ~np.isnan(channel)
    return int(sum(np.count_nonzero(row[1:] & ~row[:-1]) + row[0] for row in present))


@pytest.mark.parametrize("detrend, level", [(0, 0.95), (1, 0.5), (2, 0.999)])
def test_bounds_are_the_models_on_every_path_and_thread_count(detrend, level, simd_path):
    x = epochs_with_gaps(detrend)
    want = model_of(x, 6, detrend, level)
    assert np.all(np.isfinite(want["lower"][0])) and np.all(np.isnan(want["lower"][3]))
    for path in supported_paths():
        simd_path(path)
        for jobs in THREADS:
            psds, freqs, bounds = psd_array_burg(x, SFREQ, order=6, detrend=detrend, output="mem",
                                                 model="pooled", ci=level, n_jobs=jobs, **GRID)
            assert bounds.shape == (2,) + psds.shape and psds.shape == (7, freqs.size)
            assert same_bits(psds, want["spectrum"]), (path, jobs)
            assert same_bits(bounds[0], want["lower"]), (path, jobs)
            assert same_bits(bounds[1], want["upper"]), (path, jobs)
    # The density's bounds are scaled as the density is.
    psds, _, bounds = psd_array_burg(x, SFREQ, order=6, detrend=detrend, model="pooled", ci=level, **GRID)
    assert same_bits(psds, np.array(want["spectrum"]) * 2.0 / SFREQ)
    assert same_bits(bounds, np.array([want["lower"], want["upper"]]) * 2.0 / SFREQ)
    # Without ci, as before.
    assert len(psd_array_burg(x, SFREQ, order=6, model="pooled", **GRID)) == 2


def test_bounds_are_the_engines_leave_one_out_fits_put_together_by_the_formulas():
    x = epochs_with_gaps(3)
    order, detrend, level = 5, 1, 0.9
    parameters = burgspec._spectrum_parameters(x.shape[0] * x.shape[2], x.shape[1], SFREQ, GRID["fmin"],
                                               GRID["fmax"], order, GRID["bin_width"],
                                               GRID["evaluations_per_bin"], detrend)
    spectrum, _, lower, upper, log_se, fits = _engine.pooled_spectrum(x, parameters, 2, level, True)
    counts = [segment_count(x[:, c]) for c in range(x.shape[1])]
    assert counts == [5, 5, 5, 5, 5, 0, 10] and fits.shape == (7, 10, spectrum.shape[1])
    for c, count in enumerate(counts):
        assert np.all(np.isnan(fits[c, count:]))
        # Each fit is the pooled spectrum of the data with its segment NaN.
        spans = rm.segment_spans([x[t, c].tolist() for t in range(x.shape[0])])
        for t, (epoch, start, stop) in enumerate(spans):
            reduced = x[:, c:c + 1].copy()
            reduced[epoch, 0, start:stop] = np.nan
            alone, _ = psd_array_burg(reduced, SFREQ, order=order, detrend=detrend, output="mem",
                                      model="pooled", **GRID)
            assert same_bits(fits[c, t], alone[0]), (c, t)
        if count == 0:
            assert np.all(np.isnan(spectrum[c])) and np.all(np.isnan(lower[c]))
            continue
        q = rm.student_quantile((1 + level) / 2, count - 1)
        for b in range(spectrum.shape[1]):
            p, theta = spectrum[c, b], [math.log(v) if 0 < v < math.inf else math.nan for v in fits[c, :count, b]]
            total = 0.0  # the sums run in order, as the formulas say
            for v in theta:
                total += v
            mean = total / count
            ss = 0.0
            for v in theta:
                ss += (v - mean) * (v - mean)
            se = math.sqrt(ss * (count - 1) / count)
            usable = 0 < p < math.inf and all(0 < v < math.inf for v in fits[c, :count, b])
            want = (se, p * math.exp(-(q * se)), p * math.exp(q * se)) if usable else (math.nan,) * 3
            assert same_bits([log_se[c, b], lower[c, b], upper[c, b]], want), (c, b)
    assert np.all(np.isfinite(lower[[0, 1, 2, 6]])) and np.all(np.isnan(lower[[3, 4, 5]]))
    assert np.all(lower[[0, 1, 2, 6]] < spectrum[[0, 1, 2, 6]])
    assert np.all(spectrum[[0, 1, 2, 6]] < upper[[0, 1, 2, 6]])


def test_mne_epochs_with_rejected_spans_as_nan():
    mne = pytest.importorskip("mne")
    rng = np.random.default_rng(27)
    data = rng.standard_normal((3, 8 * 64))
    data[:, 1:] += 0.6 * data[:, :-1]
    info = mne.create_info(["C3", "Cz", "C4"], SFREQ, "eeg")
    raw = mne.io.RawArray(data * 1e-6, info, verbose="error")
    # One span inside epoch 1 (0.5-1 s), one that takes all of epoch 5 and
    # the start of 6.
    raw.set_annotations(mne.Annotations([0.6, 2.5], [0.1, 0.6], ["bad_blink", "bad_motion"]))
    gapped = raw.get_data(reject_by_annotation="NaN", verbose="error")
    x = gapped.reshape(3, 8, 64).transpose(1, 0, 2)  # epochs x channels x times, as Epochs.get_data()
    assert np.isnan(x[5]).all() and np.isnan(x[1, :, 14:24]).all() and np.isnan(x[6, :, 0]).all()
    assert not np.isnan(x[1, :, [0, -1]]).any() and not np.isnan(x[[0, 2, 3, 4, 7]]).any()
    psds, freqs, bounds = psd_array_burg(x, SFREQ, order=4, output="mem", model="pooled", ci=0.95, **GRID)
    want = model_of(np.ascontiguousarray(x), 4, 1, 0.95)
    assert same_bits(psds, want["spectrum"]) and same_bits(bounds, [want["lower"], want["upper"]])
    # Epoch 1 in two segments, epoch 5 in none: 8 for every channel.
    assert all(len(fits) == 8 for fits in want["leave_one_out"])
    assert np.all(np.isfinite(bounds)) and np.all(bounds[0] < psds) and np.all(psds < bounds[1])


def test_one_segment_is_an_error_naming_the_channel():
    x = np.random.default_rng(1).standard_normal((3, 2, 40))
    with pytest.raises(ValueError, match="Channel 1 has one segment"):
        psd_array_burg(x[0], SFREQ, order=4, model="pooled", ci=0.95, **GRID)  # one epoch
    x[1:, 1] = np.nan  # channel 2: its samples in epoch 0 only
    with pytest.raises(ValueError, match="Channel 2 has one segment"):
        psd_array_burg(x, SFREQ, order=4, model="pooled", ci=0.95, **GRID)
    x[0, 1, 20] = np.nan  # now two segments
    assert np.all(np.isfinite(psd_array_burg(x, SFREQ, order=4, model="pooled", ci=0.95, **GRID)[2]))


@pytest.mark.parametrize("ci, error, message", [
    (0.0, ValueError, r"ci must be the intervals' coverage, more than 0 and less than 1 \(e.g. 0.95\), not 0.0"),
    (1, ValueError, r"ci must .* not 1\."),
    (-0.5, ValueError, r"ci must .* not -0.5"),
    (95, ValueError, r"ci must .* not 95"),
    (math.nan, ValueError, r"ci must .* not nan"),
    (math.inf, ValueError, r"ci must .* not inf"),
    ("0.95", TypeError, r"ci must be a real number, not '0.95'"),
    (True, TypeError, r"ci must be a real number, not True"),
    ([0.95], TypeError, r"ci must be a real number"),
])
def test_bad_ci(ci, error, message):
    x = np.random.default_rng(2).standard_normal((3, 2, 40))
    with pytest.raises(error, match=message):
        psd_array_burg(x, SFREQ, order=4, model="pooled", ci=ci, **GRID)


def test_ci_needs_the_pooled_model():
    x = np.random.default_rng(2).standard_normal((3, 2, 40))
    with pytest.raises(ValueError, match=r"ci = 0.95 needs model='pooled'"):
        psd_array_burg(x, SFREQ, order=4, ci=0.95, **GRID)
    # A NumPy float is a level like any other.
    a = psd_array_burg(x, SFREQ, order=4, model="pooled", ci=np.float32(0.5), **GRID)[2]
    b = psd_array_burg(x, SFREQ, order=4, model="pooled", ci=float(np.float32(0.5)), **GRID)[2]
    assert same_bits(a, b)
