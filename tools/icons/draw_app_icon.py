#!/usr/bin/env python3
"""Draws the app's Windows icon (.ico) from the shapes of its logo
(src/app/services/assets/vectors/logo/quorvel_logo.svg: a ring and a
handle on a 220 x 220 canvas), at the sizes Explorer and the task bar ask for.

    python3 tools/icons/draw_app_icon.py src/app/windows/quorvel-hub.ico

Each size is a PNG image inside the icon file (read since Windows Vista).
Only the standard library is used.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_icons import SS, png_bytes, ring, segment, union  # noqa: E402

CANVAS = 220
COLOUR = (0x6C, 0x5C, 0xE7)
SIZES = (16, 24, 32, 48, 64, 256)

LOGO = union(ring(104, 104, 72, 28), segment(140, 140, 196, 196, 30))


def draw(size):
    scale = CANVAS / size
    rgba = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            covered = 0
            for sy in range(SS):
                for sx in range(SS):
                    if LOGO((px + (sx + 0.5) / SS) * scale, (py + (sy + 0.5) / SS) * scale) <= 0:
                        covered += 1
            if covered:
                i = (py * size + px) * 4
                rgba[i:i + 4] = bytes(COLOUR) + bytes([round(255 * covered / (SS * SS))])
    return png_bytes(rgba, size)


def main(out):
    images = [draw(size) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        side = 0 if size == 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
