#!/usr/bin/python3
# The Python call overhead of the zov module: in one run, rounds of the
# in-process operator (ops_bench, Google Benchmark) and, beside it, the same
# operator called from Python through zov and its scipy / scikit-image peer,
# on the 2048 x 2048 workloads of bench/workloads.py: DILATION 5x5 non-flat,
# OPENING 21x21 non-flat disk, RECGRAY h-dome.  Prints a Markdown table.
#
# Usage: bench/python_bench.py --build DIR [--work DIR] [--rounds N]
#   DIR: a Release build with -DZOV_BENCH=ON (ops_bench and python/zov built).
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workloads  # noqa: E402

CASES = [("DILATION 5x5 non-flat, 2048^2", "DIL_5x5nf_2048"),
         ("OPENING 21x21 non-flat disk, 2048^2", "OPEN_disk21nf_2048"),
         ("RECGRAY h-dome, 2048^2", "RECGRAY_hdome_2048")]


def timed(call, least=5, budget=1.0):
    """Median seconds of calls repeated at least `least` times and for `budget` s."""
    call()
    times, start = [], time.perf_counter()
    while len(times) < least or time.perf_counter() - start < budget:
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def in_process(build, work):
    out = subprocess.run([os.path.join(build, "bench", "ops_bench"), "--work=" + work,
                          "--benchmark_filter=" + "|".join(c[1] for c in CASES),
                          "--benchmark_format=json", "--benchmark_min_time=1"],
                         stdout=subprocess.PIPE, check=True).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    res = {}
    for b in json.loads(out)["benchmarks"]:
        for _, key in CASES:
            if key in b["name"]:
                res[key] = b["real_time"] * scale[b["time_unit"]]
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "work"))
    sys.path.insert(0, os.path.join(build, "python"))
    import zov
    from scipy import ndimage
    from skimage import morphology
    workloads.make_all(work, log=lambda s: print(s, file=sys.stderr))
    nat = zov.read_tiff(os.path.join(work, "nat2048.tif"))
    marker = zov.read_tiff(os.path.join(work, "hdome_marker.tif"))
    se5 = zov.StructuringFunction.from_file(os.path.join(work, "se5nf.txt"))
    disk = zov.StructuringFunction.from_file(os.path.join(work, "disk21nf.txt"))
    nat16 = nat.astype(np.int16)
    out16 = np.empty_like(nat16)
    fp5, w5 = se5.to_footprint()
    fpd, wd = disk.to_footprint()
    ones = np.ones((3, 3))
    ours = {"DIL_5x5nf_2048": lambda: zov.dilation(nat, se5),
            "OPEN_disk21nf_2048": lambda: zov.opening(nat, disk),
            "RECGRAY_hdome_2048": lambda: zov.recgray(marker, nat)}
    peers = {"DIL_5x5nf_2048": ("scipy grey_dilation", lambda: ndimage.grey_dilation(
                 nat16, footprint=fp5, structure=w5, output=out16)),
             "OPEN_disk21nf_2048": ("scipy grey_opening", lambda: ndimage.grey_opening(
                 nat16, footprint=fpd, structure=wd, output=out16)),
             "RECGRAY_hdome_2048": ("scikit-image reconstruction", lambda: morphology.reconstruction(
                 marker, nat, method="dilation", footprint=ones))}
    rows = {key: {"op": [], "py": [], "peer": [], "ratio": []} for _, key in CASES}
    for r in range(args.rounds):
        inproc = in_process(build, work)
        for _, key in CASES:
            py = timed(ours[key])
            peer = timed(peers[key][1], least=3)
            rows[key]["op"].append(inproc[key])
            rows[key]["py"].append(py)
            rows[key]["peer"].append(peer)
            rows[key]["ratio"].append(py / inproc[key])
        print("round %d done" % (r + 1), file=sys.stderr)
    med = statistics.median
    print("| Workload | in-process operator | zov call from Python | Python / in-process | peer | peer time | peer / zov |")
    print("|---|---|---|---|---|---|---|")
    for label, key in CASES:
        x = rows[key]
        print("| %s | %.1f ms | %.1f ms | %.3f | %s | %.1f ms | %.1f |" % (
            label, 1e3 * med(x["op"]), 1e3 * med(x["py"]), med(x["ratio"]), peers[key][0],
            1e3 * med(x["peer"]), med(x["peer"]) / med(x["py"])))


if __name__ == "__main__":
    main()
