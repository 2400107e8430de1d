function post_install (desc)
  ## Octave reads a MEX function's help from the .m file beside it, but "pkg
  ## install" puts .m files and compiled files in different directories.
  ## Move the help file next to mem.mex so that "help mem" finds it.
  arch = [__octave_config_info__("canonical_host_type"), "-", ...
          __octave_config_info__("api_version")];
  archdir = fullfile (desc.archprefix, arch);
  if (! exist (fullfile (archdir, "mem.mex"), "file"))
    error ("mem: the build left no mem.mex in %s", archdir);
  endif
  [status, msg] = movefile (fullfile (desc.dir, "mem.m"), archdir);
  if (! status)
    error ("mem: cannot move the help file beside mem.mex: %s", msg);
  endif
endfunction
