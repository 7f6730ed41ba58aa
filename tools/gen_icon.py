#!/usr/bin/env python3
"""Draws the desktop icon (content/desktop/tiptoe.png): the hand on its two fingers, mid-step,
on the game's sky. Pure Python, so it runs wherever the other generators do."""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 256
SAMPLES = 4  # per axis, for smooth edges


def capsule(px, py, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy)) <= r


def rounded_square(px, py, inset, radius):
    lo, hi = inset + radius, SIZE - inset - radius
    cx, cy = min(max(px, lo), hi), min(max(py, lo), hi)
    return math.hypot(px - cx, py - cy) <= radius


def shade(px, py):
    """The colour at a point (RGBA, 0..1), or None outside the icon."""
    if not rounded_square(px, py, 8, 44):
        return None
    t = py / SIZE
    sky = (0.38 + 0.25 * t, 0.72 + 0.1 * t, 0.98 - 0.1 * t)
    skin = (1.0, 0.83, 0.70)
    nail = (1.0, 0.55, 0.62)
    # The stage under the fingers.
    if py > 206:
        return (0.33, 0.62, 0.36, 1.0)
    # Palm and the two walking fingers (one forward, one back), with fingernails at the tips.
    palm = ((px - 128) / 62) ** 2 + ((py - 92) / 50) ** 2 <= 1.0
    front = capsule(px, py, 146, 120, 176, 200, 17)
    back = capsule(px, py, 112, 120, 92, 200, 17)
    if math.hypot(px - 178, py - 196) < 9 or math.hypot(px - 90, py - 196) < 9:
        return (*nail, 1.0)
    if palm or front or back:
        light = 1.0 - 0.18 * max(0.0, (py - 60) / 150)
        return (skin[0] * light, skin[1] * light, skin[2] * light, 1.0)
    return (*sky, 1.0)


def pixel(x, y):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = shade(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
            if c is None:
                continue
            for i in range(3):
                acc[i] += c[i] * c[3]
            acc[3] += c[3]
    n = SAMPLES * SAMPLES
    alpha = acc[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    return tuple(round(255 * min(1.0, acc[i] / acc[3])) for i in range(3)) + (round(255 * alpha),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "content" / "desktop" / "tiptoe.png"
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out.write_bytes(png(SIZE, SIZE, rows))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
