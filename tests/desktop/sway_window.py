#!/usr/bin/env python3
"""Reads sway's tree (swaymsg -t get_tree -r) on standard input and prints the place of the
program's visible window on the output as grim -g takes it, "X,Y WxH"; fails if there is none."""
import json
import sys


def walk(node):
    if node.get("app_id") == "portfolio_ticker" and node.get("visible"):
        return node["rect"]
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = walk(child)
        if found:
            return found
    return None


rect = walk(json.load(sys.stdin))
if rect is None:
    sys.exit(1)
print("%d,%d %dx%d" % (rect["x"], rect["y"], rect["width"], rect["height"]))
