function msg = mem_error_message (nout, varargin)
  ## The message of the error that mem(varargin{:}) raises with nout outputs;
  ## fails the calling test if mem returns normally.
  out = cell (1, nout);
  try
    if (nout == 0)
      mem (varargin{:});
    else
      [out{1:nout}] = mem (varargin{:});
    endif
  catch err
    msg = err.message;
    return;
  end_try_catch
  error ("mem_error_message: mem returned without an error");
endfunction
