#!/usr/bin/env python3
"""Reads each named file below ROOT once, whole, in 256 KiB pieces: the floor of any check that
reads the package's files back from the card.

    read_files.py ROOT FILE...
"""
import os
import sys

root = sys.argv[1]
for name in sys.argv[2:]:
    fd = os.open(os.path.join(root, name), os.O_RDONLY)
    while os.read(fd, 256 * 1024):
        pass
    os.close(fd)
