#!/usr/bin/env bash
# The Quick start as a newcomer runs it, on a fresh Debian 12 and a fresh
# Debian 13: in a root made by mmdebstrap with nothing but apt, from a copy
# of the tree, every command of the README's Quick start and then of
# python/README.md's "Installing", taken from their ```sh blocks as written
# and run in their order; then the modules in build/ must still load from
# there. Fails when a command fails or their output holds an error line.
# The suites run at the same time, each into its log, printed when it ends.
# Runs as root (chroot). Each suite's bare root (a tarball) and the packages
# apt downloaded are kept in the build directory for the next run, which still
# starts from a bare root; remove the directory to fetch everything afresh.
# A root is removed once it passed, and kept for a look where it failed.
# usage: test_quickstart.sh [build directory, default build-quickstart] [suite ...]
#        (suites: default bookworm trixie)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian_root.sh
. scripts/debian_root.sh
build=${1:-build-quickstart}
shift || true
suites=("$@")
((${#suites[@]})) || suites=(bookworm trixie)
jobs=${MEM_JOBS:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root, for mmdebstrap and chroot" >&2
  exit 1
fi

mirror=$(debian_mirror)

# The lines of the ```sh blocks in the section of markdown file $1 headed
# exactly $2, up to the next heading of the same or a higher level.
sh_blocks() {
  awk -v heading="$2" '
    /^```/ {
      if (fence) { fence = 0; code = 0 } else { fence = 1; code = inside && $0 == "```sh" }
      next
    }
    fence { if (code) print; next }
    /^#+ / {
      level = index($0, " ") - 1
      if (inside && level <= depth) exit
      if ($0 == heading) { inside = 1; depth = level }
    }
  ' "$1"
}

quickstart=$(sh_blocks README.md "## Quick start")
python_install=$(sh_blocks python/README.md "## Installing")
# What the sequence must hold, so that a heading renamed or a block
# re-fenced cannot leave it quietly empty.
for needed in "scripts/example.sh" "scripts/package.sh" "pkg install" "pip install" "python3 -m venv"; do
  grep -qF -- "$needed" <<<"$quickstart" || { echo "$0: the README's Quick start has no $needed" >&2; exit 1; }
done
for needed in "pip install" "-m build"; do
  grep -qF -- "$needed" <<<"$python_install" || { echo "$0: python/README.md's Installing has no $needed" >&2; exit 1; }
done

# A root in memory is a mount itself, and stays until the root is removed.
remove_root() {
  unmount_root "$1" inside
  if awk -v root="$1" '$2 == root { found = 1 } END { exit !found }' /proc/mounts; then
    umount "$1" || umount -l "$1"
  fi
  rm -rf --one-file-system "$1"
}
pids=()
cleanup() {
  local suite
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait
  for suite in "${suites[@]}"; do unmount_root "$build/$suite-root" inside; done
}
trap cleanup EXIT
trap "exit 130" INT TERM  # so that the EXIT trap runs

# The roots live in memory where it holds them with room to spare (about
# 1.7 GB each): nothing of them need reach the disk, whose writing took most
# of the stage's time, removal included, on a busy machine.
# MEM_QUICKSTART_ON_DISK=1 puts them on disk all the same.
per_root_kib=$((4 * 1024 * 1024))
available_kib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo)
in_memory=0
if [ "${MEM_QUICKSTART_ON_DISK:-0}" != 1 ] &&
   [ "${available_kib:-0}" -ge $(((${#suites[@]} + 1) * per_root_kib)) ]; then
  in_memory=1
fi

# An error line: Octave's "error: ...", a compiler's "...: error: ...", pip's
# "ERROR: ...", apt's "E: ...", CMake's "CMake Error", make's "Error 1", a
# Python traceback, a failed self-test. The lines of dpkg's progress name
# packages (libgpg-error0) and are not output of ours.
dpkg_progress='^(Selecting previously unselected package|Preparing to unpack|Unpacking|Setting up|Processing triggers for|Get:[0-9]+|\(Reading database) '
error_lines() {
  grep -E -i '(^|[^[:alnum:]_-])error([^[:alnum:]_-]|$)|^E: |^Traceback|^FAIL|[^[:alnum:]]FAILED' "$1" |
    grep -v -E "$dpkg_progress" || true
}

# One suite, from its bare root to the check of build/; its output goes to
# its log. Exits with the status of the commands.
run_suite() {
  local suite=$1 started=$SECONDS
  local base=$build/$suite.tar debs=$build/$suite-debs root=$build/$suite-root
  remove_root "$root"
  mkdir -p "$root"
  if ((in_memory)); then
    mount -t tmpfs -o mode=0755,size=$((per_root_kib))k tmpfs "$root"
  fi
  if [ ! -e "$base" ]; then
    echo "Bare $suite root from $mirror"
    local include=()
    case "$mirror" in https:*) include=(--include=ca-certificates) ;; esac
    rm -f "$base.part.tar"
    mmdebstrap --mode=root --variant=apt "${include[@]}" "$suite" "$base.part.tar" "$mirror"
    mv "$base.part.tar" "$base"
  fi
  mkdir -p "$debs/partial"
  tar -xf "$base" -C "$root"
  # dpkg need not sync every file it unpacks in a root thrown away after
  # the test (the packages install the same); that syncing took most of the
  # time of the stage.
  mkdir -p "$root/etc/dpkg/dpkg.cfg.d"
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
  # A fresh machine resolves names as this one does.
  [ -s "$root/etc/resolv.conf" ] || cp -L /etc/resolv.conf "$root/etc/resolv.conf"

  # The tree as a clone has it: its files, no build directories.
  mkdir -p "$root/src"
  git ls-files -z --cached --others --exclude-standard | tar -cf - --null -T - | tar -xf - -C "$root/src"
  {
    echo 'set -euo pipefail'
    echo 'cd /src'
    echo 'set -v'
    echo '# The README, "Quick start"'
    echo "$quickstart"
    echo '# python/README.md, "Installing"'
    echo "$python_install"
    echo 'set +v'
    # What was built must still serve from build/, after the package's build
    # configured it again.
    echo 'ls build/libmem_engine.so.* build/mem.mex build/memfit.mex build/mem_pooled.mex'
    echo "octave-cli --no-gui --norc --quiet --no-history --eval \"addpath('build'); assert (strcmp (which ('mem'), [pwd '/build/mem.mex'])); s = mem (randn (100, 2), [4, 0, 0.5, 0.1, 1]); assert (size (s), [6, 2]); [a, g2] = memfit (randn (100, 2), 4); assert (size (a), [2, 5]); [s, f, lo, hi] = mem_pooled (randn (50, 2, 3), [4, 0, 0.5, 0.1, 1]); assert (size (hi), [6, 2]); disp ('build/ serves mem, memfit and mem_pooled')\""
  } >"$root/quickstart.sh"
  echo "(the bare root and the tree in place after $((SECONDS - started)) s)"

  # A machine has its terminals (apt logs through one) and processes.
  mount -t proc proc "$root/proc"
  mkdir -p "$root/dev/pts"
  mount --bind /dev/pts "$root/dev/pts"
  mount --bind "$debs" "$root/var/cache/apt/archives"
  local ran=0
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb MEM_JOBS="$jobs" \
    chroot "$root" bash /quickstart.sh || ran=$?
  unmount_root "$root" inside
  echo "(the commands ended after $((SECONDS - started)) s)"
  return $ran
}

# Both suites at once: much of each is downloading and unpacking.
started=$SECONDS
if ((in_memory)); then
  echo "The roots are made in memory (tmpfs)"
else
  echo "The roots are made on disk, in $build"
fi
for suite in "${suites[@]}"; do
  run_suite "$suite" >"$build/$suite.log" 2>&1 &
  pids+=($!)
done
status=0
passed=()
for i in "${!suites[@]}"; do
  suite=${suites[i]}
  log=$build/$suite.log
  ran=0
  wait "${pids[i]}" || ran=$?
  echo "Quick start on $suite, as its README and python/README.md give it (dpkg's progress left out; all in $log):"
  grep -v -E "$dpkg_progress" "$log" || true
  errors=$(error_lines "$log")
  if [ "$ran" -ne 0 ] || [ -n "$errors" ]; then
    echo "FAILED: the Quick start on $suite (exit status $ran)${errors:+; its error lines:}" >&2
    [ -z "$errors" ] || echo "$errors" >&2
    echo "(its root is kept in $build/$suite-root for a look, until the next run)" >&2
    status=1
  else
    passed+=("$suite")
  fi
done
pids=()
echo "(removing the roots that passed after $((SECONDS - started)) s)"
for suite in "${passed[@]}"; do
  remove_root "$build/$suite-root" &
done
wait
if ((${#passed[@]})); then
  echo "The Quick start passed on ${passed[*]}; the stage took $((SECONDS - started)) s, the roots' removal included"
fi
exit $status
