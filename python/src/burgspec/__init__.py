"""Maximum-entropy (Burg) power spectra and autoregressive models for NumPy.

The same engine and the same bits as the Octave/MATLAB modules ``mem`` and
``memfit``, in NumPy's and MNE-Python's conventions: time on the last axis,
any leading shape (channels, or epochs x channels), ``sfreq`` in Hz and
``n_jobs`` as MNE means it.

- :func:`psd_array_burg`: binned power spectral densities,
  ``(psds, freqs)``, as MNE's ``psd_array_welch`` returns them;
- :func:`burg_fit`: the models and the order-selection criteria of every
  order up to a maximum, as a :class:`BurgFit`;
- :func:`mem`: ``mem(signal, parms)`` of MATLAB, for porting scripts.
"""

import math
import numbers
import operator
import os
from typing import Dict, NamedTuple

import numpy as np

from . import _engine

__all__ = ["psd_array_burg", "burg_fit", "BurgFit", "mem", "CRITERIA"]
__version__ = "2.0.0"

#: The order-selection criteria of :func:`burg_fit`, in this order.
CRITERIA = tuple(_engine.criterion_names)

_DETREND = {"none": 0, "mean": 1, "constant": 1, "linear": 2}
# MNE's name for the one-sided density ("density", this package's name for it
# before, means the same), and mem's own binned power.
_OUTPUTS = {"power": "density", "density": "density", "mem": "mem"}
_VERBOSE_LEVELS = ("DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL")

# mem's bounds on one call's grid (the engine's own, checked here too so that
# the messages can name the arguments).
_EPS = float(np.finfo(np.float64).eps)
_MAX_INT32 = 2**31 - 1
_MAX_EVALUATION_POINTS = 2**26
_MAX_SPECTRUM_VALUES = 2**28

# The engine's pool is stopped before os.fork (and multiprocessing's fork)
# and restarts at the next call, so a child never waits for threads it does
# not have.
if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_engine.before_fork, after_in_parent=_engine.after_fork,
                        after_in_child=_engine.after_fork)


def _samples(x, name="x"):
    """x as an aligned C-order float64 array (no copy if it is one): real numbers only."""
    _refuse_masked(x, name)
    array = np.asarray(x)
    kind = array.dtype.kind
    if kind == "c":
        raise TypeError(f"{name} is complex: pass its real part (x.real) or its magnitude explicitly.")
    if kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}.")
    if array.ndim == 0:
        raise ValueError(f"{name} must have at least one dimension, time being the last.")
    # Aligned too: a buffer unpickled out of band (a Dask worker's) can start
    # at any byte, and the engine reads whole doubles.
    return np.require(array, dtype=np.float64, requirements=["C_CONTIGUOUS", "ALIGNED"])


def _refuse_masked(x, name):
    # np.asarray would drop the mask and compute over the masked values too.
    if isinstance(x, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array, whose mask would be ignored: pass np.ma.getdata({name}) to "
                        f"use every value, or {name}.filled(value), or leave out the masked samples.")


def _integer(value, name):
    """An int, as MNE and NumPy take one: ints and NumPy integers, not floats
    or bools."""
    if type(value) is int:  # the common case, quickly
        return value
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an int, not {value!r}.")
    try:
        return int(operator.index(value))
    except TypeError:
        raise TypeError(f"{name} must be an int, not {value!r} ({type(value).__name__}).") from None


def _number(value, name):
    """A real number as a float: ints, floats and NumPy's, not bools or strings."""
    if type(value) is float:  # the common case, quickly
        return value
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {value!r} ({type(value).__name__}).")
    return float(value)


def _threads(n_jobs):
    """MNE's n_jobs as the engine's thread count (0: every core)."""
    if n_jobs is None:
        return 1
    jobs = _integer(n_jobs, "n_jobs")
    if jobs == -1:
        return 0
    if jobs < -1:
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
        return max(1, cores + 1 + jobs)
    if jobs == 0:
        raise ValueError("n_jobs must be None, a positive count, or negative to count back from every core, "
                         "not 0.")
    return min(jobs, 1 << 16)  # the engine takes at most 1024


