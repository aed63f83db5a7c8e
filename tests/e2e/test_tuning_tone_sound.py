"""foxtone --tune on a real terminal: a steady 1200 Hz tone at --level through ALSA's default
device into a private PulseAudio null sink, equal to its own --record file; the screen's one line
says what plays; any key ends it with exit status 0, a signal with the signal's status, and a
transmitter keyed for it by a rigctld (Hamlib's dummy rig) is unkeyed either way. (The bound of
60 s is checked on the simulated clock.)"""

import os
import signal
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_harness  # noqa: E402
from foxtone_tmux import (LaunchedProgram, Tmux, binary, check, check_given_back,  # noqa: E402
                          run_tests)
from test_keying import Rigctld, free_port  # noqa: E402
from test_startup_menu import read_recording  # noqa: E402

RATE = 48000
LINE = "Tuning: 1200 Hz at %s dB%s. Any key ends it, 60 s at most."
# The identification's pitch as the tone clock divides it.
EXACT_HZ = 1193180 / (1193180 // 1200)
# The square wave's level between its edges, at the usual level.
FLAT_LEVEL = 0.44


def check_steady_tone(samples, level_db):
    """One tone, sounding from its first to its last sample, at the pitch and level asked."""
    loud = np.flatnonzero(samples)
    check(loud.size > RATE, "less than a second of tone")
    tone = samples[loud[0]:loud[-1] + 1]
    middle = tone[RATE // 100:-RATE // 100].astype(np.float64)
    # No sample of silence inside: a steady tone never rests at zero for a wave's half.
    quiet = np.abs(middle) < 0.1 * np.max(np.abs(middle))
    runs = np.diff(np.flatnonzero(np.diff(np.concatenate(([0], quiet.view(np.int8), [0])))))
    check(runs[0::2].max(initial=0) < 4, "the tone falls silent within")
    crossings = np.flatnonzero(np.diff(np.signbit(middle)))
    measured = RATE / (2 * np.mean(np.diff(crossings)))
    check(abs(measured - EXACT_HZ) < 0.001 * EXACT_HZ, "tone measured at %.2f Hz" % measured)
    flat = np.median(np.abs(middle)) / 32768
    expected = FLAT_LEVEL * 10 ** (level_db / 20)
    check(abs(flat - expected) < 0.02 * expected,
          "the tone's level is %.5f of full scale, not %.5f" % (flat, expected))
    return tone


def test_the_tone_at_a_level_through_the_sound_server(workdir):
    recording = os.path.join(workdir, "tune.wav")
    with audio_harness.PrivatePulse() as pulse:
        pulse.start_capture()
        with Tmux() as tmux:
            program = LaunchedProgram(
                tmux, [binary(), "--tune", "--level", "-20", "--record", recording], workdir,
                pulse.client_env())
            tmux.wait_for_text(LINE % ("-20", ""), timeout=20)
            check(tmux.capture()[0].rstrip() == LINE % ("-20", ""), "the line is not alone")
            time.sleep(2.0)
            tmux.send_keys("x")
            check_given_back(tmux, program, "exit 0")
        captured = pulse.stop_capture()
    recorded = read_recording(recording)
    tone = check_steady_tone(recorded, -20)
    check(tone.size < 10 * RATE, "the tone went on after the key")
    result = audio_harness.compare_aligned(recorded.astype(np.float32) / 32768, captured)
    check(result["equal"] and result["gap_samples"] == 0,
          "the sound server did not get the recorded tone: %s" % result)


def tuned_on_rig(tmux, workdir, rig):
    program = LaunchedProgram(
        tmux, [binary(), "--tune", "--silent", "--rig", "2", "--rig-port", rig.address,
               "--record", os.path.join(workdir, "keyed.wav")], workdir)
    tmux.wait_for_text(LINE % ("0", ", transmitter keyed"), timeout=20)
    rig.wait_ptt(1, "while the tuning tone plays")
    return program


def test_keyed_until_a_key(workdir, rig):
    with Tmux() as tmux:
        program = tuned_on_rig(tmux, workdir, rig)
        time.sleep(1.0)
        check(rig.ptt() == 1, "unkeyed while the tone plays")
        tmux.send_keys("Escape")
        check_given_back(tmux, program, "exit 0")
    check(rig.ptt() == 0, "keyed after the end")
    check_steady_tone(read_recording(os.path.join(workdir, "keyed.wav")), 0)


def test_a_signal_ends_it_unkeyed(workdir, rig):
    with Tmux() as tmux:
        program = tuned_on_rig(tmux, workdir, rig)
        program.signal(signal.SIGTERM)
        check_given_back(tmux, program, "signal %d" % signal.SIGTERM)
    check(rig.ptt() == 0, "keyed after SIGTERM")


def with_rigctld(workdir, test):
    rig = Rigctld(free_port())
    try:
        test(workdir, rig)
    finally:
        rig.stop()


def main():
    tests = [("the tone at a level through the sound server",
              test_the_tone_at_a_level_through_the_sound_server)]
    if audio_harness.tools_missing():
        print("SKIP  the sound server tests: missing %s" % audio_harness.tools_missing())
        tests = []
    tests += [(name, lambda d, t=test: with_rigctld(d, t)) for name, test in [
        ("keyed until a key", test_keyed_until_a_key),
        ("a signal ends it unkeyed", test_a_signal_ends_it_unkeyed),
    ]]
    return run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
