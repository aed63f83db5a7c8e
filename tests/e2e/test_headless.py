"""A fox that runs itself: foxtone --auto with standard input /dev/null and standard output a
pipe, in a temporary directory holding its CW.DAT, as a service runs it. Through the private
PulseAudio server and a rigctld with Hamlib's dummy rig: the recording is the generator's tones
and identifications sample for sample, the PTT is keyed only while the loop plays, a sound server
that goes away is told as a warning as it goes and as it comes back, SIGTERM unkeys and ends the
process by SIGTERM (which systemd counts as a clean stop), the journal stream gets each line's
priority and the --log file the same lines without it. Held until --start-at and ended with
status 0 at --stop-at. A crash or kill -9 writes nothing to standard output and leaves the rig
unkeyed. --no-terminal in a terminal leaves the terminal alone, --log beside the screen leaves
the screen alone, and a --log that cannot be kept is refused at once."""

import datetime
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_harness  # noqa: E402
from foxtone_tmux import (LaunchedProgram, Tmux, binary, check, check_given_back,  # noqa: E402
                          run_tests, wait_for)
from loop_on_server import check_against_generator, read_wav  # noqa: E402
from test_keying import Rigctld, free_port  # noqa: E402
from test_startup_menu import MENU, SPLASH  # noqa: E402

MESSAGE = b'"FOX HUNT "\r\n'
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
LINE = re.compile(r"^(?:<([346])>)?(" + STAMP + r") ([a-z-]+): (.*)$")
LOST = "Sound device lost, retrying: default: "


class Fox:
    """foxtone run as a service runs it, its standard output read as it comes, line by line,
    with the time each came. With `journal` True, JOURNAL_STREAM names that pipe, as systemd
    sets it for a unit whose output goes to the journal; a text is JOURNAL_STREAM itself."""

    def __init__(self, workdir, args, env=None, journal=None):
        read_end, write_end = os.pipe()
        env = dict(env or os.environ)
        env.pop("JOURNAL_STREAM", None)
        if journal is True:
            status = os.fstat(write_end)
            env["JOURNAL_STREAM"] = "%d:%d" % (status.st_dev, status.st_ino)
        elif journal:
            env["JOURNAL_STREAM"] = journal
        self.process = subprocess.Popen([binary(), *args], cwd=workdir, stdin=subprocess.DEVNULL,
                                        stdout=write_end, stderr=subprocess.PIPE, env=env)
        os.close(write_end)
        self.output = b""
        self.lines = []  # (time.monotonic(), text)
        self.reader = threading.Thread(target=self._read, args=(read_end,), daemon=True)
        self.reader.start()

    def _read(self, fd):
        pending = b""
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            self.output += chunk
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.lines.append((time.monotonic(), line.decode()))
        os.close(fd)

    def wait_line(self, pattern, timeout=30.0):
        """The first line that `pattern` finds, and when it came."""
        found = re.compile(pattern)
        return wait_for(lambda: next(((at, text) for at, text in list(self.lines)
                                      if found.search(text)), None),
                        "a log line like %r; the log holds:\n%s" % (pattern, self.text()),
                        timeout)

    def text(self):
        return "\n".join(text for _, text in self.lines)

    def end(self, timeout=30.0):
        """The process's end as Popen has it (-N after signal N), and what it said on stderr."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        self.reader.join(timeout=10)
        return status, self.process.stderr.read().decode()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class PttWatch:
    """Reads the rig's PTT over and over on a thread of its own: (asked, answered, answer)."""

    def __init__(self, rig):
        self.rig = rig
        self.answers = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            asked = time.monotonic()
            answer = self.rig.ptt()
            self.answers.append((asked, time.monotonic(), answer))

    def stop(self):
        self.running = False
        self.thread.join(timeout=15)
        return self.answers


def parsed(lines):
    """(priority or None, stamp, event, text) of each line; every line must have the form."""
    out = []
    for line in lines:
        match = LINE.match(line)
        check(match is not None, "not a log line: %r" % line)
        out.append((match.group(1), match.group(2), match.group(3), match.group(4)))
    return out


def events(lines):
    return [event for _, _, event, _ in parsed(lines)]


def write_message(workdir):
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(MESSAGE)