def _detrend_code(detrend):
    """The engine's detrend option of a name, or of 0, 1 or 2 (mem's numbers)."""
    if isinstance(detrend, str):
        code = _DETREND.get(detrend.lower())
    elif detrend is None or detrend is False:
        code = 0
    else:
        code = _integer(detrend, "detrend")
    if code not in (0, 1, 2):
        raise ValueError(f"detrend must be None, 'mean' (or 'constant'), 'linear', or mem's 0, 1 or 2, "
                         f"not {detrend!r}.")
    return code


def _check_verbose(verbose):
    """verbose as MNE takes it (the package logs nothing, so it changes nothing)."""
    if verbose is None or isinstance(verbose, (bool, int, np.integer)):
        return
    if isinstance(verbose, str) and verbose.upper() in _VERBOSE_LEVELS:
        return
    raise ValueError(f"verbose must be None, a bool, or a logging level's name or number, not {verbose!r}.")


def _model_order(order, n_times, name, count="n_times"):
    """A model order for signals of n_times samples, as an int."""
    order = _integer(order, name)
    if order < 0:
        raise ValueError(f"{name} must be 0 or more, not {order}.")
    if order >= n_times:
        raise ValueError(f"{name} must be less than the number of samples ({count} = {n_times}), not {order}.")
    if order > _MAX_INT32:
        raise ValueError(f"{name} must be at most {_MAX_INT32}, not {order}.")
    return order


def _spectrum_parameters(n_times, n_channels, sfreq, fmin, fmax, order, bin_width, evaluations_per_bin,
                         detrend):
    """The engine's parameters of psd_array_burg's arguments, each checked with
    a message that names it. The range checks are mem's, on the same values
    divided by sfreq, so that the engine never refuses what passes here."""
    sfreq = _number(sfreq, "sfreq")
    fmin, fmax, bin_width = _number(fmin, "fmin"), _number(fmax, "fmax"), _number(bin_width, "bin_width")
    per_bin = _integer(evaluations_per_bin, "evaluations_per_bin")
    if not 0 < sfreq < math.inf:
        raise ValueError(f"sfreq must be a positive, finite sampling rate in Hz, not {sfreq!r}.")
    order = _model_order(order, n_times, "order")
    half = sfreq / 2
    if not 0 < bin_width / sfreq <= 0.5:
        raise ValueError(f"bin_width must be more than 0 and at most sfreq / 2 = {half!r} Hz, not {bin_width!r}.")
    if not 0 <= fmin / sfreq <= 0.5:
        raise ValueError(f"fmin must be from 0 to sfreq / 2 = {half!r} Hz, not {fmin!r}.")
    if math.isnan(fmax):
        raise ValueError(f"fmax must be a number of Hz (np.inf: up to sfreq / 2), not {fmax!r}.")
    # As MNE: an fmax beyond the signal's frequencies ends at the last of them.
    if fmax / sfreq > 0.5:
        fmax = half
    if fmin / sfreq > fmax / sfreq:
        raise ValueError(f"fmax must be at least fmin = {fmin!r} Hz, not {fmax!r}.")
    if per_bin < 1:
        raise ValueError(f"evaluations_per_bin must be 1 or more, not {per_bin}.")
    code = _detrend_code(detrend)
    # mem's bin count, in its own order of operations.
    first, last, width = fmin / sfreq, fmax / sfreq, bin_width / sfreq
    count = (last - first + _EPS) / width + 1.0
    if not count < _MAX_INT32 + 1.0:
        raise ValueError(f"bin_width = {bin_width!r} Hz is too small for the bins from fmin = {fmin!r} to "
                         f"fmax = {fmax!r} Hz: they would be more than {_MAX_INT32}.")
    bins = math.floor(count)
    if bins * per_bin > _MAX_EVALUATION_POINTS:
        raise ValueError(f"bin_width = {bin_width!r} Hz and evaluations_per_bin = {per_bin} make {bins} bins of "
                         f"{per_bin} points: at most {_MAX_EVALUATION_POINTS} points in all.")
    if n_channels > 0 and bins > _MAX_SPECTRUM_VALUES // n_channels and bins > n_times:
        raise ValueError(f"bin_width = {bin_width!r} Hz makes {bins} bins for each of {n_channels} signals: a "
                         f"spectrum beyond {_MAX_SPECTRUM_VALUES} values must not be larger than x.")
    # In the order of the fields (model_order, first_bin_center,
    # last_bin_center, bin_width, evaluations_per_bin, detrend, sampling_rate):
    # by position, a microsecond less than by name.
    return _engine.SpectrumParameters(order, fmin, fmax, bin_width, per_bin, code, sfreq)


