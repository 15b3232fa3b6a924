"""The size table of algif_save_animation against the best other tools.

Every input animation is loaded as a user of the codec would load it
(algif_load_animation into 32-bit bitmaps) and saved again with
algif_save_animation, by bench/resave_animation, which also hands out the
same frames for the other tools:

  - gifsicle -O3 gets them as a GIF of whole, unoptimised frames
    (PREFIX.full.gif: each frame a whole screen with a local table of its own
    exact colours, cleared after it is shown when the animation has
    transparent pixels).  Where a frame has more than 256 colours that file
    cannot be made and gifsicle gets the original file.
  - Pillow's save_all(..., optimize=True) gets them as images: a frame of at
    most 256 colours (transparent counting as one) as an exact "P" image with
    its own palette and transparency; a richer frame as an "RGBA" image that
    Pillow reduces itself.  The durations and loop count go along; a frame
    after which a pixel turns transparent gets disposal 2, which Pillow needs
    to show it, the others 1.

Each output is then decoded with Pillow and compared frame by frame with the
frames (identical neighbours merged); "exact" says whether it matched.  The
target: ours never larger than Pillow's, within 5 % of gifsicle -O3, where
their outputs show the frames (a reduced, smaller picture is no rival).

Usage: save-sizes.py BUILD_DIR WORK_DIR [GIF...]
With no GIF arguments the inputs are bench/make-save-inputs.sh's
animations, bench/make-inputs.sh's 48-frame animation, the game recording
of bench/save_bench (when built) and the animated GIFs of Debian's
gdk-pixbuf-tests.
"""
import glob
import os
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
PIXBUF = "/usr/libexec/installed-tests/gdk-pixbuf"


def read_frames(path):
    with open(path, "rb") as f:
        w, h, n, loops = map(int, f.readline().split())
        durations = list(map(int, f.readline().split()))
        data = f.read()
    size = w * h * 4
    return w, h, loops, durations, [data[i * size:(i + 1) * size] for i in range(n)]


def merged(frames, durations):
    """The pictures a player shows: identical neighbours as one."""
    out, times = [], []
    for f, d in zip(frames, durations):
        if out and out[-1] == f:
            times[-1] += d
        else:
            out.append(f)
            times.append(d)
    return out, times


def transparent_as_zero(rgba):
    a = bytearray(rgba)
    for i in range(3, len(a), 4):
        if a[i] == 0:
            a[i - 3:i] = b"\0\0\0"
    return bytes(a)


def decodes_to(path, w, h, pictures):
    """Does Pillow show exactly these pictures?"""
    with Image.open(path) as im:
        if im.size != (w, h) or getattr(im, "n_frames", 1) != len(pictures):
            return False
        for i, want in enumerate(pictures):
            im.seek(i)
            if transparent_as_zero(im.convert("RGBA").tobytes()) != want:
                return False
    return True


def pillow_image(w, h, rgba):
    im = Image.frombytes("RGBA", (w, h), rgba)
    colours = im.getcolors(256)
    if colours is None:
        return im
    palette = [c for _, c in colours]
    index = {c: i for i, c in enumerate(palette)}
    p = Image.new("P", (w, h))
    p.putpalette(bytes(v for c in palette for v in c[:3]))
    p.putdata([index[c] for c in im.getdata()])
    if (0, 0, 0, 0) in index:
        p.info["transparency"] = index[(0, 0, 0, 0)]
    return p


def save_pillow(path, w, h, loops, durations, frames):
    images = [pillow_image(w, h, f) for f in frames]
    disposal = []
    for i in range(len(frames)):
        clears = i + 1 < len(frames) and any(
            frames[i][k] != 0 and frames[i + 1][k] == 0 for k in range(3, len(frames[i]), 4))
        disposal.append(2 if clears else 1)
    options = dict(save_all=True, append_images=images[1:], optimize=True,
                   duration=[d * 10 for d in durations], disposal=disposal)
    if loops >= 0:
        options["loop"] = loops
    images[0].save(path, **options)


