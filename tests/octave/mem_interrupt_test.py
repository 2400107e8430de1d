"""Ctrl-C reaches a long call of mem.mex in Octave.

usage: mem_interrupt_test.py <directory holding mem.mex> <tests/octave directory> [octave-cli]

An interactive octave-cli gets a call of several seconds (many moderate
channels, on one thread) and, a second into it, SIGINT, as Ctrl-C sends it.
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

CHANNELS, SAMPLES, ORDER = 2000, 10000, 400
LONG_SAMPLES, LONG_ORDER = 1000000, 1000  # one channel: seconds at any lane width
PARMS = "[%d, 0, 0.5, 1e-4, 1]"  # of the order; 5001 bins: an 80 MB spectrum, a leak shows
MIN_CALL_SECONDS = 3.0
SIZING_ATTEMPTS = 3  # a faster machine or kernel raises the order until the call is long enough
MAX_LATENCY_SECONDS = 0.2
MAX_GRID_LATENCY_SECONDS = 0.5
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

    def read_until(self, marker, timeout=300):
        text, deadline = b"", time.monotonic() + timeout
        while marker.encode() not in text:
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError("no %r from Octave within %d s; it printed:\n%s" % (marker, timeout, text.decode()))
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("Octave ended; it printed:\n" + text.decode(errors="replace"))
            text += chunk
        return text.decode(errors="replace")

    def ask(self, expression, timeout=300):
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


def main():
    mex_dir, test_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    octave = Octave(sys.argv[3] if len(sys.argv) > 3 else "octave-cli", mex_dir, test_dir)
    failures = []
    octave.send("setenv ('MEM_THREADS', '1');")
    octave.send("x = mem_test_signal (%d, %d, 11);" % (SAMPLES, CHANNELS))
    order = ORDER
    for attempt in range(SIZING_ATTEMPTS):
        octave.send("p = %s; t = tic; ref = mem (x, p); seconds = toc (t);" % (PARMS % order))
        seconds = float(octave.ask("seconds"))
        if seconds >= MIN_CALL_SECONDS or order == SAMPLES - 1:
            break
        # The call's time grows with the order: aim a third beyond the floor.
        order = min(SAMPLES - 1, int(order * 1.33 * MIN_CALL_SECONDS / max(seconds, 0.01)))
    if seconds < MIN_CALL_SECONDS:
        failures.append("the uninterrupted call took %.2f s, too short to interrupt" % seconds)

    latencies, rss = [], []
    def interrupt(attempt, signal_name):
        octave.send("clear s; s = mem (%s, p);" % signal_name)
        octave.send("printf('<<%d>>\\n', exist ('s'));")
        time.sleep(1.0)
        sent = time.monotonic()
        os.kill(octave.process.pid, signal.SIGINT)
        text = octave.read_until(">>", 60)
        latencies.append(time.monotonic() - sent)
        if "error" in text:
            failures.append("interrupted call %s reported an error:\n%s" % (attempt, text))
        if text[text.rindex("<<") + 2:text.rindex(">>")] != "0":
            failures.append("interrupted call %s assigned a result" % attempt)

    for attempt in range(INTERRUPTED_CALLS):
        interrupt(attempt, "x")
        rss.append(octave.rss_kb())
    if max(latencies) > MAX_LATENCY_SECONDS:
        failures.append("an interrupted call took up to %.3f s to end" % max(latencies))
    growth = rss[-1] - rss[0]
    if growth > MAX_GROWTH_KB:
        failures.append("memory grew by %d kB over %d interrupted calls" % (growth, INTERRUPTED_CALLS - 1))

    same = octave.ask("isequal (typecast (mem (x, p)(:), 'uint64'), typecast (ref(:), 'uint64'))")
    if same != "1":
        failures.append("the call after the interrupts differs from the uninterrupted one")
    octave.send("unsetenv ('MEM_THREADS'); clear x ref;")
    octave.send("y = mem_test_signal (%d, 1, 12); p = [%d, 0, 0.5, 0.01, 1];" % (LONG_SAMPLES, LONG_ORDER))
    interrupt("of one long channel", "y")
    # The largest grid (8192 bins of 8192 points) takes seconds to build
    # before any channel is computed: the interrupt must reach it there.
    # Releasing its 1 GiB takes a good part of the latency (0.15 s here),
    # against seconds for the rest of the grid.
    octave.send("clear y; z = mem_test_signal (100, 1, 13); p = [2, 0, 0.5, 0.5 / 8191, 8192];")
    interrupt("while the largest grid is built", "z")
    grid_latency = latencies.pop()
    if grid_latency > MAX_GRID_LATENCY_SECONDS:
        failures.append("the call with the largest grid took %.3f s to end" % grid_latency)
    alive = octave.ask("1 + 1")
    octave.send("exit (0);")
    octave.process.wait(60)

    print("uninterrupted call: %.2f s; interrupt latencies: %s s, with the largest grid %.3f s; "
          "memory after each: %s kB"
          % (seconds, ", ".join("%.3f" % l for l in latencies), grid_latency, ", ".join(map(str, rss))))
    if alive != "2":
        failures.append("Octave did not answer after the interrupts")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
