#!/usr/bin/python3
"""CPU of the tone player against sox's `play` on the same random stream, both through ALSA
`default` into one private PulseAudio null sink whose monitor is recorded, in the same run.

    bench/cpu_compare.py --play-tones BUILD/bench/play_tones [--seconds 40] [--rounds 5]
                         [--buffer-ms N] [--seed 1] [--idle-seconds 10]

A warm-up run of the tone player plays `--random N SEED` (N chosen to last `--seconds`) and
writes its offline synthesis; sox then plays exactly that stream from the raw file. Each round
lets the server idle for `--idle-seconds`, then runs both players, in turns (odd rounds start
with sox). Per run: the player's CPU (utime + stime of all its threads, from wait4) over its
wall time, the sound server's CPU in the same window (/proc/PID/stat of the daemon before and
after), and the player's voluntary context switches per second. Prints one JSON object:
min/median/max over the rounds, the ratios of the medians (tone player / sox: below 1 means the
tone player costs less), the server's CPU with nobody playing (and what each player adds to
that of its round), the device sizes the tone player reports, and the buffer latency the
server reports for each player's stream during the warm-ups.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import audio_harness  # noqa: E402

RATE = 48000
PERIOD_SECONDS = 2048 / 1193180
HZ = os.sysconf("SC_CLK_TCK")


def random_count(seconds, seed):
    """How many tones of play_tones' `--random COUNT SEED` last at least `seconds`."""
    state = seed & 0xFFFFFFFF
    periods = 0
    count = 0

    def draw():
        nonlocal state
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        return state >> 8

    while periods * PERIOD_SECONDS < seconds:
        if draw() % 8 != 0:
            draw()  # the pitch
        ticks = 0.5 * (1 + draw() % 16)
        units = int(22 * ticks + 0.5)
        periods += units + units // 2
        count += 1
    return count


