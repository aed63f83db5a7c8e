#!/usr/bin/python3
"""Instructions per second of stream, counted rather than timed, for each synthesis path.

An emulator's times say nothing of a Raspberry Pi, and a shared machine's times little of
itself; executed instructions are the same on every run. The x86-64 build is counted with
valgrind (callgrind's total of instructions executed); the arm64 build under qemu's user mode
with its logs of every block it translates (`-d in_asm`: the block's instructions) and every
block it runs (`-d exec,nochain`: each run of a block, unchained so that none goes unseen).
Each work is counted at two lengths and the difference taken, so that what the program's start
costs falls out.

    bench/instruction_counts.py [--native build] [--arm64 build-arm64] [--seconds 10,40]
                                [--render-minutes 1,3] [--ipc 1,2]

Counts bench/stream_cost (the synthesis of the tone loop's random stream and of a held 20 kHz
tone, and the conversion to 16-bit PCM, 10 ms blocks as the device takes them) on every path
each build has, and `foxtone --render` of the loop with an identification every 150 tones into
a WAV file (all the program does for a render: the loop's draws, the identification, the
synthesis, the conversion, libsndfile). For arm64 it estimates the share of one core of a
Raspberry Pi 4 (Cortex-A72 at 1.5 GHz) from instructions per cycle in the range given. Prints
one JSON object.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PI4_HZ = 1.5e9
MESSAGE = b'"DE Q0RTY/7 FOX "\r\n'


def is_arm64(program):
    with open(program, "rb") as f:
        header = f.read(20)
    return header[:4] == b"\x7fELF" and int.from_bytes(header[18:20], "little") == 183


def count_native(command, cwd):
    """Instructions executed by `command` (and nothing it starts), by callgrind."""
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
                            command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, check=True)
    match = re.search(r"Collected : (\d+)", result.stderr)
    if not match:
        raise RuntimeError("callgrind gave no count: %s" % result.stderr[-500:])
    return int(match.group(1))


def count_emulated(command, cwd, qemu):
    """Instructions executed by the arm64 `command` under qemu's user mode."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        [qemu, "-d", "in_asm,exec,nochain", "-D", "/dev/fd/%d" % write_end] + command, cwd=cwd,
        stdout=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    sizes = {}  # block's first address -> its instructions
    executed = 0
    block_start = None
    block_size = 0
    with os.fdopen(read_end, "rb", buffering=1 << 20) as log:
        for line in log:
            first = line[:1]
            if first == b"T":  # Trace 0: host [flags/pc/...]
                if line.startswith(b"Trace"):
                    pc = int(line[line.index(b"[") + 1:line.index(b"]")].split(b"/")[1], 16)
                    executed += sizes[pc]
            elif first == b"0":  # 0xADDRESS:  encoding  instruction
                if block_start is None:
                    block_start = int(line[:line.index(b":")], 16)
                block_size += 1
            elif block_start is not None:  # the blank line that ends a block
                sizes[block_start] = block_size
                block_start = None
                block_size = 0
    if process.wait() != 0:
        raise RuntimeError("%s failed under qemu" % command)
    return executed


def counter(program, qemu):
    if is_arm64(program):
        return lambda command, cwd: count_emulated(command, cwd, qemu)
    return count_native


def per_second(count, program, make_command, lengths, cwd, seconds_of):
    """Instructions per second of stream: the difference between the two lengths."""
    short, long_ = (count(make_command(length), cwd) for length in lengths)
    return (long_ - short) / (seconds_of(lengths[1]) - seconds_of(lengths[0]))


def paths_of(program, qemu):
    paths = []
    for path in ("generic", "sse", "avx", "neon"):
        command = [program, path, "top", "0.01"]
        if is_arm64(program):
            command = [qemu] + command
        if subprocess.run(command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            paths.append(path)
    return paths


def estimate(instructions, ipcs):
    return {"ipc_%g" % ipc: "%.3f %% of a core" % (100.0 * instructions / (ipc * PI4_HZ))
            for ipc in ipcs}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", default="build")
    parser.add_argument("--arm64", default="build-arm64")
    parser.add_argument("--seconds", default="10,40")
    parser.add_argument("--render-minutes", default="1,3")
    parser.add_argument("--ipc", default="1,2")
    parser.add_argument("--qemu", default=shutil.which("qemu-aarch64-static") or
                        "qemu-aarch64-static")
    args = parser.parse_args()
    seconds = [float(s) for s in args.seconds.split(",")]
    minutes = [float(m) for m in args.render_minutes.split(",")]
    ipcs = [float(i) for i in args.ipc.split(",")]

    report = {"seconds": seconds, "render_minutes": minutes}
    work = tempfile.mkdtemp(prefix="foxtone-counts-")
    try:
        with open(os.path.join(work, "CW.DAT"), "wb") as f:
            f.write(MESSAGE)
        for name, build in (("x86_64", args.native), ("arm64", args.arm64)):
            stream_cost = os.path.abspath(os.path.join(build, "bench", "stream_cost"))
            foxtone = os.path.abspath(os.path.join(build, "foxtone"))
            if not os.path.exists(stream_cost):
                continue
            count = counter(stream_cost, args.qemu)
            arch = {}
            for path in paths_of(stream_cost, args.qemu):
                for stream in ("loop", "top"):
                    value = per_second(
                        count, stream_cost,
                        lambda length, p=path, s=stream: [stream_cost, p, s, "%g" % length],
                        seconds, work, lambda length: length)
                    entry = {"instructions_per_second_of_stream": round(value)}
                    if name == "arm64":
                        entry["pi4_a72_1500mhz"] = estimate(value, ipcs)
                    arch["%s/%s" % (path, stream)] = entry
            if os.path.exists(foxtone):
                value = per_second(
                    count, foxtone,
                    lambda length: [foxtone, "--render", "r.wav", "--force", "--minutes",
                                    "%g" % length], minutes, work, lambda length: 60 * length)
                entry = {"instructions_per_second_of_stream": round(value)}
                if name == "arm64":
                    entry["pi4_a72_1500mhz"] = estimate(value, ipcs)
                arch["foxtone --render, chosen path"] = entry
            report[name] = arch
    finally:
        shutil.rmtree(work)
    json.dump(report, sys.stdout, indent=2)
    print()


if __name__ == "__main__":
    main()
