#!/usr/bin/env python3
"""Draws the application icon: a blue ring around a white disc that holds a
blue upward-pointing triangle, 256x256 RGBA, transparent outside the ring.

Written with the standard library only so the build needs no image tools.
Edges are smoothed by 4x4 supersampling."""
import math
import struct
import sys
import zlib

SIZE = 256
SUB = 4
BLUE = (0x1f, 0x5f, 0xd6)
WHITE = (0xff, 0xff, 0xff)
CENTER = SIZE / 2.0
OUTER = 124.0
INNER = 100.0
# Triangle pointing up, centred on the disc.
TRI = [(CENTER, 58.0), (CENTER - 62.0, 170.0), (CENTER + 62.0, 170.0)]


def inside_triangle(x, y):
    (x1, y1), (x2, y2), (x3, y3) = TRI
    d1 = (x - x2) * (y1 - y2) - (x1 - x2) * (y - y2)
    d2 = (x - x3) * (y2 - y3) - (x2 - x3) * (y - y3)
    d3 = (x - x1) * (y3 - y1) - (x3 - x1) * (y - y1)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def sample(x, y):
    r = math.hypot(x - CENTER, y - CENTER)
    if r > OUTER:
        return None
    if r > INNER:
        return BLUE
    return BLUE if inside_triangle(x, y) else WHITE


def render():
    rows = []
    n = SUB * SUB
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    c = sample(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes(acc[i] // hits for i in range(3)) + bytes([hits * 255 // n])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(tag, data):
    body = tag + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
