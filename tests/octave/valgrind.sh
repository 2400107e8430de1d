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
    ## Says which results differ, with the data's seed, so that a failure
    ## can be run again.
    function d = differs (a, b, what)
      d = ! isequaln (a, b);
      if (d)
        printf ('%s: the results differ\n', what);
      endif
    endfunction
    seed = floor (1e6 * rand ());
    printf ('random data from randn (''state'', %d)\n', seed);
    randn ('state', seed);
    failed = 0;
    for t = {'mem_outputs_test', 'mem_errors_test', 'mem_version_test', 'mem_reload_test'}
      failed += mem_run_test (t{1});
    endfor
    x = randn (300, 3);
    s = mem (x, [16, 1, 40, 1, 3, 2, 128]);
    for cycle = 1:3
      clear mem;
      failed += differs (mem (x, [16, 1, 40, 1, 3, 2, 128]), s, 'mem after clear mem');
    endfor
    clear mem;
    ## large enough for the calls on three threads to wake workers
    y = randn (1200, 24);
    setenv ('MEM_THREADS', '1');
    t = mem (y, [12, 1, 40, 1, 2, 1, 128]);
    setenv ('MEM_THREADS', '3');
    for cycle = 1:2
      failed += differs (mem (y, [12, 1, 40, 1, 2, 1, 128]), t, 'mem on three threads');
      clear mem;
    endfor
    if (exist ('$mex_dir/memfit.mex', 'file'))
      ## each kind of bad argument once, then calls on one and on three threads
      bad = {{}, {y}, {y, -1}, {y, 2.5}, {y, NaN}, {y, 1200}, {y, 4, 3}, {sparse(y), 4}, ...
             {y, sparse(4)}, {y, 4, sparse(1)}, {single(y), 4}, {y, [4, 4]}, {y, 4, {1}}};
      for b = 1:numel (bad)
        message = memfit_error_message (6, bad{b}{:});
        if (! strncmp (message, 'memfit: ', 8))
          printf ('bad argument list %d: %s\n', b, message);
          failed += 1;
        endif
      endfor
      setenv ('MEM_THREADS', '1');
      [a, g2, k, e, crit, order] = memfit (y, 12, 2);
      setenv ('MEM_THREADS', '3');
      for cycle = 1:2
        clear memfit;
        [a3, g23, k3, e3, crit3, order3] = memfit (y, 12, 2);
        failed += differs ({a, g2, k, e, crit, order}, {a3, g23, k3, e3, crit3, order3}, 'memfit on three threads');
      endfor
      clear memfit;
    endif
    if (exist ('$mex_dir/mem_pooled.mex', 'file'))
      ## its errors, and trials with gaps on one and on three threads
      failed += mem_run_test ('mem_pooled_errors_test');
      z = reshape (y, 600, 24, 2);
      z(40:45, 3, 2) = NaN;
      setenv ('MEM_THREADS', '1');
      u = mem_pooled (z, [12, 1, 40, 1, 2, 2, 128]);
      setenv ('MEM_THREADS', '3');
      for cycle = 1:2
        clear mem_pooled;
        failed += differs (mem_pooled (z, [12, 1, 40, 1, 2, 2, 128]), u, 'mem_pooled on three threads');
      endfor
      ## and its intervals, which refit the trials one left out at a time
      [u, f, lower, upper, logse] = mem_pooled (z, [12, 1, 40, 1, 2, 2, 128], 0.9);
      clear mem_pooled;
      setenv ('MEM_THREADS', '1');
      [u1, f1, lower1, upper1, logse1] = mem_pooled (z, [12, 1, 40, 1, 2, 2, 128], 0.9);
      failed += differs ({u, f, lower, upper, logse}, {u1, f1, lower1, upper1, logse1}, 'the intervals on one thread');
      clear mem_pooled;
    endif
    ## Octave stopped by a signal (SIGINT among them) exits with status 1 and
    ## prints nothing: this line tells that apart from a failed check.
    printf ('checks finished, %d failed\n', failed);
    exit (failed > 0);" || status=$?

grep -E '^==[0-9]+== (ERROR SUMMARY|Invalid|Conditional|Use of uninitialised|Mismatched)' "$log" | sort | uniq -c || true
if [ "$status" -eq 99 ]; then
  cat "$log"
  echo "valgrind found memory errors"
  exit 1
elif [ "$status" -ne 0 ]; then
  # valgrind's own account of how the process ended (a signal, say)
  grep -v "Command:" "$log" | tail -n 12
  echo "Octave tests failed under valgrind (status $status)"
  exit 1
fi
echo "no memory errors"
