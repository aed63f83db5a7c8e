"""The sound server killed while the tone loop plays (three times here; bench/server_kills.py
does it ten times): the program's stream is back within 3 s of the server's return, what the
server hears goes on where the stream was (nothing replayed or left out), the recording is the
generator's sequence of tones and identifications, sample for sample, and the program's open
files and threads are as before the first kill."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_harness  # noqa: E402
from foxtone_tmux import run_tests  # noqa: E402
from loop_on_server import server_kills  # noqa: E402


def test_three_kills(workdir):
    print(json.dumps(server_kills(workdir, 3)))


def main():
    missing = audio_harness.tools_missing()
    if missing:
        print("skipping the sound server kills, missing: %s" % ", ".join(missing))
        return 0
    return run_tests([("the sound server killed three times mid-stream", test_three_kills)])


if __name__ == "__main__":
    sys.exit(main())
