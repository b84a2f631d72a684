"""The largest picture: zentak requests on one picture of at least 2^31 pixels
(46341 x 46341 by default), each alone in a run, with its time and peak memory,
and its output checked against the same request run on crops of the input:
the interior of a crop's result equals that part of the whole result.

Usage: largest.py --build DIR --work DIR [--size N] [--cpu N] [--requests R ...]
                  [--as-limit GIB] [--md FILE]

Not part of the default benchmark run nor of CI (bench/run.sh --largest runs
it): it needs about 25 GB of disk and, for the requests that hold the most,
most of a 24 GiB machine.  Every run is limited in address space (--as-limit,
default 20 GiB), so that a request that needs more ends with zentak's "No
memory ..." message instead of waking the kernel's out-of-memory killer.

The picture (largepic.py) has walls of 0 on every 4096th row and column, and
the marker of RECGRAY is the picture - 40: no value can cross a wall, so the
reconstruction of a crop that holds a whole cell with its walls is the whole
reconstruction there.  The other requests reach k pixels (the structuring
function's radius; twice that for OPENING and CLOSING): a crop's result is
compared at least that far from the crop's edges, except at the picture's own
borders.
"""
import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True

import numpy as np

import largepic as lp
import workloads as wl

TIME = "/usr/bin/time"
CELL = 4096
K = 10  # radius of the 21 x 21 spherical cap disk21nf

# request: (control words with {p} the picture and {m} the marker, reach)
REQUESTS = {
    "DILATION": (["{p}", "{o}", "disk21nf.txt"], K),
    "EROSION": (["{p}", "{o}", "disk21nf.txt"], K),
    "OPENING": (["{p}", "{o}", "disk21nf.txt"], 2 * K),
    "CLOSING": (["{p}", "{o}", "disk21nf.txt"], 2 * K),
    "RECGRAY": (["{p}", "{m}", "{o}"], None),
    "MAXIMUM": (["{p}", "{m}", "{o}"], 0),
    "MFSUBTRACTION": (["{p}", "{m}", "{o}", "3"], 0),
    "THRESHOLD": (["{p}", "{o}", "127"], 0),
    "COMPLEMENT": (["{p}", "{o}"], 0),
    "SAMPLING": (["{p}", "{o}"], 0),
    "ID": (["{p}", "{o}"], 0),
}
DEFAULT = ["DILATION", "MAXIMUM", "RECGRAY", "OPENING"]


def walled(b, r0):
    """The band with the walls of 0 on every CELL-th row and column."""
    b = b.copy()
    b[:, ::CELL] = 0
    for i in range(b.shape[0]):
        if (r0 + i) % CELL == 0:
            b[i, :] = 0
    return b


