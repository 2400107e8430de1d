"""Ctrl-C reaches a long call of mem.mex in Octave.

usage: mem_interrupt_test.py <directory holding mem.mex> <tests/octave directory> [octave-cli]

An interactive octave-cli gets a call of several seconds (many moderate
channels, on one thread, as many as a timed smaller call says make about
four seconds here, and never fewer than 2000) and, a second into it, SIGINT,
as Ctrl-C sends it, unless the call has already ended: a SIGINT at Octave's
idle prompt makes it drop the next line it reads, whose answer the test
would then wait for.
The call must end within a fraction of a second with Octave's own interrupt
(no mem error, no result assigned), Octave must go on, memory must not grow
with repeated interrupted calls, and the next call must give bit for bit what
an uninterrupted call gave. Last, a call of one long channel, on the default
threads, is interrupted the same way: the interrupt must reach it inside that
channel's recursion, and a call with the largest grid, while the grid is
built.
"""
import os
import select
import signal
import subprocess
import sys
import time

SAMPLES, ORDER = 10000, 400
# A probe measured while other work loads the machine runs slow: the call is
# never smaller than one that took 2.5 s on a quiet machine.
PROBE_CHANNELS, MIN_CHANNELS, MAX_CHANNELS = 200, 2000, 4000  # the input at most 320 MB
TARGET_CALL_SECONDS = 4.0
LONG_SAMPLES, LONG_ORDER = 1000000, 1000  # one channel: seconds at any lane width
PARMS = "[%d, 0, 0.5, 1e-4, 1]" % ORDER  # 5001 bins: an 80 MB spectrum, a leak shows
MIN_CALL_SECONDS = 2.0  # the interrupt, 1 s in, must find the call well under way
MAX_LATENCY_SECONDS = 0.2
# Beyond the time the machine takes to release the grid's 1 GiB, measured
# just before (0.15 s on a quiet machine, 0.6 s on a busy host).
MAX_GRID_LATENCY_SECONDS = 0.35
INTERRUPTED_CALLS = 4
MAX_GROWTH_KB = 4 * 1024  # an interrupted call has written several MB of its spectrum


