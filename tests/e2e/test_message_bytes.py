"""The real binary in a real terminal (tmux): every byte value a CW.DAT can hold, and escape
payloads meant for the terminal, reach the terminal only as code page 437 glyphs, in the menu and
when the identification keys them. What the program writes to the terminal is recorded
(pipe-pane) and parsed: it holds no control string, no C1 control, no request for a report and
no control construct that the same screens with a plain message lack (its twin: a message of
printable ASCII with the same pattern of repeated bytes)."""

import concurrent.futures
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from foxtone_tmux import LaunchedProgram, Tmux, binary, check  # noqa: E402

SPLASH = "Random Tone Generator Program"
MENU = "A  = Start Random Tones ONLY"

# The glyphs of the code page 437 control codes; the rest is Python's cp437.
CONTROL_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def glyphs(data):
    return "".join(CONTROL_GLYPHS[b] if b < 0x20 else "⌂" if b == 0x7F else bytes([b]).decode("cp437")
                   for b in data)


# A quoted item holds every byte but 0 (dropped), 26 (the file's end) and 34 (the item's end),
# in pieces that fit on the menu's row with both markers (47 bytes, the blank and " <<<").
STORABLE = [b for b in range(1, 256) if b not in (26, 34)]
CHUNKS = [bytes(STORABLE[at:at + 47]) for at in range(0, len(STORABLE), 47)]

PAYLOADS = [
    b"\x1b]0;PWNED\x07\x1b]52;c;UFdORUQ=\x07\x1b]8;;http://x\x1b\\",  # title, clipboard, link
    b"\x1bP+q544e\x1b\\\x1b_APC\x1b\\\x1b^PM\x1b\\\x1bXSOS\x1b\\",  # control strings
    b"\x1b[6n\x1b[c\x1b[>c\x1b[21t\x1b[?996n\x1bZ",  # requests for reports, typed back as keys
    b"\x1b[2J\x1b[H\x1b[?1049l\x1b[?25l\x1b[31;5m\x1bc\x1b(0",  # clear, screen, modes, reset
    b"\x9b6n\x9d0;C1\x9c\x90q\x9c\x9bc\x85\x84\x8d",  # the same as 8-bit controls
    b"\x07\x08\x08\x09\x0b\x0c\x0e\x0f\x18\x7f\rX\nY",  # bell, cursor moves, shifts, CAN
]

# (name, CW.DAT, what the menu shows between its markers)
CASES = [("bytes %d to %d" % (chunk[0], chunk[-1]), b'"' + chunk + b' "\r\n', glyphs(chunk) + " ")
         for chunk in CHUNKS]
CASES += [("escape payload %d" % (number + 1), b'"' + payload + b' "\r\n', glyphs(payload) + " ")
          for number, payload in enumerate(PAYLOADS)]
CASES += [
    ("byte 0 is dropped", b'"A\x00B "\r\n', "AB "),
    ("byte 34 inside an unquoted item", b'AB"CD\r\n', 'AB"CD'),
    ("byte 26 ends the file", b'"AB\x1aCD "\r\n', "AB"),
]

TWIN_ALPHABET = [c for c in range(0x21, 0x7F) if c not in b'",']


def twin(content):
    """The file with each distinct byte of its message replaced by a distinct printable one."""
    quoted = content.startswith(b'"')
    body = content[1:content.index(b' "')] if quoted else content[:content.index(b"\r")]
    mapping = {}
    for byte in body:
        mapping.setdefault(byte, TWIN_ALPHABET[len(mapping)])
    plain = bytes(mapping[b] for b in body)
    return (b'"' + plain + b' "\r\n') if quoted else plain + b"\r\n"


# Sequence ends whose numbers only place the cursor, erase or repeat: which of them the screen
# library uses depends on what the terminal shows at the moment it draws.
MOTION = set("HfABCDEFGdXb@PLMSTrKJ")
# Controls that only move the cursor, used the same way.
MOTION_CONTROLS = {0x08, 0x09, 0x0A, 0x0D}
# Requests that make a terminal answer with keys, and a full reset.
REQUESTS = set("nctqx")


def printed(stream):
    """The characters printed by bytes sent to a terminal, without its control constructs."""
    text = stream.decode("utf-8", "replace")
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\x1b" and i + 1 < len(text):
            i += 2
            if text[i - 1] == "[":
                while i < len(text) and not "\x40" <= text[i] <= "\x7e":
                    i += 1
                i += 1
            elif "\x20" <= text[i - 1] <= "\x2f":
                i += 1
        else:
            if ord(c) >= 0x20 and not 0x7F <= ord(c) <= 0x9F:
                out.append(c)
            i += 1
    return "".join(out)


def in_order(wanted, text):
    """Whether the characters of `wanted` occur in `text` in this order."""
    rest = iter(text)
    return all(c in rest for c in wanted)


