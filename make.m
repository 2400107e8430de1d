function make (outdir)
% MAKE  Build the mem, memfit and mem_pooled MEX functions and put them on the path.
%
%   make            builds into the folder build-matlab beside this file
%   make (outdir)   builds into outdir
%
% Runs in MATLAB and in GNU Octave. Each compiled function and its help file
% (mem.m, memfit.m, mem_pooled.m) land together in the output folder, which is then added
% to the path; call savepath to keep it there in later sessions.
%
% The sources are compiled without fused multiply-adds and without fast-math,
% so that builds on the same math library give the same spectra bit for bit.

  root = fileparts (mfilename ('fullpath'));
  if nargin < 1 || isempty (outdir)
    outdir = fullfile (root, 'build-matlab');
  end
  if ~exist (outdir, 'dir')
    [ok, msg] = mkdir (outdir);
    if ~ok
      error ('make: cannot create %s: %s', outdir, msg);
    end
  end
  % An absolute path, so that a change of folder during the build cannot move it.
  outdir = absolute_path (outdir);

  include = ['-I', root];
  % Each module and the list of its sources.
  modules = {'mem', 'module_sources.txt'; 'memfit', 'memfit_sources.txt'; ...
             'mem_pooled', 'mem_pooled_sources.txt'};
  engine_sources = source_list (root, fullfile ('engine', 'engine_sources.txt'));

  if exist ('OCTAVE_VERSION', 'builtin')
    % Octave: mex is mkoctfile --mex, which takes its compiler flags from the
    % CXXFLAGS variable; keep Octave's own and add ours for this build only:
    % the engine library's recipe (engine/engine_library.txt) and the
    % floating-point flags.
    recipe = engine_library_recipe (root);
    flags = [mkoctfile('-p', 'CXXFLAGS'), ' ', recipe('cxxflags'), ' ', strict_fp_flags(root, 'gnu')];
    for flag = strsplit (recipe('cxxflags_if_taken'))
      if ~isempty (flag{1}) && compiler_accepts (mkoctfile ('-p', 'CXX'), flag{1})
        flags = [flags, ' ', flag{1}];
      end
    end
    saved = getenv ('CXXFLAGS');
    restore = onCleanup (@() setenv ('CXXFLAGS', saved));
    % Both modules link one engine library, beside them in outdir, so that a
    % session has one worker pool. Its objects, and the name the modules'
    % link asks for, stay in a temporary folder.
    work = tempname ();
    [ok, msg] = mkdir (work);
    if ~ok
      error ('make: cannot create %s: %s', work, msg);
    end
    remove_work = onCleanup (@() remove_folder (work));
    link_engine = build_engine_library (recipe, root, outdir, work, engine_sources, strtrim (flags));
    setenv ('CXXFLAGS', strtrim (flags));
    build = @(name, sources) mex (include, '-o', fullfile (outdir, [name, '.mex']), sources{:}, ...
                                  link_engine{:});
  else
    % MATLAB: not available where this project is tested. This branch follows
    % the documented mex options (-R2017b for the separate-complex API the
    % gateway's mxGetPr belongs to, -outdir, -output, and VAR=value to extend
    % a compiler variable) and the documented flag names of each compiler.
    % On Windows MATLAB supports MinGW-w64 and Microsoft Visual C++; the
    % sources are tested with MinGW-w64 (cross-built, under Wine), not MSVC.
    % mex documents how to build MEX files, not a library of their own, so
    % here each module carries its own copy of the engine (and of its worker
    % pool).
    cc = mex.getCompilerConfigurations ('C++', 'Selected');
    if isempty (cc)
      error ('make: no C++ compiler is selected; run "mex -setup C++" first');
    end
    if ispc && ~isempty (strfind (lower (cc.ShortName), 'msvc'))
      compiler_flags = ['COMPFLAGS=$COMPFLAGS /std:c++17 ', strict_fp_flags(root, 'msvc')];
    else
      % GCC or Clang: MinGW-w64 on Windows, GCC on Linux, Xcode's Clang on macOS.
      compiler_flags = ['CXXFLAGS=$CXXFLAGS -std=c++17 ', strict_fp_flags(root, 'gnu')];
      if isunix && ~ismac
        compiler_flags = [compiler_flags, ' -fno-gnu-unique'];
      end
    end
    build = @(name, sources) mex ('-R2017b', compiler_flags, include, '-outdir', outdir, ...
                                  '-output', name, sources{:}, engine_sources{:});
  end

  for i = 1:size (modules, 1)
    name = modules{i, 1};
    build (name, source_list (root, fullfile ('mex', modules{i, 2})));
    [ok, msg] = copyfile (fullfile (root, 'mex', [name, '.m']), outdir);
    if ~ok
      error ('make: cannot copy the help file %s.m to %s: %s', name, outdir, msg);
    end
  end
  clear restore remove_work;
  % A module loaded from an earlier build would otherwise keep answering.
  clear mem memfit mem_pooled;
  addpath (outdir);
  fprintf ('mem, memfit and mem_pooled are built in %s and on the path\n', outdir);
