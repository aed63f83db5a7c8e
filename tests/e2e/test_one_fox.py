"""One fox per rig and per recording: with a foxtone keying a rigctld (Hamlib's dummy rig, CAT
PTT, on a loopback port) in its tone loop, a second foxtone on the same rigctld, named another
way, ends at once with status 1 and says which process has the rig, and the first stays keyed
all the while (`rigctl t` read over and over). A second recording into the same file, through
a link, is refused the same way and leaves the file alone. Once the first has ended, by ESC or
by kill -9 (its guard unkeys), the rig is free again."""

import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests, wait_for  # noqa: E402
from test_keying import MENU, start, start_tones, with_rigctld  # noqa: E402


class PttWatch:
    """Reads the rig's PTT over and over on a thread of its own, keeping every answer."""

    def __init__(self, rig):
        self.rig = rig
        self.answers = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.answers.append(self.rig.ptt())

    def stop(self):
        self.running = False
        self.thread.join(timeout=15)
        return self.answers


def refused(tmux, workdir, argv):
    """Runs a second foxtone: its exit status and what it said."""
    second = LaunchedProgram(tmux, [binary(), *argv], workdir)
    status = second.wait_status(timeout=20)
    return status, tmux.screen_text()


def said_in(message, screen):
    """`message` is on the screen, wrapped at any space."""
    return "".join(message.split()) in "".join(screen.split())


def test_second_on_one_rig_is_refused(workdir, rig):
    with Tmux() as first_tmux, Tmux() as second_tmux:
        first = start(first_tmux, workdir, rig)
        start_tones(first_tmux, rig)
        watch = PttWatch(rig)
        # The same rigctld by another name.
        other_name = "localhost:%d" % rig.port
        status, said = refused(second_tmux, workdir,
                               ["--silent", "--rig", "2", "--rig-port", other_name])
        time.sleep(2.5)  # the keying thread reads the PTT back every 2 s
        answers = watch.stop()
        check(status == "exit 1", "the second ended with %s: %s" % (status, said))
        expected = ("foxtone: cannot start: the rig 2 on %s is taken by another foxtone "
                    "(process %d)" % (other_name, first.pid))
        check(said_in(expected, said), "the second did not name the first:\n" + said)
        check(len(answers) >= 5 and all(answer == 1 for answer in answers),
              "the first was not keyed all the while: %s" % answers)
        first_tmux.send_keys("Escape")
        first_tmux.wait_for_text(MENU, timeout=20)
        first_tmux.send_keys("Escape")
        check(first.wait_status() == "exit 0", "the first did not end")
        # Free again once the first has ended.
        second_tmux.close()
        start(second_tmux, workdir, rig)


def test_rig_is_free_after_kill_9(workdir, rig):
    with Tmux() as first_tmux, Tmux() as second_tmux:
        first = start(first_tmux, workdir, rig)
        start_tones(first_tmux, rig)
        first.signal(signal.SIGKILL)
        rig.wait_ptt(0, "after kill -9, by the guard")
        # The guard holds the rig until it has unkeyed it and ended, a moment after.
        deadline = time.monotonic() + 10
        while True:
            second = LaunchedProgram(
                second_tmux, [binary(), "--silent", "--rig", "2", "--rig-port", rig.address],
                workdir)
            if wait_for(lambda: second.read("status") or MENU in second_tmux.screen_text(),
                        "the menu or an end", timeout=20) is True:
                break
            check(time.monotonic() < deadline,
                  "still refused after kill -9:\n" + second_tmux.screen_text())
            second_tmux.close()
        second_tmux.send_keys("Escape")
        check(second.wait_status() == "exit 0", "the second did not end")


def test_second_recording_is_refused(workdir, _rig):
    record = os.path.join(workdir, "hunt.wav")
    link = os.path.join(workdir, "link.wav")
    os.symlink(record, link)
    with Tmux() as first_tmux, Tmux() as second_tmux:
        first = LaunchedProgram(first_tmux, [binary(), "--silent", "--record", record], workdir)
        first_tmux.wait_for_text(MENU, timeout=20)
        first_tmux.send_keys("a")
        wait_for(lambda: os.path.getsize(record) > 48000, "the recording to grow")
        before = os.stat(record)
        status, said = refused(second_tmux, workdir, ["--silent", "--record", link])
        after = os.stat(record)
        check(status == "exit 1", "the second ended with %s: %s" % (status, said))
        expected = ("foxtone: cannot start: the recording '%s' is taken by another foxtone "
                    "(process %d)" % (link, first.pid))
        check(said_in(expected, said), "the second did not name the first:\n" + said)
        check(after.st_ino == before.st_ino and after.st_size >= before.st_size,
              "the second touched the recording: %d bytes, then %d" %
              (before.st_size, after.st_size))
        first.signal(signal.SIGTERM)
        first.wait_status()


def main():
    binary()
    tests = [
        ("a second fox on one rigctld is refused, the first stays keyed",
         test_second_on_one_rig_is_refused),
        ("the rig is free after kill -9", test_rig_is_free_after_kill_9),
        ("a second recording into one file is refused", test_second_recording_is_refused),
    ]
    return run_tests([(name, lambda d, t=test: with_rigctld(d, t)) for name, test in tests])


if __name__ == "__main__":
    sys.exit(main())
