#!/usr/bin/env python3
"""Draws the two 256 x 256 RGBA application icons (the default and the ember
colour scheme): a rounded tile with a five-bar waveform. Run it to regenerate
lorvo.png and lorvo-ember.png; the PNGs are committed."""
import math
import struct
import zlib
from pathlib import Path

SIZE = 256
SCHEMES = {
    "lorvo.png": {"tile": (18, 18, 18), "bar": (77, 182, 255), "glow": (160, 215, 255)},
    "lorvo-ember.png": {"tile": (28, 16, 12), "bar": (255, 122, 61), "glow": (255, 196, 150)},
}
BARS = [0.32, 0.58, 0.86, 0.58, 0.32]


def rounded_rect_alpha(x, y, r, inset):
    lo, hi = inset, SIZE - 1 - inset
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    d = math.hypot(x - cx, y - cy)
    return max(0.0, min(1.0, r - d + 0.5))


def bar_coverage(x, y):
    width, gap = 22, 14
    total = len(BARS) * width + (len(BARS) - 1) * gap
    left = (SIZE - total) / 2
    for i, h in enumerate(BARS):
        x0 = left + i * (width + gap)
        half = h * 150 / 2
        y0, y1 = SIZE / 2 - half, SIZE / 2 + half
        r = width / 2
        cx = min(max(x, x0 + r), x0 + width - r)
        cy = min(max(y, y0 + r), y1 - r)
        d = math.hypot(x - cx, y - cy)
        c = max(0.0, min(1.0, r - d + 0.5))
        if c > 0:
            return c, (y - y0) / max(1, y1 - y0)
    return 0.0, 0.0


def draw(scheme):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            a = rounded_rect_alpha(x, y, 56, 8)
            r, g, b = scheme["tile"]
            c, t = bar_coverage(x, y)
            if c > 0:
                mix = 0.5 + 0.5 * abs(t - 0.5) * 2
                br = [scheme["bar"][k] * mix + scheme["glow"][k] * (1 - mix) for k in range(3)]
                r, g, b = [int(round(base * (1 - c) + bar * c)) for base, bar in zip((r, g, b), br)]
            row += bytes((r, g, b, int(round(a * 255))))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    here = Path(__file__).parent
    for name, scheme in SCHEMES.items():
        (here / name).write_bytes(draw(scheme))