end

function link = build_engine_library (recipe, root, outdir, work, sources, flags)
  % Octave only: the engine library in outdir, compiled by mkoctfile with the
  % modules' flags as the recipe says, its objects in the folder work;
  % returns the options that link a module to it.
  setenv ('CXXFLAGS', [flags, ' ', recipe('engine_cxxflags')]);
  defines = strsplit (recipe('engine_defines'));
  objects = cell (size (sources));
  for i = 1:numel (sources)
    [~, stem] = fileparts (sources{i});
    objects{i} = fullfile (work, [stem, '.o']);
    mkoctfile ('-c', defines{:}, ['-I', root], sources{i}, '-o', objects{i});
  end
  if ispc ()
    system_name = 'windows';
  elseif ismac ()
    system_name = 'darwin';
  else
    system_name = 'linux';
  end
  value = @(key) recipe([system_name, '_', key]);
  file = value ('file');
  link_name = value ('link_name');
  implib = value ('implib');
  options = strrep (value ('link'), '{file}', file);
  options = strrep (options, '{implib}', sprintf ('"%s"', fullfile (work, implib)));
  % Two shells read the run path, the one mkoctfile.m starts and then
  % mkoctfile's own, and neither may expand $ORIGIN.
  rpath = strsplit (strrep (value ('rpath'), '$', '\\\$'));
  rpath = rpath(~cellfun ('isempty', rpath));
  library = fullfile (outdir, file);
  command = sprintf ('%s %s -o "%s"%s %s', mkoctfile ('-p', 'CXX'), options, library, ...
                     sprintf (' "%s"', objects{:}), recipe('engine_libs'));
  [status, output] = system (command);
  if status ~= 0
    error ('make: cannot link the engine library %s:\n%s', library, output);
  end
  % The name -lmem_engine finds; at run time the modules ask for the other.
  if ~isempty (link_name)
    [ok, msg] = copyfile (library, fullfile (work, link_name));
    if ~ok
      error ('make: cannot copy %s: %s', library, msg);
    end
  end
  link = [{['-L', work]}, strsplit(recipe('module_libs')), rpath];
end

function recipe = engine_library_recipe (root)
  % The engine library's recipe as a map from key to value, {major} filled in
  % with the release's major number.
  release = regexp (fileread (fullfile (root, 'CMakeLists.txt')), 'project\(mem VERSION (\d+)\.', ...
                    'tokens', 'once');
  recipe = containers.Map ();
  lines = strsplit (fileread (fullfile (root, 'engine', 'engine_library.txt')), sprintf ('\n'));
  for i = 1:numel (lines)
    pair = regexp (lines{i}, '^(\w+):(.*)$', 'tokens', 'once');
    if ~isempty (pair)
      recipe(pair{1}) = strrep (strtrim (pair{2}), '{major}', release{1});
    end
  end
end

function remove_folder (folder)
  delete (fullfile (folder, '*'));
  rmdir (folder);
end

function flags = strict_fp_flags (root, kind)
  % The floating-point flags of one kind of compiler, as every build reads them.
  lines = strsplit (fileread (fullfile (root, 'signal', 'strict_fp_flags.txt')), sprintf ('\n'));
  prefix = [kind, ':'];
  for i = 1:numel (lines)
    if strncmp (lines{i}, prefix, numel (prefix))
      flags = strtrim (lines{i}(numel (prefix) + 1:end));
      return;
    end
  end
  error ('make: signal/strict_fp_flags.txt has no line for %s', kind);
end

function sources = source_list (root, list)
  % The sources in link order: the order of the module's load-time objects.
  lines = strsplit (fileread (fullfile (root, list)), sprintf ('\n'));
  sources = {};
  for i = 1:numel (lines)
    line = strtrim (lines{i});
    if ~isempty (line) && line(1) ~= '#'
      sources{end + 1} = fullfile (root, line); %#ok<AGROW>
    end
  end
end

function ok = compiler_accepts (cxx, flag)
  ok = system ([cxx, ' ', flag, ' -fsyntax-only -x c++ /dev/null >/dev/null 2>&1']) == 0;
end

function path = absolute_path (path)
  here = pwd;
  back = onCleanup (@() cd (here));
  cd (path);
  path = pwd;
end
