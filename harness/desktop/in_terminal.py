#!/usr/bin/env python3
"""Runs a command line in an interactive shell on a terminal of its own, as a terminal window
does, and copies what the terminal shows to standard output. On SIGTERM it closes the terminal,
as closing the window does, and ends: the shell is hung up, and writes to the terminal fail.

Usage: in_terminal.py COMMAND [ARG...]"""
import os
import pty
import shlex
import signal
import sys


def main():
    shell, terminal = pty.fork()
    if shell == 0:
        # No history written into the user's home.
        os.environ["HISTFILE"] = "/dev/null"
        os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])

    def close_terminal(*_):
        os.close(terminal)
        os._exit(0)

    signal.signal(signal.SIGTERM, close_terminal)
    os.write(terminal, (shlex.join(sys.argv[1:]) + "\n").encode())
    while True:
        try:
            data = os.read(terminal, 4096)
        except OSError:  # the shell has gone, and the terminal with it
            return 0
        if not data:
            return 0
        sys.stdout.buffer.write(data)
        sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
