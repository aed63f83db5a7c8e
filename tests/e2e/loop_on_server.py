"""The real binary's tone loop on a private PulseAudio server, watched from outside: what it plays
(the null sink's monitor, recorded with parec), what it records (--record), and its resident
memory, open files and threads. The recording is checked against the generator's sequence of
tones and identifications, sample for sample (the offline render of the same loop, or the
synthesis of the generator's tones where the loop began late), and what the server heard
against the recording. Shared by the sound-server kill test (test_sound_server_kills.py;
the long form is bench/server_kills.py) and the soak (bench/soak.py)."""

import os
import re
import subprocess
import sys
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_harness  # noqa: E402
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, wait_for  # noqa: E402
from test_cw_id import MESSAGE as MESSAGE_TEXT  # noqa: E402
from test_cw_id import (MOTIF_PERIODS, keyed, offline, period_of_sample,  # noqa: E402
                        periods_of_ticks, render_tone_binary)
from test_tone_loop import MOTIF_CALLS, Generator  # noqa: E402
from test_startup_menu import MENU, SPLASH, sample_of_period  # noqa: E402

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RATE = 48000
MESSAGE = b'"FOX HUNT "\r\n'
# Samples compared at a time: an hour's recording is 173 M of them.
CHUNK = 1 << 22
RENDER_SUMMARY = re.compile(r"(\d+) tones, (\d+) identifications")


def parse_bench_arguments(parser):
    """Adds --foxtone to the `parser` of a long run from bench/, parses the command line and
    points the harness at that build. Exits with status 2 when the build lacks
    bench/render_tone, which the check against the generator needs at the end: better said at
    once than after an hour."""
    parser.add_argument("--foxtone", default=os.path.join(REPOSITORY, "build", "foxtone"))
    args = parser.parse_args()
    os.environ["FOXTONE_BINARY"] = os.path.abspath(args.foxtone)
    os.environ.setdefault("LANG", "C.UTF-8")
    if render_tone_binary() is None:
        print("no bench/render_tone beside %s: build it with "
              "'cmake --build --preset default'" % args.foxtone, file=sys.stderr)
        sys.exit(2)
    return args


def usage(pid):
    """The program's resident set (kB), open file descriptors and threads."""
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return {"rss_kb": rss, "fds": len(os.listdir("/proc/%d/fd" % pid)),
            "threads": len(os.listdir("/proc/%d/task" % pid))}


def read_wav(path):
    with wave.open(path) as w:
        check((w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE, 1, 2),
              "%s is not 16-bit mono at 48 kHz" % path)
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def first_nonzero(samples, start=0):
    for at in range(start, samples.size, CHUNK):
        loud = np.flatnonzero(samples[at:at + CHUNK])
        if loud.size:
            return at + int(loud[0])
    return None


def last_nonzero(samples):
    for end in range(samples.size, 0, -CHUNK):
        loud = np.flatnonzero(samples[max(0, end - CHUNK):end])
        if loud.size:
            return max(0, end - CHUNK) + int(loud[-1])
    return None


def as_stream_samples(captured):
    """The monitor's float32 samples as the 16-bit samples the program sent (the sink made x /
    32768 of them); None when one of them is not such a sample."""
    scaled = captured.astype(np.float64) * 32768
    whole = np.rint(scaled)
    if np.any(whole != scaled) or np.any(whole < -32768) or np.any(whole > 32767):
        return None
    return whole.astype("<i2")


def first_difference(a, b):
    """The first index where the equally long arrays differ, or None."""
    for at in range(0, a.size, CHUNK):
        diff = np.flatnonzero(a[at:at + CHUNK] != b[at:at + CHUNK])
        if diff.size:
            return at + int(diff[0])
    return None


