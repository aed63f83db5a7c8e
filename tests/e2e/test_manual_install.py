"""The manual page and the installation: the page formats without a single groff warning, has
its sections, and tells the options, exit statuses, speeds on the air and CW.DAT form that the
program has; `cmake --install` puts the binary, the page and the README in their FHS places,
where `man` finds the page."""

import gzip
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import binary, check, run_tests  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "SCREENS AND KEYS", "OPTIONS", "FILES",
            "EXIT STATUS", "EXAMPLES", "NOTES"]


def build_dir():
    path = os.environ.get("FOXTONE_BUILD_DIR")
    check(path and os.path.isdir(path), "FOXTONE_BUILD_DIR is not set to the build directory")
    return path


def manual_path():
    return os.path.join(build_dir(), "foxtone.1")


def manual():
    with open(manual_path(), encoding="utf-8") as page:
        return page.read()


def section(name):
    """The source lines of one .SH section of the page."""
    lines = manual().splitlines()
    start = lines.index(".SH " + name)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH ")),
               len(lines))
    return lines[start + 1:end]


def tags(lines):
    """The tag lines of the .TP paragraphs."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line == ".TP"]


def helped():
    result = subprocess.run([binary(), "--help"], capture_output=True, timeout=20, check=True)
    return result.stdout.decode()


def test_page_formats_without_warnings(workdir):
    result = subprocess.run(["groff", "-man", "-ww", "-z", manual_path()], capture_output=True,
                            timeout=60)
    check(result.returncode == 0 and result.stderr == b"",
          "groff -man -ww -z: status %d, %r" % (result.returncode, result.stderr.decode()))


def test_page_has_its_sections_in_order(workdir):
    found = [line[4:] for line in manual().splitlines() if line.startswith(".SH ")]
    at = [found.index(name) if name in found else -1 for name in SECTIONS]
    check(-1 not in at and at == sorted(at),
          "sections %s, expected %s in this order" % (found, SECTIONS))
    screens = [line[4:] for line in section("SCREENS AND KEYS") if line.startswith(".SS ")]
    for screen in ("The main menu", "The random tones", "The timing screen",
                   "The message editor", "Entries"):
        check(screen in screens, "no subsection %r of the keys: %s" % (screen, screens))


def test_options_are_those_of_help(workdir):
    listed = set(re.findall(r"^ +(?:-h, )?--([a-z-]+)", helped(), re.MULTILINE))
    documented = set()
    for tag in tags(section("OPTIONS")):
        documented.update(re.findall(r"\\-\\-([a-z\\-]+)", tag))
    documented = {name.replace("\\-", "-") for name in documented}
    check(listed, "no options found in --help")
    check(documented == listed, "the page's options %s, --help's %s"
          % (sorted(documented), sorted(listed)))
    synopsis = "\n".join(section("SYNOPSIS")).replace("\\-", "-")
    for name in listed:
        check("--" + name in synopsis, "--%s is not in the synopsis" % name)


def test_exit_statuses_are_those_of_help(workdir):
    text = " ".join(helped().split())
    summary = text[text.index("Exit status:"):]
    listed = set(re.findall(r"\b(\d+(?:\+N)?) (?:when|for|after)", summary))
    documented = {re.sub(r"\\fI|\\fR|\\fB|^\.BI? ", "", tag).replace(" ", "")
                  for tag in tags(section("EXIT STATUS"))}
    check(listed == {"0", "1", "2", "3", "128+N"}, "--help's exit statuses: %s" % sorted(listed))
    check(documented == listed, "the page's exit statuses %s, --help's %s"
          % (sorted(documented), sorted(listed)))


def settings_of(label):
    """The speed settings a table's label names: "4", "5-6", "7, 8", "15 to 20"."""
    bounds = re.fullmatch(r"(\d+)(?:(?:-| to |, )(\d+))?", label.strip())
    check(bounds, "no settings in %r" % label)
    first = int(bounds.group(1))
    return range(first, int(bounds.group(2) or first) + 1)


def test_speed_tables_are_those_of_help(workdir):
    # --help works the speeds out from the program's keying; the page and the README give them
    # as tables, which must say the same for every setting.
    rows = helped().splitlines()
    settings = next(line for line in rows if line.startswith("  setting "))
    speeds = rows[rows.index(settings) + 1]
    check(speeds.startswith("  WPM "), "no speeds under %r" % settings)
    helped_speeds = {}
    for label, speed in zip(settings.split()[1:], speeds.split()[1:]):
        for setting in settings_of(label):
            helped_speeds[setting] = speed
    check(sorted(helped_speeds) == list(range(1, 21)), "--help's settings: %s" % helped_speeds)

    page_speeds = {}
    for line in section("NOTES"):
        row = re.fullmatch(r"([\d, to]+?) +\d+ ticks? .* ([\d.]+) WPM", line)
        if row:
            for setting in settings_of(row.group(1)):
                page_speeds[setting] = row.group(2)
    check(page_speeds == helped_speeds, "the page's speeds %s, --help's %s"
          % (page_speeds, helped_speeds))

    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    readme_speeds = {}
    for line in lines:
        row = re.fullmatch(r"\| ([\d, to]+?) \| \d+ \|.*\| ([\d.]+) \|", line)
        if row:
            for setting in settings_of(row.group(1)):
                readme_speeds[setting] = row.group(2)
    check(readme_speeds == helped_speeds, "the README's speeds %s, --help's %s"
          % (readme_speeds, helped_speeds))


