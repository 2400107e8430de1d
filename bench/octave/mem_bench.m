## mem_bench (reps)
## Times mem on four workloads against the loop a user would otherwise write
## (per column arburg, then v ./ |A|^2 averaged over each bin's points), with
## MEM_THREADS=1 and with every core, and prints the ratios and the largest
## relative difference from the loop. A benchmark, not a test: it needs the
## signal package and takes a minute or two.
##
## usage: octave-cli --eval "addpath('<dir of mem.mex>'); addpath('bench/octave'); mem_bench"
##
## mem reads MEM_THREADS and MEM_SIMD at every call, so one session measures
## both thread settings.
function mem_bench (reps)
  if (nargin < 1)
    reps = 5;
  endif
  pkg load signal;
  ##          N      C     p    B    first   step      K
  loads = { 'W1',    256,   16, 16,  33, 0,      0.015625, 1
            'W2',   2560,   64, 16,  50, 0.01,   0.01,     4
            'W3', 100000,    8, 64, 500, 0.001,  0.001,    2
            'W4',   1024, 1024, 10,  40, 0.0125, 0.0125,   1 };
  saved = getenv ('MEM_THREADS');
  restore = onCleanup (@() setenv ('MEM_THREADS', saved));
  simd = getenv ('MEM_SIMD');
  if (isempty (simd))
    simd = 'auto';
  endif
  printf ('MEM_SIMD=%s, median of %d repetitions (the loop: median of %d)\n', simd, reps, min (reps, 3));
  printf ('%-3s %10s %10s %10s %9s %9s %9s %11s\n', 'W', 'loop ms', '1 thr ms', 'all ms', ...
          'loop/1', '1/all', 'loop/all', 'max rel d');
  for w = 1:rows (loads)
    [name, N, C, p, B, first, step, K] = loads{w, :};
    x = filter (1, [1, -1.2, 0.81], randn (N, C));
    parms = [p, first, first + (B - 1) * step, step, K, 0, 1];

    reference = [];
    loop = zeros (1, min (reps, 3));
    for r = 1:numel (loop)
      tic; reference = user_loop (x, p, first, step, B, K); loop(r) = toc;
    endfor

    [s1, one] = timed_mem (x, parms, '1', reps);
    [s, all] = timed_mem (x, parms, '', reps);
    if (! isequal (s, s1))
      error ('mem_bench: one thread and all cores differ on %s', name);
    endif

    difference = max (abs (s(:) - reference(:)) ./ abs (reference(:)));
    printf ('%-3s %10.3f %10.3f %10.3f %8.1fx %8.2fx %8.1fx %11.2e\n', name, ...
            1e3 * median (loop), 1e3 * median (one), 1e3 * median (all), ...
            median (loop) / median (one), median (one) / median (all), ...
            median (loop) / median (all), difference);
  endfor
endfunction

## reps timings of mem (x, parms) with MEM_THREADS set to threads, after one
## call that grows the workspaces and starts the workers.
function [s, times] = timed_mem (x, parms, threads, reps)
  setenv ('MEM_THREADS', threads);
  mem (x, parms);
  times = zeros (1, reps);
  for r = 1:reps
    tic; s = mem (x, parms); times(r) = toc;
  endfor
endfunction

function s = user_loop (x, p, first, step, B, K)
  ## K points at the middles of K equal parts of each bin.
  i = 0:B - 1;
  j = (0:K - 1)';
  f = (j * step) / K + (((1 / K - 1) * 0.5 + i) * step + first);
  z = exp (2i * pi * f(:));
  s = zeros (B, columns (x));
  for c = 1:columns (x)
    [a, v] = arburg (x(:, c), p);
    power = v ./ abs (polyval (fliplr (a), z)) .^ 2;
    s(:, c) = mean (reshape (power, K, B), 1)';
  endfor
endfunction
