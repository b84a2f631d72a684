"""Every core: whole requests on one large picture at several thread counts,
beside libvips, tiffcp and OpenCV, and zov in process.

Usage: threads.py --build DIR --work DIR [--size N] [--threads 1 2 4 8 15]
                  [--reps N] [--old-build DIR] [--md FILE] [--plot PNG]

For every thread count T each zentak request runs alone (the request and
END) with ZOV_THREADS=T on the CPUs 0 .. T-1 (taskset), under GNU time: the
best wall time of --reps runs and the peak memory in bytes per pixel of one
input.  Its output is compared with the output at one thread (they must be the
same bytes).  The peers on the same CPUs: `vips` with VIPS_CONCURRENCY=T
(flat dilation and erosion by `vips rank`, the 21 x 21 square as the
separable pair `rank 21 1` then `rank 1 21`, since this version's `rank` is
wrong for windows of 10 x 10 and larger; ID as `vips copy` to LZW), whose
outputs are compared with ours; `tiffcp -c lzw` (one thread) beside ID.  In
process: zov's dilation and opening at threads=T against cv2.dilate and
cv2.morphologyEx (one thread in Debian's build), and zov from T Python
threads, each with a 4096 x 4096 picture of its own, against one thread
doing the same pictures in turn.  --old-build: the same requests by another
build at ZOV_THREADS=1 (a build from before the threads), run for run in turn
with this build's one-thread runs, as ratios.

The pictures are those of memory.py (largepic.py): made once per size in the
work directory.  Not part of the default benchmark run (bench/run.sh
--threads runs it).
"""
import argparse
import concurrent.futures
import filecmp
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True

import numpy as np

import largepic as lp
import workloads as wl

TIME = "/usr/bin/time"

# (key, title, program, control words; {p} the picture's prefix, {o} the output)
REQUESTS = [
    ("ID", "ID", "zentak", ["ID", "{p}.tif", "{o}.tif"]),
    ("DIL3", "DILATION flat 3x3", "zentak", ["DILATION", "{p}.tif", "{o}.tif", "flat3.txt"]),
    ("ERO3", "EROSION flat 3x3", "zentak", ["EROSION", "{p}.tif", "{o}.tif", "flat3.txt"]),
    ("DIL21", "DILATION flat 21x21", "zentak", ["DILATION", "{p}.tif", "{o}.tif", "square21.txt"]),
    ("ERO21", "EROSION flat 21x21", "zentak", ["EROSION", "{p}.tif", "{o}.tif", "square21.txt"]),
    ("DIL21C", "DILATION 21x21 cap", "zentak", ["DILATION", "{p}.tif", "{o}.tif", "cap21.txt"]),
    ("OPEN21C", "OPENING 21x21 cap", "zentak", ["OPENING", "{p}.tif", "{o}.tif", "cap21.txt"]),
    ("CLOSE21C", "CLOSING 21x21 cap", "zentak", ["CLOSING", "{p}.tif", "{o}.tif", "cap21.txt"]),
    ("MAX", "MAXIMUM", "zentak", ["MAXIMUM", "{p}.tif", "{p}_marker.tif", "{o}.tif"]),
    ("MFSUB", "MFSUBTRACTION", "zentak", ["MFSUBTRACTION", "{p}.tif", "{p}_marker.tif", "{o}.tif",
                                          "1"]),
    ("THR", "THRESHOLD", "zentak", ["THRESHOLD", "{p}.tif", "{o}.tif", "127"]),
    ("COMP", "COMPLEMENT", "zentak", ["COMPLEMENT", "{p}.tif", "{o}.tif"]),
    ("RECGRAY", "RECGRAY h-dome", "zentak", ["RECGRAY", "{p}.tif", "{p}_marker.tif", "{o}.tif"]),
    ("FENNICK", "fennick h-dome", "fennick", ["{p}.tif", "{p}_marker.tif", "{o}.tif"]),
    ("SEGM", "SEGMENTATION", "zentak", ["SEGMENTATION", "{p}_defects.tif", "{p}.tif", "{o}.lst"]),
]

# Our request and the vips commands that compute the same picture ({i} input, {o} output).
LZW = "[compression=lzw]"
VIPS = {
    "ID": [["copy", "{i}", "{o}" + LZW]],
    "DIL3": [["rank", "{i}", "{o}" + LZW, "3", "3", "8"]],
    "ERO3": [["rank", "{i}", "{o}" + LZW, "3", "3", "0"]],
    "DIL21": [["rank", "{i}", "{o}.v", "21", "1", "20"],
              ["rank", "{o}.v", "{o}" + LZW, "1", "21", "20"]],
    "ERO21": [["rank", "{i}", "{o}.v", "21", "1", "0"],
              ["rank", "{o}.v", "{o}" + LZW, "1", "21", "0"]],
}


