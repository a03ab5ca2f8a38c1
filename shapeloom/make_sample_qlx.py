#!/usr/bin/env python3
"""Writes a sample Quillora document (.qlx) for the stand-in renderer.

A document of the stand-in is a PNG picture with the extension ".qlx"; this
one is WIDTH x HEIGHT pixels of simple shapes. Standard library only.

    make_sample_qlx.py OUTPUT.qlx [WIDTH HEIGHT]
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pixel(x, y, width, height):
    cx, cy, r = width * 0.35, height * 0.5, min(width, height) * 0.3
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return (220, 60, 40)
    if width * 0.55 <= x <= width * 0.9 and height * 0.2 <= y <= height * 0.8:
        return (40, 90, 200)
    return (245, 240, 225)


def png(width, height):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y, width, height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (2, 4):
        sys.exit(__doc__)
    width, height = (int(argv[2]), int(argv[3])) if len(argv) == 4 else (160, 120)
    with open(argv[1], "wb") as f:
        f.write(png(width, height))


if __name__ == "__main__":
    main(sys.argv)
