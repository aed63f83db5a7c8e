"""The system clock stepped under foxtone by libfaketime (its offset read from a file at every
reading): the loop held for a --start-at 13 hours and 25 s ahead goes on the air once the clock
is stepped 13 hours forward, when the stepped clock shows the start time, and not a day later;
an 11-hour step back during a hold for a start an hour ahead brings the start 12 hours away and
the notice says the same time. The sound stream's own clock (monotonic) is left alone."""

import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests, wait_for  # noqa: E402

MENU = "A  = Start Random Tones ONLY"
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def faked(workdir, argv):
    """argv under libfaketime, its offset in the file returned (at "+0" to begin with)."""
    offset = os.path.join(workdir, "faketime-offset")
    with open(offset, "w") as f:
        f.write("+0\n")
    return offset, ["/usr/bin/env", "LD_PRELOAD=" + LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE=" + offset,
                    "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", *argv]


def step_to(offset, text):
    with open(offset + ".new", "w") as f:
        f.write(text + "\n")
    os.replace(offset + ".new", offset)


def held_then_stepped(workdir, ahead, step, on_air_after):
    now = datetime.datetime.now().replace(microsecond=0)
    start_at = now + ahead
    offset, argv = faked(workdir, [binary(), "--silent", "--start-at",
                                   start_at.strftime("%H:%M:%S")])
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, argv, workdir)
        tmux.wait_for_text(MENU, timeout=20)
        tmux.send_keys("a")
        notice = "Off the air until %s: start time" % start_at.strftime("%H:%M:%S")
        screen = tmux.wait_for_text(notice)
        check(screen.split("\n")[24].startswith(notice), "the notice is not on row 25:\n" + screen)
        step_to(offset, step)
        stepped = time.monotonic()
        if on_air_after is None:
            time.sleep(3)
            check(notice in tmux.screen_text(), "the hold ended:\n" + tmux.screen_text())
        else:
            wait_for(lambda: notice not in tmux.screen_text(), "the loop to go on the air",
                     timeout=on_air_after + 15)
            took = time.monotonic() - stepped
            check(took >= on_air_after - 2, "on the air %.1f s after the step" % took)
        tmux.send_keys("Escape")
        tmux.wait_for_text(MENU, timeout=20)
        tmux.send_keys("Escape")
        status = program.wait_status()
        check(status == "exit 0", "ended with %s" % status)


def test_a_step_of_13_hours_forward(workdir):
    # The start was 13 h 25 s ahead; after the step it is some 20 s ahead.
    held_then_stepped(workdir, datetime.timedelta(hours=13, seconds=25), "+13h", 12)


def test_a_step_of_11_hours_back(workdir):
    # The start was an hour ahead; after the step it is 12 hours ahead, still held.
    held_then_stepped(workdir, datetime.timedelta(hours=1), "-11h", None)


if __name__ == "__main__":
    sys.exit(run_tests([
        ("a step of 13 hours forward", test_a_step_of_13_hours_forward),
        ("a step of 11 hours back", test_a_step_of_11_hours_back),
    ]))
