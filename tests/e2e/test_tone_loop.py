"""Key A on the real binary in tmux: the recording holds the generator's endless stream tone for
tone, back to back, until ESC brings the splash and the menu back; with an interval of 20 the
tones stop after the 20th for a time-stamped line and the identification's Morse."""

import os
import re
import struct
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import check, run_tests, wait_for  # noqa: E402
from test_cw_id import (MESSAGE, MOTIF_PERIODS, check_identification, keyed, offline,  # noqa: E402
                        period_of_sample, periods_of_ticks, placed, render_tone_binary)
from test_setup_screens import PRESS_ANY_KEY, SPEED_PROMPT, INTERVAL_PROMPT, type_entry  # noqa: E402
from test_startup_menu import (MENU, MOTIF, SPLASH, check_screen, ended_cleanly,  # noqa: E402
                               read_recording, run, sample_of_period)

REST = 32767
RATE = 48000
STREAM_SECONDS = 62
MOTIF_CALLS = [(hz, float(ticks)) for hz, ticks in MOTIF] + [(REST, 5.0)] * 10


class Generator:
    """The tone loop's draws in integers: a draw is state / 2^24, so a draw times n is the
    24-bit fixed-point number state x n, floored or rounded (halves to even) exactly."""

    def __init__(self):
        self.state = 0x050000
        self.counter = 30000

    def reseed(self, x):
        bits = struct.unpack("<Q", struct.pack("<d", float(x)))[0]
        self.state = ((((bits >> 48) ^ (bits >> 32)) & 0xFFFF) << 8) | (self.state & 0xFF)

    def draw(self):
        self.state = (self.state * 0xFD43FD + 0xC39EC3) % (1 << 24)
        return self.state

    @staticmethod
    def nearest(fixed):
        whole, fraction = fixed >> 24, fixed & 0xFFFFFF
        if fraction > 0x800000 or (fraction == 0x800000 and whole & 1):
            whole += 1
        return whole

    def next(self):
        """(hz, ticks) of the next tone."""
        self.reseed(self.counter)
        span = (self.draw() * self.counter) >> 24
        limit = (self.draw() * span) >> 24
        hz = self.nearest(self.draw() * limit + (40 << 24))
        if hz >= 20000:
            hz = REST
        self.reseed(0.0)
        tick_limit = (self.draw() * 20) >> 24
        ticks = self.nearest(self.draw() * tick_limit + (1 << 24))
        self.counter = 30000 if self.counter == 39999 else self.counter + 1
        return hz, float(ticks)


def pitch_of(hz):
    return 1193180 / (1193180 // hz)


def measured_pitch(segment):
    """Hz from the zero crossings of a stretch of sound, or None when it has too few."""
    crossings = np.flatnonzero(np.diff(np.signbit(segment)))
    if crossings.size < 3:
        return None
    return RATE * (crossings.size - 1) / (2 * (crossings[-1] - crossings[0])), crossings[-1] - crossings[0]


def check_tones(samples, tones, name):
    """Each placed tone where its periods put it: a rest silent to the sample, a tone sounding
    throughout at the pitch of its divisor."""
    for index, (hz, first, end) in enumerate(tones):
        a, b = sample_of_period(first), sample_of_period(end)
        segment = samples[a:b]
        where = "%s tone %d (%d Hz, periods %d-%d)" % (name, index + 1, hz, first, end)
        if hz == REST:
            check(not segment.any(), where + ": a rest is not silent")
            continue
        # Away from the edges, where a soft fade meets silence.
        middle = segment[160:-160]
        loud = np.flatnonzero(middle)
        check(loud.size > middle.size * 0.9, where + ": silent")
        exact = pitch_of(hz)
        if exact > RATE / 5:
            continue  # too few samples a cycle to count crossings; the synthesis check holds
        result = measured_pitch(middle)
        if result is None:
            continue  # a low pitch in a short tone: under two cycles
        measured, span = result
        # Each end of the counted stretch is off by up to one sample.
        tolerance = exact * 2.5 / span + 0.5
        check(abs(measured - exact) <= tolerance,
              "%s: measures %.1f Hz, not %.2f" % (where, measured, exact))


def find_restart(samples, stream_start, generator, limit):
    """The random tones played before the motif began, and the motif's first period: the
    motif's first note starts where the last random tone ends."""
    calls = []
    period = stream_start
    for _ in range(limit):
        a = sample_of_period(period)
        note = samples[a + 160:sample_of_period(period + 165) - 160]
        next_note = samples[sample_of_period(period + 165) + 160:
                            sample_of_period(period + 330) - 160]
        p1, p2 = measured_pitch(note), measured_pitch(next_note)
        if (p1 and p2 and abs(p1[0] - pitch_of(880)) < 5 and abs(p2[0] - pitch_of(988)) < 5):
            return calls, period
        hz, ticks = generator.next()
        calls.append((hz, ticks))
        period += periods_of_ticks(ticks)
    raise AssertionError("no motif after %d random tones" % limit)


def first_sound_after(samples, period):
    loud = np.flatnonzero(samples[sample_of_period(period):])
    check(loud.size > 0, "no sound after period %d" % period)
    return period_of_sample(sample_of_period(period) + int(loud[0]))


def compare_with_synthesis(samples, groups, spans):
    if render_tone_binary() is None:
        print("bench/render_tone is not built: the sample-for-sample comparison is skipped")
        return
    expected = offline(groups, samples.size)
    for name, (first, end) in spans.items():
        a, b = sample_of_period(first), sample_of_period(end)
        mismatch = np.flatnonzero(samples[a:b] != expected[a:b])
        if mismatch.size and os.environ.get("FOXTONE_E2E_DUMP"):
            np.save(os.environ["FOXTONE_E2E_DUMP"], np.stack([samples[a:b], expected[a:b]]))
        check(mismatch.size == 0, "%s differs from the synthesis from sample %d of %d" %
              (name, mismatch[0] if mismatch.size else 0, b - a))


def test_the_stream_until_esc(workdir):
    tmux, program, recording = run(workdir, b'"FOX HUNT "\r\n')
    with tmux:
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("a")
        wait_for(lambda: all(not line.strip() for line in tmux.capture()[:25]),
                 "the screen to clear")
        time.sleep(STREAM_SECONDS)
        check(all(not line.strip() for line in tmux.capture()[:25]),
              "the tone loop wrote to the screen")
        tmux.send_keys("Escape")
        tmux.wait_for_text(SPLASH, timeout=5)
        check_screen(tmux, "splash.txt")
        tmux.wait_for_text(MENU, timeout=15)
        check_screen(tmux, "menu_fox.txt")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)

    samples = read_recording(recording)
    motif_start = first_sound_after(samples, 0)
    stream_start = first_sound_after(samples, motif_start + 1353)
    check(stream_start >= motif_start + MOTIF_PERIODS, "the stream began inside the motif")
    calls, restart = find_restart(samples, stream_start, Generator(), 2000)
    seconds = (restart - stream_start) * 2048 / 1193180
    check(seconds >= STREAM_SECONDS - 2, "only %.1f s of stream" % seconds)
    tones = placed(calls, stream_start)
    check_tones(samples, tones, "stream")
    check(any(hz == REST for hz, _ in calls) or len(calls) < 50,
          "%d tones and not one rest" % len(calls))
    print("%d tones, %.1f s, %d rests" % (len(calls), seconds,
                                          sum(1 for hz, _ in calls if hz == REST)))
    compare_with_synthesis(
        samples,
        [(motif_start, MOTIF_CALLS), (stream_start, calls + MOTIF_CALLS)],
        {"the stream": (stream_start, restart), "the motif after ESC":
         (restart, restart + 1353)})


