#!/usr/bin/env bash
# A fuzzing campaign of a gateway (not run by CI): builds its libFuzzer
# target with clang, ASan and UBSan, seeds a corpus with the gateway's seeds
# (mem: tests/mex/fuzz_seeds, the README's calls and their other array kinds,
# and tests/mex/fuzz_findings; mem_pooled: tests/mex/fuzz_pooled_seeds;
# memfit: tests/mex/fuzz_memfit_seeds; tests/mex/fuzz_seeds.py writes them), and runs it on
# several cores until a total number of executions is reached.
#   tests/mex/fuzz_campaign.sh [executions (default 10000000)] [workers (default 6)]
#                              [gateway: mem (default), memfit or mem_pooled]
# Findings (crash-*, leak-*, timeout-*, oom-*, slow-unit-*) land in
# build-fuzz/<gateway>/findings; copy those that show a fault to the folder
# the gateway's replay runs (mex.fuzz_replay: tests/mex/fuzz_findings;
# mex.fuzz_mem_pooled_replay: tests/mex/fuzz_pooled_seeds; mex.fuzz_memfit_replay:
# tests/mex/fuzz_memfit_seeds).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
executions=${1:-10000000}
workers=${2:-6}
gateway=${3:-mem}
case $gateway in
  mem) seeds=("$root"/tests/mex/fuzz_seeds "$root"/tests/mex/fuzz_findings) ;;
  memfit) seeds=("$root"/tests/mex/fuzz_memfit_seeds) ;;
  mem_pooled) seeds=("$root"/tests/mex/fuzz_pooled_seeds) ;;
  *) echo "$0: unknown gateway '$gateway': expected mem, memfit or mem_pooled" >&2; exit 2 ;;
esac
target=fuzz_$gateway
build=$root/build-fuzz

mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMEM_BUILD_OCTAVE=OFF -DMEM_BUILD_BENCHMARKS=OFF > "$build/configure.log"
cmake --build "$build" -j"$workers" --target "$target"

corpus=$build/$gateway/corpus
findings=$build/$gateway/findings
mkdir -p "$corpus" "$findings"
for folder in "${seeds[@]}"; do cp "$folder"/* "$corpus"/; done

# Each job runs its share of the executions (-runs is per job), in the build
# folder, where it writes its log fuzz-<job>.log.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# mem_pooled on one thread, as its libFuzzer test runs: the coverage counters,
# which every thread updates, slow its calls on more threads many times over,
# to timeouts that are no fault.
if [ "$gateway" = mem_pooled ]; then export MEM_THREADS=1; fi
cd "$build/$gateway"
rm -f fuzz-*.log
start=$(date +%s)
"$build/tests/mex/$target" "$corpus" -jobs="$workers" -workers="$workers" -runs=$((executions / workers)) \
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
