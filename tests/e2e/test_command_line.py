"""The real binary's command line and start-up refusals: usage errors, output that cannot be
written, a record file that is the message file, a named sound device that cannot be opened,
and terminals that cannot show the screen. Each refusal is one clear line (or two) on stderr with
its exit status, and none of them takes the terminal."""

import os
import pty
import resource
import select
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import Failure, binary, check, run_tests  # noqa: E402

TRY = "Try 'foxtone --help'.\n"
RENDER_KEYS_NOTHING = ("--render keys nothing and keeps no time of day: the keying and schedule "
                       "options do not go with it")
RIG_MODEL = ("option '--rig' needs a Hamlib model number from 1 to 2147483647 or a model name, "
             "not '%s'")
USAGE_ERRORS = [
    (["--bogus"], "unknown option '--bogus'"),
    (["--bogus=1"], "unknown option '--bogus'"),
    (["-x"], "unknown option '-x'"),
    (["plain"], "unexpected argument 'plain'"),
    (["--silent", "--", "x"], "unexpected argument 'x'"),
    (["--record"], "option '--record' needs a value"),
    (["--device"], "option '--device' needs a value"),
    (["--record="], "option '--record' needs a value"),
    (["--record", "--silent"], "option '--record' needs a value, not the option '--silent'"),
    (["--record", "--sil"], "option '--record' needs a value, not the option '--sil'"),
    (["--device", "--record", "x.wav"],
     "option '--device' needs a value, not the option '--record'"),
    (["--device", "-h"], "option '--device' needs a value, not the option '-h'"),
    (["--help=yes"], "option '--help' takes no value"),
    (["--silent=1"], "option '--silent' takes no value"),
    (["--silent", "--device", "hw:0"],
     "--silent opens no sound device: --device does not go with it"),
    (["--render", "x.wav", "--silent"], "--render plays nothing: --device, --list-devices, "
     "--record, --silent and --tune do not go with it"),
    (["--render", "x.wav", "--cycle", "60/2/1"], RENDER_KEYS_NOTHING),
    (["--render", "x.wav", "--tx-limit", "5"], RENDER_KEYS_NOTHING),
    (["--id-minutes", "5", "--minutes", "1"], "option '--minutes' belongs to --render"),
    (["--tx-rest", "5"], "option '--tx-rest' needs '--tx-limit MIN'"),
    (["--tx-rest", "5", "--render", "x.wav"], "option '--tx-rest' needs '--tx-limit MIN'"),
    # Numbers beyond their range are refused, never cut to fit (4294967297 would be model 1).
    (["--rig", "99999999999999999999", "--silent"], RIG_MODEL % "99999999999999999999"),
    (["--rig", "4294967297"], RIG_MODEL % "4294967297"),
    (["--ptt-lead", "99999999999"],
     "option '--ptt-lead' needs milliseconds from 0 to 5000, not '99999999999'"),
    (["--tx-limit", "0.5"], "option '--tx-limit' needs whole minutes from 1 to 1440, not '0.5'"),
    (["--no-terminal"], "option '--no-terminal' needs '--auto'"),
    (["--no-id"], "option '--no-id' needs '--auto' or '--render FILE'"),
    (["--auto", "--no-id", "--wpm", "5"],
     "--no-id sends no identification: --interval, --wpm and --id-minutes do not go with it"),
    (["--render", "x.wav", "--auto"],
     "--render runs no program to start: --auto, --no-terminal and --log do not go with it"),
    (["--message", "FOX", "--auto"], "option '--message' belongs to --render"),
    (["--render", "x.wav", "--minutes", "1e400"],
     "option '--minutes' needs a number of minutes from one tick (0.000945) up to 525600, not "
     "'1e400'"),
]


NOT_A_TERMINAL = (b"foxtone: cannot start: standard input is not a terminal\n"
                  b"foxtone: --auto runs the tones without one\n")


def run(args, workdir, **kwargs):
    return subprocess.run([binary(), *args], cwd=workdir, capture_output=True, timeout=20,
                          stdin=subprocess.DEVNULL, **kwargs)


