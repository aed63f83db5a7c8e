"""foxtone as its systemd unit runs it, without systemd: the unit's ExecStart line with the
environment of its EnvironmentFile, as its User and Group (setpriv, with the user's groups and
no new privileges), standard input /dev/null and no controlling terminal, standard output and
error on a stream socket named by JOURNAL_STREAM as journald's are, in a state directory of its
own that stands for the unit's WorkingDirectory. The sound goes to a private PulseAudio server
that the foxtone user reaches, the keying to a `rigctld -m 1 -P RIG`.

Checked: the recording is the generator's tones and identifications (at the speed the
unattended program picks when no --wpm is given) at the --level given, sample for sample from
the loop's first tone, placed where the transmitter's lead puts it (a --render has no lead, so
it cannot stand for a keyed stream), and the server heard the recording; the PTT is
unkeyed through the start-up, keyed from the loop on without a break, and unkeyed after
SIGTERM, which ends the program with a status the unit counts as a success and its guard with
it; the log holds the start, every identification with its text and the end, each line with
its journal priority and nothing worse than a notice. With no identification in CW.DAT the same
command line refuses to start (status 1) and says why in the log.

Runs where the unit's user exists (the Debian package makes it) and as root: .ci/run runs it
on the installed package (FOXTONE_BINARY=/usr/bin/foxtone, FOXTONE_RENDER_TONE naming
bench/render_tone of the build); elsewhere it is skipped (status 77). FOXTONE_UNIT names
another unit file; without it the installed unit is read, else the one in packaging/."""

import os
import pwd
import re
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_harness  # noqa: E402
from foxtone_tmux import check, run_tests, wait_for  # noqa: E402
from loop_on_server import (MESSAGE, as_stream_samples, check_against_generator,  # noqa: E402
                            follow_heard, read_wav)
from test_cw_id import MESSAGE as MESSAGE_TEXT  # noqa: E402
from test_cw_id import render_tone_binary  # noqa: E402
from test_keying import Rigctld, free_port  # noqa: E402

SKIPPED = 77
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UNIT_NAME = "foxtone.service"
UNIT_DIRS = ["/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
             "/usr/lib/systemd/system", "/lib/systemd/system"]
# A loop long enough for two identifications of FOX HUNT every 10 tones at the lawful speed.
INTERVAL = 10
# As a fox is set for its transmitter's deviation.
LEVEL_DB = -12
# Unattended and without --wpm, the identification is keyed at the fastest setting at or under
# 20 WPM on the air (PARIS): a dot unit of 3 ticks (settings 7 and 8, 14.3 WPM); 2 ticks keys 21.
LAWFUL_DOT_TICKS = 3
# Exit statuses and signals that systemd counts as a clean end of a service, besides those of
# SuccessExitStatus=.
CLEAN_SIGNALS = {signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGPIPE}
LINE = re.compile(r"<([0-7])>(.*)")


def unit_path():
    explicit = os.environ.get("FOXTONE_UNIT")
    if explicit:
        return explicit
    for directory in UNIT_DIRS:
        path = os.path.join(directory, UNIT_NAME)
        if os.path.exists(path):
            return path
    return os.path.join(SOURCE_DIR, "packaging", UNIT_NAME)


def unit_lines(path):
    """(section, key, value) of a unit file in order: comments and blank lines left out,
    continued lines joined."""
    out, section, pending = [], None, ""
    with open(path, encoding="utf-8") as f:
        for raw in f.read().splitlines():
            line = pending + raw.strip() if pending else raw.strip()
            pending = ""
            if not line or line[0] in "#;":
                continue
            if line.endswith("\\"):
                pending = line[:-1] + " "
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                continue
            key, _, value = line.partition("=")
            out.append((section, key.strip(), value.strip()))
    return out


