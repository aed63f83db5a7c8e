"""The real binary in a real terminal (tmux): floods of random bytes and escape fragments into
each screen that reads keys (the menu, the tone loop, the timing screen's entry, the editor's
entry) leave the program running and answering: afterwards the screen does what an operator's
keys ask, the program ends by its own way out and the terminal is given back. Only the keys
that would leave the screen are kept out of each flood.

bench/floods.py runs the same table with floods a hundred times as long."""

import concurrent.futures
import os
import random
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check  # noqa: E402

SPLASH = "Random Tone Generator Program"
MENU = "A  = Start Random Tones ONLY"
INTERVAL_PROMPT = "Enter CW ID PC timing count?"
SPEED_PROMPT = "Enter CW ID WPM?"
EDITOR_PROMPT = "Input text now:"
ESC = 0x1B

# Bytes that act as ENTER, Ctrl+C or ESC on their own; ESC comes only inside fragments.
ENTRY_ENDS = {0x03, 0x0A, 0x0D, ESC}


def random_bytes(rng, count, forbidden):
    out = bytearray()
    while len(out) < count:
        byte = rng.randrange(256)
        if byte not in forbidden:
            out.append(byte)
    return bytes(out)


def fragment(rng, forbidden, cut):
    """One escape sequence or control string, random within its form, or (`cut`) its start."""
    kind = rng.random()
    if kind < 0.7:
        unit = bytearray(b"\x1b[" if rng.random() < 0.7 else b"\x1bO")
        for _ in range(rng.randrange(12)):
            unit.append(rng.choice(b"0123456789;:?<>$ !\"#"))
        finals = [b for b in range(0x40, 0x80) if b not in forbidden]
        if unit[1] == ord("O"):
            finals.remove(ord("M"))  # the keypad's ENTER
        unit.append(rng.choice(finals))
    else:
        # A pasted control string (title, device control, application command), whole.
        introducer, end = rng.choice([(b"\x1b]0;", b"\x07"), (b"\x1b]2;", b"\x1b\\"),
                                      (b"\x1bP", b"\x1b\\"), (b"\x1b_", b"\x1b\\")])
        text = bytes(rng.choice(range(0x20, 0x7F)) for _ in range(rng.randrange(40)))
        unit = bytearray(introducer + text + end)
    if cut:
        # The next fragment's ESC breaks it off (an ESC right before it would be the ESC key).
        unit = unit[:rng.randrange(2, len(unit))].rstrip(b"\x1b")
    return bytes(unit)


def fragment_batches(rng, count, forbidden, per_batch=20):
    """Batches of fragments, each sent in one write; only the last of a batch is whole, others
    may be cut short by the next. A batch never ends inside a sequence: a sequence split
    across writes 25 ms apart is rightly ESC and text."""
    batches = []
    for at in range(0, count, per_batch):
        units = [fragment(rng, forbidden, cut=rng.random() < 0.2)
                 for _ in range(min(per_batch, count - at) - 1)]
        units.append(fragment(rng, forbidden, cut=False))
        batches.append(b"".join(units))
    return batches


def flood(tmux, rng, byte_count, fragment_count, forbidden):
    data = random_bytes(rng, byte_count, forbidden)
    for at in range(0, len(data), 500):
        tmux.send_bytes(data[at:at + 500])
    for batch in fragment_batches(rng, fragment_count, forbidden):
        tmux.wait_input_read(timeout=30)
        tmux.send_bytes(batch)
    tmux.wait_input_read(timeout=30)


def escape_then(tmux, text):
    """ESC empties an entry; what follows comes later than 25 ms, so it is no Alt key."""
    tmux.send_keys("Escape")
    tmux.wait_input_read()
    time.sleep(0.1)
    tmux.send_bytes(text)


def ended_and_given_back(tmux, program, expected):
    status = program.wait_status(timeout=20)
    check(status == expected, "ended with %s, expected %s" % (status, expected))
    check(program.read("stty_before") == program.read("stty_after"), "terminal modes changed")
    check(tmux.pane_format("alternate_on") == "0", "the alternate screen was not left")
    check(tmux.pane_format("cursor_flag") == "1", "the cursor was left hidden")


# Each screen: how to reach it, the bytes kept out of its flood, and how to check afterwards
# that it still does what keys ask.
def reach_menu(tmux):
    tmux.wait_for_text(MENU, timeout=20)
    return tmux.capture()


def after_menu(tmux, program, before):
    check(tmux.capture() == before, "the menu changed in the flood:\n" + tmux.screen_text())
    tmux.send_keys("Escape")
    ended_and_given_back(tmux, program, "exit 0")


