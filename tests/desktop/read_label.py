#!/usr/bin/python3
"""Reads the report through AT-SPI, as a screen reader does, and waits for a state of it.

Usage: read_label.py placeholder|live --timeout SECONDS [--differs-from FILE]

Finds the application portfolio_ticker on the accessibility bus, reads the text of its label
and waits until it is the placeholder (time 00:00:00, every number zero) or a live report (a
real time, every market's price and the total above zero), and, with --differs-from, other
than the text in FILE. Prints that text. Fails, naming what it waited for, when SECONDS, a
ceiling against hangs (the scripts' hang_ceiling), run out.
"""
import argparse
import re
import sys
import time

import pyatspi

NUMBER = r"[0-9]+(?:[.,][0-9]+)?"


def labels(accessible):
    if accessible is None:
        return
    if accessible.getRole() == pyatspi.ROLE_LABEL:
        yield accessible
    for child in accessible:
        yield from labels(child)


def report_text():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "portfolio_ticker":
            for label in labels(app):
                text = label.queryText()
                return text.getText(0, text.characterCount)
    return None


def numbers(pattern, text):
    return [float(n.replace(",", ".")) for n in re.findall(pattern, text, re.M)]


def is_placeholder(text):
    values = numbers(r"\$ +(" + NUMBER + r")$", text)
    return "Last update: 00:00:00" in text and bool(values) and all(v == 0 for v in values)


def is_live(text):
    stamp = re.search(r"Last update: ([0-9]{2}:[0-9]{2}:[0-9]{2})", text)
    prices = numbers(r"^ \S+ : \$ +(" + NUMBER + r")$", text)
    total = numbers(r"^Total: +\$ +(" + NUMBER + r")$", text)
    return (stamp is not None and stamp.group(1) != "00:00:00" and bool(prices)
            and all(p > 0 for p in prices) and len(total) == 1 and total[0] > 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("state", choices=["placeholder", "live"])
    parser.add_argument("--differs-from")
    parser.add_argument("--timeout", type=float, required=True)
    args = parser.parse_args()
    wanted = is_placeholder if args.state == "placeholder" else is_live
    previous = None
    if args.differs_from:
        with open(args.differs_from) as f:
            previous = f.read()

    deadline = time.monotonic() + args.timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = report_text()
        except Exception as error:  # the application may not be on the bus yet
            last = f"({error})"
        if last is not None and wanted(last) and last != previous:
            sys.stdout.write(last)
            return 0
        time.sleep(0.2)
    what = args.state + (" report other than the last one" if previous is not None else "")
    sys.exit(f"read_label: no {what} within {args.timeout:.0f} s; last read: {last!r}")


if __name__ == "__main__":
    sys.exit(main())
