function varargout = mem_pooled (varargin)
% MEM_POOLED  mem's spectrum of one Burg model per channel pooled over trials and around gaps.
%
%   spectrum = mem_pooled(signal, parms)
%   [spectrum, frequencies] = mem_pooled(signal, parms)
%   [spectrum, frequencies, lower, upper, logse] = mem_pooled(signal, parms)
%   [spectrum, frequencies, lower, upper, logse] = mem_pooled(signal, parms, level)
%   mem_pooled('--version')
%
%   signal is samples x channels x trials (further dimensions are trials
%   too: samples x channels x trials x sessions pools all trials of all
%   sessions), and parms is mem's parameter vector, with the same values,
%   truncation, defaults and checks (help mem):
%     1  model order p, an integer, 0 <= p < the samples of all trials
%        together, size(signal, 1) times the number of trials
%     2  first bin center, 3  last bin center, 4  bin width,
%     5  evaluations per bin, 6  detrend option (default 0: none, 1 mean,
%        2 line), 7  sampling rate (default 1)
%   spectrum is bins x channels, as mem's: column c is the binned power of
%   the one model fitted to all of channel c's trials, in the squared units
%   of the samples; frequencies, computed only when asked for, is bins x 1,
%   the bin centers in the units of the sampling rate.
%
%   Where mem fits each column on its own (a 3-D signal gives one spectrum
%   per channel and trial), mem_pooled fits each channel once over all its
%   segments, with Burg's recursion over segments (S. de Waele and
%   P. M. T. Broersen, "The Burg algorithm for segments", IEEE Trans.
%   Signal Processing 48(10), 2000).  A channel's segments are, in order,
%   the runs of samples between NaNs within trial 1, then within trial 2,
%   and so on: NaN marks a gap (an artefact span rejected as NaN, a sample
%   missing), and a trial without NaN is one segment.  Each segment is
%   detrended on its own by the detrend option (a segment of one sample is
%   left 0 by either detrending: the best line passes through it).  At
%   stage m of the recursion each of its sums (the numerator sum f.*b and
%   the two energies sum f.^2 and sum b.^2 of the forward and backward
%   prediction errors) runs over the segments in order and within each over
%   its samples in order, one accumulator continuing across segments,
%   exactly as the single record's loop would if it ran over the segments
%   one after another; the reflection coefficient is
%   k = -2 * num / (sum f.^2 + sum b.^2).  Only segments longer than m take
%   part in stage m, so a segment shorter than the order adds to the stages
%   it can, and each segment's errors are updated within its own span
%   (the recursion never runs from the end of one segment into the start
%   of the next).  The first power is the sum of squares of all the
%   channel's samples over their count.  The single record's rules apply
%   to the pooled sums: k = -1 where the energies sum to less than 2^-52 or
%   where no segment takes part in the stage, the final power clamped at 0,
%   and the fit on the channel scaled by a power of two that brings its
%   largest magnitude over all its segments near 1, the spectrum scaled
%   back (so scaling a channel by a scales its spectrum by a^2, exactly for
%   a power of two).  The spectrum is then mem's: g2 / |A(z)|^2 averaged
%   over the evaluation points of each bin.  memfit(signal, p, detrend,
%   'pooled') returns these models, with their criteria (help memfit).
%
%   Intervals.  With three outputs or more, mem_pooled also returns the
%   jackknife confidence interval of every bin over the channel's segments,
%   lower and upper (bins x channels, in the units of the spectrum), and
%   logse (bins x channels), the jackknife standard error of the natural log
%   of the spectrum.  level (optional; [] means the default) is the
%   two-sided coverage, 0 < level < 1, default 0.95.  With T the number of
%   segments of the channel (its trials and the runs between NaNs within
%   them, as above; a run shorter than the order counts too), leave-one-out
%   fit t = 1 .. T is the pooled fit of the channel with segment t replaced
%   by NaN, bit for bit what mem_pooled returns for that data (with its own
%   scaling, first power and detrending of each remaining segment).  For bin
%   b, with P(b) the pooled spectrum and P_t(b) that of fit t, computed in
%   double in this order:
%     theta_t = log(P_t(b))
%     m       = (theta_1 + ... + theta_T) / T         (summed in the order of t)
%     ss      = sum over t in order of (theta_t - m) * (theta_t - m)
%     logse   = sqrt((ss * (T - 1)) / T)
%     q       = Student's t quantile of (1 + level) / 2 with T - 1 degrees
%               of freedom (tinv((1 + level) / 2, T - 1) of the statistics
%               package)
%     lower   = P(b) * exp(-(q * logse)),  upper = P(b) * exp(q * logse)
%   the jackknife variance of the log spectrum and its interval with
%   Student's t (D. J. Thomson and A. D. Chave, "Jackknifed error estimates
%   for spectra, coherences, and transfer functions", in S. Haykin (ed.),
%   Advances in Spectrum Analysis and Array Processing, vol. 1, Prentice
%   Hall, 1991, pp. 58-113).  The interval is symmetric about P on a log
%   scale: two conditions whose intervals do not overlap in a bin differ
%   there by more than the estimates' own spread.  Where P(b) or any P_t(b)
%   is not finite and above 0 (a silent channel, one holding an Inf),
%   lower, upper and logse are NaN; a channel with no sample but NaNs is
%   NaN everywhere.  The intervals need T >= 2 for every channel that has a
%   sample: a single trial without gaps is an error (mem_pooled:signalLength,
%   naming the channel).  They are computed only when asked for: with fewer
%   than three outputs a call costs what the spectrum alone costs, and level
%   is only checked.
%
%   A signal of one trial without NaN gives mem's spectrum bit for bit:
%   mem_pooled(x, parms) equals mem(x, parms) for every samples x channels
%   matrix x without NaN.
%
%   Trials of unequal lengths: pad each with NaN to the longest, e.g.
%     n = max (cellfun (@rows, trials));            % trials{t} is samples x channels
%     x = NaN (n, columns (trials{1}), numel (trials));
%     for t = 1:numel (trials)
%       x(1:rows (trials{t}), :, t) = trials{t};
%     end
%     s = mem_pooled (x, parms);
%   The padding adds nothing: NaN ends a segment, it is never a sample.
%
%   A channel with no sample but NaNs gives NaN in every bin, and so does a
%   channel holding an Inf or -Inf anywhere: an infinity is an error in the
%   data, not a mark of a gap (replace it by NaN to leave it out).  A
%   channel of zeros, or a constant one without detrending, gives 0.
%
%   In Octave, Ctrl-C stops a long call within milliseconds.  MEM_THREADS
%   and MEM_SIMD act as for mem (help mem); the results are the same bit
%   for bit on every path and thread count.
%
%   mem_pooled('--version') or mem_pooled('-v'), in any letter case and in
%   any argument position, prints the module's version report and returns
%   nothing.
%
%   Errors.  Every error has an identifier (err.identifier in a try/catch)
%   and a fixed message (err.message); Octave prints "mem_pooled: " before
%   it.  The messages are mem's, and the usage text some of them end with
%   is this function's.
%     mem_pooled:usage         "Two or three input arguments required",
%                              "Too many output arguments" (five at most).
%     mem_pooled:signalType    "Expected real double input signal": single,
%                              integer, logical, char, cell, struct and
%                              complex arrays are refused; pass double(x),
%                              or full(x) for a sparse one.
%     mem_pooled:signalLength  "The number of input samples must exceed the
%                              model order.": the samples of all trials
%                              together, NaNs included, are no more than
%                              the order.  With the intervals: "Channel c
%                              has one segment: the jackknife needs at least
%                              two (trials, or runs of samples between
%                              NaNs)."
%     mem_pooled:parameters    parms, as for mem: "Expected real double
%                              parameter vector" (sparse: full(parms)),
%                              "Expected at least 5 MEM parameter values",
%                              and every range message of mem; level:
%                              "Expected a real double scalar level" (a
%                              sparse one: full(level)), "The level of the
%                              intervals must lie between 0 and 1.".
%     mem_pooled:settings, mem_pooled:outOfMemory,
%     mem_pooled:interrupted, mem_pooled:failure  as for mem.
%   mem itself has no pooled mode: mem(x, parms, 'pooled') is refused with
%   mem:usage, "Two input arguments required".
%
%   Example: 20 trials of 3 s at 256 Hz, 4 channels, one model per channel
%   over all trials, against mem's per-trial spectra averaged:
%
%     x = filter (1, [1, -1.6, 0.9], randn (768, 4, 20));
%     p = [16, 1, 40, 1, 4, 2, 256];
%     [s, f] = mem_pooled (x, p);                     % s is 40 x 4
%     a = mean (reshape (mem (x, p), [], 4, 20), 3);  % averaged per-trial fits
%     semilogy (f, s(:, 1), f, a(:, 1))
%     [s, f, lower, upper] = mem_pooled (x, p);       % and the 95 % intervals
%     semilogy (f, [lower(:, 1), s(:, 1), upper(:, 1)])
%
%   See also mem, memfit.

  % The compiled module beside this file takes precedence over it in MATLAB
  % and Octave alike; this body runs only where the module is missing.
  error ('mem_pooled:notBuilt', ['mem_pooled: the compiled module is not beside %s.m; ', ...
         'build it with make, or install the Octave package'], mfilename ('fullpath'));
