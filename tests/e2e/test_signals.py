"""The real binary in a real terminal (tmux): every signal whose default action ends the process
gives the terminal back exactly (modes, alternate screen, cursor, keypad) before the process
ends by it, whether it comes during the splash (in a tone wait) or in the menu (in a key wait);
a signal that was ignored at the start stays ignored."""

import concurrent.futures
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, check_given_back  # noqa: E402

SPLASH = "Random Tone Generator Program"
MENU = "A  = Start Random Tones ONLY"

TERMINATION = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
               signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE, signal.SIGXCPU, signal.SIGXFSZ,
               signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR, signal.SIGIO, signal.SIGSTKFLT]
TERMINATION += range(signal.SIGRTMIN, signal.SIGRTMAX + 1)
CRASH = [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT,
         signal.SIGSYS, signal.SIGTRAP]


def name(number):
    if signal.SIGRTMIN <= number <= signal.SIGRTMAX:
        return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)
    return signal.Signals(number).name


def test_signal(workdir, number, in_menu):
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent"], workdir)
        tmux.wait_for_text(MENU if in_menu else SPLASH, timeout=20)
        check(tmux.pane_format("alternate_on") == "1", "the program does not use the alternate screen")
        program.signal(number)
        check_given_back(tmux, program, "signal %d" % number)


def test_ignored_signals_stay_ignored(workdir):
    ignored = [signal.SIGUSR1, signal.SIGPIPE, signal.SIGALRM, signal.SIGRTMIN, signal.SIGTRAP]
    with Tmux() as tmux:
        program = LaunchedProgram(tmux, [binary(), "--silent"], workdir, ignored=ignored)
        tmux.wait_for_text(MENU, timeout=20)
        for number in ignored:
            program.signal(number)
        time.sleep(0.5)
        check(program.alive(), "an ignored signal ended the program")
        program.signal(signal.SIGTERM)
        check_given_back(tmux, program, "signal %d" % signal.SIGTERM)


def run(case):
    label, test = case
    with tempfile.TemporaryDirectory(prefix="foxtone-e2e-") as workdir:
        try:
            test(workdir)
            return label, None
        except AssertionError as error:
            return label, str(error)


def main():
    binary()
    cases = [("%s %s restores the terminal" % (name(n), "in the menu" if i % 2 else "in a tone"),
              lambda d, n=n, m=i % 2 == 1: test_signal(d, n, m))
             for i, n in enumerate(TERMINATION + CRASH)]
    cases.append(("ignored signals stay ignored", test_ignored_signals_stay_ignored))
    failed = 0
    # Each case has its own tmux server, so they run side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for label, error in pool.map(run, cases):
            if error is None:
                print("PASS  " + label, flush=True)
            else:
                failed += 1
                print("FAIL  %s: %s" % (label, error), flush=True)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
