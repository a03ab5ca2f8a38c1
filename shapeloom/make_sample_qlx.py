#!/usr/bin/env python3
"""Writes a sample Quillora document (.qlx) for the stand-in renderer.

A document of the stand-in is a PNG picture with the extension ".qlx"; this
one is WIDTH x HEIGHT pixels of simple shapes, written a row at a time so that
large documents (8000 x 8000) take seconds. With --transparent the
background is clear (white at alpha 0) and the shapes opaque. Standard
library only.

    make_sample_qlx.py OUTPUT.qlx [WIDTH HEIGHT] [--transparent]
"""
import math
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


BACKGROUND, CIRCLE, BOX = (245, 240, 225), (220, 60, 40), (40, 90, 200)


def row(y, width, height, clear=False):
    """One row of pixels: a red disc left of centre, a blue box to the right, above the middle."""
    if clear:
        return bytearray(b"".join(bytes(p) + (b"\xff" if p != (255, 255, 255) else b"\0")
                                  for p in pixels_of(row(y, width, height))))
    pixels = bytearray(bytes(BACKGROUND) * width)
    cx, cy, r = width * 0.35, height * 0.5, min(width, height) * 0.3
    if height * 0.15 <= y <= height * 0.6:
        first, last = math.ceil(width * 0.55), math.floor(width * 0.9)
        pixels[first * 3:(last + 1) * 3] = bytes(BOX) * (last + 1 - first)
    dy2 = (y - cy) ** 2
    if dy2 <= r * r:
        d = math.sqrt(r * r - dy2)
        first, last = max(0, math.ceil(cx - d)), min(width - 1, math.floor(cx + d))
        if first <= last:
            pixels[first * 3:(last + 1) * 3] = bytes(CIRCLE) * (last + 1 - first)
    return pixels


def pixels_of(rgb):
    """The pixels of an opaque row, the background made white."""
    for i in range(0, len(rgb), 3):
        p = tuple(rgb[i:i + 3])
        yield (255, 255, 255) if p == BACKGROUND else p


def png(width, height, clear=False):
    compressor = zlib.compressobj(6)
    data = bytearray()
    for y in range(height):
        data += compressor.compress(b"\0" + bytes(row(y, width, height, clear)))
    data += compressor.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if clear else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))


def main(argv):
    clear = "--transparent" in argv
    argv = [a for a in argv if a != "--transparent"]
    if len(argv) not in (2, 4):
        sys.exit(__doc__)
    width, height = (int(argv[2]), int(argv[3])) if len(argv) == 4 else (160, 120)
    with open(argv[1], "wb") as f:
        f.write(png(width, height, clear))


if __name__ == "__main__":
    main(sys.argv)
