"""Measures foxtone waiting in its main menu: CPU used while idle, its wakeups a second per
thread, and how soon a key shows on the screen. Runs the real binary in tmux, with --silent
or, given --pulse, playing on ALSA's default device into a private PulseAudio null sink; then
the server's CPU over the same window is measured too, and over as long a window before
foxtone starts, with no client.

    /usr/bin/python3 bench/menu_idle.py build/foxtone [seconds] [--pulse | --silent]

CPU is the run time of all threads (/proc/PID/task/*/schedstat), wakeups are voluntary context
switches (/proc/PID/task/*/status), both over the window; the PID is the one the pane's
launcher forked and executed foxtone in, never looked up by name.

With --loop the same is measured in the tone loop (key A from the menu) instead of the menu,
where the program waits in each tone for the one before it:

    /usr/bin/python3 bench/menu_idle.py build/foxtone 20 --silent --loop
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from audio_harness import PrivatePulse  # noqa: E402
from foxtone_tmux import LaunchedProgram, Tmux  # noqa: E402

MENU = "Make your selection and press"
SPLASH = "Random Tone Generator Program"


def cpu_seconds(pid):
    """CPU time of the threads of a process, to the nanosecond: an idle program uses less than
    a clock tick (10 ms) in a minute."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            continue
    return total / 1e9


def thread_switches(pid):
    """{tid: (name, voluntary, involuntary)} of the threads alive now."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except FileNotFoundError:
            continue
        found[int(tid)] = (status["Name"].strip(), int(status["voluntary_ctxt_switches"]),
                           int(status["nonvoluntary_ctxt_switches"]))
    return found


def main():
    flags = {"--pulse", "--silent", "--loop"}
    args = [arg for arg in sys.argv[1:] if arg not in flags]
    binary = os.path.abspath(args[0] if args else "build/foxtone")
    seconds = float(args[1]) if len(args) > 1 else 10.0
    loop = "--loop" in sys.argv
    if "--pulse" in sys.argv:
        with PrivatePulse() as pulse:
            env = pulse.client_env()
            server = pulse.daemon.pid
            before, start = cpu_seconds(server), time.monotonic()
            time.sleep(seconds)
            alone = cpu_seconds(server) - before, time.monotonic() - start
            print("the sound server alone: %.4f s CPU in %.1f s (%.4f%% of one core)"
                  % (alone[0], alone[1], 100 * alone[0] / alone[1]))
            measure([binary], env, seconds, server, loop)
    else:
        measure([binary, "--silent"], {}, seconds, None, loop)


def measure(argv, env, seconds, server, loop):
    with tempfile.TemporaryDirectory() as workdir, Tmux() as tmux:
        program = LaunchedProgram(tmux, argv, workdir, env)
        tmux.wait_for_text(MENU, timeout=15)
        if loop:
            tmux.send_keys("A")
            deadline = time.monotonic() + 10
            while any(line.strip() for line in tmux.capture()[:24]):
                if time.monotonic() > deadline:
                    raise RuntimeError("the tone loop did not clear the screen")
                time.sleep(0.05)
        # Let the motif play out of the device buffer (half a second on a sound server) and
        # the device be let go.
        time.sleep(2.5)
        server_before = cpu_seconds(server) if server else 0.0
        before, threads_before, start = (cpu_seconds(program.pid), thread_switches(program.pid),
                                         time.monotonic())
        time.sleep(seconds)
        used, threads_after = cpu_seconds(program.pid) - before, thread_switches(program.pid)
        server_used = cpu_seconds(server) - server_before if server else 0.0
        elapsed = time.monotonic() - start
        print("%s (%s): %.4f s CPU in %.1f s (%.4f%% of one core)"
              % ("in the tone loop" if loop else "idle in the menu",
                 " ".join(argv[1:]) or "default device", used, elapsed, 100 * used / elapsed))
        if server:
            print("the sound server meanwhile: %.4f s CPU (%.4f%% of one core); "
                  "together %.4f%% of one core"
                  % (server_used, 100 * server_used / elapsed,
                     100 * (used + server_used) / elapsed))
        print("wakeups a second (voluntary context switches; involuntary in brackets):")
        total = 0
        for tid in sorted(threads_after):
            name, voluntary, involuntary = threads_after[tid]
            _, voluntary_before, involuntary_before = threads_before.get(tid, (name, 0, 0))
            woke = voluntary - voluntary_before
            total += woke
            print("  %-6s %-16s %7.2f  (%.2f)%s"
                  % (tid, name, woke / elapsed, (involuntary - involuntary_before) / elapsed,
                     "  main thread" if tid == program.pid else
                     "" if tid in threads_before else "  started in the window"))
        for tid in sorted(set(threads_before) - set(threads_after)):
            print("  %-6s %-16s ended in the window" % (tid, threads_before[tid][0]))
        print("  all threads             %7.2f" % (total / elapsed))

        if loop:
            tmux.send_keys("Escape")
            tmux.wait_for_text(SPLASH, timeout=10)
            tmux.wait_for_text(MENU, timeout=15)
            tmux.send_keys("Escape")
            program.wait_status(timeout=10)
            return
        latencies = []
        for _ in range(5):
            sent = time.monotonic()
            tmux.send_keys("E")
            tmux.wait_for_text(SPLASH, timeout=5)
            latencies.append(time.monotonic() - sent)
            tmux.wait_for_text(MENU, timeout=15)
        print("key E to splash on screen, through tmux send-keys and capture-pane: "
              "median %.0f ms, worst %.0f ms" % (1000 * sorted(latencies)[2], 1000 * max(latencies)))
        tmux.send_keys("Escape")
        program.wait_status(timeout=10)


if __name__ == "__main__":
    main()
