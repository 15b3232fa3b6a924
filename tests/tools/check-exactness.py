#!/usr/bin/python3
"""A quick check of the exactness comparison that bench/optimize-bench.py
judges the optimiser by (tests/support/shown.py, through the benchmark's
own exactness()): on small animations that Pillow and gifsicle write here,
it calls alike what shows the same pictures for the same times and names
each kind of difference.  No network, no timing; under a second.

    check-exactness.py
"""
import os
import runpy
import subprocess
import sys
import tempfile
import types

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import shown  # noqa: E402

bench = types.SimpleNamespace(**runpy.run_path(os.path.join(ROOT, "bench", "optimize-bench.py")))

RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)


def gif(folder, name, frames, durations, loop=0, hidden=None):
    """A 6x4 animation of flat frames; hidden: a colour under a transparent
    top row in every frame."""
    images = []
    for colour in frames:
        im = Image.new("P", (6, 4), 1)
        im.putpalette(list(hidden or (9, 9, 9)) + list(colour) + [0] * 762)
        if hidden:
            for x in range(6):
                im.putpixel((x, 0), 0)
        images.append(im)
    path = os.path.join(folder, name)
    extra = {"transparency": 0} if hidden else {}
    images[0].save(path, save_all=True, append_images=images[1:], duration=durations,
                   loop=loop, disposal=1, optimize=False, **extra)
    return path


def main():
    failures, checks = [], []

    def expect(label, a, b, want):
        checks.append(label)
        have = bench.exactness(bench.runs_of(a)[:2], b)
        if (want == "") != (have == "") or want not in have:
            failures.append("%s: have %r, want %r" % (label, have, want or "alike"))

    with tempfile.TemporaryDirectory() as d:
        base = gif(d, "base.gif", [RED, BLUE], [100, 100])
        expect("the same file", base, base, "")
        # Pillow merges equal frames as it writes; gifsicle keeps them apart
        red, blue = gif(d, "red.gif", [RED], 100), gif(d, "blue.gif", [BLUE], 100)
        split = os.path.join(d, "split.gif")
        subprocess.run(["gifsicle", "-m", "--loopcount=forever", "-d4", red, "-d6", red,
                        "-d10", blue, "-o", split], check=True)
        expect("a run of equal pictures is one picture, its times added", base, split, "")
        expect("a picture lasting another time", base,
               gif(d, "slower.gif", [RED, BLUE], [100, 90]), "lasts 9 hundredths")
        expect("another picture", base,
               gif(d, "green.gif", [RED, GREEN], [100, 100]), "picture 2")
        expect("a picture more", base,
               gif(d, "more.gif", [RED, BLUE, RED], [100, 100, 100]), "have 3 pictures")
        expect("another loop count", base,
               gif(d, "once.gif", [RED, BLUE], [100, 100], loop=1), "loop")
        expect("what shows nothing is alike whatever colour it hides",
               gif(d, "hides_white.gif", [RED, BLUE], [100, 100], hidden=(255, 255, 255)),
               gif(d, "hides_black.gif", [RED, BLUE], [100, 100], hidden=(0, 0, 0)), "")
        broken = os.path.join(d, "broken.gif")
        with open(base, "rb") as f, open(broken, "wb") as g:
            g.write(f.read()[:13])
        expect("an output the oracle cannot read", base, broken,
               "output unreadable by the oracle")
        # the benchmark's matching of pictures by time, where counts differ
        checks.append("matching by time")
        match = bench.matching([["a", 10], ["b", 0], ["c", 30]], [["a", 10], ["c", 30]],
                               [0, 1, 2])
        if match != {0: 0, 1: 1, 2: 1}:
            failures.append("matching by time: have %r" % match)
    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (len(checks) - len(failures), len(failures)))
    return 1 if failures else 0


sys.exit(main())