_MODELS = ("each", "pooled")


def _model_kind(model):
    if not (isinstance(model, str) and model in _MODELS):
        raise ValueError(f"model must be 'each' (one model per signal) or 'pooled' (one model per channel "
                         f"over its epochs, NaN samples as gaps), not {model!r}.")
    return model == "pooled"


def _epochs(x):
    """x for a pooled fit as C-order float64 epochs x channels x times: a 2-D
    array is one epoch, and a masked array's masked samples are gaps (NaN)."""
    if isinstance(x, np.ma.MaskedArray):
        data = np.ma.getdata(x)
        if data.dtype.kind not in "biuf":
            _samples(data)  # its TypeError
        x = x.astype(np.float64).filled(np.nan)
    samples = _samples(x)
    if samples.ndim == 2:
        samples = samples[np.newaxis]
    if samples.ndim != 3:
        raise ValueError(f"x must be epochs x channels x times (n_epochs, n_channels, n_times) for "
                         f"model='pooled', not of shape {samples.shape}.")
    return samples


def _ci_level(ci, pooled):
    """ci as the engine's level: None, or a coverage strictly between 0 and 1."""
    if ci is None:
        return None
    if not pooled:
        raise ValueError(f"ci = {ci!r} needs model='pooled': the intervals come from the pooled fits that leave "
                         f"out one epoch or segment each.")
    level = _number(ci, "ci")
    if not 0 < level < 1:
        raise ValueError(f"ci must be the intervals' coverage, more than 0 and less than 1 (e.g. 0.95), "
                         f"not {ci!r}.")
    return level


def _channels(samples):
    """samples (..., n_times) as channels x times, and the leading shape."""
    leading = samples.shape[:-1]
    return samples.reshape(int(np.prod(leading)), samples.shape[-1]), leading