def read_unit(path):
    """The [Service] and [Unit] settings of the unit at `path` and its drop-ins: for each key
    the list of its values, an empty assignment clearing those before it."""
    files = [path]
    for directory in UNIT_DIRS:
        dropins = os.path.join(directory, UNIT_NAME + ".d")
        if os.path.isdir(dropins):
            files += [os.path.join(dropins, name) for name in sorted(os.listdir(dropins))
                      if name.endswith(".conf")]
    settings = {}
    for name in files:
        for section, key, value in unit_lines(name):
            values = settings.setdefault((section, key), [])
            if value == "":
                values.clear()
            else:
                values.append(value)
    return settings


def one(settings, key, section="Service"):
    values = settings.get((section, key), [])
    return values[-1] if values else None


def environment_file(path):
    """The variables of an EnvironmentFile, by systemd's rules for the forms it takes: KEY=VALUE
    lines, # and ; comments, a value in double quotes (with \\ escapes) or single quotes, or
    bare with its blanks around it left out; a later assignment wins."""
    variables = {}
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("\\\n", "")
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        key, equals, value = line.partition("=")
        check(equals, "%s: a line without '=': %r" % (path, raw))
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = re.sub(r'\\([\\"$`])', r"\1", value[1:-1])
        elif len(value) >= 2 and value[0] == value[-1] == "'":
            value = value[1:-1]
        variables[key.strip()] = value
    return variables


def expand_command(line, variables):
    """ExecStart's argument list: its words as systemd splits them, a word $NAME becoming the
    words of the variable's value split at blanks (none when empty), ${NAME} inside a word its
    value as it is."""
    line = line.lstrip("-@:+!")
    words = []
    for word in shlex.split(line):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            words += variables.get(whole.group(1), "").split()
        else:
            words.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}",
                                lambda m: variables.get(m.group(1), ""), word))
    return words


def clean_end(returncode, settings):
    """Whether systemd counts the end as a success: status 0, a clean signal, or a status or
    signal of SuccessExitStatus=."""
    extra = " ".join(settings.get(("Service", "SuccessExitStatus"), [])).split()
    if returncode >= 0:
        return returncode == 0 or str(returncode) in extra
    number = -returncode
    names = {signal.Signals(number).name, signal.Signals(number).name[3:]}
    return number in CLEAN_SIGNALS or bool(names & set(extra))


