function post_install (desc)
  ## Octave reads a MEX function's help from the .m file beside it, but "pkg
  ## install" puts .m files and compiled files in different directories.
  ## Move each help file next to its module so that "help mem" and
  ## "help memfit" and "help mem_pooled" find them.
  arch = [__octave_config_info__("canonical_host_type"), "-", ...
          __octave_config_info__("api_version")];
  archdir = fullfile (desc.archprefix, arch);
  for name = {"mem", "memfit", "mem_pooled"}
    if (! exist (fullfile (archdir, [name{1}, ".mex"]), "file"))
      error ("mem: the build left no %s.mex in %s", name{1}, archdir);
    endif
    [status, msg] = movefile (fullfile (desc.dir, [name{1}, ".m"]), archdir);
    if (! status)
      error ("mem: cannot move the help file %s.m beside %s.mex: %s", name{1}, name{1}, msg);
    endif
  endfor
endfunction
