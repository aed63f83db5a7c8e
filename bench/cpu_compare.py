#!/usr/bin/python3
"""CPU of the tone player against sox's `play` for the same length of sound, both through ALSA
`default` into one private PulseAudio null sink, in the same run.

    bench/cpu_compare.py --play-tones BUILD/bench/play_tones [--seconds 10] [--rounds 3]

Each player's CPU time is utime + stime from /proc/<pid>/stat, read until it exits, and
checked against the rusage that wait4 reports. Prints one JSON object with the ratio
(tone player / sox): below 1 means the tone player costs less.
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import audio_harness  # noqa: E402

TICK_SECONDS = 33 * 2048 / 1193180


def cpu_of(argv, env):
    """Runs argv to its end; returns (cpu seconds from /proc, cpu seconds from rusage, wall)."""
    hz = os.sysconf("SC_CLK_TCK")
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    last = 0
    while True:
        try:
            with open("/proc/%d/stat" % process.pid) as f:
                # Fields after the command name, which is in parentheses and may hold spaces.
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] != "Z":
                last = int(fields[11]) + int(fields[12])  # utime, stime
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            break
        time.sleep(0.02)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed" % argv[0])
    wall = time.monotonic() - start
    return last / hz, usage.ru_utime + usage.ru_stime, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--play-tones", default=audio_harness.play_tones_binary())
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if not args.play_tones:
        sys.exit("give --play-tones BUILD/bench/play_tones")

    ticks = args.seconds / TICK_SECONDS
    results = {"tone_player": [], "sox_play": []}
    with audio_harness.PrivatePulse() as pulse:
        # The monitor's reader keeps the null sink at a short latency, as a sound card would.
        pulse.start_capture()
        sox_env = dict(pulse.env, AUDIODRIVER="alsa", AUDIODEV="default")
        for _ in range(args.rounds):
            results["tone_player"].append(cpu_of(
                [args.play_tones, "--device", "default", "--tail-ms", "0", "1000:%.4f" % ticks],
                pulse.env))
            results["sox_play"].append(cpu_of(
                ["play", "-q", "-n", "-r", "48000", "-c", "1", "synth", "%.3f" % args.seconds,
                 "square", "1000"], sox_env))
        pulse.stop_capture()

    def total(name, index):
        return sum(r[index] for r in results[name])

    summary = {
        "seconds_each": args.seconds,
        "rounds": args.rounds,
        "tone_player_cpu_s": total("tone_player", 1),
        "sox_play_cpu_s": total("sox_play", 1),
        "tone_player_cpu_s_proc": total("tone_player", 0),
        "sox_play_cpu_s_proc": total("sox_play", 0),
        "tone_player_wall_s": total("tone_player", 2),
        "sox_play_wall_s": total("sox_play", 2),
    }
    summary["ratio"] = (summary["tone_player_cpu_s"] / summary["sox_play_cpu_s"]
                        if summary["sox_play_cpu_s"] > 0 else None)
    summary["tone_player_cpu_percent"] = (100 * summary["tone_player_cpu_s"] /
                                          summary["tone_player_wall_s"])
    summary["sox_play_cpu_percent"] = 100 * summary["sox_play_cpu_s"] / summary["sox_play_wall_s"]
    print(json.dumps(summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
