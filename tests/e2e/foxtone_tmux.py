"""Runs programs in a private tmux server, so end-to-end tests see a real terminal.

Each Tmux object owns its own server (a socket name of its own, no user configuration) and
kills exactly that server when it is closed.
"""

import fcntl
import os
import shlex
import signal
import struct
import subprocess
import sys
import termios
import tempfile
import textwrap
import time
import uuid

import private_home  # noqa: F401  (the process's own home and runtime directories)

WIDTH = 80
HEIGHT = 25

# Runs inside the pane: records the terminal modes before and after the program, its wait
# status, and serves stops like a job-control shell, so a stopped program gets its terminal
# back only after the test says so.
_LAUNCHER = textwrap.dedent(
    r"""
    import os, signal, subprocess, sys, time, json
    out = sys.argv[1]
    ignored = [int(n) for n in sys.argv[2].split(",") if n]
    argv = sys.argv[3:]
    def stty():
        return subprocess.run(["stty", "-g"], stdin=0, capture_output=True, text=True).stdout.strip()
    def note(name, value):
        with open(os.path.join(out, name + ".tmp"), "w") as f:
            f.write(value)
        os.replace(os.path.join(out, name + ".tmp"), os.path.join(out, name))
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    note("stty_before", stty())
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpid())
        # As a shell starts it: Python's own ignored signals back at their defaults.
        for number in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(number, signal.SIG_DFL)
        for number in ignored:
            signal.signal(number, signal.SIG_IGN)
        os.execv(argv[0], argv)
    try:
        os.setpgid(pid, pid)
    except PermissionError:
        pass  # the child ran first: it set its group itself and has started the program
    note("pid", str(pid))
    stops = 0
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(0, os.getpgrp())
            stops += 1
            note("stty_stopped_%d" % stops, stty())
            note("stopped_%d" % stops, str(os.WSTOPSIG(status)))
            go = os.path.join(out, "continue_%d" % stops)
            while not os.path.exists(go):
                time.sleep(0.02)
            os.tcsetpgrp(0, pid)
            os.kill(pid, signal.SIGCONT)
            continue
        break
    os.tcsetpgrp(0, os.getpgrp())
    note("stty_after", stty())
    if os.WIFSIGNALED(status):
        note("status", "signal %d" % os.WTERMSIG(status))
    else:
        note("status", "exit %d" % os.WEXITSTATUS(status))
    print("launcher: program ended", flush=True)
    time.sleep(3600)
    """
)


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Tmux:
    def __init__(self, width=WIDTH, height=HEIGHT):
        self.socket = "foxtone-test-" + uuid.uuid4().hex[:12]
        self.width = width
        self.height = height
        self.started = False

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def tmux(self, *args, check_status=True):
        result = subprocess.run(
            ["tmux", "-L", self.socket, "-f", "/dev/null", *args],
            capture_output=True,
            text=True,
        )
        if check_status and result.returncode != 0:
            raise Failure("tmux %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def start(self, command, cwd, env=None):
        """Starts `command` (a list) as the only pane, in `cwd`."""
        settings = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        settings.update(env or {})
        env_args = []
        for name, value in settings.items():
            env_args += ["-e", "%s=%s" % (name, value)]
        # tmux itself needs the UTF-8 locale, or it shows what is not ASCII as "_".
        os.environ.setdefault("LANG", "C.UTF-8")
        self.tmux(
            "new-session", "-d", "-x", str(self.width), "-y", str(self.height), "-c", cwd,
            *env_args, " ".join(shlex.quote(part) for part in command),
        )
        self.started = True
        self.tmux("set-option", "-g", "remain-on-exit", "on")

    def close(self):
        if self.started:
            self.tmux("kill-server", check_status=False)
            self.started = False
            # Started again, it takes a socket of its own: a new server on the old one's name
            # can meet that server still going away ("server exited unexpectedly").
            self.socket = "foxtone-test-" + uuid.uuid4().hex[:12]

    def capture(self):
        return self.tmux("capture-pane", "-p", "-t", "0").split("\n")

    def screen_text(self):
        return "\n".join(self.capture())

    def pane_format(self, name):
        return self.tmux("display-message", "-p", "-t", "0", "#{%s}" % name).strip()

    def send_keys(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def send_literal(self, text):
        self.tmux("send-keys", "-t", "0", "-l", text)

    def send_bytes(self, data):
        """Sends bytes to the pane in one write (keep it short: a few hundred bytes)."""
        self.tmux("send-keys", "-t", "0", "-H", *("%02x" % b for b in data))

    def unread_input(self):
        """Bytes sent to the pane that its program has not read yet."""
        fd = os.open(self.pane_format("pane_tty"), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            count = fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")
        finally:
            os.close(fd)
        return int.from_bytes(count, sys.byteorder)

    def wait_input_read(self, timeout=10.0):
        wait_for(lambda: self.unread_input() == 0, "the program to read its input", timeout)

    def record_output(self, path):
        """From now on, appends every byte the pane's program writes to the terminal to `path`."""
        self.tmux("pipe-pane", "-O", "-t", "0", "cat >> " + shlex.quote(path))

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "0", "-x", str(width), "-y", str(height))

    def wait_for_text(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen_text()
            if text in screen:
                return screen
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for %r; the screen shows:\n%s" % (text, screen))
            time.sleep(0.05)


def set_window_size(tty, columns, rows):
    """Sets the window size of the terminal `tty` (its program gets SIGWINCH); tmux itself does
    not learn of it, so the pane keeps its size."""
    fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    finally:
        os.close(fd)


def resize_storm(tty, seconds, sizes):
    """Sets the window size of `tty` to each of `sizes` (columns, rows) in turn, as fast as one
    process can, for `seconds`, ending on the last one; returns how many times it did."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
        packed = [struct.pack("HHHH", rows, columns, 0, 0) for columns, rows in sizes]
        count = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for size in packed * 200:
                fcntl.ioctl(fd, termios.TIOCSWINSZ, size)
            count += 200 * len(packed)
        os.write(write_end, str(count).encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        count = int(f.read())
    os.waitpid(pid, 0)
    return count


def wait_for(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.02)


class LaunchedProgram:
    """A program run in a tmux pane under the recording launcher."""

    def __init__(self, tmux, argv, cwd, env=None, ignore_hangup=False, ignored=()):
        """Starts argv; the signals `ignored` (and SIGHUP with ignore_hangup) are ignored
        when it starts."""
        self.tmux = tmux
        self.dir = tempfile.mkdtemp(prefix="launch-", dir=cwd)
        launcher = os.path.join(self.dir, "launcher.py")
        with open(launcher, "w") as f:
            f.write(_LAUNCHER)
        ignored = list(ignored) + ([signal.SIGHUP] if ignore_hangup else [])
        numbers = ",".join(str(int(number)) for number in ignored)
        tmux.start(["/usr/bin/python3", launcher, self.dir, numbers, *argv], cwd, env)
        # A loaded machine can take seconds to start the launcher's Python.
        try:
            self.pid = int(wait_for(lambda: self.read("pid"), "the program to start", timeout=30))
        except Failure as failure:
            raise Failure("%s; the pane shows:\n%s" % (failure, tmux.screen_text())) from None

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def wait_status(self, timeout=10.0):
        return wait_for(lambda: self.read("status"), "the program to end", timeout)

    def alive(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return False
        return state != "Z"

    def wakeups(self):
        """How often the program's main thread has gone to sleep and been woken so far."""
        with open("/proc/%d/task/%d/status" % (self.pid, self.pid)) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["voluntary_ctxt_switches"])

    def thread_cpu_seconds(self):
        """The CPU time the program's main thread has used so far."""
        with open("/proc/%d/task/%d/stat" % (self.pid, self.pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def state(self):
        with open("/proc/%d/stat" % self.pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def signal(self, number):
        os.kill(self.pid, number)

    def allow_continue(self, stop_number):
        with open(os.path.join(self.dir, "continue_%d" % stop_number), "w"):
            pass


def check_given_back(tmux, program, expected_status):
    """The program ended with `expected_status` and gave the terminal back as it found it."""
    status = program.wait_status()
    check(status == expected_status, "ended with %s, expected %s" % (status, expected_status))
    before, after = program.read("stty_before"), program.read("stty_after")
    check(before == after, "terminal modes changed:\n  before %s\n  after  %s" % (before, after))
    check(tmux.pane_format("alternate_on") == "0", "the alternate screen was not left")
    check(tmux.pane_format("cursor_flag") == "1", "the cursor was left hidden")
    check(tmux.pane_format("keypad_cursor_flag") == "0", "cursor keys left in application mode")


def run_tests(tests):
    """Runs (name, test) pairs, each given a fresh temporary directory; the exit status."""
    failed = 0
    for name, test in tests:
        with tempfile.TemporaryDirectory(prefix="foxtone-e2e-") as workdir:
            try:
                test(workdir)
                print("PASS  " + name, flush=True)
            except AssertionError as error:
                failed += 1
                print("FAIL  %s: %s" % (name, error), flush=True)
    print("%d passed, %d failed" % (len(tests) - failed, failed))
    return 1 if failed else 0


def binary():
    path = os.environ.get("FOXTONE_BINARY")
    if not path or not os.access(path, os.X_OK):
        print("FOXTONE_BINARY is not set to the built foxtone", file=sys.stderr)
        sys.exit(2)
    return os.path.abspath(path)
