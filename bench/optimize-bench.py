#!/usr/bin/python3
"""The benchmark that judges algif-conv --optimize, file by file, against
gifsicle -O3: sizes, times, exactness, and lossy output by SSIMULACRA and
butteraugli.

    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \\
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
    cmake --build build/release -j2 --target algif-conv
    bench/optimize-bench.py                       # everything, about 10 minutes
    bench/optimize-bench.py --no-lossy            # the size table alone, about a minute
    bench/optimize-bench.py --half tune --parts debian --files 'qt*' --samples 10

Options:
  --conv PATH            the algif-conv to judge (build/release/algif-conv)
  --parts LIST           corpus parts, of tool,debian,game (all three)
  --half tune|check|all  a stable half of the files, by a hash of each
                         name: tune on one half, check on the other (all)
  --files PATTERNS       only files whose name matches one of these
                         comma-separated shell patterns ('wordpress_*')
  --ours-lossy LEVELS    our lossy levels, algif-conv -O --lossy=N
                         (30,60,80,120); where algif-conv refuses the
                         option, our lossy columns are left out, with a note
  --gifsicle-lossy LIST  gifsicle -O3 --lossy=N levels (30,80)
  --no-lossy             the size table only
  --samples N            pictures measured per animation (40)
  --runs N               timed runs per program, the best kept (3)
  --jobs N               files run side by side, 1 or 2 (2)
  --work DIR             outputs, results.json, size.csv, lossy.csv
                         (build/bench-optimize)
  --cache DIR            the corpus and its downloads (build/bench-corpus)
  --baseline JSON        an earlier run's results.json: prints what changed
  --keep-pictures        keep the measured pictures (PNG) beside the outputs

The corpus is bench/make-gif-corpus.py's (made or brought up to date on
each run; the Debian part downloads 94 MB once): only animations, files of
more than one frame.  Markdown tables go to stdout, progress to stderr.

Size table: per animation the input's bytes, gifsicle -O3's, ours
(algif-conv -O IN OUT), and each program's wall time in milliseconds, the
best of --runs runs, process start-up included (with --jobs 2 another file
runs beside it; --jobs 1 for steadier times).  Exactness: the input and
each output composited by Pillow (tests/support/shown.py: every frame
seeked and converted to RGBA, transparent pixels as one colour, runs of
equal consecutive pictures merged with their delays added, the loop count
compared too); ours must show what the input shows, for the same times,
else the row says MISMATCH.  An input Pillow cannot read is marked "input
unreadable by the oracle" and not judged.  Summary: geometric means, and
the files where ours is larger than gifsicle's.

Lossy table: per animation gifsicle -O3 --lossy=N and ours at each level;
per output its bytes and, against the input, SSIMULACRA and butteraugli
(bench/metrics.py), each the mean over the measured pictures and the worst
one.  Pictures are the shown ones (runs merged) composited over white,
written as PNG (one under 8 pixels a side enlarged, each pixel a square,
as the metrics refuse it); an animation of more than --samples pictures is
measured at --samples of them spread evenly from first to last.  An output picture
is matched to the input's by its place when both show as many pictures,
else by the time it shows at the middle of the input's picture.  Identical
pictures count 0 without running the tools.  "Dominated by": for each
gifsicle level, the smallest of our outputs (ours -O, exact, or a lossy
level) that is no larger and no worse in both mean metrics, if any.

Needs gifsicle, ImageMagick (the tool corpus), Pillow, and the metrics of
libjxl-devtools; run as root it installs the missing ones with apt-get.
tests/tools/check-exactness.py checks the exactness comparison (in the
test command).
"""
import argparse
import bisect
import csv
import datetime
import fnmatch
import hashlib
import json
import math
import multiprocessing
import os
import runpy
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WHITE = (255, 255, 255, 255)

# command or Python module -> the Debian package that brings it
NEEDS = {"gifsicle": "gifsicle", "/usr/bin/convert": "imagemagick", "PIL": "python3-pil",
         "ssimulacra_main": "libjxl-devtools", "butteraugli_main": "libjxl-devtools"}


# ---- Setting up -------------------------------------------------------------