def run(argv, cwd, cpu, as_limit):
    rss = os.path.join(cwd, ".peak")
    full = ["taskset", "-c", str(cpu), "prlimit", "--as=%d" % as_limit, TIME, "-f", "%e %M",
            "-o", rss] + argv
    p = subprocess.run(full, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    secs, kib = open(rss).read().split()[-2:]
    return float(secs), int(kib), p.returncode, p.stdout.decode(errors="replace")


def free_gib():
    for line in open("/proc/meminfo"):
        if line.startswith("MemAvailable:"):
            return int(line.split()[1]) / 2.0 ** 20
    return float("nan")


def crops(n, reach):
    """Crop rectangles (r0, r1, c0, c1): whole cells with their walls for the
    reconstruction; otherwise squares at the top-left corner, inside the
    picture and at the bottom-right corner."""
    if reach is None:
        last = (n - 1) // CELL * CELL
        cells = [(0, 0), (CELL * ((n // CELL) // 2), CELL * ((n // CELL) // 3)), (last, last)]
        return [(r, min(r + CELL + 1, n), c, min(c + CELL + 1, n)) for r, c in cells]
    s = 3000
    mid_r, mid_c = n // 2 - 1234, n // 3 + 567
    return [(0, s, 0, s), (mid_r, mid_r + s, mid_c, mid_c + s), (n - s, n, n - s, n)]


def compare(whole, part, rect, reach, n):
    """Differing pixels between a crop's result and the whole's over the part
    that the crop decides."""
    r0, r1, c0, c1 = rect
    m = reach or 0
    a = m if r0 > 0 else 0
    b = (r1 - r0) - (m if r1 < n else 0)
    c = m if c0 > 0 else 0
    d = (c1 - c0) - (m if c1 < n else 0)
    w = np.asarray(whole[r0 + a:r0 + b, c0 + c:c0 + d])
    return int(np.count_nonzero(w != part[a:b, c:d])), (b - a) * (d - c)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", type=int, default=46341)
    ap.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--requests", nargs="+", default=DEFAULT, choices=sorted(REQUESTS))
    ap.add_argument("--as-limit", type=float, default=20.0, help="GiB of address space per run")
    ap.add_argument("--md", help="also write the table to this file")
    args = ap.parse_args()
    n = args.size
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    zentak = os.path.join(os.path.abspath(args.build), "zentak", "zentak")
    as_limit = int(args.as_limit * 2 ** 30)

    def log(s):
        print(s, flush=True)

    t0 = time.time()
    prefix = "big%d" % n
    raw = os.path.join(work, prefix + ".raw.tif")
    if not os.path.exists(os.path.join(work, prefix + ".tif")):
        log("making the %d x %d picture (%.2f Gpixels)" % (n, n, n * n / 1e9))
        lp.write_raw_tiff(raw, n, n, lambda r0, h: walled(lp.band(n, r0, h), r0))
        lp.lzw(raw, os.path.join(work, prefix + ".tif"))
    lp.make_derived(work, prefix, "marker", lp.marker, keep_raw=True)
    wl.write_fnstr(os.path.join(work, "disk21nf.txt"), wl.se_disk21_nonflat())
    log("pictures ready (%.0f s): %s.tif %.2f GB, %s_marker.tif %.2f GB" % (
        time.time() - t0, prefix, os.path.getsize(os.path.join(work, prefix + ".tif")) / 1e9,
        prefix, os.path.getsize(os.path.join(work, prefix + "_marker.tif")) / 1e9))
    pic = lp.raw_memmap(raw)
    mark = None
    rows = []
    for req in args.requests:
        words, reach = REQUESTS[req]
        avail = free_gib()
        out = "out_%s.tif" % req.lower()
        ctl = "ctl_%s" % req.lower()
        with open(os.path.join(work, ctl), "w") as f:
            f.write(" ".join([req] + [w.format(p=prefix + ".tif", m=prefix + "_marker.tif", o=out)
                                      for w in words] + ["END"]) + "\n")
        log("%s on %d x %d (memory available %.1f GiB) ..." % (req, n, n, avail))
        secs, kib, st, console = run([zentak, ctl], work, args.cpu, as_limit)
        row = dict(req=req, secs=secs, kib=kib, status=st, avail=avail, checks=[])
        rows.append(row)
        log("  %.1f s, peak %.2f GiB (%.2f bytes/pixel), status %d" % (
            secs, kib / 2.0 ** 20, kib * 1024.0 / (n * n), st))
        if st != 0:
            row["note"] = console.strip().split("\n")[-1]
            log("  " + row["note"])
            continue
        if req == "SAMPLING":
            log("  (no crop check for SAMPLING)")
            os.remove(os.path.join(work, out))
            continue
        whole_raw = os.path.join(work, out[:-4] + ".raw.tif")
        subprocess.run(["tiffcp", "-c", "none", "-r", "16", os.path.join(work, out), whole_raw],
                       check=True)
        os.remove(os.path.join(work, out))
        whole = lp.raw_memmap(whole_raw)
        cdir = os.path.join(work, "crops")
        os.makedirs(cdir, exist_ok=True)
        for rect in crops(n, reach):
            r0, r1, c0, c1 = rect
            wl.write_tiff(os.path.join(cdir, "p.tif"), np.ascontiguousarray(pic[r0:r1, c0:c1]))
            if "{m}" in words:
                if mark is None:
                    mark = lp.raw_memmap(os.path.join(work, prefix + "_marker.raw.tif"))
                wl.write_tiff(os.path.join(cdir, "m.tif"), np.ascontiguousarray(mark[r0:r1, c0:c1]))
            with open(os.path.join(cdir, "ctl"), "w") as f:
                f.write(" ".join([req] + [w.format(p="p.tif", m="m.tif", o="o.tif") for w in words]
                                 + ["END"]) + "\n")
            if not os.path.exists(os.path.join(cdir, "disk21nf.txt")):
                os.symlink(os.path.join(work, "disk21nf.txt"), os.path.join(cdir, "disk21nf.txt"))
            p = subprocess.run([zentak, "ctl"], cwd=cdir, stdout=subprocess.DEVNULL)
            if p.returncode != 0:
                raise RuntimeError("zentak %s on the crop %s ended with %d" % (req, rect, p.returncode))
            part = wl.read_tiff(os.path.join(cdir, "o.tif"))
            bad, area = compare(whole, part, rect, reach, n)
            row["checks"].append((rect, bad, area))
            log("  crop rows %d..%d, columns %d..%d: %d of %d pixels differ" % (
                r0, r1 - 1, c0, c1 - 1, bad, area))
        del whole
        os.remove(whole_raw)
    text = table(rows, n, args)
    print()
    print(text)
    if args.md:
        with open(args.md, "w") as f:
            f.write(text)
    bad = [r for r in rows if r["status"] != 0 or any(b for _, b, _ in r["checks"])]
    return 3 if bad else 0


def table(rows, n, args):
    out = ["Picture %d x %d (%d pixels), one request per run on CPU %d, address space limited "
           "to %.1f GiB." % (n, n, n * n, args.cpu, args.as_limit), "",
           "| request | time | peak RSS | bytes/pixel | status | crops checked (pixels differing / compared) |",
           "|---|---|---|---|---|---|"]
    for r in rows:
        checks = "; ".join("%d / %d" % (b, a) for _, b, a in r["checks"]) or r.get("note", "-")
        out.append("| %s | %.1f s | %.2f GiB | %.2f | %d | %s |" % (
            r["req"], r["secs"], r["kib"] / 2.0 ** 20, r["kib"] * 1024.0 / (n * n), r["status"],
            checks))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.exit(main())
