#!/usr/bin/env python3
"""Draws Kivo's icon (a blue rounded square with a white K) as PNG files and a Windows .ico.

The shapes are signed distances, so the edges are smooth at every size without supersampling; the
packages make their icons with this at build time instead of keeping binary images in the tree.

  make_icons.py --png SIZE FILE     one PNG
  make_icons.py --ico FILE          an .ico with 16, 24, 32, 48, 64, 128 and 256 pixels (PNG entries)
"""
import math
import struct
import sys
import zlib

TOP = (0x3B, 0x82, 0xF6)
BOTTOM = (0x1E, 0x3A, 0x8A)
# The K in a 256-unit square: the stem and the two arms as strokes (segment ends, half width).
STROKES = (
    ((88.0, 64.0), (88.0, 192.0), 17.0),
    ((98.0, 134.0), (172.0, 64.0), 16.0),
    ((118.0, 116.0), (174.0, 192.0), 16.0),
)


def rounded_square(x, y, half, radius):
    """Signed distance to a square of half side `half` centred on 128,128 with round corners."""
    qx = abs(x - 128.0) - (half - radius)
    qy = abs(y - 128.0) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, a, b, half_width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) - half_width


def coverage(distance, unit):
    """Share of a pixel inside a shape, from the distance in 256-units and one pixel's width in them."""
    return max(0.0, min(1.0, 0.5 - distance / unit))


def render(size):
    unit = 256.0 / size
    rows = []
    for row in range(size):
        line = bytearray([0])  # PNG filter type: none
        y = (row + 0.5) * unit
        shade = y / 256.0
        base = tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * shade) for i in range(3))
        for column in range(size):
            x = (column + 0.5) * unit
            alpha = coverage(rounded_square(x, y, 120.0, 52.0), unit)
            if alpha == 0.0:
                line += b"\0\0\0\0"
                continue
            ink = coverage(min(segment(x, y, a, b, w) for a, b, w in STROKES), unit)
            pixel = [round(base[i] + (255 - base[i]) * ink) for i in range(3)]
            line += bytes(pixel + [round(alpha * 255)])
        rows.append(bytes(line))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [render(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main(argv):
    if len(argv) == 4 and argv[1] == "--png":
        data = render(int(argv[2]))
        target = argv[3]
    elif len(argv) == 3 and argv[1] == "--ico":
        data = ico([16, 24, 32, 48, 64, 128, 256])
        target = argv[2]
    else:
        sys.stderr.write(__doc__)
        return 2
    with open(target, "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
