"""Checks that an independent decoder shows what make_oracle_gifs wrote.

usage: check-decoders.py pillow|imagemagick|gifsicle FOLDER [TOOL]

FOLDER holds manifest.txt ("NAME WIDTH HEIGHT FRAMES" per line), NAME.gif
and NAME.rgb (the RGB picture shown during each frame, frames one after the
other).  TOOL is the path of ImageMagick's convert or of gifsicle.
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import subprocess
import sys


def cases(folder):
    with open(f"{folder}/manifest.txt") as f:
        for line in f:
            name, w, h, n = line.split()
            with open(f"{folder}/{name}.rgb", "rb") as r:
                yield name, int(w), int(h), int(n), r.read()


def first_difference(have, want, w):
    for k, (a, b) in enumerate(zip(have, want)):
        if a != b:
            pixel = k // 3
            return f"pixel ({pixel % w}, {pixel // w % 1000000}) byte {k}: have {a}, want {b}"
    return f"lengths: have {len(have)}, want {len(want)}"


def check_pillow(path, w, h, n, want, _tool):
    from PIL import Image
    with Image.open(path) as im:
        if im.size != (w, h):
            return f"size: have {im.size}, want {(w, h)}"
        frames = getattr(im, "n_frames", 1)
        if frames != n:
            return f"frames: have {frames}, want {n}"
        for i in range(n):
            im.seek(i)
            have = im.convert("RGB").tobytes()
            part = want[i * w * h * 3:(i + 1) * w * h * 3]
            if have != part:
                return f"frame {i}: " + first_difference(have, part, w)
    return None


def check_imagemagick(path, w, h, n, want, convert):
    run = subprocess.run([convert, path, "-coalesce", "-depth", "8", "rgb:-"],
                         capture_output=True)
    if run.returncode != 0 or run.stderr:
        return f"convert: exit {run.returncode}, {run.stderr.decode(errors='replace')}"
    if run.stdout != want:
        return first_difference(run.stdout, want, w)
    return None


def check_gifsicle(path, w, h, n, want, gifsicle):
    run = subprocess.run([gifsicle, "--info", path], capture_output=True)
    if run.returncode != 0 or run.stderr:
        return f"gifsicle: exit {run.returncode}, {run.stderr.decode(errors='replace')}"
    out = run.stdout.decode()
    wanted = f"{n} image" if n != 1 else "1 image"
    if wanted not in out or f"logical screen {w}x{h}" not in out:
        return f"gifsicle --info says: {out[:300]}"
    return None


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    tool = sys.argv[3] if len(sys.argv) > 3 else None
    check = {"pillow": check_pillow, "imagemagick": check_imagemagick,
             "gifsicle": check_gifsicle}[mode]
    passed = failed = 0
    for name, w, h, n, want in cases(folder):
        problem = check(f"{folder}/{name}.gif", w, h, n, want, tool)
        if problem:
            failed += 1
            print(f"FAIL {name}: {problem}")
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed or not passed else 0)


main()
