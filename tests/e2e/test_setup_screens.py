"""The real binary in tmux: the ID timing screen (D) takes an interval and a speed that the menu
then shows; the message editor (B) stores the new text, keys it once at the speed set (the
recording holds it) and restarts with the new message; a save to a real directory that fails
says why, leaves CW.DAT as it was and restarts."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy as np  # noqa: E402

from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests, wait_for  # noqa: E402
from test_cw_id import (MESSAGE, MOTIF_PERIODS, check_identification, keyed,  # noqa: E402
                        period_of_sample, placed)
from test_startup_menu import (MENU, SPLASH, check_motif, check_screen,  # noqa: E402
                               ended_cleanly, read_recording, run, sample_of_period)

INTERVAL_PROMPT = "Enter CW ID PC timing count? "
SPEED_PROMPT = "Enter CW ID WPM? "
PRESS_ANY_KEY = "Press any key to continue"
EDITOR_PROMPT = "Input text now:  "
OLD = b'"OLD TEXT "\r\n'
NOBODY = 65534
# Root ignores file permissions: the program then runs as an ordinary user.
AS_ORDINARY_USER = (["/usr/bin/setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                     "--clear-groups"] if os.geteuid() == 0 else [])
# Files may not grow beyond 64 bytes (a stand-in for a full disk). SIGXFSZ keeps its default
# action: the program itself must turn a write beyond the limit into a refused save.
WITH_FILE_SIZE_LIMIT = ["/usr/bin/python3", "-c",
                        "import os, resource, signal, sys\n"
                        "signal.signal(signal.SIGXFSZ, signal.SIG_DFL)\n"
                        "resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))\n"
                        "os.execv(sys.argv[1], sys.argv[1:])\n"]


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


def set_timing(tmux, interval, wpm):
    tmux.send_keys("D")
    type_entry(tmux, INTERVAL_PROMPT, interval)
    type_entry(tmux, SPEED_PROMPT, wpm)
    tmux.wait_for_text(PRESS_ANY_KEY)
    tmux.send_keys("x")
    tmux.wait_for_text(MENU)


def watch_first_row(tmux):
    """Row 1 while the identification is keyed on the cleared screen, until the splash."""
    seen = []

    def splash():
        screen = tmux.capture()
        if any(row.startswith(EDITOR_PROMPT.rstrip()) for row in screen):
            return False  # the editor is still up: its screen is cleared before the keying
        if not seen or seen[-1] != screen[0].rstrip():
            seen.append(screen[0].rstrip())
        return SPLASH in "\n".join(screen)

    wait_for(splash, "the restart after the identification", timeout=60)
    return [row for row in seen[:-1] if row]


def test_editor_stores_keys_and_restarts(workdir):
    tmux, program, recording = run(workdir, b'"OLD TEXT "\r\n')
    with tmux:
        tmux.wait_for_text(MENU, timeout=15)
        set_timing(tmux, "300", "10")
        expect_row(tmux, 18, " " * 14 + "         The CW ID speed is about 10 WPM.")
        tmux.send_keys("B")
        type_entry(tmux, EDITOR_PROMPT, MESSAGE.rstrip())
        # The second ENTER that the editor asks for waits for the menu, which ignores it.
        tmux.send_keys("Enter")
        echoes = watch_first_row(tmux)
        check(echoes and all(MESSAGE.startswith(row) for row in echoes),
              "row 1 showed %r while keying" % echoes)
        check(echoes[-1] == MESSAGE.rstrip(), "the whole message was not echoed: %r" % echoes)
        with open(os.path.join(workdir, "CW.DAT"), "rb") as f:
            stored = f.read()
        check(stored == b'"FOX HUNT "\r\n', "CW.DAT holds %r" % stored)
        check(names_in(workdir) == ["CW.DAT", "run.wav"], "names: %r" % names_in(workdir))
        tmux.wait_for_text(MENU, timeout=15)
        # The new message, and the start-up speed and interval again.
        check_screen(tmux, "menu_fox.txt")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)

    samples = read_recording(recording)
    loud = np.flatnonzero(samples)
    check(loud.size > 0, "the recording is silent")
    motif_start = period_of_sample(int(loud[0]))
    after_motif = loud[loud >= sample_of_period(motif_start + MOTIF_PERIODS)]
    check(after_motif.size > 0, "no identification after the opening motif")
    # At 10 WPM the dot unit is 2 ticks; the five-tick rest (165 periods) comes first.
    calls = keyed(MESSAGE, dot_ticks=2)
    identification = placed(calls, period_of_sample(int(after_motif[0])) - 165)
    check_identification(samples, identification, "the editor's identification")
    # The restart's motif follows the identification's last rest.
    restart = loud[loud >= sample_of_period(identification[-1][2])]
    check(restart.size > 0, "no motif after the identification")
    check(restart[0] - sample_of_period(identification[-1][2]) < 3,
          "the restart's motif does not follow the identification at once")
    check_motif(samples, int(restart[0]))


def test_ctrl_c_in_the_editor_leaves_cw_dat(workdir):
    tmux, program, _ = run(workdir, OLD)
    with tmux:
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("b")
        tmux.wait_for_text(EDITOR_PROMPT.rstrip())
        tmux.send_literal("NEW")
        tmux.wait_for_text(EDITOR_PROMPT + "NEW")
        tmux.send_keys("C-c")
        tmux.wait_for_text("Hit any key to return to system")
        expect_row(tmux, 13, EDITOR_PROMPT + "NEW*Break*")
        tmux.wait_input_read()
        time.sleep(0.7)
        tmux.send_keys("x")
        ended_cleanly(tmux, program)
    with open(os.path.join(workdir, "CW.DAT"), "rb") as f:
        check(f.read() == OLD, "CW.DAT changed")
    check(names_in(workdir) == ["CW.DAT", "run.wav"], "names: %r" % names_in(workdir))


def names_in(workdir):
    return sorted(name for name in os.listdir(workdir) if not name.startswith("launch-"))


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return None


def check_failed_save(workdir, prefix, reason, shown, just_before_the_save=None,
                      after_the_notice=None):
    """B, a new text, ENTER twice: the reason and the request for a key below the entry; after
    the key the splash and the menu with what CW.DAT really holds."""
    path = os.path.join(workdir, "CW.DAT")
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, prefix + [binary(), "--silent"], workdir)
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("B")
        tmux.wait_for_text(EDITOR_PROMPT.rstrip())
        text = "NEW TEXT " * 8
        tmux.send_literal(text)
        # The entry wraps: 63 characters on row 13, the rest on row 14.
        tmux.wait_for_text(text[63:].rstrip())
        if just_before_the_save:
            just_before_the_save()
        before, names = read_or_none(path), names_in(workdir)
        tmux.send_keys("Enter")
        tmux.send_keys("Enter")
        tmux.wait_for_text(PRESS_ANY_KEY)
        expect_row(tmux, 13, ("Input text now:  " + text[:63]).rstrip())
        expect_row(tmux, 14, text[63:].rstrip())
        expect_row(tmux, 15, reason)
        expect_row(tmux, 16, PRESS_ANY_KEY)
        check(read_or_none(path) == before, "CW.DAT changed: %r" % read_or_none(path))
        check(names_in(workdir) == names, "names changed: %r" % names_in(workdir))
        # The second ENTER fell into the pause: the notice stays until the next key.
        tmux.wait_input_read()
        time.sleep(1.0)
        check(PRESS_ANY_KEY in tmux.screen_text(), "the second ENTER dismissed the notice")
        if after_the_notice:
            after_the_notice()
        tmux.send_keys("x")
        tmux.wait_for_text(SPLASH)
        tmux.wait_for_text(MENU, timeout=15)
        expect_row(tmux, 16, " " * 14 + shown)
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)
    check(read_or_none(path) == before, "CW.DAT changed after the restart")


def test_save_into_a_directory_named_cw_dat(workdir):
    os.mkdir(os.path.join(workdir, "CW.DAT"))
    check_failed_save(workdir, [], "cannot write CW.DAT: Is a directory", "         >>>   <<<")


def test_save_through_a_dangling_symlink(workdir):
    os.symlink("gone/fox.dat", os.path.join(workdir, "CW.DAT"))
    check_failed_save(workdir, [], "cannot write CW.DAT: No such file or directory",
                      "         >>>   <<<")


def test_save_over_a_read_only_file(workdir):
    path = os.path.join(workdir, "CW.DAT")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o444)
    os.chmod(workdir, 0o777)
    check_failed_save(workdir, AS_ORDINARY_USER, "cannot write CW.DAT: Permission denied",
                      "         >>>  OLD TEXT  <<<")


def test_save_in_a_read_only_directory(workdir):
    # No CW.DAT, and none can be made: the directory takes no new names.
    os.chmod(workdir, 0o555)
    try:
        check_failed_save(workdir, AS_ORDINARY_USER, "cannot write CW.DAT: Permission denied",
                          "         >>>   <<<")
    finally:
        os.chmod(workdir, 0o755)


def test_save_on_a_full_disk(workdir):
    small = os.path.join(workdir, "small")
    os.mkdir(small)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small],
                      capture_output=True).returncode != 0:
        print("SKIP  a full disk: cannot mount a tmpfs here (needs root)")
        return
    filler = os.path.join(small, "filler")

    def fill_every_block_left():
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)

    try:
        with open(os.path.join(small, "CW.DAT"), "wb") as f:
            f.write(OLD)
        # The disk fills up while the text is typed; the launcher needs room again at the end.
        check_failed_save(small, [], "cannot write CW.DAT: No space left on device",
                          "         >>>  OLD TEXT  <<<", fill_every_block_left,
                          lambda: os.remove(filler))
    finally:
        subprocess.run(["umount", "-l", small], capture_output=True)


def test_save_beyond_the_file_size_limit(workdir):
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(OLD)
    check_failed_save(workdir, WITH_FILE_SIZE_LIMIT, "cannot write CW.DAT: File too large",
                      "         >>>  OLD TEXT  <<<")


def main():
    return run_tests([
        ("D sets the interval and the speed", test_timing_screen_sets_interval_and_speed),
        ("B stores the text, keys it and restarts", test_editor_stores_keys_and_restarts),
        ("B: Ctrl+C leaves CW.DAT as it was", test_ctrl_c_in_the_editor_leaves_cw_dat),
        ("B: a directory named CW.DAT", test_save_into_a_directory_named_cw_dat),
        ("B: a dangling symlink", test_save_through_a_dangling_symlink),
        ("B: a read-only CW.DAT", test_save_over_a_read_only_file),
        ("B: a read-only directory", test_save_in_a_read_only_directory),
        ("B: files may not grow", test_save_beyond_the_file_size_limit),
        ("B: a full disk", test_save_on_a_full_disk),
    ])


if __name__ == "__main__":
    sys.exit(main())
