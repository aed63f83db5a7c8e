"""When a rigctld's PTT changes, by the system clock: a connection of its own asks `t` every
10 ms and keeps when each question was sent and what it answered.

A change falls between the last question answered the old way and the first answered the new
way: it is dated by the send time of that first question, within one interval after the change.
Dating by the answer would add what rigctld takes to answer while the rig is busy: Hamlib holds
the rig for 50 ms after setting the PTT off, and a question sent then is answered after it.
"""

import datetime
import socket
import threading
import time


class PttTimeline:
    def __init__(self, port, interval=0.01):
        self.interval = interval
        self.answers = []  # (send time, 0 or 1)
        self.running = True
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.reader = self.socket.makefile("rb")
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        due = time.time()
        while self.running:
            sent = time.time()
            self.socket.sendall(b"t\n")
            answer = self.reader.readline().strip()
            if answer in (b"0", b"1"):
                self.answers.append((sent, int(answer)))
            due += self.interval
            wait = due - time.time()
            if wait > 0:
                time.sleep(wait)
            else:
                due = time.time()

    def stop(self):
        self.running = False
        self.thread.join(timeout=10)
        self.socket.close()
        return self.answers

    def changes(self):
        """(time, value, resolution) of every change seen: dated by the first question that saw
        it, which was sent `resolution` seconds after the last one that did not."""
        found = []
        last = None
        for sent, value in list(self.answers):
            if last is not None and value != last[1]:
                found.append((sent, value, sent - last[0]))
            last = (sent, value)
        return found


def local_midnight(moment):
    """The epoch time of the local midnight that began the day of `moment`."""
    day = datetime.datetime.fromtimestamp(moment).replace(hour=0, minute=0, second=0,
                                                          microsecond=0)
    return day.timestamp()


def turn_of(moment, step, count, slot):
    """(start, end) in epoch seconds of this fox's turn at or after `moment` under
    --cycle STEP/COUNT/SLOT counted from midnight."""
    midnight = local_midnight(moment)
    length = step * count
    offset = step * (slot - 1)
    since = moment - midnight - offset
    start = midnight + offset + (since // length) * length
    if start + step <= moment:
        start += length
    return start, start + step


def turn_offsets(timeline, step, count, slot):
    """For each keyed stretch: its turn's start, how long after it the transmitter was keyed
    (ms), and how long before the turn's end it was unkeyed (ms; None while still keyed)."""
    stretches = []
    changes = timeline.changes()
    for i, (moment, value, resolution) in enumerate(changes):
        if value != 1:
            continue
        start, end = turn_of(moment, step, count, slot)
        unkeyed = next((c for c in changes[i + 1:] if c[1] == 0), None)
        stretches.append({
            "turn_start": start,
            "keyed_after_ms": (moment - start) * 1000,
            "unkeyed_before_end_ms": None if unkeyed is None else (end - unkeyed[0]) * 1000,
            # How far before the dates the changes may have come.
            "resolution_ms": max(resolution, unkeyed[2] if unkeyed else 0) * 1000,
        })
    return stretches


def keyed_outside(timeline, turns):
    """The send times of questions answered 1 outside every (start, end) of `turns`."""
    return [sent for sent, value in list(timeline.answers)
            if value == 1 and not any(start <= sent < end for start, end in turns)]


def summary(values):
    """min / median / max of a list of numbers, for the report."""
    ordered = sorted(values)
    if not ordered:
        return {}
    middle = len(ordered) // 2
    median = ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2
    return {"min": round(ordered[0], 1), "median": round(median, 1), "max": round(ordered[-1], 1),
            "count": len(ordered)}
