"""Summarises the JSON of several runs of codec_bench (and frame_bench): per
benchmark the median of each run's median, and the spread of those medians
between runs; then the ratios the speed targets are stated in.

Usage: summarise.py --codec RUN.json... [--frame RUN.json...]
"""
import json
import math
import statistics
import sys

UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    """{name: (milliseconds, counters)} of one run: medians of its
    repetitions, CPU time, or wall time where the benchmark keeps its own
    clock (load_gif_first)."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate" or b["aggregate_name"] != "median":
            continue
        name = b["run_name"].split("/manual_time")[0].split("/iterations:")[0]
        clock = "real_time" if "load_gif_first" in name else "cpu_time"
        counters = {k: v for k, v in b.items()
                    if k in ("Mpx/s", "bytes", "frames", "faults", "MiB held", "file bytes")}
        runs[name] = (b[clock] * UNIT[b["time_unit"]], counters)
    return runs, data.get("context", {})


def combine(paths):
    """{name: (median ms over runs, spread, counters)}"""
    per_run = [load(p)[0] for p in paths]
    out = {}
    for name in per_run[0]:
        times = [r[name][0] for r in per_run if name in r]
        mid = statistics.median(times)
        spread = (max(times) - min(times)) / mid if mid else 0
        out[name] = (mid, spread, per_run[0][name][1])
    return out


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def main():
    args = sys.argv[1:]
    codec_paths, frame_paths, into = [], [], None
    for a in args:
        if a == "--codec":
            into = codec_paths
        elif a == "--frame":
            into = frame_paths
        else:
            into.append(a)
    codec = combine(codec_paths)
    context = load(codec_paths[0])[1]
    frame = combine(frame_paths) if frame_paths else {}

    print()
    print("%d runs; per benchmark the median of the runs' medians (CPU time); "
          "spread = (slowest - fastest run) / median." % len(codec_paths))
    print("host: %s CPUs at %s MHz, %s" % (context.get("num_cpus", "?"),
                                           context.get("mhz_per_cpu", "?"),
                                           context.get("date", "?")))
    files = sorted({n.split("/", 2)[2] for n in codec})
    get = lambda op, impl, f: codec.get("%s/%s/%s" % (op, impl, f))

    print()
    print("%-20s %8s %8s %6s %8s %6s | %8s %6s %8s | %9s %8s | %8s %8s %6s %6s %5s" % (
        "file", "dec ms", "memory", "f/mem", "giflib", "ratio", "load_gif", "/dec",
        "first", "load_anim", "/frame", "enc ms", "giflib", "ratio", "save", "sprd"))
    problems, dec_ratios, enc_ratios, save_ratios = [], [], [], []
    for f in files:
        da, dm, dg = get("decode", "algif", f), get("decode_memory", "algif", f), get("decode", "giflib", f)
        lg, lf, la = get("load_gif", "algif", f), get("load_gif_first", "algif", f), get("load_animation", "algif", f)
        ea, eg, sg = get("encode", "algif", f), get("encode", "giflib", f), get("save_gif", "algif", f)
        if not all((da, dm, dg, lg, lf, la, ea, eg)):
            continue
        frames = int(da[2]["frames"])
        file_mem = da[0] / dm[0]
        dec = dg[0] / da[0]
        lg_dec = lg[0] / da[0]
        enc = eg[0] / ea[0]
        save = eg[0] / sg[0] if sg else None
        spread = max(v[1] for v in (da, dm, dg, lg, la, ea, eg))
        print("%-20s %8.2f %8.2f %6.3f %8.2f %5.2fx | %8.2f %5.2fx %8.2f | %9.2f %8.3f | %8.2f %8.2f %5.2fx %6s %4.0f%%" % (
            f, da[0], dm[0], file_mem, dg[0], dec, lg[0], lg_dec, lf[0], la[0], la[0] / frames,
            ea[0], eg[0], enc, "%.2fx" % save if save else "-", spread * 100))
        dec_ratios.append(dec)
        enc_ratios.append(enc)
        if save:
            save_ratios.append(save)
        if file_mem > 1.05:
            problems.append("%s: decode from the file %.3fx from memory (target <= 1.05)" % (f, file_mem))
        if dec < 3:
            problems.append("%s: decode %.2fx giflib (target >= 3x on every file)" % (f, dec))
        limit = 1.15 if frames == 1 else 1.4
        if lg_dec > limit:
            problems.append("%s: load_gif %.2fx the decode (target <= %.2f)" % (f, lg_dec, limit))
        if enc < 1.5:
            problems.append("%s: encode %.2fx giflib (target >= 1.5x on every file)" % (f, enc))
        if save and save < 1.5:
            problems.append("%s: save_gif %.2fx giflib (target >= 1.5x on every file)" % (f, save))
        faults = max(v[2].get("faults", 0) for v in (da, dm, lg, la, ea))
        if faults > 1:
            problems.append("%s: %.0f page faults per iteration (memory not reused)" % (f, faults))
    print("(times in ms; f/mem = decode from the file / from memory; ratios = giflib time / "
          "algif time; /dec = load_gif / decode; first = load_gif as a process's first call; "
          "load_anim = algif_load_animation at 32 bits; save = save_gif against giflib)")
    print()
    print("geometric means: decode %.2fx giflib (target >= 4.5x), encode %.2fx (target >= 2x)%s" % (
        geomean(dec_ratios), geomean(enc_ratios),
        ", save_gif %.2fx" % geomean(save_ratios) if save_ratios else ""))
    if geomean(dec_ratios) < 4.5:
        problems.append("decode %.2fx giflib on average (target >= 4.5x)" % geomean(dec_ratios))
    if geomean(enc_ratios) < 2:
        problems.append("encode %.2fx giflib on average (target >= 2x)" % geomean(enc_ratios))
    if save_ratios and geomean(save_ratios) < 2:
        problems.append("save_gif %.2fx giflib on average (target >= 2x)" % geomean(save_ratios))

    game, plain = frame.get("frame/game/display_640x480x24"), frame.get("frame/plain/blit_640x480x24")
    if game and plain:
        ratio = game[0] / plain[0]
        print("game frame %.1f us, one plain 640x480x24 blit %.1f us: %.2fx (target <= 5x)" % (
            game[0] * 1e3, plain[0] * 1e3, ratio))
        if ratio > 5:
            problems.append("game frame %.2fx one blit (target <= 5x)" % ratio)
    copy = frame.get("recorder/copy_640x480x24")
    changes, save = frame.get("recorder/minute/changes"), frame.get("recorder/minute/save")
    if copy and changes and save:
        print("recorder: a frame copied under the game's lock %.1f us; a minute of play"
              " (1200 frames): changes %.0f us a frame, %.1f MiB held; saved %.2f ms a"
              " frame, %d bytes" % (copy[0] * 1e3, changes[0] * 1e3 / 1200,
                                    changes[2]["MiB held"], save[0] / save[2]["frames"],
                                    save[2]["file bytes"]))
    print()
    if problems:
        print("targets missed:")
        for p in problems:
            print("  " + p)
    else:
        print("every target met")


if __name__ == "__main__":
    main()
