## How mem's output turns into the power spectral densities of the signal
## package's pburg, and what channels holding NaN or Inf give.
##
## pburg (x, p, freq, Fs, range) as found in its source: arburg, then
## psd = (v / Fs) / |A(e^{-i 2 pi f / Fs})|^2, and for the default range of a
## real signal ('half', 'onesided') every value doubled, those at 0 and at
## Fs/2 included (unlike periodogram, which leaves both undoubled).  Its own
## grid is (0:freq-1) * Fs / (2 freq), stopping short of Fs/2; a frequency
## vector may reach Fs/2.  'whole' runs from 0 up to Fs, not doubled, with the
## part above Fs/2 being the mirror image of the part below.  So, with S the
## spectrum of mem at one evaluation per bin and no detrending (pburg removes
## no mean):
##   one-sided density per Hz = 2 S / Fs at every frequency in [0, Fs/2];
##   two-sided density per Hz = S / Fs at f and at Fs - f.
## Both sides run the same Burg recursion in double precision, differing only
## in summation order, so the spectra agree to a few hundred eps even for a
## pole close to the unit circle (largest measured: 4e-13 for order 30 on a
## sine); 1e-10 leaves room for that and still fails at once for a factor off
## by 2, by Fs or by a misplaced bin.

%!function x = test_signals (n, seed)
%!  ## white, two resonances, and a sine on noise with an offset
%!  e = mem_test_signal (n, 3, seed);
%!  t = (0:n - 1)';
%!  resonant = filter (1, conv ([1, -1.2, 0.81], [1, 0.5, 0.64]), e(:, 2));
%!  sine = sin (2 * pi * 0.123 * t) + 0.3 * e(:, 3) + 2;
%!  x = [e(:, 1), resonant, sine];
%!endfunction

%!function check_relative (got, want, tol, what)
%!  err = max (abs (got(:) - want(:)) ./ abs (want(:)));
%!  if (! (err <= tol))
%!    error ("%s: relative difference %g", what, err);
%!  endif
%!  printf ("%s: largest relative difference %.3g\n", what, err);
%!endfunction

%!shared x, cases, tol
%! x = test_signals (400, 7);
%! cases = [  # channel, order, sampling rate, pburg's number of frequencies
%!   1,  1,  250, 100
%!   2,  4,  250, 128   # a power of 2: pburg takes its FFT path
%!   2, 30, 1000, 100
%!   3, 12,  250,  64
%!   3, 30, 8000, 100
%! ];
%! tol = 1e-10;

%!test # one-sided density on pburg's grid is 2 S / Fs, doubled at 0 as well
%! pkg load signal
%! for c = 1:rows (cases)
%!   [ch, order, fs, nf] = num2cell (cases(c, :)){:};
%!   [psd, f] = pburg (x(:, ch), order, nf, fs);
%!   [s, fm] = mem (x(:, ch), [order, 0, f(end), fs / (2 * nf), 1, 0, fs]);
%!   assert (size (s), [nf, 1]);
%!   assert (fm, f, 1e-12 * fs);
%!   check_relative (2 * s / fs, psd, tol, sprintf ("onesided, case %d", c));
%! endfor

%!test # one-sided density reaching Fs/2 is 2 S / Fs there too
%! pkg load signal
%! for c = 1:rows (cases)
%!   [ch, order, fs] = num2cell (cases(c, 1:3)){:};
%!   f = linspace (0, fs / 2, 41)';  # ends exactly at Fs/2, which pburg accepts
%!   psd = pburg (x(:, ch), order, f, fs);
%!   s = mem (x(:, ch), [order, 0, fs / 2, fs / 80, 1, 0, fs]);
%!   assert (size (s), [41, 1]);
%!   check_relative (2 * s / fs, psd, tol, sprintf ("to Fs/2, case %d", c));
%! endfor

%!test # two-sided density is S / Fs, above Fs/2 the mirror of below
%! pkg load signal
%! for c = 1:rows (cases)
%!   [ch, order, fs, nf] = num2cell (cases(c, :)){:};
%!   [psd, f] = pburg (x(:, ch), order, nf, fs, "whole");
%!   s = mem (x(:, ch), [order, 0, fs / 2, fs / nf, 1, 0, fs]);
%!   assert (size (s), [nf / 2 + 1, 1]);
%!   assert (f(nf / 2 + 1), fs / 2, 1e-12 * fs);
%!   whole = [s; flipud(s(2:end - 1))] / fs;
%!   check_relative (whole, psd, tol, sprintf ("whole, case %d", c));
%! endfor

%!test # the average over [0, Fs/2] is the mean square: a power, not a density
%! ## One bin spanning the whole half band; many points make the midpoint rule
%! ## exact to rounding for these smooth spectra (a sharp sine peak is not).
%! runs = [1, 1; 1, 30; 2, 4; 2, 30];  # channel, order
%! for r = 1:rows (runs)
%!   for fs = [1, 250]
%!     s = mem (x(:, runs(r, 1)), [runs(r, 2), fs / 4, fs / 4, fs / 2, 1024, 0, fs]);
%!     assert (s, mean (x(:, runs(r, 1)) .^ 2), -1e-12);
%!   endfor
%! endfor

%!test # a NaN or Inf sample makes its channel's every bin NaN, alone
%! ## Each detrend option spreads the bad sample to the whole channel (the mean
%! ## or the line becomes non-finite); Burg's recursion then gives NaN
%! ## coefficients and gain, and even an order 0 model of an infinite channel
%! ## is NaN, not Inf.  The finite channels around them, and the same calls
%! ## made later, must not see any of it.
%! e = mem_test_signal (64, 3, 2);
%! bad = [[NaN; e(2:end, 1)], [e(1:63, 2); NaN], ...
%!        [e(1:30, 3); Inf; e(32:end, 3)], [-Inf; e(2:end, 1)]];
%! good = [zeros(64, 1), 3 * ones(64, 1), e];
%! y = [good(:, 1:2), bad(:, 1), good(:, 3:4), bad(:, 2:4), good(:, 5)];
%! isbad = [false, false, true, false, false, true, true, true, false];
%! for detrend = 0:2
%!   for order = [0, 1, 6]
%!     for k = [1, 3]
%!       p = [order, 0, 0.5, 0.1, k, detrend];
%!       s = mem (y, p);
%!       assert (size (s), [6, 9]);
%!       assert (all (isnan (s(:, isbad))(:)));
%!       assert (s(:, ! isbad), mem (good, p));  # bit for bit
%!       assert (all (isfinite (s(:, ! isbad))(:)));
%!     endfor
%!   endfor
%! endfor
