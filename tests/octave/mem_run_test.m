function status = mem_run_test (name)
  ## Run the %! blocks of one test file; status 0 only if every block passed.
  [passed, total] = test (name, "quiet", stdout);
  printf ("%s: %d of %d passed\n", name, passed, total);
  status = double (total == 0 || passed < total);
endfunction
