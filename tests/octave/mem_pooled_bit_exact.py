#!/usr/bin/env python3
"""mem_pooled.mex inside Octave against the independent model, bit for bit.

usage: mem_pooled_bit_exact.py <directory holding mem_pooled.mex and mem.mex>
                               [--cases N] [--seed S] [--env "NAME=VALUE ..."]...

Seeded calls go through mem_pooled as an Octave user makes them: mem's
parameter vectors (truncation, defaults, ignored extras, sampling rates), and
signals of samples x channels, x trials and x trials x sessions whose
channel-trials are the model's random and degenerate records (zeros,
constants, NaN, Inf, tiny and huge values), cut by NaN gaps, padded with NaN
to unequal lengths, some all NaN, with segments shorter than the order; more
channels than the widest lanes hold now and then.  The spectrum and the
frequencies must have the bits of the model's pooled fit
(reference_model.pooled_spectrum over each channel's trials) binned on mem's
grid.  Every call of a single trial without NaN also calls mem on the same
arguments, and mem's spectrum must have the same bits: one segment is mem's
fit.  Calls whose channels each have no segment or at least two ask now and
then for the jackknife intervals too (three to five outputs, the level left
out or given), and lower, upper and logse must have the bits of the model's
(reference_model.jackknife_spectrum: its leave-one-out pooled fits, the
formulas in their order and its Student's t quantile).

Each --env runs all calls again in an Octave with those environment variables
(MEM_SIMD, MEM_THREADS); a run whose MEM_SIMD path this CPU lacks is reported
as skipped.
"""

import array
import os
import random
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signal"))
import reference_model as rm  # noqa: E402
from mem_bit_exact import (MAX_BINS, accepted, arguments, bins_of, call_results, compare,  # noqa: E402
                           compare_runs, decode, failed_calls, hexf, octave_script,
                           parameter_shape, parameter_vector, reported)


def trials_of(dims):
    t = 1
    for d in dims[2:]:
        t *= d
    return t


def channel_trials(x, dims, c):
    """Channel c's trials: trial t of channel c is at (t * C + c) * N."""
    rows, columns = dims[0], dims[1]
    return [x[(t * columns + c) * rows:(t * columns + c + 1) * rows] for t in range(trials_of(dims))]


def is_mem_call(call):
    """One trial without NaN: mem must give the same bits."""
    dims, x = call[0], call[1]
    return trials_of(dims) == 1 and all(v == v for v in x) and call[5] is NO_INTERVALS


# How a call passes the level: no intervals asked for, the level left out, or given.
NO_INTERVALS, DEFAULT_LEVEL = None, -1.0
INTERVALS = ("lower", "upper", "logse")


def model_call(call):
    """(spectrum, frequencies or None, [lower, upper, logse as far as asked for])
    as (rows, columns, values column-major)."""
    dims, x, parms, outputs, _, level = call
    order, first, last, width, per_bin, option, rate = decode(parms)
    bins = bins_of(first, last, width)
    spectrum = []
    bounds = {name: [] for name in INTERVALS}
    for c in range(dims[1]):
        trials = channel_trials(x, dims, c)
        if level is NO_INTERVALS:
            spectrum.extend(rm.pooled_spectrum(trials, order, option, first, bins, width, per_bin))
            continue
        fit = rm.jackknife_spectrum(trials, order, option, first, bins, width, per_bin,
                                    0.95 if level == DEFAULT_LEVEL else level)
        spectrum.extend(fit["spectrum"])
        for name, key in zip(INTERVALS, ("lower", "upper", "log_se")):
            bounds[name].extend(fit[key])
    frequencies = [(float(i) * width + first) * rate for i in range(bins)]
    asked = [(bins, dims[1], bounds[name]) for name in INTERVALS[:max(0, outputs - 2)]]
    return (bins, dims[1], spectrum), ((bins, 1, frequencies) if outputs >= 2 else None), asked


def segment_counts(x, dims):
    return [len(rm.segment_spans(channel_trials(x, dims, c))) for c in range(dims[1])]


# --- Case generator ----------------------------------------------------------------

