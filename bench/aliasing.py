#!/usr/bin/python3
"""Aliasing of the synthesis at 48 kHz: steady tones over the pitches 40..19999 Hz are rendered
with render_tone, and the strongest spur of each is measured in dB below its fundamental (dBc).
A spur is anything that is not an odd harmonic of the true pitch 1193180/d below half the rate
(those are the square wave itself) and not DC.

    bench/aliasing.py [--render BUILD/bench/render_tone] [--every N] [--sox-every N]

Every pitch the arguments 40..19999 can give is measured: 2086 divisors (--every N takes every
Nth of them). Prints the worst spur per octave and overall, then one JSON line; exits 1 when
the worst is above -60 dBc. For comparison, sox's naive square (`sox -n synth square`) at the
same true pitches (every 20th of them unless --sox-every says otherwise), measured the same way.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

import numpy as np

RATE = 48000
TIMER_HZ = 1193180
TONE_TICKS = 20  # 660 periods, 1.133 s
TONE_PERIODS = 660
WINDOW = 32768  # samples analysed, from the middle of each tone
OFFSET = 8000  # samples into the tone: well past the fade-in
MASK_BINS = 6  # a Blackman-Harris main lobe is 4 bins wide each side
LIMIT_DBC = -60.0


def sample_of_period(period):
    return period * 2048 * RATE // TIMER_HZ


def default_render():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "build", "bench", "render_tone")


def pitches(every):
    """One hz argument per divisor that 40..19999 reach, ascending in pitch."""
    chosen = {}
    for hz in range(40, 20000):
        chosen.setdefault(TIMER_HZ // hz, hz)
    return sorted(chosen.values())[::every]


def blackman_harris(n):
    x = 2.0 * np.pi * np.arange(n) / n
    return 0.35875 - 0.48829 * np.cos(x) + 0.14128 * np.cos(2 * x) - 0.01168 * np.cos(3 * x)


def worst_spur(segment, f0, window):
    spectrum = np.abs(np.fft.rfft(segment * window))
    freqs = np.arange(spectrum.size) * RATE / segment.size
    bin_hz = RATE / segment.size
    f0_bin = int(round(f0 / bin_hz))
    carrier = spectrum[max(0, f0_bin - MASK_BINS):f0_bin + MASK_BINS + 1].max()
    mask = np.ones(spectrum.size, dtype=bool)
    mask[:MASK_BINS + 1] = False
    for k in range(1, int((RATE / 2) / f0) + 1, 2):
        centre = int(round(k * f0 / bin_hz))
        mask[max(0, centre - MASK_BINS):centre + MASK_BINS + 1] = False
    if not mask.any():
        return -300.0, 0.0
    rest = np.where(mask, spectrum, 0.0)
    i = int(rest.argmax())
    return 20.0 * np.log10(max(rest[i], 1e-30) / carrier), float(freqs[i])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", default=default_render())
    parser.add_argument("--every", type=int, default=1)
    parser.add_argument("--batch", type=int, default=100)
    parser.add_argument("--sox-every", type=int, default=20,
                        help="a naive square from sox for every Nth pitch, 0 for none")
    args = parser.parse_args()

    hzs = pitches(args.every)
    window = blackman_harris(WINDOW)
    results = []  # (dBc, spur Hz, hz argument, true pitch)
    for start in range(0, len(hzs), args.batch):
        batch = hzs[start:start + args.batch]
        command = [args.render] + ["%d:%d" % (hz, TONE_TICKS) for hz in batch]
        raw = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
        samples = np.frombuffer(raw, dtype=np.float32).astype(np.float64)
        for i, hz in enumerate(batch):
            first = sample_of_period(i * TONE_PERIODS) + OFFSET
            segment = samples[first:first + WINDOW]
            f0 = TIMER_HZ / (TIMER_HZ // hz)
            dbc, spur_hz = worst_spur(segment, f0, window)
            results.append((dbc, spur_hz, hz, f0))

    print("octave (Hz)        tones  worst dBc  at pitch   spur at")
    edges = [40 * 2 ** k for k in range(10)] + [20000]
    for low, high in zip(edges, edges[1:]):
        band = [r for r in results if low <= r[3] < high]
        if band:
            w = max(band)
            print("%6d-%-6d   %7d   %8.1f  %8.1f  %8.1f" % (low, high, len(band), w[0], w[3], w[1]))
    sox = []
    if args.sox_every and shutil.which("sox"):
        for hz in hzs[::args.sox_every]:
            f0 = TIMER_HZ / (TIMER_HZ // hz)
            raw = subprocess.run(
                ["sox", "-V1", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "floating-point",
                 "-t", "raw", "-", "synth", "%.6f" % ((OFFSET + WINDOW) / RATE + 0.1), "square",
                 "%.6f" % f0, "vol", "0.44"], check=True, stdout=subprocess.PIPE).stdout
            samples = np.frombuffer(raw, dtype=np.float32).astype(np.float64)
            sox.append(worst_spur(samples[OFFSET:OFFSET + WINDOW], f0, window) + (f0,))
        w = max(sox)
        print("naive square (sox synth square) at %d of the pitches: worst spur %.1f dBc at pitch "
              "%.1f Hz, median %.1f dBc" % (len(sox), w[0], w[2], float(np.median([x[0] for x in sox]))))
    worst = max(results)
    print("worst spur %.1f dBc: pitch %.1f Hz (hz %d), spur at %.1f Hz; %d tones measured"
          % (worst[0], worst[3], worst[2], worst[1], len(results)))
    print(json.dumps({"tones": len(results), "worst_dbc": round(worst[0], 2),
                      "worst_pitch_hz": round(worst[3], 2), "spur_hz": round(worst[1], 1),
                      "limit_dbc": LIMIT_DBC,
                      "sox_naive_worst_dbc": round(max(sox)[0], 2) if sox else None,
                      "sox_naive_median_dbc": (round(float(np.median([x[0] for x in sox])), 2)
                                               if sox else None)}))
    return 0 if worst[0] <= LIMIT_DBC else 1


if __name__ == "__main__":
    sys.exit(main())
