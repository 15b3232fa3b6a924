#!/usr/bin/env python3
"""What a call of algif-conv costs beside one of gifsicle, where the start
and the writing of the file are most of the work: a small GIF (the tool
corpus's im_gradient.gif, 242 bytes) copied and optimised, and every GIF of
a folder (the tool corpus) optimised, one call a file.  Per call the CPU
time (user and system, as wait4() reports it for the child) and the wall
time, each the least over rounds of the mean of a round; the programs take
turns round by round, so that a busy machine slows them alike.  Prints a
Markdown table for docs/algif-conv.md.

    bench/conv-start.py [--rounds N] [--runs N] [--corpus DIR] [--where DIR]
                        LABEL=ALGIF_CONV...

LABEL=ALGIF_CONV: a build to measure under a name (say old=... new=...).
--corpus: the GIFs (default: the tool corpus, made by
tests/support/make-tool-gifs.sh in a temporary folder).  --where: the
folder the outputs are written in (default: a temporary one beside the
current folder, on its disk; /dev/shm shows the programs without the disk).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def call(argv):
    """Runs argv with its output thrown away: (wall s, CPU s).  Started by
    posix_spawn, which shares this process's memory until the exec: a child
    of fork() would first copy and then tear down the interpreter's, on the
    child's account."""
    null = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_DUP2, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=null)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"conv-start.py: {' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime


def measure(jobs, rounds):
    """jobs: {name: [argv, ...]} run in turns; {name: (wall, cpu)} per call
    in milliseconds, each the least mean of a round."""
    best = {name: (float("inf"), float("inf")) for name in jobs}
    for _ in range(rounds):
        for name, calls in jobs.items():
            walls, cpus = zip(*(call(argv) for argv in calls))
            wall, cpu = 1000 * sum(walls) / len(calls), 1000 * sum(cpus) / len(calls)
            best[name] = (min(best[name][0], wall), min(best[name][1], cpu))
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--runs", type=int, default=50, help="calls a round for the small GIF")
    p.add_argument("--corpus")
    p.add_argument("--where")
    p.add_argument("builds", nargs="+", metavar="LABEL=ALGIF_CONV")
    args = p.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    gifsicle = shutil.which("gifsicle") or sys.exit("conv-start.py: gifsicle is missing")

    here = os.path.dirname(os.path.realpath(__file__))
    scratch = tempfile.mkdtemp(dir=args.where or os.getcwd())
    try:
        corpus = args.corpus
        if not corpus:
            corpus = os.path.join(scratch, "corpus")
            subprocess.run(["bash", os.path.join(here, "..", "tests", "support",
                                                 "make-tool-gifs.sh"), corpus],
                           check=True, stdout=subprocess.DEVNULL)
        files = sorted(f for f in os.listdir(corpus) if f.endswith(".gif"))
        small = os.path.join(corpus, "im_gradient.gif")
        out = os.path.join(scratch, "out.gif")
        rows = {}
        for label, conv in builds:
            rows[f"{label}: copy"] = [[conv, small, out]] * args.runs
            rows[f"{label}: -O"] = [[conv, "-O", small, out]] * args.runs
        rows["gifsicle: copy"] = [[gifsicle, small, "-o", out]] * args.runs
        rows["gifsicle: -O3"] = [[gifsicle, "-O3", small, "-o", out]] * args.runs
        for label, conv in builds:
            rows[f"{label}: -O, folder"] = [
                [conv, "-O", os.path.join(corpus, f), os.path.join(scratch, f)] for f in files]
        rows["gifsicle: -O3, folder"] = [
            [gifsicle, "-O3", os.path.join(corpus, f), "-o", os.path.join(scratch, f)]
            for f in files]
        best = measure(rows, args.rounds)
    finally:
        shutil.rmtree(scratch)

    print(f"| program: what | CPU ms a call | wall ms a call |")
    print("| --- | ---: | ---: |")
    for name, (wall, cpu) in best.items():
        print(f"| {name} | {cpu:.2f} | {wall:.2f} |")
    print(f"\n(small GIF: {args.runs} calls a round; folder: {len(files)} GIFs; "
          f"least of {args.rounds} rounds)")


if __name__ == "__main__":
    main()
