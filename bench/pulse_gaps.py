#!/usr/bin/python3
"""Gaps under load: a long random tone list played through ALSA `default` into a private
PulseAudio null sink while stress-ng keeps every core busy; the monitor's capture is compared
with the offline synthesis bit for bit.

    bench/pulse_gaps.py --play-tones BUILD/bench/play_tones [--tones 400] [--no-stress]
                        [--buffer-ms 40] [--seed 1]

Prints one JSON object: the player's counters, the comparison (equal, gap_samples,
first_mismatch) and the length of the run.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import audio_harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--play-tones", default=audio_harness.play_tones_binary())
    parser.add_argument("--tones", type=int, default=400)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--buffer-ms", type=int, default=40)
    parser.add_argument("--no-stress", action="store_true")
    args = parser.parse_args()
    if not args.play_tones:
        sys.exit("give --play-tones BUILD/bench/play_tones")

    work = tempfile.mkdtemp(prefix="foxtone-gaps-")
    load = None
    try:
        with audio_harness.PrivatePulse() as pulse:
            pulse.start_capture()
            if not args.no_stress:
                load = subprocess.Popen(
                    ["stress-ng", "--cpu", str(os.cpu_count() or 1), "--timeout", "3600s",
                     "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            offline = os.path.join(work, "offline.s16")
            run = subprocess.run(
                [args.play_tones, "--offline", offline, "--buffer-ms", str(args.buffer_ms),
                 "32767:5", "--random", str(args.tones), str(args.seed)],
                env=pulse.env, capture_output=True, text=True)
            if load is not None:
                load.terminate()
                load.wait()
                load = None
            captured = pulse.stop_capture()
        if run.returncode != 0:
            sys.exit(run.stderr)
        stats = json.loads(run.stdout)
        expected = np.fromfile(offline, dtype="<i2").astype(np.float32) / 32768
        result = audio_harness.compare_aligned(expected, captured)
        print(json.dumps({"stress": not args.no_stress, "player": stats, "comparison": result,
                          "seconds_of_sound": result["length"] / audio_harness.RATE}))
        return 0 if result["equal"] and stats["queueGaps"] == 0 else 1
    finally:
        if load is not None:
            load.terminate()
            load.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