class Unit:
    """The unit's command line and the way it runs it, for the options `options` in place of
    those of its EnvironmentFile, and a state directory `state` in place of its own."""

    def __init__(self, workdir, options):
        self.path = unit_path()
        self.settings = read_unit(self.path)
        s = self.settings
        self.user = one(s, "User")
        self.group = one(s, "Group") or self.user
        check(self.user, "%s names no User" % self.path)
        state = one(s, "StateDirectory")
        check(state, "%s has no StateDirectory" % self.path)
        self.real_state = os.path.join("/var/lib", state.split()[0])
        working = (one(s, "WorkingDirectory") or "").replace("%S", "/var/lib")
        check(working.lstrip("-") == self.real_state,
              "WorkingDirectory %r is not the state directory %s" % (working, self.real_state))
        check(one(s, "StandardInput") == "null", "the unit's standard input is not /dev/null")
        check(one(s, "StandardOutput") == "journal", "the unit's output does not go to the journal")
        check(one(s, "StandardError") in (None, "journal", "inherit"),
              "the unit's standard error does not go to the journal")

        # The options file as the package installs it, with the test's options set last.
        files = s.get(("Service", "EnvironmentFile"), [])
        check(len(files) == 1, "the unit has %d EnvironmentFiles" % len(files))
        self.options_file = files[0].lstrip("-")
        installed = self.options_file
        if not os.path.exists(installed):
            installed = os.path.join(SOURCE_DIR, "packaging", "foxtone.default")
        with open(installed, encoding="utf-8") as f:
            text = f.read()
        self.shipped_options = environment_file(installed).get("FOXTONE_OPTIONS")
        # sh reads the file the same way, so its comments tell the truth about it.
        by_sh = subprocess.run(["sh", "-c", '. "$0" && printf %s "$FOXTONE_OPTIONS"', installed],
                               env={}, capture_output=True, text=True, timeout=10)
        check(by_sh.returncode == 0 and by_sh.stdout == self.shipped_options,
              "sh reads FOXTONE_OPTIONS of %s as %r, systemd's rules as %r"
              % (installed, by_sh.stdout, self.shipped_options))
        copy = os.path.join(workdir, "options")
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text + '\nFOXTONE_OPTIONS="%s"\n' % options)
        self.variables = {}
        for assignment in s.get(("Service", "Environment"), []):
            for word in shlex.split(assignment):
                key, _, value = word.partition("=")
                self.variables[key] = value
        self.variables.update(environment_file(copy))

        command = one(s, "ExecStart")
        check(command, "%s has no ExecStart" % self.path)
        self.argv = expand_command(command, self.variables)
        check(self.argv[:2] == ["/usr/bin/foxtone", "--auto"],
              "ExecStart runs %s" % self.argv[:2])
        check(self.argv[2:] == options.split(),
              "ExecStart does not end with the options: %s" % self.argv)
        # The build's binary where one is named (ctest), else the unit's own.
        self.binary = os.environ.get("FOXTONE_BINARY") or self.argv[0]
        self.argv[0] = self.binary

        entry = pwd.getpwnam(self.user)
        self.uid, self.home = entry.pw_uid, entry.pw_dir
        self.shell = entry.pw_shell
        self.state = os.path.join(workdir, "state")
        os.mkdir(self.state)
        shutil.chown(self.state, self.user, self.group)
        os.chmod(self.state, 0o755)
        os.chmod(workdir, 0o711)

    def write_message(self, content):
        """CW.DAT in the state directory, the user's, as `sudo -u foxtone` writes it."""
        path = os.path.join(self.state, "CW.DAT")
        with open(path, "wb") as f:
            f.write(content)
        shutil.chown(path, self.user, self.group)

    def environment(self, extra):
        """The environment systemd gives the service: a fixed PATH, the user's names, home and
        shell, the unit's variables; and `extra`."""
        home = self.state if self.home == self.real_state else self.home
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "HOME": home, "LOGNAME": self.user, "USER": self.user, "SHELL": self.shell,
               "INVOCATION_ID": os.urandom(16).hex()}
        env.update(self.variables)
        env.update(extra)
        return env

    def start(self, extra_env):
        """Starts the command line as the unit would; returns (process, log)."""
        setpriv = ["setpriv", "--reuid=" + self.user, "--regid=" + self.group, "--init-groups"]
        if (one(self.settings, "NoNewPrivileges") or "no") in ("yes", "true", "1", "on"):
            setpriv.append("--no-new-privs")
        log = JournalStream()
        env = self.environment(dict(extra_env, JOURNAL_STREAM=log.identity))
        env["SYSTEMD_EXEC_PID"] = "0"

        def as_systemd_does():
            os.umask(0o022)
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))

        process = subprocess.Popen(
            [*setpriv, "--", *self.argv], cwd=self.state, env=env, stdin=subprocess.DEVNULL,
            stdout=log.service_end, stderr=log.service_end, start_new_session=True,
            preexec_fn=as_systemd_does)
        log.started()
        return process, log


class JournalStream:
    """A stream socket for the service's standard output and error, as journald's; its lines
    are read on a thread of their own."""

    def __init__(self):
        self.service_end, self.reader = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        status = os.fstat(self.service_end.fileno())
        self.identity = "%d:%d" % (status.st_dev, status.st_ino)
        self.lines = []
        self.thread = threading.Thread(target=self.read, daemon=True)

    def started(self):
        self.service_end.close()
        self.thread.start()

    def read(self):
        pending = b""
        while True:
            data = self.reader.recv(65536)
            if not data:
                break
            pending += data
            *complete, pending = pending.split(b"\n")
            self.lines += [line.decode("utf-8", "replace") for line in complete]
        if pending:
            self.lines.append(pending.decode("utf-8", "replace"))

    def finish(self):
        self.thread.join(timeout=10)
        self.reader.close()
        return self.lines

    def said(self, text):
        return any(text in line for line in self.lines)


class PttWatch:
    """Reads the rig's PTT over and over on a thread of its own: (asked, answered, value) of
    every answer, the times when the question went out and when the answer came."""

    def __init__(self, rig):
        self.rig = rig
        self.answers = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            asked = time.monotonic()
            value = self.rig.ptt()
            self.answers.append((asked, time.monotonic(), value))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join(timeout=15)
        return self.answers


