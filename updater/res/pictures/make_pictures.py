#!/usr/bin/env python3
"""Draws the updater's pictures: the side picture of the welcome and finish
pages, the header band, the strips of the two message dialogs and the icon.
Standard library only; run it again after changing the drawing, and commit
what it writes (the build uses the committed files)."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def write_bmp(name, width, height, pixel):
    """24 bits per pixel, bottom-up rows padded to 4 bytes; pixel(x, y) gives
    (r, g, b) with y counted from the top."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - width * 3)
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + info + data)


def soft_circle(x, y, cx, cy, radius, width):
    """1 on a ring of the given radius, fading out over width pixels."""
    d = abs(math.hypot(x - cx, y - cy) - radius)
    return max(0.0, 1.0 - d / width)


DEEP = (36, 82, 128)
MID = (86, 140, 186)
PALE = (222, 234, 245)
WHITE = (255, 255, 255)


def side(x, y):
    # A calm vertical gradient with a few wide rings, like ripples on water.
    c = mix(DEEP, MID, y / 313.0)
    for cx, cy, r in ((150, 250, 60), (150, 250, 100), (150, 250, 140), (20, 40, 70)):
        c = mix(c, PALE, 0.35 * soft_circle(x, y, cx, cy, r, 3.0))
    return c


def header(x, y):
    # White where the system writes the page titles, pale blue ripples at the right.
    c = mix(WHITE, PALE, (x - 200) / 235.0) if x > 200 else WHITE
    for r in (18, 34, 50):
        c = mix(c, MID, 0.45 * soft_circle(x, y, 405, 29, r, 2.0))
    return c


def strip(base):
    def pixel(x, y):
        c = mix(WHITE, base, x / 299.0 * 0.9)
        for r in (20, 36):
            c = mix(c, WHITE, 0.6 * soft_circle(x, y, 262, 29, r, 2.0))
        return c
    return pixel


def icon_pixel(size):
    """The icon: a blue disc with a white downward arrow, anti-aliased edge.
    Gives (r, g, b, a)."""
    def pixel(x, y):
        s = size / 32.0
        cx = cy = (size - 1) / 2.0
        d = math.hypot(x - cx, y - cy)
        edge = size / 2.0 - 0.5
        alpha = max(0.0, min(1.0, edge - d + 0.5))
        if alpha <= 0:
            return (0, 0, 0, 0)
        c = mix(MID, DEEP, (y / (size - 1.0)))
        u, v = (x - cx) / s, (y - cy) / s     # in 32-pixel units around the centre
        shaft = abs(u) <= 2.5 and -9 <= v <= 3
        head = 3 <= v <= 10 and abs(u) <= (10 - v)
        base = 10.5 <= v <= 12.5 and abs(u) <= 8
        if shaft or head or base:
            c = WHITE
        return c + (int(round(alpha * 255)),)
    return pixel


def icon_image(size):
    pixel = icon_pixel(size)
    xor = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            r, g, b, a = pixel(x, y)
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        bits = bytearray(mask_stride)
        for x in range(size):
            if pixel(x, y)[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + bytes(xor) + bytes(mask)


def write_icon(name, sizes):
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    write_bmp("side.bmp", 164, 314, side)
    write_bmp("header.bmp", 435, 58, header)
    write_bmp("error-strip.bmp", 300, 58, strip((236, 170, 150)))
    write_bmp("confirm-strip.bmp", 300, 58, strip((150, 190, 226)))
    write_icon("updater.ico", (16, 32, 48))
