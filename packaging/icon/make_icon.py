#!/usr/bin/env python3
"""Draws the Korvantis application icon: a smart screen on a stand with a download arrow on it.

Writes korvantis.ico (PNG-compressed images of 16 to 256 px, for the Windows executable) and
korvantis.png (256 px, for Linux desktops) beside this file. Standard library only, so that anyone can
re-run it; the build uses the committed outputs and never runs it.

    python3 packaging/icon/make_icon.py
"""

import os
import struct
import zlib

ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)
PNG_SIZE = 256
# Samples per pixel along each axis; the average of the SS*SS samples is the anti-aliased colour.
SS = 4

BEZEL = (0x17, 0x2B, 0x4D)        # dark blue body of the screen and the stand
SCREEN_TOP = (0x2E, 0x6F, 0xC0)   # the glass, lighter at the top...
SCREEN_BOTTOM = (0x1B, 0x47, 0x8A)  # ...and darker at the bottom
ARROW = (0x8B, 0xE8, 0x8E)        # light green download arrow


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    dx = max(x0 + r - x, 0.0, x - (x1 - r))
    dy = max(y0 + r - y, 0.0, y - (y1 - r))
    return dx * dx + dy * dy <= r * r


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    has_neg = d1 < 0 or d2 < 0 or d3 < 0
    has_pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (has_neg and has_pos)


def lerp(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def shade(x, y):
    """The colour (r, g, b) at a point of the unit square (y downwards), or None where transparent.
    Shapes are painted back to front, so the first hit from the top wins."""
    # Download arrow on the glass: a shaft and a head, above a short tray bar.
    if in_round_rect(x, y, 0.425, 0.215, 0.575, 0.445, 0.02):
        return ARROW
    if in_triangle(x, y, (0.285, 0.415), (0.715, 0.415), (0.5, 0.605)):
        return ARROW
    if in_round_rect(x, y, 0.30, 0.625, 0.70, 0.67, 0.02):
        return ARROW
    # The glass, inside the bezel.
    if in_round_rect(x, y, 0.105, 0.165, 0.895, 0.705, 0.045):
        return lerp(SCREEN_TOP, SCREEN_BOTTOM, (y - 0.165) / 0.54)
    # The bezel.
    if in_round_rect(x, y, 0.04, 0.10, 0.96, 0.77, 0.09):
        return BEZEL
    # Stand: a neck and a flat foot.
    if in_round_rect(x, y, 0.43, 0.75, 0.57, 0.86, 0.0):
        return BEZEL
    if in_round_rect(x, y, 0.25, 0.845, 0.75, 0.915, 0.035):
        return BEZEL
    return None


def render(size):
    """RGBA rows of the icon at size x size pixels."""
    rows = []
    n = SS * SS
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = 0.0
            hits = 0
            for sy in range(SS):
                y = (py + (sy + 0.5) / SS) / size
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    c = shade(x, y)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        hits += 1
            if hits:
                # Straight (not premultiplied) alpha: the mean colour of the covered samples.
                row += bytes((round(r / hits), round(g / hits), round(b / hits), round(255 * hits / n)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An .ico file of (size, png bytes) pairs; Windows Vista and later read PNG entries at any size."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 means 256 in the directory
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = {size: png(size, render(size)) for size in ICO_SIZES}
    with open(os.path.join(here, "korvantis.ico"), "wb") as f:
        f.write(ico([(size, images[size]) for size in ICO_SIZES]))
    with open(os.path.join(here, "korvantis.png"), "wb") as f:
        f.write(images[PNG_SIZE])


if __name__ == "__main__":
    main()
