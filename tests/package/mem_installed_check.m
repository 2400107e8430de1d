function mem_installed_check (moduledir, release)
  ## Checks, as a user would, the mem found on the path: it comes from
  ## moduledir, "help mem" shows the usage, it computes and fails as documented,
  ## and its version report names the series of release (skipped when empty).
  ## Raises an error on the first failure.
  found = which ("mem");
  expected = fullfile (moduledir, "mem.mex");
  if (! strcmp (canonicalize_file_name (found), canonicalize_file_name (expected)))
    error ("mem comes from '%s', not from '%s'", found, expected);
  endif

  usage = help ("mem");
  if (isempty (strfind (usage, "[spectrum, frequencies] = mem(signal, parms)")))
    error ("help mem does not show the usage:\n%s", usage);
  endif

  x = [sin(2 * pi * 0.1 * (0:199)'), cos(2 * pi * 0.3 * (0:199)')] + 1e-3 * cos (1:200)';
  [s, f] = mem (x, [6, 0, 0.5, 0.02, 3, 1]);
  assert (size (s), [26, 2]);
  assert (f, (0:25)' * 0.02, eps);
  [~, peaks] = max (s);
  assert (f(peaks)', [0.1, 0.3], 0.011);

  try
    mem (x);
    error ("mem (x) returned without an error");
  catch err
    if (isempty (strfind (err.message, "Two input arguments required")))
      rethrow (err);
    endif
  end_try_catch

  report = evalc ("mem ('--version');");
  series = regexp (report, "^ Version: (\\d+)\\.x$", "tokens", "once", "lineanchors");
  if (isempty (series) || isempty (strfind (report, "mem Norvane mex file:")))
    error ("unexpected version report:\n%s", report);
  endif
  if (! isempty (release) && ! strcmp (strtok (release, "."), series{1}))
    error ("release %s is not in the %s.x series the module reports", release, series{1});
  endif
  printf ("mem from %s: usage, spectrum, errors and version report (%s.x) checked\n",
          moduledir, series{1});
endfunction
