#!/usr/bin/env bash
# Installs the Octave package archive with "pkg install" into a throwaway
# prefix, loads it in a fresh Octave, checks it as a user would, runs its
# self-tests, compares it bit for bit with the model, and uninstalls it.
# usage: octave_pkg_test.sh <archive> <octave-cli> <load-order test or ""> [<python3>]
set -euo pipefail
archive=$1 octave=$2 loadorder=$3 python=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A local install into $work only. Both package lists point into $work too,
# so that even a run as root cannot rewrite the machine's list.
setup="pkg ('prefix', '$work/share', '$work/lib'); pkg ('local_list', '$work/local_packages');
  pkg ('global_list', '$work/global_packages');"
oct() { "$octave" --no-gui --norc --quiet --no-history --eval "$1"; }

oct "$setup pkg ('install', '-local', '$archive');"

# The release is read from the installed package's own description.
checked=$(oct "$setup pkg load mem; addpath ('$here');
  installed = pkg ('list', 'mem');
  mem_installed_check (fileparts (which ('mem')), installed{1}.version);
  memfit_installed_check (fileparts (which ('mem')));
  mem_pooled_installed_check (fileparts (which ('mem')));
  printf ('MODULEDIR=%s\n', fileparts (which ('mem')));")
grep -v '^MODULEDIR=' <<<"$checked" || true
moduledir=$(sed -n 's/^MODULEDIR=//p' <<<"$checked")
case "$moduledir" in
  "$work"/*) ;;
  *) echo "the loaded mem is not the one installed under $work: '$moduledir'" >&2; exit 1 ;;
esac

# Every example the help files name is installed with the package, and the
# one needing no other package runs from there.
oct "$setup pkg load mem;
  named = {};
  for name = {'mem', 'memfit', 'mem_pooled'}
    named = [named, regexp(help (name{1}), 'examples/(\w+)\.m', 'tokens'){:}];
  endfor
  assert (numel (named) >= 2, 'the help names no examples');
  for name = unique (named)
    where = which (name{1});
    if (isempty (strfind (where, '$work')))
      error ('%s, named in the help, is not installed with the package (found: %s)', name{1}, where);
    endif
  endfor
  memfit_example ();" | tail -n 1

# The self-tests shipped in the help files, as a user runs them: those of
# mem.m, memfit.m and mem_pooled.m, each passing all of its own.
selftest=$(oct "$setup pkg test mem")
grep -E '^ *(PASS|FAIL) |/mem(fit|_pooled)?\.m ' <<<"$selftest"
if ! grep -Eq '^ *PASS +[1-9]' <<<"$selftest" || ! grep -Eq '^ *FAIL +0$' <<<"$selftest"; then
  echo "pkg test mem did not pass:" >&2
  echo "$selftest" >&2
  exit 1
fi
# Octave 9 prints the CPU and clock time after the count.
for name in mem memfit mem_pooled; do
  if ! grep -Eq "/$name\.m +pass +([1-9][0-9]*)/\1( +\[ *[0-9.]+s */ *[0-9.]+s *\])? *\$" <<<"$selftest"; then
    echo "pkg test mem did not run and pass the self-tests of $name.m:" >&2
    echo "$selftest" >&2
    exit 1
  fi
done

"$here/check_built_module.sh" "$moduledir" "$octave" "$loadorder" $python

oct "$setup pkg ('uninstall', '-local', 'mem'); assert (isempty (pkg ('list', 'mem')));"
if [ -e "$moduledir" ]; then
  echo "pkg uninstall left $moduledir behind" >&2
  exit 1
fi
echo "pkg install, load, use and uninstall of $(basename "$archive") passed"
