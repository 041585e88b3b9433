#!/usr/bin/env python3
"""Draws the application icons: a white lightning bolt on a rounded square
filled #3b82f6, the same design as the site's favicon. Standard library only,
so the icons can be redrawn on any machine: python3 icons/make_icons.py"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BLUE = (0x3B, 0x82, 0xF6)
# The bolt in the favicon's 32 x 32 view box.
BOLT = [(18, 4), (8, 18), (15, 18), (13, 28), (24, 13), (17, 13), (19, 4)]
RADIUS = 7.0
SAMPLES = 4  # per axis, for anti-aliased edges


def inside_rounded_square(x, y):
    cx = min(max(x, RADIUS), 32 - RADIUS)
    cy = min(max(y, RADIUS), 32 - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def inside_bolt(x, y):
    hit = False
    n = len(BOLT)
    for i in range(n):
        x1, y1 = BOLT[i]
        x2, y2 = BOLT[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            hit = not hit
    return hit


def render(size):
    rows = []
    scale = 32.0 / size
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            cover = bolt = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    if inside_rounded_square(x, y):
                        cover += 1
                        if inside_bolt(x, y):
                            bolt += 1
            total = SAMPLES * SAMPLES
            if cover == 0:
                row += bytes(4)
                continue
            w = bolt / cover
            rgb = [round(c * (1 - w) + 255 * w) for c in BLUE]
            row += bytes(rgb + [round(255 * cover / total)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # ICO with PNG payloads (Vista and later read these).
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    sizes = {16: None, 32: None, 64: None, 128: None, 256: None}
    for s in sizes:
        sizes[s] = render(s)
    files = {
        "16x16.png": sizes[16],
        "32x32.png": sizes[32],
        "128x128.png": sizes[128],
        "128x128@2x.png": sizes[256],
        "icon.ico": ico([(16, sizes[16]), (32, sizes[32]), (64, sizes[64]), (256, sizes[256])]),
        "icon.icns": icns([(b"icp4", sizes[16]), (b"icp5", sizes[32]), (b"ic07", sizes[128]), (b"ic08", sizes[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
