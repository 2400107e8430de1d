## mem_pooled's argument errors reach the user with their identifiers and exact
## texts (Octave puts "mem_pooled: " in front), in the order the checks run;
## the module keeps working after each; and mem, which has no pooled mode,
## refuses one with its own unchanged messages.

%!function check_errors (cases)
%!  x = mem_test_signal (64, 2, 3);
%!  y = reshape (x, 32, 2, 2);
%!  q = [4, 0, 0.5, 0.1, 1];
%!  good = mem_pooled (y, q);
%!  for c = 1:rows (cases)
%!    [f, nout, args, environment, identifier, expected] = cases{c, :};
%!    name = func2str (f);
%!    saved = cellfun (@getenv, environment(1:2:end), "uniformoutput", false);
%!    unwind_protect
%!      for v = 1:2:numel (environment)
%!        setenv (environment{v}, environment{v + 1});
%!      endfor
%!      [msg, id] = call_error_message (f, nout, args{:});
%!    unwind_protect_cleanup
%!      for v = 1:2:numel (environment)
%!        if (isempty (saved{(v + 1) / 2}))
%!          unsetenv (environment{v});
%!        else
%!          setenv (environment{v}, saved{(v + 1) / 2});
%!        endif
%!      endfor
%!    end_unwind_protect
%!    if (! strcmp (id, identifier) || ! strcmp (msg, [name, ": ", expected]))
%!      error ("case %d: got identifier '%s' and\n%s\nexpected '%s' and\n%s: %s",
%!             c, id, msg, identifier, name, expected);
%!    endif
%!    ## an error leaves nothing behind that changes the next call
%!    assert (mem_pooled (y, q), good);
%!  endfor
%!endfunction

