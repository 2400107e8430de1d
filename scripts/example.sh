#!/usr/bin/env bash
# Builds mem.mex and runs it from Octave on a built-in example signal:
# prints the bin centres and spectra and saves mem_example.png where it can.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_TESTS=OFF -DMEM_BUILD_BENCHMARKS=OFF
cmake --build build -j"$(nproc)" --target mem_mex
octave-cli --no-gui --norc --quiet \
  --eval "addpath('$PWD/build'); addpath('$PWD/examples'); mem_example('$PWD/mem_example.png')"
