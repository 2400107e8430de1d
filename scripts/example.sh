#!/usr/bin/env bash
# Builds mem.mex, memfit.mex and mem_pooled.mex and runs them from Octave on
# a built-in example signal: prints the bin centres and spectra, saves
# mem_example.png where it can, chooses a model order with memfit, and fits
# one model per channel over the signal cut into trials with mem_pooled.
# The tests run this script on modules they built: MEM_EXAMPLE_MODULES names
# their folder (set-up and build are then skipped), MEM_EXAMPLE_PNG the plot.
# MEM_JOBS bounds the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

modules=${MEM_EXAMPLE_MODULES:-}
if [ -z "$modules" ]; then
  scripts/setup.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_TESTS=OFF -DMEM_BUILD_BENCHMARKS=OFF
  cmake --build build -j"${MEM_JOBS:-$(nproc)}" --target mem_mex memfit_mex mem_pooled_mex
  modules=$PWD/build
fi
png=${MEM_EXAMPLE_PNG:-$PWD/mem_example.png}

# --no-history: Octave 7 fails at exit where it cannot save its history.
octave-cli --no-gui --norc --quiet --no-history \
  --eval "addpath('$modules'); addpath('$PWD/examples'); mem_example('$png'); disp(''); memfit_example(); disp('');
          [x, names] = synthetic_eeg(256, 10); trials = permute(reshape(x, 512, 5, 4), [1, 3, 2]);
          [s, f, lower, upper] = mem_pooled(trials, [16, 1, 40, 1, 4, 1, 256]); [~, b] = max(s(:, 4));
          printf('mem_pooled: one model per channel over 5 trials of 2 s; %s peaks at %g Hz, %.3g uV^2 per bin (95 %% interval %.3g to %.3g)\n', names{4}, f(b), s(b, 4), lower(b, 4), upper(b, 4));"
