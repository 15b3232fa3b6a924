#!/usr/bin/python3
"""Truecolour animations: our saver beside gifski, Pillow and ffmpeg.

  truecolour.py BUILD_DIR WORK_DIR [GIFSKI]

Makes the clips (bench/make-clips.py) in WORK_DIR, encodes each with every
encoder found, decodes every GIF frame back to PNG with Pillow and measures
it against its original with SSIMULACRA (ssimulacra_main) and butteraugli
(butteraugli_main), lower being better, averaged over every METRIC_STEP-th
frame (environment, 1 by default).  Prints a markdown table, and writes
WORK_DIR/side-by-side.png: a crop of one frame of the plasma clip, the
original and each encoder's.  Seconds are wall-clock seconds of the whole
encode (ours on one thread; the others as they come, gifski on every core),
the least of RUNS runs (environment, 3 by default): one run on a shared
machine varies by a third.
"""
import glob
import os
import shutil
import subprocess
import sys
import time

from PIL import Image

import metrics  # bench/metrics.py

HERE = os.path.dirname(os.path.abspath(__file__))
QUALITY = int(os.environ.get("QUALITY", "0"))
STEP = int(os.environ.get("METRIC_STEP", "1"))
RUNS = int(os.environ.get("RUNS", "3"))


def timed(cmd):
    t = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.monotonic() - t


def ours(build, frames, out, dither=True):
    bmps = [f[:-4] + ".bmp" for f in frames]
    r = subprocess.run([os.path.join(build, "bench", "encode_frames"), out, str(QUALITY),
                        "1" if dither else "0"] + bmps, check=True, stdout=subprocess.PIPE)
    return float(r.stdout)


def gifski(binary, frames, out):
    return timed([binary, "-q", "--fps", "10", "-o", out] + frames)


def pillow(frames, out):
    t = time.monotonic()
    images = [Image.open(f).convert("RGB") for f in frames]
    images[0].save(out, save_all=True, append_images=images[1:], duration=100, loop=0,
                   optimize=True)
    return time.monotonic() - t


def ffmpeg(frames, out):
    pattern = os.path.join(os.path.dirname(frames[0]), "f%03d.png")
    return timed(["ffmpeg", "-y", "-v", "error", "-framerate", "10", "-i", pattern,
                  "-filter_complex", "split[a][b];[a]palettegen[p];[b][p]paletteuse",
                  "-loop", "0", out])


def decode(gif, outdir):
    """Every frame of gif as the picture shown, into outdir; their paths."""
    os.makedirs(outdir, exist_ok=True)
    paths = []
    with Image.open(gif) as im:
        i = 0
        while True:
            p = os.path.join(outdir, "d%03d.png" % i)
            im.convert("RGB").save(p)
            paths.append(p)
            i += 1
            try:
                im.seek(i)
            except EOFError:
                break
    return paths


def measure(frames, decoded):
    if len(decoded) != len(frames):
        return None, None
    ss, ba = [], []
    for f, d in list(zip(frames, decoded))[::STEP]:
        s, b = metrics.both(f, d)
        ss.append(s)
        ba.append(b)
    return sum(ss) / len(ss), sum(ba) / len(ba)


def side_by_side(work, clip, encoders, frame=20, box=(100, 60, 228, 156), scale=3):
    crops = [("original", Image.open(os.path.join(work, clip, "f%03d.png" % frame)))]
    for name in encoders:
        p = os.path.join(work, "decoded", clip, name, "d%03d.png" % frame)
        if os.path.exists(p):
            crops.append((name, Image.open(p)))
    w, h = (box[2] - box[0]) * scale, (box[3] - box[1]) * scale
    sheet = Image.new("RGB", (len(crops) * (w + 4), h), (255, 255, 255))
    for i, (_, im) in enumerate(crops):
        sheet.paste(im.convert("RGB").crop(box).resize((w, h), Image.NEAREST), (i * (w + 4), 0))
    out = os.path.join(work, "side-by-side.png")
    sheet.save(out)
    return out, [n for n, _ in crops]


def main():
    build, work = sys.argv[1], sys.argv[2]
    gifski_bin = sys.argv[3] if len(sys.argv) > 3 else shutil.which("gifski")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make-clips.py"), work], check=True)
    encoders = [("ours", lambda f, o: ours(build, f, o)),
                ("ours, no dither", lambda f, o: ours(build, f, o, dither=False))]
    if gifski_bin:
        encoders.append(("gifski", lambda f, o: gifski(gifski_bin, f, o)))
    encoders.append(("Pillow", pillow))
    if shutil.which("ffmpeg"):
        encoders.append(("ffmpeg", ffmpeg))
    print("| clip | encoder | bytes | SSIMULACRA | butteraugli | seconds |")
    print("|---|---|---|---|---|---|")
    for clip in ("photo", "plasma", "sky", "game"):
        frames = sorted(glob.glob(os.path.join(work, clip, "f*.png")))
        w, h = Image.open(frames[0]).size
        for name, encode in encoders:
            out = os.path.join(work, "%s.%s.gif" % (clip, name.replace(", ", "_").replace(" ", "_")))
            seconds = min(encode(frames, out) for _ in range(RUNS))
            dec = decode(out, os.path.join(work, "decoded", clip, name))
            s, b = measure(frames, dec)
            quality = "frames lost" if s is None else "%.4f | %.2f" % (s, b)
            print("| %s (%d frames, %dx%d) | %s | %d | %s | %.2f |" %
                  (clip, len(frames), w, h, name, os.path.getsize(out), quality, seconds))
            sys.stdout.flush()
    out, names = side_by_side(work, "plasma", [n for n, _ in encoders])
    print("\n%s: %s" % (out, ", ".join(names)))


if __name__ == "__main__":
    main()
