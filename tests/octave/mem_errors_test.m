## Argument errors reach the user as Octave errors with the exact texts (Octave
## puts "mem: " in front), in the order the checks run, and the module keeps
## working after each of them.

%!function check_errors (cases)
%!  x = mem_test_signal (64, 2, 3);
%!  good = mem (x, [4, 0, 0.5, 0.1, 1]);
%!  for c = 1:rows (cases)
%!    [nout, args, expected] = cases{c, :};
%!    msg = mem_error_message (nout, args{:});
%!    if (! strcmp (msg, ["mem: ", expected]))
%!      error ("case %d: got\n%s\nexpected\nmem: %s", c, msg, expected);
%!    endif
%!    ## an error leaves nothing behind that changes the next call
%!    assert (mem (x, [4, 0, 0.5, 0.1, 1]), good);
%!  endfor
%!endfunction

%!function m = nan_message ()
%!  m = "Bin centers, bin width and sampling rate must not be NaN, and the sampling rate must not be 0.";
%!endfunction

%!test # argument counts and types, each followed by the usage text
%! x = mem_test_signal (64, 2, 3);
%! q = [4, 0, 0.5, 0.1, 1];
%! check_errors ({
%!   0, {},                              ["Two input arguments required", mem_usage_text()]
%!   1, {x},                             ["Two input arguments required", mem_usage_text()]
%!   1, {x, q, 1},                       ["Two input arguments required", mem_usage_text()]
%!   2, {x, q, q, q},                    ["Two input arguments required", mem_usage_text()]
%!   3, {x, q},                          ["Too many output arguments", mem_usage_text()]
%!   4, {x, [1, 2]},                     ["Too many output arguments", mem_usage_text()]
%!   3, {x},                             ["Two input arguments required", mem_usage_text()]
%!   1, {int32(x), q},                   ["Expected real double input signal", mem_usage_text()]
%!   1, {single(x), q},                  ["Expected real double input signal", mem_usage_text()]
%!   1, {complex(x, 1), q},              ["Expected real double input signal", mem_usage_text()]
%!   1, {x > 0, q},                      ["Expected real double input signal", mem_usage_text()]
%!   1, {"abc", q},                      ["Expected real double input signal", mem_usage_text()]
%!   1, {{x}, q},                        ["Expected real double input signal", mem_usage_text()]
%!   1, {struct("a", 1), q},             ["Expected real double input signal", mem_usage_text()]
%!   1, {complex(x, 0), q},              ["Expected real double input signal", mem_usage_text()]
%!   1, {x, complex(q, 1)},              ["Expected real double parameter vector", mem_usage_text()]
%!   1, {x, int32(q)},                   ["Expected real double parameter vector", mem_usage_text()]
%!   1, {x, single(q)},                  ["Expected real double parameter vector", mem_usage_text()]
%!   1, {x, "abcdefg"},                  ["Expected real double parameter vector", mem_usage_text()]
%!   1, {int32(x), complex(q, 1)},       ["Expected real double input signal", mem_usage_text()]
%!   1, {x, q(1:4)},                     ["Expected at least 5 MEM parameter values", mem_usage_text()]
%!   1, {x, []},                         ["Expected at least 5 MEM parameter values", mem_usage_text()]
%!   1, {x, zeros(2, 2)},                ["Expected at least 5 MEM parameter values", mem_usage_text()]
%!   1, {zeros(0, 3), q(1:4)},           ["Expected at least 5 MEM parameter values", mem_usage_text()]
%! });

%!test # range checks on the normalised parameters, in their order
%! x = mem_test_signal (64, 2, 3);
%! order = "The number of input samples must exceed the model order.";
%! width = "Bin width must be between 0 and half the sampling rate.";
%! first = "First bin center must be between 0 and half the sampling rate.";
%! last = "Last bin center must be between firstBinCenter and half the sampling rate.";
%! evals = "There must be at least 1 evaluation per bin.";
%! detrend = "Unknown detrend option.";
%! check_errors ({
%!   1, {x(1:10, :), [10, 0, 0.5, 0.1, 1]},     order
%!   1, {x(1:10, :), [10.5, 0, 0.5, 0.1, 1]},   order
%!   1, {x, [64, 0, 0.5, 0.1, 1]},              order
%!   1, {zeros(0, 2), [0, 0, 0.5, 0.1, 1]},     order
%!   1, {x, [64, 0, 0.5, 0, 0, 7]},             order  # checked first
%!   1, {x, [4, 0, 0.5, 0, 1]},                 width
%!   1, {x, [4, 0, 0.5, -0.1, 1]},              width
%!   1, {x, [4, 0, 0.5, 0.5000001, 1]},         width
%!   1, {x, [4, 0, 80, 80.1, 1, 0, 160]},       width  # 0.5 after division
%!   1, {x, [4, 0, 0.5, 1, 1, 0, -2]},          width  # negative rate
%!   1, {x, [4, 0, 0.5, 0, 1, 0, -2]},          width
%!   1, {x, [4, 0, 0.5, 0.1, 1, 0, 0]},         width  # 0.1 / 0 is infinite
%!   1, {x, [4, 0, 0.5, Inf, 1]},               width
%!   1, {x, [4, 0, 0.5, 0.1, 1, 0, Inf]},       width  # width becomes 0
%!   1, {x, [4, 1, 0.5, 0, 0, 7]},              width  # before the later checks
%!   1, {x, [4, -0.1, 0.5, 0.1, 1]},            first
%!   1, {x, [4, 0.6, 0.7, 0.1, 1]},             first
%!   1, {x, [4, 81, 81, 1, 1, 0, 160]},         first
%!   1, {x, [4, -Inf, 0.5, 0.1, 1]},            first
%!   1, {x, [4, 1, 0.5, 0.1, 0, 7]},            first
%!   1, {x, [4, 0.3, 0.2, 0.1, 1]},             last
%!   1, {x, [4, 0.3, 0.5000001, 0.1, 1]},       last
%!   1, {x, [4, 0, 81, 1, 1, 0, 160]},          last
%!   1, {x, [4, 0.3, NaN, 0.1, 1]},             nan_message()  # not caught here
%!   1, {x, [4, 0.3, 0.2, 0.1, 0, 7]},          last
%!   1, {x, [4, 0, 0.5, 0.1, 0]},               evals
%!   1, {x, [4, 0, 0.5, 0.1, 0.9]},             evals
%!   1, {x, [4, 0, 0.5, 0.1, -3]},              evals
%!   1, {x, [4, 0, 0.5, 0.1, NaN]},             evals  # NaN becomes -2^31
%!   1, {x, [4, 0, 0.5, 0.1, 3e9]},             evals  # out of range as well
%!   1, {x, [4, 0, 0.5, 0.1, 0, 7]},            evals
%!   1, {x, [4, 0, 0.5, 0.1, 1, -1]},           detrend
%!   1, {x, [4, 0, 0.5, 0.1, 1, 3]},            detrend
%!   1, {x, [4, 0, 0.5, 0.1, 1, -1.5]},         detrend
%!   1, {x, [4, 0, 0.5, 0.1, 1, NaN]},          detrend
%!   1, {x, [4, 0, 0.5, 0.1, 1, Inf]},          detrend
%!   0, {x, [4, 0, 0.5, 0.1, 1, 3]},            detrend
%!   2, {x, [4, 0, 0.5, 0.1, 1, 3]},            detrend
%! });