def guard_of(pid):
    """The process id of the program's guard (its child foxtone-guard), or None."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = [int(child) for child in f.read().split()]
    except FileNotFoundError:
        return None
    for child in children:
        try:
            with open("/proc/%d/comm" % child) as f:
                if f.read().strip() == "foxtone-guard":
                    return child
        except FileNotFoundError:
            pass
    return None


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def version():
    result = subprocess.run([os.environ.get("FOXTONE_BINARY") or "/usr/bin/foxtone",
                             "--version"], capture_output=True, text=True, timeout=20)
    check(result.returncode == 0, "--version: %r" % result.stderr)
    return result.stdout.split()[-1]


def test_a_headless_run_as_the_unit_runs_it(workdir):
    rig = Rigctld(free_port())
    try:
        options = "--record run.wav --rig 2 --rig-port %s --interval %d --level %d" % (
            rig.address, INTERVAL, LEVEL_DB)
        unit = Unit(workdir, options)
        check(unit.shipped_options == "", "the package's options file sets %r"
              % unit.shipped_options)
        unit.write_message(MESSAGE)
        with audio_harness.PrivatePulse(shared=True) as pulse:
            pulse.start_capture()
            launched = time.monotonic()
            process, log = unit.start({"PULSE_SERVER": pulse.env["PULSE_SERVER"]})
            try:
                watch = PttWatch(rig)
                guard = wait_for(lambda: guard_of(process.pid), "the guard to start",
                                 timeout=20)
                # SIGTERM among the tones after the second identification (its line comes once
                # it has been sent): two in the log and in the recording, not a third.
                wait_for(lambda: sum(MESSAGE_TEXT.strip() in line for line in log.lines) >= 2
                         or process.poll() is not None,
                         "the second identification in the log", timeout=120)
                if process.poll() is not None:
                    check(False, "the program ended by itself: status %d, log:\n%s"
                          % (process.returncode, "\n".join(log.lines)))
                time.sleep(0.5)
                terminated = time.monotonic()
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=20)
            finally:
                stop(process)
            ended = time.monotonic()
            time.sleep(0.5)
            answers = watch.stop()
            lines = log.finish()
            heard = as_stream_samples(pulse.stop_capture())
        check(clean_end(process.returncode, unit.settings),
              "SIGTERM ended the program with %d, which %s does not count as a success"
              % (process.returncode, UNIT_NAME))
        wait_for(lambda: gone(guard), "the guard to end after the program", timeout=30)
        check(rig.ptt() == 0, "the rig is keyed after SIGTERM")
    finally:
        rig.stop()

    # The PTT (readings that rigctl did not get left out): unkeyed through the start-up (the
    # motif alone lasts 5 s), then keyed without a break until SIGTERM, unkeyed after the end.
    answers = [answer for answer in answers if answer[2] is not None]
    keyed_at = next((asked for asked, _, value in answers if value == 1), None)
    check(keyed_at is not None, "never keyed: %s" % answers[:20])
    check(keyed_at - launched >= 3.0, "keyed %.2f s after the start, in the start-up"
          % (keyed_at - launched))
    check(answers[0][2] == 0, "keyed from the start")
    dropped = [asked for asked, answered, value in answers
               if keyed_at < asked and answered < terminated and value != 1]
    check(not dropped, "unkeyed in the loop %.2f s after it was keyed"
          % ((dropped[0] - keyed_at) if dropped else 0))
    check([value for asked, _, value in answers if asked > ended] and answers[-1][2] == 0,
          "keyed after the end")

    # The recording: the generator's sequence where the loop begins after the motif and the lead.
    recorded = read_wav(os.path.join(unit.state, "run.wav"))
    check(os.stat(os.path.join(unit.state, "run.wav")).st_uid == unit.uid,
          "the recording is not the user's")
    figures = check_against_generator(recorded, INTERVAL, LAWFUL_DOT_TICKS, margin_seconds=0,
                                      level_db=LEVEL_DB)
    check(figures["identifications"] == 2, "the recording holds %d identifications"
          % figures["identifications"])
    check(heard is not None, "the server heard samples the program did not send")
    follow_heard(recorded, heard, 0, "what the server heard")

    # The log: every line with its priority; the start, the identifications, the end.
    check(lines, "nothing in the log")
    parsed = [LINE.fullmatch(line) for line in lines]
    check(all(parsed), "lines without a journal priority: %s"
          % [line for line, match in zip(lines, parsed) if not match])
    priorities = [int(match.group(1)) for match in parsed]
    texts = [match.group(2) for match in parsed]
    check(max(priorities) <= 6 and min(priorities) >= 5,
          "a clean run logged warnings or errors:\n%s" % "\n".join(lines))
    check(version() in texts[0] and rig.address in texts[0],
          "the first line does not tell the version and the rig: %r" % texts[0])
    identifications = [text for text in texts if MESSAGE_TEXT.strip() in text]
    check(len(identifications) == 2, "the log holds %d identifications:\n%s"
          % (len(identifications), "\n".join(lines)))
    check(re.search(r"\b2 identifications\b", texts[-1]) and "SIGTERM" in texts[-1],
          "the last line does not tell the end: %r" % texts[-1])
    for text in texts:
        check(re.search(r"\d\d:\d\d:\d\d", text), "a line without the time: %r" % text)
    print("  %s as %s: %s" % (unit.path, unit.user, " ".join(unit.argv)))
    print("  %d s of the loop compared, %d tones, %d identifications; PTT keyed %.1f s after "
          "the start; status %d; %d log lines" % (figures["loop_seconds_compared"],
                                                   figures["tones"],
                                                   figures["identifications"],
                                                   keyed_at - launched, process.returncode,
                                                   len(lines)))
    for line in lines:
        print("    " + line)


def test_no_identification_refuses_to_start(workdir):
    unit = Unit(workdir, "--silent")
    unit.write_message(b"")
    process, log = unit.start({})
    try:
        status = process.wait(timeout=30)
    finally:
        stop(process)
    lines = log.finish()
    check(status == 1, "started without an identification: status %d" % status)
    check(all(LINE.fullmatch(line) for line in lines), "lines without a journal priority: %s"
          % lines)
    # journalctl -p warning shows why it did not start.
    check(any("--no-id" in line and int(LINE.fullmatch(line).group(1)) <= 4 for line in lines),
          "no warning or error in the log names --no-id:\n%s" % "\n".join(lines))
    check(not clean_end(status, unit.settings), "the unit counts the refusal as a success")
    print("  " + " / ".join(lines))


def skip_reason():
    if os.geteuid() != 0:
        return "not root: setpriv cannot take the unit's user"
    try:
        user = read_unit(unit_path()).get(("Service", "User"), ["foxtone"])[-1]
        pwd.getpwnam(user)
    except KeyError:
        return "no user %s (the Debian package makes it)" % user
    missing = [tool for tool in ("setpriv", "rigctld", "rigctl")
               if shutil.which(tool) is None] + audio_harness.tools_missing()
    if missing:
        return "missing " + " ".join(missing)
    binary = os.environ.get("FOXTONE_BINARY") or "/usr/bin/foxtone"
    reach = subprocess.run(["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups",
                            "test", "-x", binary], timeout=10)
    if reach.returncode != 0:
        return "%s cannot run %s" % (user, binary)
    if render_tone_binary() is None:
        return "no bench/render_tone (FOXTONE_RENDER_TONE) to synthesize the generator's tones"
    return None


def main():
    os.environ.setdefault("FOXTONE_BINARY", "/usr/bin/foxtone")
    reason = skip_reason()
    if reason:
        print("SKIP  the unit's run: " + reason)
        return SKIPPED
    return run_tests([
        ("a headless run as the unit runs it", test_a_headless_run_as_the_unit_runs_it),
        ("no identification refuses to start", test_no_identification_refuses_to_start),
    ])


if __name__ == "__main__":
    sys.exit(main())
