#!/usr/bin/env python3
"""Draws the program's pictures from one set of shapes: an SD card outline with an upward arrow.

Writes, below res/:
  icon/pelmo-upgrader.svg          the scalable source of the icon
  icon/pelmo-upgrader-<n>.png      the icon at 16, 24, 32, 48, 64, 128 and 256 pixels (RGBA)
  pictures/header.bmp              the wizard's header picture: 48 x 48, 16 colours, 4 bits a pixel

Needs only the Python standard library. Run it again after changing a shape; the outputs are kept
in the repository so that the build does not need Python for them.

  make_pictures.py --header SIZE PATH   writes only the header picture, SIZE x SIZE pixels, to
                                        PATH; the Windows build makes its pictures for 150 % and
                                        200 % (72 and 96 pixels) so
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.dirname(HERE)

# Shapes on a 64 x 64 canvas, painted in this order. Each: (name, RGB colour, polygon points).
CARD_BODY = [(13, 4), (41, 4), (51, 14), (51, 60), (13, 60)]
CARD_INSET = [(17, 8), (39.3, 8), (47, 15.7), (47, 56), (17, 56)]
CONTACTS = [[(x, 9), (x + 3, 9), (x + 3, 17), (x, 17)] for x in (19, 24, 29, 34)]
ARROW = [(32, 22), (43, 35), (36.5, 35), (36.5, 51), (27.5, 51), (27.5, 35), (21, 35)]

NAVY = (0x1F, 0x3A, 0x68)
SLATE = (0x3C, 0x5F, 0x9A)
GOLD = (0xE8, 0xB9, 0x2E)
GREEN = (0x2E, 0xB8, 0x4F)
WHITE = (0xFF, 0xFF, 0xFF)

SHAPES = (
    [("card", NAVY, CARD_BODY), ("inset", SLATE, CARD_INSET)]
    + [("contact", GOLD, c) for c in CONTACTS]
    + [("arrow", GREEN, ARROW)]
)


def inside(poly, x, y):
    """Even-odd rule point-in-polygon test."""
    result = False
    n = len(poly)
    for i in range(n):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            cross = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < cross:
                result = not result
    return result


def colour_at(x, y):
    """The colour of the topmost shape at canvas point (x, y), or None for the background."""
    found = None
    for _, colour, poly in SHAPES:
        if inside(poly, x, y):
            found = colour
    return found


def render_rgba(size, samples=4):
    """RGBA rows at `size` pixels, each pixel averaged over samples x samples points."""
    scale = 64.0 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * scale,
                                  (py + (sy + 0.5) / samples) * scale)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            total = samples * samples
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // total))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9))
           + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def write_svg(path):
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">']
    for name, colour, poly in SHAPES:
        points = " ".join(f"{x:g},{y:g}" for x, y in poly)
        parts.append(f'  <polygon class="{name}" fill="#{colour[0]:02x}{colour[1]:02x}'
                     f'{colour[2]:02x}" points="{points}"/>')
    parts.append("</svg>")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(parts) + "\n")


# The 16-colour palette of the header picture: the classic VGA colours, with the card's own
# colours in four of the slots so that the picture needs no dithering.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    NAVY, (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), GREEN, GOLD,
    SLATE, (255, 0, 255), (0, 255, 255), WHITE,
]


def write_header_bmp(path, size=48):
    """A bottom-up 4-bit BMP (BITMAPINFOHEADER, BI_RGB) on a white background."""
    scale = 64.0 / size
    index = {colour: i for i, colour in enumerate(PALETTE)}
    row_bytes = ((size * 4 + 31) // 32) * 4
    pixels = bytearray()
    for py in reversed(range(size)):
        nibbles = []
        for px in range(size):
            c = colour_at((px + 0.5) * scale, (py + 0.5) * scale)
            nibbles.append(index[c] if c is not None else index[WHITE])
        row = bytearray((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        row += b"\x00" * (row_bytes - len(row))
        pixels += row
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    with open(path, "wb") as f:
        f.write(header + info + palette + bytes(pixels))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--header":
        write_header_bmp(sys.argv[3], int(sys.argv[2]))
        return
    icon_dir = os.path.join(RES, "icon")
    os.makedirs(icon_dir, exist_ok=True)
    write_svg(os.path.join(icon_dir, "pelmo-upgrader.svg"))
    for size in (16, 24, 32, 48, 64, 128, 256):
        write_png(os.path.join(icon_dir, f"pelmo-upgrader-{size}.png"), size, render_rgba(size))
    write_header_bmp(os.path.join(HERE, "header.bmp"))


if __name__ == "__main__":
    main()