%!test # counts and types of the arguments, each kind with its identifier, in the order they are checked
%! x = mem_test_signal (64, 2, 3);
%! y = reshape (x, 32, 2, 2);
%! q = [4, 0, 0.5, 0.1, 1];
%! u = mem_pooled_usage_text ();
%! none = {};
%! nargs = ["Two or three input arguments required", u];
%! nout = ["Too many output arguments", u];
%! sig = ["Expected real double input signal", u];
%! par = ["Expected real double parameter vector", u];
%! five = ["Expected at least 5 MEM parameter values", u];
%! lev = ["Expected a real double scalar level", u];
%! check_errors ({
%!   @mem_pooled, 0, {},                      none, "mem_pooled:usage",      nargs
%!   @mem_pooled, 1, {y},                     none, "mem_pooled:usage",      nargs
%!   @mem_pooled, 1, {y, q, 0.9, 1},          none, "mem_pooled:usage",      nargs
%!   @mem_pooled, 6, {y},                     none, "mem_pooled:usage",      nargs   # the count of inputs first
%!   @mem_pooled, 6, {y, q},                  none, "mem_pooled:usage",      nout
%!   @mem_pooled, 6, {int32(y), q(1:2)},      none, "mem_pooled:usage",      nout
%!   @mem_pooled, 1, {int16(y), q},           none, "mem_pooled:signalType", sig
%!   @mem_pooled, 1, {single(y), q},          none, "mem_pooled:signalType", sig
%!   @mem_pooled, 1, {complex(y, 0), q},      none, "mem_pooled:signalType", sig
%!   @mem_pooled, 1, {y > 0, q},              none, "mem_pooled:signalType", sig
%!   @mem_pooled, 1, {{y}, q},                none, "mem_pooled:signalType", sig
%!   @mem_pooled, 1, {"abc", q},              none, "mem_pooled:signalType", sig
%!   @mem_pooled, 1, {int32(y), "abc"},       none, "mem_pooled:signalType", sig     # the signal before parms
%!   @mem_pooled, 1, {sparse(x), q},          none, "mem_pooled:signalType", "The input signal is sparse: pass full(signal)."
%!   @mem_pooled, 1, {sparse(x), int32(q)},   none, "mem_pooled:signalType", "The input signal is sparse: pass full(signal)."
%!   @mem_pooled, 1, {y, int32(q)},           none, "mem_pooled:parameters", par
%!   @mem_pooled, 1, {y, complex(q, 1)},      none, "mem_pooled:parameters", par
%!   @mem_pooled, 1, {y, "pooled"},           none, "mem_pooled:parameters", par
%!   @mem_pooled, 1, {y, {q}},                none, "mem_pooled:parameters", par
%!   @mem_pooled, 1, {y, sparse(q)},          none, "mem_pooled:parameters", "The parameter vector is sparse: pass full(parms)."
%!   @mem_pooled, 1, {y, q(1:4)},             none, "mem_pooled:parameters", five
%!   @mem_pooled, 1, {y, []},                 none, "mem_pooled:parameters", five
%!   @mem_pooled, 1, {zeros(0, 2, 3), q(1:4)}, none, "mem_pooled:parameters", five    # before the sample count
%!   @mem_pooled, 1, {y, q, int32(1)},        none, "mem_pooled:parameters", lev
%!   @mem_pooled, 1, {y, q, single(0.9)},     none, "mem_pooled:parameters", lev
%!   @mem_pooled, 1, {y, q, complex(0.9, 0)}, none, "mem_pooled:parameters", lev
%!   @mem_pooled, 1, {y, q, [0.9, 0.95]},     none, "mem_pooled:parameters", lev
%!   @mem_pooled, 3, {y, q, "0.9"},           none, "mem_pooled:parameters", lev
%!   @mem_pooled, 3, {y, q, {0.9}},           none, "mem_pooled:parameters", lev
%!   @mem_pooled, 1, {y, q(1:4), "0.9"},      none, "mem_pooled:parameters", five    # parms before the level
%!   @mem_pooled, 3, {y, q, sparse(0.9)},     none, "mem_pooled:parameters", "The level is sparse: pass full(level)."
%!   @mem_pooled, 1, {y, q}, {"MEM_THREADS", "0"},     "mem_pooled:settings", "MEM_THREADS must be unset or a whole number from 1 to 1024."
%!   @mem_pooled, 1, {y, q}, {"MEM_SIMD", "fastest"},  "mem_pooled:settings", "Unknown MEM_SIMD value 'fastest': expected auto, scalar, sse2, avx2, avx512 or neon."
%!   ## mem has no pooled mode, and says so as it always has
%!   @mem,        1, {x, q, "pooled"},        none, "mem:usage",             ["Two input arguments required", mem_usage_text()]
%!   @mem,        1, {x, "pooled"},           none, "mem:parameters",        ["Expected real double parameter vector", mem_usage_text()]
%!   @mem,        1, {x, q, 1},               none, "mem:usage",             ["Two input arguments required", mem_usage_text()]
%! });

%!test # mem's range checks, the order against all the samples of a channel's trials
%! samples = "The number of input samples must exceed the model order.";
%! none = {};
%! z = @(varargin) zeros (varargin{:});
%! check_errors ({
%!   @mem_pooled, 1, {z(3, 1, 2), [6, 0, 0.5, 0.1, 1]},       none, "mem_pooled:signalLength", samples  # 6 samples, order 6
%!   @mem_pooled, 1, {z(3, 2, 1, 2), [6, 0, 0.5, 0.1, 1]},    none, "mem_pooled:signalLength", samples
%!   @mem_pooled, 1, {z(10, 2), [10.5, 0, 0.5, 0.1, 1]},      none, "mem_pooled:signalLength", samples
%!   @mem_pooled, 1, {z(10, 2, 0), [0, 0, 0.5, 0.1, 1]},      none, "mem_pooled:signalLength", samples  # no trial
%!   @mem_pooled, 1, {z(0, 2, 5), [0, 0, 0.5, 0.1, 1]},       none, "mem_pooled:signalLength", samples
%!   @mem_pooled, 1, {z(3, 1, 2), [6, 0, 0.5, 0, 0, 7]},      none, "mem_pooled:signalLength", samples  # checked first
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0, 0.5, 0, 1]},         none, "mem_pooled:parameters", "Bin width must be between 0 and half the sampling rate."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 8, 30, 2, 1, 1]},       none, "mem_pooled:parameters", "Bin width must be between 0 and half the sampling rate."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0.6, 0.7, 0.1, 1]},     none, "mem_pooled:parameters", "First bin center must be between 0 and half the sampling rate."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0.3, 0.2, 0.1, 1]},     none, "mem_pooled:parameters", "Last bin center must be between firstBinCenter and half the sampling rate."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0, 0.5, 0.1, 0.9]},     none, "mem_pooled:parameters", "There must be at least 1 evaluation per bin."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0, 0.5, 0.1, 1, 3]},    none, "mem_pooled:parameters", "Unknown detrend option."
%!   @mem_pooled, 1, {z(8, 1, 2), [-1, 0, 0.5, 0.1, 1]},      none, "mem_pooled:parameters", "Model order must be between 0 and 2147483647."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0, 0.5, 0.1, 1, 0, NaN]}, none, "mem_pooled:parameters", "Bin centers, bin width and sampling rate must not be NaN, and the sampling rate must not be 0."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0, 0.5, 1e-10, 1]},     none, "mem_pooled:parameters", "Bin width is too small for the range of bin centers."
%!   @mem_pooled, 1, {z(8, 1, 2), [4, 0, 0, 0.1, 67108865]},  none, "mem_pooled:parameters", "Too many evaluation points: bins times evaluations per bin must not exceed 67108864."
%! });

