"""Peak memory and time of zentak's SEGMENTATION on defect pictures made to
need many labels (isolated pixels on every other pixel of every other row, a
checkerboard, long thin lines, short strokes, combs whose back joins their
teeth, random pixels) and on the benchmark's blob picture, for one or two
zentak builds side by side (alternating rounds, medians), one CPU.

Usage: segm_memory.py --zentak BIN [--zentak BIN ...] --work DIR [--size N]
                      [--rounds N] [--cpu N]

The lists of the builds are compared byte for byte.  Not part of the default
benchmark run.
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys

sys.dont_write_bytecode = True

import numpy as np

import workloads as wl

TIME = "/usr/bin/time"


def patterns(n):
    """The defect pictures (255 background, 0 defect) by name."""
    r, c = np.mgrid[0:n, 0:n]
    pics = {
        "grid (every other pixel of every other row)": (r % 2 == 1) & (c % 2 == 1),
        "checkerboard": (r + c) % 2 == 0,
        "vertical lines, every other column": c % 2 == 1,
        "horizontal lines, every other row": r % 2 == 1,
        "diagonal lines, every 3rd": (c - r) % 3 == 0,
        "vertical strokes of 2, every other column, every 3rd row": (r % 3 != 0) & (c % 2 == 1),
        "combs (teeth joined by a back), every 3rd row": ((r % 3 == 1) & (c % 2 == 1))
        | ((r % 3 == 2) & (c % 2 == 0)),
        "random, 25 % of the pixels": np.random.default_rng(5).random((n, n)) < 0.25,
    }
    return {k: np.where(v, 0, 255).astype(np.uint8) for k, v in pics.items()}


def run(zentak, work, words, cpu):
    """One run of zentak on the control words: (seconds, peak KiB)."""
    with open(os.path.join(work, "segm.ctl"), "w") as f:
        f.write(" ".join(words) + "\nEND\n")
    out = os.path.join(work, ".peak")
    p = subprocess.run(["taskset", "-c", str(cpu), TIME, "-f", "%e %M", "-o", out, zentak,
                        "segm.ctl"], cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if p.returncode != 0:
        raise RuntimeError("zentak %s failed: %d" % (zentak, p.returncode))
    secs, kib = open(out).read().split()[-2:]
    return float(secs), int(kib)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--zentak", action="append", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpu", type=int, default=13)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    n = a.size
    measure = np.random.default_rng(9).integers(0, 256, (n, n), dtype=np.uint8)
    wl.write_tiff(os.path.join(a.work, "measure.tif"), measure)
    cases = []
    for k, (name, pic) in enumerate(patterns(n).items()):
        wl.write_tiff(os.path.join(a.work, "d%d.tif" % k), pic)
        cases.append((name, "d%d.tif" % k, "measure.tif", n * n))
    nat = wl.natural_picture(2048, 2048)
    wl.write_tiff(os.path.join(a.work, "nat2048.tif"), nat)
    wl.write_tiff(os.path.join(a.work, "blobs2048.tif"), wl.blob_picture(2048, 77, 10000, nat))
    cases.append(("benchmark blobs 2048^2 (SEGM_blobs_2048)", "blobs2048.tif", "nat2048.tif",
                  2048 * 2048))
    print("| picture | " + " | ".join("%s MiB, B/px, s" % z for z in a.zentak) + " |")
    print("|---|" + "---|" * len(a.zentak))
    for name, d, m, px in cases:
        res = {z: [] for z in a.zentak}
        for _ in range(a.rounds):
            for b, z in enumerate(a.zentak):
                res[z].append(run(z, a.work, ["SEGMENTATION", d, m, "o%d.lst" % b], a.cpu))
        for b in range(1, len(a.zentak)):
            if not filecmp.cmp(os.path.join(a.work, "o0.lst"),
                               os.path.join(a.work, "o%d.lst" % b), shallow=False):
                raise RuntimeError("lists differ on " + name)
        cells = []
        for z in a.zentak:
            kib = max(k for _, k in res[z])
            secs = statistics.median(s for s, _ in res[z])
            cells.append("%.1f, %.2f, %.2f" % (kib / 1024.0, kib * 1024.0 / px, secs))
        print("| %s | %s |" % (name, " | ".join(cells)), flush=True)


if __name__ == "__main__":
    main()
