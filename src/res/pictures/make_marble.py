#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws marble.png, the tiled background of the property sheets: a light
grey marble, 74 x 67 pixels, seamless (the noise wraps at the edges)."""
import math
import random
import struct
import sys
import zlib

W, H = 74, 67


def lattice(seed, gx, gy):
    rnd = random.Random(seed)
    return [[rnd.random() for _ in range(gx)] for _ in range(gy)]


def noise(grid, gx, gy, x, y):
    # value noise on a grid that wraps, so the tile repeats without seams
    fx, fy = x * gx / W, y * gy / H
    x0, y0 = int(fx), int(fy)
    tx, ty = fx - x0, fy - y0
    sx, sy = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
    a = grid[y0 % gy][x0 % gx]
    b = grid[y0 % gy][(x0 + 1) % gx]
    c = grid[(y0 + 1) % gy][x0 % gx]
    d = grid[(y0 + 1) % gy][(x0 + 1) % gx]
    top = a + (b - a) * sx
    bottom = c + (d - c) * sx
    return top + (bottom - top) * sy


def main(out):
    octaves = [(lattice(11 + i, 2 ** (i + 1), 2 ** (i + 1)), 2 ** (i + 1), 0.5 ** i) for i in range(5)]
    rows = []
    for y in range(H):
        row = bytearray([0])  # filter type: none
        for x in range(W):
            turb = sum(amp * noise(g, n, n, x, y) for g, n, amp in octaves)
            vein = abs(math.sin(2 * math.pi * (x / W + y / H) + 5.0 * turb))
            v = int(206 + 34 * vein ** 0.35 - 10 * turb)
            v = max(170, min(246, v))
            row += bytes((v, v, min(255, v + 3)))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "marble.png")