def missing_packages(lossy):
    missing = set()
    for need, package in NEEDS.items():
        if need == "PIL":
            try:
                import PIL  # noqa: F401
            except ImportError:
                missing.add(package)
        elif need.endswith("_main") and not lossy:
            continue
        elif not shutil.which(need):
            missing.add(package)
    return sorted(missing)


def install(packages):
    if not packages:
        return
    if os.geteuid() != 0:
        sys.exit("optimize-bench: missing Debian packages, install them as root: " +
                 " ".join(packages))
    print("optimize-bench: installing " + " ".join(packages), file=sys.stderr)
    subprocess.run(["apt-get", "update", "-qq"], check=True)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + packages,
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def corpus_script():
    """bench/make-gif-corpus.py's functions, by name."""
    return runpy.run_path(os.path.join(HERE, "make-gif-corpus.py"))


def half_of(name):
    """"tune" or "check", by a hash of the name: the same every run."""
    return "tune" if hashlib.sha256(name.encode()).digest()[0] % 2 == 0 else "check"


def chosen_files(folders, half, patterns):
    files = []
    for part, folder in folders.items():
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".gif"):
                continue
            if half != "all" and half_of(name) != half:
                continue
            if patterns and not any(fnmatch.fnmatchcase(name, p) for p in patterns):
                continue
            files.append({"part": part, "name": name, "path": os.path.join(folder, name)})
    return files


