#!/usr/bin/python3
"""Reads the report through AT-SPI, as a screen reader does, and waits for a state of it.

Usage: read_label.py placeholder|live --timeout SECONDS [--differs-from FILE] [--pid PID]
       read_label.py alert --naming TEXT [--dismiss] --timeout SECONDS [--pid PID]
       read_label.py chooser --listing NAME --timeout SECONDS [--pid PID]
       read_label.py open --path PATH --timeout SECONDS [--pid PID]
       read_label.py described --timeout SECONDS [--pid PID]

Finds the application portfolio_ticker (the one of process PID, if given) on the accessibility
bus, reads the text of its label and waits until it is the placeholder (time 00:00:00, every
number zero) or a live report (a real time, every market's price and the total above zero),
and, with --differs-from, other than the text in FILE. Prints that text.

alert waits for a message dialog whose text holds TEXT and prints its text, a label a line;
with --dismiss, then presses its Close button. chooser waits for a file chooser that lists the
file NAME and prints the filter chosen ("filter: NAME"), then what the list shows, a cell a
line. open waits until the file chooser's location holds PATH, as typed into it, then presses
its Open button. The buttons are pressed through their actions, as a screen reader's user does:
once each, with no key that could reach another window.

described waits for the window and its label, then prints how the window is described, a fact a
line: "described by: N", the number of the frame's described-by targets; "the report's label:
yes" when the first of them is the label, the very object; "in the window: yes" when it lies in
the frame and is not defunct; "on the label: none", or the types of the label's own relations;
then the first target's text.

Fails, naming what it waited for, when SECONDS, a ceiling against hangs (the scripts'
hang_ceiling), run out.
"""
import argparse
import re
import sys
import time

import pyatspi

NUMBER = r"[0-9]+(?:[.,][0-9]+)?"


def descendants(accessible, role):
    if accessible is None:
        return
    if accessible.getRole() == role:
        yield accessible
    for child in accessible:
        yield from descendants(child, role)


def is_wanted(app, pid):
    try:
        return (app is not None and app.name == "portfolio_ticker"
                and (pid is None or app.get_process_id() == pid))
    except Exception:  # an application leaving the bus
        return False


def applications(pid):
    return [app for app in pyatspi.Registry.getDesktop(0) if is_wanted(app, pid)]


def label_text(label):
    text = label.queryText()
    return text.getText(0, text.characterCount)


def first(items):
    return next(items, None)


# The text of the application's first label: the report, for the program.
def report_text(app):
    label = first(descendants(app, pyatspi.ROLE_LABEL))
    return None if label is None else label_text(label)


def alert_text(app):
    alert = first(descendants(app, pyatspi.ROLE_ALERT))
    if alert is None:
        return None
    return "\n".join(label_text(label) for label in descendants(alert, pyatspi.ROLE_LABEL))


def chooser_text(app):
    chooser = first(descendants(app, pyatspi.ROLE_FILE_CHOOSER))
    if chooser is None:
        return None
    filters = [box.name for box in descendants(chooser, pyatspi.ROLE_COMBO_BOX)]
    cells = [cell.name for cell in descendants(chooser, pyatspi.ROLE_TABLE_CELL)]
    return "\n".join(["filter: " + name for name in filters] + cells)


def location_text(app):
    chooser = first(descendants(app, pyatspi.ROLE_FILE_CHOOSER))
    if chooser is None:
        return None
    return "\n".join(label_text(entry) for entry in descendants(chooser, pyatspi.ROLE_TEXT))


def described_text(app):
    frame = first(descendants(app, pyatspi.ROLE_FRAME))
    label = first(descendants(app, pyatspi.ROLE_LABEL))
    if frame is None or label is None:
        return None
    targets = [relation.getTarget(i) for relation in frame.getRelationSet()
               if relation.getRelationType() == pyatspi.RELATION_DESCRIBED_BY
               for i in range(relation.getNTargets())]
    target = targets[0] if targets else None
    on_label = [relation.getRelationType().value_nick for relation in label.getRelationSet()]
    facts = [f"described by: {len(targets)}",
             "the report's label: " + ("yes" if target is label else "no"),
             "in the window: " + ("yes" if target is not None and lies_in(target, frame) else "no"),
             "on the label: " + (",".join(on_label) or "none")]
    return "\n".join(facts) + "\n" + ("" if target is None else text_of(target))


def text_of(accessible):
    try:
        return label_text(accessible)
    except NotImplementedError:  # an object without text
        return ""


def lies_in(accessible, ancestor):
    if accessible.getState().contains(pyatspi.STATE_DEFUNCT):
        return False
    while accessible is not None and accessible is not ancestor:
        accessible = accessible.parent
    return accessible is ancestor


def press(accessible, name):
    for button in descendants(accessible, pyatspi.ROLE_PUSH_BUTTON):
        if button.name == name:
            button.queryAction().doAction(0)
            return
    sys.exit(f"read_label: no button {name!r} to press")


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
    parser.add_argument("state",
                        choices=["placeholder", "live", "alert", "chooser", "open", "described"])
    parser.add_argument("--differs-from")
    parser.add_argument("--naming")
    parser.add_argument("--dismiss", action="store_true")
    parser.add_argument("--listing")
    parser.add_argument("--path")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--timeout", type=float, required=True)
    args = parser.parse_args()
    previous = None
    if args.differs_from:
        with open(args.differs_from) as f:
            previous = f.read()
    then = None
    if args.state == "alert":
        read, what = alert_text, f"message naming {args.naming!r}"
        wanted = lambda text: args.naming in text
        if args.dismiss:
            then = lambda app: press(first(descendants(app, pyatspi.ROLE_ALERT)), "Close")
    elif args.state == "chooser":
        read, what = chooser_text, f"file chooser listing {args.listing!r}"
        wanted = lambda text: args.listing in text.split("\n")
    elif args.state == "open":
        read, what = location_text, f"file chooser's location holding {args.path!r}"
        wanted = lambda text: args.path in text.split("\n")
        then = lambda app: press(first(descendants(app, pyatspi.ROLE_FILE_CHOOSER)), "Open")
    elif args.state == "described":
        read, what, wanted = described_text, "window with its label", lambda text: True
    else:
        read = report_text
        what = args.state + (" report other than the last one" if previous is not None else "")
        wanted = is_placeholder if args.state == "placeholder" else is_live

    deadline = time.monotonic() + args.timeout
    last = None
    while time.monotonic() < deadline:
        try:
            apps = applications(args.pid)
        except Exception as error:  # the bus may not be up yet
            apps, last = [], f"({error})"
        for app in apps:
            try:
                text = read(app)
            except Exception as error:  # an application may be leaving the bus, or not on it yet
                text, last = None, f"({error})"
            if text is not None:
                last = text
                if wanted(text) and text != previous:
                    sys.stdout.write(text)
                    if then is not None:
                        then(app)
                    return 0
        time.sleep(0.2)
    sys.exit(f"read_label: no {what} within {args.timeout:.0f} s; last read: {last!r}")


if __name__ == "__main__":
    sys.exit(main())
