## memfit gives the same bits on every instruction-set path this CPU and build
## have and with any thread count: the channels' grouping into vector lanes
## and threads must not change a single output.  Paths the CPU lacks are
## skipped by their own error.

%!function out = fit_with (simd, threads, varargin)
%!  saved = {getenv("MEM_SIMD"), getenv("MEM_THREADS")};
%!  setenv ("MEM_SIMD", simd);
%!  setenv ("MEM_THREADS", threads);
%!  unwind_protect
%!    out = cell (1, 6);
%!    try
%!      [out{:}] = memfit (varargin{:});
%!    catch err
%!      if (isempty (strfind (err.message, "does not support that path")))
%!        rethrow (err);
%!      endif
%!      out = {};
%!    end_try_catch
%!  unwind_protect_cleanup
%!    for i = 1:2
%!      name = {"MEM_SIMD", "MEM_THREADS"}{i};
%!      if (isempty (saved{i}))
%!        unsetenv (name);
%!      else
%!        setenv (name, saved{i});
%!      endif
%!    endfor
%!  end_unwind_protect
%!endfunction

%!test # every path, one and seven threads, against the scalar path on one thread
%! ## 19 channels fill no lane width evenly; a zero, a NaN and a constant
%! ## channel sit among ordinary ones
%! x = filter (1, [1, -1.2, 0.81], mem_test_signal (300, 19, 7)) .* (1:19);
%! x(:, 4) = 0;
%! x(17, 9) = NaN;
%! x(:, 12) = 3;
%! ran = {};
%! for detrend = 0:2
%!   for p = [0, 1, 9, 40]
%!     reference = fit_with ("scalar", "1", x, p, detrend);
%!     for simd = {"auto", "sse2", "avx2", "avx512", "neon"}
%!       for threads = {"1", "7"}
%!         out = fit_with (simd{1}, threads{1}, x, p, detrend);
%!         if (isempty (out))
%!           continue;
%!         endif
%!         ran{end + 1} = simd{1};
%!         if (! isequaln (out, reference))
%!           error ("MEM_SIMD=%s MEM_THREADS=%s, order %d, detrend %d: differs from the scalar path",
%!                  simd{1}, threads{1}, p, detrend);
%!         endif
%!       endfor
%!     endfor
%!   endfor
%! endfor
%! printf ("paths compared with the scalar one: %s\n", strjoin (unique (ran), ", "));
%! assert (any (strcmp (ran, "auto")));
