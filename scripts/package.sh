#!/usr/bin/env bash
# Builds the Octave package archive build/mem-<version>.tar.gz, ready for
# "pkg install" on any machine with Octave and its mkoctfile.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEM_BUILD_TESTS=OFF -DMEM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build --target octave_package
ls build/mem-*.tar.gz