class Octave:
    def __init__(self, octave, mex_dir, test_dir):
        self.process = subprocess.Popen(
            [octave, "--no-gui", "--norc", "--quiet", "--no-line-editing", "--interactive"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=0)
        self.send("addpath('%s'); addpath('%s');" % (mex_dir, test_dir))

    def send(self, command):
        self.process.stdin.write((command + "\n").encode())

    def read_until(self, marker, timeout=60, text=b""):
        deadline = time.monotonic() + timeout
        while marker.encode() not in text:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError("no %r from Octave within %d s; it printed:\n%s" % (marker, timeout, text.decode()))
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("Octave ended; it printed:\n" + text.decode(errors="replace"))
            text += chunk
        return text.decode(errors="replace")

    def pending(self):
        """What Octave has printed and not yet been read, without waiting."""
        text = b""
        while select.select([self.process.stdout], [], [], 0)[0]:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            text += chunk
        return text

    def ask(self, expression, timeout=100):
        """The value of expression as Octave prints it, once everything sent before has run."""
        self.send("printf('<<%%s>>\\n', num2str (%s, 17));" % expression)
        text = self.read_until(">>", timeout)
        if "error:" in text:
            raise AssertionError("Octave reported an error:\n" + text)
        return text[text.rindex("<<") + 2:text.rindex(">>")]

    def rss_kb(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def say(text):
    """Progress, so that a test stopped by its time limit shows where."""
    print("%.1f s: %s" % (time.monotonic() - START, text), flush=True)


START = time.monotonic()


def main():
    mex_dir, test_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    octave = Octave(sys.argv[3] if len(sys.argv) > 3 else "octave-cli", mex_dir, test_dir)
    failures = []
    octave.send("setenv ('MEM_THREADS', '1');")
    # The kernels' speed differs by path and machine: size the call by a
    # timed smaller one, so that it is long enough to interrupt everywhere.
    octave.send("x = mem_test_signal (%d, %d, 11); p = %s;" % (SAMPLES, PROBE_CHANNELS, PARMS))
    octave.send("mem (x, p); t = tic; mem (x, p); probe = toc (t);")
    probe = max(float(octave.ask("probe")), 1e-3)
    channels = min(MAX_CHANNELS, max(MIN_CHANNELS, int(PROBE_CHANNELS * TARGET_CALL_SECONDS / probe)))
    say("%d channels took %.3f s; sizing the call to %d channels" % (PROBE_CHANNELS, probe, channels))
    octave.send("x = mem_test_signal (%d, %d, 11);" % (SAMPLES, channels))
    octave.send("t = tic; ref = mem (x, p); seconds = toc (t);")
    seconds = float(octave.ask("seconds"))
    say("the uninterrupted call took %.2f s" % seconds)
    if seconds < MIN_CALL_SECONDS:
        failures.append("the uninterrupted call took %.2f s, too short to interrupt" % seconds)

    latencies, rss = [], []
    def interrupt(attempt, signal_name):
        say("interrupted call %s" % attempt)
        octave.send("clear s; s = mem (%s, p);" % signal_name)
        octave.send("printf('<<%d>>\\n', exist ('s'));")
        time.sleep(1.0)
        early = octave.pending()
        if b">>" in early:
            # Ctrl-C at an idle prompt would test nothing, and Octave may
            # drop the input it has read ahead.
            failures.append("call %s ended within a second, before the interrupt: too short to interrupt" % attempt)
            return None
        sent = time.monotonic()
        os.kill(octave.process.pid, signal.SIGINT)
        text = octave.read_until(">>", 60, early)
        latency = time.monotonic() - sent
        if "error" in text:
            failures.append("interrupted call %s reported an error:\n%s" % (attempt, text))
        if text[text.rindex("<<") + 2:text.rindex(">>")] != "0":
            failures.append("interrupted call %s assigned a result" % attempt)
        return latency

    for attempt in range(INTERRUPTED_CALLS):
        latencies.append(interrupt(attempt, "x"))
        rss.append(octave.rss_kb())
    latencies = [latency for latency in latencies if latency is not None]
    if latencies and max(latencies) > MAX_LATENCY_SECONDS:
        failures.append("an interrupted call took up to %.3f s to end" % max(latencies))
    growth = rss[-1] - rss[0]
    if growth > MAX_GROWTH_KB:
        failures.append("memory grew by %d kB over %d interrupted calls" % (growth, INTERRUPTED_CALLS - 1))

    same = octave.ask("isequal (typecast (mem (x, p)(:), 'uint64'), typecast (ref(:), 'uint64'))")
    if same != "1":
        failures.append("the call after the interrupts differs from the uninterrupted one")
    octave.send("unsetenv ('MEM_THREADS'); clear x ref;")
    octave.send("y = mem_test_signal (%d, 1, 12); p = [%d, 0, 0.5, 0.01, 1];" % (LONG_SAMPLES, LONG_ORDER))
    long_latency = interrupt("of one long channel", "y")
    # The largest grid (8192 bins of 8192 points) takes seconds to build
    # before any channel is computed: the interrupt must reach it there.
    # Releasing its 1 GiB takes a good part of the latency, and as long as the
    # machine takes to release 1 GiB of pages that were written, which is
    # measured first, against seconds for the rest of the grid.
    octave.send("clear y; z = mem_test_signal (100, 1, 13); p = [2, 0, 0.5, 0.5 / 8191, 8192];")
    octave.send("g = zeros (2^27, 1); g(1:512:end) = 1; tic; clear g; release = toc;")
    release = float(octave.ask("release"))
    grid_latency = interrupt("while the largest grid is built", "z")
    if grid_latency is not None and grid_latency > MAX_GRID_LATENCY_SECONDS + release:
        failures.append("the call with the largest grid took %.3f s to end (releasing 1 GiB took %.3f s)"
                        % (grid_latency, release))
    alive = octave.ask("1 + 1")
    octave.send("exit (0);")
    octave.process.wait(60)

    shown = lambda latency: "none" if latency is None else "%.3f" % latency  # noqa: E731
    print("uninterrupted call of %d channels: %.2f s; interrupt latencies: %s s, of one long channel %s s, "
          "with the largest grid %s s (releasing 1 GiB: %.3f s); memory after each: %s kB"
          % (channels, seconds, ", ".join(map(shown, latencies)), shown(long_latency), shown(grid_latency),
             release, ", ".join(map(str, rss))))
    if alive != "2":
        failures.append("Octave did not answer after the interrupts")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
