## mem_bench (reps)
## Times mem on five workloads against the loop a user would otherwise write
## (per column arburg, then v ./ |A|^2 averaged over each bin's points), and
## prints the ratios and the largest relative difference from the loop. A
## benchmark, not a test: it needs the signal package and takes a minute or
## two.
##
## The loop and mem's settings are taken in turn within every repetition
## (interleaved), so that a machine whose speed drifts moves them all alike,
## and each ratio is the median of the repetitions' own ratios. mem's
## settings: one thread (MEM_THREADS=1), every core back to back, every core
## for the first call after a pause of 100 ms, and an explicit MEM_THREADS of
## every core. A back-to-back call is timed after calls of the same setting
## for at least 20 ms: on a shared machine the first reads after a pause, or
## after the loop, find the signal gone from the caches, and a call or two
## does not bring the steady state back.
##
## usage: octave-cli --eval "addpath('<dir of mem.mex>'); addpath('bench/octave'); mem_bench"
##
## mem reads MEM_THREADS and MEM_SIMD at every call, so one session measures
## every thread setting.
function mem_bench (reps)
  if (nargin < 1)
    reps = 7;
  endif
  pkg load signal;
  ##          N      C     p    B    first   step      K
  loads = { 'W1',    256,   16, 16,  33, 0,      0.015625, 1
            'W2',   2560,   64, 16,  50, 0.01,   0.01,     4
            'W3', 100000,    8, 64, 500, 0.001,  0.001,    2
            'W4',   1024, 1024, 10,  40, 0.0125, 0.0125,   1
            'W5',   8192,   12, 80,  50, 0.005,  0.005,    2 };
  saved = getenv ('MEM_THREADS');
  restore = onCleanup (@() setenv ('MEM_THREADS', saved));
  simd = getenv ('MEM_SIMD');
  if (isempty (simd))
    simd = 'auto';
  endif
  cores = num2str (nproc ());
  ## In the order timed within each repetition; the first is one thread.
  settings = { '1',   0     # one thread
               '',    0     # every core, back to back
               '',    0.1   # every core, after a pause
               cores, 0 };  # MEM_THREADS = every core
  printf ('MEM_SIMD=%s, %s cores, median of %d interleaved repetitions\n', simd, cores, reps);
  printf ('%-3s %10s %10s %10s %9s %9s %9s %9s %9s %11s\n', 'W', 'loop ms', '1 thr ms', 'all ms', ...
          'loop/1', '1/all', 'loop/all', 'paused', sprintf ('1/%s', cores), 'max rel d');
  for w = 1:rows (loads)
    [name, N, C, p, B, first, step, K] = loads{w, :};
    x = filter (1, [1, -1.2, 0.81], randn (N, C));
    parms = [p, first, first + (B - 1) * step, step, K, 0, 1];

    loop = zeros (reps, 1);
    times = zeros (reps, rows (settings));
    s1 = [];
    for r = 1:reps
      tic; reference = user_loop (x, p, first, step, B, K); loop(r) = toc;
      for v = 1:rows (settings)
        [threads, pause_s] = settings{v, :};
        setenv ('MEM_THREADS', threads);
        if (pause_s > 0)
          pause (pause_s);
        else
          ## The workers started, the workspaces grown and the caches warm.
          warm = tic;
          do
            mem (x, parms);
          until (toc (warm) >= 0.02)
        endif
        tic; s = mem (x, parms); times(r, v) = toc;
        if (isempty (s1))
          s1 = s;
        elseif (! isequal (s, s1))
          error ('mem_bench: MEM_THREADS=%s differs from one thread on %s', threads, name);
        endif
      endfor
    endfor
    ratio = @(a, b) median (times(:, a) ./ times(:, b));
    over_loop = @(a) median (loop ./ times(:, a));

    difference = max (abs (s1(:) - reference(:)) ./ abs (reference(:)));
    one = median (times(:, 1));
    every = median (times(:, 2));
    printf ('%-3s %10.3f %10.3f %10.3f %8.1fx %8.2fx %8.1fx %8.2fx %8.2fx %11.2e\n', name, ...
            1e3 * median (loop), 1e3 * one, 1e3 * every, over_loop (1), ratio (1, 2), ...
            over_loop (2), ratio (3, 2), ratio (1, 4), difference);
  endfor
  printf ('paused: the first call after 100 ms over back-to-back calls, on every core;\n');
  printf ('1/%s: one thread over MEM_THREADS=%s (below 1: slower with the explicit count)\n', cores, cores);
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
