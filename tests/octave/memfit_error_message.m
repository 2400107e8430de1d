function msg = memfit_error_message (nout, varargin)
  ## The message of the error that memfit(varargin{:}) raises with nout
  ## outputs; fails the calling test if memfit returns normally.
  out = cell (1, nout);
  try
    if (nout == 0)
      memfit (varargin{:});
    else
      [out{1:nout}] = memfit (varargin{:});
    endif
  catch err
    msg = err.message;
    return;
  end_try_catch
  error ("memfit_error_message: memfit returned without an error");
endfunction
