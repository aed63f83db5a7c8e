#!/usr/bin/python3
"""The soak: the tone loop with its identifications for a long time (an hour by default) through
a private PulseAudio server, foxtone's resident set, open files and threads sampled every 10 s.
Targets: after the warm-up the resident set grows by less than 1 MB, the open files and threads
never change, and what the server heard is the program's recording without a single sample of
gap; the recording itself is the generator's sequence of tones and identifications, sample for
sample.

    bench/soak.py --foxtone BUILD/foxtone [--minutes 60] [--every 10] [--warm-up-minutes 5]
                  [--interval 150]

The build directory must hold bench/render_tone too (the default build makes it).

Prints one JSON object; the exit status is 1 when a target is missed, 2 when render_tone is
missing.
"""

import argparse
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import loop_on_server  # noqa: E402
from foxtone_tmux import Failure  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=60.0)
    parser.add_argument("--every", type=float, default=10.0, help="seconds between samples")
    parser.add_argument("--warm-up-minutes", type=float, default=5.0)
    # The program identifies only once the timing screen (or key C) has been used: the soak
    # sets the count there, so that the loop identifies.
    parser.add_argument("--interval", type=int, default=150,
                        help="tones between identifications, set on the timing screen")
    args = loop_on_server.parse_bench_arguments(parser)

    samples = []
    with tempfile.TemporaryDirectory(prefix="foxtone-soak-") as workdir:
        try:
            with loop_on_server.LoopOnServer(workdir, args.interval) as run:
                start = time.monotonic()
                end = start + args.minutes * 60
                while True:
                    now = time.monotonic()
                    sample = dict(run.usage(), t=round(now - start, 1))
                    samples.append(sample)
                    print(json.dumps(sample), file=sys.stderr, flush=True)
                    if now >= end:
                        break
                    time.sleep(max(0.0, min(args.every, end - now)))
                run.finish()
                recorded = loop_on_server.read_wav(run.recording)
                heard = loop_on_server.compare_heard(recorded, run.heard(0))
                try:
                    stream = loop_on_server.check_against_generator(recorded, args.interval)
                except Failure as failure:
                    stream = {"failed": str(failure)}
        except Failure as failure:
            print(json.dumps({"failed": str(failure), "samples": samples[-3:]}))
            return 1

    warm = [s for s in samples if s["t"] >= args.warm_up_minutes * 60] or samples[-1:]
    growth = max(s["rss_kb"] for s in warm) - warm[0]["rss_kb"]
    fds = sorted({s["fds"] for s in samples})
    threads = sorted({s["threads"] for s in samples})
    result = {
        "minutes": args.minutes, "samples": len(samples),
        "rss_kb": {"first": samples[0]["rss_kb"], "after_warm_up": warm[0]["rss_kb"],
                   "max_after_warm_up": max(s["rss_kb"] for s in warm),
                   "last": samples[-1]["rss_kb"], "growth_after_warm_up": growth},
        "fds": fds, "threads": threads, "heard": heard, "stream": stream,
    }
    ok = (growth < 1024 and len(fds) == 1 and len(threads) == 1 and heard["equal"]
          and heard["gap_samples"] == 0 and "failed" not in stream)
    result["targets_met"] = ok
    print(json.dumps(result))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