%!test # input the range checks let through: no crash, no absurd allocation
%! x = mem_test_signal (64, 2, 3);
%! negative = "Model order must be between 0 and 2147483647.";
%! tiny = "Bin width is too small for the range of bin centers.";
%! points = "Too many evaluation points: bins times evaluations per bin must not exceed 67108864.";
%! check_errors ({
%!   1, {x, [-1, 0, 0.5, 0.1, 1]},              negative
%!   1, {x, [-1e12, 0, 0.5, 0.1, 1]},           negative
%!   1, {x, [1e12, 0, 0.5, 0.1, 1]},            negative  # out of range
%!   1, {x, [NaN, 0, 0.5, 0.1, 1]},             negative
%!   1, {x, [-Inf, 0, 0.5, 0.1, 1]},            negative
%!   1, {x, [Inf, 0, 0.5, 0.1, 1]},             negative  # Inf becomes -2^31
%!   1, {zeros(0, 2), [-1, 0, 0.5, 0.1, 1]},    negative
%!   1, {x, [-1, 0, 0.5, 0, 1]},                "Bin width must be between 0 and half the sampling rate."
%!   1, {x, [4, NaN, 0.5, 0.1, 1]},             nan_message()
%!   1, {x, [4, 0, NaN, 0.1, 1]},               nan_message()
%!   1, {x, [4, 0, 0.5, NaN, 1]},               nan_message()
%!   1, {x, [4, 0, 0.5, 0.1, 1, 0, NaN]},       nan_message()
%!   1, {x, [4, 0, 0, 0, 1, 0, 0]},             nan_message()  # 0 / 0
%!   1, {x, [4, 0, 0.5, 1e-300, 1]},            tiny
%!   1, {x, [4, 0, 0.5, 1e-10, 1]},             tiny  # above 2^31 bins
%!   1, {x, [4, 0, 0.5, 0.5e-9, 1]},            points  # 1e9 bins fit an int
%!   1, {x, [4, 0, 0.5, 1e-8, 2]},              points  # 5e7 bins, 1e8 points
%!   1, {x, [4, 0, 0.5, 0.5 / 67108864, 1]},    points
%!   1, {x, [4, 0, 0, 0.1, 67108865]},          points
%!   1, {x, [4, 0, 0, 0.1, 2147483647]},        points
%!   1, {x, [4, 0, 0, 0.1, 2147483647.9]},      points
%!   1, {zeros(64, 1024), [4, 0, 0.5, 0.5 / 2^18, 1]}, ...
%!      "The spectrum would be too large: it may hold at most 268435456 values, or as many as the input signal."
%! });

%!test # a large grid below the limits still works
%! x = mem_test_signal (64, 2, 3);
%! [s, f] = mem (x(:, 1), [0, 0, 0.5, 0.5 / (2^20 - 1), 1]);
%! assert (size (s), [2^20, 1]);
%! assert (f([1 end]), [0; 0.5], 1e-12);

%!test # bad arguments never crash the host: many in a row, then a good call
%! x = mem_test_signal (64, 2, 3);
%! bad = {{}, {x}, {x, []}, {x, NaN(1, 7)}, {x, Inf(1, 7)}, {x, -Inf(1, 7)}, ...
%!        {x, [4, 0, 0.5, 0.1, 1, 0, -Inf]}, ...
%!        {x, [4, 0, 0.5, -0, 1]}, {x, [2^31, 0, 0.5, 0.1, 1]}};
%! for round = 1:3
%!   for b = 1:numel (bad)
%!     msg = mem_error_message (1, bad{b}{:});
%!     assert (strncmp (msg, "mem: ", 5));
%!   endfor
%! endfor
%! assert (size (mem (x, [4, 0, 0.5, 0.1, 1])), [6, 2]);
