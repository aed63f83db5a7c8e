"""foxtone --render: the file equals a --record of the live program from the loop's first tone
on, sample for sample; its errors leave no file behind; the progress bar shows only on a
terminal and the summary line tells what was written.

The live stream begins with the start-up motif, which the file leaves out (a fox plays the tones,
not the program's start). The motif still shapes what follows: the square wave's phase runs on
from its last note, and tone edges fall on whole samples counted from the stream's start. So the
render synthesizes the motif too, placed with --motif-period where the recording has it, and the
two are compared from the loop's first tone."""

import os
import pty
import re
import resource
import select
import signal
import stat
import subprocess
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import binary, check, run_tests, wait_for  # noqa: E402
from test_cw_id import MOTIF_PERIODS  # noqa: E402
from test_startup_menu import (MENU, SPLASH, ended_cleanly, read_recording, run,  # noqa: E402
                               sample_of_period)
from test_tone_loop import first_sound_after  # noqa: E402

MESSAGE = b'"FOX HUNT "\r\n'
LOOP_SECONDS = 20
SUMMARY = re.compile(r"foxtone: wrote (\S+): (\d+) tones, (\d+) identifications, "
                     r"(\d+:\d\d(?::\d\d)?), (\d+) bytes\n")


def render(workdir, *args, **kwargs):
    return subprocess.run([binary(), "--render", *args], cwd=workdir, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120, **kwargs)


def record_and_render(workdir, loop_seconds, level=()):
    """The loop recorded live for about `loop_seconds`, and rendered with the same options (the
    level's among them) placed where the recording has its motif: the two, from the loop's
    first tone."""
    tmux, program, recording = run(workdir, MESSAGE, level)
    with tmux:
        # Typed during the splash, A waits for the menu: the loop follows the motif at once.
        tmux.wait_for_text(SPLASH, timeout=15)
        tmux.send_keys("a")
        wait_for(lambda: all(not line.strip() for line in tmux.capture()[:25]),
                 "the tone loop's clear screen", timeout=15)
        time.sleep(loop_seconds)
        tmux.send_keys("Escape")
        tmux.wait_for_text(SPLASH, timeout=5)
        tmux.wait_for_text(MENU, timeout=15)
        tmux.send_keys("Escape")
        ended_cleanly(tmux, program)
    live = read_recording(recording)
    motif = first_sound_after(live, 0)

    seconds = loop_seconds - 4
    result = render(workdir, "r.wav", "--minutes", repr(seconds / 60), "--no-id",
                    "--motif-period", str(motif), *level)
    check(result.returncode == 0, "the render failed: %s" % result.stderr)
    rendered = read_recording(os.path.join(workdir, "r.wav"))
    check(rendered.size == seconds * 48000, "%d samples, not %d" % (rendered.size,
                                                                   seconds * 48000))
    first = sample_of_period(motif + MOTIF_PERIODS)
    check(live.size >= first + rendered.size, "the recording is too short")
    mismatch = np.flatnonzero(live[first:first + rendered.size] != rendered)
    check(mismatch.size == 0, "the render differs from the recording from the loop's sample %d"
          % (mismatch[0] if mismatch.size else 0))
    check(np.count_nonzero(rendered) > rendered.size // 4, "the render is nearly silent")
    return motif, seconds, rendered


def test_the_render_equals_a_recording_of_the_program(workdir):
    motif, seconds, rendered = record_and_render(workdir, LOOP_SECONDS)
    check(np.abs(rendered).max() > 0.5 * 32768, "the render is not at the usual level")

    # Placed at period 0, the same tones land a fraction of a sample elsewhere.
    if motif % 59659 != 0:
        result = render(workdir, "r0.wav", "--minutes", repr(seconds / 60), "--no-id")
        check(result.returncode == 0, result.stderr)
        other = read_recording(os.path.join(workdir, "r0.wav"))
        check(np.any(other != rendered), "the motif's place changes nothing")


def test_the_render_at_a_level_equals_a_recording_at_it(workdir):
    _, _, rendered = record_and_render(workdir, 8, ("--level", "-12.5"))
    # The square wave peaks at about 0.59 of full scale at the usual level, 0.75 at most.
    peak = np.abs(rendered).max() / 32768
    check(0.5 * 0.2371 < peak <= 0.75 * 0.2371, "the render's peak is %.4f" % peak)


def listing(workdir):
    return sorted(os.listdir(workdir))


def test_errors_leave_no_file(workdir):
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(MESSAGE)
    os.mkdir(os.path.join(workdir, "sub"))
    cases = [
        (["missing/h.wav"], 1, "cannot write missing/h.wav: No such file or directory"),
        (["sub"], 1, "cannot tell the format of 'sub'"),
        (["sub", "--format", "wav"], 1, "cannot write sub: Is a directory"),
        (["h.mp3"], 1, "cannot tell the format of 'h.mp3' from its name"),
        (["h.wav", "--format", "mp3"], 2, "option '--format' needs wav, flac, ogg or opus"),
        (["CW.DAT", "--format", "wav"], 1, "it is the message file CW.DAT"),
        (["h.wav", "--interval", "0"], 2, "option '--interval' needs a number of tones"),
        (["h.wav", "--wpm", "21"], 2, "option '--wpm' needs a speed from 1 to 20"),
        (["h.wav", "--minutes", "0"], 2, "option '--minutes' needs a number of minutes"),
        (["h.wav", "--silent"], 2, "--render plays nothing"),
    ]
    for args, status, text in cases:
        result = render(workdir, *args, "--minutes", "0.01") if "--minutes" not in args else \
            render(workdir, *args)
        check(result.returncode == status and text in result.stderr,
              "%s: status %d, %r" % (args, result.returncode, result.stderr))
        check(listing(workdir) == ["CW.DAT", "sub"], "%s left %s" % (args, listing(workdir)))
        check(not os.listdir(os.path.join(workdir, "sub")), "%s wrote into sub" % args)
    result = subprocess.run([binary(), "--minutes", "5"], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=20)
    check(result.returncode == 2 and "belongs to --render" in result.stderr, result.stderr)

    # A full disk, as a file size limit: the write fails midway.
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1_000_000, 1_000_000))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    result = render(workdir, "h.flac", "--format", "wav", "--minutes", "1", preexec_fn=limit)
    check(result.returncode == 1 and "cannot write h.flac: File too large" in result.stderr,
          "full disk: status %d, %r" % (result.returncode, result.stderr))
    check(listing(workdir) == ["CW.DAT", "sub"], "a full disk left %s" % listing(workdir))