def test_unattended_on_the_sound_server(workdir, rig):
    write_message(workdir)
    with audio_harness.PrivatePulse() as pulse:
        fox = Fox(workdir, ["--auto", "--interval", "5", "--wpm", "20", "--record", "run.wav",
                            "--rig", "2", "--rig-port", rig.address, "--log", "fox.log"],
                  env=pulse.env, journal=True)
        watch = PttWatch(rig)
        try:
            began, _ = fox.wait_line(r" tones: ")
            wait_for(lambda: rig.ptt() == 1, "the PTT keyed once the loop plays")
            time.sleep(4)
            # The sound server goes away for a second and comes back.
            pulse.stop_daemon(kill=True)
            time.sleep(1)
            pulse.start_daemon()
            fox.wait_line(r"<4>" + STAMP + " notice: " + LOST)
            fox.wait_line(r"<6>" + STAMP + " notice-end: " + LOST)
            time.sleep(12)
            stopped = time.monotonic()
            fox.process.send_signal(signal.SIGTERM)
            status, said = fox.end()
        finally:
            answers = watch.stop()
            fox.kill()
    # Dead by SIGTERM, after the teardown: systemd counts it a clean stop.
    check(status == -signal.SIGTERM, "ended with %s: %s" % (status, said))
    check(rig.ptt() == 0, "still keyed after SIGTERM")
    check(said == "", "said on standard error: %r" % said)

    # Never keyed before the loop (the start-up's motif is not for the air), keyed throughout
    # the loop's one stretch (a second for the keying to follow what is heard).
    before = [answer for _, answered, answer in answers if answered < began]
    during = [answer for asked, answered, answer in answers
              if began + 2.0 < asked and answered < stopped]
    check(before and all(answer == 0 for answer in before), "keyed before the loop: %s" % before)
    check(len(during) > 10 and all(answer == 1 for answer in during),
          "not keyed all through the loop: %s" % during)

    # No terminal was there to take: not one escape sequence, and every line a log line with
    # its priority for the journal.
    check(b"\x1b" not in fox.output, "an escape sequence on standard output")
    lines = [text for _, text in fox.lines]
    told = parsed(lines)
    check(all(priority is not None for priority, _, _, _ in told), "a line without a priority")
    with open(os.path.join(workdir, "fox.log")) as f:
        logged = f.read().splitlines()
    check(logged == [re.sub(r"^<\d>", "", line) for line in lines],
          "the log file holds other lines:\n%s\n---\n%s" % ("\n".join(logged), fox.text()))

    kinds = events(lines)
    check(kinds[:2] == ["start", "tones"] and kinds[-1] == "end", "events: %s" % kinds)
    start = told[0][3]
    check(start == "foxtone %s; sound device default; PTT cat through the rig 2 on %s; recording "
          "run.wav; no terminal" % (version(), rig.address), "the start: %r" % start)
    check(told[1][3] == "identification every 5 tones at speed setting 20 (46.2 WPM on the air), "
          "10 min apart at most; no schedule; PTT lead 150 ms, tail 250 ms",
          "the loop: %r" % told[1][3])
    ids = [text for _, _, event, text in told if event == "id"]
    check(len(ids) >= 3 and all(text == '"FOX HUNT "' for text in ids), "ids: %s" % ids)
    notices = [(priority, event, text) for priority, _, event, text in told
               if event.startswith("notice")]
    check(len(notices) == 2 and notices[0][:2] == ("4", "notice") and
          notices[1][:2] == ("6", "notice-end") and notices[0][2].startswith(LOST),
          "the lost device: %s" % notices)
    end = re.fullmatch(r"signal SIGTERM; (\d+) tones, (\d+) identifications, keyed "
                       r"0:00:(\d\d)", told[-1][3])
    check(end is not None and told[-1][0] == "6", "the end: %r" % lines[-1])
    check(int(end.group(2)) == len(ids), "the end counts %s identifications" % end.group(2))
    keyed_seconds = int(end.group(3))
    check(abs(keyed_seconds - (stopped - began)) < 3, "keyed %d s of a %.1f s loop" %
          (keyed_seconds, stopped - began))

    # What was recorded is the generator's sequence, sample for sample: the lead's silence, then
    # the tones with an identification after every fifth, through the server's absence.
    recorded = read_wav(os.path.join(workdir, "run.wav"))
    figures = check_against_generator(recorded, 5)
    check(figures["loop_seconds_compared"] >= 10, "compared %s" % figures)
    check(figures["loop_after_motif_periods"] == 88, "the loop began %d periods after the "
          "motif, not after the lead of 150 ms" % figures["loop_after_motif_periods"])
    check(int(end.group(1)) >= figures["tones"], "the end counts %s tones" % end.group(1))


