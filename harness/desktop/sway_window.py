#!/usr/bin/env python3
"""Reads sway's tree (swaymsg -t get_tree -r) on standard input and prints, for the visible
window of process PID, its place on the output as grim -g takes it, "X,Y WxH", then its
application id on a line of its own; fails if there is none.

Usage: sway_window.py PID"""
import json
import sys


def walk(node, pid):
    if node.get("pid") == pid and node.get("visible"):
        return node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = walk(child, pid)
        if found:
            return found
    return None


window = walk(json.load(sys.stdin), int(sys.argv[1]))
if window is None:
    sys.exit(1)
rect = window["rect"]
print("%d,%d %dx%d" % (rect["x"], rect["y"], rect["width"], rect["height"]))
print(window.get("app_id"))
