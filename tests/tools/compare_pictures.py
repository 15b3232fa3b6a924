"""Compares pictures as an independent reader (PIL) sees them.

    compare_pictures.py same A B        exit 0 when A and B show the same
                                        RGB pixels (a GIF: its last frame,
                                        composited)
    compare_pictures.py close A B MAX   exit 0 when the mean difference of
                                        each RGB component is at most MAX
    compare_pictures.py mode FILE       prints PIL's mode (P = paletted)
    compare_pictures.py delays FILE     prints each frame's delay in
                                        hundredths, one per line
"""
import sys

from PIL import Image, ImageSequence


def last_frame_rgb(path):
    im = Image.open(path)
    frame = None
    for frame in ImageSequence.Iterator(im):
        pass
    return frame.convert("RGB")


def same(a, b):
    pa, pb = last_frame_rgb(a), last_frame_rgb(b)
    if pa.size != pb.size:
        print(f"{b}: have size {pb.size}, want {pa.size} as in {a}")
        return 1
    w = pa.size[0]
    for i, (ca, cb) in enumerate(zip(pa.getdata(), pb.getdata())):
        if ca != cb:
            print(f"{b}: pixel ({i % w},{i // w}) have {cb}, want {ca} as in {a}")
            return 1
    return 0


def close(a, b, limit):
    pa, pb = last_frame_rgb(a), last_frame_rgb(b)
    if pa.size != pb.size:
        print(f"{b}: have size {pb.size}, want {pa.size} as in {a}")
        return 1
    n = pa.size[0] * pa.size[1]
    means = [sum(abs(ca[i] - cb[i]) for ca, cb in zip(pa.getdata(), pb.getdata())) / n
             for i in range(3)]
    if max(means) > float(limit):
        print(f"{b}: have mean RGB differences {means} from {a}, want at most {limit}")
        return 1
    return 0


def main():
    cmd, *args = sys.argv[1:]
    if cmd == "same":
        return same(*args)
    if cmd == "close":
        return close(*args)
    if cmd == "mode":
        print(Image.open(args[0]).mode)
        return 0
    if cmd == "delays":
        for frame in ImageSequence.Iterator(Image.open(args[0])):
            print(frame.info.get("duration", 0) // 10)
        return 0
    print(__doc__)
    return 2


sys.exit(main())
