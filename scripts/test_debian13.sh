#!/usr/bin/env bash
# Builds and tests the tree on Debian 13 (GCC 14, clang 19, Octave 9,
# GoogleTest 1.16) in a root made by mmdebstrap from the archive this machine
# uses: the set-up's choice of packages there; the modules, the Octave package
# and the C++ tests with g++ and with clang++, and the benchmarks with g++ (the
# API of this Google Benchmark); and every test of each build, the Octave,
# package, load-order and interrupt tests included, but the libFuzzer runs
# with clang++ (they ran as Debian 12's clang builds them); and the programs
# that replace operator new under AddressSanitizer.
# Runs as root (chroot). The root is kept in the build directory and used
# again by the next run; remove the directory to start afresh.
# usage: test_debian13.sh [build directory, default build-debian13]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian_root.sh
. scripts/debian_root.sh
build=${1:-build-debian13}
jobs=${MEM_JOBS:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)
root=$build/root
complete=$build/root-complete  # written once the root has every package

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root, for mmdebstrap and chroot" >&2
  exit 1
fi

mirror=$(debian_mirror)

in_root() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb \
    MEM_JOBS="$jobs" chroot "$root" "$@"
}
trap 'unmount_root "$root"' EXIT
trap "exit 130" INT TERM  # so that the EXIT trap runs

if [ ! -e "$complete" ]; then
  unmount_root "$root"
  rm -rf --one-file-system "$root"
  echo "Debian 13 root from $mirror"
  include=()
  case "$mirror" in https:*) include=(--include=ca-certificates) ;; esac
  if ! mmdebstrap --mode=root --variant=apt "${include[@]}" trixie "$root" "$mirror"; then
    unmount_root "$root"
    rm -rf --one-file-system "$root"
    exit 1
  fi
  unmount_root "$root"
fi

# The tree as it is now, without its build directories.
rm -rf --one-file-system "$root/src"
mkdir -p "$root/src"
git ls-files -z --cached --others --exclude-standard | tar -cf - --null -T - | tar -xf - -C "$root/src"

mount -t proc proc "$root/proc"
if [ ! -e "$complete" ]; then
  if ! in_root /src/scripts/setup.sh --native-tests; then
    unmount_root "$root"
    rm -rf --one-file-system "$root"
    exit 1
  fi
  in_root apt-get clean
  touch "$complete"
else
  in_root /src/scripts/setup.sh --native-tests
fi

# Each compiler's build of everything, and all of its tests.
# shellcheck disable=SC2016  # expanded in the root
in_root sh -ec '
  cd /src
  for compiler in g++ clang++; do
    # mkoctfile, and so the Octave modules and "pkg install", take it too.
    export CXX=$compiler
    dir=build-$compiler
    benchmarks=ON skipped="^$"
    if [ $compiler = clang++ ]; then benchmarks=OFF skipped="^mex\.fuzz_.*libfuzzer$"; fi
    cmake -S . -B $dir -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DMEM_BUILD_TESTS=ON -DMEM_BUILD_BENCHMARKS=$benchmarks >/dev/null
    cmake --build $dir -j"$MEM_JOBS"
    ctest --test-dir $dir --output-on-failure -j"$MEM_JOBS" -E "$skipped"
  done
  # The programs that replace operator new, under AddressSanitizer: every form
  # this GoogleTest and library call must be paired with its own release.
  export CXX=g++
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMEM_SANITIZE=ON \
    -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-asan -j"$MEM_JOBS" --target signal_allocation_tests mex_failure_tests memfit_failure_tests
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$MEM_JOBS" \
    -R "^(AllocationTest|BatchAllocationTest|GatewayFailures|MemfitFailures)\."'
