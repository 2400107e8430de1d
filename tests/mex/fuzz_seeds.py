"""Writes the seed inputs of a gateway's fuzz target into a directory, in
the byte form its target decodes. mem (tests/mex/fuzz_mem.cpp, the
default): the README's calls, the version requests, and the sparse,
complex, N-D and other-class forms of the first example. mem_pooled
(tests/mex/fuzz_mem_pooled.cpp, into tests/mex/fuzz_pooled_seeds): its
help's example on trials, with gaps, with the intervals at a level, over
four dimensions, one trial asking for intervals, a sparse signal and the
version request. memfit (tests/mex/fuzz_memfit.cpp, into
tests/mex/fuzz_memfit_seeds): its help's calls, one model per channel and
pooled over trials, with gaps, and the version request.

usage: fuzz_seeds.py <directory> [mem | mem_pooled | memfit]
"""
import math, struct, sys
out = sys.argv[1]
target = sys.argv[2] if len(sys.argv) > 2 else "mem"
def raw(value):                      # Value(): a selector of 240 or more, then the 8 bytes
    return bytes([250]) + struct.pack("<d", value)
def signal(rows, columns, layout=0, kind=0):
    b = bytes([0, rows, columns])    # a signal in the first position
    for c in range(columns):
        for r in range(rows):
            b += raw(math.sin(0.7 * r * (c + 1)) + 0.01 * ((r * 7 + c) % 13))
    return b + bytes([layout, kind])
def parms(values, layout=0, kind=0):
    lengths = [5, 6, 7, 8, 5, 6, 7, 4, 0, 2]
    b = bytes([0, 0, 0, lengths.index(len(values))])
    for v in values:
        b += bytes([0]) + raw(v)     # Parameter(): a byte below 64 takes Value()
    return b + bytes([layout, kind])
def call(nlhs_index, nrhs_index, *arguments):
    return bytes([nlhs_index, nrhs_index]) + b"".join(arguments)
seeds = {
    "readme_example": call(2, 0, signal(39, 2), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_worked_example": call(2, 0, signal(39, 3), parms([16, 1, 40, 1, 4, 2, 256])),
    "readme_one_output": call(1, 0, signal(39, 2), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_3d_signal": call(2, 0, signal(39, 2, layout=200), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_sparse_signal": call(2, 0, signal(39, 2, kind=180), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_sparse_parms": call(2, 0, signal(39, 2), parms([16, 8, 30, 2, 1, 1, 160], kind=180)),
    "readme_complex_zero": call(2, 0, signal(39, 2, kind=200), parms([16, 8, 30, 2, 1, 1, 160])),
    "readme_single": call(2, 0, signal(39, 2, kind=220), parms([16, 8, 30, 2, 1, 1, 160])),
    "huge_sparse": call(1, 0, bytes([0, 1, 1, 0]) + bytes([0, 255, 4, 3, 0]), parms([4, 0, 0.5, 0.01, 1])),
    "version": call(0, 6, bytes([166, 0, 0, 1])),
    "version_second": call(0, 0, signal(3, 1), bytes([166, 0, 0, 0])),
}

# mem_pooled's target: each argument is a selector (below 176: the kind its
# position takes), rows, columns, then the kind's bytes.
def trials(rows, columns, count, gaps=(), layout=0, kind=0):
    b = bytes([0, rows, columns, count, 200 if gaps else 0])
    for t in range(count):
        for c in range(columns):
            for r in range(rows):
                b += raw(math.sin(0.3 * r * (c + 1) + t) + 0.01 * ((r * 7 + c + t) % 13))
                if gaps:                 # a byte below 80 makes the value a gap
                    b += bytes([0 if (t, c, r) in gaps else 255])
    return b + bytes([layout, kind])
def level(value, kind=0):
    return bytes([2, 0, 0, 200]) + raw(value) + bytes([kind])
walkthrough = [16, 1, 40, 1, 4, 2, 256]
small = [6, 0, 0.5, 0.05, 2, 1]
gaps = {(1, 0, 10), (1, 0, 11), (2, 1, 3), (0, 1, 20)}
pooled_seeds = {
    "help_example": call(2, 0, trials(39, 2, 4), parms(walkthrough)),
    "help_example_intervals": call(5, 0, trials(39, 2, 4), parms(walkthrough)),
    "gaps_intervals_level": call(5, 2, trials(30, 2, 3, gaps), parms(small), level(0.9)),
    "four_dimensions": call(5, 0, trials(20, 1, 4, layout=200), parms(small)),
    "one_trial_intervals": call(3, 0, trials(30, 2, 1), parms(small)),
    "sparse_signal": call(1, 0, trials(20, 1, 2, layout=160, kind=180), parms(small)),
    "version": call(0, 6, bytes([177, 0, 0, 0])),
}

# memfit's target: a signal as mem's, then scalars (a selector below 100 is
# the value itself, modulo 12 for the order and 3 for the detrend option;
# 100 to 159 takes Value()), then 231 for the text 'pooled' (230: '-v').
def scalar(value):
    if value == int(value) and 0 <= value < 3:
        return bytes([int(value), 0, 0, 0, 0])
    return bytes([100, 0, 0]) + raw(value) + bytes([0, 0])
def gapped(rows, columns, layout, gaps):
    b = bytes([0, rows, columns])
    for c in range(columns):
        for r in range(rows):
            b += raw(math.nan if (c, r) in gaps else math.sin(0.4 * r + c) + 0.02 * ((r * 5 + c) % 11))
    return b + bytes([layout, 0])
pooled_text = bytes([231, 0, 0])
memfit_seeds = {
    "help_criteria": call(4, 2, signal(39, 2), scalar(16), scalar(1)),
    "one_output": call(1, 0, signal(39, 3), scalar(8)),
    "five_outputs_linear": call(6, 2, signal(39, 2), scalar(10), scalar(2)),
    "pooled_trials": call(4, 7, signal(39, 3, layout=200), scalar(8), scalar(2), pooled_text),
    "pooled_gaps": call(4, 7, gapped(30, 3, 200, {(0, 5), (0, 6), (1, 0), (2, 29)}), scalar(6), scalar(1),
                        pooled_text),
    "pooled_sparse": call(2, 7, signal(20, 2, kind=180), scalar(4), scalar(0), pooled_text),
    "version": call(0, 6, bytes([230, 0, 0])),
}
if target == "mem_pooled":
    seeds = pooled_seeds
elif target == "memfit":
    seeds = memfit_seeds
elif target != "mem":
    sys.exit(f"unknown target {target}")
for name, data in seeds.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
