function varargout = mem (varargin)
% MEM  Maximum-entropy (Burg autoregressive) power spectrum of every channel.
%
%   spectrum = mem(signal, parms)
%   [spectrum, frequencies] = mem(signal, parms)
%   mem('--version')
%
%   signal is a real double matrix: each column is one channel, each row one
%   sample, so samples run down the columns (EEG of 4 channels and 2560
%   samples is 2560 x 4; transpose a channels x samples array first, or
%   every sample counts as a channel of its own).  The usage text of the
%   error messages says "channels x values" for this same layout: one
%   column of values for each channel.  A 3-D array, such as samples x channels x epochs, is
%   taken as size(signal, 1) x (channels * epochs): channel c of epoch e is
%   column c + channels * (e - 1) of the spectrum, and
%   reshape(spectrum, [], channels, epochs) gives bins x channels x epochs.
%
%   EEG carries offsets and drifts: use detrend option 1 (mean) or 2
%   (line).  Without it, a 20 uV offset on the example signal of
%   examples/mem_example.m makes the 1 Hz bin 2.2 to 4.2 times too large
%   (by channel) and the 10 Hz bin up to 8 % too large; with 1 or 2 the
%   offset changes no bin beyond rounding.
%
%   For every channel an autoregressive model of the given order is
%   fitted with Burg's recursion, and the model's spectrum
%   g^2 / |1 + a1 z + ... + ap z^p|^2, with z = exp(i*2*pi*f) on the unit
%   circle, is averaged over the evaluation points of each frequency bin.
%
%   parms is a real double vector (its shape does not matter; values after
%   the seventh are ignored):
%     1  model order p, an integer, 0 <= p < size(signal, 1)
%     2  first bin center, from 0 to half the sampling rate
%     3  last bin center, from the first bin center to half the sampling rate
%     4  bin width, above 0 and at most half the sampling rate; it is also
%        the spacing of the bin centers
%     5  evaluations per bin, an integer >= 1; the points sit at the middles
%        of equal parts of the bin
%     6  detrend option (default 0): 0 none, 1 remove the mean, 2 remove the
%        least-squares line
%     7  sampling rate (default 1, so that frequencies are fractions of it)
%   Frequencies are in the units of the sampling rate.  Integer parameters
%   are truncated toward zero.  The bins are centred at first, first + width,
%   ... up to the last bin center.
%
%   spectrum is bins x channels: column c is the binned power of channel c
%   in the squared units of the samples.  It is not a density: the one-sided
%   power spectral density per Hz that pburg of the signal package returns
%   is 2 * spectrum / rate, and the two-sided density is spectrum / rate.
%   frequencies, computed only when asked for, is bins x 1: the bin centers
%   in the units of the sampling rate.
%
%   A channel of zeros, or a constant one without detrending, gives 0, and a
%   channel holding a NaN or an Inf gives NaN in every bin.  A channel of
%   tiny numbers (below about 1e-9, such as MEG in tesla) gives 0 too,
%   because a prediction error energy under 2^-52 counts as perfect
%   prediction: express such data in fT or uV.  Otherwise scaling a channel
%   by a scales its spectrum by a^2.
%
%   In Octave, Ctrl-C stops a long call within milliseconds, even inside one
%   long channel; in MATLAB a call runs to its end.
%
%   mem('--version') or mem('-v'), in any letter case and in any argument
%   position, prints the module's version report and returns nothing.
%
%   signal and parms must be full real double arrays: sparse arrays are
%   refused (pass full(signal)), and so are single, integer, logical, char,
%   cell and struct arrays, and complex ones even when their imaginary part
%   is zero, as after complex(x, 0).
%
%   mem runs several channels at once in the lanes of the CPU's widest vector
%   registers and spreads them over one thread per core; the results are the
%   same bit for bit either way.  The environment variable MEM_THREADS sets
%   the thread count (set it to 1 inside parfor or the workers of the
%   parallel package, which already run one mem per core), and MEM_SIMD
%   (auto, scalar, sse2, avx2, avx512 or neon) the instruction set; both are
%   read at every call, e.g. setenv('MEM_THREADS', '1').
%
%   Argument errors stop the call with a message, for instance "Two input
%   arguments required", "Expected at least 5 MEM parameter values", "The
%   number of input samples must exceed the model order.", "Bin width must
%   be between 0 and half the sampling rate." or "Unknown detrend option.".
%
%   Example: two channels of 256 samples at 160 Hz, order 16, bins of 2 Hz
%   centred from 8 to 30 Hz, one point per bin, mean removed:
%
%     x = randn(256, 2);
%     [s, f] = mem(x, [16, 8, 30, 2, 1, 1, 160]);   % s is 12 x 2
%     plot(f, s)

  % The compiled module beside this file takes precedence over it in MATLAB
  % and Octave alike; this body runs only where the module is missing.
  error ('mem:notBuilt', ['mem: the compiled module is not beside %s.m; ', ...
         'build it with make, or install the Octave package'], mfilename ('fullpath'));
end

% Self-tests, for Octave: "test mem", or "pkg test mem" for the package.

%!test # shapes, and bin centres in the units of the sampling rate
%! [s, f] = mem (randn (256, 3), [16, 8, 30, 2, 1, 1, 160]);
%! assert (size (s), [12, 3]);
%! assert (f, (8:2:30)', 1e-12);
%! assert (all (s(:) > 0));

%!test # order 0 is white noise: the mean square in every bin
%! x = randn (500, 2);
%! s = mem (x, [0, 0, 0.5, 0.05, 3]);
%! assert (s, repmat (mean (x .^ 2), 11, 1), -1e-12);

%!test # a resonance shows as the peak, in Hz at any sampling rate
%! x = filter (1, [1, -2 * 0.95 * cos(2 * pi * 0.1), 0.95 ^ 2], randn (4000, 1));
%! [s, f] = mem (x, [2, 0, 125, 1, 4, 1, 250]);
%! [~, peak] = max (s);
%! assert (f(peak), 25, 1);

%!test # 3-D epochs: channel c of epoch e is column c + channels * (e - 1)
%! x = randn (100, 2, 3);
%! p = [4, 0, 0.5, 0.1, 1, 1];
%! s = reshape (mem (x, p), [], 2, 3);
%! assert (s(:, 2, 3), mem (x(:, 2, 3), p));
%! assert (s(:, 1, 2), mem (x(:, 1, 2), p));

%!test # an offset changes nothing once the mean or the line is removed
%! x = randn (500, 2);
%! for option = [1, 2]
%!   p = [8, 0, 0.5, 0.05, 2, option];
%!   assert (mem (x + 20, p), mem (x, p), -1e-10);
%! endfor

%!test # the version report
%! assert (strncmp (evalc ("mem ('--version');"), "mem Norvane mex file:\n Version: ", 31));

%!error <Two input arguments required> mem (1)
%!error <The number of input samples must exceed the model order> mem (randn (5, 1), [5, 0, 0.5, 0.1, 1])
%!error <Unknown detrend option> mem (randn (50, 1), [4, 0, 0.5, 0.1, 1, 3])
