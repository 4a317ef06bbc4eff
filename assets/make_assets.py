#!/usr/bin/env python3
"""Draws the window's pictures: the background, the logo, the two button glyphs and the program icon.

Shapes are drawn from signed distances with one pixel of anti-aliasing, so every size comes out
sharp and the result does not depend on an image library's version. Only the logo's lettering is
left to ImageMagick (`convert`), which renders it with fonts from fonts-dejavu-core.

Run it from anywhere; it rewrites the PNG files next to itself:  python3 assets/make_assets.py
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
LOGO_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SUBTITLE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


# --- PNG writing -----------------------------------------------------------------------------

def write_png(path, width, height, pixels):
    """Writes 8-bit RGBA rows (a list of bytearrays, 4 bytes a pixel) as a PNG file."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)  # filter type 0 on every row
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9))
           + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


class Canvas:
    """Premultiplication-free RGBA canvas with floating-point channels in 0..1."""

    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 0.0)):
        self.w, self.h = width, height
        self.px = [[list(fill) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, rgb, alpha):
        """Source-over of one colour with the given coverage-times-opacity."""
        if alpha <= 0.0:
            return
        d = self.px[y][x]
        da = d[3]
        oa = alpha + da * (1.0 - alpha)
        if oa <= 0.0:
            return
        for i in range(3):
            d[i] = (rgb[i] * alpha + d[i] * da * (1.0 - alpha)) / oa
        d[3] = oa

    def shape(self, distance, rgb, opacity=1.0, box=None):
        """Fills where distance(x, y) < 0 (pixel centres), anti-aliased over one pixel."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                d = distance(x + 0.5, y + 0.5)
                cover = min(1.0, max(0.0, 0.5 - d))
                if cover > 0.0:
                    c = rgb(x + 0.5, y + 0.5) if callable(rgb) else rgb
                    self.blend(x, y, c, cover * opacity)

    def save(self, path):
        rows = []
        for row in self.px:
            out = bytearray()
            for r, g, b, a in row:
                out += bytes(int(round(min(1.0, max(0.0, v)) * 255)) for v in (r, g, b, a))
            rows.append(out)
        write_png(path, self.w, self.h, rows)


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def mix(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# --- signed distances (negative inside) ------------------------------------------------------

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

    def d(x, y):
        qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return d


def ellipse(cx, cy, rx, ry):
    # The implicit function over its gradient's length: close to the true distance near the edge,
    # which is all that anti-aliasing and thin outlines need.
    def d(x, y):
        u, v = (x - cx) / rx, (y - cy) / ry
        f = u * u + v * v - 1.0
        g = 2.0 * math.hypot(u / rx, v / ry)
        return f / g if g > 1e-9 else -min(rx, ry)
    return d


def segment(ax, ay, bx, by, half_width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - half_width
    return d


def polyline(points, half_width):
    parts = [segment(*points[i], *points[i + 1], half_width) for i in range(len(points) - 1)]
    return lambda x, y: min(p(x, y) for p in parts)


def union(*parts):
    return lambda x, y: min(p(x, y) for p in parts)


def intersect(*parts):
    return lambda x, y: max(p(x, y) for p in parts)


# --- the pictures ----------------------------------------------------------------------------

def background(path):
    """552 x 286: a calm morning sky over layered blue hills, light where the texts lie."""
    w, h = 552, 286
    c = Canvas(w, h)
    top, bottom = hex_rgb("#eaf3fb"), hex_rgb("#fbfdff")
    sun = hex_rgb("#fff6df")
    for y in range(h):
        for x in range(w):
            base = mix(top, bottom, y / h)
            glow = max(0.0, 1.0 - math.hypot(x - 470, y - 60) / 210.0) ** 2
            c.px[y][x] = list(mix(base, sun, glow * 0.9)) + [1.0]

    # Soft rings of light around the sun, on the right, away from the logo and the texts.
    for r, a in ((34, 0.55), (56, 0.18), (84, 0.08)):
        c.shape(circle(470, 60, r), hex_rgb("#fffaf0"), a, (380, 0, 552, 160))

    # Hills: each layer a sum of slow waves, darker towards the front; the front ones stay low so
    # "Por favor aguarde..." at the left keeps a light backdrop.
    layers = [
        (150, 18, 0.011, 0.9, hex_rgb("#cfe1f2"), 0.85),
        (190, 14, 0.016, 2.1, hex_rgb("#a9c8e6"), 0.75),
        (236, 12, 0.021, 4.0, hex_rgb("#7fa9d4"), 0.65),
        (268, 8, 0.027, 5.3, hex_rgb("#4f7fb8"), 0.85),
    ]
    for base_y, amp, freq, phase, colour, opacity in layers:
        def ridge(x, base_y=base_y, amp=amp, freq=freq, phase=phase):
            rise = 1.0 - min(1.0, max(0.0, (330 - x) / 330.0)) * 0.9  # flatter on the left
            return base_y - amp * rise * (math.sin(x * freq + phase) + 0.5 * math.sin(x * freq * 2.3 + phase * 1.7))

        def hill(x, y, ridge=ridge):
            return ridge(x) - y

        def shade(x, y, colour=colour, ridge=ridge):
            return mix(colour, hex_rgb("#ffffff"), 0.25 * max(0.0, 1.0 - (y - ridge(x)) / 40.0))

        # Towards the left, where the texts lie, the hills fade to keep the labels on a light ground.
        for y in range(h):
            for x in range(w):
                d = hill(x + 0.5, y + 0.5)
                cover = min(1.0, max(0.0, 0.5 - d))
                if cover > 0.0:
                    fade = 0.35 + 0.65 * min(1.0, max(0.0, (x - 200) / 220.0))
                    c.blend(x, y, shade(x + 0.5, y + 0.5), cover * opacity * fade)

    # A thin horizon line of light across the whole width ties the picture to the button row.
    c.shape(lambda x, y: abs(y - 284.5) - 1.0, hex_rgb("#2f5f99"), 0.6, (0, 280, w, h))
    c.save(path)


def database_emblem(c, s, ox, oy, body, top, band):
    """A database cylinder with a check mark, scaled by s, its box starting at (ox, oy)."""
    def X(v):
        return ox + v * s

    def Y(v):
        return oy + v * s

    cyl_body = union(rounded_rect(X(6), Y(9), X(38), Y(38), 0.5 * s), ellipse(X(22), Y(38), 16 * s, 5 * s))
    c.shape(cyl_body, body)
    # The seams between the cylinder's layers: the front (lower) halves of ellipse outlines.
    for yy in (19, 28):
        rim = ellipse(X(22), Y(yy), 16 * s, 5 * s)
        seam = lambda x, y, rim=rim, yy=yy: max(abs(rim(x, y)) - 0.9 * s, Y(yy) - y)
        c.shape(intersect(cyl_body, seam), band)
    c.shape(ellipse(X(22), Y(9), 16 * s, 5 * s), top)
    c.shape(circle(X(36), Y(36), 9 * s), hex_rgb("#2e9d4f"))
    c.shape(polyline([(X(31.5), Y(36.5)), (X(34.8), Y(39.6)), (X(40.5), Y(32.5))], 1.5 * s), hex_rgb("#ffffff"))


def logo(path):
    """378 x 52 with alpha: the emblem and the word Tervalo."""
    c = Canvas(378, 52)
    database_emblem(c, 1.0, 2, 2, hex_rgb("#2a63a8"), hex_rgb("#6fa3dc"), hex_rgb("#d8e7f7"))
    with tempfile.TemporaryDirectory() as tmp:
        emblem = os.path.join(tmp, "emblem.png")
        c.save(emblem)
        subprocess.run([
            "convert", emblem,
            "-font", LOGO_FONT, "-pointsize", "38",
            "-fill", "#1b3f73", "-annotate", "+58+40", "Tervalo",
            "-font", SUBTITLE_FONT, "-pointsize", "13", "-fill", "#4f7fb8",
            "-annotate", "+230+40", "cópia de segurança",
            "-define", "png:color-type=6", path,
        ], check=True)


def confirm_glyph(path):
    """24 x 24: a green check mark."""
    c = Canvas(24, 24)
    c.shape(polyline([(4.5, 12.5), (9.5, 17.5), (19.5, 6.5)], 1.9), hex_rgb("#23883f"))
    c.save(path)


def logs_glyph(path):
    """16 x 16: a list of three lines with bullets."""
    c = Canvas(16, 16)
    colour = hex_rgb("#34495e")
    for y in (4, 8, 12):
        c.shape(rounded_rect(1.5, y - 1.5, 4.5, y + 1.5, 0.6), colour)
        c.shape(segment(7.0, y, 14.0, y, 0.9), colour)
    c.save(path)


def icon(path, size):
    """The program icon at one size: the emblem on a blue rounded tile."""
    c = Canvas(size, size)
    s = size / 48.0
    light, dark = hex_rgb("#3f8fdb"), hex_rgb("#1d4f8f")
    c.shape(rounded_rect(0.5 * s, 0.5 * s, size - 0.5 * s, size - 0.5 * s, 9 * s),
            lambda x, y: mix(light, dark, (x + y) / (2 * size)))
    database_emblem(c, s * 0.92, 1.6 * s, 1.8 * s, hex_rgb("#ffffff"), hex_rgb("#cfe3f8"), hex_rgb("#3f78bd"))
    c.save(path)


def main():
    background(os.path.join(HERE, "background.png"))
    logo(os.path.join(HERE, "logo.png"))
    confirm_glyph(os.path.join(HERE, "confirm_glyph.png"))
    logs_glyph(os.path.join(HERE, "logs_glyph.png"))
    for size in (16, 24, 32, 48, 256):
        icon(os.path.join(HERE, "icon_%d.png" % size), size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
