#!/usr/bin/python3
"""Runs Debian's Orca (/usr/bin/orca) with its --debug-file written a line at a time.

Orca opens the file with Python's default buffering, a block at a time, so that a reader of the
file sees what Orca spoke only long after. The check reads it while Orca runs.

Usage: orca_line_buffered.py ORCA_ARGUMENTS... (they must include --debug-file FILE)
"""

import builtins
import runpy
import sys

log = sys.argv[sys.argv.index("--debug-file") + 1]
system_open = builtins.open


def line_buffered_open(file, mode="r", *args, **kwargs):
    if file == log and "w" in mode:
        return system_open(file, mode, buffering=1, encoding="utf-8")
    return system_open(file, mode, *args, **kwargs)


builtins.open = line_buffered_open
sys.argv[0] = "/usr/bin/orca"
runpy.run_path("/usr/bin/orca", run_name="__main__")