def test_held_until_the_start_and_ended_at_the_stop(workdir, rig):
    write_message(workdir)
    now = datetime.datetime.now().replace(microsecond=0)
    start_at = now + datetime.timedelta(seconds=12)
    stop_at = start_at + datetime.timedelta(seconds=10)
    # A JOURNAL_STREAM that names another stream (a shell started from a unit) adds nothing.
    fox = Fox(workdir, ["--auto", "--silent", "--interval", "5", "--wpm", "20", "--rig", "2",
                        "--rig-port", rig.address, "--start-at", start_at.strftime("%H:%M:%S"),
                        "--stop-at", stop_at.strftime("%H:%M:%S")],
              journal="0:1")
    watch = PttWatch(rig)
    try:
        status, said = fox.end(timeout=60)
    finally:
        answers = watch.stop()
        fox.kill()
    check(status == 0, "ended with %s: %s" % (status, said))
    check(rig.ptt() == 0, "keyed after the stop")
    lines = [text for _, text in fox.lines]
    told = parsed(lines)
    check(all(priority is None for priority, _, _, _ in told), "a priority off the journal")
    kinds = events(lines)
    hold = "Off the air until %s: start time" % start_at.strftime("%H:%M:%S")
    check(kinds[:4] == ["start", "tones", "notice", "notice-end"] and
          kinds[-2:] == ["tones-end", "end"] and "id" in kinds, "events: %s" % kinds)
    check(told[2][3] == hold and told[3][3].startswith(hold + " ("), "the hold: %s" % told[2:4])
    check(told[3][1] >= start_at.strftime("%Y-%m-%d %H:%M:%S"), "the hold ended early")
    check(told[-2][3] == "stop time", "the loop's end: %r" % lines[-2])
    check(re.fullmatch(r"stop time; \d+ tones, [1-9]\d* identifications?, keyed 0:00:(0[7-9]|1\d)",
                       told[-1][3]) is not None, "the end: %r" % lines[-1])
    # Keyed only from the start time to the stop time.
    keyed = [(asked, answered) for asked, answered, answer in answers if answer == 1]
    check(keyed, "never keyed")
    # A query that answered 1 saw it keyed at some moment between its asking and its answer.
    first_keyed = datetime.datetime.now() - datetime.timedelta(seconds=time.monotonic() -
                                                                keyed[0][1])
    last_keyed = datetime.datetime.now() - datetime.timedelta(seconds=time.monotonic() -
                                                               keyed[-1][0])
    check(first_keyed >= start_at - datetime.timedelta(seconds=0.5),
          "keyed at %s, before %s" % (first_keyed.time(), start_at.time()))
    check(last_keyed < stop_at + datetime.timedelta(seconds=1.5),
          "keyed at %s, after %s" % (last_keyed.time(), stop_at.time()))


def test_a_crash_and_kill_9_write_nothing_and_unkey(workdir, rig):
    """With no terminal taken, neither the crash handler nor the guard has anything to give
    back: standard output holds the log lines only, and the rig is unkeyed all the same (by the
    crash handler's emergency unkey, or by the guard after kill -9)."""
    write_message(workdir)
    for number in (signal.SIGSEGV, signal.SIGKILL):
        fox = Fox(workdir, ["--auto", "--silent", "--interval", "5", "--wpm", "20", "--rig", "2",
                            "--rig-port", rig.address])
        try:
            fox.wait_line(r" tones: ")
            rig.wait_ptt(1, "while the loop plays")
            fox.process.send_signal(number)
            status, said = fox.end()
        finally:
            fox.kill()
        name = signal.Signals(number).name
        check(status == -number, "%s: ended with %s: %s" % (name, status, said))
        rig.wait_ptt(0, "after %s" % name, timeout=20)
        check(b"\x1b" not in fox.output, "%s: an escape sequence on standard output" % name)
        check(events([text for _, text in fox.lines])[:2] == ["start", "tones"],
              "%s: standard output holds more than log lines:\n%s" % (name, fox.text()))
        check("\x1b" not in said, "%s: an escape sequence on standard error" % name)