def psd_array_burg(x, sfreq, fmin=0.0, fmax=np.inf, *, order, bin_width, evaluations_per_bin=1,
                   detrend="mean", output="power", model="each", ci=None, n_jobs=None, verbose=None):
    """Maximum-entropy (Burg) power spectral densities of arrays, in MNE's conventions.

    Each signal (the last axis of ``x``) gets the autoregressive model of the
    given order that Burg's recursion fits to it, and the model's power
    spectrum is averaged over ``evaluations_per_bin`` equally spaced points
    inside each frequency bin. The numbers are those of ``mem`` in Octave or
    MATLAB, bit for bit, on every instruction set and thread count.

    Parameters
    ----------
    x : array_like, shape (..., n_times)
        Real signals, time last: channels, or epochs x channels, of any
        real numeric dtype and memory layout (converted once to C-order
        float64; no copy if it is that already). Complex, object and string
        arrays raise TypeError, and so do masked arrays (their mask would
        be ignored).
    sfreq : float
        Sampling rate in Hz, positive and finite.
    fmin, fmax : float
        Centres of the first and last bin in Hz, as MNE's ``fmin`` and
        ``fmax``: ``fmax`` beyond ``sfreq / 2`` (the default ``np.inf``
        included) is ``sfreq / 2``. The last bin is the last whole step of
        ``bin_width`` from ``fmin`` that does not pass ``fmax``.
    order : int
        Model order, from 0 to ``n_times - 1``.
    bin_width : float
        Width of the bins (and step between their centres) in Hz.
    evaluations_per_bin : int
        Points averaged in each bin (1: the spectrum at the bin centre).
    detrend : {'mean', 'linear', None}
        What is removed from each signal before the fit (``'constant'``
        means ``'mean'``; 0, 1, 2 are mem's numbers for none, mean, linear).
    output : {'power', 'mem'}
        ``'power'``, as in MNE: the one-sided power spectral density in
        units**2 / Hz, ``2 * S / sfreq``, doubled at every bin, 0 Hz and
        sfreq / 2 included (``'density'`` is the same). ``'mem'``: mem's
        own binned power S in units**2 (two-sided, per unit of normalised
        frequency), bit for bit what ``mem`` returns.
    model : {'each', 'pooled'}
        ``'each'``: one model per signal. ``'pooled'``: ``x`` is an epochs
        array (n_epochs, n_channels, n_times) (2-D: one epoch), and each
        channel gets one model fitted over all its epochs at once by Burg's
        recursion over segments; NaN samples (MNE's
        ``reject_by_annotation="NaN"``) and a masked array's masked samples
        are gaps, the runs between them being segments too. ``psds`` is
        then (n_channels, n_bins). See :func:`burg_fit` for the arithmetic.
    ci : float | None
        With ``model='pooled'``, the coverage of two-sided jackknife
        confidence intervals (e.g. 0.95), strictly between 0 and 1; they
        come back as a third result. None (the default): no intervals. See
        Notes for how they are made.
    n_jobs : int | None
        The most threads to use (a call too small to gain uses fewer): None
        or 1, one; -1, every core this process may use; -2,
        all but one, and so on. MEM_THREADS is not read; MEM_SIMD is.
    verbose : bool | str | int | None
        Accepted as MNE's functions accept it; nothing is logged.

    Returns
    -------
    psds : ndarray, shape (..., n_bins)
        The spectra, the leading shape of ``x`` first.
    freqs : ndarray, shape (n_bins,)
        Bin centres in Hz: ``fmin + i * bin_width`` rounded once, so that
        with whole or binary-fraction ``fmin`` and ``bin_width`` they are
        exact and a mask such as ``(freqs >= 8) & (freqs <= 12)`` selects
        what it says. (The spectrum is evaluated at mem's points, which
        carry the rounding of the division by ``sfreq``; ``mem`` returns
        those as its frequencies.)
    ci_bounds : ndarray, shape (2, n_channels, n_bins)
        Only with ``ci``: ``ci_bounds[0]`` the lower and ``ci_bounds[1]``
        the upper bound of each bin, in the units of ``psds`` (MNE's
        layout of confidence bands).

    Notes
    -----
    The intervals (``ci``) are the jackknife over segments (D. J. Thomson
    and A. D. Chave, "Jackknifed error estimates for spectra, coherences,
    and transfer functions", in S. Haykin (ed.), Advances in Spectrum
    Analysis and Array Processing, vol. 1, Prentice Hall, 1991, pp.
    58-113). A channel's segments are its runs of samples that are not NaN,
    epoch 0's first, then epoch 1's, ...; T is their count. Fit t is the
    pooled fit of the channel with segment t replaced by NaN, exactly what
    ``model='pooled'`` returns for that data. For each bin, with P the
    pooled spectrum and P_t that of fit t (mem's power, in this order):
    theta_t = log P_t; mean = (theta_0 + ... + theta_(T-1)) / T;
    ss = sum of (theta_t - mean)**2; se = sqrt(ss * (T - 1) / T), the
    jackknife standard error of log P; q = the quantile of Student's t
    with T - 1 degrees of freedom at (1 + ci) / 2; lower = P * exp(-q se),
    upper = P * exp(q se). With ``output='power'`` the bounds are then
    scaled as ``psds`` is (times 2, over ``sfreq``). The interval is for
    log P, so it is not symmetric about P, and it covers the model's
    variability over segments, not the bias of an order too low. Where P
    or any P_t is 0, infinite or NaN (a silent channel, an infinite
    sample) the bounds are NaN; a channel with no sample but NaNs is NaN
    throughout; a channel whose samples lie in one segment only raises
    ValueError. The T fits cost about T pooled fits of the channel.

    An argument error raises TypeError (wrong kind) or ValueError (value
    out of range), its message naming the argument and its value. The GIL
    is released while the engine computes; Ctrl-C stops a long call with
    KeyboardInterrupt. Calls from several threads are computed one after
    the other, each with its own ``n_jobs`` threads.

    A channel of zeros gives a spectrum of zeros; one holding NaN or Inf
    gives NaN.

    Examples
    --------
    >>> import numpy as np
    >>> from burgspec import psd_array_burg
    >>> x = np.random.default_rng(0).standard_normal((4, 2560))  # 4 channels, 10 s at 256 Hz
    >>> psds, freqs = psd_array_burg(x, 256.0, 1.0, 40.0, order=16, bin_width=1.0)
    >>> psds.shape, freqs[:3]
    ((4, 40), array([1., 2., 3.]))
    """
    kind = _OUTPUTS.get(output) if isinstance(output, str) else None
    if kind is None:
        raise ValueError(f"output must be 'power' (the density, as MNE's) or 'mem' (mem's binned power), "
                         f"not {output!r}.")
    _check_verbose(verbose)
    pooled = _model_kind(model)
    level = _ci_level(ci, pooled)
    if pooled:
        epochs = _epochs(x)
        parameters = _spectrum_parameters(epochs.shape[0] * epochs.shape[2], epochs.shape[1], sfreq, fmin,
                                          np.inf if fmax is None else fmax, order, bin_width,
                                          evaluations_per_bin, detrend)
        results = _engine.pooled_spectrum(epochs, parameters, _threads(n_jobs), level)
        psds, freqs = results[:2]
        if level is not None:
            psds = np.stack([psds, results[2], results[3]])  # one scaling for the three
        if kind == "density":
            np.multiply(psds, 2.0, out=psds)
            np.divide(psds, parameters.sampling_rate, out=psds)
        if level is not None:
            return psds[0], freqs, psds[1:]
        return psds, freqs
    channels, leading = _channels(_samples(x))
    parameters = _spectrum_parameters(channels.shape[1], channels.shape[0], sfreq, fmin,
                                      np.inf if fmax is None else fmax, order, bin_width, evaluations_per_bin,
                                      detrend)
    psds, freqs = _engine.spectrum(channels, parameters, _threads(n_jobs), True)
    if kind == "density":
        np.multiply(psds, 2.0, out=psds)
        np.divide(psds, parameters.sampling_rate, out=psds)
    return psds.reshape(leading + (freqs.size,)), freqs


