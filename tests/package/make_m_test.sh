#!/usr/bin/env bash
# Builds mem, memfit and mem_pooled with make.m in Octave into a throwaway folder, checks
# them in the same session and in a fresh one, and compares mem bit for bit
# with the model.
# usage: make_m_test.sh <source tree> <octave-cli> <load-order test or ""> [<python3>]
set -euo pipefail
root=$1 octave=$2 loadorder=$3 python=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch "$work/stamp"
oct() { "$octave" --no-gui --norc --quiet --eval "$1"; }

# Before a build only the help files are there, and they say what is missing.
oct "addpath ('$root/mex');
  for name = {'mem', 'memfit', 'mem_pooled'}
    try
      feval (name{1}, 1, 2);
      error ('%s ran without its compiled module', name{1});
    catch err
      if (! strcmp (err.identifier, [name{1}, ':notBuilt'])) rethrow (err); end
    end
  end"

# make puts the modules on the path of the session that built it.
oct "cd ('$root'); make ('$work/out'); cd ('$work'); addpath ('$here');
  mem_installed_check ('$work/out', ''); memfit_installed_check ('$work/out');
  mem_pooled_installed_check ('$work/out');"
oct "addpath ('$work/out'); addpath ('$here'); mem_installed_check ('$work/out', '');
  memfit_installed_check ('$work/out'); mem_pooled_installed_check ('$work/out');
  if (! test ('mem')) error ('the self-tests of mem failed'); end
  if (! test ('memfit')) error ('the self-tests of memfit failed'); end
  if (! test ('mem_pooled')) error ('the self-tests of mem_pooled failed'); end"
stray=$(find "$root/mex" "$root/framework" "$root/signal" -newer "$work/stamp" -type f)
if [ -n "$stray" ]; then
  echo "make.m left files in the source tree: $stray" >&2
  exit 1
fi
"$here/check_built_module.sh" "$work/out" "$octave" "$loadorder" $python
echo "make.m built a working mem, memfit and mem_pooled"
