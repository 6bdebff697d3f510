#!/usr/bin/env python3
"""Writes quillmoss-controller.png: the picture behind the controller configuration screen, an
outline of a gamepad on white, 1280x720, drawn over the whole grid. Each part sits where the
screen draws its highlight (a 41x41 square whose bottom-left corner is the part's x and y in
grid coordinates, y up), and the top and bottom bands stay white for the screen's black text.
Run from this folder."""
import math
import struct
import zlib

W, H = 1280, 720
WHITE = (255, 255, 255)
INK = (48, 52, 60)
BODY = (226, 229, 234)
BODY_SHADE = (205, 209, 216)
PART = (250, 250, 250)
STICK = (176, 182, 192)
FACE = {"a": (96, 178, 92), "b": (214, 86, 78), "x": (78, 128, 208), "y": (226, 190, 64)}

pixels = bytearray(WHITE * (W * H))


def put(x, y, colour):
    """Colours the pixel covering the unit square whose bottom-left corner is (x, y), y up."""
    i = ((H - 1 - y) * W + x) * 3
    pixels[i:i + 3] = bytes(colour)


def paint(inside, box, fill, outline=INK, width=3):
    """Fills a shape and draws its edge `width` pixels wide; inside(px, py, inset) answers
    whether the point lies in the shape shrunk by `inset`."""
    x0, y0, x1, y1 = box
    for y in range(max(0, y0), min(H, y1 + 1)):
        for x in range(max(0, x0), min(W, x1 + 1)):
            px, py = x + 0.5, y + 0.5
            if not inside(px, py, 0):
                continue
            put(x, y, fill if inside(px, py, width) else outline)


def circle(cx, cy, r):
    def inside(px, py, inset):
        return (px - cx) ** 2 + (py - cy) ** 2 <= (r - inset) ** 2
    return inside, (int(cx - r) - 1, int(cy - r) - 1, int(cx + r) + 1, int(cy + r) + 1)


def rounded_rect(x, y, w, h, r):
    def inside(px, py, inset):
        left, bottom, right, top = x + inset, y + inset, x + w - inset, y + h - inset
        rr = max(r - inset, 0)
        if px < left or px > right or py < bottom or py > top:
            return False
        dx = max(left + rr - px, 0, px - (right - rr))
        dy = max(bottom + rr - py, 0, py - (top - rr))
        return dx * dx + dy * dy <= rr * rr
    return inside, (int(x) - 1, int(y) - 1, int(x + w) + 1, int(y + h) + 1)


def union(*shapes):
    def inside(px, py, inset):
        return any(s[0](px, py, inset) for s in shapes)
    boxes = [s[1] for s in shapes]
    return inside, (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))


def centre(x, y):
    """The centre of the highlight square of a part at (x, y)."""
    return x + 20.5, y + 20.5


# Shoulder buttons and triggers first: the body's top edge overlaps their lower ends.
for x in (263, 977):
    paint(*rounded_rect(x - 6, 503 - 2, 53, 47, 16), PART)    # trigger, above
    paint(*rounded_rect(x - 10, 465 - 4, 61, 38, 12), PART)   # shoulder button
# The body: a wide rounded top joined to two grips.
body = union(rounded_rect(236, 236, 808, 238, 110), circle(352, 236, 128), circle(928, 236, 128),
             rounded_rect(352, 170, 576, 150, 60))
paint(*body, BODY, width=4)
# A shaded well behind the sticks and the centre buttons.
paint(*rounded_rect(520, 372, 240, 120, 50), BODY_SHADE, width=2)

# Sticks: a ring for the stick's travel, the cap in its middle.
for cx, cy in (centre(466, 246), centre(773, 246)):
    paint(*circle(cx, cy, 62), BODY_SHADE)
    paint(*circle(cx, cy, 36), STICK)
    paint(*circle(cx, cy, 22), PART, width=2)

# D-pad: a cross.
dx, dy = centre(318, 322)
cross = union(rounded_rect(dx - 63, dy - 20, 126, 40, 6), rounded_rect(dx - 20, dy - 63, 40, 126, 6))
paint(*cross, STICK)
paint(*circle(dx, dy, 10), STICK, width=2)

# Face buttons.
for name, (x, y) in {"a": (919, 282), "b": (960, 323), "x": (878, 323), "y": (919, 365)}.items():
    paint(*circle(*centre(x, y), 21), FACE[name])

# Back, guide and start.
for x, y in ((570, 402), (669, 402)):
    cx, cy = centre(x, y)
    paint(*rounded_rect(cx - 20, cy - 11, 40, 22, 11), PART)
paint(*circle(*centre(619, 448), 24), PART, width=4)
gx, gy = centre(619, 448)
paint(*circle(gx, gy, 11), INK, outline=INK)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b"".join(b"\x00" + bytes(pixels[y * W * 3:(y + 1) * W * 3]) for y in range(H))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
with open("quillmoss-controller.png", "wb") as f:
    f.write(png)
