"""Ctrl-C reaches a long call of mem.mex in Octave.

usage: mem_interrupt_test.py <directory holding mem.mex> <tests/octave directory> [octave-cli]

An interactive octave-cli gets a call of seconds (many moderate channels, on
one thread, sized by a timed smaller call) and, a while into it, SIGINT, as
Ctrl-C sends it. The call prints a mark as it starts, and the SIGINT is sent
only after it, a quarter of the time the same call took uninterrupted: a
SIGINT at Octave's idle prompt would make it drop the next line it reads. A
call that ended before its SIGINT (the machine got faster) proves nothing and
fails nothing: it is made longer and the SIGINT sent sooner, and run again.
The call must end with Octave's own interrupt (no mem error, no result
assigned) within what the machine takes, in the same minute, for the work
that lies between two looks for the interrupt, Octave must go on, memory
must not grow with repeated interrupted calls (measured once the thread that
releases an interrupted call's plan has ended), and the next call must give
bit for bit what an uninterrupted call gave. Last, a call of one long
channel, on the default threads, is interrupted the same way: the interrupt
must reach it inside that channel's recursion; so must mem_pooled's of one
channel over 10 long trials, where it is built, and its intervals' among
their leave-one-out fits; and a call with the largest
grid, while the grid is allocated and built.
"""
import os
import select
import signal
import subprocess
import sys
import time

