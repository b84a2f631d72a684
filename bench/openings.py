#!/usr/bin/python3
"""openings.py - zentak's OPENING and CLOSING side by side with their peers, in
one run on one CPU (run it under taskset -c N): the operators (ops_bench)
against OpenCV's morphologyEx (one thread) on the same pictures, the whole
requests against `tiffcp -c lzw` of the input, and the peak memory of whole
requests (GNU time, bytes per pixel of the input).  Rounds alternate the order
of ours and the peer; medians and the ratios of each round's medians.

  openings.py --build BUILD --work WORK [--reps N]

WORK holds the workloads of bench.py (nat1024/2048/4096.tif, se3flat.txt,
disk21nf.txt, disk61.s); BUILD a build with ops_bench (-DZOV_BENCH=ON)."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads as wl  # noqa: E402

cv2.setNumThreads(1)


def ops(build, work, name, min_time=0.5):
    out = os.path.join(work, "openings_ops.json")
    argv = [os.path.join(build, "bench", "ops_bench"), "--work=" + work,
            "--benchmark_filter=/%s/" % name, "--benchmark_min_time=%g" % min_time,
            "--benchmark_out=" + out, "--benchmark_out_format=json"]
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        text = f.read()
    b = json.loads(text)["benchmarks"] if text.strip() else []
    return b[0]["real_time"] / 1000.0 if b else float("nan")  # a row this build lacks


def peer(fn, min_time=0.5):
    fn()
    n, t0 = 0, time.perf_counter()
    while True:
        fn()
        n += 1
        t = time.perf_counter() - t0
        if t >= min_time:
            return t / n


def whole(argv, cwd):
    """Wall seconds and peak resident KiB of a whole program run (GNU time)."""
    rss = os.path.join(cwd, ".openings_rss")
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss] + argv, cwd=cwd,
                   stdout=subprocess.DEVNULL, check=True)
    t = time.perf_counter() - t0
    return t, int(open(rss).read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--reps", type=int, default=5)
    a = ap.parse_args()
    work, build = a.work, os.path.abspath(a.build)
    pic = {n: wl.read_tiff(os.path.join(work, "nat%d.tif" % n)) for n in (1024, 2048, 4096)}
    k3 = np.ones((3, 3), np.uint8)
    k61 = wl.disk(30).astype(np.uint8)
    dst = {n: np.empty_like(p) for n, p in pic.items()}
    op_rows = [  # ours (ops_bench), the peer
        ("OPEN_3x3flat_4096", lambda: cv2.morphologyEx(pic[4096], cv2.MORPH_OPEN, k3, dst=dst[4096])),
        ("CLOSE_3x3flat_4096", lambda: cv2.morphologyEx(pic[4096], cv2.MORPH_CLOSE, k3, dst=dst[4096])),
        ("OPEN8_3x3flat_4096", lambda: cv2.morphologyEx(pic[4096], cv2.MORPH_OPEN, k3, dst=dst[4096])),
        ("CLOSE8_3x3flat_4096", lambda: cv2.morphologyEx(pic[4096], cv2.MORPH_CLOSE, k3, dst=dst[4096])),
        ("OPEN_disk61flat_1024", lambda: cv2.morphologyEx(pic[1024], cv2.MORPH_OPEN, k61, dst=dst[1024])),
        ("CLOSE_disk61flat_1024", lambda: cv2.morphologyEx(pic[1024], cv2.MORPH_CLOSE, k61, dst=dst[1024])),
    ]
    zentak = os.path.join(build, "zentak", "zentak")
    req_rows = [  # whole requests: (key, words, input picture)
        ("OPENING 21x21 nf 2048", "OPENING nat2048.tif open_o21.tif disk21nf.txt END", "nat2048"),
        ("CLOSING 21x21 nf 2048", "CLOSING nat2048.tif open_c21.tif disk21nf.txt END", "nat2048"),
        ("OPENING 3x3 flat 4096", "OPENING nat4096.tif open_o3.tif se3flat.txt END", "nat4096"),
        ("CLOSING 3x3 flat 4096", "CLOSING nat4096.tif open_c3.tif se3flat.txt END", "nat4096"),
    ]
    res = {}
    for rep in range(a.reps):
        first_ours = rep % 2 == 0
        for name, fn in op_rows:
            for side in (("ours", "peer") if first_ours else ("peer", "ours")):
                t = ops(build, work, name) if side == "ours" else peer(fn)
                res.setdefault((name, side), []).append(t)
        for key, words, inp in req_rows:
            ctl = os.path.join(work, "openings_ctl.txt")
            for side in (("ours", "peer") if first_ours else ("peer", "ours")):
                if side == "ours":
                    with open(ctl, "w") as f:
                        f.write(words + "\n")
                    t, rss = whole([zentak, ctl], work)
                    res.setdefault((key, "rss"), []).append(rss)
                else:
                    t, _ = whole(["tiffcp", "-c", "lzw", inp + ".tif", "openings_floor.tif"], work)
                res.setdefault((key, side), []).append(t)
    med = {k: statistics.median(v) for k, v in res.items()}
    print("| operator (ops_bench) | ours ms | morphologyEx ms (1 thread) | ratio |")
    print("|---|---|---|---|")
    for name, _ in op_rows:
        o, p = med[(name, "ours")], med[(name, "peer")]
        print("| %s | %.2f | %.2f | %.2f |" % (name, o * 1e3, p * 1e3, o / p))
    print()
    print("| whole request | ours s | tiffcp -c lzw s | ratio | peak RSS MiB | bytes per pixel |")
    print("|---|---|---|---|---|---|")
    for key, _, inp in req_rows:
        o, p = med[(key, "ours")], med[(key, "peer")]
        n = pic[int(inp[3:])].size
        rss = max(res[(key, "rss")]) * 1024
        print("| %s | %.3f | %.3f | %.2f | %.1f | %.2f |" % (key, o, p, o / p, rss / 2**20, rss / n))


if __name__ == "__main__":
    main()
