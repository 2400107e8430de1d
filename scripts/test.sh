#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests, the Octave tests
# of the built mem.mex, the Python package's tests (pytest's summary is
# printed after them), and the C++ tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with g++ and then with clang++, whose build adds
# a libFuzzer run of the gateway; everything once more with both modules
# built by clang++ for release; the gateway's tests once more under
# ThreadSanitizer; the bit-identity tests cross-built for aarch64 and run
# under qemu; everything built and tested again on Debian 13, in a root of its
# own; the Quick start, as the READMEs give it, in fresh Debian 12 and 13
# roots; and last the C++ tests cross-built for Windows with MinGW-w64 and run
# under Wine. The benchmarks are built by g++ and by clang++, and not run.
# Runs as root: the Debian roots need mmdebstrap and chroot.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MEM_JOBS:-$(nproc)}

scripts/setup.sh --tests

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_TESTS=ON -DMEM_BUILD_BENCHMARKS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
if [ -f build/tests/python/pytest.log ]; then
  echo "Python package, pytest: $(tail -n 1 build/tests/python/pytest.log)"
fi

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMEM_SANITIZE=ON \
  -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DMEM_SANITIZE=ON \
  -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF
cmake --build build-clang -j"$jobs"
ctest --test-dir build-clang --output-on-failure -j"$jobs"

# Both modules and the engine built by Clang as a user's release build is
# (mkoctfile's -g -O2, which CXXFLAGS replaces), with their objects checked
# (each path's kernel its own unit's, in its own registers) and every test run
# against them but the ISO check and the libFuzzer runs, which are the stage
# above's; the benchmarks
# as Clang builds them for timing (built, not run). DWARF 4, as valgrind 3.19
# cannot read Clang's DWARF 5.
CXXFLAGS="-g -gdwarf-4 -O2" cmake -S . -B build-clang-release -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_BENCHMARKS=ON
cmake --build build-clang-release -j"$jobs"
ctest --test-dir build-clang-release --output-on-failure -j"$jobs" \
  -E '^(portability\.iso_cxx17|mex\.fuzz_.*libfuzzer)$'

# The worker pool under ThreadSanitizer: the gateway's tests and concurrent callers.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j"$jobs" --target mex_tests mex_failure_tests memfit_tests memfit_failure_tests \
  mem_pooled_tests mem_pooled_failure_tests engine_thread_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R '^(Dispatch|GatewayFailures|Memfit|MemfitFailures|MemPooled|MemPooledFailures|ConcurrentCallers)\.'

MEM_JOBS=$jobs scripts/test_aarch64.sh build-aarch64

MEM_JOBS=$jobs scripts/test_debian13.sh build-debian13

# The README's Quick start and python/README.md's installing commands, run as
# written in fresh Debian 12 and 13 roots.
MEM_JOBS=$jobs scripts/test_quickstart.sh build-quickstart

# The fit must equal the first build's bit for bit; see README, "Windows".
cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF \
  -DMEM_HOST_REFERENCE_DRIVER="$PWD/build/tests/signal/reference_driver"
cmake --build build-mingw -j"$jobs"
ctest --test-dir build-mingw --output-on-failure -j"$jobs"
