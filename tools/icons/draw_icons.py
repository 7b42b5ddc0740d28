#!/usr/bin/env python3
"""Draws the app's small PNG icons (source kinds, asset-card marks) from
simple shapes, so the pictures are our own and can be drawn again.

    python3 tools/icons/draw_icons.py src/ui/assets/icons

Each shape is a signed distance (negative inside); pixels are 4 x 4
supersampled, so the edges are smooth. Only the standard library is used.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 48
SS = 4


def png_bytes(rgba, size):
    raw = b"".join(b"\x00" + bytes(rgba[y * size * 4:(y + 1) * size * 4]) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    return png + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def write_png(path, rgba, size):
    with open(path, "wb") as f:
        f.write(png_bytes(rgba, size))


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2


def box(cx, cy, hw, hh, radius=0.0):
    def d(x, y):
        qx = abs(x - cx) - hw + radius
        qy = abs(y - cy) - hh + radius
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius
    return d


def segment(ax, ay, bx, by, w):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - w / 2
    return d


def polygon(points):
    def d(x, y):
        inside = False
        best = 1e9
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            best = min(best, segment(ax, ay, bx, by, 0)(x, y))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return -best if inside else best
    return d


def arc(cx, cy, r, w, start, end):
    """A stroked arc between two angles in degrees (counter-clockwise from +x, y down)."""
    def d(x, y):
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        s, e = start % 360, end % 360
        within = (s <= a <= e) if s <= e else (a >= s or a <= e)
        if within:
            return abs(math.hypot(x - cx, y - cy) - r) - w / 2
        ends = []
        for ang in (start, end):
            ex = cx + r * math.cos(math.radians(ang))
            ey = cy - r * math.sin(math.radians(ang))
            ends.append(math.hypot(x - ex, y - ey) - w / 2)
        return min(ends)
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def render(layers, path):
    """layers: list of (shape, (r, g, b)) painted in order."""
    rgba = [0] * (SIZE * SIZE * 4)
    for py in range(SIZE):
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    colour = None
                    for shape, c in layers:
                        if shape(x, y) <= 0:
                            colour = c
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            i = (py * SIZE + px) * 4
            if a:
                rgba[i:i + 4] = [round(r / a), round(g / a), round(b / a), round(255 * a / (SS * SS))]
    write_png(path, rgba, SIZE)


def main(out):
    white = (255, 255, 255)
    os.makedirs(os.path.join(out, "asset_upload"), exist_ok=True)
    os.makedirs(os.path.join(out, "assetCard"), exist_ok=True)

    # Source kinds: a tile in the kind's colour with a white mark.
    render([(box(24, 24, 21, 21, 8), (234, 118, 0)),
            (ring(27, 27, 9, 4), white), (circle(27, 27, 3), white),
            (segment(9, 17, 21, 22, 4), white)],
           os.path.join(out, "asset_upload", "blender.png"))
    cube = [(24, 8), (38, 16), (38, 32), (24, 40), (10, 32), (10, 16)]
    render([(box(24, 24, 21, 21, 8), (92, 160, 60)),
            (minus(polygon(cube), polygon([(24, 12), (34, 17.5), (34, 30.5), (24, 36), (14, 30.5), (14, 17.5)])), white),
            (segment(24, 24, 24, 38, 3), white), (segment(24, 24, 12, 17, 3), white), (segment(24, 24, 36, 17, 3), white)],
           os.path.join(out, "asset_upload", "gltf.png"))
    hexagon = [(24 + 14 * math.cos(math.radians(a)), 24 + 14 * math.sin(math.radians(a))) for a in range(30, 390, 60)]
    render([(box(24, 24, 21, 21, 8), (40, 120, 220)),
            (minus(polygon(hexagon), circle(24, 24, 6)), white)],
           os.path.join(out, "asset_upload", "usdz.png"))

    # Card marks: white on a dark disc, readable on any thumbnail.
    dark = (30, 32, 35)
    render([(circle(24, 24, 22), dark), (ring(24, 24, 15, 3), white),
            (polygon([(19, 15), (33, 24), (19, 33)]), white)],
           os.path.join(out, "assetCard", "asset_animation.png"))
    render([(circle(24, 24, 22), dark),
            (polygon([(11, 19), (17, 19), (25, 12), (25, 36), (17, 29), (11, 29)]), white),
            (arc(25, 24, 7, 3, -50, 50), white), (arc(25, 24, 13, 3, -50, 50), white)],
           os.path.join(out, "assetCard", "speaker.png"))
    render([(circle(24, 24, 22), dark), (ring(24, 24, 17, 3), white),
            (minus(circle(24, 24, 9), circle(24, 24, 5.5)), white), (segment(18, 31, 30, 17, 3), white)],
           os.path.join(out, "assetCard", "cc_zero.png"))
    render([(circle(24, 24, 22), dark), (ring(24, 24, 17, 3), white),
            (arc(18, 24, 6, 3, 45, 315), white), (arc(30, 24, 6, 3, 45, 315), white)],
           os.path.join(out, "assetCard", "cc.png"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/ui/assets/icons")