def reach_tone_loop(tmux):
    tmux.wait_for_text(MENU, timeout=20)
    tmux.send_keys("a")
    deadline = time.monotonic() + 10
    while MENU in tmux.screen_text():
        check(time.monotonic() < deadline, "the tone loop did not start")
        time.sleep(0.05)


def after_tone_loop(tmux, program, _):
    check(tmux.screen_text().strip() == "", "the tone loop's screen changed:\n" +
          tmux.screen_text())
    # At most fifteen keys of the flood still wait, and the loop reads three a tone but acts
    # only on the one after the tone: an "e" read by another poll is lost, so it is pressed
    # again, as an operator would, until the splash shows.
    for _ in range(6):
        tmux.send_keys("e")
        try:
            tmux.wait_for_text(SPLASH, timeout=3)
            break
        except AssertionError:
            continue
    tmux.wait_for_text(SPLASH)
    tmux.wait_for_text(MENU, timeout=20)
    tmux.send_keys("Escape")
    ended_and_given_back(tmux, program, "exit 0")


def reach_timing_entry(tmux):
    tmux.wait_for_text(MENU, timeout=20)
    tmux.send_keys("d")
    tmux.wait_for_text(INTERVAL_PROMPT)


def after_timing_entry(tmux, program, _):
    escape_then(tmux, b"300\r")
    tmux.wait_for_text(SPEED_PROMPT)
    tmux.send_bytes(b"10\r")
    screen = tmux.wait_for_text("Press any key to continue")
    check("Timing count is 300 at about 10 WPM." in screen,
          "the entry did not take its value after the flood:\n" + screen)
    tmux.send_keys("x")
    screen = tmux.wait_for_text(MENU)
    check("interval is 300 PC timing counts." in screen, "the menu shows:\n" + screen)
    tmux.send_keys("Escape")
    ended_and_given_back(tmux, program, "exit 0")


def reach_editor_entry(tmux):
    tmux.wait_for_text(MENU, timeout=20)
    tmux.send_keys("b")
    tmux.wait_for_text(EDITOR_PROMPT)


def after_editor_entry(tmux, program, workdir):
    escape_then(tmux, b"FLOOD OK\r")
    # The new text is keyed once, then the program starts again and shows it.
    screen = tmux.wait_for_text(">>>  FLOOD OK  <<<", timeout=40)
    check(MENU in screen, "no menu after the editor:\n" + screen)
    with open(os.path.join(workdir, "CW.DAT"), "rb") as f:
        saved = f.read()
    check(saved == b'"FLOOD OK "\r\n', "CW.DAT holds %r" % saved)
    tmux.send_keys("Escape")
    ended_and_given_back(tmux, program, "exit 0")


SCREENS = [
    ("the menu", reach_menu, set(b"ABCDEabcde") | {ESC}, after_menu),
    ("the tone loop", reach_tone_loop, set(b"Ee") | {ESC}, after_tone_loop),
    ("the timing screen's entry", reach_timing_entry, ENTRY_ENDS, after_timing_entry),
    ("the editor's entry", reach_editor_entry, ENTRY_ENDS, after_editor_entry),
]


def flood_screen(screen, byte_count, fragment_count, seed):
    """Floods one screen in a program of its own; None when all held, else what went wrong."""
    _, reach, forbidden, after = screen
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="foxtone-e2e-") as workdir, Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent"], workdir)
        try:
            state = reach(tmux)
            flood(tmux, rng, byte_count, fragment_count, forbidden)
            check(program.alive(), "the program died in the flood")
            after(tmux, program, workdir if state is None else state)
            return None
        except AssertionError as error:
            if program.alive():
                program.signal(signal.SIGKILL)
            return str(error)


def run_table(byte_count, fragment_count, seed):
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(SCREENS)) as pool:
        futures = [(screen[0], pool.submit(flood_screen, screen, byte_count, fragment_count,
                                           seed + index))
                   for index, screen in enumerate(SCREENS)]
        for name, future in futures:
            error = future.result()
            label = "%d random bytes and %d fragments into %s (seed %d)" % (
                byte_count, fragment_count, name, seed)
            if error is None:
                print("PASS  " + label, flush=True)
            else:
                failed += 1
                print("FAIL  %s: %s" % (label, error), flush=True)
    print("%d passed, %d failed" % (len(SCREENS) - failed, failed))
    return failed


def main():
    binary()
    return 1 if run_table(10000, 500, 20260101) else 0


if __name__ == "__main__":
    sys.exit(main())
