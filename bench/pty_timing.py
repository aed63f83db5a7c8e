#!/usr/bin/python3
"""Start-up, key latency and memory of foxtone, measured from a pseudo-terminal: the time is
taken when the program's own bytes arrive on the pty (no screen capture, no polling).

- start-up: fork+exec to the first byte of the splash (the first output holding its border),
  with --silent and, when PulseAudio is installed, through a private PulseAudio server; against
  /bin/sh printing the same bytes from a file, in the same run;
- keys: from a key byte written to the pty to the first byte of the reaction: E in the menu (the
  splash begins), a digit in the timing screen's entry (its echo), ESC in the tone loop (the
  splash begins as the next tone starts: a wait for the tone by design, reported apart);
- memory: the resident set of foxtone in the tone loop after --loop-seconds, or sampled each
  minute over --hours.

    bench/pty_timing.py [--foxtone BUILD/foxtone] [--starts 30] [--tries 100]
                        [--loop-seconds 20] [--hours H] [--only startup|keys|memory]
                        [--baseline OTHER_FOXTONE]

Prints one JSON object with median, min and max of each (milliseconds; kB for memory).
"""

import argparse
import json
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import time

import fcntl
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import audio_harness  # noqa: E402

SPLASH_MARK = b"*****"
MENU_MARK = b"ENTER"


