#!/usr/bin/env bash
# Runs mem.mex inside Octave under valgrind's memcheck: the Octave tests of
# outputs, errors, the version report and unloading, then a few direct calls,
# some spread over worker threads that "clear mem" must stop; then memfit.mex
# and mem_pooled.mex the same way, when they are built.
# Any invalid read or write, use of uninitialised memory or bad free fails the
# run. Leaks are not counted: Octave keeps memory until exit by design.
# usage: valgrind.sh <directory holding mem.mex>
set -euo pipefail
mex_dir=$(cd "${1:?usage: valgrind.sh <directory holding mem.mex>}" && pwd)
test_dir=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

status=0
valgrind --error-exitcode=99 --errors-for-leak-kinds=none --leak-check=no \
  --track-origins=yes --suppressions="$test_dir/valgrind.supp" --log-file="$log" \
  octave-cli --no-gui --norc --quiet --eval "
    addpath('$mex_dir'); addpath('$test_dir');
    failed = 0;
    for t = {'mem_outputs_test', 'mem_errors_test', 'mem_version_test', 'mem_reload_test'}
      failed += mem_run_test (t{1});
    endfor
    x = randn (300, 3);
    s = mem (x, [16, 1, 40, 1, 3, 2, 128]);
    for cycle = 1:3
      clear mem;
      failed += ! isequal (mem (x, [16, 1, 40, 1, 3, 2, 128]), s);
    endfor
    clear mem;
    y = randn (700, 24);
    setenv ('MEM_THREADS', '1');
    t = mem (y, [12, 1, 40, 1, 2, 1, 128]);
    setenv ('MEM_THREADS', '3');
    for cycle = 1:2
      failed += ! isequal (mem (y, [12, 1, 40, 1, 2, 1, 128]), t);
      clear mem;
    endfor
    if (exist ('$mex_dir/memfit.mex', 'file'))
      ## each kind of bad argument once, then calls on one and on three threads
      bad = {{}, {y}, {y, -1}, {y, 2.5}, {y, NaN}, {y, 700}, {y, 4, 3}, {sparse(y), 4}, ...
             {y, sparse(4)}, {y, 4, sparse(1)}, {single(y), 4}, {y, [4, 4]}, {y, 4, {1}}};
      for b = 1:numel (bad)
        failed += ! strncmp (memfit_error_message (6, bad{b}{:}), 'memfit: ', 8);
      endfor
      setenv ('MEM_THREADS', '1');
      [a, g2, k, e, crit, order] = memfit (y, 12, 2);
      setenv ('MEM_THREADS', '3');
      for cycle = 1:2
        clear memfit;
        [a3, g23, k3, e3, crit3, order3] = memfit (y, 12, 2);
        failed += ! isequal ({a, g2, k, e, crit, order}, {a3, g23, k3, e3, crit3, order3});
      endfor
      clear memfit;
    endif
    if (exist ('$mex_dir/mem_pooled.mex', 'file'))
      ## its errors, and trials with gaps on one and on three threads
      failed += mem_run_test ('mem_pooled_errors_test');
      z = reshape (y, 350, 24, 2);
      z(40:45, 3, 2) = NaN;
      setenv ('MEM_THREADS', '1');
      u = mem_pooled (z, [12, 1, 40, 1, 2, 2, 128]);
      setenv ('MEM_THREADS', '3');
      for cycle = 1:2
        clear mem_pooled;
        failed += ! isequal (mem_pooled (z, [12, 1, 40, 1, 2, 2, 128]), u);
      endfor
      ## and its intervals, which refit the trials one left out at a time
      [u, f, lower, upper, logse] = mem_pooled (z, [12, 1, 40, 1, 2, 2, 128], 0.9);
      clear mem_pooled;
      setenv ('MEM_THREADS', '1');
      [u1, f1, lower1, upper1, logse1] = mem_pooled (z, [12, 1, 40, 1, 2, 2, 128], 0.9);
      failed += ! isequaln ({u, f, lower, upper, logse}, {u1, f1, lower1, upper1, logse1});
      clear mem_pooled;
    endif
    exit (failed > 0);" || status=$?

grep -E '^==[0-9]+== (ERROR SUMMARY|Invalid|Conditional|Use of uninitialised|Mismatched)' "$log" | sort | uniq -c || true
if [ "$status" -eq 99 ]; then
  cat "$log"
  echo "valgrind found memory errors"
  exit 1
elif [ "$status" -ne 0 ]; then
  echo "Octave tests failed under valgrind (status $status)"
  exit 1
fi
echo "no memory errors"
