function msg = mem_error_message (nout, varargin)
  ## The message of the error that mem(varargin{:}) raises with nout outputs;
  ## fails the calling test if mem returns normally.
  msg = call_error_message (@mem, nout, varargin{:});
endfunction
