"""The sound output on a real sound server: tones played through ALSA `default` into a private
PulseAudio null sink, its monitor recorded with parec, must equal the offline synthesis of the
same tones bit for bit, without a single sample of gap, also with every core busy. The WAV
recording of the same run must equal it too."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_harness  # noqa: E402

PLAY_TONES = audio_harness.play_tones_binary()

# A new stream's first few milliseconds do not reach the null sink's monitor (aplay loses them
# just the same), so every list starts with a rest: the comparison begins at the first sound.
LEAD_IN = ["32767:5"]
# Low, middle and high pitches, the edges of the range, rests and silences between tones,
# fractional lengths and a refused pitch.
TONE_LIST = LEAD_IN + [
    "1000:5", "0:2", "1200:3.5", "32767:1", "15000:2", "40:1.5", "19999:0.5", "37:1",
    "440:0.75", "441:0.75", "5:1", "3000:1", "0:0.5", "880:2",
]


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 48000)
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


@unittest.skipIf(audio_harness.tools_missing(), "missing: %s" % audio_harness.tools_missing())
@unittest.skipIf(PLAY_TONES is None, "bench/play_tones is not built")
class PulseTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="foxtone-audio-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def play(self, pulse, tones, extra=()):
        wav = os.path.join(self.dir, "rec.wav")
        offline = os.path.join(self.dir, "offline.s16")
        run = subprocess.run(
            [PLAY_TONES, "--device", "default", "--record", wav, "--offline", offline,
             *extra, *tones],
            env=pulse.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        stats = json.loads(run.stdout)
        return stats, np.fromfile(offline, dtype="<i2"), read_wav(wav)

    def check_run(self, pulse, tones, extra=()):
        pulse.start_capture()
        stats, offline, recorded = self.play(pulse, tones, extra)
        captured = pulse.stop_capture()

        self.assertEqual(stats["notice"], "", stats)
        self.assertEqual(stats["deviceFailures"], 0, stats)
        # Each tone was queued to start exactly where the one before ended.
        self.assertEqual(stats["queueGaps"], 0, stats)
        # The recording is the stream itself, from its first sample.
        self.assertEqual(len(recorded), stats["renderedSamples"])
        np.testing.assert_array_equal(recorded, offline)

        # The device gets 16-bit samples; the sink turns them into floats by x / 32768.
        result = audio_harness.compare_aligned(offline.astype(np.float32) / 32768, captured)
        self.assertGreater(result["length"], 48000 // 2, result)
        self.assertEqual(result["gap_samples"], 0, result)
        self.assertTrue(result["equal"], result)
        self.assertEqual(stats["underruns"], 0, stats)
        return stats, result

    def test_tone_list_is_captured_bit_for_bit(self):
        with audio_harness.PrivatePulse() as pulse:
            stats, _ = self.check_run(pulse, TONE_LIST)
        self.assertEqual(stats["refused"], 1, stats)  # 5 Hz
        self.assertEqual(stats["tones"], len(TONE_LIST) - 1, stats)

    def test_every_buffer_size_plays_gapless_and_ends(self):
        # Sizes the device rounds to other multiples than the synthesis uses (41 ms gives a
        # buffer of 1968 frames and periods of 656 on PulseAudio) and long periods, where
        # short tones must still follow each other: the Morse dot and its space.
        dots = ["1200:0.5", "32767:0.5"] * 20
        for buffer_ms in (20, 41, 64, 100, 250, 1000):
            with self.subTest(buffer_ms=buffer_ms):
                with audio_harness.PrivatePulse() as pulse:
                    stats, _ = self.check_run(pulse, LEAD_IN + TONE_LIST[1:] + dots,
                                              ["--buffer-ms", str(buffer_ms)])
                self.assertEqual(stats["reopens"], 0, stats)
                # What is heard lags what is queued by the device's buffer, and the server's
                # short latency behind it.
                self.assertGreaterEqual(stats["heardLagSamples"], 0, stats)
                self.assertLessEqual(stats["heardLagSamples"],
                                     stats["deviceBufferSamples"] + 48000 // 10, stats)

    def test_idle_sink_is_a_slow_consumer_not_a_failure(self):
        # Nobody records the null sink: it sleeps in blocks of up to 2 s and takes what it owes
        # at once. The device is slow, not stalled: no failure, no reopen, nothing dropped.
        with audio_harness.PrivatePulse() as pulse:
            stats, offline, recorded = self.play(pulse, LEAD_IN + ["1000:5", "0:20", "880:5"])
        self.assertEqual(stats["deviceFailures"], 0, stats)
        self.assertEqual(stats["reopens"], 0, stats)
        self.assertEqual(stats["notice"], "", stats)
        np.testing.assert_array_equal(recorded, offline)

    def test_no_gap_with_every_core_busy(self):
        stress = shutil.which("stress-ng")
        if stress is None:
            self.skipTest("stress-ng is not installed")
        with audio_harness.PrivatePulse() as pulse:
            load = subprocess.Popen(
                [stress, "--cpu", str(os.cpu_count() or 1), "--timeout", "60s", "--quiet"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.check_run(pulse, LEAD_IN + ["--random", "60", "7"])
            finally:
                load.terminate()
                load.wait(timeout=10)

    def test_lost_server_keeps_the_stream_in_time_and_is_found_again(self):
        # About 4.5 s of tones; the server goes away after 1 s and comes back 1 s later.
        tones = LEAD_IN + ["1000:10"] * 8
        wav = os.path.join(self.dir, "rec.wav")
        offline = os.path.join(self.dir, "offline.s16")
        with audio_harness.PrivatePulse() as pulse:
            pulse.start_capture()
            player = subprocess.Popen(
                [PLAY_TONES, "--record", wav, "--offline", offline, *tones],
                env=pulse.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                time.sleep(1.0)
                pulse.stop_daemon()
                time.sleep(1.0)
                pulse.start_daemon()
                pulse.start_capture()
                out, err = player.communicate(timeout=60)
            finally:
                if player.poll() is None:
                    player.kill()
                    player.wait()
        self.assertEqual(player.returncode, 0, err)
        stats = json.loads(out)
        self.assertGreaterEqual(stats["deviceFailures"], 1, stats)
        self.assertGreaterEqual(stats["reopens"], 1, stats)
        self.assertEqual(stats["queueGaps"], 0, stats)
        # Timed by the system clock meanwhile, the list took as long as its tones last. The
        # restarted server's null sink may first sleep a block of up to 2 s before it takes
        # anything; the device is the clock, so that is added, not a stall.
        length = 85 * 33 * 2048 / 1193180
        self.assertGreater(stats["seconds"], length, stats)
        self.assertLess(stats["seconds"], length + 1.5 + 2.0, stats)
        # The recording went on through the gap, sample for sample.
        np.testing.assert_array_equal(read_wav(wav), np.fromfile(offline, dtype="<i2"))


@unittest.skipIf(PLAY_TONES is None, "bench/play_tones is not built")
class WithoutServerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="foxtone-audio-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_tones(self, args, tones=TONE_LIST):
        offline = os.path.join(self.dir, "offline.s16")
        run = subprocess.run([PLAY_TONES, "--offline", offline, *args, *tones],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout), np.fromfile(offline, dtype="<i2")

    def test_silent_recording_equals_synthesis(self):
        wav = os.path.join(self.dir, "silent.wav")
        stats, offline = self.run_tones(["--silent", "--record", wav])
        self.assertEqual(stats["renderedSamples"], len(offline))
        self.assertEqual(stats["queueGaps"], 0, stats)
        np.testing.assert_array_equal(read_wav(wav), offline)
        # The list lasts about 1.3 s; timed by the system clock it must take about as long.
        self.assertGreater(stats["seconds"], 1.0, stats)

    def test_alsa_file_plugin_receives_the_stream(self):
        # ALSA's file plugin writes what the program sends, with no sound server involved. It
        # has no clock: once that is found, the stream is timed by the system clock and still
        # sent whole, so the file holds every sample up to the silence after the last tone.
        for buffer_ms in (20, 41, 64, 100, 250, 1000):
            with self.subTest(buffer_ms=buffer_ms):
                raw = os.path.join(self.dir, "device.raw")
                stats, offline = self.run_tones(
                    ["--device", "file:FILE=%s,FORMAT=raw" % raw, "--tail-ms", "0",
                     "--buffer-ms", str(buffer_ms)], TONE_LIST * 2)
                sent = np.fromfile(raw, dtype="<i2")
                # A device that starts gets 10 ms of silence of its own first.
                pad = 48000 // 100
                self.assertEqual(np.count_nonzero(sent[:pad]), 0)
                sent = sent[pad:]
                self.assertLessEqual(len(sent), len(offline))
                np.testing.assert_array_equal(sent, offline[:len(sent)])
                self.assertEqual(np.count_nonzero(offline[len(sent):]), 0,
                                 "the file misses sound")
                self.assertEqual(stats["queueGaps"], 0, stats)

    def test_device_without_a_clock_is_timed_by_the_system_clock(self):
        stats, offline = self.run_tones(["--device", "null"], TONE_LIST * 3)
        self.assertEqual(stats["notice"],
                         "Sound device keeps no time, timed by the system clock: null", stats)
        # About 4 s of tones: what the device swallowed before it was found out (half a
        # second and a buffer) may go faster than real time, the rest may not.
        length = len(offline) / 48000
        self.assertGreater(stats["seconds"], length - 1.0, stats)
        self.assertEqual(stats["queueGaps"], 0, stats)

    def test_missing_device_runs_silent_with_a_reason(self):
        stats, offline = self.run_tones(["--device", "hw:CARD=foxtone_no_such_card"])
        self.assertTrue(stats["notice"].startswith(
            "Running silent, no sound device: hw:CARD=foxtone_no_such_card: "), stats)
        self.assertEqual(stats["renderedSamples"], len(offline))


if __name__ == "__main__":
    unittest.main()
