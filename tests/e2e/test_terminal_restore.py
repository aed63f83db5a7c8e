"""The real binary in a real terminal (tmux): the terminal is given back exactly on the ways
out (every ending signal: test_signals.py; kill -9, by the guard), a stop from outside hands it
over and a continue takes it back, floods of bytes and resizes leave the program running, and
bytes of a message reach the terminal only as glyphs.
"""

import os
import random
import signal
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import (Failure, LaunchedProgram, Tmux, binary, check,  # noqa: E402
                          check_given_back, resize_storm, run_tests, set_window_size, wait_for)

SPLASH = "Random Tone Generator Program"
MENU = "A  = Start Random Tones ONLY"


def start(tmux, workdir):
    program = LaunchedProgram(tmux, [binary(), "--silent"], workdir)
    tmux.wait_for_text(SPLASH)
    check(tmux.pane_format("alternate_on") == "1", "the program does not use the alternate screen")
    return program


def test_keys_then_escape(workdir):
    # tmux's own encodings of the editing, function and Alt keys are keys, not ESC, and so are
    # pasted control strings, menu letters inside them included; ESC alone ends the program
    # from the menu, the normal way out.
    with Tmux() as tmux:
        program = start(tmux, workdir)
        tmux.wait_for_text(MENU)
        check(tmux.pane_format("cursor_flag") == "0", "the cursor is shown in the menu")
        names = ["Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown", "IC", "DC",
                 "BSpace", "Enter", "Tab", "C-c", "C-z", "C-\\"] + ["F%d" % n for n in range(1, 13)]
        names += ["M-x", "M-X", "M-a", "M-e", "M-1", "M-Enter", "M-BSpace", "M-[", "M-O", "M-]"]
        for name in names:
            tmux.send_keys(name)
            tmux.wait_input_read()
        tmux.send_bytes(b"\x1b]2;ABCDE\x07\x1bPqabcde\x1b\\\x1b_Ee\x1b\\")
        tmux.wait_input_read()
        tmux.wait_for_text(MENU)
        check(program.alive(), "a key ended the program")
        tmux.send_keys("Escape")
        check_given_back(tmux, program, "exit 0")


def test_kill_9(workdir, in_menu):
    # No code of the program runs after kill -9: its guard gives the terminal back.
    with Tmux() as tmux:
        program = start(tmux, workdir)
        if in_menu:
            tmux.wait_for_text(MENU)
        program.signal(signal.SIGKILL)
        status = program.wait_status()
        check(status == "signal %d" % signal.SIGKILL, "ended with %s" % status)
        tty = tmux.pane_format("pane_tty")

        def given_back():
            modes = subprocess.run(["stty", "-F", tty, "-g"], capture_output=True,
                                   text=True).stdout.strip()
            return (modes == program.read("stty_before") and
                    tmux.pane_format("alternate_on") == "0" and
                    tmux.pane_format("cursor_flag") == "1")
        wait_for(given_back, "the guard to give the terminal back")


def test_stop_and_continue(workdir):
    with Tmux() as tmux:
        program = start(tmux, workdir)
        tmux.wait_for_text(MENU)
        program.signal(signal.SIGTSTP)
        wait_for(lambda: program.read("stopped_1"), "the program to stop")
        check(program.state() == "T", "the program is not stopped")
        check(program.read("stty_stopped_1") == program.read("stty_before"),
              "the terminal modes were not given back for the stop")
        check(tmux.pane_format("alternate_on") == "0", "the stop did not leave the alternate screen")
        check(MENU not in tmux.screen_text(), "the menu is still shown while stopped")
        program.allow_continue(1)
        tmux.wait_for_text(MENU)
        check(tmux.pane_format("alternate_on") == "1", "the continue did not take the screen again")
        program.signal(signal.SIGTERM)
        check_given_back(tmux, program, "signal %d" % signal.SIGTERM)


COMMANDS = set(b"ABCDEabcde\x1b")


def flood_bytes(rng, count):
    """Random bytes without the menu's commands and without ESC."""
    return bytes(b for b in (rng.randrange(256) for _ in range(count)) if b not in COMMANDS)


def broken_sequences(rng, count):
    """CSI and SS3 forms with random parameters and a random end, unknown ones among them."""
    out = []
    for _ in range(count):
        unit = bytearray(b"\x1b[" if rng.random() < 0.7 else b"\x1bO")
        for _ in range(rng.randrange(12)):
            unit.append(rng.choice(b"0123456789;:?<>$ !\"#"))
        unit.append(rng.choice(bytes(range(0x40, 0x7F)) + b"\x03\r\x7f"))
        unit += bytes(b for b in rng.randbytes(rng.randrange(4)) if b not in COMMANDS)
        out.append(bytes(unit))
    return out


