function mem_pooled_installed_check (moduledir)
  ## Checks, as a user would, the mem_pooled found on the path: it comes from
  ## moduledir, "help mem_pooled" shows the usage, one trial gives the spectrum
  ## of the mem beside it bit for bit, trials and NaN gaps pool, and it fails
  ## as documented. Raises an error on the first failure.
  found = which ("mem_pooled");
  expected = fullfile (moduledir, "mem_pooled.mex");
  if (! strcmp (canonicalize_file_name (found), canonicalize_file_name (expected)))
    error ("mem_pooled comes from '%s', not from '%s'", found, expected);
  endif

  usage = help ("mem_pooled");
  if (isempty (strfind (usage, "[spectrum, frequencies] = mem_pooled(signal, parms)")))
    error ("help mem_pooled does not show the usage:\n%s", usage);
  endif

  x = [sin(2 * pi * 0.1 * (0:199)'), cos(2 * pi * 0.3 * (0:199)')] + 1e-3 * cos (1:200)';
  p = [6, 0, 0.5, 0.02, 1, 1];
  [s, f] = mem_pooled (x, p);
  [s0, f0] = mem (x, p);
  if (! isequal (s, s0) || ! isequal (f, f0))
    error ("mem_pooled of one trial differs from mem");
  endif
  y = reshape (x, 50, 2, 4);
  y(10:12, 1, 3) = NaN;
  s = mem_pooled (y, p);
  assert (size (s), [26, 2]);
  assert (all (s(:) > 0));

  try
    mem_pooled (x);
    error ("mem_pooled (x) returned without an error");
  catch err
    if (! strcmp (err.identifier, "mem_pooled:usage")
        || isempty (strfind (err.message, "Two or three input arguments required")))
      rethrow (err);
    endif
  end_try_catch
  printf ("mem_pooled from %s: usage, one trial against mem, pooled trials and errors checked\n", moduledir);
endfunction