def test_no_terminal_in_a_terminal_leaves_it_alone(workdir, _rig):
    write_message(workdir)
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--auto", "--no-terminal", "--silent",
                                         "--interval", "5", "--wpm", "20"], workdir)
        tmux.wait_for_text(" id: \"FOX HUNT \"", timeout=30)
        check(tmux.pane_format("alternate_on") == "0", "the program took the alternate screen")
        program.signal(signal.SIGINT)
        check_given_back(tmux, program, "signal %d" % signal.SIGINT)
        screen = tmux.screen_text()
        check(re.search(STAMP + r" end: signal SIGINT; \d+ tones, \d+ identifications?, "
                        r"nothing keyed", screen) is not None, "no end line:\n" + screen)
        check("Random Tone Generator" not in screen, "the splash was drawn:\n" + screen)


def test_log_beside_the_screen(workdir, _rig):
    write_message(workdir)
    log = os.path.join(workdir, "fox.log")
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent", "--log", log], workdir)
        tmux.wait_for_text(MENU, timeout=20)
        tmux.send_keys("a")
        wait_for(lambda: os.path.exists(log) and " tones: " in open(log).read(),
                 "the loop in the log")
        tmux.send_keys("Escape")
        tmux.wait_for_text(SPLASH, timeout=10)
        tmux.wait_for_text(MENU, timeout=20)
        tmux.send_keys("Escape")
        check(program.wait_status() == "exit 0", "did not end with status 0")
        with open(log) as f:
            lines = f.read().splitlines()
    check(events(lines) == ["start", "tones", "tones-end", "end"], "the log:\n" + "\n".join(lines))
    told = parsed(lines)
    check(told[0][3] == "foxtone %s; silent; no PTT; on the terminal" % version(),
          "the start: %r" % lines[0])
    check(told[1][3] == "no identification; no schedule", "the loop: %r" % lines[1])
    check(told[2][3] == "key", "the loop's end: %r" % lines[2])
    check(re.fullmatch(r"by the operator; [1-9]\d* tones?, 0 identifications, nothing keyed",
                       told[3][3]) is not None, "the end: %r" % lines[3])


def test_a_log_that_cannot_be_kept_is_refused(workdir, _rig):
    """Said at once with exit status 1, before anything is taken; on the journal's stream as an
    error."""
    write_message(workdir)
    cases = [("CW.DAT", "foxtone: cannot log into 'CW.DAT': it is the message file CW.DAT"),
             ("missing/fox.log",
              "foxtone: cannot open the log 'missing/fox.log': No such file or directory")]
    for path, message in cases:
        for journal in (False, True):
            read_end, write_end = os.pipe()
            env = dict(os.environ)
            env.pop("JOURNAL_STREAM", None)
            if journal:
                status = os.fstat(write_end)
                env["JOURNAL_STREAM"] = "%d:%d" % (status.st_dev, status.st_ino)
            result = subprocess.run([binary(), "--auto", "--silent", "--log", path], cwd=workdir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=write_end, env=env,
                                    timeout=20)
            os.close(write_end)
            with os.fdopen(read_end, "rb") as f:
                said = f.read().decode()
            expected = ("<3>" if journal else "") + message + "\n"
            check(result.returncode == 1 and said == expected,
                  "--log %s: status %d, said %r" % (path, result.returncode, said))
    with open(os.path.join(workdir, "CW.DAT"), "rb") as f:
        check(f.read() == MESSAGE, "CW.DAT was touched")


def version():
    return subprocess.run([binary(), "--version"], capture_output=True, text=True,
                          check=True).stdout.split()[1]


def with_rigctld(workdir, test):
    rig = Rigctld(free_port())
    try:
        test(workdir, rig)
    finally:
        rig.stop()


def main():
    binary()
    missing = audio_harness.tools_missing()
    if missing:
        print("SKIP  the sound server's tools are missing: %s" % ", ".join(missing))
    tests = [
        ("unattended on the sound server: the generator's sequence, keyed while it plays, a lost "
         "server told, SIGTERM unkeys, the journal's priorities",
         test_unattended_on_the_sound_server),
        ("held until the start time, ended with status 0 at the stop time",
         test_held_until_the_start_and_ended_at_the_stop),
        ("a crash and kill -9 write nothing but the log and unkey",
         test_a_crash_and_kill_9_write_nothing_and_unkey),
        ("--no-terminal in a terminal leaves it alone; SIGINT ends it",
         test_no_terminal_in_a_terminal_leaves_it_alone),
        ("--log beside the screen", test_log_beside_the_screen),
        ("a log that cannot be kept is refused", test_a_log_that_cannot_be_kept_is_refused),
    ]
    if missing:
        tests = tests[1:]
    return run_tests([(name, lambda d, t=test: with_rigctld(d, t)) for name, test in tests])


if __name__ == "__main__":
    sys.exit(main())
