#!/usr/bin/env python3
"""Draws the application icon (the tray mark in white on a rounded teal square) at the sizes the
desktop uses, with 4 x 4 supersampling. Standard library only; writes beside this script."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MARK = [(2, 14), (8, 10), (8, 14), (16, 8), (16, 4), (10, 8), (10, 4), (2, 10)]
TEAL = (31, 111, 139)


def inside_mark(x, y):
    # x, y in mark units (18 wide, origin bottom left); even-odd rule.
    hit = False
    for i, (x1, y1) in enumerate(MARK):
        x2, y2 = MARK[(i + 1) % len(MARK)]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def inside_rounded_square(u, v, radius=0.19):
    # u, v in 0..1; the square spans 0.06..0.94.
    lo, hi = 0.06, 0.94
    if not (lo <= u <= hi and lo <= v <= hi):
        return False
    cx = min(max(u, lo + radius), hi - radius)
    cy = min(max(v, lo + radius), hi - radius)
    return (u - cx) ** 2 + (v - cy) ** 2 <= radius ** 2


def pixel(size, px, py, samples=4):
    square = mark = 0
    for sy in range(samples):
        for sx in range(samples):
            u = (px + (sx + 0.5) / samples) / size
            v = (py + (sy + 0.5) / samples) / size
            if inside_rounded_square(u, v):
                square += 1
                # The mark fills the middle 70 % of the icon; image rows grow downwards.
                mx = (u - 0.15) / 0.70 * 18
                my = 18 - (v - 0.15) / 0.70 * 18
                if inside_mark(mx, my):
                    mark += 1
    total = samples * samples
    alpha = square / total
    if square == 0:
        return (0, 0, 0, 0)
    white = mark / square
    rgb = tuple(round(c * (1 - white) + 255 * white) for c in TEAL)
    return rgb + (round(alpha * 255),)


def write_png(path, size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            rows.extend(pixel(size, px, py))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    write_png(os.path.join(HERE, "Sonvela.png"), 256)
    for size in (256, 128, 48):
        folder = os.path.join(HERE, "icons", str(size))
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "com.tovanel.Sonvela.png"), size)
