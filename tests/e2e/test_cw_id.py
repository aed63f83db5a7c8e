"""Key C on the real binary in tmux: the identification from CW.DAT is echoed from row 23,
column 1, the menu comes back, and the recording holds the five-tick rest and the Morse of the
message at 1200.38 Hz with every element where the tick rules put it, to the sample."""

import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import check, run_tests, wait_for  # noqa: E402
from test_startup_menu import (MENU, MOTIF, SPLASH, check_screen, ended_cleanly,  # noqa: E402
                               read_recording, run, sample_of_period)

MESSAGE = "FOX HUNT "
# The patterns of the message's characters; the whole table is checked by the unit tests.
MORSE = {"F": "..-.", "O": "---", "X": "-..-", "H": "....", "U": "..-", "N": "-.", "T": "-",
         " ": " "}
CW_HZ = 1200
REST = 32767
RATE = 48000
MOTIF_PERIODS = 91 * 33  # 41 ticks of notes and 50 of rests


def periods_of_ticks(ticks):
    """A PlayTone length in tone-clock periods: n = 22 x ticks, halves to even, then n + n/2."""
    n = round(22 * ticks)  # Python rounds halves to even
    return n + n // 2


def keyed(message, dot_ticks=1):
    """(hz, ticks) of every call of one identification, its five-tick rest first."""
    calls = [(REST, 5.0)]
    for c in message:
        for element in MORSE[c]:
            if element == ".":
                calls.append((CW_HZ, dot_ticks / 2))
            elif element == "-":
                calls.append((CW_HZ, dot_ticks * 1.5))
            else:
                calls.append((REST, dot_ticks * 0.5))
            calls.append((REST, dot_ticks / 2))
        calls.append((REST, dot_ticks * 0.75))
    return calls


def placed(calls, start_period):
    """(hz, first period, end period) of calls queued back to back from `start_period`."""
    out = []
    period = start_period
    for hz, ticks in calls:
        end = period + periods_of_ticks(ticks)
        out.append((hz, period, end))
        period = end
    return out


def period_of_sample(sample):
    """The period whose first sample is at or before `sample`."""
    period = sample * 1193180 // (2048 * RATE)
    while sample_of_period(period + 1) <= sample:
        period += 1
    while sample_of_period(period) > sample:
        period -= 1
    return period