def run_on_terminal(args, workdir, env=None):
    """Runs foxtone with a pseudo-terminal as its input and output; (status, stderr, what it
    wrote to the terminal, whether the terminal's modes are as before)."""
    master, slave = pty.openpty()
    try:
        before = termios.tcgetattr(slave)
        environment = dict(os.environ, LANG="C.UTF-8", TERM="xterm")
        environment.update(env or {})
        try:
            result = subprocess.run([binary(), *args], cwd=workdir, stdin=slave, stdout=slave,
                                    stderr=subprocess.PIPE, env=environment, timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("%s: still running after 20 s instead of refusing to start" % args)
        same_modes = termios.tcgetattr(slave) == before
        shown = b""
        while select.select([master], [], [], 0)[0]:
            chunk = os.read(master, 4096)
            if not chunk:
                break
            shown += chunk
        return result.returncode, result.stderr.decode(), shown, same_modes
    finally:
        os.close(slave)
        os.close(master)


def test_usage_errors(workdir):
    for args, message in USAGE_ERRORS:
        result = run(args, workdir)
        check(result.returncode == 2, "%s: exit status %d, expected 2" % (args, result.returncode))
        check(result.stderr.decode() == "foxtone: %s\n%s" % (message, TRY),
              "%s: stderr was %r" % (args, result.stderr))
        check(result.stdout == b"", "%s: wrote %r on stdout" % (args, result.stdout))


def test_help_forms(workdir):
    # getopt_long's forms: an option's value after "=" or as the next argument, abbreviations.
    for args in (["--help"], ["-h"], ["--he"], ["--silent", "--help"], ["--record=x.wav", "--help"],
                 ["--record", "x.wav", "--help"]):
        result = run(args, workdir)
        check(result.returncode == 0 and result.stdout.startswith(b"Usage: foxtone [OPTION]..."),
              "%s: status %d, stdout %r" % (args, result.returncode, result.stdout[:60]))
    wide = [line for line in result.stdout.decode().splitlines() if len(line) > 79]
    check(not wide, "--help is wider than an 80-column terminal: %s" % wide)
    result = run(["--version"], workdir)
    check(result.returncode == 0 and result.stdout.startswith(b"foxtone "),
          "--version: status %d, stdout %r" % (result.returncode, result.stdout))


def test_full_output_is_an_error(workdir):
    for option, what in (("--help", "the help"), ("--version", "the version"),
                         ("--list-devices", "the device list")):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([binary(), option], cwd=workdir, stdout=full,
                                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=20)
        check(result.returncode == 1, "%s >/dev/full: exit status %d" % (option, result.returncode))
        check(result.stderr.decode() == "foxtone: cannot write %s: No space left on device\n" % what,
              "%s >/dev/full: stderr was %r" % (option, result.stderr))


def test_record_into_the_message_file_is_refused(workdir):
    message = b'"FOX HUNT "\r\n'
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(message)
    os.mkdir(os.path.join(workdir, "sub"))
    os.symlink("CW.DAT", os.path.join(workdir, "link.wav"))
    os.link(os.path.join(workdir, "CW.DAT"), os.path.join(workdir, "hard.wav"))
    os.symlink(workdir, os.path.join(workdir, "here"))
    for name in ("CW.DAT", "./CW.DAT", os.path.join(workdir, "CW.DAT"), "sub/../CW.DAT",
                 "link.wav", "hard.wav", "here/CW.DAT", "here/link.wav"):
        for args in (["--record", name], ["--record=" + name]):
            result = run(["--silent", *args], workdir)
            check(result.returncode == 1, "%s: exit status %d" % (args, result.returncode))
            expected = "foxtone: cannot record into '%s': it is the message file CW.DAT\n" % name
            check(result.stderr.decode() == expected, "%s: stderr was %r" % (args, result.stderr))
    with open(os.path.join(workdir, "CW.DAT"), "rb") as f:
        check(f.read() == message, "CW.DAT was changed")
    # Without a CW.DAT the recording would become one.
    os.unlink(os.path.join(workdir, "CW.DAT"))
    result = run(["--silent", "--record", "sub/../CW.DAT"], workdir)
    check(result.returncode == 1 and b"it is the message file" in result.stderr,
          "a missing CW.DAT: status %d, stderr %r" % (result.returncode, result.stderr))
    # Another name is no message file (only the exact name CW.DAT is read); the start goes on
    # to its next check.
    result = run(["--silent", "--record", "cw.dat"], workdir)
    check(result.stderr == NOT_A_TERMINAL, "cw.dat: stderr was %r" % result.stderr)
    check(not os.path.exists(os.path.join(workdir, "CW.DAT")), "CW.DAT was created")


def test_named_device_that_cannot_be_opened(workdir):
    recording = os.path.join(workdir, "earlier.wav")
    with open(recording, "wb") as f:
        f.write(b"an earlier recording")
    for device in ("foxtone_no_such_device", "hw:CARD=foxtone_no_such_card",
                   "plughw:CARD=foxtone_no_such_card,DEV=0"):
        status, stderr, shown, same_modes = run_on_terminal(
            ["--device", device, "--record", recording], workdir)
        check(status == 1, "%s: exit status %d, expected 1" % (device, status))
        check(stderr.startswith("foxtone: cannot open the sound device '%s': " % device) and
              stderr.endswith("\nfoxtone --list-devices lists the devices\n") and
              stderr.count("\n") == 2, "%s: stderr was %r" % (device, stderr))
        check(shown == b"", "%s: the terminal was taken: %r" % (device, shown[:80]))
        check(same_modes, "%s: the terminal modes changed" % device)
    with open(recording, "rb") as f:
        check(f.read() == b"an earlier recording", "the earlier recording was overwritten")


def test_the_device_list(workdir):
    """Cards first, under a heading of their own (this machine may have none), then what is no
    card."""
    result = subprocess.run([binary(), "--list-devices"], cwd=workdir, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL, timeout=20)
    check(result.returncode == 0 and result.stderr == "", "status %d, stderr %r"
          % (result.returncode, result.stderr))
    lines = result.stdout.splitlines()
    check(lines and (lines[0] == "Sound cards: none found" or lines[0].startswith("Sound cards, ")),
          "the list begins %r" % lines[:1])
    check("Sound servers and ALSA's plugins, not cards:\nnull\n    Discard" in result.stdout,
          "no plugins' part in %r" % result.stdout)


def test_an_existing_recording_is_kept(workdir):
    recording = os.path.join(workdir, "earlier.wav")
    with open(recording, "wb") as f:
        f.write(b"an earlier recording")
    os.symlink("earlier.wav", os.path.join(workdir, "link.wav"))
    for name in ("earlier.wav", "link.wav"):
        status, stderr, shown, same_modes = run_on_terminal(["--silent", "--record", name],
                                                            workdir)
        check(status == 1, "%s: exit status %d, expected 1" % (name, status))
        check(stderr == "foxtone: '%s' exists: give --force to overwrite it\n" % name,
              "%s: stderr was %r" % (name, stderr))
        check(shown == b"" and same_modes, "%s: the terminal was taken" % name)
    with open(recording, "rb") as f:
        check(f.read() == b"an earlier recording", "the earlier recording was overwritten")
    check(os.path.islink(os.path.join(workdir, "link.wav")), "the link was replaced")


def test_auto_without_an_identification_is_refused(workdir):
    # Before the terminal, the sound or the rig is taken, with or without a terminal.
    tail = " (--no-id for a fox that needs no identification)\n"
    cw_dat = os.path.join(workdir, "CW.DAT")
    for content, why in ((None, "which is missing or cannot be read"),
                         (b'""\r\n', "which holds no message"),
                         (b'" "\r\n', "whose message has no Morse character")):
        if content is not None:
            with open(cw_dat, "wb") as f:
                f.write(content)
        expected = "foxtone: cannot start: --auto identifies with CW.DAT, %s%s" % (why, tail)
        result = run(["--auto", "--silent"], workdir)
        check(result.returncode == 1 and result.stderr.decode() == expected,
              "%r: status %d, stderr %r" % (content, result.returncode, result.stderr))
        status, stderr, shown, same_modes = run_on_terminal(
            ["--auto", "--silent", "--rig", "1"], workdir)
        check(status == 1 and stderr == expected, "%r on a terminal: status %d, stderr %r" %
              (content, status, stderr))
        check(shown == b"" and same_modes, "%r: the terminal was taken" % content)
    check(os.listdir(workdir) == ["CW.DAT"], "left %s" % os.listdir(workdir))
    with open(cw_dat, "rb") as f:
        check(f.read() == b'" "\r\n', "CW.DAT was changed")
    # A fox that needs none starts: without a terminal, with no screen, until SIGTERM.
    process = subprocess.Popen([binary(), "--auto", "--no-id", "--silent"], cwd=workdir,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    first = process.stdout.readline()
    process.send_signal(signal.SIGTERM)
    rest, stderr = process.communicate(timeout=20)
    check(b" start: foxtone " in first and b"; no terminal" in first,
          "--no-id: the first line was %r" % first)
    check(process.returncode == -signal.SIGTERM and b" end: signal SIGTERM" in rest,
          "--no-id: status %d, output %r, stderr %r" % (process.returncode, rest, stderr))
    result = run(["--interval", "40", "--silent"], workdir)
    check(result.returncode == 1 and result.stderr == NOT_A_TERMINAL,
          "--interval: status %d, stderr %r" % (result.returncode, result.stderr))


def test_terminals_that_cannot_show_the_screen(workdir):
    for term, message in (("dumb", "cannot drive the terminal type 'dumb': it cannot place the "
                                   "cursor"),
                          ("foxtone-no-such-terminal",
                           "cannot drive the terminal type 'foxtone-no-such-terminal'"),
                          ("", "cannot drive the terminal: TERM is not set")):
        status, stderr, shown, same_modes = run_on_terminal(["--silent"], workdir, {"TERM": term})
        check(status == 1, "TERM=%r: exit status %d, expected 1" % (term, status))
        check(stderr == "foxtone: %s\n" % message, "TERM=%r: stderr was %r" % (term, stderr))
        check(shown == b"", "TERM=%r: wrote %r to the terminal" % (term, shown[:80]))
        check(same_modes, "TERM=%r: the terminal modes changed" % term)


def start_on_terminal(args, workdir, limits=()):
    """Starts foxtone on a pseudo-terminal under the given resource limits; (process, master,
    slave)."""
    master, slave = pty.openpty()

    def limit():
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    environment = dict(os.environ, LANG="C.UTF-8", TERM="xterm")
    process = subprocess.Popen([binary(), *args], cwd=workdir, stdin=slave, stdout=slave,
                               stderr=subprocess.PIPE, env=environment, preexec_fn=limit)
    return process, master, slave


def finish(process, master, slave, seconds):
    """Waits for the process at most `seconds`; (status, stderr), or None if it still ran."""
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        os.close(slave)
        os.close(master)
        return None
    stderr = process.stderr.read().decode()
    os.close(slave)
    os.close(master)
    return process.returncode, stderr


def test_too_few_descriptors_is_said(workdir):
    # Each step that runs out says so in one line, naming its call, and the start ends with
    # exit status 1 at once (standard input, output and error take three).
    for descriptors, says in ((4, "cannot install the signal handlers: pipe2: "),
                              (5, "cannot start the guard process: "),
                              (8, "cannot start the sound output: eventfd for a wake-up "
                                  "descriptor: ")):
        process, master, slave = start_on_terminal(
            ["--silent"], workdir, [(resource.RLIMIT_NOFILE, descriptors)])
        result = finish(process, master, slave, 10)
        check(result is not None, "ulimit -n %d: still running after 10 s" % descriptors)
        status, stderr = result
        check(status == 1 and stderr == "foxtone: %sToo many open files\n" % says,
              "ulimit -n %d: status %d, stderr %r" % (descriptors, status, stderr))


def test_too_little_memory_is_said(workdir):
    # However little there is, the start either runs (and a signal ends it) or says why with
    # exit status 1: never an abort.
    for megabytes in (16, 20, 24, 28, 32, 40):
        process, master, slave = start_on_terminal(
            ["--silent", "--rig", "1"], workdir, [(resource.RLIMIT_AS, megabytes << 20)])
        time.sleep(1.0)
        if process.poll() is None:
            process.send_signal(15)
        result = finish(process, master, slave, 10)
        check(result is not None, "ulimit -v %d MiB: still running" % megabytes)
        status, stderr = result
        ran = status == -15
        said = status == 1 and stderr.startswith("foxtone: cannot ") and stderr.count("\n") == 1
        check(ran or said, "ulimit -v %d MiB: status %d, stderr %r" % (megabytes, status, stderr))


def test_record_into_a_fifo_is_refused_at_once(workdir):
    fifo = os.path.join(workdir, "pipe.wav")
    os.mkfifo(fifo)
    process, master, slave = start_on_terminal(["--silent", "--record", fifo], workdir)
    time.sleep(0.5)
    if process.poll() is None:
        process.send_signal(15)
    started = time.monotonic()
    result = finish(process, master, slave, 5)
    check(result is not None, "--record FIFO: still running 5 s after SIGTERM")
    status, stderr = result
    check(time.monotonic() - started < 2, "--record FIFO: SIGTERM took %.1f s" %
          (time.monotonic() - started))
    check(status == 1 and
          stderr == "foxtone: cannot create the recording '%s': it is a FIFO, not a regular "
                    "file\n" % fifo, "--record FIFO: status %d, stderr %r" % (status, stderr))


def main():
    tests = [
        ("usage errors: one form, exit status 2", test_usage_errors),
        ("getopt_long forms of the options", test_help_forms),
        ("output into a full disk is an error", test_full_output_is_an_error),
        ("recording into CW.DAT is refused", test_record_into_the_message_file_is_refused),
        ("a named device that cannot be opened is an error",
         test_named_device_that_cannot_be_opened),
        ("the device list: the cards first", test_the_device_list),
        ("an existing recording is kept without --force", test_an_existing_recording_is_kept),
        ("--auto without an identification is refused",
         test_auto_without_an_identification_is_refused),
        ("terminals that cannot show the screen are refused",
         test_terminals_that_cannot_show_the_screen),
        ("too few descriptors: said at once, exit status 1", test_too_few_descriptors_is_said),
        ("too little memory: said, or run, never an abort", test_too_little_memory_is_said),
        ("recording into a FIFO is refused at once", test_record_into_a_fifo_is_refused_at_once),
    ]
    return run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
