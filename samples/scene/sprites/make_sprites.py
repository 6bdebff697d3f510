#!/usr/bin/env python3
"""Writes the sample's sprites with the standard library only:
orb.png    32 x 32, a soft round orb with a highlight, transparent outside;
arrows.png 64 x 16, four frames of an arrow pointing right, each a different colour."""
import math
import os
import struct
import zlib


def write_png(path, w, h, pixel):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            row.extend(pixel(x, y))
        rows.append(bytes(row))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def orb(x, y):
    dx, dy = x - 15.5, y - 15.5
    d = math.sqrt(dx * dx + dy * dy)
    if d > 15.5:
        return (0, 0, 0, 0)
    hx, hy = x - 11, y - 10
    light = max(0.0, 1.0 - math.sqrt(hx * hx + hy * hy) / 14.0)
    edge = min(1.0, (15.5 - d) / 1.5)
    return (int(90 + 165 * light), int(160 + 95 * light), 255, int(255 * edge))


ARROW_COLOURS = [(255, 90, 90), (255, 200, 60), (90, 220, 120), (120, 160, 255)]


def arrows(x, y):
    frame, fx = divmod(x, 16)
    r, g, b = ARROW_COLOURS[frame]
    shaft = 2 <= fx <= 9 and 6 <= y <= 9
    head = 9 <= fx <= 14 and abs(y - 7.5) <= (14 - fx) * 1.2 + 0.5
    return (r, g, b, 255) if shaft or head else (0, 0, 0, 0)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "orb.png"), 32, 32, orb)
    write_png(os.path.join(here, "arrows.png"), 64, 16, arrows)