class BurgFit(NamedTuple):
    """The Burg models of every order up to ``max_order`` and their criteria.

    With signals of leading shape ``...``, p the maximum order:

    - ``a`` (..., p + 1): the prediction-error filter [1, a1, ..., ap],
      e(n) = x(n) + a1 x(n-1) + ... + ap x(n-p);
    - ``g2`` (...): the final prediction-error power (sqrt(g2) is the gain);
    - ``k`` (..., p): reflection coefficients k1 .. kp;
    - ``e`` (..., p + 1): e[..., m] is the error power of the order-m fit
      (e[..., 0] the mean square of the detrended signal);
    - ``crit``: {'FPE', 'AIC', 'AICc', 'BIC', 'HQ', 'CIC'} -> (..., p + 1), the criterion
      of each order;
    - ``order``: the same keys -> (...), the order of each criterion's least
      value (the lowest on ties), NaN where there is none (NaN or Inf in
      the signal). Floats, so that NaN can say so.
    """

    a: np.ndarray
    g2: np.ndarray
    k: np.ndarray
    e: np.ndarray
    crit: Dict[str, np.ndarray]
    order: Dict[str, np.ndarray]


def burg_fit(x, max_order, *, detrend="mean", model="each", n_jobs=None, verbose=None):
    """Burg autoregressive models of every order up to ``max_order``, with the
    order-selection criteria FPE, AIC, AICc, BIC, HQ and CIC: ``memfit`` of Octave.

    Parameters
    ----------
    x : array_like, shape (..., n_times)
        Real signals, time last (as for :func:`psd_array_burg`).
    max_order : int
        Largest model order p, an int with 0 <= p < n_times; every order
        up to it comes from the one recursion.
    detrend : {'mean', 'linear', None}
        What is removed first, as in :func:`psd_array_burg` (with
        ``model='pooled'``, from each segment on its own).
    model : {'each', 'pooled'}
        ``'each'``: one model per signal. ``'pooled'``: ``x`` is an epochs
        array (n_epochs, n_channels, n_times) (2-D: one epoch) and each
        channel gets one model over all its segments: its epochs and, within
        them, the runs of samples between NaNs (or masked samples); the
        results are then (n_channels, ...). Epochs of unequal lengths are
        passed padded with NaN to the longest.
    n_jobs : int | None
        Threads, as in :func:`psd_array_burg`.
    verbose : bool | str | int | None
        Accepted as MNE's functions accept it; nothing is logged.

    Returns
    -------
    fit : BurgFit
        ``a, g2, k, e, crit, order``, each with the leading shape of ``x``
        first; the numbers of memfit bit for bit. The spectrum
        ``psd_array_burg(..., output='mem')`` is g2 / |A(z)|**2 at
        z = exp(2i pi f / sfreq), A(z) = 1 + a1 z + ... + ap z**p, averaged
        over each bin's points.

    Notes
    -----
    The criteria of order m, with v = e[..., m], n = n_times, q = m + 1:
    FPE = v (n + q) / (n - q); AIC = n log v + 2 q;
    AICc = AIC + 2 q (q + 1) / (n - q - 1); BIC = n log v + q log n;
    HQ = n log v + 2 q log(log n) (Hannan and Quinn 1979; inf where n <= 2);
    CIC = log v + max(P - 1, 3 S), Broersen's combined information
    criterion (P. M. T. Broersen, "Automatic Autocorrelation and Spectral
    Analysis", Springer 2006, after Broersen and Wensink's finite-sample
    theory of Burg's method), where P is the running product over
    i = 0 .. m of (1 + v_i) / (1 - v_i) and S the running sum of v_i, with
    v_i = 1 / d_i, d_i = n + 1 - i, Burg's finite-sample variance of stage
    i; CIC is inf from the first stage with d_i <= 1 on.  They depend on
    the data's unit only through a constant (n log c**2, or log c**2), so
    the orders chosen do not.

    The pooled fit (Burg's recursion over segments): at stage m each of the
    sums of Burg's recursion (the numerator sum f b and the two energies
    sum f**2 and sum b**2 of the forward and backward errors) runs over the
    segments in order and within each over its samples in order, one
    accumulator continuing across segments, exactly as the single-signal
    loop would if it ran over the segments one after another; only
    segments longer than m take part in stage m (k_m = -1 where none
    does), and each segment's errors are updated within its own span. The
    first power e[..., 0] is the sum of squares of all samples over their
    count; the silence bound (k = -1 where the energies' sum is below
    2**-52), the clamp of the powers at 0 and the scaling of a channel by
    a power of two (by its largest magnitude over all segments) are the
    single signal's, on the pooled sums; each segment is detrended on its
    own (among others, a segment of one sample is left 0 by either
    detrending: the best line passes through it). One segment gives the
    single fit bit for bit. A channel with no sample but NaNs, or with an infinite
    one, gives NaN throughout. Its criteria count, for order m, the
    samples of the segments longer than m (n = sum of L over segments of
    length L > m), and d_i = sum of L + 1 - i over the segments with
    L > i: the samples that stage m, and every stage before it, draws on.
    A segment of L <= m adds no error to stage m, and counting it would
    credit the high orders with data they never saw. One segment gives
    the single fit's n and d_i; an order no segment reaches is inf in
    every criterion.

    Examples
    --------
    >>> import numpy as np
    >>> from burgspec import burg_fit
    >>> rng = np.random.default_rng(1)
    >>> x = rng.standard_normal((3, 2000))
    >>> x[:, 2:] += 1.5 * x[:, 1:-1] - 0.9 * x[:, :-2]   # roughly AR(2)
    >>> fit = burg_fit(x, 20)
    >>> fit.a.shape, fit.crit['BIC'].shape, fit.order['BIC'].shape
    ((3, 21), (3, 21), (3,))
    """
    _check_verbose(verbose)
    if _model_kind(model):
        epochs = _epochs(x)
        order = _model_order(max_order, epochs.shape[0] * epochs.shape[2], "max_order", "n_epochs * n_times")
        a, g2, k, e, unit_free = _engine.pooled_fit(epochs, float(order), float(_detrend_code(detrend)),
                                                    _threads(n_jobs))
        crit, chosen = _engine.pooled_criteria(epochs, e, unit_free)
        return BurgFit(a, g2, k, e, dict(zip(CRITERIA, crit)), dict(zip(CRITERIA, chosen)))
    channels, leading = _channels(_samples(x))
    order = _model_order(max_order, channels.shape[1], "max_order")
    a, g2, k, e, crit, chosen = _engine.fit(channels, float(order), float(_detrend_code(detrend)),
                                            _threads(n_jobs))
    shaped = lambda values: values.reshape(leading + values.shape[1:])  # noqa: E731
    return BurgFit(shaped(a), g2.reshape(leading), shaped(k), shaped(e),
                   {name: shaped(v) for name, v in zip(CRITERIA, crit)},
                   {name: v.reshape(leading) for name, v in zip(CRITERIA, chosen)})


