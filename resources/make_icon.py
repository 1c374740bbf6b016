#!/usr/bin/env python3
"""Draws Korvel's icon and writes korvel.ico (16, 20, 24, 32, 48 and 256 px).

The icon is a dark rounded tile with a teal ring and the five pins of a MIDI
socket. It is drawn from shapes, so every size is rendered on its own grid
instead of being scaled from one bitmap. Run it again after changing the
drawing and commit both files:  python3 resources/make_icon.py
"""
import math
import os
import struct
import zlib

SIZES = (16, 20, 24, 32, 48, 256)
TILE = (22, 29, 31)
RING = (38, 198, 176)
PIN = (226, 240, 236)


def coverage(inside, x, y, scale, samples):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            px = (x + (sx + 0.5) / samples) / scale
            py = (y + (sy + 0.5) / samples) / scale
            if inside(px, py):
                hits += 1
    return hits / (samples * samples)


def rounded_tile(px, py):
    r = 0.2
    qx = max(abs(px - 0.5) - (0.5 - r - 0.02), 0.0)
    qy = max(abs(py - 0.5) - (0.5 - r - 0.02), 0.0)
    return math.hypot(qx, qy) <= r


def ring(px, py):
    d = math.hypot(px - 0.5, py - 0.5)
    return 0.27 <= d <= 0.36


PIN_CENTRES = [
    (0.5 + 0.17 * math.cos(math.radians(a)), 0.5 - 0.17 * math.sin(math.radians(a)))
    for a in (180, 135, 90, 45, 0)
]


def pins(px, py):
    return any(math.hypot(px - cx, py - cy) <= 0.045 for cx, cy in PIN_CENTRES) or (
        abs(px - 0.5) <= 0.035 and 0.72 <= py <= 0.8
    )


def render(size):
    samples = 4 if size <= 48 else 2
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            a = coverage(rounded_tile, x, y, size, samples)
            colour = list(TILE)
            for shape, c in ((ring, RING), (pins, PIN)):
                k = coverage(shape, x, y, size, samples)
                colour = [round(colour[i] * (1 - k) + c[i] * k) for i in range(3)]
            row.append((colour[0], colour[1], colour[2], round(255 * a)))
        pixels.append(row)
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(pixels):
    # A 32-bit bottom-up bitmap with its AND mask, as icon directories hold
    # the small sizes that every loader understands.
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def main():
    images = [png(render(s)) if s == 256 else dib(render(s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for s, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "korvel.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
