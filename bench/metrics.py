"""The two picture metrics the benchmarks judge lossy output by, from
Debian's libjxl-devtools: SSIMULACRA (ssimulacra_main) and butteraugli
(butteraugli_main, its first number: the max-norm distance).  Lower is
better, 0 for identical pictures.  Both take two picture files (PNG here),
the reference first.  Used by bench/truecolour.py and
bench/optimize-bench.py.
"""
import subprocess

SSIMULACRA = "ssimulacra_main"
BUTTERAUGLI = "butteraugli_main"
TOOLS = (SSIMULACRA, BUTTERAUGLI)


def metric(tool, reference, distorted):
    r = subprocess.run([tool, reference, distorted], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0 or not r.stdout.split():
        why = (r.stderr.strip().splitlines() or [""])[-1]
        raise RuntimeError("%s %s %s: exit %d, %s" % (tool, reference, distorted, r.returncode,
                                                      why))
    return float(r.stdout.split()[0])


def both(reference, distorted):
    """(SSIMULACRA, butteraugli) of distorted against reference."""
    return metric(SSIMULACRA, reference, distorted), metric(BUTTERAUGLI, reference, distorted)