%!test # the level's range, checked whether or not the intervals are asked for; one segment has no jackknife
%! range = "The level of the intervals must lie between 0 and 1.";
%! one = @(c) sprintf ("Channel %d has one segment: the jackknife needs at least two (trials, or runs of samples between NaNs).", c);
%! none = {};
%! y = mem_test_signal (32, 2, 3);
%! q = [4, 0, 0.5, 0.1, 1];
%! twice = reshape (y, 16, 2, 2);
%! second = twice;
%! second(:, 2, 2) = NaN;                    # channel 2: one trial left, one segment
%! check_errors ({
%!   @mem_pooled, 1, {twice, q, 0},          none, "mem_pooled:parameters", range
%!   @mem_pooled, 3, {twice, q, 1},          none, "mem_pooled:parameters", range
%!   @mem_pooled, 5, {twice, q, -0.5},       none, "mem_pooled:parameters", range
%!   @mem_pooled, 3, {twice, q, 95},         none, "mem_pooled:parameters", range
%!   @mem_pooled, 3, {twice, q, NaN},        none, "mem_pooled:parameters", range
%!   @mem_pooled, 3, {twice, q, Inf},        none, "mem_pooled:parameters", range
%!   @mem_pooled, 3, {twice, [6, 0, 0.5, 0.1, 1, 3], 2}, none, "mem_pooled:parameters", "Unknown detrend option."  # parms first
%!   @mem_pooled, 3, {y, q},                 none, "mem_pooled:signalLength", one(1)
%!   @mem_pooled, 5, {y, q, 0.9},            none, "mem_pooled:signalLength", one(1)
%!   @mem_pooled, 3, {second, q},            none, "mem_pooled:signalLength", one(2)
%!   @mem_pooled, 3, {reshape(y, 32, 2, 1, 1), q}, none, "mem_pooled:signalLength", one(1)
%! });
%! ## without the intervals a single segment is an ordinary call
%! assert (mem_pooled (y, q, 0.9), mem (y, q));

%!test # what the checks let through: the order against the total, NaN channels, no channel
%! p = [5, 0, 0.5, 0.1, 1];
%! s = mem_pooled (randn (3, 2, 2), p);          # 6 samples over two segments of 3, order 5
%! assert (size (s), [6, 2]);
%! assert (all (isfinite (s(:))));
%! assert (all (isnan (mem_pooled (NaN (20, 2, 3), p)(:))));
%! [s, f] = mem_pooled (zeros (20, 0, 3), p);
%! assert ({size(s), f}, {[6, 0], (0:0.1:0.5)'}, 1e-15);
%! mem_pooled (randn (20, 1, 2), p);             # no output asked for: the spectrum lands in ans
%! assert (size (ans), [6, 1]);