SAMPLES, ORDER = 10000, 400
PROBE_CHANNELS, MIN_CHANNELS, MAX_CHANNELS = 200, 2000, 4000  # the input at most 320 MB
TARGET_CALL_SECONDS = 4.0
LONG_SAMPLES, LONG_ORDER = 1000000, 1000  # one channel: seconds at any lane width
MAX_LONG_SAMPLES = 8000000
PARMS = "[%d, 0, 0.5, 1e-4, 1]" % ORDER  # 5001 bins: an 80 MB spectrum, a leak shows
GRID_PARMS = "[2, 0, 0.5, 0.5 / 8191, 8192]"  # 8192 bins of 8192 points: the largest grid, 1 GiB
# The same grid 64 times smaller: building and releasing it is the work the
# largest grid's call does between two looks for the interrupt, many times over.
SMALL_GRID_PARMS = "[2, 0, 0.5, 0.5 / 1023, 1024]"
# The SIGINT goes this share of the uninterrupted call's time after the call
# starts, and never sooner than MIN_DELAY (the mark is printed just before the
# call, so the call has begun by then).
DELAY_SHARE, MIN_DELAY, MAX_DELAY = 0.25, 0.02, 1.0
ATTEMPTS = 8  # a call that keeps ending before its SIGINT, sent ever sooner, is at fault
INTERRUPTED_CALLS = 4
MAX_GROWTH_KB = 4 * 1024  # an interrupted call has written several MB of its spectrum
# A latency may be this many times the comparable work measured just before
# it, beyond this many times an idle command's round trip and a floor.
WORK_TIMES, ROUND_TRIP_TIMES, LATENCY_FLOOR = 3.0, 4.0, 0.1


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

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.process.pid))

    def wait_for_threads(self, count, timeout=60):
        """Until Octave runs no more than count threads: an interrupted call
        releases its plan on a thread of its own, which ends once it is done."""
        deadline = time.monotonic() + timeout
        while self.threads() > count and time.monotonic() < deadline:
            time.sleep(0.01)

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

    def timed(command):
        """The seconds Octave took for command, timed inside Octave."""
        octave.send("t = tic; %s; elapsed = toc (t);" % command)
        return float(octave.ask("elapsed"))

    def round_trip():
        started = time.monotonic()
        octave.ask("1")
        return time.monotonic() - started

    def interrupt(name, command, delay, comparable):
        """Interrupts `command` (which assigns s) `delay` s after it starts.
        None if it ended before the SIGINT reached it; else its latency,
        checked against the comparable work (a command), timed just before.
        A call that ran on long after its SIGINT, or ended with its result
        assigned beyond that time, fails."""
        work = min(timed(comparable) for _ in range(2))
        bound = LATENCY_FLOOR + ROUND_TRIP_TIMES * round_trip() + WORK_TIMES * work
        octave.send("clear s; printf('<<go>>\\n'); %s" % command)
        octave.send("printf('<<%d>>\\n', exist ('s'));")
        text = octave.read_until("<<go>>").encode()
        text = text[text.rindex(b"<<go>>") + len(b"<<go>>"):]
        time.sleep(delay)
        text += octave.pending()
        if b">>" in text:
            octave.read_until(">>", 600, text)
            say("%s ended within %.3f s, before its SIGINT: again, longer" % (name, delay))
            return None
        sent = time.monotonic()
        os.kill(octave.process.pid, signal.SIGINT)
        text = octave.read_until(">>", 600, text)
        latency = time.monotonic() - sent
        say("%s: SIGINT %.3f s in, answered in %.3f s (bound %.3f s: %.3f s of comparable work)"
            % (name, delay, latency, bound, work))
        if "error" in text:
            failures.append("%s reported an error:\n%s" % (name, text))
        assigned = text[text.rindex("<<") + 2:text.rindex(">>")] != "0"
        if assigned and latency <= bound:
            # The call ended as its SIGINT came, which then may have found
            # Octave at its prompt: a line sent now may be dropped.
            say("%s ended as its SIGINT came: again, longer" % name)
            octave.send("clear ans;")
            octave.send("clear ans;")
            return None
        if assigned:
            failures.append("%s assigned a result" % name)
        if latency > bound:
            failures.append("%s took %.3f s to end, beyond %.3f s (comparable work took %.3f s)"
                            % (name, latency, bound, work))
        return latency

    octave.send("setenv ('MEM_THREADS', '1');")
    # The kernels' speed differs by path and machine: size the call by a
    # timed smaller one. A call that proves too short is made longer below.
    octave.send("x = mem_test_signal (%d, %d, 11); p = %s;" % (SAMPLES, PROBE_CHANNELS, PARMS))
    octave.send("mem (x, p);")
    probe = max(timed("mem (x, p)"), 1e-3)
    channels = min(MAX_CHANNELS, max(MIN_CHANNELS, int(PROBE_CHANNELS * TARGET_CALL_SECONDS / probe)))
    say("%d channels took %.3f s; sizing the call to %d channels" % (PROBE_CHANNELS, probe, channels))

    def prepare(count):
        octave.send("x = mem_test_signal (%d, %d, 11);" % (SAMPLES, count))
        seconds = timed("ref = mem (x, p)")
        say("the uninterrupted call of %d channels took %.2f s" % (count, seconds))
        return seconds

    seconds = prepare(channels)
    share = DELAY_SHARE
    # Between two looks for the interrupt lies at most one group of channels
    # (16 lanes at the widest), and the channels beside it on other threads.
    comparable = "mem (x(:, 1:16), p)"
    latencies, rss = [], []
    attempts = 0
    while len(latencies) < INTERRUPTED_CALLS and attempts < ATTEMPTS * INTERRUPTED_CALLS:
        attempts += 1
        delay = min(MAX_DELAY, max(MIN_DELAY, share * seconds))
        threads = octave.threads()
        latency = interrupt("interrupted call %d of %d channels" % (len(latencies), channels),
                            "s = mem (x, p);", delay, comparable)
        if latency is None:
            share /= 2
            if channels < MAX_CHANNELS:
                channels = min(MAX_CHANNELS, 2 * channels)
                seconds = prepare(channels)
                latencies, rss = [], []
            continue
        latencies.append(latency)
        octave.wait_for_threads(threads)
        rss.append(octave.rss_kb())
    if len(latencies) < INTERRUPTED_CALLS:
        failures.append("the calls kept ending before their SIGINT, sent down to %.3f s into them"
                        % min(MAX_DELAY, max(MIN_DELAY, share * seconds)))
    elif rss[-1] - rss[0] > MAX_GROWTH_KB:
        failures.append("memory grew by %d kB over %d interrupted calls" % (rss[-1] - rss[0], len(rss) - 1))

    same = octave.ask("isequal (typecast (mem (x, p)(:), 'uint64'), typecast (ref(:), 'uint64'))")
    if same != "1":
        failures.append("the call after the interrupts differs from the uninterrupted one")
    octave.send("unsetenv ('MEM_THREADS'); clear x ref;")

    # One long channel: its time grows with its samples, each stage of its
    # recursion a hundredth of the same call on a hundredth of the samples.
    long_latency, samples, share = None, LONG_SAMPLES, DELAY_SHARE
    octave.send("q = [%d, 0, 0.5, 0.01, 1];" % LONG_ORDER)
    for _ in range(ATTEMPTS):
        octave.send("y = mem_test_signal (%d, 1, 12);" % samples)
        estimate = 100 * timed("mem (y(1:%d), q)" % (samples // 100))
        long_latency = interrupt("the call of one long channel of %d samples" % samples, "s = mem (y, q);",
                                 min(MAX_DELAY, max(MIN_DELAY, share * estimate)),
                                 "mem (y(1:%d), q)" % (samples // 100))
        if long_latency is not None:
            break
        share /= 2
        samples = min(MAX_LONG_SAMPLES, 2 * samples)
    if long_latency is None:
        failures.append("the call of one long channel kept ending before its SIGINT")

    # mem_pooled, where it is built: one channel pooled over 10 long trials,
    # interrupted inside its recursion over the segments as mem's is.
    pooled_latency = interval_latency = None
    if os.path.exists(os.path.join(mex_dir, "mem_pooled.mex")):
        samples, share = LONG_SAMPLES, DELAY_SHARE
        for _ in range(ATTEMPTS):
            octave.send("y = reshape (mem_test_signal (%d, 1, 12), [], 1, 10);" % samples)
            # Trials of 2 x the order: about a 60th of the call's work.
            comparable = "mem_pooled (y(1:%d, 1, :), q)" % (2 * LONG_ORDER)
            estimate = 50 * timed(comparable)
            pooled_latency = interrupt("the pooled call of one channel over 10 trials of %d samples"
                                       % (samples // 10), "s = mem_pooled (y, q);",
                                       min(MAX_DELAY, max(MIN_DELAY, share * estimate)), comparable)
            if pooled_latency is not None:
                break
            share /= 2
            samples = min(MAX_LONG_SAMPLES, 2 * samples)
        if pooled_latency is None:
            failures.append("the pooled call kept ending before its SIGINT")
        # Its intervals: ten leave-one-out fits after the pooled one, each as
        # long as it, interrupted among them.
        interval_latency, share = None, DELAY_SHARE
        for _ in range(ATTEMPTS):
            estimate = 50 * timed(comparable)
            interval_latency = interrupt("the pooled call's intervals", "[s, ~, lower] = mem_pooled (y, q);",
                                         min(2 * MAX_DELAY, max(MIN_DELAY, estimate * (1 + share))), comparable)
            if interval_latency is not None:
                break
            share /= 2
        if interval_latency is None:
            failures.append("the pooled call's intervals kept ending before their SIGINT")

    # The largest grid (8192 bins of 8192 points) takes seconds to build
    # before any channel is computed: the interrupt must reach it there, its
    # allocation included, and its release must not hold up the answer.
    octave.send("clear y; z = mem_test_signal (100, 1, 13); p = %s;" % GRID_PARMS)
    grid_latency, delay = None, 2 * MIN_DELAY
    for _ in range(ATTEMPTS):
        grid_latency = interrupt("the call with the largest grid", "s = mem (z, p);", delay,
                                 "mem (z, %s)" % SMALL_GRID_PARMS)
        if grid_latency is not None:
            break
        delay /= 2
    if grid_latency is None:
        failures.append("the call with the largest grid kept ending before its SIGINT")
    alive = octave.ask("1 + 1")
    octave.send("exit (0);")
    octave.process.wait(60)

    shown = lambda latency: "none" if latency is None else "%.3f" % latency  # noqa: E731
    print("uninterrupted call of %d channels: %.2f s; interrupt latencies: %s s, of one long channel %s s, "
          "of the pooled call %s s and of its intervals %s s, with the largest grid %s s; memory after each: %s kB"
          % (channels, seconds, ", ".join(map(shown, latencies)), shown(long_latency), shown(pooled_latency),
             shown(interval_latency), shown(grid_latency), ", ".join(map(str, rss))))
    if alive != "2":
        failures.append("Octave did not answer after the interrupts")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
