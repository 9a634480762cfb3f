#!/usr/bin/env python3
"""Prints a PNG's size and the RGB of the asked pixels, for the capture tests.

Usage: png_pixels.py FILE [X,Y ...]
Output: "W H" on the first line, then "X Y R G B" per point ("X Y none" outside).
8-bit RGB and RGBA images (what Chromium and pdftoppm write); standard library only.
"""
import struct
import sys
import zlib


def add_bytes(a, b):
    return (a + b) & 255


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG")
    pos, idat = 8, b""
    width = height = ctype = 0
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            if depth != 8 or ctype not in (2, 6):
                raise SystemExit("unsupported PNG form")
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    bpp = 3 if ctype == 2 else 4
    stride = width * bpp
    rows, prev, p = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        if kind == 2:
            # Most rows of a page's picture repeat or nearly repeat the one above.
            line = bytearray(prev) if not any(line) else bytearray(map(add_bytes, line, prev))
            kind = 0
        for i in range(stride if kind else 0):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def main():
    width, height, bpp, rows = read_png(sys.argv[1])
    print(width, height)
    for point in sys.argv[2:]:
        x, y = map(int, point.split(","))
        if 0 <= x < width and 0 <= y < height:
            r, g, b = rows[y][x * bpp:x * bpp + 3]
            print(x, y, r, g, b)
        else:
            print(x, y, "none")


if __name__ == "__main__":
    main()
