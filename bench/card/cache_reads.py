#!/usr/bin/env python3
"""What a file system does with the two ways of reading a file from the device rather than from a
cache: posix_fadvise(POSIX_FADV_DONTNEED) after fdatasync, and an O_DIRECT open. For each mode a
file of 1 MiB is written, flushed and read whole; the bytes that reached the device are read from
lying-card's counters (or "-" where no layer is below, as on tmpfs).

    cache_reads.py FOLDER COUNTS_FILE|-

Prints one line a mode: mode, the calls' outcome, bytes written at the device by the write and
fdatasync, bytes read by the program, bytes read at the device.
"""
import mmap
import os
import sys

folder, counts = sys.argv[1], sys.argv[2]
SIZE = 1 << 20


def device(counter='read'):
    if counts == '-':
        return None
    for line in open(counts):
        name, value = line.split()
        if name == counter:
            return int(value)
    return None


def delta(before, after):
    return '-' if before is None else str(after - before)


def written(name):
    path = os.path.join(folder, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, os.urandom(SIZE))
    os.fdatasync(fd)
    os.close(fd)
    return path


def measure(mode):
    wrote = device('written')
    path = written('probe-%s.bin' % mode)
    wrote = delta(wrote, device('written'))
    before = device()
    outcome = 'ok'
    got = 0
    try:
        if mode == 'cached':
            fd = os.open(path, os.O_RDONLY)
        elif mode == 'fadvise':
            fd = os.open(path, os.O_RDONLY)
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        else:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECT)
        buffer = mmap.mmap(-1, SIZE)  # page-aligned, as O_DIRECT wants
        try:
            while got < SIZE:
                n = os.readv(fd, [memoryview(buffer)[got:]])
                if n <= 0:
                    break
                got += n
        except OSError as e:
            outcome = 'read: ' + os.strerror(e.errno)
        os.close(fd)
    except OSError as e:
        outcome = 'open: ' + os.strerror(e.errno)
    print('%-8s %-20s %8s %8d %8s' % (mode, outcome, wrote, got, delta(before, device())))


for mode in ('cached', 'fadvise', 'direct'):
    measure(mode)