end

% Self-tests, for Octave: "test mem_pooled", or "pkg test mem" for the package.

%!test # shapes, bin centres, and one trial without gaps is mem's spectrum
%! x = randn (256, 3);
%! p = [16, 8, 30, 2, 1, 1, 160];
%! [s, f] = mem_pooled (x, p);
%! [s0, f0] = mem (x, p);
%! assert ({s, f}, {s0, f0});
%! assert (size (mem_pooled (randn (100, 2, 5), p)), [12, 2]);

%!test # trials and gaps pool into one model per channel; NaN padding adds nothing
%! x = filter (1, [1, -1.2, 0.81], randn (300, 2));
%! p = [8, 0, 0.5, 0.05, 2, 1];
%! y = cat (3, x(1:100, :), x(101:200, :), x(201:300, :));
%! s = mem_pooled (y, p);
%! assert (size (s), [11, 2]);
%! assert (all (s(:) > 0));
%! z = NaN (130, 2, 3);
%! z(1:100, :, :) = y;
%! assert (mem_pooled (z, p), s);
%! # a NaN run splits trial 2 into two segments; trials x sessions pool alike
%! y(50:52, 1, 2) = NaN;
%! g = mem_pooled (y, p);
%! assert (g(:, 2), s(:, 2));
%! assert (! isequal (g(:, 1), s(:, 1)));
%! assert (mem_pooled (reshape (y, 100, 2, 1, 3), p), g);

