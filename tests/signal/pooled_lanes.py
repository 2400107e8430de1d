#!/usr/bin/env python3
"""The pooled fit where the lanes share one layout, against the bit-exact model.

pooled_model.py's cases with no gap in most channels, so that whole groups of
lanes hold trials without NaN (the fit then runs the lanes side by side), and
channels of very different magnitudes in one group (each lane normalised by
its own exponent). A channel with gaps among them stays in its group's
lanes, the products that straddle its gaps left out of its sums; one with an
infinity is fitted alone. All must give the model's bits.

    pooled_lanes.py --driver path/to/pooled_driver [--cases N] [--seed S]
"""

import random
import sys

import pooled_model

_rng = random.Random(7)
_with_gaps = pooled_model.with_gaps
_make_cases = pooled_model.make_cases


def mostly_whole(rng, record):
    return _with_gaps(rng, record) if _rng.random() < 0.05 else record


def scaled_cases(count, seed):
    cases = _make_cases(count, seed)
    for c in cases:
        for ch in range(c["channels"]):
            if _rng.random() < 0.3:
                scale = 2.0 ** _rng.randint(-60, 60)
                for t in range(c["trials"]):
                    c["data"][(ch, t)] = [v * scale for v in c["data"][(ch, t)]]
    return cases


pooled_model.with_gaps = mostly_whole
pooled_model.make_cases = scaled_cases

if __name__ == "__main__":
    sys.exit(pooled_model.main())
