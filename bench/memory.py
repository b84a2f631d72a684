"""Peak memory of every zentak request on one square picture, in bytes per
input pixel: each request alone in a run of its own (the request and END),
under GNU time (`/usr/bin/time -f %M`), on one CPU.

Usage: memory.py --build DIR --work DIR [--size N ...] [--cpu N] [--md FILE]

The pictures are made once per size in the work directory (largepic.py): a
natural-looking picture, the h-dome marker (picture - 40), a defect picture
(the picture's dark parts as defects on a background of 255), and the
half-size picture that RECONSTRUCTION and BLOCKING double.  Not part of the
default benchmark run (bench/run.sh --memory runs it).
"""
import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True

import largepic as lp
import workloads as wl

TIME = "/usr/bin/time"


def peak_run(argv, cwd, cpu):
    """Runs argv in cwd on one CPU under GNU time: (seconds, peak KiB, status)."""
    rss_file = os.path.join(cwd, ".peak_rss")
    full = ["taskset", "-c", str(cpu), TIME, "-f", "%e %M", "-o", rss_file] + argv
    p = subprocess.run(full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    secs, kib = open(rss_file).read().split()[-2:]
    return float(secs), int(kib), p.returncode


# (request, control words after the keyword; {p} the picture's prefix)
REQUESTS = [
    ("DILATION", ["{p}.tif", "o_dil.tif", "disk21nf.txt"]),
    ("EROSION", ["{p}.tif", "o_ero.tif", "disk21nf.txt"]),
    ("OPENING", ["{p}.tif", "o_open.tif", "disk21nf.txt"]),
    ("CLOSING", ["{p}.tif", "o_close.tif", "disk21nf.txt"]),
    ("MAXIMUM", ["{p}.tif", "{p}_marker.tif", "o_max.tif"]),
    ("MINIMUM", ["{p}.tif", "{p}_marker.tif", "o_min.tif"]),
    ("MFSUBTRACTION", ["{p}.tif", "{p}_marker.tif", "o_mfs.tif", "2"]),
    ("THRESHOLD", ["{p}.tif", "o_thr.tif", "127"]),
    ("COMPLEMENT", ["{p}.tif", "o_cmp.tif"]),
    ("SAMPLING", ["{p}.tif", "o_smp.tif"]),
    ("RECONSTRUCTION", ["{p}_half.tif", "o_rec.tif"]),
    ("BLOCKING", ["{p}_half.tif", "o_blk.tif"]),
    ("RECGRAY", ["{p}.tif", "{p}_marker.tif", "o_recgray.tif"]),
    ("SEGMENTATION", ["{p}_defects.tif", "{p}.tif", "o_segm.lst"]),
    ("EVALUATION", ["o_segm.lst", "o_segm.lst", "o_eval.val"]),
    ("ID", ["{p}.tif", "o_id.tif"]),
]


def input_pixels(req, n):
    """Pixels of the request's (first) input picture; 0 for the lists."""
    if req in ("RECONSTRUCTION", "BLOCKING"):
        return (n // 2) ** 2
    return 0 if req == "EVALUATION" else n * n


def measure(build, work, n, cpu, log, only=None):
    """Answers [(request, seconds, peak KiB, bytes per input pixel)] and the baseline KiB."""
    prefix = lp.make_request_pictures(work, n, log)
    wl.write_fnstr(os.path.join(work, "disk21nf.txt"), wl.se_disk21_nonflat())
    zentak = os.path.join(build, "zentak", "zentak")
    with open(os.path.join(work, "mem_base.ctl"), "w") as f:
        f.write("END\n")
    _, base, _ = peak_run([zentak, "mem_base.ctl"], work, cpu)
    rows = []
    for req, words in REQUESTS:
        if only and req not in only:
            continue
        ctl = os.path.join(work, "mem_%s.ctl" % req)
        with open(ctl, "w") as f:
            f.write(" ".join([req] + [w.format(p=prefix) for w in words] + ["END"]) + "\n")
        secs, kib, st = peak_run([zentak, os.path.basename(ctl)], work, cpu)
        if st != 0:
            raise RuntimeError("zentak %s on %d^2 ended with status %d" % (req, n, st))
        px = input_pixels(req, n)
        bpp = kib * 1024.0 / px if px else float("nan")
        rows.append((req, secs, kib, bpp))
        log("  %-15s %7.2f s  %9.1f MiB  %s B/px" % (req, secs, kib / 1024.0,
                                                       "-" if px == 0 else "%.2f" % bpp))
    for f in os.listdir(work):
        if f.startswith("o_") and f != "o_segm.lst":
            os.remove(os.path.join(work, f))
    return rows, base


def table(results, base):
    sizes = sorted(results)
    out = ["| request | " + " | ".join("%d^2: peak, bytes/pixel" % n for n in sizes) + " |",
           "|---|" + "---|" * len(sizes)]
    reqs = [r for r, _, _, _ in results[sizes[0]]]
    for i, req in enumerate(reqs):
        cells = []
        for n in sizes:
            _, _, kib, bpp = results[n][i]
            cells.append("%.0f MiB, %s" % (kib / 1024.0, "-" if bpp != bpp else "%.2f" % bpp))
        out.append("| %s | %s |" % (req, " | ".join(cells)))
    out.append("")
    out.append("Baseline (a run of END alone): %.1f MiB. RECONSTRUCTION and BLOCKING: per pixel of "
               "their input, the half-size picture; EVALUATION: the list of SEGMENTATION against "
               "itself (no picture)." % (base / 1024.0))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", type=int, nargs="+", default=[4096, 8192])
    ap.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--only", nargs="*", help="only these requests")
    ap.add_argument("--md", help="also write the table to this file")
    args = ap.parse_args()
    results, base = {}, 0
    for n in args.size:
        d = os.path.join(os.path.abspath(args.work), "mem%d" % n)
        os.makedirs(d, exist_ok=True)
        print("%d x %d:" % (n, n), flush=True)
        results[n], base = measure(os.path.abspath(args.build), d, n, args.cpu,
                                   lambda s: print(s, flush=True), args.only)
    text = table(results, base)
    print()
    print(text)
    if args.md:
        with open(args.md, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