def lossy_refusal(conv, work, level):
    """Why algif-conv refuses --lossy ("" when it takes it), tried on a
    two-frame animation."""
    from PIL import Image
    probe = os.path.join(work, "probe.gif")
    frames = [Image.new("P", (4, 4), i) for i in range(2)]
    frames[0].save(probe, save_all=True, append_images=frames[1:], duration=100)
    r = subprocess.run([conv, "-O", "--lossy=%d" % level, probe, probe + ".out.gif"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode == 0:
        return ""
    return "exit %d: %s" % (r.returncode, (r.stderr.strip().splitlines() or [""])[0])


# ---- One file ---------------------------------------------------------------

def picture_key(picture):
    return picture.size, hashlib.sha1(picture.tobytes()).digest()


def on_white(picture):
    """The picture as a viewer shows it over white; one smaller than 8
    pixels either way (the metrics refuse those) enlarged by a whole factor,
    each pixel a square."""
    from PIL import Image
    shown = Image.alpha_composite(Image.new("RGBA", picture.size, WHITE), picture).convert("RGB")
    w, h = shown.size
    if min(w, h) < 8:
        factor = -(-8 // min(w, h))
        shown = shown.resize((w * factor, h * factor), Image.NEAREST)
    return shown


def runs_of(path, want=None, folder=None, prefix=""):
    """shown_runs of path by picture hashes; the first picture of each run
    for which want(index, key) holds is written into folder as
    PREFIX_INDEX.png, over white.  Returns (runs, loop, indices written)."""
    import shown as oracle
    written = set()

    def keep(index, picture, key):
        if want(index, key):
            on_white(picture).save(os.path.join(folder, "%s_%d.png" % (prefix, index)),
                                   compress_level=1)
            written.add(index)
    runs, loop = oracle.shown_runs(path, picture_key, keep if want else None)
    return runs, loop, written


def timed(cmd, runs):
    """(exit status, stderr, best milliseconds) of cmd run `runs` times."""
    best, r = None, None
    for _ in range(runs):
        start = time.monotonic()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        ms = (time.monotonic() - start) * 1000
        best = ms if best is None else min(best, ms)
        if r.returncode != 0:
            break
    return r.returncode, r.stderr.strip(), best


def produce(cmd, out, runs):
    """Runs cmd, which writes out; {bytes, ms} or {error}."""
    status, err, ms = timed(cmd, runs)
    if status != 0 or not os.path.exists(out):
        return {"error": "exit %d: %s" % (status, (err.splitlines() or [""])[0])}
    return {"bytes": os.path.getsize(out), "ms": round(ms, 1)}


def exactness(input_shown, out):
    """"" when out shows what the input shows, else why not."""
    import shown as oracle
    try:
        out_shown = runs_of(out)[:2]
    except Exception as e:
        return "output unreadable by the oracle: %s: %s" % (type(e).__name__, e)
    return oracle.shown_differ("input", input_shown, "output", out_shown)


def sample_indices(count, samples):
    if count <= samples:
        return list(range(count))
    return sorted({round(i * (count - 1) / (samples - 1)) for i in range(samples)})


def starts(runs):
    t, out = 0, []
    for _, d in runs:
        out.append(t)
        t += d
    return out


def matching(in_runs, out_runs, indices):
    """{input run index: output run index} for the measured pictures."""
    if len(in_runs) == len(out_runs):
        return {k: k for k in indices}
    in_starts, out_starts = starts(in_runs), starts(out_runs)
    match = {}
    for k in indices:
        middle = in_starts[k] + in_runs[k][1] / 2
        match[k] = min(max(bisect.bisect_right(out_starts, middle) - 1, 0), len(out_runs) - 1)
    return match


def measure(in_runs, indices, out, folder, tag):
    """SSIMULACRA and butteraugli of out's pictures against the input's
    (written as ref_K.png in folder): {ssimulacra: {mean, worst},
    butteraugli: {...}, measured, note}."""
    import metrics
    # one pass where out shows as many pictures as the input, the usual case
    measured = set(indices)
    out_runs, _, written = runs_of(out, lambda i, k: i in measured and i < len(in_runs)
                                   and k != in_runs[i][0], folder, tag)
    match = matching(in_runs, out_runs, indices)
    missing = {j for k, j in match.items() if out_runs[j][0] != in_runs[k][0]} - written
    if missing:
        runs_of(out, lambda i, k: i in missing, folder, tag)
    scores = {"ssimulacra": [], "butteraugli": []}
    for k in indices:
        j = match[k]
        if out_runs[j][0] == in_runs[k][0]:
            s = b = 0.0
        elif out_runs[j][0][0] != in_runs[k][0][0]:
            return {"note": "picture %d is %s, the input's %s" % (k + 1, out_runs[j][0][0],
                                                                  in_runs[k][0][0])}
        else:
            s, b = metrics.both(os.path.join(folder, "ref_%d.png" % k),
                                os.path.join(folder, "%s_%d.png" % (tag, j)))
        scores["ssimulacra"].append(s)
        scores["butteraugli"].append(b)
    result = {m: {"mean": sum(v) / len(v), "worst": max(v)} for m, v in scores.items()}
    result["measured"] = len(indices)
    notes = []
    if len(out_runs) != len(in_runs):
        notes.append("%d pictures, the input %d" % (len(out_runs), len(in_runs)))
    if sum(d for _, d in out_runs) != sum(d for _, d in in_runs):
        notes.append("lasts %d hundredths, the input %d" % (sum(d for _, d in out_runs),
                                                            sum(d for _, d in in_runs)))
    if notes:
        result["note"] = "; ".join(notes)
    return result


def dominating(gifsicle_out, ours_outs):
    """The smallest of ours_outs no larger than gifsicle_out and no worse in
    both mean metrics: its label, or None."""
    if "ssimulacra" not in gifsicle_out:
        return None
    best = None
    for o in ours_outs:
        if "ssimulacra" not in o:
            continue
        if (o["bytes"] <= gifsicle_out["bytes"]
                and o["ssimulacra"]["mean"] <= gifsicle_out["ssimulacra"]["mean"]
                and o["butteraugli"]["mean"] <= gifsicle_out["butteraugli"]["mean"]
                and (best is None or o["bytes"] < best["bytes"])):
            best = o
    return best and best["label"]


def bench_file(job):
    f, opt = job["file"], job["options"]
    from PIL import Image
    import shown as oracle  # noqa: F401  (fails early where tests/support is missing)
    folder = os.path.join(opt["work"], "files", os.path.splitext(f["name"])[0])
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    row = dict(f, input_bytes=os.path.getsize(f["path"]))
    samples = opt["samples"] if opt["lossy"] else 0
    try:
        with Image.open(f["path"]) as im:
            row["frames"], row["screen"] = getattr(im, "n_frames", 1), "%dx%d" % im.size
        # every picture written at once where all of them are measured
        runs, loop, _ = runs_of(f["path"], (lambda i, k: True) if row["frames"] <= samples
                                else None, folder, "ref")
        in_shown = runs, loop
        row["pictures"] = len(runs)
    except Exception as e:
        row["oracle"] = "input unreadable by the oracle: %s: %s" % (type(e).__name__, e)
        in_shown = None

    path = f["path"]
    gifsicle_out, ours_out = os.path.join(folder, "gifsicle.gif"), os.path.join(folder, "ours.gif")
    row["gifsicle"] = produce(["gifsicle", "-O3", path, "-o", gifsicle_out], gifsicle_out,
                              opt["runs"])
    row["ours"] = produce([opt["conv"], "-O", path, ours_out], ours_out, opt["runs"])
    if in_shown:
        for who, out in (("gifsicle", gifsicle_out), ("ours", ours_out)):
            if "bytes" in row[who]:
                row[who]["differs"] = exactness(in_shown, out)

    if opt["lossy"] and in_shown:
        in_runs = in_shown[0]
        indices = sample_indices(len(in_runs), samples)
        if row["frames"] > samples:
            chosen = set(indices)
            runs_of(path, lambda i, k: i in chosen, folder, "ref")
        outs = []
        for level in opt["gifsicle_lossy"]:
            out = os.path.join(folder, "gifsicle_lossy%d.gif" % level)
            outs.append(dict(produce(["gifsicle", "-O3", "--lossy=%d" % level, path, "-o", out],
                                     out, 1), program="gifsicle", level=level,
                             label="gifsicle --lossy=%d" % level, path=out))
        for level in opt["ours_lossy"]:
            out = os.path.join(folder, "ours_lossy%d.gif" % level)
            outs.append(dict(produce([opt["conv"], "-O", "--lossy=%d" % level, path, out],
                                     out, 1), program="ours", level=level,
                             label="ours --lossy=%d" % level, path=out))
        for o in outs:
            if "bytes" in o:
                try:
                    o.update(measure(in_runs, indices, o["path"], folder,
                                     os.path.basename(o["path"])[:-4]))
                except Exception as e:
                    o["note"] = "not measured: %s: %s" % (type(e).__name__, e)
            del o["path"]
        ours_exact = row["ours"]
        ours_all = [o for o in outs if o["program"] == "ours"]
        if "bytes" in ours_exact and not ours_exact.get("differs"):
            zero = {"mean": 0.0, "worst": 0.0}
            ours_all.append({"label": "ours -O", "bytes": ours_exact["bytes"],
                             "ssimulacra": zero, "butteraugli": zero})
        for o in outs:
            if o["program"] == "gifsicle" and "bytes" in o:
                o["dominated_by"] = dominating(o, ours_all)
        row["lossy"] = outs
    if not opt["keep_pictures"]:
        for name in os.listdir(folder):
            if name.endswith(".png"):
                os.remove(os.path.join(folder, name))
    return row


def bench_file_safely(job):
    try:
        return bench_file(job)
    except Exception as e:
        import traceback
        return dict(job["file"], error="%s: %s" % (type(e).__name__, e),
                    trace=traceback.format_exc())


# ---- Tables -----------------------------------------------------------------

def md(text):
    """text fit for a table cell."""
    return " ".join(str(text).split()).replace("|", "\\|")


def geomean(values):
    values = [v for v in values if v is not None]
    if not values:
        return float("nan")
    return math.exp(sum(math.log(max(v, 1e-9)) for v in values) / len(values))


def verdict(row):
    if "error" in row:
        return "**ERROR** " + row["error"]
    if "oracle" in row:
        return row["oracle"]
    ours = row["ours"]
    if "error" in ours:
        return "**MISMATCH** ours failed: " + ours["error"]
    return "**MISMATCH** " + ours["differs"] if ours.get("differs") else "exact"


def cell(result, key="bytes"):
    return "failed" if "error" in result else str(result[key])


def size_table(rows):
    print("| animation | frames | input | gifsicle -O3 | ours -O | ours / gifsicle "
          "| gifsicle ms | ours ms | ours exact | gifsicle exact |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- | --- |")
    for r in rows:
        if "error" in r:
            print("| %s | | | | | | | | %s | |" % (r["name"], md(verdict(r))))
            continue
        g, o = r["gifsicle"], r["ours"]
        ratio = "%.3f" % (o["bytes"] / g["bytes"]) if "bytes" in g and "bytes" in o else ""
        if "oracle" in r:
            theirs = ""
        elif "bytes" in g:
            theirs = "no: " + g["differs"] if g.get("differs") else "yes"
        else:
            theirs = "failed: " + g["error"]
        print("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            r["name"], r.get("frames", "?"), r["input_bytes"], cell(g), cell(o), ratio,
            cell(g, "ms"), cell(o, "ms"), md(verdict(r)), md(theirs)))


def size_summary(rows, parts):
    ok = [r for r in rows if "error" not in r and "bytes" in r["gifsicle"] and "bytes" in r["ours"]]
    print()
    print("| files | count | input | gifsicle -O3 | ours -O | ours / gifsicle | gifsicle ms "
          "| ours ms |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    groups = [("all", ok)] + [(p, [r for r in ok if r["part"] == p]) for p in parts]
    for label, group in groups:
        if not group:
            continue
        gi, gg, go = (geomean([r[k] for r in group]) if k == "input_bytes" else
                      geomean([r[k]["bytes"] for r in group])
                      for k in ("input_bytes", "gifsicle", "ours"))
        tg = geomean([r["gifsicle"]["ms"] for r in group])
        to = geomean([r["ours"]["ms"] for r in group])
        print("| %s | %d | %.0f | %.0f | %.0f | %.4f | %.1f | %.1f |" % (
            label, len(group), gi, gg, go, go / gg, tg, to))
    print("(geometric means; bytes, milliseconds)")
    larger = [r for r in ok if r["ours"]["bytes"] > r["gifsicle"]["bytes"]]
    print()
    print("ours larger than gifsicle -O3 on %d of %d files%s" % (
        len(larger), len(ok), ":" if larger else ""))
    for r in larger:
        print("- %s: ours %d, gifsicle %d (+%d)" % (r["name"], r["ours"]["bytes"],
                                                     r["gifsicle"]["bytes"],
                                                     r["ours"]["bytes"] - r["gifsicle"]["bytes"]))
    bad = [r for r in rows if verdict(r).startswith("**")]
    unreadable = [r for r in rows if "oracle" in r]
    print()
    if bad:
        print("**%d MISMATCH%s** (ours does not show what the input shows):" % (
            len(bad), "ES" if len(bad) > 1 else ""))
        for r in bad:
            print("- %s: %s" % (r["name"], verdict(r)))
    else:
        print("exact: ours shows what the input shows on every file the oracle reads")
    if unreadable:
        print("input unreadable by the oracle, not judged: " +
              ", ".join(r["name"] for r in unreadable))
    inexact = [r for r in ok if r["gifsicle"].get("differs")]
    if inexact:
        print("gifsicle -O3 not exact by the oracle on: " +
              ", ".join(r["name"] for r in inexact))


def metric_cells(o):
    if "ssimulacra" not in o:
        return "| | | |"
    return "| %.4f | %.4f | %.3f | %.3f" % (o["ssimulacra"]["mean"], o["ssimulacra"]["worst"],
                                           o["butteraugli"]["mean"], o["butteraugli"]["worst"])


def lossy_table(rows):
    print("| animation | output | bytes | of input | SSIMULACRA mean | worst "
          "| butteraugli mean | worst | measured | dominated by |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |")
    for r in rows:
        for i, o in enumerate(r.get("lossy", [])):
            name = r["name"] if i == 0 else ""
            if "error" in o:
                print("| %s | %s | failed: %s | | | | | | | |" % (name, o["label"],
                                                                md(o["error"])))
                continue
            dominated = ""
            if o["program"] == "gifsicle":
                dominated = o.get("dominated_by") or "no"
            measured = str(o.get("measured", "")) + (" (%s)" % md(o["note"]) if "note" in o else "")
            print("| %s | %s | %d | %.3f %s | %s | %s |" % (
                name, o["label"], o["bytes"], o["bytes"] / r["input_bytes"], metric_cells(o),
                measured, dominated))


def lossy_summary(rows, labels):
    print()
    print("| output | files | bytes | of input | SSIMULACRA mean | median | worst "
          "| butteraugli mean | median | worst | dominated |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for label in labels:
        outs = [(r, o) for r in rows for o in r.get("lossy", [])
                if o["label"] == label and "ssimulacra" in o]
        if not outs:
            continue
        n = len(outs)
        mean = lambda m, k: sum(o[m][k] for _, o in outs) / n
        median = lambda m: statistics.median(o[m]["mean"] for _, o in outs)
        dominated = ""
        if outs[0][1]["program"] == "gifsicle":
            dominated = "%d of %d" % (sum(1 for _, o in outs if o.get("dominated_by")), n)
        print("| %s | %d | %.0f | %.3f | %.4f | %.4f | %.4f | %.3f | %.3f | %.3f | %s |" % (
            label, n, geomean([o["bytes"] for _, o in outs]),
            geomean([o["bytes"] / r["input_bytes"] for r, o in outs]),
            mean("ssimulacra", "mean"), median("ssimulacra"), mean("ssimulacra", "worst"),
            mean("butteraugli", "mean"), median("butteraugli"), mean("butteraugli", "worst"),
            dominated))
    print("(bytes: geometric mean; of input: geometric mean of each file's share; metrics: "
          "over files, the mean and the median of each file's mean, and the mean of each "
          "file's worst picture)")


def baseline_report(rows, path):
    with open(path) as f:
        old = {r["name"]: r for r in json.load(f)["files"]}
    changed, ratios = [], []
    for r in rows:
        before = old.get(r["name"], {}).get("ours", {})
        now = r.get("ours", {})
        if "bytes" in before and "bytes" in now:
            ratios.append(now["bytes"] / before["bytes"])
            if now["bytes"] != before["bytes"]:
                changed.append((r["name"], before["bytes"], now["bytes"]))
    print()
    print("against %s: ours -O changed on %d of %d files, geometric mean of new / old %.4f" % (
        path, len(changed), len(ratios), geomean(ratios)))
    for name, a, b in sorted(changed, key=lambda c: c[2] / c[1]):
        print("- %s: %d -> %d (%+.2f%%)" % (name, a, b, (b / a - 1) * 100))


def write_csvs(rows, work):
    with open(os.path.join(work, "size.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "part", "frames", "pictures", "input_bytes", "gifsicle_bytes",
                    "ours_bytes", "gifsicle_ms", "ours_ms", "ours_exact", "gifsicle_exact"])
        for r in rows:
            g, o = r.get("gifsicle", {}), r.get("ours", {})
            w.writerow([r["name"], r["part"], r.get("frames"), r.get("pictures"),
                        r.get("input_bytes"), g.get("bytes"), o.get("bytes"), g.get("ms"),
                        o.get("ms"), verdict(r), "" if "oracle" in r or "bytes" not in g
                        else g.get("differs") or "exact"])
    with open(os.path.join(work, "lossy.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "part", "output", "bytes", "ssimulacra_mean", "ssimulacra_worst",
                    "butteraugli_mean", "butteraugli_worst", "measured", "dominated_by",
                    "note"])
        for r in rows:
            for o in r.get("lossy", []):
                m = lambda k, s: o[k][s] if k in o else ""
                w.writerow([r["name"], r["part"], o["label"], o.get("bytes", ""),
                            m("ssimulacra", "mean"), m("ssimulacra", "worst"),
                            m("butteraugli", "mean"), m("butteraugli", "worst"),
                            o.get("measured", ""), o.get("dominated_by") or "",
                            o.get("note", o.get("error", ""))])


# ---- Main -------------------------------------------------------------------

def levels(text):
    return [int(v) for v in text.split(",") if v.strip()]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--conv", default=os.path.join(ROOT, "build", "release", "algif-conv"))
    ap.add_argument("--parts", default="tool,debian,game")
    ap.add_argument("--half", choices=("tune", "check", "all"), default="all")
    ap.add_argument("--files", default="")
    ap.add_argument("--ours-lossy", type=levels, default=[30, 60, 80, 120])
    ap.add_argument("--gifsicle-lossy", type=levels, default=[30, 80])
    ap.add_argument("--no-lossy", action="store_true")
    ap.add_argument("--samples", type=int, default=40)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, choices=(1, 2), default=2)
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench-optimize"))
    ap.add_argument("--cache", default=os.path.join(ROOT, "build", "bench-corpus"))
    ap.add_argument("--baseline")
    ap.add_argument("--keep-pictures", action="store_true",
                    help="keep the measured pictures (PNG) beside the outputs")
    args = ap.parse_args()
    if args.samples < 2 or args.runs < 1:
        ap.error("--samples is at least 2, --runs at least 1")

    install(missing_packages(not args.no_lossy))
    sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
    conv = os.path.abspath(args.conv)
    if not os.access(conv, os.X_OK):
        sys.exit("optimize-bench: no algif-conv at %s (build it: see the top of %s)" % (
            conv, os.path.relpath(__file__, ROOT)))
    corpus = corpus_script()
    try:
        parts = corpus["parse_parts"](args.parts)
    except argparse.ArgumentTypeError as e:
        ap.error(str(e))
    folders = corpus["make"](os.path.abspath(args.cache), parts)
    patterns = [p for p in args.files.split(",") if p]
    files = chosen_files(folders, args.half, patterns)
    if not files:
        sys.exit("optimize-bench: no file chosen")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    notes = []
    ours_lossy = [] if args.no_lossy else args.ours_lossy
    if ours_lossy:
        refusal = lossy_refusal(conv, work, ours_lossy[0])
        if refusal:
            notes.append("our lossy columns left out: algif-conv refuses --lossy (%s)" % refusal)
            ours_lossy = []
    options = {"conv": conv, "work": work, "runs": args.runs, "samples": args.samples,
               "lossy": not args.no_lossy, "gifsicle_lossy": args.gifsicle_lossy,
               "ours_lossy": ours_lossy, "keep_pictures": args.keep_pictures}
    # the largest first, so that the two workers end together
    jobs = [{"file": f, "options": options}
            for f in sorted(files, key=lambda f: -os.path.getsize(f["path"]))]
    started = time.monotonic()
    rows = []
    with multiprocessing.Pool(args.jobs) as pool:
        for row in pool.imap_unordered(bench_file_safely, jobs):
            rows.append(row)
            print("[%d/%d] %s%s" % (len(rows), len(jobs), row["name"],
                                    "  ERROR " + row["error"] if "error" in row else ""),
                  file=sys.stderr)
    order = {p: i for i, p in enumerate(parts)}
    rows.sort(key=lambda r: (order[r["part"]], r["name"]))
    seconds = time.monotonic() - started

    print("# algif-conv -O beside gifsicle -O3")
    print()
    print("%d animations (%s), half: %s%s; %s; best of %d runs; %.0f s" % (
        len(rows), ", ".join("%s %d" % (p, sum(1 for r in rows if r["part"] == p)) for p in parts),
        args.half, ", files: " + args.files if patterns else "", os.path.relpath(conv, ROOT)
        if conv.startswith(ROOT) else conv, args.runs, seconds))
    for n in notes:
        print()
        print("Note: " + n)
    print()
    print("## Sizes")
    print()
    size_table(rows)
    size_summary(rows, parts)
    if not args.no_lossy:
        print()
        print("## Lossy")
        print()
        lossy_table(rows)
        labels = (["gifsicle --lossy=%d" % v for v in args.gifsicle_lossy] +
                  ["ours --lossy=%d" % v for v in ours_lossy])
        lossy_summary(rows, labels)
    if args.baseline:
        baseline_report(rows, args.baseline)

    meta = {"date": datetime.datetime.now().replace(microsecond=0).isoformat(), "conv": conv,
            "arguments": sys.argv[1:], "seconds": round(seconds, 1), "notes": notes,
            "gifsicle": subprocess.run(["gifsicle", "--version"], stdout=subprocess.PIPE,
                                       text=True).stdout.splitlines()[0],
            "commit": subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True).stdout.strip()}
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"meta": meta, "files": rows}, f, indent=1)
    write_csvs(rows, work)
    print()
    print("(results.json, size.csv, lossy.csv and every output in %s)" % work)
    mismatches = [r for r in rows if verdict(r).startswith("**")]
    for r in mismatches:
        print("optimize-bench: %s: %s" % (r["name"], verdict(r)), file=sys.stderr)


if __name__ == "__main__":
    main()