def compare_heard(recorded, captured):
    """Aligns the recording and the capture by their first sound and compares them up to their
    last: gap_samples is how much longer the heard span is (silence the server inserted)."""
    r0, c0 = first_nonzero(recorded), first_nonzero(captured)
    if r0 is None or c0 is None:
        return {"equal": False, "reason": "no sound"}
    r1, c1 = last_nonzero(recorded) + 1, last_nonzero(captured) + 1
    n = min(r1 - r0, c1 - c0)
    mismatch = None
    for at in range(0, n, CHUNK):
        end = min(n, at + CHUNK)
        expected = recorded[r0 + at:r0 + end].astype(np.float32) / 32768
        diff = np.flatnonzero(captured[c0 + at:c0 + end] != expected)
        if diff.size:
            mismatch = at + int(diff[0])
            break
    return {"equal": r1 - r0 == c1 - c0 and mismatch is None, "seconds": (r1 - r0) / RATE,
            "gap_samples": (c1 - c0) - (r1 - r0), "first_mismatch": mismatch}


def find_stretch(recording, piece, start):
    """Where `piece` occurs in `recording` at or after sample `start`, or None."""
    haystack = recording.tobytes()
    needle = piece.tobytes()
    at = haystack.find(needle, 2 * start)
    while at != -1 and at % 2:
        at = haystack.find(needle, at + 1)
    return None if at == -1 else at // 2


# The first 10 ms of what is heard locate it in the recording.
PROBE = RATE // 100


def follow_heard(recording, heard, start, name):
    """Follows what the server heard through the recording, from its first sound, which must
    come at or after sample `start`: each sound heard must be the recording's next one, and
    silence the server put in between (a buffer that came late) is counted. A sample heard
    again, left out or changed fails. Returns where the heard sound began and ended in the
    recording, and the samples of silence put in."""
    h = first_nonzero(heard)
    check(h is not None, "nothing was heard in %s" % name)
    end = last_nonzero(heard) + 1
    at = find_stretch(recording, heard[h:h + PROBE], start)
    if at is None:
        earlier = find_stretch(recording, heard[h:h + PROBE], 0)
        check(False, "%s begins with %s" % (name, "sound that is not in the recording"
              if earlier is None else "a stretch heard before, at %.3f s" % (earlier / RATE)))
    r, inserted = at, 0
    while h < end:
        n = min(end - h, recording.size - r)
        k = first_difference(heard[h:h + n], recording[r:r + n])
        if k is None:
            check(n == end - h, "%s goes on past the recording's end" % name)
            r += n
            break
        h, r = h + k, r + k
        check(heard[h] == 0, "%s differs from the recording at %.3f s of it: a sample left "
              "out, heard again or changed" % (name, r / RATE))
        h2, r2 = first_nonzero(heard, h), first_nonzero(recording, r)
        inserted += (h2 - h) - (r2 - r)
        h, r = h2, r2
    return at, r, inserted


