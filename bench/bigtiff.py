"""The largest LZW picture: zentak writes a 60000 x 60000 picture of noise
(by default), whose LZW file passes the 4 GiB of a classic TIFF, as a BigTIFF.

Usage: bigtiff.py --build DIR --work DIR [--size N] [--seed S] [--keep]

The noise is an uncompressed 8-bit classic TIFF made here band by band (it
fits a classic file: 3.6 GB, one strip), then `ID noise.tif out.tif` is run by zentak,
whose output is LZW.  Reported: zentak's time and peak memory, the sizes, the
header of out.tif (BigTIFF or classic), and whether the picture read back from
out.tif through the toolkit's own reader (the zov module's read_tiff, which
is ReadTiff) equals the noise, compared band by band against the uncompressed
input.  Status 0 when zentak succeeded, the file is a BigTIFF only if it passes
4 GiB, and the picture read back is the noise.  Not part of CI nor of the default benchmark run (bench/run.sh
--bigtiff runs it): it needs about 17 GB of disk while the write copies its
first 4 GiB, and about 8 GB of memory for the read back.
"""
import argparse
import os
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True

import numpy as np

TIME = "/usr/bin/time"
BAND = 1024  # rows of noise made at a time
DATA = 4096  # where the pixels of the uncompressed input begin


def noise_band(n, r0, h, seed):
    rng = np.random.default_rng(seed * 1000003 + r0)
    return rng.integers(0, 256, (h, n), dtype=np.uint8)


def write_noise(path, n, seed):
    """An uncompressed 8-bit classic TIFF of n x n noise in one strip, its pixels
    from byte DATA on (an n x n picture up to 65535 fits: 65535^2 < 4 GiB)."""
    tags = [(256, 4, 1, n), (257, 4, 1, n), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
            (273, 4, 1, DATA), (277, 3, 1, 1), (278, 4, 1, n), (279, 4, 1, n * n),
            (284, 3, 1, 1)]
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(tags)))
        for tag, typ, count, value in tags:
            if typ == 3:
                f.write(struct.pack("<HHIHH", tag, typ, count, value, 0))
            else:
                f.write(struct.pack("<HHII", tag, typ, count, value))
        f.write(struct.pack("<I", 0))
        f.write(b"\0" * (DATA - f.tell()))
        for r0 in range(0, n, BAND):
            f.write(noise_band(n, r0, min(BAND, n - r0), seed).tobytes())


def header(path):
    with open(path, "rb") as f:
        h = f.read(16)
    if h[:4] == b"II*\0":
        return "classic TIFF"
    if h[:4] == b"II+\0" and struct.unpack("<HH", h[4:8]) == (8, 0):
        return "BigTIFF"
    return "unknown header %r" % h[:8]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", type=int, default=60000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the pictures afterwards")
    args = ap.parse_args()
    n = args.size
    os.makedirs(args.work, exist_ok=True)
    noise = os.path.join(args.work, "noise.tif")
    out = os.path.join(args.work, "out.tif")
    zentak = os.path.join(args.build, "zentak", "zentak")

    t0 = time.monotonic()
    write_noise(noise, n, args.seed)
    print("noise %d x %d: %d bytes, made in %.1f s" % (n, n, os.path.getsize(noise),
                                                        time.monotonic() - t0), flush=True)

    with open(os.path.join(args.work, "ctl"), "w") as f:
        f.write("ID noise.tif out.tif END\n")
    peak = os.path.join(args.work, ".peak")
    p = subprocess.run([TIME, "-f", "%e %M", "-o", peak, zentak, "ctl"], cwd=args.work,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    secs, kib = open(peak).read().split()[-2:]
    transcript = p.stdout.decode(errors="replace")
    print("zentak ID: status %d, %s s, peak %.2f GiB" % (p.returncode, secs, int(kib) / 2.0 ** 20))
    print("transcript ends: %r" % transcript[-60:])
    if p.returncode != 0:
        return 1
    size = os.path.getsize(out)
    kind = header(out)
    print("out.tif: %d bytes (%.3f GiB; 4 GiB = %d), %s" % (size, size / 2.0 ** 30, 1 << 32, kind))
    # A classic file whenever it fits, a BigTIFF only when it does not.
    right_kind = kind == ("BigTIFF" if size > (1 << 32) - 1 else "classic TIFF")
    left = sorted(f for f in os.listdir(args.work) if ".tmp." in f)
    print("temporary files left: %s" % (left or "none"))

    sys.path.insert(0, os.path.join(args.build, "python"))
    import zov  # noqa: E402
    t0 = time.monotonic()
    back = np.asarray(zov.read_tiff(out))
    read_s = time.monotonic() - t0
    raw = np.memmap(noise, np.uint8, "r", DATA, (n, n))
    equal = back.shape == raw.shape
    for r0 in range(0, n, 4096):
        if not equal:
            break
        equal = np.array_equal(back[r0:r0 + 4096], raw[r0:r0 + 4096])
    print("read back through the toolkit's reader in %.1f s: %s" % (
        read_s, "equal to the noise" if equal else "DIFFERENT"))
    del back, raw
    if not args.keep:
        for f in (noise, out):
            os.unlink(f)
    return 0 if equal and right_kind else 1


if __name__ == "__main__":
    sys.exit(main())
