#!/usr/bin/python3
"""The sound server killed (SIGKILL) ten times while foxtone's tone loop plays through it, the
long form of tests/e2e/test_sound_server_kills.py: each time the program's stream must be back
within 3 s of the server's return, what the server hears must go on where the stream was
(nothing replayed or left out; silence the server puts in is counted and printed), the
recording must be the generator's sequence of tones and identifications sample for sample, and
the program's open files and threads must stay as before the first kill.

    bench/server_kills.py --foxtone BUILD/foxtone [--kills 10] [--playing-seconds 3]
                          [--outage-seconds 1]

The build directory must hold bench/render_tone too (the default build makes it).

Prints one JSON object; the exit status is 1 when a target is missed, 2 when render_tone is
missing.
"""

import argparse
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import loop_on_server  # noqa: E402
from foxtone_tmux import Failure  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kills", type=int, default=10)
    parser.add_argument("--playing-seconds", type=float, default=3.0)
    parser.add_argument("--outage-seconds", type=float, default=1.0)
    args = loop_on_server.parse_bench_arguments(parser)
    with tempfile.TemporaryDirectory(prefix="foxtone-kills-") as workdir:
        try:
            figures = loop_on_server.server_kills(workdir, args.kills, args.playing_seconds,
                                                  args.outage_seconds)
        except Failure as failure:
            print(json.dumps({"failed": str(failure)}))
            return 1
    print(json.dumps(figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
