"""The README's pictures are the program's own: tools/make-pictures, run on the built binary,
makes exactly the files in doc/pictures, and the README shows each of them."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import binary, check, run_tests  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PICTURES = os.path.join(SOURCE_DIR, "doc", "pictures")
NAMES = ["menu.svg", "timing.svg", "tones-over-time.png"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_pictures_are_those_the_program_makes(workdir):
    made = os.path.join(workdir, "pictures")
    result = subprocess.run([os.path.join(SOURCE_DIR, "tools", "make-pictures"), "--binary",
                             binary(), "--out", made], capture_output=True, text=True,
                            timeout=120, stdin=subprocess.DEVNULL)
    check(result.returncode == 0, "make-pictures: status %d, %s"
          % (result.returncode, result.stderr.strip()))
    check(sorted(os.listdir(made)) == sorted(NAMES), "it made %s" % sorted(os.listdir(made)))
    for name in NAMES:
        check(read(os.path.join(made, name)) == read(os.path.join(PICTURES, name)),
              "doc/pictures/%s is not what the program makes now: run tools/make-pictures"
              % name)
    # The screens are the ones asked for, not an error or the splash.
    menu = read(os.path.join(made, "menu.svg")).decode()
    timing = read(os.path.join(made, "timing.svg")).decode()
    check(">Menu</text>" in menu and ">selection</text>" in menu, "menu.svg shows no menu")
    check(">count?</text>" in timing, "timing.svg shows no timing screen")


def test_readme_shows_each_picture(workdir):
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        shown = re.findall(r"!\[[^\]]+\]\(([^)]+)\)", f.read())
    for name in NAMES:
        check("doc/pictures/" + name in shown, "the README does not show %s: %s" % (name, shown))


if __name__ == "__main__":
    sys.exit(run_tests([
        ("pictures are those the program makes", test_pictures_are_those_the_program_makes),
        ("README shows each picture", test_readme_shows_each_picture),
    ]))
