#!/usr/bin/env bash
# A fuzzing campaign of the gateway (not run by CI): builds the libFuzzer
# target with clang, ASan and UBSan, seeds a corpus with tests/mex/fuzz_seeds
# (the README's calls and their other array kinds; tests/mex/fuzz_seeds.py
# writes them), and runs it on several cores until a total number of
# executions is reached.
#   tests/mex/fuzz_campaign.sh [executions (default 10000000)] [workers (default 6)]
# Findings (crash-*, leak-*, timeout-*, oom-*, slow-unit-*) land in
# build-fuzz/findings; copy those that show a fault to tests/mex/fuzz_findings,
# which mex.fuzz_replay runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
executions=${1:-10000000}
workers=${2:-6}
build=$root/build-fuzz

mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF > "$build/configure.log"
cmake --build "$build" -j"$workers" --target fuzz_mem

corpus=$build/corpus
findings=$build/findings
mkdir -p "$corpus" "$findings"
cp "$root"/tests/mex/fuzz_seeds/* "$root"/tests/mex/fuzz_findings/* "$corpus"/

# Each job runs its share of the executions (-runs is per job), in the build
# folder, where it writes its log fuzz-<job>.log.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
rm -f fuzz-*.log
start=$(date +%s)
./tests/mex/fuzz_mem "$corpus" -jobs="$workers" -workers="$workers" -runs=$((executions / workers)) \
  -max_len=4096 -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
  -artifact_prefix="$findings/" > campaign.log 2>&1 || true
elapsed=$(( $(date +%s) - start ))

total=0
for log in fuzz-*.log; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  total=$((total + ${runs:-0}))
done
echo "executions: $total in ${elapsed} s ($((total / (elapsed > 0 ? elapsed : 1))) per second) on $workers workers"
echo "findings in $findings:"
ls -1 "$findings"
