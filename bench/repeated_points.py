#!/usr/bin/env python3
"""Whole zentak runs of DILATION of a 512 x 512 picture by structuring functions
whose points repeat or lie out of reach: the line `0 0 5` once and 10^6 times,
10^6 points all outside the picture, and an ordinary 21 x 21 non-flat disk.

    bench/repeated_points.py ZENTAK [--reps N] [--work DIR]

Makes the picture (deterministic, plain Python) and the text files in the
work directory (default: a fresh temporary one), runs each request N times
(default 5) and prints the median and smallest wall time of each, and whether
the outputs that must agree do (the line once and 10^6 times).
"""
import argparse
import hashlib
import os
import random
import statistics
import struct
import subprocess
import tempfile
import time

N = 512


def write_gray_tiff(path, w, h, data):
    """An uncompressed 8-bit gray TIFF, one strip."""
    entries = [
        (256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 8), (259, 3, 1, 1),
        (262, 3, 1, 1), (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, h),
        (279, 4, 1, w * h),
    ]
    ifd_off = 8
    data_off = ifd_off + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_off))
    out += struct.pack("<H", len(entries))
    for tag, typ, cnt, val in entries:
        if tag == 273:
            val = data_off
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, cnt, val, 0)
        else:
            out += struct.pack("<HHII", tag, typ, cnt, val)
    out += struct.pack("<I", 0)
    out += bytes(data)
    with open(path, "wb") as f:
        f.write(out)


def make_work(work):
    rng = random.Random(512)
    pic = bytearray(N * N)
    for r in range(N):
        for c in range(N):
            pic[r * N + c] = (r * 7 + c * 3 + rng.randrange(60)) & 255
    write_gray_tiff(os.path.join(work, "in512.tif"), N, N, pic)
    with open(os.path.join(work, "once.s"), "w") as f:
        f.write("0 0 5\n")
    with open(os.path.join(work, "repeated.s"), "w") as f:
        f.write("0 0 5\n" * 1000000)
    with open(os.path.join(work, "outside.s"), "w") as f:
        lines = []
        for i in range(1000000):
            x = rng.randrange(-3000, 3000)
            y = rng.randrange(-3000, 3000)
            if abs(x) < N and abs(y) < N:
                x += N if x >= 0 else -N
            if x == 255:  # no point may have the x offset 255
                x = 256
            lines.append("%d %d %d\n" % (x, y, rng.randrange(0, 256)))
        f.write("".join(lines))
    with open(os.path.join(work, "disk21.s"), "w") as f:
        for y in range(-10, 11):
            for x in range(-10, 11):
                if x * x + y * y <= 100:
                    f.write("%d %d %d\n" % (x, y, round(2 * (100 - x * x - y * y) ** 0.5)))


def run(zentak, work, fn, out):
    ctl = os.path.join(work, "ctl_" + fn + ".txt")
    with open(ctl, "w") as f:
        f.write("DILATION in512.tif %s %s\nEND\n" % (out, fn))
    t0 = time.perf_counter()
    subprocess.run([zentak, ctl], cwd=work, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zentak")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--work")
    a = ap.parse_args()
    zentak = os.path.abspath(a.zentak)
    work = a.work or tempfile.mkdtemp(prefix="zov-points-")
    os.makedirs(work, exist_ok=True)
    make_work(work)
    cases = [("once.s", "`0 0 5` once"), ("repeated.s", "`0 0 5` x 10^6"),
             ("outside.s", "10^6 points outside"), ("disk21.s", "21 x 21 non-flat disk")]
    digests = {}
    for fn, what in cases:
        out = "out_" + fn.replace(".s", ".tif")
        times = [run(zentak, work, fn, out) for _ in range(a.reps)]
        with open(os.path.join(work, out), "rb") as f:
            digests[fn] = hashlib.sha256(f.read()).hexdigest()[:16]
        print("%-24s median %8.3f s   min %8.3f s   output %s" %
              (what, statistics.median(times), min(times), digests[fn]))
    print("repeated line gives the output of the line once: %s" %
          ("yes" if digests["repeated.s"] == digests["once.s"] else "NO"))


if __name__ == "__main__":
    main()