def check_identification(samples, tones, name):
    """On and off runs exactly where the tick rules put them, the tones at 1200.38 Hz.

    Between sounds every sample is exactly 0, from the first sample of a sound's end period
    to the last one before the next sound's start period. A sound's outermost samples carry the
    fade at -90 dB or less and, where the square wave crosses zero there, round to 0 in 16 bits:
    within its periods the sound is heard from one of its first three samples to one of its
    last three. (The comparison with the synthesis then checks every sample.)
    """
    sounds = [(a, b) for hz, a, b in tones if hz == CW_HZ]
    check(len(sounds) == sum(len(MORSE[c].replace(" ", "")) for c in MESSAGE),
          "%s: the expected list holds the message's dots and dashes" % name)
    crossings_per_sample = []
    previous_end = sample_of_period(tones[0][1])
    for a, b in sounds:
        first, end = sample_of_period(a), sample_of_period(b)
        gap = samples[previous_end:first]
        check(gap.size > 0 and not gap.any(),
              "%s: sound in the silence before the tone at period %d" % (name, a))
        span = samples[first:end]
        loud = np.flatnonzero(span)
        check(loud.size > 0, "%s: no sound at period %d" % (name, a))
        check(loud[0] <= 2 and loud[-1] >= span.size - 3,
              "%s: the tone at period %d sounds from sample %d to %d of its %d" %
              (name, a, loud[0], loud[-1], span.size))
        check(np.max(np.diff(loud)) <= 8,
              "%s: the tone at period %d falls silent inside" % (name, a))
        # The middle of the tone, away from its edges: the zero crossings give the pitch.
        middle = span[300:-300]
        if middle.size > 1000:
            crossings = np.flatnonzero(np.diff(np.signbit(middle)))
            crossings_per_sample.append((crossings[-1] - crossings[0], crossings.size - 1))
        previous_end = end
    tail = samples[previous_end:sample_of_period(tones[-1][2])]
    check(tail.size > 0 and not tail.any(), "%s: sound after the last tone" % name)
    half_cycles = sum(n for _, n in crossings_per_sample)
    measured = RATE * half_cycles / (2 * sum(s for s, _ in crossings_per_sample))
    exact = 1193180 / (1193180 // CW_HZ)
    check(abs(measured - exact) < 0.0005 * exact,
          "%s: the tones measure %.2f Hz, not %.2f" % (name, measured, exact))


def render_tone_binary():
    """bench/render_tone beside the foxtone binary, or the one FOXTONE_RENDER_TONE names (for an
    installed binary); None when there is none."""
    explicit = os.environ.get("FOXTONE_RENDER_TONE")
    if explicit:
        return explicit if os.access(explicit, os.X_OK) else None
    candidate = os.path.join(os.path.dirname(os.environ["FOXTONE_BINARY"]), "bench",
                             "render_tone")
    return candidate if os.path.exists(candidate) else None


def offline(groups, length, level_db=0.0):
    """The synthesis of (start period, calls) groups, as 16-bit samples, `length` of them; at
    `level_db` as --level converts them: each float sample times the gain 10^(dB/20) rounded to
    a float, times 32768, in one float multiply, rounded halves to even and clamped."""
    args = []
    for start, calls in groups:
        args.append("@%d" % start)
        args += ["%d:%r" % (hz, ticks) for hz, ticks in calls]
    raw = subprocess.run([render_tone_binary(), *args], capture_output=True, check=True,
                         timeout=60).stdout
    wave = np.frombuffer(raw, dtype=np.float32)
    scale = np.float32(np.float32(math.pow(10.0, level_db / 20.0)) * np.float32(32768))
    pcm = np.clip(np.rint((wave * scale).astype(np.float64)), -32768, 32767).astype(np.int16)
    out = np.zeros(length, dtype=np.int16)
    n = min(length, pcm.size)
    out[:n] = pcm[:n]
    return out


def watch_echo(tmux):
    """Row 23 while the identification is keyed, until the menu is drawn afresh."""
    seen = []

    def menu_back():
        row = tmux.capture()[22].rstrip()
        if not seen or seen[-1] != row:
            seen.append(row)
        return seen[-1] == "" and len(seen) > 1

    wait_for(menu_back, "the menu after the identification", timeout=30)
    return [row for row in seen if row]


def test_key_c_sends_the_identification(workdir):
    tmux, program, recording = run(workdir, b'"FOX HUNT "\r\n')
    with tmux:
        tmux.wait_for_text(SPLASH)
        tmux.send_keys("c")
        tmux.wait_for_text(MENU, timeout=15)
        echoes = watch_echo(tmux)
        check(echoes and all(MESSAGE.startswith(row) for row in echoes),
              "row 23 showed %r while keying" % echoes)
        check(echoes[-1] == MESSAGE.rstrip(), "the whole message was not echoed: %r" % echoes)
        check_screen(tmux, "menu_fox.txt")

        # Again from the menu: the text in memory.
        tmux.send_keys("C")
        echoes = watch_echo(tmux)
        check(echoes and echoes[-1] == MESSAGE.rstrip(), "second echo: %r" % echoes)
        check_screen(tmux, "menu_fox.txt")
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)

    samples = read_recording(recording)
    loud = np.flatnonzero(samples)
    check(loud.size > 0, "the recording is silent")
    # The motif's first sound fixes its period (its faint first sample may round to 0).
    motif_start = period_of_sample(int(loud[0]))
    motif = [(hz, float(t)) for hz, t in MOTIF] + [(REST, 5.0)] * 10
    # Typed during the splash, the key is read by the menu's first poll and the five-tick rest
    # follows the motif at once; on a loaded machine the key may reach the menu only later.
    after_motif = loud[loud >= sample_of_period(motif_start + MOTIF_PERIODS)]
    check(after_motif.size > 0, "no identification after the motif")
    first_id = placed(keyed(MESSAGE), period_of_sample(int(after_motif[0])) - 165)
    check(first_id[0][1] >= motif_start + MOTIF_PERIODS,
          "the identification's rest began inside the motif")
    check_identification(samples, first_id, "first identification")

    later = loud[loud >= sample_of_period(first_id[-1][2])]
    check(later.size > 0, "no second identification in the recording")
    second_id = placed(keyed(MESSAGE), period_of_sample(int(later[0])) - 165)
    check_identification(samples, second_id, "second identification")

    if render_tone_binary() is None:
        print("bench/render_tone is not built: the sample-for-sample comparison is skipped")
        return
    # The program's own synthesis of the same calls at the same periods, sample for sample.
    expected = offline([(motif_start, motif),
                        (first_id[0][1], keyed(MESSAGE)),
                        (second_id[0][1], keyed(MESSAGE))], samples.size)
    for name, tones in (("first", first_id), ("second", second_id)):
        a, b = sample_of_period(tones[0][1]), sample_of_period(tones[-1][2])
        mismatch = np.flatnonzero(samples[a:b] != expected[a:b])
        check(mismatch.size == 0, "the %s identification differs from the synthesis at sample "
              "%d of %d" % (name, mismatch[0] if mismatch.size else 0, b - a))


def main():
    return run_tests([("key C sends the identification", test_key_c_sends_the_identification)])


if __name__ == "__main__":
    sys.exit(main())