class Pty:
    """A program on its own 80x25 pty; `spawned` is the perf_counter time just before exec."""

    def __init__(self, argv, cwd, env=None):
        self.spawned = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execve(argv[0], argv, env if env is not None else os.environ)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.seen = b""

    def read(self, timeout):
        """The bytes that arrive within `timeout` s (b"" if none) and the time the first came."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b"", None
        at = time.perf_counter()
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return b"", None
        self.seen += data
        return data, at

    def wait_for(self, mark, timeout=30.0):
        """Reads until `mark` has come; returns the time of the read that brought it."""
        end = time.perf_counter() + timeout
        start = len(self.seen)
        while time.perf_counter() < end:
            data, at = self.read(0.5)
            if data and mark in self.seen[max(0, start - len(mark)):]:
                return at
        raise TimeoutError("no %r from the program" % mark)

    def quiet(self, seconds=0.15):
        """Reads until nothing comes for `seconds`."""
        while self.read(seconds)[0]:
            pass

    def key(self, byte, timeout=10.0):
        """Writes one key; the ms until the first byte of the reaction."""
        self.quiet(0.02)
        written = time.perf_counter()
        os.write(self.fd, byte)
        data, at = self.read(timeout)
        if not data:
            raise TimeoutError("no reaction to %r" % byte)
        return (at - written) * 1000.0

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        while True:
            try:
                self.read(0.05)
                pid, _ = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:
                break
            if pid:
                break
        os.close(self.fd)


def spread(values):
    return {"median": round(statistics.median(values), 3), "min": round(min(values), 3),
            "max": round(max(values), 3), "n": len(values)}


def first_splash(argv, cwd, env=None):
    """ms from fork+exec to the read that brought the splash border, and the bytes until then."""
    program = Pty(argv, cwd, env)
    try:
        at = program.wait_for(SPLASH_MARK, 10.0)
        return (at - program.spawned) * 1000.0, program.seen
    finally:
        program.close()


def measure_startup(foxtone, workdir, starts, baseline=None):
    _, splash = first_splash([foxtone, "--silent"], workdir)
    splash_file = os.path.join(workdir, "splash.bin")
    with open(splash_file, "wb") as f:
        f.write(splash)
    shell = ["/bin/sh", "-c", "cat splash.bin; sleep 1"]
    cases = {"foxtone_silent": ([foxtone, "--silent"], None), "sh_same_bytes": (shell, None)}
    if baseline:
        cases["baseline_silent"] = ([baseline, "--silent"], None)
    results = {name: [] for name in cases}
    pulse = None
    if not audio_harness.tools_missing():
        pulse = audio_harness.PrivatePulse().__enter__()
        cases["foxtone_pulseaudio"] = ([foxtone], pulse.env)
        results["foxtone_pulseaudio"] = []
    try:
        for _ in range(starts):  # side by side: one of each per round
            for name, (argv, env) in cases.items():
                results[name].append(first_splash(argv, workdir, env)[0])
    finally:
        if pulse is not None:
            pulse.__exit__(None, None, None)
    summary = {name: spread(values) for name, values in results.items()}
    for name in results:
        if name != "sh_same_bytes":
            ratios = [f / s for f, s in zip(results[name], results["sh_same_bytes"])]
            summary[name + "_over_sh"] = spread(ratios)
    return summary


def at_menu(foxtone, workdir):
    program = Pty([foxtone, "--silent"], workdir)
    program.wait_for(MENU_MARK, 30.0)
    program.quiet()
    return program


def measure_keys(foxtone, workdir, tries, loop_tries, parallel):
    results = {"e_in_menu": [], "digit_in_entry": [], "esc_in_loop": []}
    # E restarts with the splash and its motif (about 5 s): several programs take turns.
    programs = [at_menu(foxtone, workdir) for _ in range(parallel)]
    try:
        while len(results["e_in_menu"]) < tries:
            turn = programs[:tries - len(results["e_in_menu"])]
            for program in turn:
                results["e_in_menu"].append(program.key(b"E"))
            for program in turn:
                program.wait_for(MENU_MARK, 30.0)
                program.quiet()
        # D opens the timing screen; a digit echoes, a backspace takes it back.
        program = programs[0]
        program.key(b"D")
        program.wait_for(b"count", 10.0)
        program.quiet()
        for i in range(tries):
            results["digit_in_entry"].append(program.key(b"1234567890"[i % 10:i % 10 + 1]))
            program.key(b"\x7f")
        program.close()
        programs = programs[1:]
        # A starts the loop; ESC brings the splash back as the next tone starts.
        while len(results["esc_in_loop"]) < loop_tries:
            turn = programs[:loop_tries - len(results["esc_in_loop"])]
            for program in turn:
                program.key(b"A")  # the loop clears the screen at once
                program.quiet(0.3)
            for program in turn:
                results["esc_in_loop"].append(program.key(b"\x1b", 30.0))
            for program in turn:
                program.wait_for(MENU_MARK, 30.0)
                program.quiet()
    finally:
        for program in programs:
            program.close()
    return {name: spread(values) for name, values in results.items()}


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure_memory(foxtone, workdir, loop_seconds, hours):
    program = at_menu(foxtone, workdir)
    try:
        menu = rss_kb(program.pid)
        program.key(b"A")
        samples = []
        if hours:
            end = time.monotonic() + hours * 3600.0
            while time.monotonic() < end:
                program.quiet(1.0) if False else time.sleep(60.0)
                program.quiet(0.01)
                samples.append(rss_kb(program.pid))
        else:
            time.sleep(loop_seconds)
            program.quiet(0.01)
            samples.append(rss_kb(program.pid))
        return {"menu_rss_kb": menu, "loop_rss_kb": spread(samples),
                "loop_seconds": hours * 3600.0 if hours else loop_seconds}
    finally:
        program.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--foxtone", default=os.path.join(HERE, "..", "build", "foxtone"))
    parser.add_argument("--starts", type=int, default=30)
    parser.add_argument("--tries", type=int, default=100)
    parser.add_argument("--loop-tries", type=int, default=20)
    parser.add_argument("--parallel", type=int, default=6)
    parser.add_argument("--loop-seconds", type=float, default=20.0)
    parser.add_argument("--hours", type=float, default=0.0)
    parser.add_argument("--only", choices=["startup", "keys", "memory"])
    parser.add_argument("--baseline", help="another foxtone binary, started in the same rounds")
    args = parser.parse_args()
    foxtone = os.path.abspath(args.foxtone)

    workdir = tempfile.mkdtemp(prefix="foxtone-pty-")
    summary = {}
    try:
        with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
            f.write(b"DE N0CALL\r\n")
        if args.only in (None, "startup"):
            summary["startup_ms"] = measure_startup(foxtone, workdir, args.starts,
                                                    args.baseline and os.path.abspath(args.baseline))
        if args.only in (None, "keys"):
            summary["key_ms"] = measure_keys(foxtone, workdir, args.tries, args.loop_tries,
                                             args.parallel)
        if args.only in (None, "memory"):
            summary["memory"] = measure_memory(foxtone, workdir, args.loop_seconds, args.hours)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