def test_the_identification_after_twenty_tones(workdir):
    tmux, program, recording = run(workdir, b'"FOX HUNT "\r\n')
    with tmux:
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("D")
        type_entry(tmux, INTERVAL_PROMPT, "20")
        type_entry(tmux, SPEED_PROMPT, "20")
        tmux.wait_for_text(PRESS_ANY_KEY)
        tmux.send_keys("x")
        tmux.wait_for_text(MENU)
        tmux.send_keys("A")
        line = wait_for(lambda: tmux.capture()[0].startswith(
            time.strftime("%H:")) and "FOX HUNT" in tmux.capture()[0] and tmux.capture()[0],
                        "the identification's line", timeout=60)
        seen = time.localtime()
        check(re.fullmatch(r"\d\d:\d\d:\d\d {6}FOX HUNT *", line) is not None,
              "row 1 reads %r" % line)
        stamp = [int(x) for x in line[:8].split(":")]
        delta = (seen.tm_hour * 3600 + seen.tm_min * 60 + seen.tm_sec) - (
            stamp[0] * 3600 + stamp[1] * 60 + stamp[2])
        check(0 <= delta <= 10, "the time stamp %s is %d s off the clock" % (line[:8], delta))
        check(all(not row.strip() for row in tmux.capture()[1:25]), "more than one line")
        # The identification reads no keys, and the poll right after it drops what it reads:
        # ESC goes once the last characters have sounded.
        time.sleep(2)
        tmux.send_keys("Escape")
        tmux.wait_for_text(SPLASH, timeout=5)
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)

    samples = read_recording(recording)
    motif_start = first_sound_after(samples, 0)
    stream_start = first_sound_after(samples, motif_start + 1353)
    generator = Generator()
    first = [generator.next() for _ in range(20)]
    before = placed(first, stream_start)
    check_tones(samples, before, "before the identification")
    identification = placed(keyed(MESSAGE), before[-1][2])
    check_identification(samples, identification, "identification")
    calls, restart = find_restart(samples, identification[-1][2], generator, 200)
    check_tones(samples, placed(calls, identification[-1][2]), "after the identification")
    compare_with_synthesis(
        samples,
        [(motif_start, MOTIF_CALLS), (stream_start, first + keyed(MESSAGE) + calls + MOTIF_CALLS)],
        {"the stream and the identification": (stream_start, restart),
         "the motif after ESC": (restart, restart + 1353)})


def main():
    return run_tests([
        ("the stream until ESC", test_the_stream_until_esc),
        ("the identification after twenty tones", test_the_identification_after_twenty_tones),
    ])


if __name__ == "__main__":
    sys.exit(main())