class LoopOnServer:
    """Context manager: a private PulseAudio server recording its monitor, and foxtone in tmux
    playing to it with --record, in the tone loop (key A, typed during the splash) with an
    identification every `interval` tones (the timing screen's count; None keeps the program's
    own)."""

    def __init__(self, workdir, interval=None):
        self.workdir = workdir
        self.interval = interval
        self.recording = os.path.join(workdir, "run.wav")
        self.pulse = None
        self.tmux = None
        self.program = None
        self.captures = []

    def __enter__(self):
        with open(os.path.join(self.workdir, "CW.DAT"), "wb") as f:
            f.write(MESSAGE)
        try:
            self.pulse = audio_harness.PrivatePulse().__enter__()
            self.start_capture()
            self.tmux = Tmux()
            self.program = LaunchedProgram(self.tmux, [binary(), "--record", self.recording],
                                           self.workdir, self.pulse.client_env())
            # Typed during the splash, the keys wait for the menu, and the loop follows the
            # motif at once, as the offline render places it.
            self.tmux.wait_for_text(SPLASH, timeout=30)
            if self.interval is not None:
                self.tmux.send_keys("D")
                self.tmux.send_literal(str(self.interval))
                self.tmux.send_keys("Enter")
                self.tmux.send_literal("20")
                self.tmux.send_keys("Enter", "x")
            self.tmux.send_keys("A")
            wait_for(lambda: all(not line.strip() for line in self.tmux.capture()[:25]),
                     "the tone loop's clear screen", timeout=30)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def start_capture(self):
        self.pulse.start_capture("capture-%d.f32" % len(self.captures))
        self.captures.append(self.pulse.capture_path)

    def usage(self):
        return usage(self.program.pid)

    def kill_server(self, outage_seconds):
        """Kills the sound server (SIGKILL), starts it again after `outage_seconds`, and records
        its monitor again; returns the seconds from its return (it answers) until the program's
        stream is back on it."""
        self.pulse.stop_daemon(kill=True)
        time.sleep(outage_seconds)
        self.pulse.start_daemon()
        returned = time.monotonic()

        def stream_on_server():
            return subprocess.run(
                ["pactl", "list", "short", "sink-inputs"], env=self.pulse.env,
                capture_output=True, text=True, timeout=10).stdout.strip()

        wait_for(stream_on_server, "the program's stream on the returned server", timeout=30)
        back = time.monotonic() - returned
        self.start_capture()
        return back

    def finish(self):
        """ESC ends the loop, ESC in the menu the program; it must end with status 0."""
        self.tmux.send_keys("Escape")
        self.tmux.wait_for_text(SPLASH, timeout=10)
        self.tmux.wait_for_text(MENU, timeout=20)
        self.tmux.send_keys("Escape")
        status = self.program.wait_status(timeout=20)
        check(status == "exit 0", "the program ended with %s" % status)
        self.pulse.stop_capture()

    def heard(self, index):
        """What the server's monitor recorded in capture `index` (float32, read from disk)."""
        return np.memmap(self.captures[index], dtype="<f4", mode="r")

    def __exit__(self, *exc):
        if self.tmux is not None:
            self.tmux.close()
        if self.pulse is not None:
            self.pulse.__exit__(None, None, None)
        return False


def check_against_render(workdir, recorded, interval=None):
    """The recorded loop, from its first tone to the last whole second before ESC, equals the
    offline render of the same loop placed after the recorded motif: every tone and every
    identification in the generator's order, none repeated, none left out. Returns the render's
    figures."""
    motif = first_nonzero(recorded)
    check(motif is not None, "the recording is silent")
    motif_period = period_of_sample(motif)
    first = sample_of_period(motif_period + MOTIF_PERIODS)
    begun = first_nonzero(recorded, first)
    check(begun is not None and period_of_sample(begun) == motif_period + MOTIF_PERIODS,
          "the loop began after the motif's rests (key A read late), where the render does "
          "not place it")
    # ESC takes effect as the next tone starts (at most 20 ticks), then come the motif's 91 ticks
    # and the menu: 8 s leaves all of that out.
    seconds = (recorded.size - first) // RATE - 8
    check(seconds > 0, "the recording holds no loop")
    args = [binary(), "--render", "loop.wav", "--minutes", repr(seconds / 60),
            "--motif-period", str(motif_period)]
    if interval is not None:
        args += ["--interval", str(interval), "--wpm", "20"]
    result = subprocess.run(args, cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=1800)
    check(result.returncode == 0, "the render failed: %s" % result.stderr)
    rendered = read_wav(os.path.join(workdir, "loop.wav"))
    os.remove(os.path.join(workdir, "loop.wav"))
    check(rendered.size == seconds * RATE, "the render holds %d samples" % rendered.size)
    check(recorded.size >= first + rendered.size, "the recording is shorter than its loop")
    mismatch = first_difference(recorded[first:first + rendered.size], rendered)
    check(mismatch is None, "the recorded loop leaves the generator's sequence %.3f s in" %
          ((mismatch or 0) / RATE))
    summary = RENDER_SUMMARY.search(result.stderr)
    check(summary is not None, "no summary from the render: %r" % result.stderr)
    return {"loop_seconds_compared": seconds, "tones": int(summary.group(1)),
            "identifications": int(summary.group(2))}