def default_inputs(build, work):
    inputs = []
    made = os.path.join(work, "inputs")
    subprocess.run(["bash", os.path.join(HERE, "make-save-inputs.sh"), made],
                   check=True, stdout=subprocess.DEVNULL)
    inputs += sorted(glob.glob(os.path.join(made, "*.gif")))
    bench_inputs = os.path.join(build, "bench", "inputs")
    anim = os.path.join(bench_inputs, "anim_800x600x48.gif")
    if not os.path.exists(anim):
        subprocess.run(["bash", os.path.join(HERE, "make-inputs.sh"), bench_inputs],
                       check=True, stdout=subprocess.DEVNULL)
    inputs.append(anim)
    save_bench = os.path.join(build, "bench", "save_bench")
    if os.path.exists(save_bench):
        for scene in ("game", "sky"):
            out = os.path.join(work, f"recording_{scene}.gif")
            subprocess.run([save_bench, f"--write-recording={scene}:{out}"], check=True,
                           stdout=subprocess.DEVNULL)
            inputs.append(out)
    for name in ("aero", "circular-table", "1_partyanimsm2", "test-animation"):
        inputs.append(os.path.join(PIXBUF, name + ".gif"))
    for path in sorted(glob.glob(os.path.join(PIXBUF, "test-images/gif-test-suite/*.gif"))):
        info = subprocess.run(["gifsicle", "--info", path], capture_output=True, text=True)
        first = (info.stdout.splitlines() or [""])[0]
        if info.returncode == 0 and first.endswith("images"):
            inputs.append(path)
    return inputs


def main():
    build, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    inputs = sys.argv[3:] or default_inputs(build, work)
    resave = os.path.join(build, "bench", "resave_animation")

    print("| animation | frames | screen | original | ours | gifsicle -O3 | Pillow "
          "| ours / gifsicle | ours / Pillow | exact: ours, gifsicle, Pillow |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    missed, inexact = [], []
    for path in inputs:
        name = os.path.splitext(os.path.basename(path))[0]
        prefix = os.path.join(work, name)
        ours, gifsicle, pillow = prefix + ".ours.gif", prefix + ".gifsicle.gif", prefix + ".pillow.gif"
        subprocess.run([resave, path, ours, prefix], check=True, stdout=subprocess.DEVNULL)
        w, h, loops, durations, frames = read_frames(prefix + ".rgba")
        full = prefix + ".full.gif"
        subprocess.run(["gifsicle", "-O3", full if os.path.exists(full) else path,
                        "-o", gifsicle], check=True, stderr=subprocess.DEVNULL)
        save_pillow(pillow, w, h, loops, durations, frames)

        pictures, _ = merged(frames, durations)
        sizes = [os.path.getsize(p) for p in (ours, gifsicle, pillow)]
        exact = ["yes" if decodes_to(p, w, h, pictures) else "no" for p in (ours, gifsicle, pillow)]
        to_gifsicle = sizes[0] / sizes[1]
        to_pillow = sizes[0] / sizes[2]
        source = "" if os.path.exists(full) else " (original in)"
        print(f"| {name} | {len(frames)} | {w}x{h} | {os.path.getsize(path)} | {sizes[0]} "
              f"| {sizes[1]}{source} | {sizes[2]} | {to_gifsicle:.3f} | {to_pillow:.3f} "
              f"| {', '.join(exact)} |")
        # A smaller file that does not show the frames is no rival.
        if (to_gifsicle > 1.05 and exact[1] == "yes") or (to_pillow > 1 and exact[2] == "yes"):
            missed.append(name)
        elif to_gifsicle > 1.05 or to_pillow > 1:
            inexact.append(name)
    print()
    print("targets (ours <= Pillow, ours <= 1.05 x gifsicle -O3, against outputs that show "
          "the frames): " + ("met for every animation" if not missed
                             else "MISSED for " + ", ".join(missed)))
    if inexact:
        print("larger than an output that does not show the frames: " + ", ".join(inexact))


main()
