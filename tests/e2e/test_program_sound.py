"""The whole program on a real terminal and a real sound server: what foxtone plays through
ALSA's default device into a private PulseAudio null sink equals its own --record file bit for
bit, the opening motif included; the device is let go while the menu waits and taken again,
with nothing lost, for the tone loop; without a device it runs silent and says why on row 25."""

import os
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_harness  # noqa: E402
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests, wait_for  # noqa: E402
from test_startup_menu import (MENU, SPLASH, check_motif, motif_starts,  # noqa: E402
                               read_recording)


def motif_through_the_sound_server(workdir, level=()):
    """The motif played through the server with the options `level`, equal to the recording;
    the recording."""
    recording = os.path.join(workdir, "run.wav")
    with audio_harness.PrivatePulse() as pulse:
        pulse.start_capture()
        with Tmux() as tmux:
            program = LaunchedProgram(tmux, [binary(), "--record", recording, *level], workdir,
                                      pulse.client_env())
            tmux.wait_for_text(MENU, timeout=20)
            row25 = tmux.capture()[24]
            check(row25.strip() == "", "row 25 shows a notice while the device plays: %r" % row25)
            # The motif's last note ended before the menu was drawn.
            tmux.send_keys("Escape")
            check(program.wait_status(timeout=20) == "exit 0", "foxtone did not end cleanly")
        captured = pulse.stop_capture()
    recorded = read_recording(recording)
    starts = motif_starts(recorded)
    check(len(starts) == 1, "expected one opening motif in the recording, found %d" % len(starts))
    check_motif(recorded, starts[0])
    # The device gets 16-bit samples; the sink turns them into floats by x / 32768.
    result = audio_harness.compare_aligned(recorded.astype(np.float32) / 32768, captured)
    check(result["equal"] and result["gap_samples"] == 0,
          "the sound server did not get the recorded stream: %s" % result)
    return recorded


def test_motif_through_the_sound_server(workdir):
    peak = np.abs(motif_through_the_sound_server(workdir)).max() / 32768
    check(0.5 < peak <= 0.75, "the motif peaks at %.4f of full scale" % peak)


# The level scales what the device gets: the server hears the recording's samples, a tenth of
# the usual at -20 dB.
def test_motif_at_a_level_through_the_sound_server(workdir):
    peak = np.abs(motif_through_the_sound_server(workdir, ("--level", "-20"))).max() / 32768
    check(0.05 < peak <= 0.075, "the motif peaks at %.4f of full scale" % peak)


def sink_inputs(pulse):
    """The playback streams the server holds now, one line each."""
    listing = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=pulse.env,
                             capture_output=True, text=True, timeout=10, check=True).stdout
    return [line for line in listing.splitlines() if line.strip()]


def after_longest_silence(samples):
    """The part after the longest run of zeros between two sounds."""
    sounding = np.flatnonzero(samples)
    longest = int(np.argmax(np.diff(sounding)))
    return samples[sounding[longest + 1]:]


def test_device_let_go_in_the_menu_and_taken_for_the_loop(workdir):
    recording = os.path.join(workdir, "run.wav")
    with audio_harness.PrivatePulse() as pulse:
        pulse.start_capture()
        with Tmux() as tmux:
            program = LaunchedProgram(tmux, [binary(), "--record", recording], workdir,
                                      pulse.client_env())
            tmux.wait_for_text(MENU, timeout=20)
            # Once the motif has played out, the server holds no stream of foxtone's.
            wait_for(lambda: not sink_inputs(pulse), "the device to be let go in the menu")
            time.sleep(2.0)  # the longest silence of the run, to align the loop's sound by
            check(not sink_inputs(pulse), "the device was taken while nothing played")
            tmux.send_keys("A")
            playing = wait_for(lambda: sink_inputs(pulse), "the device to be taken for the loop")
            check(len(playing) == 1, "more than one stream: %s" % playing)
            time.sleep(2.0)
            tmux.send_keys("Escape")
            tmux.wait_for_text(SPLASH, timeout=10)
            tmux.wait_for_text(MENU, timeout=20)
            wait_for(lambda: not sink_inputs(pulse), "the device to be let go after the loop")
            tmux.send_keys("Escape")
            check(program.wait_status(timeout=20) == "exit 0", "foxtone did not end cleanly")
        captured = pulse.stop_capture()
    recorded = read_recording(recording)
    # The loop's first tone waited for the device: all of it was heard, and all that followed.
    result = audio_harness.compare_aligned(
        after_longest_silence(recorded).astype(np.float32) / 32768,
        after_longest_silence(captured))
    check(result["length"] > 48000 and result["equal"] and result["gap_samples"] == 0,
          "the sound server did not get the loop's stream: %s" % result)


def test_no_device_runs_silent_and_says_why(workdir):
    # The default device, on a machine whose sound library knows of no device at all.
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary()], workdir, {"ALSA_CONFIG_PATH": "/dev/null"})
        tmux.wait_for_text(MENU, timeout=20)
        row25 = tmux.capture()[24]
        check(row25.startswith("Running silent, no sound device: default: No such file or"),
              "row 25 reads %r" % row25)
        styled = tmux.tmux("capture-pane", "-p", "-e", "-t", "0").split("\n")[24]
        check("\x1b[7m" in styled, "the notice is not in reverse video: %r" % styled)
        tmux.send_keys("Escape")
        check(program.wait_status(timeout=20) == "exit 0", "foxtone did not end cleanly")


def main():
    tests = [("no default device: silent, and row 25 says why", test_no_device_runs_silent_and_says_why)]
    missing = audio_harness.tools_missing()
    if missing:
        print("skipping the sound server test, missing: %s" % ", ".join(missing))
    else:
        tests[:0] = [("the motif through the sound server equals the recording",
                      test_motif_through_the_sound_server),
                     ("the motif at a level through the sound server equals the recording",
                      test_motif_at_a_level_through_the_sound_server),
                     ("the device let go in the menu and taken again for the loop",
                      test_device_let_go_in_the_menu_and_taken_for_the_loop)]
    return run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
