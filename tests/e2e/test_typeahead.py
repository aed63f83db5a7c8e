"""The real binary in a real terminal (tmux): while the program is busy (the splash and its
motif) at most fifteen keys wait for it, as in the PC's keyboard buffer; further keys are dropped
with the terminal's bell, so a paste cannot queue hours of work. A paste into a prompted entry
still goes in whole."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests, wait_for  # noqa: E402

SPLASH = "Random Tone Generator Program"
MENU = "A  = Start Random Tones ONLY"
ESC = b"\x1b"


def test_paste_during_the_splash(workdir, paste, ends):
    output = os.path.join(workdir, "terminal.out")
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent"], workdir)
        tmux.record_output(output)
        tmux.wait_for_text(SPLASH)
        tmux.send_bytes(paste)
        check(MENU not in tmux.screen_text(), "the paste came too late: the menu was shown")
        if ends:
            status = program.wait_status()
            check(status == "exit 0", "ended with %s, expected exit 0" % status)
            return
        wait_for(lambda: MENU in tmux.screen_text() or program.read("status"), "the menu")
        time.sleep(0.5)  # the menu reads what waited at once
        check(program.read("status") is None, "a key beyond the fifteen that wait was read")
        with open(output, "rb") as f:
            check(b"\a" in f.read(), "no bell for the keys dropped")
        tmux.send_keys("Escape")
        status = program.wait_status()
        check(status == "exit 0", "ended with %s, expected exit 0" % status)


def test_paste_into_an_entry(workdir):
    # 254 zeros, a 7 and more digits than the entry takes: the entry holds the first 255.
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent"], workdir)
        tmux.wait_for_text(MENU)
        tmux.send_keys("d")
        tmux.wait_for_text("Enter CW ID PC timing count?")
        tmux.send_bytes(b"0" * 254 + b"7" + b"9" * 45 + b"\r")
        tmux.wait_for_text("Enter CW ID WPM?")
        tmux.send_bytes(b"10\r")
        screen = tmux.wait_for_text("Press any key to continue")
        check("Timing count is 7 " in screen, "the entry did not take the paste whole:\n" + screen)
        program.signal(signal.SIGTERM)
        status = program.wait_status()
        check(status == "signal %d" % signal.SIGTERM, "ended with %s" % status)


def main():
    binary()
    tests = [
        ("ESC as the fifteenth key waiting is read",
         lambda d: test_paste_during_the_splash(d, b"x" * 14 + ESC, ends=True)),
        ("ESC as the sixteenth key waiting is dropped with the bell",
         lambda d: test_paste_during_the_splash(d, b"x" * 15 + ESC, ends=False)),
        ("ESC after a long paste is dropped",
         lambda d: test_paste_during_the_splash(d, b"x" * 300 + ESC, ends=False)),
        ("a paste into an entry goes in whole", test_paste_into_an_entry),
    ]
    return run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