def test_flood_and_resize(workdir):
    with Tmux() as tmux:
        program = start(tmux, workdir)
        tmux.wait_for_text(MENU)
        rng = random.Random(20261222)
        flood = flood_bytes(rng, 20000)
        for at in range(0, len(flood), 500):
            tmux.send_bytes(flood[at:at + 500])
        # A sequence split across two writes is rightly taken as ESC and text once 25 ms pass
        # between them, so each batch goes only once the last one was read: it then arrives
        # in one write.
        sequences = broken_sequences(rng, 2000)
        for at in range(0, len(sequences), 20):
            tmux.wait_input_read()
            tmux.send_bytes(b"".join(sequences[at:at + 20]))
        tmux.send_bytes(b"\x1b[99~\x1b[?1;2c\x1b[<0;3;4M")  # reports it never asked for
        tmux.wait_for_text(MENU)
        check(program.alive(), "the program died in the flood")
        tmux.resize(60, 20)
        tmux.wait_for_text("Please enlarge the terminal to 80x25")
        check(program.alive(), "the program died on a small terminal")
        tmux.resize(100, 30)
        tmux.wait_for_text(MENU)
        top_left = tmux.capture()
        check(any(line.startswith(" " * 14 + "   Q0RTY/7") for line in top_left[:3]),
              "a larger terminal does not show the screen at the top left:\n" + "\n".join(top_left))
        program.signal(signal.SIGTERM)
        check_given_back(tmux, program, "signal %d" % signal.SIGTERM)


def test_resize_storm(workdir):
    # Resizes are served at most once a frame (about 60 a second), so a storm of them costs the
    # program little, and the last size holds.
    seconds = 2.0
    with Tmux() as tmux:
        program = start(tmux, workdir)
        tmux.wait_for_text(MENU)
        tty = tmux.pane_format("pane_tty")
        cpu, wakeups, began = program.thread_cpu_seconds(), program.wakeups(), time.monotonic()
        resizes = resize_storm(tty, seconds, [(100, 30), (81, 26), (60, 20)])
        elapsed = time.monotonic() - began
        cpu, wakeups = program.thread_cpu_seconds() - cpu, program.wakeups() - wakeups
        check(resizes > 10000, "the storm was too weak to tell: %d resizes" % resizes)
        check(cpu < 0.25 * elapsed, "the storm took %.2f s of CPU in %.2f s" % (cpu, elapsed))
        check(wakeups < 2 * 60 * elapsed + 50,
              "%d resizes woke the program %d times in %.2f s" % (resizes, wakeups, elapsed))
        tmux.wait_for_text("Please enlarge the terminal to 80x25")
        set_window_size(tty, 80, 25)
        tmux.wait_for_text(MENU)
        program.signal(signal.SIGTERM)
        check_given_back(tmux, program, "signal %d" % signal.SIGTERM)


def test_message_bytes_are_glyphs(workdir):
    # Control bytes and sequences in the message come out as their code page 437 glyphs.
    message = b"\x1b]2;PWNED\x07\x1b[2J\x1b[31mX\x9b\x01\x0e\x7f"
    shown = "←]2;PWNED•←[2J←[31mX¢☺♫⌂"
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(b'"' + message + b' "\r\n')
    try:
        with Tmux() as tmux:
            program = start(tmux, workdir)
            screen = tmux.wait_for_text(MENU)
            check(shown in screen, "the message is not shown as glyphs:\n" + screen)
            check("<──┘ ENTER" in screen, "box drawing is not shown:\n" + screen)
            check("PWNED" not in tmux.pane_format("pane_title"), "the message set the title")
            program.signal(signal.SIGTERM)
            check_given_back(tmux, program, "signal %d" % signal.SIGTERM)
    finally:
        os.unlink(os.path.join(workdir, "CW.DAT"))


def recorded_seconds(path):
    with wave.open(path, "rb") as recording:
        return recording.getnframes() / recording.getframerate()


# The motif's five notes, 41 ticks of 33 tone-clock periods.
MOTIF_NOTES_SECONDS = 41 * 33 * 2048 / 1193180


