"""Pillow shows what our loader shows in every file of the save oracle
(make_saved_gifs.cpp wrote them and manifest.txt): the same number of
frames, the same durations and, frame by frame, the same RGBA picture
(transparent pixels as 0, 0, 0, 0), compared by CRC-32.

usage: check-saved-pillow.py FOLDER
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import sys
import zlib

from PIL import Image


def picture(im):
    rgba = im.convert("RGBA")
    opaque = rgba.getchannel("A").point(lambda a: 255 if a else 0)
    return Image.composite(rgba, Image.new("RGBA", rgba.size, (0, 0, 0, 0)), opaque).tobytes()


def check(folder, line):
    name, w, h, n, *frames = line.split()
    want = [(int(d), int(c, 16)) for d, c in (f.split(":") for f in frames)]
    with Image.open(f"{folder}/{name}.gif") as im:
        if im.size != (int(w), int(h)):
            return f"size: have {im.size}, want {(int(w), int(h))}"
        if getattr(im, "n_frames", 1) != int(n):
            return f"frames: have {im.n_frames}, want {n}"
        for i, (delay, crc) in enumerate(want):
            im.seek(i)
            have_delay = im.info.get("duration", 0) // 10
            if have_delay != delay:
                return f"frame {i} delay: have {have_delay}, want {delay}"
            have = zlib.crc32(picture(im))
            if have != crc:
                return f"frame {i}: CRC-32 of the RGBA picture have {have:08x}, want {crc:08x}"
    return None


def main():
    folder = sys.argv[1]
    passed = failed = 0
    with open(f"{folder}/manifest.txt") as f:
        for line in f:
            problem = check(folder, line)
            if problem:
                failed += 1
                print(f"FAIL {line.split()[0]}: {problem}")
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed or not passed else 0)


main()
