#!/usr/bin/python3
"""Synthesis speed on one core against sox on the same work, side by side in one run.

Each round runs synthesis_bench (Google Benchmark, with repetitions) for the tone loop's random
stream and a held 20 kHz tone, then sox rendering the same: the loop's first tones as a chain of
`synth LENGTH square HZ` (the rest code as silence), and a held 20 kHz square. Both are pinned
to the same core and write 32-bit floats at 48 kHz to /dev/null.

    bench/synthesis_speed.py [--bench BUILD/bench/synthesis_bench] [--rounds 5] [--tones 2000]
                             [--baseline OTHER_BUILD/bench/synthesis_bench]

Prints one JSON object: times real time per round (median, min, max over the rounds) and the
ratio foxtone / sox of each round; with --baseline, another build's synthesis_bench in each
round too (before and after a change, side by side). Exits 1 when a target is missed: the stream at 6000x, the
20 kHz tone at 3000x, each at least 4x sox.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000
TIMER_HZ = 1193180
REST_CODE = 32767
SOX_TONE_SECONDS = 300


def build_file(name):
    return os.path.join(HERE, "..", "build", "bench", name)


def pinned(command, core):
    return ["taskset", "-c", str(core)] + command


def tone_periods(ticks):
    n = round(22 * ticks)  # half to even, as the program rounds
    return min(n + n // 2, 65535)


def sox_chain(tones):
    """sox arguments rendering the tones back to back; returns them and the seconds of sound."""
    args = []
    seconds = 0.0
    for hz, ticks in tones:
        length = tone_periods(ticks) * 2048 / TIMER_HZ
        seconds += length
        if args:
            args.append(":")
        if hz == REST_CODE or hz == 0:
            args += ["synth", "%.6f" % length, "sine", "0", "vol", "0"]
        else:
            args += ["synth", "%.6f" % length, "square", str(hz), "vol", "0.44"]
    return args, seconds


def sox_speed(effects, seconds, core):
    command = ["sox", "-V1", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "floating-point",
               "-t", "raw", "/dev/null"] + effects
    start = time.perf_counter()
    subprocess.run(pinned(command, core), check=True)
    return seconds / (time.perf_counter() - start)


def foxtone_speed(bench, core, repetitions):
    out = subprocess.run(
        pinned([bench, "--benchmark_filter=BM_RandomStream|BM_SteadyTone/20000",
                "--benchmark_repetitions=%d" % repetitions, "--benchmark_min_time=0.5",
                "--benchmark_format=json"], core),
        check=True, capture_output=True, text=True).stdout
    values = {"stream": [], "tone_20k": []}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        key = "stream" if b["name"].startswith("BM_RandomStream") else "tone_20k"
        values[key].append(b["x_real_time"])
    return {k: statistics.median(v) for k, v in values.items()}


def spread(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=build_file("synthesis_bench"))
    parser.add_argument("--loop-tones", default=build_file("loop_tones"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--tones", type=int, default=2000)
    parser.add_argument("--core", type=int, default=os.cpu_count() - 1)
    parser.add_argument("--baseline", default=None)
    args = parser.parse_args()

    listed = subprocess.run([args.loop_tones, str(args.tones)], check=True, capture_output=True,
                            text=True).stdout.split()
    tones = [(int(hz), float(ticks)) for hz, ticks in (t.split(":") for t in listed)]
    stream_effects, stream_seconds = sox_chain(tones)
    tone_effects = ["synth", str(SOX_TONE_SECONDS), "square", "20000", "vol", "0.44"]

    rounds = {"foxtone_stream": [], "sox_stream": [], "foxtone_tone_20k": [], "sox_tone_20k": []}
    if args.baseline:
        rounds["baseline_stream"] = []
        rounds["baseline_tone_20k"] = []
    for _ in range(args.rounds):
        fox = foxtone_speed(args.bench, args.core, args.repetitions)
        rounds["foxtone_stream"].append(fox["stream"])
        rounds["foxtone_tone_20k"].append(fox["tone_20k"])
        rounds["sox_stream"].append(sox_speed(stream_effects, stream_seconds, args.core))
        rounds["sox_tone_20k"].append(sox_speed(tone_effects, SOX_TONE_SECONDS, args.core))
        if args.baseline:
            before = foxtone_speed(args.baseline, args.core, args.repetitions)
            rounds["baseline_stream"].append(before["stream"])
            rounds["baseline_tone_20k"].append(before["tone_20k"])

    ratio_stream = [f / s for f, s in zip(rounds["foxtone_stream"], rounds["sox_stream"])]
    ratio_tone = [f / s for f, s in zip(rounds["foxtone_tone_20k"], rounds["sox_tone_20k"])]
    summary = {k: spread(v) for k, v in rounds.items()}
    summary["ratio_stream"] = spread(ratio_stream)
    summary["ratio_tone_20k"] = spread(ratio_tone)
    if args.baseline:
        summary["speedup_stream"] = spread(
            [f / b for f, b in zip(rounds["foxtone_stream"], rounds["baseline_stream"])])
        summary["speedup_tone_20k"] = spread(
            [f / b for f, b in zip(rounds["foxtone_tone_20k"], rounds["baseline_tone_20k"])])
    summary["rounds"] = args.rounds
    summary["core"] = args.core
    summary["sox_stream_seconds"] = round(stream_seconds, 1)
    summary["targets_met"] = (summary["foxtone_stream"]["median"] >= 6000
                              and summary["foxtone_tone_20k"]["median"] >= 3000
                              and summary["ratio_stream"]["median"] >= 4
                              and summary["ratio_tone_20k"]["median"] >= 4)
    print(json.dumps(summary))
    return 0 if summary["targets_met"] else 1


if __name__ == "__main__":
    sys.exit(main())
