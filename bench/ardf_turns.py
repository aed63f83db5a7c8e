#!/usr/bin/python3
"""A fox of a sprint keyed on the second, measured for as long as a hunt's hour allows: foxtone
sends its pattern in turns of --cycle 12/5/SLOT (12 s in every minute) through a private
PulseAudio server and keys a rigctld (Hamlib's dummy rig) whose PTT is asked every 10 ms on a
connection of its own. Target: every turn keyed within 20 ms of its start by the system clock,
unkeyed before its end, never keyed outside it.

    bench/ardf_turns.py --foxtone BUILD/foxtone [--turns 20] [--slot 3] [--pattern fox3]
                        [--wpm 10]

A change is dated by the first question that saw it: it came at most one interval (10 ms)
before. Prints one JSON object: the offsets (ms) after each turn's start and before its end,
min / median / max; the exit status is 1 when a target is missed.
"""

import argparse
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from foxtone_tmux import Failure  # noqa: E402
from ptt_timing import summary  # noqa: E402
from test_ardf import BOUND_MS, check_turns, run_fox  # noqa: E402
from test_keying import Rigctld, free_port  # noqa: E402
from audio_harness import PrivatePulse  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--foxtone", default=os.path.join(HERE, "..", "build", "foxtone"))
    parser.add_argument("--turns", type=int, default=20)
    parser.add_argument("--slot", type=int, default=3)
    parser.add_argument("--pattern", default="fox3")
    parser.add_argument("--wpm", type=int, default=10)
    args = parser.parse_args()
    os.environ["FOXTONE_BINARY"] = os.path.abspath(args.foxtone)
    os.environ.setdefault("LANG", "C.UTF-8")
    argv = ["--cycle", "12/5/%d" % args.slot, "--pattern", args.pattern, "--pattern-wpm",
            str(args.wpm)]
    rig = Rigctld(free_port())
    try:
        with tempfile.TemporaryDirectory(prefix="foxtone-ardf-") as workdir, \
                PrivatePulse() as pulse:
            # Recorded, the null sink plays on as a card does (see test_ardf).
            pulse.start_capture(os.devnull)
            timeline, entered = run_fox(workdir, rig, argv, args.turns * 60 + 30, pulse)
    finally:
        rig.stop()
    result = {"argv": argv, "bound_ms": BOUND_MS}
    try:
        on_time = check_turns(timeline, entered, 12, 5, args.slot, least_turns=args.turns)
        result["targets_met"] = True
    except Failure as failure:
        on_time = []
        result["targets_met"] = False
        result["failed"] = str(failure)[:2000]
    result["keyed_after_start_ms"] = summary([s["keyed_after_ms"] for s in on_time])
    result["unkeyed_before_end_ms"] = summary(
        [s["unkeyed_before_end_ms"] for s in on_time if s["unkeyed_before_end_ms"] is not None])
    result["dated_within_ms"] = summary([s["resolution_ms"] for s in on_time])
    print(json.dumps(result))
    return 0 if result["targets_met"] else 1


if __name__ == "__main__":
    sys.exit(main())
