#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests, the Octave tests
# of the built mem.mex, and the C++ tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with g++ and then with clang++, whose build adds
# a libFuzzer run of the gateway, and last the C++ tests cross-built for
# Windows with MinGW-w64 and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh --tests

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_TESTS=ON -DMEM_BUILD_BENCHMARKS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMEM_SANITIZE=ON \
  -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DMEM_SANITIZE=ON \
  -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF
cmake --build build-clang -j"$jobs"
ctest --test-dir build-clang --output-on-failure -j"$jobs"

# The fit must equal the first build's bit for bit; see README, "Windows".
cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF \
  -DMEM_HOST_REFERENCE_DRIVER="$PWD/build/tests/signal/reference_driver"
cmake --build build-mingw -j"$jobs"
ctest --test-dir build-mingw --output-on-failure -j"$jobs"
