## mem_pooled's jackknife intervals are what their definition makes of
## mem_pooled's own calls: for each channel, the spectra of the data with one
## segment (a run of samples between NaNs within a trial) replaced by NaN,
## assembled by the help's formulas in its order of operations.  The standard
## error must have their bits on every instruction-set path with 1, 2 and 5
## threads; the bounds must be the spectrum times exp(-+q se) with Student's
## t quantile q (here from betaincinv, to rounding).

%!function [lower, upper, se] = assembled (x, parms, level)
%!  ## The intervals by their definition, from mem_pooled calls on reduced data.
%!  [n, channels, trials] = size (x);
%!  P = mem_pooled (x, parms);
%!  [lower, upper, se] = deal (NaN (size (P)));
%!  for c = 1:channels
%!    y = x(:, c, :);
%!    starts = stops = trial = [];
%!    for k = 1:trials
%!      edges = diff ([false; ! isnan(y(:, 1, k)); false]);
%!      starts = [starts; find(edges == 1)];
%!      stops = [stops; find(edges == -1) - 1];
%!      trial = [trial; k * ones(nnz (edges == 1), 1)];
%!    endfor
%!    T = numel (starts);
%!    theta = zeros (rows (P), T);
%!    usable = false (rows (P), T);
%!    for t = 1:T
%!      z = y;
%!      z(starts(t):stops(t), 1, trial(t)) = NaN;
%!      Pt = mem_pooled (z, parms);
%!      theta(:, t) = log (Pt);
%!      usable(:, t) = Pt > 0 & Pt < Inf;
%!    endfor
%!    total = zeros (rows (P), 1);
%!    for t = 1:T
%!      total = total + theta(:, t);
%!    endfor
%!    m = total / T;
%!    ss = zeros (rows (P), 1);
%!    for t = 1:T
%!      ss = ss + (theta(:, t) - m) .* (theta(:, t) - m);
%!    endfor
%!    s = sqrt ((ss * (T - 1)) / T);
%!    q = student_quantile ((1 + level) / 2, T - 1);
%!    ok = all (usable, 2) & P(:, c) > 0 & P(:, c) < Inf;
%!    se(ok, c) = s(ok);
%!    lower(ok, c) = P(ok, c) .* exp (-(q * s(ok)));
%!    upper(ok, c) = P(ok, c) .* exp (q * s(ok));
%!  endfor
%!endfunction

%!function q = student_quantile (p, v)
%!  ## Student's t quantile for p > 0.5 with v degrees of freedom.
%!  x = betaincinv (2 * (1 - p), v / 2, 0.5);
%!  q = sqrt (v * (1 / x - 1));
%!endfunction

%!function x = trials_with_gaps (n, channels, trials, seed)
%!  ## AR(2) trials; gaps in some, one trial shorter (NaN-padded), a segment
%!  ## shorter than the order.
%!  randn ("state", seed);
%!  x = filter (1, [1, -1.3, 0.8], randn (n, channels * trials));
%!  x = reshape (x, n, channels, trials);
%!  x(11:13, 1, 2) = NaN;
%!  x(n - 9:n, 2, trials) = NaN;
%!  x(20:n - 3, min (3, channels), 1) = NaN;      # leaves segments of 19 and 3 samples
%!endfunction