def cpus(t):
    return "0-%d" % (t - 1) if t > 1 else "0"


def run_timed(argv, cwd, t, env_extra):
    """Runs argv on the CPUs 0 .. t-1 under GNU time: (seconds, peak KiB)."""
    rss = os.path.join(cwd, ".peak")
    env = dict(os.environ, **env_extra)
    p = subprocess.run(["taskset", "-c", cpus(t), TIME, "-f", "%e %M", "-o", rss] + argv,
                       cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError("%s ended with %d: %s" % (argv, p.returncode, p.stderr[-400:]))
    secs, kib = open(rss).read().split()[-2:]
    return float(secs), int(kib)


def request_argv(build, work, key, prog, words, prefix, out):
    ctl = os.path.join(work, "thr_%s.ctl" % key)
    text = [w.format(p=prefix, o=out) for w in words]
    with open(ctl, "w") as f:
        f.write(" ".join(text + (["END"] if prog == "zentak" else [])) + "\n")
    exe = os.path.join(build, prog, prog)
    return [exe, os.path.basename(ctl)]


def output_name(key, words):
    return [w for w in words if "{o}" in w][0]


def best(fn, reps):
    runs = [fn() for _ in range(reps)]
    return min(r[0] for r in runs), max(r[1] for r in runs)


def same_picture(a, b):
    import cv2
    x = cv2.imread(a, cv2.IMREAD_UNCHANGED)
    y = cv2.imread(b, cv2.IMREAD_UNCHANGED)
    return x is not None and y is not None and x.shape == y.shape and bool((x == y).all())


def whole_requests(args, work, prefix, n, log):
    res = {}  # (key, t) -> (seconds, peak KiB)
    peers = {}  # (key, t) -> seconds
    same = {}  # key -> outputs identical across counts
    agree = {}  # key -> vips output equal to ours
    old = {}  # key -> seconds of the other build at one thread
    for key, title, prog, words in REQUESTS:
        if args.only and key not in args.only:
            continue
        out1 = "thr_%s_t1" % key
        for t in args.threads:
            out = "thr_%s_t%d" % (key, t)
            argv = request_argv(args.build, work, key, prog, words, prefix, out)
            if t == 1 and args.old_build:
                # The other build in turn with this one, run for run, so that
                # both meet the same state of the machine.
                oargv = request_argv(args.old_build, work, key + "_old", prog, words, prefix,
                                     out1 + "_old")
                runs = []
                for _ in range(args.reps):
                    runs.append((run_timed(argv, work, 1, {"ZOV_THREADS": "1"}),
                                 run_timed(oargv, work, 1, {"ZOV_THREADS": "1"})))
                res[key, t] = (min(a[0] for a, _ in runs), max(a[1] for a, _ in runs))
                old[key] = min(b[0] for _, b in runs)
                log("  %-22s other build, 1 thread %.2f s" % (title, old[key]))
            else:
                res[key, t] = best(lambda: run_timed(argv, work, t, {"ZOV_THREADS": str(t)}),
                                   args.reps)
            ext = ".lst" if key == "SEGM" else ".tif"
            if t != args.threads[0]:
                ok = filecmp.cmp(os.path.join(work, out1 + ext), os.path.join(work, out + ext),
                                 shallow=False)
                same[key] = same.get(key, True) and ok
                os.remove(os.path.join(work, out + ext))
            if key in VIPS:
                vo = os.path.join(work, "vips_%s_t%d.tif" % (key, t))
                steps = [[w.format(i=prefix + ".tif", o=vo) for w in s] for s in VIPS[key]]

                def vips():
                    total, peak = 0.0, 0
                    for s in steps:
                        sec, kib = run_timed(["vips"] + s, work, t, {"VIPS_CONCURRENCY": str(t)})
                        total += sec
                        peak = max(peak, kib)
                    return total, peak
                peers[key, t] = best(vips, args.reps)[0]
                if key not in agree:
                    agree[key] = same_picture(os.path.join(work, out1 + ext), vo)
                for f in (vo, vo + ".v"):
                    if os.path.exists(f):
                        os.remove(f)
            if key == "ID":
                peers["tiffcp", t] = best(lambda: run_timed(
                    ["tiffcp", "-c", "lzw", prefix + ".tif", "thr_tiffcp.tif"], work, 1, {}),
                    args.reps)[0] if t == args.threads[0] else peers["tiffcp", args.threads[0]]
            log("  %-22s %2d threads %7.2f s %8.0f MiB%s" % (
                title, t, res[key, t][0], res[key, t][1] / 1024.0,
                "   vips %.2f s" % peers[key, t] if (key, t) in peers else ""))
        for f in os.listdir(work):
            if f.startswith("thr_%s_" % key) or f == "thr_tiffcp.tif":
                os.remove(os.path.join(work, f))
    return res, peers, same, agree, old


def timed_call(fn, reps):
    """The best of reps timed calls after one that is not timed."""
    fn()
    best_t = None
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        dt = time.perf_counter() - t0
        best_t = dt if best_t is None else min(best_t, dt)
    return best_t


def in_process(args, work, prefix, log):
    """zov against OpenCV on the picture, and zov from several Python threads."""
    sys.path.insert(0, os.path.join(args.build, "python"))
    import cv2
    import zov
    cv2.setNumThreads(1)
    a = zov.read_tiff(os.path.join(work, prefix + ".tif"))
    a = np.ascontiguousarray(a)
    rows = {}
    cases = [("dilation flat 3x3", 3, False), ("dilation flat 21x21", 21, False),
             ("opening flat 3x3", 3, True), ("opening flat 21x21", 21, True)]
    for title, k, opening in cases:
        fs = zov.square(k)
        ker = np.ones((k, k), np.uint8)
        if opening:
            cvt = timed_call(lambda: cv2.morphologyEx(a, cv2.MORPH_OPEN, ker), args.reps)
            ours = lambda t: zov.opening(a, fs, threads=t)  # noqa: E731
        else:
            cvt = timed_call(lambda: cv2.dilate(a, ker), args.reps)
            ours = lambda t: zov.dilation(a, fs, threads=t)  # noqa: E731
        ref = ours(1)
        for t in args.threads:
            os.sched_setaffinity(0, range(t))
            sec = timed_call(lambda: ours(t), args.reps)
            if t != 1 and not np.array_equal(ours(t), ref):
                raise RuntimeError("zov %s differs at %d threads" % (title, t))
            rows[title, t] = (sec, cvt)
            log("  zov %-20s %2d threads %6.3f s   cv2 %6.3f s" % (title, t, sec, cvt))
        os.sched_setaffinity(0, range(os.cpu_count()))
    # Several Python threads, each its own 4096 x 4096 picture, one thread per call.
    pics = [np.ascontiguousarray(np.roll(a[:4096, :4096], 37 * i, axis=1)) for i in range(8)]
    cap = zov.StructuringFunction.from_file(os.path.join(work, "cap21.txt"))
    serial = timed_call(lambda: [zov.dilation(p, cap, threads=1) for p in pics], args.reps)
    many = {}
    for t in args.threads:
        os.sched_setaffinity(0, range(t))
        with concurrent.futures.ThreadPoolExecutor(t) as ex:
            sec = timed_call(lambda: list(ex.map(lambda p: zov.dilation(p, cap, threads=1), pics)),
                             args.reps)
        many[t] = sec
        log("  zov 8 pictures of 4096^2, %2d Python threads: %.3f s (one thread %.3f s)"
            % (t, sec, serial))
    os.sched_setaffinity(0, range(os.cpu_count()))
    return rows, serial, many


def report(args, n, res, peers, same, agree, old, zrows, serial, many):
    ts = args.threads
    out = ["Pictures of %d x %d (LZW); best of %d runs on the CPUs 0 .. T-1 (taskset), "
           "ZOV_THREADS=T; speed-up against 1 thread of this build." % (n, n, args.reps), "",
           "| request | " + " | ".join("%d thr" % t for t in ts) + " | speed-up at %d | "
           "outputs same | peak B/px at %d |" % (ts[-1], ts[-1]),
           "|---|" + "---|" * (len(ts) + 3)]
    px = n * n
    for key, title, _, _ in REQUESTS:
        if (key, ts[0]) not in res:
            continue
        cells = ["%.2f s" % res[key, t][0] for t in ts]
        sp = res[key, ts[0]][0] / res[key, ts[-1]][0]
        peak = res[key, ts[-1]][1] * 1024.0 / px
        out.append("| %s | %s | %.2f | %s | %.2f |" % (
            title, " | ".join(cells), sp, "yes" if same.get(key, True) else "NO", peak))
    out += ["", "Beside the peers on the same CPUs (ours / theirs; below 1: ours is faster):", "",
            "| request | peer | " + " | ".join("%d thr" % t for t in ts) + " | same output |",
            "|---|---|" + "---|" * (len(ts) + 1)]
    for key, title, _, _ in REQUESTS:
        if key in VIPS and (key, ts[0]) in peers:
            cells = ["%.2f" % (res[key, t][0] / peers[key, t]) for t in ts]
            out.append("| %s | vips | %s | %s |" % (title, " | ".join(cells),
                                                     "yes" if agree.get(key) else "NO"))
    if ("tiffcp", ts[0]) in peers:
        cells = ["%.2f" % (res["ID", t][0] / peers["tiffcp", ts[0]]) for t in ts]
        out.append("| ID | tiffcp -c lzw (1 thread, %.2f s) | %s | - |" % (
            peers["tiffcp", ts[0]], " | ".join(cells)))
    if zrows:
        out += ["", "In process (zov at threads=T / OpenCV at one thread):", "",
                "| call | cv2 | " + " | ".join("%d thr" % t for t in ts) + " |",
                "|---|---|" + "---|" * len(ts)]
        for title in dict.fromkeys(k for k, _ in zrows):
            cvt = zrows[title, ts[0]][1]
            out.append("| %s | %.3f s | %s |" % (title, cvt, " | ".join(
                "%.2f" % (zrows[title, t][0] / cvt) for t in ts)))
        out += ["", "zov from T Python threads, 8 pictures of 4096 x 4096 (dilation by the 21x21 "
                "cap, threads=1 each): one thread %.3f s; " % serial + ", ".join(
                    "%d: %.2f x" % (t, serial / many[t]) for t in ts) + "."]
    if old:
        out += ["", "ZOV_THREADS=1 against the other build (%s), this / that: " % args.old_build +
                ", ".join("%s %.3f" % (k, res[k, 1][0] / old[k]) for k in old if (k, 1) in res) +
                "."]
    return "\n".join(out) + "\n"


def plot(args, res, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    ts = args.threads
    fig, ax = plt.subplots(figsize=(7, 5))
    styles = ["-", "--", ":"]
    for i, (key, title, _, _) in enumerate(REQUESTS):
        if (key, ts[0]) in res:
            ax.plot(ts, [res[key, ts[0]][0] / res[key, t][0] for t in ts], marker="os^"[i // 10],
                    linestyle=styles[i // 10], label=title)
    ax.plot(ts, ts, "k:", label="ideal")
    ax.set_xlabel("threads (ZOV_THREADS, CPUs 0 .. T-1)")
    ax.set_ylabel("speed-up against one thread")
    ax.legend(fontsize=7)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", type=int, default=16384)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 15])
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--only", nargs="*", help="only these request keys")
    ap.add_argument("--old-build", help="a build to compare at one thread")
    ap.add_argument("--no-python", action="store_true", help="skip the in-process part")
    ap.add_argument("--md", help="also write the tables to this file")
    ap.add_argument("--plot", help="speed-up against threads, as a PNG")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.old_build:
        args.old_build = os.path.abspath(args.old_build)
    if args.threads[0] != 1:
        args.threads = [1] + args.threads
    work = os.path.join(os.path.abspath(args.work), "threads%d" % args.size)
    os.makedirs(work, exist_ok=True)

    def log(s):
        print(s, flush=True)
    prefix = lp.make_request_pictures(work, args.size, log)
    wl.write_fnstr(os.path.join(work, "flat3.txt"), wl.se_3x3_flat())
    wl.write_fnstr(os.path.join(work, "square21.txt"),
                   [(x, y, 0) for y in range(-10, 11) for x in range(-10, 11)])
    wl.write_fnstr(os.path.join(work, "cap21.txt"), wl.se_disk21_nonflat())
    res, peers, same, agree, old = whole_requests(args, work, prefix, args.size, log)
    zrows, serial, many = ({}, 0.0, {}) if args.no_python else in_process(args, work, prefix, log)
    text = report(args, args.size, res, peers, same, agree, old, zrows, serial, many)
    print()
    print(text)
    if args.md:
        with open(args.md, "w") as f:
            f.write(text)
    if args.plot:
        plot(args, res, args.plot)
    return 0 if all(same.values()) else 3


if __name__ == "__main__":
    sys.exit(main())
