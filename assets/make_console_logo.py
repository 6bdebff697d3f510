#!/usr/bin/env python3
"""Writes console-logo.png: the engine's 32x32 mark (a loom's warp and weft on a dark tile),
drawn by the notification strip and the console. Run from this folder."""
import struct
import zlib

SIZE = 32


def pixel(x, y):
    border = x in (0, SIZE - 1) or y in (0, SIZE - 1)
    if border:
        return (90, 170, 120, 255)
    warp = x % 6 in (2, 3)
    weft = y % 6 in (2, 3)
    if warp and weft:
        return (240, 240, 230, 255) if (x // 6 + y // 6) % 2 == 0 else (130, 200, 160, 255)
    if warp or weft:
        return (130, 200, 160, 255)
    return (30, 40, 36, 255)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b"".join(b"\x00" + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
with open("console-logo.png", "wb") as f:
    f.write(png)