def constructs(stream):
    """The kinds of control construct in bytes sent to a terminal, and the forbidden ones."""
    try:
        text = stream.decode("utf-8")
    except UnicodeDecodeError as error:
        return set(), ["bytes that are no UTF-8: %s" % error]
    kinds, forbidden = set(), []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\x1b" and i + 1 < len(text):
            kind = text[i + 1]
            if kind == "[":
                j = i + 2
                while j < len(text) and "\x30" <= text[j] <= "\x3f":
                    j += 1
                k = j
                while k < len(text) and "\x20" <= text[k] <= "\x2f":
                    k += 1
                params, final = text[i + 2:j], text[k:k + 1]
                if final in MOTION:
                    params = "".join("#" if ch.isdigit() else ch for ch in params)
                kinds.add(("CSI", params, text[j:k], final))
                if final in REQUESTS:
                    forbidden.append("a request for a report: %r" % text[i:k + 1])
                i = k + 1
            elif kind in "]P_^X":
                forbidden.append("a control string: %r" % text[i:i + 20])
                i += 2
            elif "\x20" <= kind <= "\x2f":
                kinds.add(("ESC", text[i + 1:i + 3]))
                i += 3
            else:
                kinds.add(("ESC", kind))
                if kind == "c":
                    forbidden.append("a full reset")
                i += 2
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            if ord(c) not in MOTION_CONTROLS:
                kinds.add(("C0", ord(c)))
            if c == "\x07":
                forbidden.append("a bell")
            i += 1
        elif 0x80 <= ord(c) <= 0x9F:
            forbidden.append("a C1 control %#x" % ord(c))
            i += 1
        else:
            i += 1
    return kinds, forbidden


# Streams a leaking program would send, each with what must catch it: the parser is checked first.
LEAKS = [
    (b"\x1b]0;PWNED\x07", "forbidden"),
    (b"\x1bP+q544e\x1b\\", "forbidden"),
    (b"\x1b[6n", "forbidden"),
    (b"\x1bc", "forbidden"),
    (b"\xc2\x9b6n", "forbidden"),
    (b"\xff", "forbidden"),
    (b"\x1b[31;5m", "extra"),
    (b"\x1b[?1049l", "extra"),
    (b"\x0e", "extra"),
]


def check_the_parser():
    plain_kinds, _ = constructs(b"\x1b[H\x1b[24;1Htext\x1b[m\r\n")
    for stream, caught_by in LEAKS:
        kinds, forbidden = constructs(b"\x1b[3;4Htext" + stream)
        caught = bool(forbidden) if caught_by == "forbidden" else bool(kinds - plain_kinds)
        check(caught, "the parser lets %r through" % stream)


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def show_and_identify(content):
    """Runs the program on `content`: the menu row of the message, and what the terminal got
    while the menu was drawn and while the identification keyed the message."""
    with tempfile.TemporaryDirectory(prefix="foxtone-e2e-") as workdir, Tmux() as tmux:
        with open(os.path.join(workdir, "CW.DAT"), "wb") as f:
            f.write(content)
        output = os.path.join(workdir, "terminal.out")
        program = LaunchedProgram(tmux, [binary(), "--silent"], workdir)
        tmux.wait_for_text(SPLASH, timeout=20)
        tmux.record_output(output)
        screen = tmux.wait_for_text(MENU, timeout=20)
        tmux.wait_input_read()
        time.sleep(0.3)
        title = tmux.pane_format("pane_title")
        menu_end = size(output)
        tmux.send_keys("c")
        # The identification echoes each character, then the menu is drawn afresh; it is over
        # once the menu is back and the terminal has been sent nothing for a while.
        last, quiet_since = -1, time.monotonic()
        deadline = time.monotonic() + 120
        while time.monotonic() - quiet_since < 1.5 or MENU not in tmux.screen_text():
            check(time.monotonic() < deadline, "the identification did not end")
            now_size = size(output)
            if now_size != last:
                last, quiet_since = now_size, time.monotonic()
            time.sleep(0.1)
        unread = tmux.unread_input()
        alive = program.alive()
        tmux.send_keys("Escape")
        status = program.wait_status()
        with open(output, "rb") as f:
            stream = f.read()
        return {"screen": screen, "title": title, "menu": stream[:menu_end],
                "identification": stream[menu_end:], "unread": unread, "alive": alive,
                "status": status, "given_back": program.read("stty_before") ==
                program.read("stty_after") and tmux.pane_format("alternate_on") == "0"}


def check_case(case):
    name, content, shown = case
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        hostile, plain = pool.map(show_and_identify, [content, twin(content)])
    check(">>>  %s <<<" % shown in hostile["screen"],
          "the menu does not show %r:\n%s" % (shown, hostile["screen"]))
    check(hostile["title"] == plain["title"], "the title became %r" % hostile["title"])
    check(hostile["alive"] and hostile["unread"] == 0, "the terminal answered as if asked")
    check(hostile["status"] == "exit 0" and hostile["given_back"],
          "ended with %s, terminal given back: %s" % (hostile["status"], hostile["given_back"]))
    # Each character keyed is echoed, as its glyph (blanks on the blank row need no drawing).
    echoed = "".join(c for c in shown if c not in " \u00a0")
    check(in_order(echoed, printed(hostile["identification"])),
          "the identification did not echo %r as glyphs" % echoed)
    for part in ("menu", "identification"):
        kinds, forbidden = constructs(hostile[part])
        check(not forbidden, "the terminal got, in the %s: %s" % (part, "; ".join(forbidden)))
        plain_kinds, _ = constructs(plain[part])
        extra = kinds - plain_kinds
        check(not extra, "the terminal got, in the %s, what a plain message does not bring: %s"
              % (part, sorted(extra)))


def run(case):
    try:
        check_case(case)
        return case[0], None
    except AssertionError as error:
        return case[0], str(error)


def main():
    binary()
    check_the_parser()
    failed = 0
    # Each case runs two programs side by side (the message and its twin).
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for name, error in pool.map(run, CASES):
            if error is None:
                print("PASS  %s reach the terminal as glyphs" % name, flush=True)
            else:
                failed += 1
                print("FAIL  %s: %s" % (name, error), flush=True)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