def test_version_is_the_programs(workdir):
    version = subprocess.run([binary(), "--version"], capture_output=True, timeout=20,
                             check=True).stdout.decode().strip()
    title = manual().splitlines()[0]
    check('"%s"' % version in title, "page title %r, program %r" % (title, version))


def test_example_message_file_has_the_stored_form(workdir):
    # The bytes the FILES section gives for FOX are the stored form of FOX...
    files = "\n".join(section("FILES"))
    bytes_given = re.search(r"eight bytes\n\.BR \"([0-9 ]+)\"", files)
    check(bytes_given, "no byte example in FILES")
    stored = bytes(int(b) for b in bytes_given.group(1).split())
    check(stored == b'"FOX "\r\n', "FILES gives %r for FOX" % stored)
    # ...and the example's command writes a CW.DAT in that form.
    command = next((line for line in section("EXAMPLES") if "> CW.DAT" in line), None)
    check(command, "no example writes CW.DAT")
    command = command.replace("\\(aq", "'").replace("\\e", "\\").replace("\\-", "-")
    subprocess.run(["sh", "-c", command], cwd=workdir, check=True, timeout=20)
    with open(os.path.join(workdir, "CW.DAT"), "rb") as written:
        content = written.read()
    check(re.fullmatch(rb'"[^"\r\n]+ "\r\n', content) is not None,
          "the example's CW.DAT is %r" % content)


def example_commands():
    """The foxtone command lines of the page's EXAMPLES and of the README, continuations
    joined."""
    page = "\n".join(section("EXAMPLES")).replace("\\-", "-").replace("\\e\n", " ")
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        text = readme.read().replace("\\\n", " ")
    lines = page.splitlines() + text.splitlines()
    return [line.strip() for line in lines
            if re.match(r"\s*(?:build/)?foxtone --", line) and "foxtone: " not in line]


def test_examples_use_the_programs_options(workdir):
    listed = set(re.findall(r"^ +(?:-h, )?--([a-z-]+)", helped(), re.MULTILINE))
    commands = example_commands()
    check(any("--cycle" in command for command in commands), "no example with --cycle")
    for command in commands:
        for name in re.findall(r"(?:^|\s)--([a-z-]+)", command):
            check(name in listed, "the example %r uses --%s, which --help does not list"
                  % (command, name))
        # The values are taken too: with no terminal the program stops at the start (1), or
        # lists or renders (0), but gives no usage error (2). A render is cut short.
        argv = shlex.split(command.split("#")[0])[1:]
        if "--render" in argv and "--minutes" in argv:
            argv[argv.index("--minutes") + 1] = "0.01"
        result = subprocess.run([binary(), *argv], cwd=workdir, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        check(result.returncode in (0, 1), "the example %r: status %d, %r"
              % (command, result.returncode, result.stderr.decode()))


def test_install_puts_files_in_their_places(workdir):
    prefix = os.path.join(workdir, "usr")
    subprocess.run(["cmake", "--install", build_dir(), "--prefix", prefix], check=True,
                   capture_output=True, timeout=120)
    installed = os.path.join(prefix, "bin", "foxtone")
    check(os.access(installed, os.X_OK), "no executable bin/foxtone")
    version = subprocess.run([installed, "--version"], capture_output=True, timeout=20)
    check(version.returncode == 0 and version.stdout.startswith(b"foxtone "),
          "installed --version: %d %r" % (version.returncode, version.stdout))

    page = os.path.join(prefix, "share", "man", "man1", "foxtone.1.gz")
    with gzip.open(page, "rt", encoding="utf-8") as compressed:
        check(compressed.read() == manual(), "the installed page is not the built one")
    found = subprocess.run(["man", "-w", "-M", os.path.join(prefix, "share", "man"), "foxtone"],
                           capture_output=True, timeout=20)
    check(found.stdout.decode().strip() == page, "man -w finds %r" % found.stdout)

    readme = os.path.join(prefix, "share", "doc", "foxtone", "README.md")
    with open(readme, "rb") as copy, open(os.path.join(SOURCE_DIR, "README.md"), "rb") as original:
        check(copy.read() == original.read(), "the installed README differs from the source")


if __name__ == "__main__":
    sys.exit(run_tests([
        ("page formats without warnings", test_page_formats_without_warnings),
        ("page has its sections in order", test_page_has_its_sections_in_order),
        ("options are those of --help", test_options_are_those_of_help),
        ("exit statuses are those of --help", test_exit_statuses_are_those_of_help),
        ("speed tables are those of --help", test_speed_tables_are_those_of_help),
        ("version is the program's", test_version_is_the_programs),
        ("example CW.DAT has the stored form", test_example_message_file_has_the_stored_form),
        ("examples use the program's options", test_examples_use_the_programs_options),
        ("install puts files in their places", test_install_puts_files_in_their_places),
    ]))
