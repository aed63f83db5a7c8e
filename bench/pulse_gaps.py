#!/usr/bin/python3
"""Gaps under load, against sox in the same run: the tone loop with identifications played
through ALSA `default` into a private PulseAudio null sink while stress-ng keeps every core
busy, the monitor's capture compared with the offline synthesis bit for bit; then, under the
same load and through the same server, sox's `play` plays exactly that offline stream from a
raw file, its capture compared the same way.

    bench/pulse_gaps.py --play-tones BUILD/bench/play_tones [--loop-tones BUILD/bench/loop_tones]
                        [--seconds 600] [--buffer-ms N] [--no-stress] [--no-sox]

The tones are the program's loop from load ("DE N0CALL FOX" every 20 tones at 20 WPM, 27 ms
dots), as `loop_tones --with-id SECONDS` lists them. Without --buffer-ms the tone player opens
the device with the program's own buffer. Prints one JSON object: for each player its capture's
comparison (equal, gap_samples, first_mismatch), the tone player's counters (underruns, the
device buffer and period it chose) and the buffer latency the server reported for each stream.
Exits 1 unless both captures equal the offline stream with no gap and no underrun.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import audio_harness  # noqa: E402


class LatencyProbe:
    """Samples the server's buffer latency for the playing stream every second."""

    def __init__(self, env):
        self.env = env
        self.values = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(1.0):
            value = audio_harness.buffer_latency_ms(self.env)
            if value is not None:
                self.values.append(value)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False

    def summary(self):
        if not self.values:
            return None
        v = sorted(self.values)
        return {"median": v[len(v) // 2], "min": v[0], "max": v[-1]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--play-tones", default=audio_harness.play_tones_binary())
    parser.add_argument("--loop-tones", default=None)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--buffer-ms", type=int, default=None)
    parser.add_argument("--no-stress", action="store_true")
    parser.add_argument("--no-sox", action="store_true")
    args = parser.parse_args()
    if not args.play_tones:
        sys.exit("give --play-tones BUILD/bench/play_tones")
    loop_tones = args.loop_tones or os.path.join(os.path.dirname(args.play_tones), "loop_tones")
    tones = subprocess.run([loop_tones, "--with-id", str(args.seconds)], check=True,
                           capture_output=True, text=True).stdout.split()

    work = tempfile.mkdtemp(prefix="foxtone-gaps-")
    load = None
    report = {"stress": not args.no_stress, "cores_loaded": os.cpu_count() or 1,
              "tones": len(tones)}
    ok = True
    try:
        with audio_harness.PrivatePulse() as pulse:
            if not args.no_stress:
                load = subprocess.Popen(
                    ["stress-ng", "--cpu", str(os.cpu_count() or 1), "--timeout", "7200s",
                     "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            offline = os.path.join(work, "offline.s16")
            player = [args.play_tones, "--offline", offline]
            if args.buffer_ms is not None:
                player += ["--buffer-ms", str(args.buffer_ms)]
            pulse.start_capture()
            with LatencyProbe(pulse.env) as probe:
                # A rest first: the stream settles on the server before the first sound.
                run = subprocess.run(player + ["32767:5"] + tones, env=pulse.env,
                                     capture_output=True,
                                     text=True)
            captured = pulse.stop_capture()
            if run.returncode != 0:
                sys.exit(run.stderr)
            stats = json.loads(run.stdout)
            expected = np.fromfile(offline, dtype="<i2").astype(np.float32) / 32768
            result = audio_harness.compare_aligned(expected, captured)
            report["foxtone"] = {"comparison": result, "player": stats,
                                 "server_buffer_ms": probe.summary(),
                                 "seconds_of_sound": result["length"] / audio_harness.RATE}
            ok = (result["equal"] and stats["queueGaps"] == 0 and stats["underruns"] == 0)

            if not args.no_sox:
                sox = ["play", "-q", "-t", "raw", "-r", str(audio_harness.RATE), "-e", "signed",
                       "-b", "16", "-c", "1", offline]
                sox_env = dict(pulse.env, AUDIODRIVER="alsa", AUDIODEV="default")
                pulse.start_capture()
                start = time.monotonic()
                with LatencyProbe(pulse.env) as probe:
                    sox_run = subprocess.run(sox, env=sox_env, capture_output=True, text=True)
                seconds = time.monotonic() - start
                time.sleep(0.3)  # the last of the stream through the server
                captured = pulse.stop_capture()
                result = audio_harness.compare_aligned(expected, captured)
                report["sox"] = {"comparison": result, "exit": sox_run.returncode,
                                 "stderr": sox_run.stderr[-500:], "seconds": round(seconds, 1),
                                 "server_buffer_ms": probe.summary()}
                ok = ok and result["equal"] and sox_run.returncode == 0
        print(json.dumps(report))
        return 0 if ok else 1
    finally:
        if load is not None:
            load.terminate()
            load.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
