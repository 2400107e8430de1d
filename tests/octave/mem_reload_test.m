## Unloading the module with 'clear mem' and loading it again, repeatedly:
## the static buffers are destroyed at unload and created afresh, and results
## must not depend on what an earlier load left behind.

%!shared p, q
%! p = [20, 1, 40, 1, 3, 2, 128];
%! q = [5, 0, 0.5, 0.05, 1, 1];

%!test # results after each reload equal those of the first load
%! x = mem_test_signal (200, 4, 7);
%! clear mem;
%! [s0, f0] = mem (x, p);
%! r0 = mem (x(1:50, 1:2), q);
%! for cycle = 1:6
%!   clear mem;
%!   [s, f] = mem (x, p);
%!   assert (s, s0);
%!   assert (f, f0);
%!   ## other lengths, orders and grids reuse the freshly created buffers
%!   assert (mem (x(1:50, 1:2), q), r0);
%!   assert (mem (x, p), s0);
%! endfor

%!test # unloading right after an error, after the version report and
%! x = mem_test_signal (200, 4, 7);
%! # before any call leaves a module that loads and works again
%! s0 = mem (x, p);
%! for cycle = 1:4
%!   clear mem;
%!   mem_error_message (1, x, [500, 1, 40, 1, 3, 2, 128]);
%!   clear mem;
%!   evalc ("mem ('-v');");
%!   clear mem;
%!   clear mem;
%!   assert (mem (x, p), s0);
%! endfor

%!test # 'clear mem' really unmaps the module, so the next call loads it anew
%! maps = sprintf ("/proc/%d/maps", getpid ());
%! if (exist (maps, "file"))
%!   mapped = @() ! isempty (strfind (fileread (maps), "mem.mex"));
%!   x = mem_test_signal (200, 4, 7);
%!   s0 = mem (x, p);
%!   assert (mapped ());
%!   for cycle = 1:3
%!     clear mem;
%!     assert (! mapped ());
%!     assert (mem (x, p), s0);
%!     assert (mapped ());
%!   endfor
%! endif
