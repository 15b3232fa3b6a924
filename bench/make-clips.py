#!/usr/bin/python3
"""Makes the truecolour clips that bench/truecolour.sh encodes: each a
directory of frames as PNG (for the other encoders and the metrics) and as
24-bit BMP (for ours, through Allegro's loader).

  make-clips.py OUTDIR

Clips, 40 frames each:
  photo   320x240: scikit-image's coffee picture (Debian python3-skimage),
          panned and zoomed;
  plasma  320x240: a smooth plasma of sines, panned and shifting;
  sky     320x240: a gradient sky with a shaded ball crossing it;
  game    480x360: scrolling shaded tiles, a shaded sprite and a score bar.
"""
import math
import os
import sys

import numpy as np
from PIL import Image

SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
FRAMES = 40


def save(outdir, name, i, rgb):
    d = os.path.join(outdir, name)
    os.makedirs(d, exist_ok=True)
    img = Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), "RGB")
    img.save(os.path.join(d, "f%03d.png" % i))
    img.save(os.path.join(d, "f%03d.bmp" % i))


def photo(outdir):
    src = Image.open(os.path.join(SKIMAGE_DATA, "coffee.png")).convert("RGB")
    sw, sh = src.size
    for i in range(FRAMES):
        t = i / (FRAMES - 1)
        zoom = 1.0 - 0.3 * t   # the window shrinks: the picture grows
        w, h = sw * 0.8 * zoom, sh * 0.8 * zoom
        x0 = (sw - w) * (0.1 + 0.8 * t)
        y0 = (sh - h) * (0.5 + 0.3 * math.sin(t * math.pi))
        box = (x0, y0, x0 + w, y0 + h)
        frame = src.resize((320, 240), Image.BILINEAR, box=box)
        save(outdir, "photo", i, np.asarray(frame, dtype=np.float64))


def plasma(outdir):
    y, x = np.mgrid[0:240, 0:320].astype(np.float64)
    for i in range(FRAMES):
        t = i * 0.15
        px = x + i * 3
        v = (np.sin(px / 37.0 + t) + np.sin(y / 23.0 - t * 0.7) +
             np.sin((px + y) / 51.0 + t * 0.5) + np.sin(np.hypot(px - 160, y - 120) / 29.0))
        rgb = np.stack([128 + 120 * np.sin(v * 1.1), 128 + 120 * np.sin(v * 1.1 + 2.1),
                        128 + 120 * np.sin(v * 1.1 + 4.2)], axis=-1)
        save(outdir, "plasma", i, rgb)


def sky(outdir):
    y, x = np.mgrid[0:240, 0:320].astype(np.float64)
    top, bottom = np.array([30, 70, 160.0]), np.array([250, 200, 160.0])
    base = top + (bottom - top) * (y / 239.0)[..., None]
    for i in range(FRAMES):
        cx, cy, r = 40 + i * 6, 120 + 60 * math.sin(i / 6.0), 36
        dx, dy = (x - cx) / r, (y - cy) / r
        d2 = dx * dx + dy * dy
        inside = d2 <= 1
        nz = np.sqrt(np.clip(1 - d2, 0, 1))
        light = np.clip(-0.5 * dx - 0.6 * dy + 0.62 * nz, 0, 1)
        ball = np.array([200, 40, 30.0]) * (0.25 + 0.75 * light)[..., None] + \
            (255 * light ** 30)[..., None]
        frame = np.where(inside[..., None], ball, base)
        save(outdir, "sky", i, frame)


def game(outdir):
    W, H, T = 480, 360, 40
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    for i in range(FRAMES):
        sx = x + i * 4
        tx, ty = np.floor(sx / T), np.floor(y / T)
        fx, fy = (sx % T) / T, (y % T) / T
        kind = (tx * 7 + ty * 3) % 4
        colours = np.array([[90, 160, 60], [70, 110, 200], [160, 120, 80], [120, 120, 130.0]])
        c = colours[kind.astype(int)]
        shade = 0.7 + 0.3 * (1 - fx) * (1 - fy) + 0.1 * np.sin(fx * math.pi)
        frame = c * shade[..., None]
        # a shaded sprite bobbing in the middle
        cx, cy = 240 + 60 * math.sin(i / 5.0), 200 + 20 * math.cos(i / 3.0)
        dx, dy = (x - cx) / 28, (y - cy) / 34
        d2 = dx * dx + dy * dy
        light = np.clip(0.8 - 0.4 * dx - 0.4 * dy, 0.2, 1.2)
        frame = np.where((d2 <= 1)[..., None], np.array([250, 210, 40.0]) * light[..., None], frame)
        # a score bar of a few flat colours
        frame[0:20, :, :] = [20, 20, 30]
        frame[5:15, 10:10 + 4 * (i + 1), :] = [240, 240, 240]
        save(outdir, "game", i, frame)


def main():
    outdir = sys.argv[1]
    for make in (photo, plasma, sky, game):
        make(outdir)


if __name__ == "__main__":
    main()
