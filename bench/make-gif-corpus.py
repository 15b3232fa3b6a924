#!/usr/bin/python3
"""Makes the animations that bench/optimize-bench.py judges the optimiser
on, in CACHE (build/bench-corpus by default, which git ignores), each part
in a folder of its own:

  tool/    the tool corpus's animations: tests/support/make-tool-gifs.sh
           writes the whole corpus into tool-all/, and the files of more
           than one frame are copied here as tool_NAME.gif
  debian/  every distinct animated GIF (more than one frame) that the
           Debian 12 packages listed below ship, named PACKAGE_BASENAME.gif
           (a second file of the same name in a package gets _2, _3, ... in
           the order of their paths); identical files are kept once (by
           SHA-256), under the first package and path that has them.
           MANIFEST.tsv lists each with its package, path and frames.
           The packages are fetched with `apt-get download` into debs/ and
           unpacked with `dpkg-deb -x` into extract/PACKAGE/, nothing
           installed; a package that cannot be had is skipped with a note.
  game/    the game's recording of itself, docs/recording.gif, as
           game_recording.gif, and the same recording played twenty times
           over, game_recording_x20.gif (gifsicle --merge of 20 copies)

    bench/make-gif-corpus.py [--parts tool,debian,game] [CACHE]

Each part is made again only when what it is made from changed (the
script that makes it, the list of packages, the recording); the downloads
are kept.  Needs gifsicle, ImageMagick (the tool corpus), Pillow, and
apt-get and dpkg-deb with Debian's package lists (`apt-get update`, which
this runs once when a download fails and it is root).
"""
import argparse
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PARTS = ("tool", "debian", "game")

