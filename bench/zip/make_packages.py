#!/usr/bin/env python3
"""Writes the benchmark packages into a folder, byte for byte the same on every run.

  card.zip    about 120 entries / 8 MB, laid out like a card: folders, binaries, small texts
  mixed.zip   2,000 entries / 400 MB: text, binary and already-compressed data of many sizes
  tiny.zip    20,000 files of 0 to 400 bytes in 100 folders
  big.zip     one 200 MB compressible file

Usage: make_packages.py DIR [--scale F]   (F < 1 shrinks mixed and big, for quick runs)
"""
import os
import random
import sys
import zipfile

DATE = (2024, 5, 17, 9, 30, 0)
WORDS = ("card loader channel title content version update private wii apps boot elf dol "
         "code data file entry index value table region menu system banner icon save").split()


def text(rng, size):
    out = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        line += " %d\n" % rng.randint(0, 99999)
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


def binary(rng, size):
    # Half noise, half repeated structure: about 60 % of its size after deflate.
    chunk = bytearray()
    while len(chunk) < size:
        if rng.random() < 0.5:
            chunk += rng.randbytes(min(4096, size - len(chunk)))
        else:
            record = rng.randbytes(16)
            chunk += record * min(256, max(1, (size - len(chunk)) // 16))
    return bytes(chunk[:size])


def add(archive, name, data, mode=0o644, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, DATE)
    info.create_system = 3
    info.external_attr = (mode | (0o040000 if name.endswith("/") else 0o100000)) << 16
    if name.endswith("/"):
        info.external_attr |= 0x10
        method = zipfile.ZIP_STORED
    info.compress_type = method
    archive.writestr(info, data, compresslevel=6)


def make_card(path):
    rng = random.Random(1)
    with zipfile.ZipFile(path, "w") as z:
        add(z, "private/", b"", 0o755)
        add(z, "private/wii/", b"", 0o755)
        add(z, "private/wii/title/", b"", 0o755)
        for t in range(12):
            folder = "private/wii/title/T%03d/" % t
            add(z, folder, b"", 0o755)
            add(z, folder + "content.bin", binary(rng, rng.randint(150_000, 500_000)))
            add(z, folder + "banner.bin", binary(rng, rng.randint(8_000, 40_000)))
            add(z, folder + "info.txt", text(rng, rng.randint(200, 3000)))
        add(z, "apps/", b"", 0o755)
        for a in range(20):
            folder = "apps/app%02d/" % a
            add(z, folder, b"", 0o755)
            add(z, folder + "boot.elf", binary(rng, rng.randint(60_000, 200_000)))
            add(z, folder + "meta.xml", text(rng, rng.randint(300, 1500)))
            add(z, folder + "icon.png", rng.randbytes(rng.randint(3_000, 12_000)), method=zipfile.ZIP_STORED)
        add(z, "zulp.xml", b"<VERSION>42</VERSION>\n")
        add(z, "boot.dol", binary(rng, 700_000))
        add(z, "readme.txt", text(rng, 6000), 0o444)


def make_mixed(path, scale):
    rng = random.Random(2)
    target = int(400_000_000 * scale)
    count = 2000
    with zipfile.ZipFile(path, "w") as z:
        written = 0
        for i in range(count):
            folder = "set%02d/" % (i % 40)
            if i < 40:
                add(z, folder, b"", 0o755)
            left = max(0, target - written)
            mean = left // (count - i)
            size = max(0, int(rng.expovariate(1.0) * mean)) if mean else 0
            size = min(size, left, 40_000_000)
            kind = i % 3
            if kind == 0:
                data = text(rng, size)
            elif kind == 1:
                data = binary(rng, size)
            else:
                data = rng.randbytes(size)
            add(z, "%sfile%04d.%s" % (folder, i, ("txt", "bin", "pak")[kind]), data,
                method=zipfile.ZIP_STORED if kind == 2 and i % 2 else zipfile.ZIP_DEFLATED)
            written += size


def make_tiny(path):
    rng = random.Random(3)
    # Folder by folder, as archivers that walk a tree write them.
    with zipfile.ZipFile(path, "w") as z:
        for d in range(100):
            add(z, "d%03d/" % d, b"", 0o755)
            for i in range(d, 20000, 100):
                add(z, "d%03d/f%05d.txt" % (d, i), text(rng, rng.randint(0, 400)))


def make_big(path, scale):
    rng = random.Random(4)
    size = int(200_000_000 * scale)
    block = text(rng, 1_000_000)
    data = bytearray()
    while len(data) < size:
        data += block[: size - len(data)]
        block = block[997:] + block[:997]
    with zipfile.ZipFile(path, "w") as z:
        add(z, "big.img", bytes(data))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    scale = float(sys.argv[sys.argv.index("--scale") + 1]) if "--scale" in sys.argv else 1.0
    os.makedirs(out, exist_ok=True)
    jobs = [("card.zip", lambda p: make_card(p)), ("tiny.zip", lambda p: make_tiny(p)),
            ("big.zip", lambda p: make_big(p, scale)), ("mixed.zip", lambda p: make_mixed(p, scale))]
    for name, make in jobs:
        path = os.path.join(out, name)
        if os.path.exists(path):
            continue
        make(path + ".part")
        os.rename(path + ".part", path)
        print("made %s (%d bytes)" % (path, os.path.getsize(path)), flush=True)


if __name__ == "__main__":
    main()
