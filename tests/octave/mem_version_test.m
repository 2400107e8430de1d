## The version report: which arguments ask for it and the text it prints.

%!shared report
%! report = ["mem Norvane mex file:\n", ...
%!           " Version: 2.x\n", ...
%!           " Build Date: Jan 12 2009\n", ...
%!           " (C) 2000-2026, the mem developers\n", ...
%!           " https://mem.invalid/\n"];

%!test # the report text, letter for letter, for every spelling of the request
%! calls = {"mem ('--version');", "mem ('-v');", "mem ('-V');", ...
%!          "mem ('--VERSION');", "mem ('--Version');", "mem ('--vErSiOn');"};
%! for c = 1:numel (calls)
%!   assert (evalc (calls{c}), report, calls{c});
%! endfor

%!test # a request in any position wins over everything else
%! calls = {"mem (randn (20, 2), '-v');", ...
%!          "mem ('abc', '--version');", ...
%!          "mem ('-v', 'not an array', 3, 4);", ...
%!          "mem (int32 (5), {}, '-V');"};
%! for c = 1:numel (calls)
%!   assert (evalc (calls{c}), report, calls{c});
%! endfor

%!test # the report creates no output
%! clear ans;
%! out = evalc ("mem ('-v');");
%! assert (out, report);
%! assert (! exist ("ans", "var"));

%!test # texts close to the options are not requests: the argument checks run
%! for t = {"--version ", "-version", "v", "--v", "version", "", "-vv"}
%!   msg = mem_error_message (0, t{1});
%!   assert (strncmp (msg, "mem: Two input arguments required", 33), t{1});
%!   msg = mem_error_message (1, t{1}, [1, 0, 0.5, 0.1, 1]);
%!   assert (strncmp (msg, "mem: Expected real double input signal", 38), t{1});
%! endfor

%!test # a normal call prints nothing
%! x = randn (64, 2);
%! out = evalc ("s = mem (x, [4, 0, 0.5, 0.1, 1]);");
%! assert (out, "");
%! assert (size (s), [6, 2]);
