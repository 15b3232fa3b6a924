"""Summarises the JSON of codec_bench and frame_bench (run with repetitions):
medians of CPU time per benchmark, megapixels per second, the noise
(coefficient of variation), and the ratios the speed targets are stated in.

Usage: summarise.py codec.json [frame.json]
"""
import json
import sys


def load(path):
    """{name: {"median": cpu_ns, "cv": fraction, "counters": {...}}}"""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        name = b["run_name"]
        entry = runs.setdefault(name, {})
        agg = b["aggregate_name"]
        if agg == "median":
            entry["median"] = b["cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            entry["counters"] = {k: v for k, v in b.items()
                                 if k in ("Mpx/s", "bytes", "frames", "frames/s")}
        elif agg == "cv":
            entry["cv"] = b["cpu_time"]
    return runs, data.get("context", {})


def target(ok):
    return "met" if ok else "MISSED"


def main():
    codec, context = load(sys.argv[1])
    frame = load(sys.argv[2])[0] if len(sys.argv) > 2 else {}

    print()
    print("Medians of CPU time; cv = coefficient of variation over the repetitions.")
    print("host: %s CPUs, %s" % (context.get("num_cpus", "?"), context.get("date", "?")))
    inputs = sorted({n.split("/", 2)[2] for n in codec})
    print()
    print("%-20s %10s %10s %7s %10s %7s %9s %10s %10s %7s %11s %11s" % (
        "file", "algif", "giflib", "ratio", "load_gif", "/dec", "load_anim",
        "enc algif", "enc giflib", "ratio", "algif bytes", "giflib bytes"))
    problems = []
    for name in inputs:
        def get(op, impl):
            return codec.get("%s/%s/%s" % (op, impl, name))
        da, dg = get("decode", "algif"), get("decode", "giflib")
        lg, la = get("load_gif", "algif"), get("load_animation", "algif")
        ea, eg = get("encode", "algif"), get("encode", "giflib")
        if not all((da, dg, lg, la, ea, eg)):
            continue
        mpx = lambda r: r["counters"]["Mpx/s"]
        dec_ratio = dg["median"] / da["median"]
        lg_ratio = lg["median"] / da["median"]
        enc_ratio = eg["median"] / ea["median"]
        print("%-20s %10.1f %10.1f %6.2fx %10.1f %6.2fx %9.1f %10.1f %10.1f %6.2fx %11d %11d" % (
            name, mpx(da), mpx(dg), dec_ratio, mpx(lg), lg_ratio, mpx(la),
            mpx(ea), mpx(eg), enc_ratio, ea["counters"]["bytes"], eg["counters"]["bytes"]))
        if dec_ratio < 2:
            problems.append("%s: decode %.2fx giflib (target >= 2x)" % (name, dec_ratio))
        if lg_ratio > 1.5:
            problems.append("%s: load_gif %.2fx decode time (target <= 1.5x)" % (name, lg_ratio))
        if enc_ratio < 1:
            problems.append("%s: encode %.2fx giflib (target >= 1x)" % (name, enc_ratio))
    print("(decode, load_gif, load_anim and encode columns in Mpx/s; decode ratio = "
          "algif/giflib throughput; /dec = load_gif time / decode time)")
    noisy = [(n, r["cv"]) for n, r in list(codec.items()) + list(frame.items())
             if r.get("cv", 0) > 0.05]
    if noisy:
        print("noisy (cv > 5%%): %s" % ", ".join("%s %.0f%%" % (n, cv * 100) for n, cv in noisy))

    game, plain = frame.get("frame/game/display_640x480x24"), frame.get("frame/plain/blit_640x480x24")
    if game and plain:
        ratio = game["median"] / plain["median"]
        print()
        print("game frame %.1f us, one plain 640x480x24 blit %.1f us: %.2fx (target <= 5x, %s)" % (
            game["median"] / 1e3, plain["median"] / 1e3, ratio, target(ratio <= 5)))
        if ratio > 5:
            problems.append("game frame %.2fx one blit (target <= 5x)" % ratio)
    print()
    if problems:
        print("targets missed:")
        for p in problems:
            print("  " + p)
    else:
        print("every target met")


if __name__ == "__main__":
    main()
