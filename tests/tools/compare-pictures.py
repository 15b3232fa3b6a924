"""Compares pictures as an independent reader (PIL) sees them.

    compare-pictures.py same A B        exit 0 when A and B show the same
                                        RGB pixels (a GIF: its last frame,
                                        composited)
    compare-pictures.py within A B MAX  exit 0 when no RGB component of any
                                        pixel differs by more than MAX
    compare-pictures.py shows A B MAX   exit 0 when A and B show the same
                                        pixels within MAX a component, a
                                        pixel of alpha below half in A
                                        being transparent in B and no other
    compare-pictures.py close A B MAX   exit 0 when the mean difference of
                                        each RGB component is at most MAX
    compare-pictures.py indices A B     exit 0 when both are paletted and
                                        hold the same colour index at every
                                        pixel
    compare-pictures.py animation A B   exit 0 when GIFs A and B show the
                                        same pictures for the same times
                                        (runs of equal pictures merged,
                                        what shows nothing counted as one
                                        colour) and loop alike; where
                                        Pillow reads A otherwise than
                                        ImageMagick, as ImageMagick shows
                                        them
    compare-pictures.py mode FILE       prints PIL's mode (P = paletted)
    compare-pictures.py transparency FILE
                                        prints the transparent index of a
                                        paletted picture, or "none"
    compare-pictures.py delays FILE     prints each frame's delay in
                                        hundredths, one per line
    compare-pictures.py timeline LIST_A LIST_B
                                        exit 0 when two listings of
                                        algif-conv --frames (each beside
                                        its frames) show the same pictures
                                        for the same times: a run of equal
                                        pictures counts as one, its delays
                                        added
    compare-pictures.py serve           answers many of the above: one per
                                        line on stdin, its words separated
                                        by tabs; prints what the command
                                        prints, then a line of "\\x1e" and
                                        its exit status (a script asks
                                        hundreds of questions; Pillow is
                                        loaded once)
"""
import contextlib
import io
import os
import sys

from PIL import Image, ImageChops, ImageSequence

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from shown import animations_differ, runs_differ  # noqa: E402  (tests/support/shown.py)


def last_frame(path):
    im = Image.open(path)
    frame = None
    for frame in ImageSequence.Iterator(im):
        pass
    return frame


def sizes_differ(a, pa, b, pb):
    if pa.size != pb.size:
        print(f"{b}: have size {pb.size}, want {pa.size} as in {a}")
        return True
    return False


def within(a, b, limit):
    pa, pb = last_frame(a).convert("RGB"), last_frame(b).convert("RGB")
    if sizes_differ(a, pa, b, pb):
        return 1
    w, limit = pa.size[0], int(limit)
    # the fast answer first; the pixel by pixel search only to report
    if max(high for _, high in ImageChops.difference(pa, pb).getextrema()) <= limit:
        return 0
    worst, where = -1, None
    for i, (ca, cb) in enumerate(zip(pa.getdata(), pb.getdata())):
        d = max(abs(x - y) for x, y in zip(ca, cb))
        if d > worst:
            worst, where = d, (i, ca, cb)
    if worst > limit:
        i, ca, cb = where
        print(f"{b}: pixel ({i % w},{i // w}) have {cb}, want {ca} as in {a}"
              f" (off by {worst}, want at most {limit})")
        return 1
    return 0


def shows(a, b, limit):
    pa, pb = last_frame(a).convert("RGBA"), last_frame(b).convert("RGBA")
    if sizes_differ(a, pa, b, pb):
        return 1
    w, limit = pa.size[0], int(limit)
    for i, (ca, cb) in enumerate(zip(pa.getdata(), pb.getdata())):
        clear_a, clear_b = ca[3] < 128, cb[3] < 128
        if clear_a and clear_b:
            continue
        off = max(abs(x - y) for x, y in zip(ca[:3], cb[:3]))
        if clear_a != clear_b or off > limit:
            have = "transparent" if clear_b else cb[:3]
            want = "transparent" if clear_a else ca[:3]
            print(f"{b}: pixel ({i % w},{i // w}) have {have}, want {want} as in {a}"
                  f" (within {limit})")
            return 1
    return 0


def close(a, b, limit):
    pa, pb = last_frame(a).convert("RGB"), last_frame(b).convert("RGB")
    if sizes_differ(a, pa, b, pb):
        return 1
    n = pa.size[0] * pa.size[1]
    means = [sum(abs(ca[i] - cb[i]) for ca, cb in zip(pa.getdata(), pb.getdata())) / n
             for i in range(3)]
    if max(means) > float(limit):
        print(f"{b}: have mean RGB differences {means} from {a}, want at most {limit}")
        return 1
    return 0


def indices(a, b):
    pa, pb = last_frame(a), last_frame(b)
    for path, p in ((a, pa), (b, pb)):
        if p.mode != "P":
            print(f"{path}: have mode {p.mode}, want P (paletted)")
            return 1
    if sizes_differ(a, pa, b, pb):
        return 1
    if pa.tobytes() == pb.tobytes():
        return 0
    w = pa.size[0]
    for i, (ia, ib) in enumerate(zip(pa.getdata(), pb.getdata())):
        if ia != ib:
            print(f"{b}: pixel ({i % w},{i // w}) have index {ib}, want {ia} as in {a}")
            return 1
    return 0


def timeline_of(listing):
    """[(pixels, hundredths)] of a --frames listing, runs merged."""
    folder, shown = os.path.dirname(listing), []
    with open(listing) as f:
        for line in f:
            name, delay = line.split()
            with Image.open(os.path.join(folder, name)) as im:
                pixels = (im.size, im.convert("RGB").tobytes())
            if shown and shown[-1][0] == pixels:
                shown[-1][1] += int(delay)
            else:
                shown.append([pixels, int(delay)])
    return shown


def timeline(a, b):
    why = runs_differ(a, timeline_of(a), b, timeline_of(b))
    if why:
        print(why)
    return 1 if why else 0


def animation(a, b):
    why = animations_differ(a, b)
    if why:
        print(why)
    return 1 if why else 0


def serve():
    for line in sys.stdin:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            try:
                status = answer(*line.rstrip("\n").split("\t"))
            except Exception as e:   # a broken file is an answer, not the end
                print(f"{type(e).__name__}: {e}")
                status = 1
        sys.stdout.write(out.getvalue() + f"\x1e{status}\n")
        sys.stdout.flush()
    return 0


def answer(cmd, *args):
    if cmd == "same":
        return within(*args, 0)
    if cmd == "within":
        return within(*args)
    if cmd == "shows":
        return shows(*args)
    if cmd == "close":
        return close(*args)
    if cmd == "indices":
        return indices(*args)
    if cmd == "timeline":
        return timeline(*args)
    if cmd == "animation":
        return animation(*args)
    if cmd == "mode":
        print(Image.open(args[0]).mode)
        return 0
    if cmd == "transparency":
        print(Image.open(args[0]).info.get("transparency", "none"))
        return 0
    if cmd == "delays":
        for frame in ImageSequence.Iterator(Image.open(args[0])):
            print(frame.info.get("duration", 0) // 10)
        return 0
    print(__doc__)
    return 2


def main():
    if sys.argv[1:] == ["serve"]:
        return serve()
    return answer(*sys.argv[1:])


sys.exit(main())
