#!/usr/bin/env python3
"""Draws the three 32x32 tray icons into ui/tray/: a dark tile with a gold open
book and a small four-pointed star, and a round badge at the lower right whose
colour tells the state. Standard library only; run it again after a change."""

import math
import os
import struct
import zlib

SIZE = 32
SCALE = 8  # supersampling per axis, for smooth edges

TILE = (0x17, 0x13, 0x0E)
GOLD = (0xD9, 0xA4, 0x41)
BADGES = {
    'up-to-date.png': (0x8F, 0xBF, 0x6A),
    'needs-attention.png': (0xD0, 0x66, 0x4F),
    'syncing.png': GOLD,
}

# The book: two pages meeting at the spine, in icon pixels.
BOOK = [
    ((16, 12), (8, 10)), ((8, 10), (6.5, 22)), ((6.5, 22), (16, 24)),
    ((16, 12), (24, 10)), ((24, 10), (25.5, 22)), ((25.5, 22), (16, 24)),
    ((16, 12), (16, 24)),
    ((9, 13.5), (13.5, 14.5)), ((9, 17), (13.5, 18)),
]
LINE = 1.3
STAR = (16, 5.2, 4.2, 1.1)  # centre x, y, outer and inner radius
BADGE = (25, 25, 5.2, 1.2)  # centre x, y, radius, dark ring around it
CORNER = 6


def seg_dist(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_tile(x, y):
    cx = min(max(x, CORNER), SIZE - CORNER)
    cy = min(max(y, CORNER), SIZE - CORNER)
    return math.hypot(x - cx, y - cy) <= CORNER


def in_star(x, y):
    cx, cy, outer, inner = STAR
    points = []
    for i in range(8):
        r = outer if i % 2 == 0 else inner
        a = math.pi / 2 + i * math.pi / 4
        points.append((cx + r * math.cos(a), cy - r * math.sin(a)))
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def colour_at(x, y, badge):
    """The colour of one sample point, or None outside the tile."""
    bx, by, br, ring = BADGE
    d = math.hypot(x - bx, y - by)
    if d <= br:
        return badge
    if d <= br + ring:
        return TILE
    if not in_tile(x, y):
        return None
    if in_star(x, y) or any(seg_dist(x, y, a, b) <= LINE / 2 for a, b in BOOK):
        return GOLD
    return TILE


def render(badge):
    rows = []
    n = SCALE * SCALE
    for py in range(SIZE):
        row = bytearray([0])  # PNG filter: none
        for px in range(SIZE):
            r = g = b = a = 0
            for sy in range(SCALE):
                for sx in range(SCALE):
                    c = colour_at(px + (sx + 0.5) / SCALE, py + (sy + 0.5) / SCALE, badge)
                    if c:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b''.join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tray')
    os.makedirs(out, exist_ok=True)
    for name, badge in BADGES.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(png(render(badge)))


if __name__ == '__main__':
    main()