def check_against_generator(recorded, interval, dot_ticks=1, margin_seconds=8, level_db=0.0):
    """The recorded loop, from its first tone to the last whole second `margin_seconds` before
    the recording's end (ESC, the motif and the menu), equals the synthesis of the generator's
    tones with the identification's calls (a dot unit of `dot_ticks`) after every `interval` of
    them, queued back to back from where the recording's loop begins (a key read late at the
    menu, or a transmitter's lead, starts it after the motif's rests): every tone in the
    generator's order, none repeated, none left out; at --level `level_db`. Returns the
    figures."""
    check(render_tone_binary() is not None,
          "no bench/render_tone beside the foxtone binary to synthesize the generator's tones")
    motif = first_nonzero(recorded)
    check(motif is not None, "the recording is silent")
    motif_period = period_of_sample(motif)
    start = first_nonzero(recorded, sample_of_period(motif_period + MOTIF_PERIODS))
    check(start is not None, "no loop after the motif")
    loop_period = period_of_sample(start)
    first = sample_of_period(loop_period)
    # ESC takes effect as the next tone starts (at most 20 ticks), then come the motif's 91
    # ticks and the menu: 8 s leaves all of that out.
    seconds = (recorded.size - first) // RATE - margin_seconds
    check(seconds > 0, "the recording holds no loop")
    generator = Generator()
    calls, tones, identifications = [], 0, 0
    period = loop_period
    while sample_of_period(period) < first + seconds * RATE:
        call = generator.next()
        calls.append(call)
        period += periods_of_ticks(call[1])
        tones += 1
        if tones % interval == 0:
            for call in keyed(MESSAGE_TEXT, dot_ticks):
                calls.append(call)
                period += periods_of_ticks(call[1])
            identifications += 1
    end = first + seconds * RATE
    expected = offline([(motif_period, MOTIF_CALLS), (loop_period, calls)], end, level_db)
    mismatch = first_difference(recorded[first:end], expected[first:end])
    check(mismatch is None, "the recorded loop leaves the generator's sequence %.3f s in" %
          ((mismatch or 0) / RATE))
    return {"loop_seconds_compared": seconds, "tones": tones,
            "identifications": identifications,
            "loop_after_motif_periods": loop_period - motif_period - MOTIF_PERIODS}


def server_kills(workdir, kills, playing_seconds=3.0, outage_seconds=1.0):
    """The sound server killed `kills` times while the loop plays (with an identification every
    20 tones, so that kills also land in identifications). After each return the program's
    stream must be back within 3 s; what the server heard must be the recording from a point
    later than the one heard before on (the stream goes on where it was, nothing replayed or
    left out; silence the server put in is counted); the
    recording must be the generator's sequence; fds and threads as before the first kill.
    Returns the figures."""
    interval = 20
    backs, usages = [], []
    with LoopOnServer(workdir, interval) as run:
        for k in range(kills):
            # Kills land at other points of the tones and identifications each time.
            time.sleep(playing_seconds + 0.37 * (k % 4))
            usages.append(run.usage())
            backs.append(run.kill_server(outage_seconds))
        time.sleep(playing_seconds)
        usages.append(run.usage())
        run.finish()
        recorded = read_wav(run.recording)
        places, inserted = [], []
        end = 0
        for index in range(len(run.captures)):
            heard = as_stream_samples(np.asarray(run.heard(index)))
            check(heard is not None, "capture %d holds samples the program did not send" % index)
            at, end, silence = follow_heard(recorded, heard, end, "capture %d" % index)
            places.append(round(at / RATE, 3))
            inserted.append(silence)
    check(max(backs) <= 3.0, "the stream came back %.2f s after the server" % max(backs))
    for name in ("fds", "threads"):
        values = sorted({u[name] for u in usages})
        check(len(values) == 1, "%s changed across the kills: %s" % (name, values))
    figures = check_against_generator(recorded, interval)
    figures.update({"kills": kills, "back_seconds": [round(b, 3) for b in backs],
                    "back_seconds_max": round(max(backs), 3), "heard_from_seconds": places,
                    "silence_put_in_samples": inserted,
                    "fds": usages[0]["fds"], "threads": usages[0]["threads"],
                    "rss_kb": [u["rss_kb"] for u in usages]})
    return figures
