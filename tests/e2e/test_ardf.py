"""A radio-orienteering fox keyed on the second: foxtone keys a rigctld (Hamlib's dummy rig, CAT
PTT, on a loopback port) whose PTT is asked every 10 ms on a connection of its own.

Through the private PulseAudio server, which hears the stream half a second after it is queued,
a fox sending MOE in turns of --cycle 5/2/1 is keyed within 20 ms of each turn's start by the
system clock, unkeyed before each turn's end, and never keyed outside its turns. With --silent,
--start-at and --stop-at, it is keyed within 20 ms of the start time and unkeyed before the stop.

The same measure over 20 turns of --cycle 12/5/N (20 minutes) is bench/ardf_turns.py.
"""

import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from audio_harness import PrivatePulse, tools_missing  # noqa: E402
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests  # noqa: E402
from ptt_timing import PttTimeline, keyed_outside, summary, turn_offsets  # noqa: E402
from test_keying import MENU, Rigctld, free_port  # noqa: E402

BOUND_MS = 20.0
# What the loop takes at its entry before it keys on time: the sound server's device starting.
ENTRY_SECONDS = 1.0


def run_fox(workdir, rig, argv, seconds, pulse=None):
    """Runs foxtone with `argv` keying `rig`, starts the loop, and returns the PTT's timeline
    over the next `seconds`."""
    timeline = PttTimeline(rig.port)
    try:
        with Tmux() as tmux:
            program = LaunchedProgram(
                tmux, [binary(), "--rig", "2", "--rig-port", rig.address, *argv], workdir,
                env=pulse.client_env() if pulse else None)
            tmux.wait_for_text(MENU, timeout=20)
            tmux.send_keys("a")
            entered = time.time()
            time.sleep(seconds)
            tmux.send_keys("Escape")
            tmux.wait_for_text(MENU, timeout=20)
            tmux.send_keys("Escape")
            status = program.wait_status()
            check(status == "exit 0", "ended with %s" % status)
    finally:
        timeline.stop()
    return timeline, entered


def check_turns(timeline, entered, step, count, slot, least_turns):
    stretches = turn_offsets(timeline, step, count, slot)
    # The loop goes on the air at once when it enters inside a turn that still holds a repeat,
    # or one that begins before the sound server plays what it was given first: the stretch of
    # that turn begins late.
    on_time = [s for s in stretches if s["turn_start"] > entered + ENTRY_SECONDS]
    check(len(on_time) >= least_turns, "keyed in %d turns: %s" % (len(on_time), stretches))
    for s in on_time:
        check(0 <= s["keyed_after_ms"] < BOUND_MS,
              "keyed %.1f ms after the turn's start: %s" % (s["keyed_after_ms"], stretches))
    for s in stretches:
        if s["unkeyed_before_end_ms"] is not None:
            check(s["unkeyed_before_end_ms"] > 0,
                  "unkeyed %.1f ms after the turn's end" % -s["unkeyed_before_end_ms"])
    turns = [(s["turn_start"], s["turn_start"] + step) for s in stretches]
    outside = keyed_outside(timeline, turns)
    check(not outside, "keyed outside its turns at %s" % outside[:5])
    for s in stretches:
        check(s["resolution_ms"] < 15,
              "a change dated only within %.0f ms: %s" % (s["resolution_ms"], s))
    return on_time


def test_turns_through_the_sound_server(workdir, rig):
    if tools_missing():
        print("SKIP  the sound server's tools are missing: %s" % tools_missing())
        return
    with PrivatePulse() as pulse:
        # A null sink that nothing records sleeps in blocks of up to 2 s and tells its latency in
        # jumps; recorded, it plays on as a card does.
        pulse.start_capture(os.devnull)  # kept nowhere: only the sink's pace matters
        timeline, entered = run_fox(
            workdir, rig, ["--cycle", "5/2/1", "--pattern", "fox1", "--pattern-wpm", "12"], 52,
            pulse)
    on_time = check_turns(timeline, entered, 5, 2, 1, least_turns=4)
    print("      keyed after the turn's start (ms): %s" %
          summary([s["keyed_after_ms"] for s in on_time]))


def test_start_and_stop_times_silent(workdir, rig):
    now = datetime.datetime.now().replace(microsecond=0)
    start_at = now + datetime.timedelta(seconds=12)
    stop_at = start_at + datetime.timedelta(seconds=8)
    timeline = PttTimeline(rig.port)
    try:
        with Tmux() as tmux:
            program = LaunchedProgram(
                tmux, [binary(), "--silent", "--rig", "2", "--rig-port", rig.address,
                       "--start-at", start_at.strftime("%H:%M:%S"),
                       "--stop-at", stop_at.strftime("%H:%M:%S")], workdir)
            tmux.wait_for_text(MENU, timeout=20)
            tmux.send_keys("a")
            # Back in the menu after the stop.
            deadline = stop_at.timestamp() + 10
            while time.time() < deadline and MENU not in tmux.screen_text():
                time.sleep(0.1)
            tmux.wait_for_text(MENU, timeout=20)
            tmux.send_keys("Escape")
            status = program.wait_status()
            check(status == "exit 0", "ended with %s" % status)
    finally:
        timeline.stop()
    changes = timeline.changes()
    check([value for _, value, _ in changes] == [1, 0], "the PTT changed so: %s" % changes)
    check(all(resolution < 0.015 for _, _, resolution in changes),
          "the changes dated only within %s s" % [c[2] for c in changes])
    keyed_after = (changes[0][0] - start_at.timestamp()) * 1000
    unkeyed_before = (stop_at.timestamp() - changes[1][0]) * 1000
    check(0 <= keyed_after < BOUND_MS, "keyed %.1f ms after the start time" % keyed_after)
    check(unkeyed_before > 0, "unkeyed %.1f ms after the stop time" % -unkeyed_before)
    print("      keyed %.1f ms after the start, unkeyed %.1f ms before the stop" %
          (keyed_after, unkeyed_before))


def with_rigctld(workdir, test):
    rig = Rigctld(free_port())
    try:
        test(workdir, rig)
    finally:
        rig.stop()


def main():
    binary()
    tests = [
        ("turns through the sound server keyed on the second", test_turns_through_the_sound_server),
        ("--start-at and --stop-at keyed on the second with --silent",
         test_start_and_stop_times_silent),
    ]
    return run_tests([(name, lambda d, t=test: with_rigctld(d, t)) for name, test in tests])


if __name__ == "__main__":
    sys.exit(main())
