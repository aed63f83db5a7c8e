"""Measures foxtone waiting in its main menu: CPU used while idle, and how soon a key shows on
the screen. Runs the real binary in tmux, with --silent or, given --pulse, playing on ALSA's
default device into a private PulseAudio null sink.

    /usr/bin/python3 bench/menu_idle.py build/foxtone [seconds] [--pulse]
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
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    args = [arg for arg in sys.argv[1:] if arg != "--pulse"]
    binary = os.path.abspath(args[0] if args else "build/foxtone")
    seconds = float(args[1]) if len(args) > 1 else 10.0
    if "--pulse" in sys.argv:
        with PrivatePulse() as pulse:
            env = {name: pulse.env[name] for name in ("HOME", "XDG_RUNTIME_DIR",
                                                      "PULSE_RUNTIME_PATH")}
            measure([binary], env, seconds)
    else:
        measure([binary, "--silent"], {}, seconds)


def measure(argv, env, seconds):
    with tempfile.TemporaryDirectory() as workdir, Tmux() as tmux:
        program = LaunchedProgram(tmux, argv, workdir, env)
        tmux.wait_for_text(MENU, timeout=15)
        time.sleep(1.0)  # let the last rest of the motif run out
        before, start = cpu_seconds(program.pid), time.monotonic()
        time.sleep(seconds)
        used, elapsed = cpu_seconds(program.pid) - before, time.monotonic() - start
        print("idle in the menu (%s): %.3f s CPU in %.1f s (%.2f%% of one core)"
              % (" ".join(argv[1:]) or "default device", used, elapsed, 100 * used / elapsed))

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
