#!/usr/bin/env bash
# What any build of mem.mex must keep, checked on one built by other means than
# this tree's: the arithmetic bit for bit against the model, and the units'
# load order. Each check is skipped when its tool is not given.
# usage: check_built_module.sh <directory of mem.mex> <octave-cli> <load-order test or ""> [<python3>]
set -euo pipefail
moduledir=$1 octave=$2 loadorder=$3 python=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "$python" ]; then
  "$python" "$here/../octave/mem_bit_exact.py" "$moduledir" --cases 300 --octave "$octave"
fi
if [ -n "$loadorder" ]; then
  MEM_LOADORDER_OCTAVE_MODULE="$moduledir/mem.mex" "$loadorder" \
    --gtest_filter='Modules/InitialiserOrderTest.*' --gtest_brief=1
fi
