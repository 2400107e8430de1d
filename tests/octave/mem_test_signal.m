function x = mem_test_signal (rows, cols, seed)
  ## Reproducible Gaussian noise, rows samples by cols channels, made without
  ## touching the global generator state of the calling test.
  old = randn ("state");
  randn ("state", seed);
  x = randn (rows, cols);
  randn ("state", old);
endfunction
