"""Second peer for mem.mex: statsmodels' burg.

usage: statsmodels_crosscheck.py <directory holding mem.mex>

statsmodels returns ar with x(n) = ar1 x(n-1) + ... + e(n), so mem's
denominator coefficients are [1, -ar].  Its sigma2 is another quantity than
mem's squared gain: the final forward and backward error energy divided by
2 (N - p), where mem takes the mean square divided by N times (1 - k^2) per
stage.  Its partial autocorrelations are mem's reflection coefficients with
the opposite sign.  So the spectrum's shape must agree within 1e-9 relative,
and its level by exactly the factor mean(x^2) prod(1 - pacf^2) / sigma2.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from statsmodels.regression.linear_model import burg
from statsmodels.tsa.stattools import pacf_burg

GRID = (1.0, 40.0, 1.0, 4, 256.0)  # first, last, width, evaluations, rate
ORDERS = (1, 2, 5, 16, 30, 40)


def bin_points(first, last, width, k, rate):
    f0, f1, w = first / rate, last / rate, width / rate
    bins = int(np.floor((f1 - f0 + np.finfo(float).eps) / w + 1))
    i = np.arange(bins)[None, :]
    j = np.arange(k)[:, None]
    return (j * w) / k + (((1.0 / k - 1.0) * 0.5 + i) * w + f0)  # k x bins


def main():
    mex_dir = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(20090112)
    n = 400
    white = rng.standard_normal((n, 3))
    x = np.column_stack([
        white[:, 0],
        np.convolve(white[:, 1], [1.0, 0.9, 0.5], mode="same"),
        np.sin(2 * np.pi * 10 / 256 * np.arange(n)) + 0.5 * white[:, 2],
    ])
    f = bin_points(*GRID)
    z = np.exp(2j * np.pi * f.ravel())
    worst_shape, worst_level = 0.0, 0.0
    with tempfile.TemporaryDirectory() as tmp:
        np.savetxt(os.path.join(tmp, "x.txt"), x, fmt="%.17g")
        script = (
            f"addpath('{mex_dir}'); x = load('{tmp}/x.txt');"
            f"for p = [{' '.join(map(str, ORDERS))}]"
            f"  s = mem(x, [p, {GRID[0]}, {GRID[1]}, {GRID[2]}, {GRID[3]}, 0, {GRID[4]}]);"
            f"  save('-ascii', '-double', sprintf('{tmp}/s%d.txt', p), 's');"
            "end"
        )
        subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", "--eval", script],
                       check=True)
        for p in ORDERS:
            s = np.loadtxt(os.path.join(tmp, f"s{p}.txt"), ndmin=2)
            for c in range(x.shape[1]):
                ar, sigma2 = burg(x[:, c], p, demean=False)
                a = np.r_[1.0, -ar]
                power = sigma2 / np.abs(np.polyval(a[::-1], z)) ** 2
                ref = power.reshape(f.shape).mean(axis=0)
                ratio = s[:, c] / ref
                level = ratio.mean()
                shape = np.max(np.abs(ratio / level - 1))
                worst_shape = max(worst_shape, shape)
                worst_level = max(worst_level, abs(level - 1))
                if not shape <= 1e-9:
                    print(f"order {p}, channel {c}: shape differs by {shape:.3g}")
                    return 1
                pacf, _ = pacf_burg(x[:, c], p, demean=False)
                gain2 = np.mean(x[:, c] ** 2) * np.prod(1 - pacf[1:] ** 2)
                if not abs(level / (gain2 / sigma2) - 1) <= 1e-9:
                    print(f"order {p}, channel {c}: level ratio {level:.17g}, "
                          f"expected {gain2 / sigma2:.17g}")
                    return 1
    print(f"shape agrees within {worst_shape:.3g}; levels differ by up to {worst_level:.3g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
