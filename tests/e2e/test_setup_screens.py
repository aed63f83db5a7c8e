"""The real binary in tmux: the ID timing screen (D) takes an interval and a speed that the menu
then shows."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import check, run_tests  # noqa: E402
from test_startup_menu import MENU, ended_cleanly, run  # noqa: E402

INTERVAL_PROMPT = "Enter CW ID PC timing count? "
SPEED_PROMPT = "Enter CW ID WPM? "
PRESS_ANY_KEY = "Press any key to continue"


def row(tmux, number):
    return tmux.capture()[number - 1].rstrip()


def expect_row(tmux, number, text):
    shown = row(tmux, number)
    check(shown == text, "row %d:\n  shown    %r\n  expected %r" % (number, shown, text))


def type_entry(tmux, prompt, text):
    # A capture drops the blanks at the ends of rows, the prompt's own included.
    tmux.wait_for_text(prompt.rstrip())
    tmux.send_literal(text)
    tmux.wait_for_text(prompt + text)
    tmux.send_keys("Enter")


def test_timing_screen_sets_interval_and_speed(workdir):
    tmux, program, _ = run(workdir, b'"FOX HUNT "\r\n')
    with tmux:
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("D")
        tmux.wait_for_text(INTERVAL_PROMPT.rstrip())
        expect_row(tmux, 17, " " * 14 + "  Current timing count 150 at about 20 WPM.")
        expect_row(tmux, 7, " " * 14 + "               1 min   [ 150 ] default")
        type_entry(tmux, INTERVAL_PROMPT, "300")
        type_entry(tmux, SPEED_PROMPT, "10")
        tmux.wait_for_text(PRESS_ANY_KEY)
        expect_row(tmux, 19, " " * 14 + "  Enter CW ID PC timing count? 300")
        expect_row(tmux, 20, " " * 14 + "  Enter CW ID WPM? 10")
        expect_row(tmux, 21, " " * 14 + "  Timing count is 300 at about 10 WPM.")
        expect_row(tmux, 23, " " * 14 + "          Press any key to continue")
        # ESC ends the wait; the menu never sees it, so the program goes on.
        tmux.send_keys("Escape")
        tmux.wait_for_text(MENU)
        expect_row(tmux, 18, " " * 14 + "         The CW ID speed is about 10 WPM.")
        expect_row(tmux, 19, " " * 14 + "    CW ID interval is 300 PC timing counts.")
        tmux.wait_input_read()
        time.sleep(0.5)
        check(program.alive(), "the key that ended the wait reached the menu")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)


def main():
    return run_tests([
        ("D sets the interval and the speed", test_timing_screen_sets_interval_and_speed),
    ])


if __name__ == "__main__":
    sys.exit(main())
