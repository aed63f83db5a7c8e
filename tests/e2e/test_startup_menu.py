"""The real binary in tmux: the splash and the menu as the operator sees them, the end on ESC,
the restart on E, keys typed during the splash, and the recorded opening motif."""

import os
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SPLASH = "Random Tone Generator Program"
MENU = "Make your selection and press"
RATE = 48000
# (hz, ticks) of the opening motif; ten rests of five ticks follow.
MOTIF = [(880, 5), (988, 5), (784, 8), (392, 8), (587, 15)]


def golden(name):
    with open(os.path.join(HERE, "golden", name), encoding="utf-8") as f:
        return f.read().split("\n")[:25]


def check_screen(tmux, name):
    shown = [line.rstrip() for line in tmux.capture()[:25]]
    expected = golden(name)
    for row, (seen, want) in enumerate(zip(shown, expected), start=1):
        check(seen == want, "%s, row %d:\n  shown    %r\n  expected %r" % (name, row, seen, want))


def run(workdir, message=None, extra=()):
    if message is not None:
        with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
            f.write(message)
    recording = os.path.join(workdir, "run.wav")
    tmux = Tmux()
    try:
        program = LaunchedProgram(tmux, [binary(), "--silent", "--record", recording, *extra],
                                  workdir)
    except BaseException:
        tmux.close()
        raise
    return tmux, program, recording


def ended_cleanly(tmux, program):
    status = program.wait_status(timeout=20)
    check(status == "exit 0", "ended with %s" % status)
    check(program.read("stty_before") == program.read("stty_after"), "terminal modes changed")
    check(tmux.pane_format("alternate_on") == "0", "the alternate screen was not left")


def test_splash_menu_and_esc(workdir):
    tmux, program, _ = run(workdir, b'"FOX HUNT "\r\n')
    with tmux:
        tmux.wait_for_text(SPLASH)
        check_screen(tmux, "splash.txt")
        tmux.wait_for_text(MENU, timeout=15)
        check_screen(tmux, "menu_fox.txt")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)


def test_menu_without_cw_dat(workdir):
    tmux, program, _ = run(workdir)
    with tmux:
        tmux.wait_for_text(MENU, timeout=15)
        check_screen(tmux, "menu_empty.txt")
        check(not os.path.exists(os.path.join(workdir, "CW.DAT")), "the start-up created CW.DAT")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)


def test_e_restarts_with_the_splash(workdir):
    tmux, program, _ = run(workdir)
    with tmux:
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("E")
        tmux.wait_for_text(SPLASH)
        check_screen(tmux, "splash.txt")
        tmux.wait_for_text(MENU, timeout=15)
        check_screen(tmux, "menu_empty.txt")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)


def motif_starts(samples):
    """Sample offsets where an opening motif begins: sound after at least 0.5 s of silence."""
    loud = np.flatnonzero(samples != 0)
    if loud.size == 0:
        return []
    starts = [int(loud[0])]
    gaps = np.flatnonzero(np.diff(loud) > RATE // 2)
    starts += [int(loud[i + 1]) for i in gaps]
    return starts


def sample_of_period(period):
    return period * 2048 * RATE // 1193180


def check_motif(samples, first_loud):
    """Five tones of the motif's pitches and lengths back to back, then 50 ticks of silence."""
    # The fade-in begins at the first sample of the motif's first period.
    period = next(p for p in range(first_loud * 1193180 // (2048 * RATE) + 2, -1, -1)
                  if sample_of_period(p) <= first_loud)
    for hz, ticks in MOTIF:
        end = period + (22 * ticks) * 3 // 2
        begin_sample, end_sample = sample_of_period(period), sample_of_period(end)
        # The middle of the tone, away from its edges: the zero crossings give the pitch.
        middle = samples[begin_sample + 300:end_sample - 300]
        crossings = np.flatnonzero(np.diff(np.signbit(middle)))
        measured = RATE / (2 * np.mean(np.diff(crossings)))
        exact = 1193180 / (1193180 // hz)
        check(abs(measured - exact) < 0.005 * exact,
              "tone of %d Hz measured at %.1f Hz (exact %.2f)" % (hz, measured, exact))
        period = end
    motif_end = sample_of_period(period)
    tail = samples[motif_end + 48:sample_of_period(period + 50 * 33)]
    check(tail.size > 0 and not tail.any(), "the rests after the motif are not silent")
    check(samples[motif_end - 600:motif_end - 300].any(), "the motif's last tone ends early")


def read_recording(path):
    with wave.open(path) as w:
        check(w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2,
              "the recording is not 16-bit mono at 48 kHz")
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)


def test_keys_typed_during_the_splash_and_the_recorded_motif(workdir):
    tmux, program, recording = run(workdir)
    with tmux:
        tmux.wait_for_text(SPLASH)
        # E restarts as soon as the menu is drawn; ESC then ends at the next menu's first poll.
        tmux.send_keys("E")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)
    samples = read_recording(recording)
    starts = motif_starts(samples)
    check(len(starts) == 2, "expected two opening motifs, found %d" % len(starts))
    for start in starts:
        check_motif(samples, start)


def main():
    return run_tests([
        ("the splash, the menu with CW.DAT, and ESC", test_splash_menu_and_esc),
        ("the menu without CW.DAT", test_menu_without_cw_dat),
        ("E restarts with the splash", test_e_restarts_with_the_splash),
        ("keys typed during the splash, the recorded motif",
         test_keys_typed_during_the_splash_and_the_recorded_motif),
    ])


if __name__ == "__main__":
    sys.exit(main())
