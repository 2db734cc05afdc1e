#!/usr/bin/env python3
"""Draws tray-icon.png: an 18 x 18 viewfinder (four corner brackets around a lens ring) in
black with an alpha channel, so a menu bar may tint it like a template image. Run once when
the glyph changes; the PNG is what the program embeds.
    python3 make_tray_icon.py [output]"""
import math
import struct
import sys
import zlib

SIZE = 18
SUPERSAMPLE = 8  # coverage samples per axis, for smooth edges without an imaging library


def covered(x: float, y: float) -> bool:
    # Corner brackets: 1.5 px strokes, 5 px arms, inset 1 px from the edge.
    lo, hi, arm, stroke = 1.0, SIZE - 1.0, 5.0, 1.5
    for cx, dx in ((lo, 1), (hi, -1)):
        for cy, dy in ((lo, 1), (hi, -1)):
            along_x = 0 <= (x - cx) * dx <= arm and 0 <= (y - cy) * dy <= stroke
            along_y = 0 <= (y - cy) * dy <= arm and 0 <= (x - cx) * dx <= stroke
            if along_x or along_y:
                return True
    # Lens: a ring of radius 4 around the centre and a dot in its middle.
    r = math.hypot(x - SIZE / 2, y - SIZE / 2)
    return 2.9 <= r <= 4.4 or r <= 1.3


def pixels() -> bytes:
    rows = bytearray()
    for py in range(SIZE):
        rows.append(0)  # PNG filter type: none
        for px in range(SIZE):
            hits = sum(
                covered(px + (sx + 0.5) / SUPERSAMPLE, py + (sy + 0.5) / SUPERSAMPLE)
                for sx in range(SUPERSAMPLE)
                for sy in range(SUPERSAMPLE)
            )
            alpha = round(255 * hits / SUPERSAMPLE**2)
            rows += bytes((0, 0, 0, alpha))
    return bytes(rows)


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png() -> bytes:
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(), 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "tray-icon.png"
    with open(out, "wb") as f:
        f.write(png())
