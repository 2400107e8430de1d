#!/bin/sh
# Every-core measurements for docs/performance.md, run while the machine is
# otherwise quiet: bench_peers (peers, one thread, every core, the floors)
# and mem_bench's workloads through Octave, each twice (PASSES), in turn, with the load
# before, between and after. Optionally bench_peers built from other trees
# (OLD="path/to/bench_peers ...") taken in turn with this one.
# ROUNDS (bench_peers, default 7) and REPS (mem_bench, default 5) set the
# repetitions.
# usage: bench/quiet_window.sh [build dir, default build] [output file]
set -u
build=${1:-build}
out=${2:-bench/results/quiet_window_$(date -u +%Y%m%dT%H%M).txt}
mkdir -p "$(dirname "$out")"
load() { echo "== $(date -u +%H:%M:%S) UTC load: $(cut -d' ' -f1-3 /proc/loadavg)"; }
{
  echo "== $(uname -n), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo)"
  load
  for pass in ${PASSES:-1 2}; do
    echo "== bench_peers ${ROUNDS:-7}, pass $pass"
    "$build/bench/bench_peers" "${ROUNDS:-7}"
    load
    for other in ${OLD:-}; do
      echo "== bench_peers ${ROUNDS:-7} of $other, pass $pass"
      "$other" "${ROUNDS:-7}"
      load
    done
    echo "== mem_bench(${REPS:-5}), pass $pass"
    octave-cli --no-gui -q --eval "addpath('$build'); addpath('bench/octave'); mem_bench(${REPS:-5})"
    load
  done
} >"$out" 2>&1
echo "$out"
