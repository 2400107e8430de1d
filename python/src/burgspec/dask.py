"""psd_array_burg over a dask.array, one task per chunk of the leading axes.

For corpora that outgrow one machine: each task computes its chunk's spectra
with one engine thread, on whichever worker holds it, and only the spectra
(n_bins values per signal) travel back. On one machine the engine's own pool
(``n_jobs=-1``) is faster; see README.md, "Dask".

    from distributed import Client, LocalCluster
    import dask.array as da

    if kwargs.get("ci") is not None:
        raise ValueError("ci is not available here: the intervals of pooled fits need every epoch of a channel "
                         "in one call (burgspec.psd_array_burg).")
    from burgspec.dask import psd_array_burg

    cluster = LocalCluster(n_workers=8, threads_per_worker=1)
    client = Client(cluster)
    x = da.from_array(epochs, chunks=(32, -1, -1))   # 32 epochs per task
    psds, freqs = psd_array_burg(x, 256.0, 1.0, 40.0, order=16, bin_width=1.0)
    psds = psds.compute()                              # identical to the in-process call
"""

import numpy as np

import burgspec


def psd_array_burg(x, sfreq, fmin=0.0, fmax=np.inf, *, n_jobs=None, **kwargs):
    """:func:`burgspec.psd_array_burg` of a dask array of shape (..., n_times).

    Returns a lazy dask array of shape (..., n_bins), chunked as ``x`` on its
    leading axes, and the bin centres as a NumPy array. The last axis is made
    one chunk (a signal cannot be split). ``n_jobs`` is each task's thread
    count: None, one thread, as worker processes want (MEM_THREADS is not
    read, so the workers need no setting). Keyword arguments are
    those of :func:`burgspec.psd_array_burg`; they are checked here, at once.
    """
    import dask.array as da

    if kwargs.get("ci") is not None:
        raise ValueError("ci is not available here: the intervals of pooled fits need every epoch of a channel "
                         "in one call (burgspec.psd_array_burg).")

    if isinstance(x, np.ma.MaskedArray) or isinstance(getattr(x, "_meta", None), np.ma.MaskedArray):
        raise TypeError("x is a masked array, whose mask would be ignored: pass its data (np.ma.getdata) to use "
                        "every value, or fill it, or leave out the masked samples.")
    x = da.asarray(x)
    if x.dtype.kind not in "biuf":
        raise TypeError(f"x must hold real numbers, not {x.dtype}.")
    if x.ndim == 0:
        raise ValueError("x must have at least one dimension, time being the last.")
    if len(x.chunks[-1]) > 1:
        x = x.rechunk({x.ndim - 1: -1})
    # The grid and every argument, checked on one signal of the right length.
    _, freqs = burgspec.psd_array_burg(np.zeros(x.shape[-1]), sfreq, fmin, fmax, **kwargs)

    def block(samples):
        return burgspec.psd_array_burg(samples, sfreq, fmin, fmax, n_jobs=n_jobs, **kwargs)[0]

    psds = x.map_blocks(block, dtype=np.float64, chunks=x.chunks[:-1] + ((freqs.size,),))
    return psds, freqs
