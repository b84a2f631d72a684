#!/usr/bin/python3
"""rec_rounds.py - the reconstruction's whole requests of two builds side by side.

Times, in paired rounds on one CPU, `tiffcp -c lzw` of the mask (the I/O floor),
zentak's RECGRAY request and fennick of each build on the h-dome and spiral
workloads of bench/run.sh (nat2048.tif with hdome_marker.tif; spiral_mask.tif
with spiral_marker.tif), with each run's peak memory from GNU time.  The order
of the runs is reversed every other round.  Prints a Markdown table: medians of
the whole times, medians of the per-round ratios to the floor, and the peak
resident sets; ends with status 3 if an output of the second build differs
from the first build's.

    bench/rec_rounds.py --work build-bench/work --before OLD-BUILD --after NEW-BUILD
                        [--rounds 11] [--cpu 13]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

WORKLOADS = {"h-dome": ("nat2048.tif", "hdome_marker.tif"),
             "spiral": ("spiral_mask.tif", "spiral_marker.tif")}


def run(argv, cpu, work):
    """Wall seconds and peak resident KiB of one run."""
    rss = os.path.join(work, ".rec_rounds_rss")
    t0 = time.perf_counter()
    subprocess.run(["taskset", "-c", cpu, "/usr/bin/time", "-f", "%M", "-o", rss] + argv,
                   cwd=work, stdout=subprocess.DEVNULL, check=True)
    t = time.perf_counter() - t0
    with open(rss) as f:
        return t, int(f.read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True, help="the workloads of bench/run.sh")
    ap.add_argument("--before", required=True, help="build directory of the old tree")
    ap.add_argument("--after", required=True, help="build directory of the new tree")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--cpu", default="13")
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}
    res = {}
    differ = False
    for rnd in range(args.rounds):
        for key, (mask, marker) in WORKLOADS.items():
            tag = key.replace("-", "")
            jobs = [("tiffcp", "", ["tiffcp", "-c", "lzw", mask, "rr_floor_%s.tif" % tag])]
            for b, path in builds.items():
                zc, fc = "rr_z_%s_%s.ctl" % (b, tag), "rr_f_%s_%s.ctl" % (b, tag)
                with open(os.path.join(work, zc), "w") as f:
                    f.write("RECGRAY %s %s rr_z_%s_%s.tif END\n" % (mask, marker, b, tag))
                with open(os.path.join(work, fc), "w") as f:
                    f.write("%s %s rr_f_%s_%s.tif\n" % (mask, marker, b, tag))
                jobs.append(("zentak RECGRAY", b, [os.path.join(path, "zentak", "zentak"), zc]))
                jobs.append(("fennick", b, [os.path.join(path, "fennick", "fennick"), fc]))
            if rnd % 2:
                jobs.reverse()
            got = {(p, b): run(argv, args.cpu, work) for p, b, argv in jobs}
            floor = got[("tiffcp", "")][0]
            for (p, b), (t, rss) in got.items():
                d = res.setdefault((key, p, b), {"t": [], "ratio": [], "rss": []})
                d["t"].append(t)
                d["ratio"].append(t / floor)
                d["rss"].append(rss)
            for p in ("z", "f"):
                names = ["rr_%s_%s_%s.tif" % (p, b, tag) for b in ("before", "after")]
                blobs = [open(os.path.join(work, n), "rb").read() for n in names]
                if blobs[0] != blobs[1]:
                    differ = True
                    print("output differs: %s and %s" % tuple(names))
    med = statistics.median
    print("| workload, 2048^2 | program | tree | whole (median) | whole / tiffcp (median) | "
          "per-round range | peak RSS | bytes per pixel |")
    print("|---|---|---|---|---|---|---|---|")
    for key in WORKLOADS:
        for p, b in (("tiffcp", ""), ("zentak RECGRAY", "before"), ("zentak RECGRAY", "after"),
                     ("fennick", "before"), ("fennick", "after")):
            d = res[(key, p, b)]
            rss = med(d["rss"])
            print("| %s | %s | %s | %.1f ms | %s | %s | %.1f MiB | %.3f |" % (
                key, p, b or "-", 1000 * med(d["t"]),
                "%.3f" % med(d["ratio"]) if b else "1",
                "%.2f-%.2f" % (min(d["ratio"]), max(d["ratio"])) if b else "-",
                rss / 1024, rss * 1024 / 2048 ** 2))
    return 3 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
