## Independent cross-check against the signal package's arburg: for random
## multichannel signals, orders 1 to 40 and several bin grids, the spectrum of
## mem equals v / |A|^2 averaged over the bin's points, with A = arburg's
## coefficients and v its error power, at points computed here from the grid
## formula.
##
## Conventions, as found:
## - arburg returns [1, a1, ..., ap], the prediction-error filter
##   e(n) = x(n) + a1 x(n-1) + ... + ap x(n-p): the same signs as the
##   denominator 1 + a1 z + ... + ap z^p of mem's model.  (arburg's help writes
##   the model as x(n) = sqrt(v) e(n) + sum a(k) x(n-k), the opposite sign; the
##   returned vector follows the filter form.)  The last test shows that the
##   sign matters.
## - v is the same quantity as mem's squared gain g^2: the mean square of the
##   samples divided by N (not N - 1), times (1 - k^2) per stage.  mem's gain
##   is the square root of it.
## - mem evaluates 1 + sum ak z^k at z = e^{+i 2 pi f}; the usual form is
##   1 + sum ak e^{-i 2 pi f k}.  For real coefficients the two are complex
##   conjugates, so the magnitudes agree.
## - No scaling: mem's value is v / |A|^2 in squared sample units, not a
##   density (no division by the sampling rate, no doubling for one side).
## - arburg needs 1 <= order < N - 2 and removes no mean; it has no guard for a
##   vanishing error energy (mem sets the reflection coefficient to -1 then).

%!function s = reference_spectrum (x, order, parms)
%!  ## Bin grid: centres first + i * width, K points at the middles of K equal
%!  ## parts of each bin, all in cycles per sample.
%!  fs = parms(5);
%!  f0 = parms(1) / fs;  f1 = parms(2) / fs;  w = parms(3) / fs;  K = parms(4);
%!  B = floor ((f1 - f0 + eps) / w + 1);
%!  i = (0:B - 1);
%!  j = (0:K - 1)';
%!  f = (j * w) / K + (((1 / K - 1) * 0.5 + i) * w + f0);  # K x B
%!  z = exp (2i * pi * f(:));
%!  s = zeros (B, columns (x));
%!  for c = 1:columns (x)
%!    [a, v] = arburg (x(:, c), order);
%!    power = v ./ abs (polyval (fliplr (a), z)) .^ 2;
%!    s(:, c) = mean (reshape (power, K, B), 1)';
%!  endfor
%!endfunction

%!function x = test_signals (n, seed)
%!  ## white, low-pass, two resonances and a narrow peak on noise
%!  e = mem_test_signal (n, 4, seed);
%!  t = (0:n - 1)';
%!  lowpass = filter (1, [1, -0.9], e(:, 2));
%!  resonant = filter (1, conv ([1, -1.2, 0.81], [1, 0.5, 0.64]), e(:, 3));
%!  peak = sin (2 * pi * 0.123 * t) + 0.3 * e(:, 4);
%!  x = [e(:, 1), lowpass, resonant, peak];
%!endfunction

%!shared grids
%! grids = [  # first, last, width, evaluations per bin, sampling rate
%!   0,    0.5,   0.01, 1,   1
%!   1,    40,    1,    4, 256
%!   0,    80,    2.5,  3, 160
%!   5,    5,     0.5,  7, 100
%!   0.3,  120.7, 0.9,  2, 250
%!   0,    0.5,   0.5,  1,   1
%! ];

%!test # orders 1 to 40 on several grids, no detrending
%! pkg load signal
%! worst = 0;
%! for n = [48, 120, 333]
%!   x = test_signals (n, n);
%!   for order = 1:min (40, n - 3)
%!     for g = 1:rows (grids)
%!       parms = grids(g, :);
%!       s = mem (x, [order, parms(1:4), 0, parms(5)]);
%!       ref = reference_spectrum (x, order, parms);
%!       assert (size (s), size (ref));
%!       err = max (abs (s(:) - ref(:)) ./ abs (ref(:)));
%!       if (! (err <= 1e-9))
%!         error ("n %d, order %d, grid %d: relative difference %g", n, order, g, err);
%!       endif
%!       worst = max (worst, err);
%!     endfor
%!   endfor
%! endfor
%! printf ("largest relative difference from arburg: %.3g\n", worst);

%!test # mean and line removal match arburg on the detrended samples
%! pkg load signal
%! x = test_signals (200, 11) + [3, -40, 0.5, 7] + (0:199)' * [0.01, 0.2, -0.03, 0];
%! t = [ones(200, 1), (0:199)'];
%! for order = [1, 7, 25, 40]
%!   for g = [2, 5]
%!     parms = grids(g, :);
%!     s1 = mem (x, [order, parms(1:4), 1, parms(5)]);
%!     ref1 = reference_spectrum (x - mean (x), order, parms);
%!     assert (s1, ref1, -1e-9);
%!     s2 = mem (x, [order, parms(1:4), 2, parms(5)]);
%!     ref2 = reference_spectrum (x - t * (t \ x), order, parms);
%!     assert (s2, ref2, -1e-9);
%!   endfor
%! endfor

%!test # the coefficient signs matter: flipping them moves the spectrum
%! pkg load signal
%! x = test_signals (200, 5)(:, 3);
%! [a, v] = arburg (x, 4);
%! z = exp (2i * pi * (0:0.01:0.5)');
%! s = mem (x, [4, 0, 0.5, 0.01, 1]);
%! assert (s, v ./ abs (polyval (fliplr (a), z)) .^ 2, -1e-9);
%! flipped = v ./ abs (polyval (fliplr ([1, -a(2:end)]), z)) .^ 2;
%! assert (max (abs (s - flipped) ./ s) > 0.5);
%! ## e^{-i 2 pi f} gives the same magnitudes for real coefficients
%! assert (s, v ./ abs (polyval (fliplr (a), conj (z))) .^ 2, -1e-9);
