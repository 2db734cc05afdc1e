#!/usr/bin/env python3
"""Draws the application icon's PNG sizes from the same shapes as icons/app.ravo.Ravo.svg (a
blue rounded square, white selection corners, a white dot), without an imaging library. Run
once when the icon changes; the PNGs are what gets installed.
    python3 make_icons.py [folder]"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SAMPLES = 6  # coverage samples per axis and pixel
TOP, BOTTOM = (0x4F, 0x7C, 0xFF), (0x27, 0x47, 0xC9)
STROKE = 4.5  # half the SVG's stroke width
# The SVG's bracket polylines, in its 128-unit box.
LINES = [((30, 50), (30, 30)), ((30, 30), (50, 30)), ((78, 30), (98, 30)), ((98, 30), (98, 50)),
         ((98, 78), (98, 98)), ((98, 98), (78, 98)), ((50, 98), (30, 98)), ((30, 98), (30, 78))]


def in_square(x, y):
    lo, hi, r = 8.0, 120.0, 26.0
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return math.hypot(x - cx, y - cy) <= r


def near_segment(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) <= STROKE


def white(x, y):
    return math.hypot(x - 64, y - 64) <= 13 or any(near_segment(x, y, a, b) for a, b in LINES)


def pixel(size, px, py):
    square = glyph = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) * 128.0 / size
            y = (py + (sy + 0.5) / SAMPLES) * 128.0 / size
            if in_square(x, y):
                square += 1
                glyph += white(x, y)
    total = SAMPLES * SAMPLES
    if square == 0:
        return (0, 0, 0, 0)
    t = (py + 0.5) / size
    blue = [round(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3)]
    mix = glyph / square
    rgb = [round(c * (1 - mix) + 255 * mix) for c in blue]
    return (*rgb, round(255 * square / total))


def png(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            rows.extend(pixel(size, px, py))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "icons")
    for size in SIZES:
        with open(os.path.join(folder, f"app.ravo.Ravo-{size}.png"), "wb") as out:
            out.write(png(size))


if __name__ == "__main__":
    main()
