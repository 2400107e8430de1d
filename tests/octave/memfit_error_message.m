function msg = memfit_error_message (nout, varargin)
  ## The message of the error that memfit(varargin{:}) raises with nout
  ## outputs; fails the calling test if memfit returns normally.
  msg = call_error_message (@memfit, nout, varargin{:});
endfunction