def writes_into(pid, workdir):
    """Whether the process holds a file of `workdir` open: the render's temporary file, which may
    have no name there."""
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)).startswith(workdir + "/"):
                return True
        except OSError:
            pass
    return False


def test_a_signal_leaves_no_file(workdir):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        process = subprocess.Popen([binary(), "--render", "long.wav", "--minutes", "600"],
                                   cwd=workdir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: writes_into(process.pid, workdir), "the temporary file", timeout=20)
        time.sleep(0.3)
        process.send_signal(number)
        _, err = process.communicate(timeout=20)
        check(process.returncode == -number, "%s: status %d, %r" % (
            signal.Signals(number).name, process.returncode, err))
        check(os.listdir(workdir) == [], "%s left %s" % (signal.Signals(number).name,
                                                        os.listdir(workdir)))


def test_progress_and_summary(workdir):
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(MESSAGE)
    # Not a terminal: the summary line alone.
    result = render(workdir, "a.flac", "--minutes", "1.5", "--interval", "20")
    check(result.returncode == 0, result.stderr)
    match = SUMMARY.fullmatch(result.stderr)
    check(match is not None, "stderr reads %r" % result.stderr)
    check(match.group(1) == "a.flac" and match.group(4) == "1:30", match.group(0))
    check(int(match.group(2)) > 100 and int(match.group(3)) >= 3, match.group(0))
    check(int(match.group(5)) == os.path.getsize(os.path.join(workdir, "a.flac")),
          "the size is not the file's")
    check(result.stdout == "", "stdout has %r" % result.stdout)

    # No message: the identifications' rests are in the file, and the summary says so.
    for content in (None, b"", b'""\r\n'):
        if content is None:
            os.unlink(os.path.join(workdir, "CW.DAT"))
        else:
            with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
                f.write(content)
        result = render(workdir, "e.wav", "--minutes", "1", "--interval", "20", "--force")
        check(result.returncode == 0, result.stderr)
        match = re.fullmatch(r"foxtone: wrote e\.wav: \d+ tones, 0 identifications \((\d+) "
                             r"silent: the message is empty\), 1:00, \d+ bytes\n", result.stderr)
        check(match is not None and int(match.group(1)) >= 3,
              "%r: stderr reads %r" % (content, result.stderr))
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(MESSAGE)

    # A terminal: the bar, then the same summary.
    master, slave = pty.openpty()
    process = subprocess.Popen([binary(), "--render", "b.wav", "--minutes", "30"], cwd=workdir,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        check(ready, "no output on the terminal")
        try:
            piece = os.read(master, 4096)
        except OSError:
            break
        if not piece:
            break
        seen += piece
    os.close(master)
    check(process.wait(timeout=60) == 0, "the render on a terminal failed: %r" % seen)
    text = seen.decode().replace("\r\n", "\n")
    check(re.search(r"\r\[#+ *\] +\d+%", text) is not None, "no progress bar in %r" % text[:200])
    check("100%" in text, "the bar does not reach 100%")
    last = text.rsplit("\r", 1)[-1].replace("\x1b[K", "")
    check(SUMMARY.fullmatch(last) is not None, "the summary reads %r" % last)


def test_links_existing_files_and_streams(workdir):
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(MESSAGE)
    os.mkdir(os.path.join(workdir, "sub"))
    real = os.path.join(workdir, "sub", "real.wav")
    with open(real, "wb") as f:
        f.write(b"old")
    os.symlink("sub/real.wav", os.path.join(workdir, "hunt.wav"))

    # An existing file, here behind a link, only with --force; the link stays.
    result = render(workdir, "hunt.wav", "--minutes", "0.1")
    check(result.returncode == 1 and
          result.stderr == "foxtone: 'hunt.wav' exists: give --force to overwrite it\n",
          "without --force: status %d, %r" % (result.returncode, result.stderr))
    with open(real, "rb") as f:
        check(f.read() == b"old", "the file was touched without --force")
    result = render(workdir, "hunt.wav", "--minutes", "0.1", "--force")
    check(result.returncode == 0, result.stderr)
    check(os.path.islink(os.path.join(workdir, "hunt.wav")), "the link was replaced")
    check(read_recording(real).size == 6 * 48000, "the link's target lacks the render")
    check(listing(workdir) == ["CW.DAT", "hunt.wav", "sub"] and os.listdir(
        os.path.join(workdir, "sub")) == ["real.wav"], "left %s" % listing(workdir))

    # Killed outright, a render leaves nothing, the next one neither.
    process = subprocess.Popen([binary(), "--render", "long.wav", "--minutes", "600"],
                               cwd=workdir, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: writes_into(process.pid, workdir), "the temporary file", timeout=20)
    time.sleep(0.3)
    process.kill()
    process.wait(timeout=20)
    check(listing(workdir) == ["CW.DAT", "hunt.wav", "sub"], "kill -9 left %s" % listing(workdir))

    # Standard output, and a FIFO, as a stream; WAV cannot go into a pipe.
    result = subprocess.run([binary(), "--render", "-", "--format", "flac", "--minutes", "0.1"],
                            cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=60)
    check(result.returncode == 0 and result.stdout.startswith(b"fLaC") and
          result.stderr.startswith(b"foxtone: wrote standard output: "),
          "standard output: status %d, %r" % (result.returncode, result.stderr))
    fifo = os.path.join(workdir, "pipe")
    os.mkfifo(fifo)
    result = render(workdir, "pipe", "--format", "ogg", "--minutes", "0.1")
    check(result.returncode == 1 and "cannot write pipe: nothing reads from it" in result.stderr,
          "an unread FIFO: status %d, %r" % (result.returncode, result.stderr))
    # A writing end of the test's own keeps the reader from its end until the render is done.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    keeper = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    os.set_blocking(reader, True)
    pieces = []

    def drain():
        while True:
            piece = os.read(reader, 65536)
            if not piece:
                break
            pieces.append(piece)

    draining = threading.Thread(target=drain)
    draining.start()
    result = render(workdir, "pipe", "--format", "ogg", "--minutes", "0.1")
    os.close(keeper)
    draining.join(timeout=30)
    os.close(reader)
    streamed = b"".join(pieces)
    check(result.returncode == 0 and streamed.startswith(b"OggS"),
          "a FIFO: status %d, %r" % (result.returncode, result.stderr))
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")


def main():
    return run_tests([
        ("the render equals a recording of the program",
         test_the_render_equals_a_recording_of_the_program),
        ("the render at a level equals a recording at it",
         test_the_render_at_a_level_equals_a_recording_at_it),
        ("errors leave no file", test_errors_leave_no_file),
        ("a signal leaves no file", test_a_signal_leaves_no_file),
        ("links, existing files and streams", test_links_existing_files_and_streams),
        ("progress and summary", test_progress_and_summary),
    ])


if __name__ == "__main__":
    sys.exit(main())
