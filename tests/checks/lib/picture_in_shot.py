#!/usr/bin/env python3
"""Finds a header picture in a screenshot of the wizard and says whether it is drawn whole: every
row of the picture, pixel for pixel, one under the other. A picture cut by the system shows only
its top rows (and of those only the left part, which is not counted as a row).

Usage: picture_in_shot.py SHOT.png PICTURE.bmp
Prints "drawn <width>x<rows> of <width>x<height>" (the rows found whole in the shot, then the
picture's size) and exits 1 when not all rows are there.

Reads the PNG files that scripts/xwd_to_png.py writes (8-bit RGB, no row filters) and the 4-bit
BMP files that res/pictures/make_pictures.py writes.
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    pos, width, height, body = 8, 0, 0, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            if depth != 8 or colour != 2:
                raise SystemExit(f"{path}: only 8-bit RGB is read")
        elif kind == b"IDAT":
            body += chunk
        pos += 12 + length
    raw = zlib.decompress(body)
    stride = 1 + 3 * width
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        if line[0] != 0:
            raise SystemExit(f"{path}: only unfiltered rows are read")
        rows.append([tuple(line[1 + 3 * x:4 + 3 * x]) for x in range(width)])
    return rows


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    (offset,) = struct.unpack("<I", data[10:14])
    size, width, height, _, bits = struct.unpack("<IiiHH", data[14:30])
    if bits != 4:
        raise SystemExit(f"{path}: only 4-bit pictures are read")
    palette_at = 14 + size
    palette = [tuple(reversed(data[palette_at + 4 * i:palette_at + 4 * i + 3])) for i in range(16)]
    row_bytes = ((width * 4 + 31) // 32) * 4
    rows = []
    for y in range(abs(height)):
        stored = abs(height) - 1 - y if height > 0 else y
        line = data[offset + stored * row_bytes:offset + (stored + 1) * row_bytes]
        rows.append([palette[(line[x // 2] >> (0 if x % 2 else 4)) & 0xF] for x in range(width)])
    return rows


def rows_drawn(shot, picture):
    """The most rows of the picture, counted from its top, that the shot shows whole (every pixel of
    the row) at one place."""
    pack = lambda row: b"".join(bytes(c) for c in row)
    lines = [pack(row) for row in shot]
    wanted = [pack(row) for row in picture]
    # A row of the picture with most colours in it anchors the search.
    anchor = max(range(len(picture)), key=lambda y: len(set(picture[y])))
    best = 0
    for y, line in enumerate(lines):
        at = line.find(wanted[anchor])
        while at >= 0:
            if at % 3 == 0 and y >= anchor:
                top = y - anchor
                count = 0
                while (count < len(wanted) and top + count < len(lines) and
                       lines[top + count][at:at + len(wanted[count])] == wanted[count]):
                    count += 1
                best = max(best, count)
            at = line.find(wanted[anchor], at + 1)
    return best


def main():
    shot = read_png(sys.argv[1])
    picture = read_bmp(sys.argv[2])
    width, height = len(picture[0]), len(picture)
    drawn = rows_drawn(shot, picture)
    print(f"drawn {width}x{drawn} of {width}x{height}")
    return 0 if drawn == height else 1


if __name__ == "__main__":
    sys.exit(main())
