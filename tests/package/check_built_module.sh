#!/usr/bin/env bash
# What any build of mem.mex must keep, checked on one built by other means than
# this tree's: one engine library beside the modules, which both load; the
# arithmetic bit for bit against the model, and the units' load order; and memfit.mex beside it must give the same bits as this tree's
# memfit.mex in MEM_REFERENCE_MODULE_DIR. Each check is skipped when its tool
# or its reference is not given.
# usage: check_built_module.sh <directory of mem.mex> <octave-cli> <load-order test or ""> [<python3>]
set -euo pipefail
moduledir=$1 octave=$2 loadorder=$3 python=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
reference=${MEM_REFERENCE_MODULE_DIR:-}

# The modules load the engine library from their own folder, one copy of it.
"$octave" --no-gui --norc --quiet --eval "addpath ('$moduledir');
  x = randn (300, 4); mem (x, [8, 0, 0.5, 0.1, 1]); memfit (x, 8, 0);
  if (exist ('$moduledir/mem_pooled.mex', 'file')) mem_pooled (x, [8, 0, 0.5, 0.1, 1]); end
  maps = strsplit (fileread (sprintf ('/proc/%d/maps', getpid ())), \"\\n\");
  engines = unique (regexprep (maps(! cellfun ('isempty', strfind (maps, 'libmem_engine'))), '^.* ', ''));
  if (numel (engines) != 1 || ! strcmp (fileparts (engines{1}), canonicalize_file_name ('$moduledir')))
    error ('the modules of $moduledir did not load one engine library from their folder: %s', strjoin (engines, ', '));
  end
  printf ('mem and memfit of %s share %s\\n', '$moduledir', engines{1});"
if [ -n "$python" ]; then
  "$python" "$here/../octave/mem_bit_exact.py" "$moduledir" --cases 300 --octave "$octave"
fi
if [ -n "$loadorder" ]; then
  MEM_LOADORDER_OCTAVE_MODULE="$moduledir/mem.mex" "$loadorder" \
    --gtest_filter='Modules/InitialiserOrderTest.*' --gtest_brief=1
fi
if [ -n "$reference" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Each module in its own session: both are called memfit.
  fits="randn ('state', 1234); fits = {};
    for shape = [300, 5, 12, 0; 64, 19, 40, 1; 1000, 3, 25, 2; 10, 2, 9, 1]'
      x = randn (shape(1), shape(2)) .* (1:shape(2));
      out = cell (1, 6);
      [out{:}] = memfit (x, shape(3), shape(4));
      fits{end + 1} = out;
    end"
  "$octave" --no-gui --norc --quiet --eval "addpath ('$reference'); $fits
    save ('-binary', '$work/reference.bin', 'fits');"
  "$octave" --no-gui --norc --quiet --eval "addpath ('$moduledir'); $fits
    if (! strcmp (canonicalize_file_name (fileparts (which ('memfit'))), canonicalize_file_name ('$moduledir')))
      error ('memfit is not from $moduledir');
    end
    built = fits; load ('$work/reference.bin');
    if (! isequaln (built, fits)) error ('memfit of $moduledir differs from the reference build'); end
    printf ('memfit of %s: the same bits as the reference build\\n', '$moduledir');"
fi
