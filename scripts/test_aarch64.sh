#!/usr/bin/env bash
# Cross-builds the bit-identity tests for 64-bit ARM and runs them under
# qemu's user-mode emulator: the batch kernels against the per-channel path
# (NEON lanes and the plain fallback, directly and through the module's
# dispatch), and the gateway over every path and thread count (cancellation,
# tested natively, is left out: its call is made long on purpose). Linked statically, so qemu needs no ARM libraries.
# usage: test_aarch64.sh [build directory, default build-aarch64]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-aarch64}
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=${MEM_JOBS:-$(nproc)}
cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64
       -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++
       -DCMAKE_BUILD_TYPE=Release)

# GoogleTest from Debian's sources, built by the cross compiler.
gtest="$build/googletest-install"
cmake -S /usr/src/googletest -B "$build/googletest" "${cross[@]}" -DBUILD_GMOCK=OFF \
  -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
cmake --build "$build/googletest" -j"$jobs" --target install >/dev/null

cmake -S . -B "$build/mem" "${cross[@]}" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64-static -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCMAKE_FIND_ROOT_PATH="$gtest" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build/mem" -j"$jobs" --target signal_batch_tests signal_batch_plain_tests signal_batch_path_tests mex_tests
ctest --test-dir "$build/mem" --output-on-failure -j"$jobs" -R 'BatchSpectrum|BatchPath|Dispatch|Gateway' \
  -E 'APollAskingToStop'  # a long call, to be interrupted: minutes under emulation