def cpu_ticks(pid):
    """utime + stime of a process, all its threads, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        # Fields after the command name, which is in parentheses and may hold spaces.
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def thread_switches(pid):
    """{tid: (name, voluntary, involuntary)} of the threads alive now."""
    found = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return found
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            found[int(tid)] = (status["Name"].strip(), int(status["voluntary_ctxt_switches"]),
                               int(status["nonvoluntary_ctxt_switches"]))
        except (FileNotFoundError, ProcessLookupError, KeyError, ValueError):
            pass
    return found


def run_measured(argv, env, server_pid, probe=None):
    """Runs argv to its end. Returns the figures of the run and the player's stdout; with
    `probe`, calls it once, 4 s into the run, and adds what it returns as "probe"."""
    out = tempfile.TemporaryFile()
    probed = None
    server_before = cpu_ticks(server_pid)
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.DEVNULL)
    threads = {}
    while True:
        # The last look at each thread; threads that end before the process keep their last.
        threads.update(thread_switches(process.pid))
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            break
        if probe and probed is None and time.monotonic() - start > 4:
            probed = probe()
        time.sleep(0.25)
    wall = time.monotonic() - start
    server_used = (cpu_ticks(server_pid) - server_before) / HZ
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed with status %d" % (argv[0], status))
    out.seek(0)
    cpu = usage.ru_utime + usage.ru_stime
    by_thread = {}
    for tid in sorted(threads):
        name, voluntary, _ = threads[tid]
        label = "main" if tid == process.pid else name
        while label in by_thread:
            label += "+"
        by_thread[label] = voluntary
    return {
        "wall_s": wall,
        "cpu_percent": 100 * cpu / wall,
        "server_cpu_percent": 100 * server_used / wall,
        "voluntary_switches_per_s": usage.ru_nvcsw / wall,
        "involuntary_switches_per_s": usage.ru_nivcsw / wall,
        # Threads in the order they were started; a name met again gets a "+".
        "voluntary_switches_per_s_by_thread": {n: round(v / wall, 1)
                                              for n, v in by_thread.items()},
        "probe": probed,
    }, out.read().decode(errors="replace")


def spread(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def rounded(value):
    if isinstance(value, float):
        return round(value, 4)
    if isinstance(value, dict):
        return {k: rounded(v) for k, v in value.items()}
    if isinstance(value, list):
        return [rounded(v) for v in value]
    return value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--play-tones", default=audio_harness.play_tones_binary())
    parser.add_argument("--seconds", type=float, default=40.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--buffer-ms", type=int, default=None,
                        help="the tone player's device buffer (default: its own)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--idle-seconds", type=float, default=10.0,
                        help="the server's CPU with only the monitor's reader, in each round")
    args = parser.parse_args()
    if not args.play_tones:
        sys.exit("give --play-tones BUILD/bench/play_tones")

    count = random_count(args.seconds, args.seed)
    tone_argv = [args.play_tones, "--device", "default", "--tail-ms", "0"]
    if args.buffer_ms is not None:
        tone_argv += ["--buffer-ms", str(args.buffer_ms)]
    tone_argv += ["--random", str(count), str(args.seed)]
    names = ("tone_player", "sox_play")
    runs = {name: [] for name in names}
    reports = []
    with audio_harness.PrivatePulse() as pulse:
        stream_path = os.path.join(pulse.dir, "stream.s16")
        sox_argv = ["play", "-q", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                    "-c", "1", stream_path]
        sox_env = dict(pulse.env, AUDIODRIVER="alsa", AUDIODEV="default")
        server = pulse.daemon.pid
        # The monitor's reader keeps the null sink at a short latency, as a sound card would.
        pulse.start_capture()
        # The warm-up writes the stream that sox plays; it is not counted. Warm-ups show how
        # much each player keeps buffered in the server.
        def latency():
            return audio_harness.buffer_latency_ms(pulse.env)
        warm, warm_report = run_measured(tone_argv + ["--offline", stream_path], pulse.env,
                                         server, latency)
        warm_report = json.loads(warm_report)
        sox_warm, _ = run_measured(sox_argv + ["trim", "0", "6"], sox_env, server, latency)
        server_idle = []
        for round_index in range(args.rounds):
            # The server with nobody playing, in each round: the load of the machine drifts.
            before, start = cpu_ticks(server), time.monotonic()
            time.sleep(args.idle_seconds)
            server_idle.append(100 * (cpu_ticks(server) - before) / HZ /
                               (time.monotonic() - start))
            order = names if round_index % 2 == 0 else names[::-1]
            for name in order:
                if name == "tone_player":
                    figures, report = run_measured(tone_argv, pulse.env, server)
                    reports.append(json.loads(report))
                else:
                    figures, _ = run_measured(sox_argv, sox_env, server)
                runs[name].append(figures)
        pulse.stop_capture()
        stream_seconds = os.path.getsize(stream_path) / 2 / RATE

    summary = {
        "stream": "play_tones --random %d %d" % (count, args.seed),
        "stream_seconds": stream_seconds,
        "rounds": args.rounds,
        "buffer_ms_asked": args.buffer_ms,
        "device_buffer_samples": sorted({r["deviceBufferSamples"] for r in reports}),
        "device_period_samples": sorted({r["devicePeriodSamples"] for r in reports}),
        "underruns": [r["underruns"] for r in reports],
        "device_failures": [r["deviceFailures"] for r in reports],
        "queue_gaps": [r["queueGaps"] for r in reports],
        "min_device_fill_samples": [r["minDeviceFillSamples"] for r in reports],
        "server_idle_cpu_percent": spread(server_idle),
        "warm_up_underruns": warm_report["underruns"],
        "tone_player_server_buffer_ms": warm["probe"],
        "sox_play_server_buffer_ms": sox_warm["probe"],
    }
    for name in names:
        for key in ("cpu_percent", "server_cpu_percent", "voluntary_switches_per_s",
                    "involuntary_switches_per_s", "wall_s"):
            summary["%s_%s" % (name, key)] = spread([r[key] for r in runs[name]])
        summary[name + "_runs"] = [{k: v for k, v in r.items() if k != "probe"}
                                   for r in runs[name]]
    for name in names:
        summary[name + "_server_cpu_percent_above_idle"] = spread(
            [r["server_cpu_percent"] - idle for r, idle in zip(runs[name], server_idle)])
    for key in ("cpu_percent", "server_cpu_percent", "server_cpu_percent_above_idle",
                "voluntary_switches_per_s"):
        ours = summary["tone_player_%s" % key]["median"]
        theirs = summary["sox_play_%s" % key]["median"]
        summary["ratio_" + key] = ours / theirs if theirs > 0 else None
    print(json.dumps(rounded(summary)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
