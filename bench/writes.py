#!/usr/bin/env python3
"""writes.py - the cost of writing outputs safely: whole zentak runs that write
many small outputs (ID of a 64 x 64 picture to N distinct names in one run) and
a few large ones (ID of a 4096 x 4096 picture to 3 names), with the syncs (as
built) and without them (fsync and fdatasync made no-ops by preloading
nosync.c), on the disk of a directory and on tmpfs (/dev/shm).  --old times a
second zentak (say, an older build) the same way, with its own syncs.

  python3 bench/writes.py --zentak build-bench/zentak/zentak [--old OLD] [--reps 5]
         [--small 500] [--disk DIR] [--md FILE]

Prints a table of median wall times (and per output) in milliseconds.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def write_tiff(path, w, h, seed):
    """An uncompressed 8-bit gray TIFF of random pixels, one strip."""
    rng = random.Random(seed)
    pixels = bytes(rng.getrandbits(8) for _ in range(min(w * h, 1 << 16)))
    data = (pixels * (w * h // len(pixels) + 1))[: w * h]
    tags = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 1),
            (273, 4, 8), (277, 3, 1), (278, 4, h), (279, 4, w * h)]
    ifd_at = 8 + len(data)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at) + data)
        f.write(struct.pack("<H", len(tags)))
        for tag, typ, val in tags:
            f.write(struct.pack("<HHI", tag, typ, 1))
            f.write(struct.pack("<HH", val, 0) if typ == 3 else struct.pack("<I", val))
        f.write(struct.pack("<I", 0))


def build_nosync(outdir):
    so = os.path.join(outdir, "nosync.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", os.path.join(HERE, "nosync.c"), "-o", so],
                   check=True)
    return so


def timed(zentak, control, cwd, env):
    t0 = time.perf_counter()
    r = subprocess.run([zentak, control], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"{zentak} {control} in {cwd}: status {r.returncode}")
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zentak", required=True)
    ap.add_argument("--old")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--small", type=int, default=500)
    ap.add_argument("--disk", default=os.path.join(HERE, "..", "build-bench"))
    ap.add_argument("--md")
    a = ap.parse_args()

    os.makedirs(a.disk, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="zov-nosync.")
    nosync = build_nosync(scratch)
    places = [("disk", os.path.abspath(a.disk)), ("tmpfs", "/dev/shm")]
    a.zentak = os.path.abspath(a.zentak)
    variants = [("synced", a.zentak, {}), ("no syncs", a.zentak, {"LD_PRELOAD": nosync})]
    if a.old:
        variants.append(("older build", os.path.abspath(a.old), {}))
    rows = []
    for place, base in places:
        work = tempfile.mkdtemp(prefix="zov-writes.", dir=base)
        write_tiff(os.path.join(work, "small.tif"), 64, 64, 1)
        write_tiff(os.path.join(work, "large.tif"), 4096, 4096, 2)
        with open(os.path.join(work, "many"), "w") as f:
            f.writelines(f"ID small.tif s{i}.tif\n" for i in range(a.small))
            f.write("END\n")
        with open(os.path.join(work, "few"), "w") as f:
            f.writelines(f"ID large.tif L{i}.tif\n" for i in range(3))
            f.write("END\n")
        for name, exe, extra in variants:
            env = dict(os.environ, **extra)
            for control, n in (("many", a.small), ("few", 3)):
                times = []
                for _ in range(a.reps):
                    for e in os.listdir(work):
                        if re.fullmatch(r"[sL][0-9]+\.tif", e):
                            os.unlink(os.path.join(work, e))
                    times.append(timed(exe, control, work, env))
                med = statistics.median(times)
                rows.append((place, name, control, n, med))
                print(f"{place:6} {name:12} {control:5} {n:4} outputs: {med * 1e3:9.1f} ms, "
                      f"{med * 1e3 / n:8.3f} ms each", flush=True)
        shutil.rmtree(work)
    shutil.rmtree(scratch)
    if a.md:
        with open(a.md, "w") as f:
            f.write("| place | build | outputs | run (ms) | per output (ms) |\n|---|---|---|---|---|\n")
            for place, name, control, n, med in rows:
                kind = f"{n} x 64 x 64" if control == "many" else f"{n} x 4096 x 4096"
                f.write(f"| {place} | {name} | {kind} | {med * 1e3:.1f} | {med * 1e3 / n:.3f} |\n")


if __name__ == "__main__":
    main()
