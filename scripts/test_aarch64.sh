#!/usr/bin/env bash
# Cross-builds the bit-identity tests for 64-bit ARM and runs them under
# qemu's user-mode emulator: the batch kernels against the per-channel path
# (NEON lanes and the plain fallback, directly and through the module's
# dispatch), and both gateways over every path and thread count (cancellation,
# tested natively, is left out: its call is made long on purpose, minutes
# under emulation).
# usage: test_aarch64.sh [build directory, default build-aarch64]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-aarch64}
jobs=${MEM_JOBS:-$(nproc)}
programs=(signal_batch_tests signal_batch_plain_tests signal_batch_path_tests mex_tests memfit_tests)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${programs[@]}"
# A cross-build runs each test program as one ctest test.
GTEST_FILTER='-*APollAskingToStop*' ctest --test-dir "$build" --output-on-failure -j"$jobs" \
  -R "^($(IFS='|'; echo "${programs[*]}"))\$"