%!test # a channel of NaN or with an Inf is NaN; scaling by 2^j scales the spectrum by 4^j
%! y = randn (80, 3, 4);
%! y(:, 1, :) = NaN;
%! y(7, 2, 3) = Inf;
%! p = [6, 0, 0.5, 0.1, 1, 2];
%! s = mem_pooled (y, p);
%! assert (all (isnan (s(:, 1:2))(:)));
%! assert (all (s(:, 3) > 0));
%! assert (mem_pooled (y(:, 3, :) * 2^-30, p), s(:, 3) * 2^-60);

%!test # intervals: around the spectrum, wider at a higher level, the same spectrum
%! x = filter (1, [1, -1.2, 0.81], randn (100, 2, 8));
%! p = [6, 0, 0.5, 0.05, 1, 1];
%! [s, f, lower, upper, logse] = mem_pooled (x, p);
%! assert (s, mem_pooled (x, p));
%! assert (all (lower(:) < s(:) & s(:) < upper(:) & logse(:) > 0));
%! [~, ~, lower99, upper99, logse99] = mem_pooled (x, p, 0.99);
%! assert (logse99, logse);
%! assert (all (lower99(:) < lower(:) & upper(:) < upper99(:)));

%!test # the version report
%! assert (strncmp (evalc ("mem_pooled ('--version');"), "mem_pooled Norvane mex file:\n Version: ", 38));

%!error <Two or three input arguments required> mem_pooled (1)
%!error <the jackknife needs at least two> [s, f, lo] = mem_pooled (randn (50, 1), [4, 0, 0.5, 0.1, 1])
%!error <The level of the intervals must lie between 0 and 1> mem_pooled (randn (50, 1, 2), [4, 0, 0.5, 0.1, 1], 1)
%!error <The number of input samples must exceed the model order> mem_pooled (randn (3, 1, 2), [6, 0, 0.5, 0.1, 1])
%!error <Unknown detrend option> mem_pooled (randn (50, 1, 2), [4, 0, 0.5, 0.1, 1, 3])
