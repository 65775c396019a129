#!/usr/bin/env python3
"""Draws the controls' icons (16 x 16 and 21 x 21 RGBA PNGs) without any imaging
library: each icon is a function from a pixel to a colour. Run it in this folder
to write the PNGs anew."""
import math
import struct
import zlib


def write_png(name, size, pixel):
    w, h = size
    rows = b""
    for y in range(h):
        rows += b"\0"
        for x in range(w):
            rows += bytes(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(png)


CLEAR = (0, 0, 0, 0)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def eyedropper(fill):
    """A pipette lying diagonally, its tip in the lower-left corner (0, 15)."""
    def pixel(x, y):
        cx, cy = x + 0.5, y + 0.5
        # rubber bulb at the top right
        if math.hypot(cx - 12.5, cy - 3.5) < 2.9:
            return (40, 40, 40, 255)
        # collar across the tube
        if segment_distance(cx, cy, 8.6, 4.6, 11.4, 7.4) < 1.1:
            return (40, 40, 40, 255)
        # glass tube with its liquid
        d = segment_distance(cx, cy, 1.2, 14.8, 10.0, 6.0)
        if d < 1.0 and cx < 7.5:
            return fill
        if d < 1.9:
            return (40, 40, 40, 255) if d > 1.0 else (235, 240, 245, 255)
        return CLEAR
    return pixel


def colour_menu(x, y):
    """Three rows of colour patches (blue, red, green) on grey."""
    rows = [(40, 90, 220, 255), (215, 40, 40, 255), (40, 170, 60, 255)]
    if x in (0, 15) or y in (0, 15):
        return (110, 110, 110, 255)
    for r in range(3):
        for c in range(3):
            left, top = 2 + c * 4 + c // 2 * 0, 2 + r * 4 + r // 2 * 0
            if left <= x < left + 4 and top <= y < top + 4:
                return rows[r] if (x - left) < 3 and (y - top) < 3 else (190, 190, 190, 255)
    return (190, 190, 190, 255)


def marker_body(x, y):
    return 4 <= x <= 16 and 4 <= y <= 14


def marker_tip(x, y):
    """The tip under the body, narrowing to its apex (10, 20)."""
    if not 15 <= y <= 20:
        return False
    half = (20 - y) * 6 / 6.0
    return abs(x - 10) <= half


def marker(x, y):
    return marker_body(x, y) or marker_tip(x, y)


def outline(x, y, inside):
    if not inside(x, y):
        return False
    return any(not inside(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))


def ink(x, y):
    # a light outline with a clear inside, through which the ink colour shows
    if outline(x, y, marker):
        return (235, 235, 235, 255)
    if marker_body(x, y) and y == 5:
        return (255, 255, 255, 90)
    return CLEAR


def ink_mask(x, y):
    # the body and a two-pixel outline of the tip
    if marker_body(x, y):
        return (0, 0, 0, 255)
    if marker_tip(x, y) and (outline(x, y, marker) or any(outline(x + dx, y, marker) for dx in (-1, 1))):
        return (0, 0, 0, 255)
    return CLEAR


def ink_selected(x, y):
    if marker_tip(x, y):
        return (30, 30, 30, 255)
    if outline(x, y, marker_body):
        return (30, 30, 30, 255)
    if marker_body(x, y) and y in (5, 6):
        return (255, 255, 255, 110)
    return CLEAR


def ink_selected_mask(x, y):
    return (0, 0, 0, 255) if marker(x, y) else CLEAR


def vignette(ring, centre):
    """A frame darkening to its edges with a crosshair in the middle."""
    def pixel(x, y):
        cx, cy = x - 8.0, y - 8.0
        d = math.hypot(cx, cy)
        if x in (0, 16) or y in (0, 16):
            return (60, 60, 60, 255)
        if (x == 8 and 3 <= y <= 13) or (y == 8 and 3 <= x <= 13):
            return centre
        if abs(d - 3.2) < 0.6:
            return centre
        shade = max(0, min(255, int(ring - d * 16)))
        return (shade, shade, shade, 255)
    return pixel


def reset(x, y):
    """The pick under way: a bright ring with a dot, the centre to be placed."""
    cx, cy = x - 8.0, y - 8.0
    d = math.hypot(cx, cy)
    if abs(d - 6.0) < 0.8:
        return (230, 120, 20, 255)
    if d < 1.8:
        return (230, 120, 20, 255)
    if (x == 8 or y == 8) and d < 7.5:
        return (90, 90, 90, 255)
    return CLEAR


def triangle(points):
    """A filled dark triangle with a soft edge (the disclosure arrows)."""
    (ax, ay), (bx, by), (cx, cy) = points
    def inside(px, py):
        def side(x1, y1, x2, y2):
            return (px - x2) * (y1 - y2) - (x1 - x2) * (py - y2)
        d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    def pixel(x, y):
        hits = sum(inside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0) for i in range(4) for j in range(4))
        return (70, 70, 70, int(255 * hits / 16)) if hits else CLEAR
    return pixel


def manage(x, y):
    """Three list lines with a small gear-like dot: the presets' own menu."""
    if 2 <= x <= 13 and y in (3, 4, 7, 8, 11, 12):
        return (80, 80, 80, 255) if x >= 5 else (40, 90, 170, 255)
    return CLEAR


if __name__ == "__main__":
    write_png("eyedropper_16_normal.png", (16, 16), eyedropper((150, 150, 150, 255)))
    write_png("eyedropper_black_16_normal.png", (16, 16), eyedropper((0, 0, 0, 255)))
    write_png("eyedropper_gray_16_normal.png", (16, 16), eyedropper((128, 128, 128, 255)))
    write_png("eyedropper_white_16_normal.png", (16, 16), eyedropper((255, 255, 255, 255)))
    write_png("color_picker_menu_16_normal.png", (16, 16), colour_menu)
    write_png("ink.png", (21, 21), ink)
    write_png("ink-mask.png", (21, 21), ink_mask)
    write_png("ink_selected.png", (21, 21), ink_selected)
    write_png("ink_selected-mask.png", (21, 21), ink_selected_mask)
    write_png("vignette_center.png", (17, 17), vignette(250, (200, 40, 40, 255)))
    write_png("vignette_hover.png", (17, 17), vignette(290, (240, 90, 30, 255)))
    write_png("vignette_reset.png", (17, 17), reset)
    write_png("disclosure_closed.png", (12, 12), triangle(((3, 1.5), (9.5, 6), (3, 10.5))))
    write_png("disclosure_opened.png", (12, 12), triangle(((1.5, 3), (10.5, 3), (6, 9.5))))
    write_png("manage_preset.png", (16, 16), manage)
