#!/usr/bin/env python3
"""The engine's fit pooled over segments against the bit-exact model and a textbook Burg.

Seeded cases of channels x trials with NaN gaps (segments of unequal
lengths, some shorter than the order, channels with no sample or an
infinity) go through pooled_driver on every path and thread count named;
every value of every run must have the model's bits (reference_model's
pooled_fit and pooled_spectrum).  The scalar run of the ordinary cases must
also agree to 1e-12 relative with Burg over segments written here
independently, vectorised in NumPy.

    pooled_model.py --driver path/to/pooled_driver [--cases N] [--seed S]
"""

import argparse
import math
import os
import random
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_model as model  # noqa: E402

NAN = float("nan")
INF = float("inf")
PATHS = "scalar,sse2,avx2,avx512,neon"
THREADS = "1,2,5"


def with_gaps(rng, record):
    """NaN runs at random places: a gap, several, a long one, or the whole record."""
    x = list(record)
    n = len(x)
    kind = rng.choice(["none", "none", "few", "many", "all", "edges", "long"])
    if kind == "few" or kind == "many":
        for _ in range(rng.randint(1, 2 if kind == "few" else max(2, n // 3))):
            start = rng.randrange(n)
            for i in range(start, min(n, start + rng.randint(1, 4))):
                x[i] = NAN
    elif kind == "all":
        x = [NAN] * n
    elif kind == "edges":
        x[0] = NAN
        x[-1] = NAN
    elif kind == "long":
        # Longer than most orders, anywhere, trial starts and ends included.
        length = rng.randint(5, 40)
        start = rng.randrange(-length // 2, n)
        for i in range(max(0, start), min(n, start + length)):
            x[i] = NAN
    return x


def ordinary(rng, n):
    return [rng.gauss(0.0, 1.0) + 0.3 * math.sin(0.4 * t) for t in range(n)]


def make_cases(count, seed):
    rng = random.Random(seed)
    cases = []
    for index in range(count):
        big = index % 25 == 0  # enough channels for several threads
        channels = rng.randint(20, 40) if big else rng.randint(1, 9)
        trials = rng.randint(1, 5)
        n = rng.randint(50, 300) if big else rng.choice([rng.randint(1, 8), rng.randint(1, 60)])
        order = max(0, min(rng.randint(0, 14), n * trials - 1))
        textbook = rng.random() < 0.4
        data = {}
        for c in range(channels):
            for t in range(trials):
                record = ordinary(rng, n) if textbook else model.signal(rng, n)
                data[(c, t)] = with_gaps(rng, record) if rng.random() < 0.7 else record
        first, bins, width = model.grid(rng)
        width = min(width, 0.5)
        per_bin = rng.randint(1, 4)
        cases.append(dict(n=n, channels=channels, trials=trials, order=order,
                          detrend=rng.randint(0, 2), first=first, bins=bins, width=width,
                          per_bin=per_bin, data=data, textbook=textbook))
    return cases


def last_center(c):
    return min(0.5, c["first"] + (c["bins"] - 1) * c["width"])


def hexf(v):
    return "nan" if v != v else v.hex()


def driver_input(cases):
    lines = []
    for c in cases:
        last = last_center(c)
        fields = [str(c["n"]), str(c["channels"]), str(c["trials"]), str(c["order"]),
                  str(c["detrend"]), hexf(c["first"]), hexf(last), hexf(c["width"]),
                  str(c["per_bin"])]
        for t in range(c["trials"]):
            for ch in range(c["channels"]):
                fields += [hexf(v) for v in c["data"][(ch, t)]]
        lines.append(" ".join(fields))
    return "\n".join(lines) + "\n"


def parse(text):
    """Per case, a list of runs (label, {name: values}); skipped paths dropped."""
    cases = []
    for line in text.splitlines():
        tokens = line.split()
        if not tokens:
            continue
        if tokens[0] == "case":
            cases.append([])
        elif tokens[0] == "run":
            cases[-1].append((" ".join(tokens[1:]), {}))
        elif tokens[0] == "skip":
            continue
        elif tokens[0] == "error":
            raise ValueError(line)
        else:
            values = [float.fromhex(v) if "nan" not in v else NAN for v in tokens[2:]]
            assert len(values) == int(tokens[1])
            cases[-1][-1][1][tokens[0]] = values
    return cases


def expected(c):
    want = {k: [] for k in ("filter", "reflections", "stage_powers", "final_power",
                            "unit_free", "spectrum")}
    last = last_center(c)
    bins = model.number_of_bins(c["first"], last, c["width"])
    for ch in range(c["channels"]):
        trials = [c["data"][(ch, t)] for t in range(c["trials"])]
        fit = model.pooled_fit(trials, c["order"], c["detrend"])
        for k in ("filter", "reflections", "stage_powers", "final_power", "unit_free"):
            want[k] += fit[k]
        want["spectrum"] += model.pooled_spectrum(trials, c["order"], c["detrend"], c["first"],
                                                  bins, c["width"], c["per_bin"])
    return want


# --- Burg over segments, textbook form, vectorised ---------------------------------

def textbook_detrend(x, option):
    if option == 1:
        return x - x.mean()
    if option == 2:
        t = np.arange(len(x), dtype=float)
        design = np.stack([t, np.ones_like(t)], axis=1)
        coef = np.linalg.lstsq(design, x, rcond=None)[0]
        return x - design @ coef
    return x


def textbook_burg(segments, order):
    """Forward errors f_m[t] = f_{m-1}[t] + k b_{m-1}[t-1], backward
    b_m[t] = b_{m-1}[t-1] + k f_{m-1}[t], t = m .. N_s - 1 in each segment;
    k_m = -2 sum f b / sum (f^2 + b^2) over every segment with N_s > m."""
    total = sum(len(s) for s in segments)
    power = sum(float(np.dot(s, s)) for s in segments) / total
    f = [s[1:] for s in segments]   # f_0[t], t = 1 .. N - 1
    b = [s[:-1] for s in segments]  # b_0[t - 1]
    a = np.array([1.0])
    ks, powers = [], [power]
    for m in range(1, order + 1):
        live = [i for i in range(len(segments)) if len(f[i]) > 0]
        if not live:
            break  # no segment reaches this stage
        num = sum(float(np.dot(f[i], b[i])) for i in live)
        den = sum(float(np.dot(f[i], f[i]) + np.dot(b[i], b[i])) for i in live)
        k = -2.0 * num / den
        a = np.concatenate([a, [0.0]]) + k * np.concatenate([a, [0.0]])[::-1]
        power *= 1.0 - k * k
        ks.append(k)
        powers.append(power)
        for i in live:
            f[i], b[i] = (f[i] + k * b[i])[1:], (b[i] + k * f[i])[:-1]
    return a, ks, powers


def textbook_check(c, run):
    worst = 0.0
    p = c["order"]
    for ch in range(c["channels"]):
        segments = []
        for t in range(c["trials"]):
            x = np.array(c["data"][(ch, t)])
            cuts = np.flatnonzero(np.isnan(np.concatenate([[NAN], x, [NAN]])))
            for lo, hi in zip(cuts[:-1], cuts[1:]):
                if hi - lo > 1:
                    segments.append(textbook_detrend(x[lo:hi - 1], c["detrend"]))
        # A line through one or two samples leaves nothing (or 0 / 0) to fit.
        if not segments or (c["detrend"] == 2 and min(len(s) for s in segments) < 3):
            continue
        a, ks, powers = textbook_burg(segments, p)
        q = len(ks)  # the stages some segment reaches
        got_a = np.array(run["filter"][ch * (p + 1):ch * (p + 1) + q + 1])
        got_k = np.array(run["reflections"][ch * p:ch * p + q])
        got_p = np.array(run["stage_powers"][ch * (p + 1):ch * (p + 1) + q + 1])
        if q < p:
            a = None  # the filter of the full order takes the stages beyond them too
        for want, got in ((a, got_a), (np.array(ks), got_k), (np.array(powers), got_p)):
            if want is not None and len(want):
                scale = float(np.max(np.abs(want))) or 1.0
                error = float(np.max(np.abs(want - got))) / scale
                worst = max(worst, error if error == error else INF)
    return worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20270102)
    args = parser.parse_args()
    cases = make_cases(args.cases, args.seed)
    proc = subprocess.run([args.driver, PATHS, THREADS], input=driver_input(cases),
                          capture_output=True, text=True, check=False)
    if proc.returncode != 0:
        print("driver failed (%d): %s" % (proc.returncode, proc.stderr))
        return 1
    results = parse(proc.stdout)
    if len(results) != len(cases):
        print("driver answered %d of %d cases" % (len(results), len(cases)))
        return 1
    failures, runs, values, worst, checked = [], 0, 0, 0.0, 0
    for index, (c, got) in enumerate(zip(cases, results)):
        if not got:
            failures.append("case %d: no path ran" % index)
            continue
        want = expected(c)
        for label, run in got:
            runs += 1
            for name, values_wanted in want.items():
                have = run.get(name)
                values += len(values_wanted)
                if have is None or len(have) != len(values_wanted) or not all(
                        model.same_bits(w, h) for w, h in zip(values_wanted, have)):
                    failures.append("case %d (%s, %d samples x %d channels x %d trials, order %d,"
                                    " detrend %d): %s differs from the model"
                                    % (index, label, c["n"], c["channels"], c["trials"],
                                       c["order"], c["detrend"], name))
                    break
        if c["textbook"]:
            checked += 1
            error = textbook_check(c, got[0][1])
            worst = max(worst, error)
            if not error <= 1e-12:
                failures.append("case %d: %.3g relative from the textbook fit" % (index, error))
    for f in failures[:10]:
        print(f)
    print("%d cases, %d runs, %d values against the model; %d cases against the textbook fit,"
          " worst %.3g relative" % (len(cases), runs, values, checked, worst))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
