#!/usr/bin/python3
"""Waits until Orca has handled an event, as its debug log tells, and prints what it said.

Usage: orca_heard.py LOG MARK HANDLING [--saying TEXT] --timeout SECONDS [--pid PID]

LOG is Orca's debug log (with_orca's ORCA_LOG). MARK is a file holding the byte offset in LOG
from which to read (none or empty: from the start). HANDLING is how the log names the handling
waited for, or the start of it: "PROCESS OBJECT EVENT window:activate", "CONSUME
ATSPI_KEY_PRESSED_EVENT: 'KP_Up'", or "PROCESS OBJECT EVENT" for any event's; with --saying, the
first of them by whose end an utterance past the offset has held TEXT. Once it has ended,
prints each utterance (Orca's "SPEECH OUTPUT") from the offset up to that end, each followed by
a NUL, and writes into MARK the offset just after that end, for the next wait.

Fails, printing what was said meanwhile, when Orca (of process PID, if given) ends first, or
when SECONDS, a ceiling against hangs (the scripts' hang_ceiling), run out.
"""
import argparse
import os
import re
import sys
import time

# Each entry of the log starts with its time; the lines of a text that it holds go on indented.
ENTRY = re.compile(r"^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6} - ")
INDENT = " " * 18
HANDLING_END = re.compile(r"^\^{5} (.*) \^{5}$")


def utterance(entry):
    """The text of an utterance entry, None for another entry."""
    text = ENTRY.sub("", entry, count=1)
    if not text.startswith("SPEECH OUTPUT: '"):
        return None
    text = text[len("SPEECH OUTPUT: '"):]
    # Then come the voice's settings, as a dictionary or a list of them.
    return text[:text.rfind("'[{" if text.endswith("}]") else "'{")]


def heard(data, handling, saying=None):
    """What was said in DATA, whole lines of the log, up to the end of the first handling
    named HANDLING (by whose end TEXT has been said, if given), and the length of DATA up to
    that end; None for that length if there is none."""
    said, entry, offset = [], None, 0

    def close():
        if entry is not None and (text := utterance(entry)) is not None:
            said.append(text)

    for line in data.splitlines(keepends=True):
        offset += len(line)
        line = line.decode(errors="replace").rstrip("\n")
        if entry is not None and line.startswith(INDENT):
            entry += "\n" + line[len(INDENT):]
            continue
        close()
        entry = line if ENTRY.match(line) else None
        end = HANDLING_END.match(line)
        if (end and end.group(1).startswith(handling)
                and (saying is None or any(saying in text for text in said))):
            return said, offset
    close()
    return said, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("mark")
    parser.add_argument("handling")
    parser.add_argument("--saying")
    parser.add_argument("--timeout", type=float, required=True)
    parser.add_argument("--pid", type=int)
    args = parser.parse_args()
    start = 0
    if os.path.exists(args.mark):
        with open(args.mark) as f:
            start = int(f.read().strip() or 0)

    what = repr(args.handling) + ("" if args.saying is None else f" saying {args.saying!r}")
    deadline = time.monotonic() + args.timeout
    said = []
    while True:
        with open(args.log, "rb") as f:
            f.seek(start)
            data = f.read()
        # Only whole lines: Orca may be writing the last one.
        data = data[:data.rfind(b"\n") + 1]
        said, end = heard(data, args.handling, args.saying)
        if end is not None:
            break
        if args.pid is not None and not os.path.exists(f"/proc/{args.pid}"):
            sys.exit(f"orca_heard: Orca ended before {what}; it said: {said!r}")
        if time.monotonic() >= deadline:
            sys.exit(f"orca_heard: no {what} within {args.timeout:.0f} s; it said: {said!r}")
        time.sleep(0.2)
    for text in said:
        sys.stdout.write(text + "\0")
    with open(args.mark, "w") as f:
        f.write(str(start + end))
    return 0


if __name__ == "__main__":
    sys.exit(main())