%!test # the bounds and the standard error are the jackknife of mem_pooled's own leave-one-out calls
%! x = trials_with_gaps (60, 3, 5, 11);
%! p = [8, 0, 0.5, 0.025, 2, 2, 1];
%! for level = [0.95, 0.5, 0.999]
%!   [s, f, lower, upper, se] = mem_pooled (x, p, level);
%!   [lo, up, e] = assembled (x, p, level);
%!   assert (s, mem_pooled (x, p));
%!   assert (f, (0:0.025:0.5)');
%!   assert (isequaln (typecast (se(:), "uint64"), typecast (e(:), "uint64")));
%!   assert (lower, lo, -1e-12);
%!   assert (upper, up, -1e-12);
%!   assert (all (lower(:) < s(:) & s(:) < upper(:)));
%! endfor

%!test # the same bits on every instruction-set path and thread count
%! x = trials_with_gaps (1000, 19, 4, 12);      # more channels than the widest lanes hold, work for threads
%! p = [6, 0, 0.5, 0.05, 1, 1];
%! [lo, up, e] = assembled (x, p, 0.95);
%! saved = {getenv("MEM_SIMD"), getenv("MEM_THREADS")};
%! ran = {};
%! unwind_protect
%!   for path = {"scalar", "sse2", "avx2", "avx512", "neon"}
%!     for threads = {"1", "2", "5"}
%!       setenv ("MEM_SIMD", path{1});
%!       setenv ("MEM_THREADS", threads{1});
%!       try
%!         [s, ~, lower, upper, se] = mem_pooled (x, p);
%!       catch err
%!         if (strcmp (err.identifier, "mem_pooled:settings"))
%!           break;                             # a path this CPU lacks
%!         endif
%!         rethrow (err);
%!       end_try_catch
%!       ran{end + 1} = [path{1}, "/", threads{1}];
%!       assert (isequaln (typecast (se(:), "uint64"), typecast (e(:), "uint64")), ran{end});
%!       assert (lower, lo, -1e-12);
%!       assert (upper, up, -1e-12);
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   for v = 1:2
%!     name = {"MEM_SIMD", "MEM_THREADS"}{v};
%!     if (isempty (saved{v}))
%!       unsetenv (name);
%!     else
%!       setenv (name, saved{v});
%!     endif
%!   endfor
%! end_unwind_protect
%! assert (numel (ran) >= 6);                   # scalar and sse2 at least, on x86 and on Arm alike

%!test # the level: 0.95 by default and for []; it widens the bounds and leaves se alone
%! x = trials_with_gaps (40, 2, 6, 13);
%! p = [4, 0, 0.5, 0.05, 1, 1];
%! [s, f, lower, upper, se] = mem_pooled (x, p);
%! [s2, f2, lower2, upper2, se2] = mem_pooled (x, p, 0.95);
%! [s3, f3, lower3, upper3, se3] = mem_pooled (x, p, []);
%! assert ({s2, f2, lower2, upper2, se2}, {s, f, lower, upper, se});
%! assert ({s3, f3, lower3, upper3, se3}, {s, f, lower, upper, se});
%! [~, ~, lower9, upper9, se9] = mem_pooled (x, p, 0.99);
%! assert (se9, se);
%! assert (all (lower9(:) < lower(:) & upper9(:) > upper(:)));
%! ## fewer outputs: the same values, the intervals not made
%! [s4, f4, lower4] = mem_pooled (x, p, 0.95);
%! assert ({s4, f4, lower4}, {s, f, lower});
%! [s5, f5, lower5, upper5] = mem_pooled (x, p);
%! assert ({s5, f5, lower5, upper5}, {s, f, lower, upper});

%!test # NaN where the log spectrum has no jackknife: silent, infinite and empty channels
%! x = trials_with_gaps (40, 4, 3, 14);
%! x(:, 2, :) = 0;                              # silent: P = 0
%! x(5, 3, 2) = Inf;                            # an Inf: everything NaN
%! x(:, 4, :) = NaN;                            # no sample
%! p = [4, 0, 0.5, 0.1, 1, 0];
%! [s, ~, lower, upper, se] = mem_pooled (x, p);
%! assert (all (isfinite ([lower(:, 1); upper(:, 1); se(:, 1)])));
%! assert (s(:, 2), zeros (6, 1));
%! assert (all (isnan ([lower(:, 2:4); upper(:, 2:4); se(:, 2:4)])(:)));
%! assert (all (isnan (s(:, 3:4))(:)));
%! ## gaps alone make the segments: one trial cut twice has three
%! y = x(:, 1, 1);
%! y([10, 25]) = NaN;
%! [s, ~, lower, upper, se] = mem_pooled (y, p);
%! [lo, up, e] = assembled (y, p, 0.95);
%! assert (isequaln (se, e));
%! assert ({lower, upper}, {lo, up}, -1e-12);
