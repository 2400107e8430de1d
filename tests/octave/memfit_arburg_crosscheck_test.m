## memfit against the signal package's arburg, an independent Burg fit: the
## models agree to rounding, the criteria are arburg's formulas, and where
## arburg's greedy search can find the least value of a criterion it finds the
## same order.  arburg's sums are dot products of the BLAS, whose order of
## summation depends on the library, so only rounding is allowed for; with the
## reference BLAS, which adds in sequence as memfit does, they agree bit for
## bit.
##
## arburg's search, as its source runs it: from order 2 on, it stops at the
## first order whose criterion exceeds the previous value and returns the
## order before it.  The "previous value" at order 2 is the order-0 power v,
## not a criterion of order 1, and arburg never returns order 0.

%!function x = ar_signals (n, seed)
%!  ## AR(1) low-pass, one resonance, two resonances, a sixth-order process,
%!  ## white noise; scaled so that no criterion lies near zero
%!  e = mem_test_signal (n, 5, seed);
%!  x = [filter(1, [1, -0.9], e(:, 1)), ...
%!       filter(1, [1, -1.5, 0.9], e(:, 2)), ...
%!       filter(1, conv ([1, -1.2, 0.81], [1, 0.5, 0.64]), e(:, 3)), ...
%!       filter(1, conv (conv ([1, -1.6, 0.8], [1, 0.3, 0.5]), [1, 1.1, 0.7]), e(:, 4)), ...
%!       e(:, 5)] .* [30, 5, 2, 7, 11];
%!endfunction

%!function r = relative (got, want)
%!  r = max (abs (got(:) - want(:))) / max (abs (want(:)));
%!endfunction

%!test # a, g2, k and every stage's power agree with arburg's a, v and k
%! pkg load signal
%! worst = 0;
%! for n = [60, 400, 2500]
%!   x = ar_signals (n, n);
%!   for p = [1, 2, 5, 17, min(40, n - 3)]
%!     for detrend = [0, 1]
%!       [a, g2, k, e] = memfit (x, p, detrend);
%!       y = x - detrend * mean (x);
%!       for c = 1:columns (x)
%!         [a0, v0, k0] = arburg (y(:, c), p);
%!         stages = arrayfun (@(m) nthargout (2, @arburg, y(:, c), m), 1:p);
%!         err = [relative(a(c, :), a0), relative(g2(c), v0), relative(k(:, c), k0), ...
%!                relative(e(2:end, c), stages), relative(e(1, c), sumsq (y(:, c)) / n)];
%!         if (! all (err <= 1e-9))
%!           error ("n %d, order %d, detrend %d, channel %d: relative differences %s",
%!                  n, p, detrend, c, mat2str (err, 3));
%!         endif
%!         worst = max ([worst, err]);
%!       endfor
%!     endfor
%!   endfor
%! endfor
%! printf ("largest relative difference from arburg: %.3g\n", worst);

%!test # the criteria are arburg's: FPE exactly, AIC and AICc times N
%! for n = [60, 400, 2500]
%!   x = ar_signals (n, n + 1);
%!   p = min (30, n - 3);
%!   [~, ~, ~, e, crit] = memfit (x, p);
%!   m = (0:p)';
%!   ## arburg's expressions, in its order of operations, on our powers
%!   assert (crit.FPE, e .* (n + m + 1) ./ (n - m - 1));
%!   assert (crit.AIC, n * (log (e) + 2 * (m + 1) / n), -1e-12);
%!   assert (crit.AICc, n * (log (e) + 2 * (m + 1) ./ (n - (m + 2))), -1e-12);
%!   assert (crit.BIC, n * log (e) + (m + 1) * log (n), -1e-12);
%! endfor

%!test # where arburg's greedy search can find the least value, it finds our order
%! pkg load signal
%! compared = 0;
%! for n = [60, 150, 400, 1000, 2500]
%!   for seed = 1:3
%!     x = ar_signals (n, 100 * n + seed);
%!     p = min (30, n - 3);
%!     [~, ~, ~, e, crit, order] = memfit (x, p);
%!     for name = {"FPE", "AIC", "AICc"}
%!       ## arburg's AIC and AICc are ours divided by N
%!       scale = 1 / n ^ (! strcmp (name{1}, "FPE"));
%!       for c = 1:columns (x)
%!         curve = crit.(name{1})(:, c);
%!         best = order.(name{1})(c);
%!         ## the condition: the curve over orders 1..p falls to its first
%!         ## local minimum j >= 2, rises strictly after it (a tie would not
%!         ## stop arburg), and j is our order, the least value over 0..p; and
%!         ## arburg's first step, order 2 against the order-0 power, goes on
%!         d = diff (curve(2:end));    # d(i): order i + 1 against order i
%!         j = find (d >= 0, 1);
%!         if (isempty (j))
%!           j = p;
%!         elseif (d(j) == 0)
%!           continue;
%!         endif
%!         if (! (best == j && j >= 2 && scale * curve(3) < e(1, c)))
%!           continue;
%!         endif
%!         a = arburg (x(:, c), p, name{1});
%!         if (numel (a) - 1 != best)
%!           error ("%s, n %d, seed %d, channel %d: arburg chose %d, memfit %d",
%!                  name{1}, n, seed, c, numel (a) - 1, best);
%!         endif
%!         compared += 1;
%!       endfor
%!     endfor
%!   endfor
%! endfor
%! printf ("selected orders compared with arburg: %d\n", compared);
%! ## the condition must not have excluded nearly everything
%! assert (compared >= 30);