# Debian 12 packages that ship animated GIFs, each with what it brings.
PACKAGES = [
    ("perl-tk", "Perl/Tk's demos: anim.gif, a four-frame picture"),
    ("gdk-pixbuf-tests", "gdk-pixbuf's loader tests: four real animations and the "
                         "animations of its GIF test suite (disposals, zero delays)"),
    ("wordpress", "spinners, wpspin, loading bars of its admin pages, in two sizes"),
    ("mediawiki", "ajax loaders and the spinner of its skins"),
    ("dokuwiki", "the throbber of its editor"),
    ("phpmyadmin", "the small clock of its themes"),
    ("phpsysinfo", "its two ajax loaders"),
    ("phpldapadmin", "an ajax spinner and a progress bar"),
    ("php-horde", "Horde's loading bar and the spinner of its red box"),
    ("php-horde-core", "Horde's ajax loader"),
    ("php-horde-imp", "IMP's reload arrows, 60 frames"),
    ("nagios4-cgi", "the flapping state's icon"),
    ("nagvis", "its loading spinner"),
    ("icingaweb2", "Icinga's 256x256 loaders, light and dark, 75 frames each"),
    ("ganglia-webfrontend", "spinners of its day and night themes, an overlay"),
    ("redmine", "its loading spinner"),
    ("deluge-web", "the loading, grid and wait animations of its web interface"),
    ("ckeditor", "the spinners and loader of its editor's skins"),
    ("libjs-dojo-dijit", "Dijit's progress bars, tree and loading animations"),
    ("libjs-jquery-colorbox", "Colorbox's loading ring, 31 frames"),
    ("libjs-jquery-jstree", "jsTree's throbbers"),
    ("libjs-jquery-mobile", "jQuery Mobile's ajax loader"),
    ("libjs-jquery-galleriffic", "Galleriffic's loaders on dark and white"),
    ("libjs-jquery-slides", "Slides' loading animation"),
    ("libjs-jquery-tablesorter", "tablesorter's loading animations"),
    ("libjs-jquery-ui-docs", "jQuery UI's demos: the progress bar and the basic spinner"),
    ("qtdeclarative5-doc-html", "Qt Quick's manual: recordings of flicking, view "
                                "transitions and the tutorials, up to 540 frames"),
    ("qtquickcontrols2-5-doc-html", "Qt Quick Controls' manual: recordings of each "
                                    "control (switches, dials, drawers, the chat tutorial)"),
    ("python3-pyglet", "pyglet's example dinosaur"),
    ("wx3.2-examples", "wxWidgets' animation sample: the throbber"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def note(message):
    print("make-gif-corpus: " + message, file=sys.stderr)


def digest(*texts):
    h = hashlib.sha256()
    for t in texts:
        h.update(t if isinstance(t, bytes) else t.encode())
    return h.hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


def up_to_date(folder, stamp):
    """Was folder made from what stamp sums up?"""
    try:
        with open(os.path.join(folder, ".made")) as f:
            return f.read() == stamp
    except OSError:
        return False


def fresh(folder):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)


def mark(folder, stamp):
    with open(os.path.join(folder, ".made"), "w") as f:
        f.write(stamp)


def frame_count(path):
    """Frames of a GIF by Pillow; by gifsicle where Pillow refuses the file;
    0 where neither reads it."""
    try:
        with Image.open(path) as im:
            if im.format == "GIF":
                return getattr(im, "n_frames", 1)
    except Exception:
        pass
    r = run(["gifsicle", "--info", path])
    m = re.search(r"(\d+) images", r.stdout)
    return int(m.group(1)) if m else (1 if r.returncode == 0 else 0)


def make_tool(cache):
    script = os.path.join(ROOT, "tests", "support", "make-tool-gifs.sh")
    out = os.path.join(cache, "tool")
    stamp = file_digest(script)
    if up_to_date(out, stamp):
        return
    everything = os.path.join(cache, "tool-all")
    r = run(["bash", script, everything])
    if r.returncode != 0:
        sys.exit("make-gif-corpus: %s failed: %s" % (script, r.stderr.strip()))
    fresh(out)
    for path in sorted(glob.glob(os.path.join(everything, "*.gif"))):
        if frame_count(path) > 1:
            shutil.copy(path, os.path.join(out, "tool_" + os.path.basename(path)))
    mark(out, stamp)


class Downloads:
    """apt-get download into a folder, apt-get update once when one fails."""

    def __init__(self, folder):
        self.folder = folder
        self.updated = False
        os.makedirs(folder, exist_ok=True)

    def deb(self, package):
        found = sorted(glob.glob(os.path.join(self.folder, package + "_*.deb")))
        if found:
            return found[-1]
        r = run(["apt-get", "download", "-q", package], cwd=self.folder)
        if r.returncode != 0 and not self.updated and os.geteuid() == 0:
            self.updated = True
            run(["apt-get", "update", "-qq"])
            r = run(["apt-get", "download", "-q", package], cwd=self.folder)
        found = sorted(glob.glob(os.path.join(self.folder, package + "_*.deb")))
        if r.returncode != 0 or not found:
            why = (r.stderr.strip().splitlines() or ["no such package"])[-1]
            note("skipped %s: %s" % (package, why))
            return None
        return found[-1]


def unpacked(cache, package, deb):
    folder = os.path.join(cache, "extract", package)
    stamp = os.path.basename(deb)
    if not up_to_date(folder, stamp):
        fresh(folder)
        r = run(["dpkg-deb", "-x", deb, folder])
        if r.returncode != 0:
            note("skipped %s: dpkg-deb -x: %s" % (package, r.stderr.strip()))
            return None
        mark(folder, stamp)
    return folder


def gif_paths(folder):
    """The regular files named *.gif under folder, in a stable order."""
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            if name.lower().endswith(".gif") and os.path.isfile(path) \
                    and not os.path.islink(path):
                yield path


def make_debian(cache):
    downloads = Downloads(os.path.join(cache, "debs"))
    debs = [(p, downloads.deb(p)) for p, _ in PACKAGES]
    out = os.path.join(cache, "debian")
    stamp = digest(file_digest(os.path.abspath(__file__)),
                   *[str(d and os.path.basename(d)) for _, d in debs])
    if up_to_date(out, stamp):
        return
    fresh(out)
    seen, manifest = set(), []
    for package, deb in debs:
        folder = deb and unpacked(cache, package, deb)
        if not folder:
            continue
        for path in gif_paths(folder):
            with open(path, "rb") as f:
                data = f.read()
            sha = digest(data)
            if sha in seen:
                continue
            frames = frame_count(path)
            if frames < 2:
                continue
            seen.add(sha)
            stem = package + "_" + os.path.splitext(os.path.basename(path))[0]
            name, n = stem + ".gif", 1
            while os.path.exists(os.path.join(out, name)):
                n += 1
                name = "%s_%d.gif" % (stem, n)
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            manifest.append((name, package, "/" + os.path.relpath(path, folder), frames, sha))
    with open(os.path.join(out, "MANIFEST.tsv"), "w") as f:
        f.write("file\tpackage\tpath\tframes\tsha256\n")
        for row in manifest:
            f.write("\t".join(map(str, row)) + "\n")
    mark(out, stamp)


def make_game(cache):
    recording = os.path.join(ROOT, "docs", "recording.gif")
    out = os.path.join(cache, "game")
    stamp = file_digest(recording)
    if up_to_date(out, stamp):
        return
    fresh(out)
    once = os.path.join(out, "game_recording.gif")
    shutil.copy(recording, once)
    r = run(["gifsicle", "--merge"] + [once] * 20 + ["-o", os.path.join(out, "game_recording_x20.gif")])
    if r.returncode != 0:
        sys.exit("make-gif-corpus: gifsicle --merge: " + r.stderr.strip())
    mark(out, stamp)


MAKERS = {"tool": make_tool, "debian": make_debian, "game": make_game}


def make(cache, parts):
    """Makes the parts asked for; {part: its folder}."""
    for part in parts:
        MAKERS[part](cache)
    return {part: os.path.join(cache, part) for part in parts}


def parse_parts(text):
    parts = [p for p in text.split(",") if p]
    unknown = [p for p in parts if p not in PARTS]
    if unknown or not parts:
        raise argparse.ArgumentTypeError("parts are %s, not %s" % (",".join(PARTS), text))
    return parts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--parts", type=parse_parts, default=list(PARTS))
    ap.add_argument("cache", nargs="?", default=os.path.join(ROOT, "build", "bench-corpus"))
    args = ap.parse_args()
    for part, folder in make(args.cache, args.parts).items():
        print("%s: %d animations in %s" % (part, len(glob.glob(os.path.join(folder, "*.gif"))),
                                           folder))


if __name__ == "__main__":
    main()