def with_gaps(rng, record):
    """NaN runs at random places: none, a few, many, all, or at both ends."""
    x = list(record)
    n = len(x)
    kind = rng.choice(["none", "none", "none", "few", "many", "all", "edges"])
    if kind in ("few", "many"):
        for _ in range(rng.randint(1, 2 if kind == "few" else max(2, n // 3))):
            start = rng.randrange(n)
            for i in range(start, min(n, start + rng.randint(1, 4))):
                x[i] = rm.NAN
    elif kind == "all":
        x = [rm.NAN] * n
    elif kind == "edges":
        x[0] = x[-1] = rm.NAN
    return x


def channel(rng, rows, trials):
    """One channel's trials, flattened: one record cut into trials or a record
    of its own per trial, then gaps and NaN padding to unequal lengths."""
    if rng.random() < 0.5:
        whole = rm.signal(rng, rows * trials)
        records = [whole[t * rows:(t + 1) * rows] for t in range(trials)]
    else:
        records = [rm.signal(rng, rows) for _ in range(trials)]
    gaps = rng.random() < 0.6
    unequal = trials > 1 and rng.random() < 0.3
    out = []
    for record in records:
        if gaps:
            record = with_gaps(rng, record)
        if unequal:
            length = rng.randint(1, rows)
            record = record[:length] + [rm.NAN] * (rows - length)
        out.append(record)
    return out


def make_calls(count, seed):
    rng = random.Random(seed)
    calls = []
    while len(calls) < count:
        rows = rng.choice([rng.randint(1, 8), rng.randint(2, 60), rng.randint(41, 300)])
        columns = rng.choice([1, 1, 2, 3, rng.randint(1, 6)]) if len(calls) % 40 else 0
        if len(calls) % 25 == 7:
            columns = rng.randint(9, 23)
        shape = rng.choice([[], [1], [rng.randint(2, 4)], [rng.randint(2, 12)], [rng.randint(2, 3), 2],
                            [rng.randint(1, 6)]])
        dims = [rows, columns] + shape
        trials = trials_of(dims)
        if rows * columns * trials > 60000:
            continue
        total = rows * trials
        parms = parameter_vector(rng, max(total, 1))
        if not accepted(total, parms):
            continue
        _, first, last, width, per_bin, _, _ = decode(parms)
        if bins_of(first, last, width) * per_bin > 5 * MAX_BINS:
            continue
        per_channel = [channel(rng, rows, trials) for _ in range(columns)]
        # Column-major samples x channels x trials: trial t of channel c at (t * C + c) * N.
        x = [v for t in range(trials) for c in range(columns) for v in per_channel[c][t]]
        outputs = rng.choice([0, 1, 1] + [2] * 13)
        level = NO_INTERVALS
        # The intervals where every channel allows them, on data the model
        # refits once per segment in reasonable time.
        if (rng.random() < 0.35 and columns > 0 and rows * trials * columns <= 6000
                and all(n == 0 or 2 <= n <= 40 for n in segment_counts(x, dims))):
            outputs = rng.choice([3, 4, 5, 5, 5])
            level = rng.choice([DEFAULT_LEVEL, 0.95, 0.5, 0.9, 0.99, 0.999, rng.uniform(0.01, 0.9999)])
        calls.append((dims, x, parms, outputs, parameter_shape(rng, len(parms)), level))
    # One trial without NaN, often: the calls mem must answer alike.
    for index in range(len(calls) // 5):
        rows = rng.randint(2, 300)
        columns = rng.choice([1, 2, 3, rng.randint(4, 17)])
        parms = parameter_vector(rng, rows)
        _, first, last, width, per_bin, _, _ = decode(parms)
        if not accepted(rows, parms) or bins_of(first, last, width) * per_bin > 5 * MAX_BINS:
            continue
        x = [v for _ in range(columns) for v in rm.signal(rng, rows)]
        if all(v == v for v in x):
            calls.append(([rows, columns] if index % 2 else [rows, columns, 1], x, parms, 2,
                          parameter_shape(rng, len(parms)), NO_INTERVALS))
    return calls


# --- Octave side ---------------------------------------------------------------------

# Input: call count, then per call outputs, the mem flag, parms rows, parms
# columns, the number of dimensions, the level flag (0: none, 1: given), the
# level, the dimensions, the signal (column-major) and the parms.  Output per
# call: 0 and each result as rows, columns, values (mem's spectrum last where
# the flag asks for it); or 1 when mem_pooled or mem raised an error (its text
# goes to stdout).
OCTAVE_SCRIPT = octave_script("mem_pooled(zeros(2, 1), [0, 0, 0.5, 0.5, 1]);", r"""
  h = d(k:k+6); k = k + 7;
  dims = d(k:k+h(5)-1)'; k = k + h(5);
  x = reshape(d(k:k+prod(dims)-1), dims); k = k + prod(dims);
  p = reshape(d(k:k+h(3)*h(4)-1), h(3), h(4)); k = k + h(3)*h(4);
""", r"""
    if h(1) >= 3
      r = cell(1, h(1));
      if h(6)
        [r{:}] = mem_pooled(x, p, h(7));
      else
        [r{:}] = mem_pooled(x, p);
      end
      out{c} = 0;
      for i = 1:h(1)
        out{c} = [out{c}; size(r{i})'; r{i}(:)];
      end
    elseif h(1) == 2
      [s, f] = mem_pooled(x, p);
      out{c} = [0; size(s)'; s(:); size(f)'; f(:)];
    elseif h(1) == 1
      s = mem_pooled(x, p);
      out{c} = [0; size(s)'; s(:)];
    else
      mem_pooled(x, p);
      out{c} = [0; size(ans)'; ans(:)];
    end
    if h(2)
      s = mem(x, p);
      out{c} = [out{c}; size(s)'; s(:)];
    end
""")


def octave_input(calls):
    d = array.array("d", [float(len(calls))])
    for call in calls:
        dims, x, parms, outputs, shape, level = call
        given = level is not NO_INTERVALS and level != DEFAULT_LEVEL
        d.extend([float(outputs), 1.0 if is_mem_call(call) else 0.0, float(shape[0]), float(shape[1]),
                  float(len(dims)), 1.0 if given else 0.0, level if given else 0.0])
        d.extend(float(v) for v in dims)
        d.extend(x)
        d.extend(parms)
    return d


def parse_output(d, calls):
    def read(k, call):
        parts = []
        for _ in range(max(1, call[3]) + (1 if is_mem_call(call) else 0)):
            r, c = int(d[k]), int(d[k + 1])
            parts.append((r, c, list(d[k + 2:k + 2 + r * c])))
            k += 2 + r * c
        mem = parts.pop() if is_mem_call(call) else None
        return (parts[0], parts[1] if len(parts) > 1 else None, mem, parts[2:]), k
    return call_results(d, calls, read)


# --- Comparison --------------------------------------------------------------------------

def describe(index, call):
    dims, x, parms, outputs, shape, level = call
    levels = {NO_INTERVALS: "", DEFAULT_LEVEL: ", level left out"}
    return ("call %d: %d output(s), signal %s, parms %d x %d = [%s]%s\n"
            "  first samples: [%s%s]" % (
                index, outputs, " x ".join(str(v) for v in dims), shape[0], shape[1],
                ", ".join(hexf(v) for v in parms),
                levels[level] if level in levels else ", level %s" % hexf(level),
                ", ".join(hexf(v) for v in x[:6]), ", ..." if len(x) > 6 else ""))


def call_problem(call, want, have):
    for name, w, h, who in (("spectrum", want[0], have[0], "mem_pooled"),
                            ("frequencies", want[1], have[1], "mem_pooled"),
                            ("mem's spectrum", want[0] if is_mem_call(call) else None, have[2], "mem")):
        problem = compare(name, w, h, who) if w is not None else None
        if problem:
            return problem
    for name, w, h in zip(INTERVALS, want[2], have[3]):
        problem = compare(name, w, h, "mem_pooled")
        if problem:
            return problem
    return None


def check(calls, expected, results, log, seed, label):
    """Prints the outcome of one run; true if any call differs from the model."""
    failures = failed_calls(calls, expected, results, describe, call_problem, "mem_pooled or mem")
    if reported(failures, len(calls), log, seed, label):
        return True
    values = sum(len(part[2]) for r in results for part in r[:3] if part)
    pooled = sum(1 for c in calls if trials_of(c[0]) > 1)
    gaps = sum(1 for c in calls if any(v != v for v in c[1]))
    same = sum(1 for c in calls if is_mem_call(c))
    intervals = sum(1 for c in calls if c[5] is not NO_INTERVALS)
    values += sum(len(part[2]) for r in results for part in r[3])
    print("%s: %d calls (%d of several trials, %d with NaN gaps, %d also through mem, %d with intervals), "
          "%d values identical to the model (seed %d)" % (label, len(calls), pooled, gaps, same, intervals,
                                                          values, seed))
    return False


def main():
    args = arguments(__doc__, 400, 20270103)
    calls = make_calls(args.cases, args.seed)
    return compare_runs(args, calls, OCTAVE_SCRIPT, octave_input, model_call, parse_output, check)


if __name__ == "__main__":
    sys.exit(main())
