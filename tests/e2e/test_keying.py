"""Keying through a real Hamlib stack: a rigctld with Hamlib's dummy rig (CAT PTT) on a loopback
port, and foxtone in tmux keying it with --rig 2. `rigctl t` reads 1 while the tone loop plays
and 0 in the menu, after ESC, after a termination signal, after the terminal is closed, after
a crash and after kill -9 (by the guard); a stop from outside unkeys until the program goes on;
a rigctld that goes away is told on row 25 and keyed again once it is back; one that hangs
(SIGSTOP) is told on row 25 within seconds, the end says that the transmitter may still be keyed
(exit status 3) and the guard unkeys it once it goes on; a rig that cannot be opened at start is
an error. On the system's clock: the loop holds off the air until
--start-at, saying so on row 25, and ends at --stop-at."""

import datetime
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import (  # noqa: E402
    LaunchedProgram, Tmux, binary, check, run_tests, wait_for)

MENU = "A  = Start Random Tones ONLY"
SPLASH = "Random Tone Generator Program"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Rigctld:
    """A rigctld on `port`, ended by its PID."""

    def __init__(self, port):
        self.port = port
        self.address = "127.0.0.1:%d" % port
        self.process = subprocess.Popen(
            ["rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", str(port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.ptt() is not None, "rigctld to answer")

    def ptt(self):
        """The PTT as rigctld has it: 0, 1, or None when it does not answer."""
        result = subprocess.run(["rigctl", "-m", "2", "-r", self.address, "t"],
                                capture_output=True, text=True, timeout=10)
        answer = result.stdout.strip()
        return int(answer) if result.returncode == 0 and answer in ("0", "1") else None

    def set_ptt(self, value):
        subprocess.run(["rigctl", "-m", "2", "-r", self.address, "T", str(value)],
                       capture_output=True, timeout=10)

    def wait_ptt(self, value, what, timeout=10.0):
        wait_for(lambda: self.ptt() == value, "PTT %d %s" % (value, what), timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


def start(tmux, workdir, rig, extra=()):
    program = LaunchedProgram(
        tmux, [binary(), "--silent", "--rig", "2", "--rig-port", rig.address, "--ptt", "cat",
               *extra], workdir)
    tmux.wait_for_text(MENU, timeout=20)
    return program


def guard_of(program):
    """The process id of the program's guard, its first child."""
    def find():
        try:
            with open("/proc/%d/task/%d/children" % (program.pid, program.pid)) as f:
                children = [int(pid) for pid in f.read().split()]
        except FileNotFoundError:
            return None
        for pid in children:
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == "foxtone-guard":
                        return pid
            except FileNotFoundError:
                pass
        return None
    return wait_for(find, "the guard to start")


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def start_tones(tmux, rig):
    check(rig.ptt() == 0, "keyed in the menu")
    tmux.send_keys("a")
    rig.wait_ptt(1, "while the tones play")


def test_loop_keyed_menu_not(workdir, rig):
    with Tmux() as tmux:
        program = start(tmux, workdir, rig)
        # The menu is never keyed, however long it waits.
        time.sleep(1.0)
        check(rig.ptt() == 0, "keyed in the menu")
        start_tones(tmux, rig)
        time.sleep(1.0)
        check(rig.ptt() == 1, "unkeyed while the tones play")
        tmux.send_keys("Escape")
        tmux.wait_for_text(SPLASH)
        rig.wait_ptt(0, "after ESC, during the splash and motif")
        tmux.wait_for_text(MENU, timeout=20)
        check(rig.ptt() == 0, "keyed in the menu after the tones")
        tmux.send_keys("Escape")
        status = program.wait_status()
        check(status == "exit 0", "ended with %s" % status)
        check(rig.ptt() == 0, "keyed after the end")


def test_signal_unkeys(workdir, rig, number):
    with Tmux() as tmux:
        program = start(tmux, workdir, rig)
        guard = guard_of(program)
        start_tones(tmux, rig)
        program.signal(number)
        status = program.wait_status()
        check(status == "signal %d" % number, "ended with %s" % status)
        check(rig.ptt() == 0, "still keyed after %s" % signal.Signals(number).name)
        # After a crash the guard unkeys once more, while the rig is still there.
        wait_for(lambda: gone(guard), "the guard to end", timeout=20)


def test_closed_terminal_unkeys(workdir, rig):
    tmux = Tmux()
    try:
        program = start(tmux, workdir, rig)
        start_tones(tmux, rig)
    finally:
        tmux.close()
    wait_for(lambda: not program.alive(), "the program to end with its terminal")
    check(rig.ptt() == 0, "still keyed after the terminal was closed")


def test_kill_9_unkeys(workdir, rig):
    # No code of the program runs after kill -9: its guard opens the rig afresh, which unkeys it.
    with Tmux() as tmux:
        program = start(tmux, workdir, rig)
        start_tones(tmux, rig)
        program.signal(signal.SIGKILL)
        status = program.wait_status()
        check(status == "signal %d" % signal.SIGKILL, "ended with %s" % status)
        rig.wait_ptt(0, "after kill -9, by the guard")


def test_stop_unkeys_until_continued(workdir, rig):
    with Tmux() as tmux:
        program = start(tmux, workdir, rig)
        start_tones(tmux, rig)
        program.signal(signal.SIGTSTP)
        wait_for(lambda: program.read("stopped_1"), "the program to stop")
        check(rig.ptt() == 0, "keyed while stopped")
        program.allow_continue(1)
        rig.wait_ptt(1, "once it goes on")
        program.signal(signal.SIGTERM)
        program.wait_status()
        check(rig.ptt() == 0, "still keyed after SIGTERM")


def test_lost_rig_is_told_and_keyed_again(workdir, rig):
    with Tmux() as tmux:
        program = start(tmux, workdir, rig)
        start_tones(tmux, rig)
        rig.stop()
        screen = tmux.wait_for_text("PTT lost, retrying: ", timeout=15)
        check(screen.split("\n")[24].startswith("PTT lost, retrying: "),
              "the notice is not on row 25:\n" + screen)
        check(program.alive(), "the program ended with its rig")
        back = Rigctld(rig.port)
        try:
            back.wait_ptt(1, "once rigctld is back", timeout=20)
            wait_for(lambda: "PTT lost" not in tmux.screen_text(), "the notice to go")
            program.signal(signal.SIGTERM)
            program.wait_status()
            check(back.ptt() == 0, "still keyed after SIGTERM")
        finally:
            back.stop()


def test_hung_rig_is_told_and_unkeyed_by_the_guard(workdir, rig):
    # A rigctld stopped with SIGSTOP keeps its connections open and answers nothing.
    with Tmux() as tmux:
        program = start(tmux, workdir, rig)
        start_tones(tmux, rig)
        rig.process.send_signal(signal.SIGSTOP)
        try:
            stopped = time.monotonic()
            screen = tmux.wait_for_text("PTT not answering for ", timeout=10)
            told = time.monotonic() - stopped
            check(screen.split("\n")[24].startswith("PTT not answering for "),
                  "the notice is not on row 25:\n" + screen)
            check(rig.address in screen.split("\n")[24], "the rig is not named:\n" + screen)
            check(told < 6, "told %.1f s after the rig stopped answering" % told)
            tmux.send_keys("Escape")
            tmux.wait_for_text(MENU, timeout=20)
            tmux.send_keys("Escape")
            status = program.wait_status(timeout=15)
            check(status == "exit 3", "ended with %s" % status)
            said = tmux.screen_text().replace("\n", "")
            expected = "foxtone: cannot unkey the rig 2 on %s: " % rig.address
            check(expected in said and "the transmitter may still be keyed" in said,
                  "the end does not say that the rig may be keyed:\n" + tmux.screen_text())
            # The guard keeps trying while rigctld hangs, and unkeys it once it goes on.
            time.sleep(3)
        finally:
            rig.process.send_signal(signal.SIGCONT)
        rig.wait_ptt(0, "by the guard once rigctld goes on", timeout=40)


def test_start_and_stop_times(workdir, rig):
    with Tmux() as tmux:
        # The menu comes up some 5 s after the start; the loop begins before the start time.
        now = datetime.datetime.now().replace(microsecond=0)
        start_at = now + datetime.timedelta(seconds=12)
        stop_at = start_at + datetime.timedelta(seconds=8)
        program = LaunchedProgram(
            tmux, [binary(), "--silent", "--rig", "2", "--rig-port", rig.address,
                   "--start-at", start_at.strftime("%H:%M:%S"),
                   "--stop-at", stop_at.strftime("%H:%M:%S")], workdir)
        tmux.wait_for_text(MENU, timeout=20)
        tmux.send_keys("a")
        notice = "Off the air until %s: start time" % start_at.strftime("%H:%M:%S")
        screen = tmux.wait_for_text(notice)
        check(screen.split("\n")[24].startswith(notice), "the notice is not on row 25:\n" + screen)
        check(rig.ptt() == 0, "keyed before the start time")
        rig.wait_ptt(1, "from the start time", timeout=20)
        check(datetime.datetime.now() >= start_at, "keyed before %s" % start_at.time())
        check(notice not in tmux.screen_text(), "the notice stayed on the air")
        rig.wait_ptt(0, "from the stop time", timeout=20)
        check(datetime.datetime.now() < stop_at + datetime.timedelta(seconds=2),
              "unkeyed long after %s" % stop_at.time())
        tmux.wait_for_text(MENU, timeout=20)
        tmux.send_keys("Escape")
        status = program.wait_status()
        check(status == "exit 0", "ended with %s" % status)


def test_rig_that_does_not_open(workdir, _rig):
    port = free_port()
    with Tmux() as tmux:
        program = LaunchedProgram(
            tmux, [binary(), "--silent", "--rig", "2", "--rig-port", "127.0.0.1:%d" % port],
            workdir)
        status = program.wait_status()
        check(status == "exit 1", "ended with %s" % status)
        screen = tmux.screen_text()
        expected = ("foxtone: cannot open the rig 2 on 127.0.0.1:%d: IO error: network_open: "
                    "failed to connect to 127.0.0.1:%d" % (port, port))
        check(expected in screen.replace("\n", ""), "no reason on the screen:\n" + screen)


def main():
    binary()
    tests = [
        ("the loop is keyed, the menu and the motif are not", test_loop_keyed_menu_not),
        ("SIGTERM unkeys", lambda d, r: test_signal_unkeys(d, r, signal.SIGTERM)),
        ("SIGHUP unkeys", lambda d, r: test_signal_unkeys(d, r, signal.SIGHUP)),
        ("SIGINT unkeys", lambda d, r: test_signal_unkeys(d, r, signal.SIGINT)),
        ("a crash unkeys a rigctld", lambda d, r: test_signal_unkeys(d, r, signal.SIGSEGV)),
        ("closing the terminal unkeys", test_closed_terminal_unkeys),
        ("kill -9 unkeys a rigctld through the guard", test_kill_9_unkeys),
        ("a stop unkeys until it goes on", test_stop_unkeys_until_continued),
        ("a lost rigctld is told and keyed again", test_lost_rig_is_told_and_keyed_again),
        ("a hung rigctld is told, the end says so, the guard unkeys it",
         test_hung_rig_is_told_and_unkeyed_by_the_guard),
        ("a rig that does not open is an error", test_rig_that_does_not_open),
        ("off the air until the start time, on until the stop time", test_start_and_stop_times),
    ]
    return run_tests([(name, lambda d, t=test: with_rigctld(d, t)) for name, test in tests])


def with_rigctld(workdir, test):
    """Runs `test` with a rigctld of its own."""
    rig = Rigctld(free_port())
    try:
        test(workdir, rig)
    finally:
        rig.stop()

if __name__ == "__main__":
    sys.exit(main())
