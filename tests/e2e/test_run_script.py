"""./run.sh as an operator starts it: from the club's own folder, by its path or through a link,
it builds in the checkout and runs foxtone in the folder it was called from, so that CW.DAT is
read there and a relative --record file lands there."""

import os
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check, run_tests  # noqa: E402

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN_SCRIPT = os.path.join(CHECKOUT, "run.sh")
MENU = "Make your selection and press"


def start_from(workdir, script):
    with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
        f.write(b'"CLUB FOX "\r\n')
    tmux = Tmux()
    program = LaunchedProgram(tmux, ["/bin/bash", script, "--silent", "--record", "hunt.wav"],
                              workdir)
    return tmux, program


def check_run(workdir, script):
    tmux, program = start_from(workdir, script)
    with tmux:
        # The build is up to date, but the configure step takes its time.
        screen = tmux.wait_for_text(MENU, timeout=120)
        check(">>>  CLUB FOX  <<<" in screen, "the menu does not show this folder's CW.DAT:\n" +
              screen)
        tmux.send_keys("Escape")
        status = program.wait_status(timeout=20)
        check(status == "exit 0", "ended with %s" % status)
    recording = os.path.join(workdir, "hunt.wav")
    check(os.path.exists(recording), "the recording did not land in the folder run.sh was "
          "called from")
    with wave.open(recording) as w:
        check(w.getnframes() > 0, "the recording is empty")
    check(not os.path.exists(os.path.join(CHECKOUT, "hunt.wav")), "a recording landed in the "
          "checkout")


def test_by_path(workdir):
    check_run(workdir, RUN_SCRIPT)


def test_through_a_link(workdir):
    os.mkdir(os.path.join(workdir, "bin"))
    link = os.path.join(workdir, "bin", "foxtone-run")
    os.symlink(RUN_SCRIPT, link)
    check_run(workdir, link)


def main():
    built = os.path.realpath(os.path.join(CHECKOUT, "build", "foxtone"))
    if os.path.realpath(binary()) != built:
        # run.sh builds the default preset in the checkout; from any other build it would build
        # that one afresh.
        print("skipped: the binary under test is not the checkout's build/foxtone")
        return 0
    return run_tests([
        ("run.sh by its path reads CW.DAT where it was called from", test_by_path),
        ("run.sh through a link does the same", test_through_a_link),
    ])


if __name__ == "__main__":
    sys.exit(main())
