"""Measures what a storm of terminal resizes costs foxtone: its CPU (all threads) while another
process changes the window size of its terminal (TIOCSWINSZ, each change a SIGWINCH) as fast as
it can for a while, and how much it wrote to the terminal meanwhile. Runs the real binary in
tmux, --silent, in the main menu (a key wait) or in the splash (a tone's wait).

    /usr/bin/python3 bench/resize_storm.py build/foxtone [seconds] [--splash]
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from foxtone_tmux import LaunchedProgram, Tmux, resize_storm  # noqa: E402

MENU = "Make your selection and press"
SPLASH = "Random Tone Generator Program"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu_seconds(pid):
    """CPU seconds of each thread, by thread id."""
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        threads[tid] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return threads


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    binary = os.path.abspath(args[0] if args else "build/foxtone")
    seconds = float(args[1]) if len(args) > 1 else 10.0
    in_splash = "--splash" in sys.argv
    with tempfile.TemporaryDirectory() as workdir, Tmux() as tmux:
        output = os.path.join(workdir, "terminal.out")
        program = LaunchedProgram(tmux, [binary, "--silent"], workdir)
        tmux.record_output(output)
        if in_splash:
            # The splash and its motif last about five seconds: a storm that long, within it.
            seconds = min(seconds, 3.0)
            tmux.wait_for_text(SPLASH, timeout=15)
        else:
            tmux.wait_for_text(MENU, timeout=15)
            time.sleep(1.0)  # let the last rest of the motif run out
        written_before = os.path.getsize(output)
        threads_before = thread_cpu_seconds(program.pid)
        before, start = cpu_seconds(program.pid), time.monotonic()
        wakeups = program.wakeups()
        resizes = resize_storm(tmux.pane_format("pane_tty"), seconds, [(100, 30), (101, 31)])
        wakeups = program.wakeups() - wakeups
        used, elapsed = cpu_seconds(program.pid) - before, time.monotonic() - start
        threads = {tid: used_by - threads_before.get(tid, 0.0)
                   for tid, used_by in thread_cpu_seconds(program.pid).items()}
        time.sleep(0.2)
        written = os.path.getsize(output) - written_before
        print("%s, %d resizes in %.1f s (%.0f a second): %.3f s CPU (%.1f%% of one core), "
              "%d bytes to the terminal (%.0f a second)"
              % ("splash" if in_splash else "menu", resizes, elapsed, resizes / elapsed, used,
                 100 * used / elapsed, written, written / elapsed))
        print("  the program thread woke %d times (%.0f a second)" % (wakeups, wakeups / elapsed))
        print("  by thread: " + ", ".join(
            "%s%s %.2f s" % (tid, " (program)" if int(tid) == program.pid else "", used_by)
            for tid, used_by in sorted(threads.items())))
        alive = program.alive()
        if alive:
            program.signal(15)
            program.wait_status()
        return 0 if alive else 1


if __name__ == "__main__":
    sys.exit(main())