def test_closed_terminal(workdir, ignore_hangup, during_splash):
    # Closing the terminal ends the program, by SIGHUP or, where that is ignored, by the end of
    # its input, in a tone's wait as in a key wait; it never spins on a terminal that is gone.
    recording = os.path.join(workdir, "tones.wav")
    tmux = Tmux()
    try:
        program = LaunchedProgram(tmux, [binary(), "--silent", "--record", recording], workdir,
                                  ignore_hangup=ignore_hangup)
        tmux.wait_for_text(SPLASH if during_splash else MENU)
    finally:
        tmux.close()
    try:
        wait_for(lambda: not program.alive(), "the program to end with its terminal", 5.0)
    except Failure:
        program.signal(signal.SIGKILL)
        raise
    if during_splash:
        seconds = recorded_seconds(recording)
        check(seconds < MOTIF_NOTES_SECONDS,
              "the hang-up was noticed only after %.2f s of tones, after the motif" % seconds)


def wav_data_reaches_the_end(path):
    """Whether the WAV header's data chunk ends exactly where the file does."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        name, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if name == b"data":
            return at + 8 + size == len(data)
        at += 8 + size + (size & 1)
    return False


def test_hang_up_signalled_twice(workdir, in_menu, gap_seconds):
    # Closing a terminal sends two SIGHUPs at once (the shell's, then the kernel's 0.6 ms
    # later): the second lets the way out finish, so the recording is written out to the end of
    # its fade and finalized, and the terminal given back.
    recording = os.path.join(workdir, "tones.wav")
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent", "--record", recording], workdir)
        tmux.wait_for_text(MENU if in_menu else SPLASH)
        program.signal(signal.SIGHUP)
        time.sleep(gap_seconds)
        try:
            program.signal(signal.SIGHUP)
        except ProcessLookupError:
            pass  # the way out was done already
        check_given_back(tmux, program, "signal %d" % signal.SIGHUP)
    check(wav_data_reaches_the_end(recording), "the recording's header does not fit its data")
    with wave.open(recording, "rb") as finished:
        frames = finished.readframes(finished.getnframes())
    check(len(frames) >= 2 and frames[-2:] == b"\0\0", "the recording ends inside a tone")


def test_c_locale(workdir):
    # Without UTF-8 the glyphs fall back to ASCII look-alikes, box drawing to the terminal's
    # line drawing set (which capture-pane shows as its letters: q is a horizontal line).
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(b'"\x01\x82\x9a\xe0\x1b[2J "\r\n')
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent"], workdir,
                                  {"LANG": "C", "LC_ALL": "C"})
        screen = tmux.wait_for_text(MENU)
        check(">>>  oeUa" in screen, "no ASCII look-alikes:\n" + screen)
        check("<qqj ENTER" in screen, "no line drawing:\n" + screen)
        program.signal(signal.SIGTERM)
        check_given_back(tmux, program, "signal %d" % signal.SIGTERM)


def test_input_not_a_terminal(workdir):
    result = subprocess.run([binary(), "--silent"], stdin=subprocess.DEVNULL,
                            capture_output=True, cwd=workdir, timeout=10)
    check(result.returncode == 1, "exit status %d, expected 1" % result.returncode)
    check(result.stderr == b"foxtone: cannot start: standard input is not a terminal\n"
                           b"foxtone: --auto runs the tones without one\n",
          "stderr was %r" % result.stderr)


def main():
    tests = [
        ("keys are no ESC; ESC ends it and restores the terminal", test_keys_then_escape),
        ("SIGTSTP hands the terminal over, SIGCONT repaints", test_stop_and_continue),
        ("kill -9 in a tone: the guard gives the terminal back", lambda d: test_kill_9(d, False)),
        ("kill -9 in the menu: the guard gives the terminal back", lambda d: test_kill_9(d, True)),
        ("a flood of bytes and resizes leave it running", test_flood_and_resize),
        ("a resize storm costs little and its last size holds", test_resize_storm),
        ("message bytes reach the terminal as glyphs", test_message_bytes_are_glyphs),
        ("a locale without UTF-8 shows look-alikes", test_c_locale),
        ("closing the terminal ends it", lambda d: test_closed_terminal(d, False, False)),
        ("closing the terminal ends it with SIGHUP ignored",
         lambda d: test_closed_terminal(d, True, False)),
        ("closing the terminal during the splash ends it in the tone",
         lambda d: test_closed_terminal(d, False, True)),
        ("closing the terminal during the splash ends it in the tone with SIGHUP ignored",
         lambda d: test_closed_terminal(d, True, True)),
        ("standard input that is no terminal is refused", test_input_not_a_terminal),
        ("two SIGHUPs at once in a tone finish the way out",
         lambda d: test_hang_up_signalled_twice(d, False, 0)),
        ("two SIGHUPs 1 ms apart in a tone finish the way out",
         lambda d: test_hang_up_signalled_twice(d, False, 0.001)),
        ("two SIGHUPs 1 ms apart in the menu finish the way out",
         lambda d: test_hang_up_signalled_twice(d, True, 0.001)),
    ]
    return run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
