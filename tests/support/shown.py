"""What a GIF shows, as an independent reader (Pillow) composites it.

Shared by the tool tests (tests/tools/compare-pictures.py) and the
optimiser's benchmark (bench/optimize-bench.py), so that both judge
"shows the same animation" alike: every frame composited by Pillow
(seek, convert("RGBA")), what shows nothing counted as one colour
(0, 0, 0, 0) whatever colour it hides, runs of equal consecutive pictures
merged into one that lasts their delays added (in hundredths of a second),
and the loop count from the file.
"""
from PIL import Image, ImageSequence


def shown_frames(im):
    """Yields (picture, hundredths) for each frame of an open GIF: the
    picture an RGBA image as the frame shows it, transparent pixels all
    (0, 0, 0, 0)."""
    for frame in ImageSequence.Iterator(im):
        rgba = frame.convert("RGBA")
        alpha = rgba.getchannel("A")
        if alpha.getextrema()[0] == 0:
            clear = Image.new("RGBA", rgba.size)
            rgba = Image.composite(rgba, clear, alpha.point(lambda a: 255 if a else 0))
        yield rgba, frame.info.get("duration", 0) // 10


def picture_bytes(picture):
    return picture.size, picture.tobytes()


def shown_runs(path, key=picture_bytes, each_run=None):
    """([[key(picture), hundredths]] with runs of equal pictures merged, the
    loop count) of the GIF at path.  each_run(index, picture, key), when
    given, is called with the first picture of every run."""
    runs = []
    with Image.open(path) as im:
        for picture, delay in shown_frames(im):
            k = key(picture)
            if runs and runs[-1][0] == k:
                runs[-1][1] += delay
            else:
                if each_run:
                    each_run(len(runs), picture, k)
                runs.append([k, delay])
        loop = im.info.get("loop")
    return runs, loop


def runs_differ(a, ta, b, tb):
    """Says how timelines ta (of a) and tb (of b) differ; "" when alike."""
    for i, ((pa, da), (pb, db)) in enumerate(zip(ta, tb)):
        if pa != pb:
            return f"{b}: picture {i + 1} (runs of equal ones merged) differs from that of {a}"
        if da != db:
            return f"{b}: picture {i + 1} lasts {db} hundredths, want {da} as in {a}"
    if len(ta) != len(tb):
        return f"{b}: have {len(tb)} pictures (runs merged), want {len(ta)} as in {a}"
    return ""


def shown_differ(a, shown_a, b, shown_b):
    """Says how two results of shown_runs (of a and of b) differ in what
    they show, when and how often they loop; "" when alike."""
    (ta, la), (tb, lb) = shown_a, shown_b
    why = runs_differ(a, ta, b, tb)
    if not why and la != lb:
        why = f"{b}: have loop {lb}, want {la} as in {a}"
    return why


def magick_runs(path):
    """[[pixels, hundredths]] of a GIF as ImageMagick composites it
    (convert -coalesce), runs merged, what shows nothing (0, 0, 0, 0)."""
    import subprocess
    info = subprocess.run(["identify", "-format", "%T %W %H\n", path], check=True,
                          capture_output=True, text=True).stdout.split("\n")
    data = subprocess.run(["convert", path, "-coalesce", "-depth", "8", "rgba:-"],
                          check=True, capture_output=True).stdout
    runs, at = [], 0
    for delay, w, h in (line.split() for line in info if line):
        n = int(w) * int(h) * 4
        px = bytearray(data[at:at + n])
        at += n
        for i in range(3, n, 4):
            if px[i] == 0:
                px[i - 3:i + 1] = b"\0\0\0\0"
        k = ((int(w), int(h)), bytes(px))
        if runs and runs[-1][0] == k:
            runs[-1][1] += int(delay)
        else:
            runs.append([k, int(delay)])
    return runs


def animations_differ(a, b, key=picture_bytes):
    """Says how GIFs a and b differ in what they show, when and how often
    they loop; "" when alike.  Where Pillow reads a otherwise than
    ImageMagick does (a file readers disagree on: a frame cleared without
    a transparent index, to the background colour or to nothing), the
    pictures are ImageMagick's, which reads such files as browsers do, and
    the loop count Pillow's."""
    (ta, la), (tb, lb) = shown_runs(a, key), shown_runs(b, key)
    why = shown_differ(a, (ta, la), b, (tb, lb))
    if why and key is picture_bytes:
        ma = magick_runs(a)
        if runs_differ(a, ta, a, ma):
            why = shown_differ(a, (ma, la), b, (magick_runs(b), lb))
    return why