def mem(signal, parms, *, n_jobs=None):
    """``[spectrum, frequencies] = mem(signal, parms)`` of MATLAB and Octave.

    Parameters
    ----------
    signal : array_like, shape (n_samples, n_channels) or (n_samples,)
        As in MATLAB: each column is a channel, each row a sample instant
        (a 1-D array is one channel; more dimensions are channels, in
        MATLAB's column order). Any real numeric dtype or layout.
    parms : array_like
        mem's parameter vector: model order, first bin centre, last bin
        centre, bin width, evaluations per bin, and optionally the detrend
        option (0 none, 1 mean, 2 linear; default 0) and the sampling rate
        (default 1). Whole numbers are truncated toward zero; values after
        the seventh are ignored.
    n_jobs : int | None
        Threads, as in :func:`psd_array_burg`.

    Returns
    -------
    spectrum : ndarray, shape (n_bins, n_channels)
        mem's binned power, bit for bit; one column per channel.
    frequencies : ndarray, shape (n_bins,)
        Bin centres in the units of the sampling rate, as mem returns them
        (each carries the rounding of the division by the sampling rate).

    Notes
    -----
    Argument errors carry mem's own messages, e.g. "Expected at least 5 MEM
    parameter values" with its usage text, as in Octave.

    Examples
    --------
    >>> import numpy as np
    >>> from burgspec import mem
    >>> x = np.random.default_rng(2).standard_normal((256, 2))
    >>> s, f = mem(x, [16, 8, 30, 2, 1, 1, 160])
    >>> s.shape, f.size
    ((12, 2), 12)
    """
    _refuse_masked(signal, "signal")
    array = np.asarray(signal)
    if array.dtype.kind not in "biuf":
        raise TypeError("Expected real double input signal" + _engine.mem_usage)
    values = np.asarray(parms)
    if values.dtype.kind not in "biuf":
        raise TypeError("Expected real double parameter vector" + _engine.mem_usage)
    # As in MATLAB, a scalar is one sample of one channel; a vector, one channel.
    if array.ndim < 2:
        array = array.reshape(array.size, 1)
    # MATLAB's column-major samples x channels is C-order channels x samples.
    columns = array.reshape(array.shape[0], int(np.prod(array.shape[1:])), order="F")
    channels = np.require(columns.T, dtype=np.float64, requirements=["C_CONTIGUOUS", "ALIGNED"])
    parameters = _engine.parameters_from_vector(values.astype(np.float64).ravel(order="F").tolist())
    spectrum, frequencies = _engine.spectrum(channels, parameters, _threads(n_jobs), False)
    return spectrum.T, frequencies
