"""The benchmark of the toolkit against the libraries researchers use.

Runs every request of the toolkit as a whole program (zentak with a control
file, fennick, tetran and dualan with one record) and times its operator
in-process (ops_bench, Google Benchmark), and in the same run, alternating with
it, the peer that does the same work, timed in-process in this Python process
(imports excluded): scipy.ndimage, OpenCV (one thread), scikit-image, and
libtiff's `tiffcp -c lzw` as the I/O floor.  Before timing, it checks that ours
and the peer compute the same function: on random 64 x 64 pictures, and on the
full workloads in the first timed round.

Usage: bench.py --build DIR --work DIR [--reps N] [--quick] [--md FILE] [--cpu N]
"""
import argparse
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import cv2
import numpy as np
import scipy
import scipy.ndimage as ndi
import skimage
from skimage.morphology import reconstruction

import workloads as wl

cv2.setNumThreads(1)  # the peers on one thread, as the toolkit's programs run

DEVNULL = subprocess.DEVNULL


# ---- Running programs ------------------------------------------------------------------

TIME = "/usr/bin/time"  # GNU time (package time): the child's peak resident set size


def run_program(argv, cwd, stdout=DEVNULL):
    """Runs a program to its end; answers (wall seconds, peak resident KiB,
    exit status).  The peak comes from GNU time, a small process that starts
    the program: a child forked straight from this large Python process would
    count this process's pages in its peak.  Without GNU time it is getrusage
    of the child (an upper bound)."""
    rss_file = os.path.join(cwd, ".peak_rss")
    use_time = os.access(TIME, os.X_OK)
    full = [TIME, "-f", "%M", "-o", rss_file] + argv if use_time else argv
    t0 = time.perf_counter()
    p = subprocess.Popen(full, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    err = p.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(p.pid, 0)
    t1 = time.perf_counter()
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    rss = usage.ru_maxrss
    if use_time:
        rss = int(open(rss_file).read().split()[-1])  # GNU time exits with the program's status
    if err.strip():
        sys.stderr.write(err)
    return t1 - t0, rss, p.returncode


def write_control(work, name, words):
    with open(os.path.join(work, name), "w") as f:
        f.write(" ".join(words) + "\n")
    return name


def ops_runs(build, work, names, min_time, reps=1):
    """Our operator times in seconds from one run of ops_bench for the
    benchmarks names, each of them reps times (the runs of all of them in a
    random order when more than one, Google Benchmark's random interleaving),
    min_time each: a list of the runs' times for every name."""
    out = os.path.join(work, "ops_bench.json")
    pattern = "^(%s)/manual_time$" % "|".join(re.escape(n) for n in names)
    argv = [os.path.join(build, "bench", "ops_bench"), "--work=" + work,
            "--benchmark_filter=" + pattern, "--benchmark_min_time=%g" % min_time,
            "--benchmark_out=" + out, "--benchmark_out_format=json"]
    if reps > 1:
        argv += ["--benchmark_repetitions=%d" % reps, "--benchmark_enable_random_interleaving=true"]
    r = subprocess.run(argv, stdout=DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("ops_bench %s failed: %s" % (" ".join(names), r.stderr.decode()))
    with open(out) as f:
        data = json.load(f)
    runs = {n: [] for n in names}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        if "error_message" in b:
            raise RuntimeError("ops_bench %s: %s" % (b["name"], b["error_message"]))
        n = b["name"][:-len("/manual_time")]
        assert b["time_unit"] == "ms" and n in runs
        runs[n].append(b["real_time"] / 1000.0)
    for n, v in runs.items():
        if len(v) != reps:
            raise RuntimeError("ops_bench %s: %d runs, not %d" % (n, len(v), reps))
    return runs


def ops_time(build, work, name, min_time):
    """Our operator time in seconds: one run of ops_bench for one benchmark."""
    return ops_runs(build, work, [name], min_time)[name][0]


def ops_times_interleaved(build, work, names, min_time, reps):
    """The median of reps runs of each benchmark of names, all measured in one
    run of ops_bench in a random order: a change of the host's speed during
    the run then falls on all of them alike."""
    return {n: med(v) for n, v in ops_runs(build, work, names, min_time, reps).items()}


def timed(fn, min_time=0.0):
    """Seconds per call of fn and its last result.  A call shorter than
    min_time is warmed up once and then repeated until min_time has passed,
    as Google Benchmark repeats ours; the mean is answered."""
    t0 = time.perf_counter()
    result = fn()
    t = time.perf_counter() - t0
    if t >= min_time:
        return t, result
    n = 0
    t0 = time.perf_counter()
    while True:
        result = fn()
        n += 1
        t = time.perf_counter() - t0
        if t >= min_time:
            return t / n, result


# ---- The peers, each doing the work of one request -------------------------------------------

SE3 = wl.se_3x3_flat()
SE5 = wl.se_5x5_nonflat()
SE21 = wl.se_disk21_nonflat()
FP5, ST5 = wl.fnstr_array(SE5)
FP21, ST21 = wl.fnstr_array(SE21)
KER3 = np.ones((3, 3), np.uint8)
KER61 = wl.disk61_picture()
ONES3 = np.ones((3, 3), bool)

# The toolkit's values reach beyond 0..255 before the final clamp; scipy on
# uint8 would wrap them, so its non-flat peers run on int16 (as fast as uint8
# here) and the result is clipped afterwards, untimed.

# Every peer writes into an output array made beforehand, as our operators
# write into pictures allocated before the timed call.

def peer_dilate_nf(a16, fp, st, out):
    return ndi.grey_dilation(a16, footprint=fp, structure=st, output=out)


def peer_erode_nf(a16, fp, st, out):
    return ndi.grey_erosion(a16, footprint=fp, structure=st, output=out)


def peer_open_nf(a16, fp, st, out):
    return ndi.grey_opening(a16, footprint=fp, structure=st, output=out)


def peer_close_nf(a16, fp, st, out):
    return ndi.grey_closing(a16, footprint=fp, structure=st, output=out)


# OpenCV's dilate takes src(p + k - anchor) unreflected; the toolkit's
# dilation takes the source (r + y, c - x).  For the 61 x 61 disk converted
# from a picture (origin at the bottom-left corner of its box) the two agree
# with the anchor at the box's top-right corner for dilation and at its
# bottom-left corner for erosion.  The function's value 1 is added after.
def peer_cv_dilate(a8, ker, anchor, out=None):
    return cv2.dilate(a8, ker, dst=out, anchor=anchor)


def peer_cv_erode(a8, ker, anchor, out=None):
    return cv2.erode(a8, ker, dst=out, anchor=anchor)


def with_value1(peer, ker, anchor, dilate):
    """OpenCV's flat result turned into the toolkit's for a function whose
    points carry the value 1: plus or minus 1 with saturation, and the start
    value (0 for dilation, 255 for erosion) where no point has its source
    inside the picture (OpenCV gives its extreme there, so 1 or 254)."""
    # OpenCV's erode and dilate take the same sources src(p + k - anchor)
    inside = cv2.dilate(np.ones(peer.shape, np.uint8), ker, anchor=anchor,
                        borderType=cv2.BORDER_CONSTANT, borderValue=0) > 0
    if dilate:
        return np.where(inside, cv2.add(peer, 1), 0).astype(np.uint8)
    return np.where(inside, cv2.subtract(peer, 1), 255).astype(np.uint8)


def peer_cv_open(a8, ker, out=None):
    return cv2.morphologyEx(a8, cv2.MORPH_OPEN, ker, dst=out)


def peer_cv_close(a8, ker, out=None):
    return cv2.morphologyEx(a8, cv2.MORPH_CLOSE, ker, dst=out)


def peer_reconstruct(marker, mask):
    return reconstruction(marker, mask, method="dilation", footprint=ONES3)


def inner_defects(defect):
    """The defect pixels that the toolkit's segmentation labels: values 0..254
    off the first and last rows and columns."""
    d = defect != 255
    d[0, :] = d[-1, :] = d[:, 0] = d[:, -1] = False
    return d


def peer_segment(defect, measure, path):
    """scipy's label (8-connectivity), then the same list written from
    Python (with scipy's numbers; the renumbering into the toolkit's
    defect numbers is checked apart, untimed)."""
    lab, _ = ndi.label(inner_defects(defect), structure=ONES3)
    r, c = np.nonzero(lab)
    with open(path, "w") as f:
        f.write(wl.list_text(r, c, lab[r, c], measure[r, c]))
    return lab


def toolkit_numbers(defect, lab):
    """scipy's labels renumbered as the toolkit numbers its defects: the
    provisional labels go in raster order to the pixels whose left, upper
    left, upper and upper right neighbours are background, and a defect
    takes the smallest one among its pixels (that of its first pixel)."""
    d = inner_defects(defect)
    p = np.pad(d, 1)
    start = d & ~p[1:-1, :-2] & ~p[:-2, :-2] & ~p[:-2, 1:-1] & ~p[:-2, 2:]
    rank = np.cumsum(start.ravel()).reshape(d.shape)
    n = lab.max()
    first = np.full(n + 1, -1, np.int64)
    flat = lab.ravel()
    idx = np.nonzero(flat)[0]
    # the first pixel of each label: scipy numbers labels in raster order of
    # their first pixels, so the first occurrences come in label order
    _, pos = np.unique(flat[idx], return_index=True)
    first[1:] = idx[pos]
    number = np.zeros(n + 1, np.int64)
    number[1:] = rank.ravel()[first[1:]]
    return number[lab]


# ---- Checks: ours and the peer compute the same function -----------------------------------------

def interior_diff(ours, peer, margin):
    if margin:
        ours = ours[margin:-margin, margin:-margin]
        peer = peer[margin:-margin, margin:-margin]
    return int(np.count_nonzero(ours != peer))


def small_checks(build, work, log):
    """Our programs against the peers on random 64 x 64 pictures (a 64 x 64
    mask and marker for the reconstruction, a small blob picture for the
    segmentation).  Answers a list of (case, region, differing pixels)."""
    d = os.path.join(work, "check")
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    rng = np.random.default_rng(64)
    pic = rng.integers(0, 256, (64, 64), dtype=np.uint8)
    wl.write_tiff(os.path.join(d, "in.tif"), pic)
    # an asymmetric non-flat function: shows any reflection or sign slip
    asym = [(0, 0, 3), (1, 0, 7), (2, 1, 0), (-1, 2, 12), (0, -1, 5), (-2, -1, 30), (3, 2, 1)]
    fns = {"3x3flat": SE3, "5x5nf": SE5, "disk21nf": SE21, "asym": asym,
           "cap5": wl.se_cap(5), "flat5": wl.se_flat_disk(5)}
    words = []
    for key, pts in fns.items():
        wl.write_fnstr(os.path.join(d, key + ".txt"), pts)
        for req in ("DILATION", "EROSION", "OPENING", "CLOSING"):
            words += [req, "in.tif", "%s_%s.tif" % (req, key), key + ".txt"]
    cv2.imwrite(os.path.join(d, "disk61.tif"), KER61, [cv2.IMWRITE_TIFF_COMPRESSION, 1])
    pic128 = rng.integers(0, 256, (128, 128), dtype=np.uint8)
    wl.write_tiff(os.path.join(d, "in128.tif"), pic128)
    words += ["DILATION", "in128.tif", "DILATION_disk61.tif", "disk61.tif",
              "EROSION", "in128.tif", "EROSION_disk61.tif", "disk61.tif"]
    pic256 = rng.integers(0, 256, (256, 256), dtype=np.uint8)
    wl.write_tiff(os.path.join(d, "in256.tif"), pic256)
    words += ["OPENING", "in256.tif", "OPENING_disk61.tif", "disk61.tif",
              "CLOSING", "in256.tif", "CLOSING_disk61.tif", "disk61.tif"]
    mask = rng.integers(0, 256, (64, 64), dtype=np.uint8)
    marker = np.minimum(rng.integers(0, 256, (64, 64), dtype=np.uint8) // 2, mask)
    wl.write_tiff(os.path.join(d, "mask.tif"), mask)
    wl.write_tiff(os.path.join(d, "marker.tif"), marker)
    smask, smarker = wl.spiral_pictures(64)
    wl.write_tiff(os.path.join(d, "smask.tif"), smask)
    wl.write_tiff(os.path.join(d, "smarker.tif"), smarker)
    words += ["RECGRAY", "mask.tif", "marker.tif", "rec.tif",
              "RECGRAY", "smask.tif", "smarker.tif", "srec.tif"]
    bmeasure = rng.integers(0, 256, (64, 64), dtype=np.uint8)
    blobs = wl.blob_picture(64, 5, 60, bmeasure)
    wl.write_tiff(os.path.join(d, "blobs.tif"), blobs)
    wl.write_tiff(os.path.join(d, "bmeasure.tif"), bmeasure)
    words += ["SEGMENTATION", "blobs.tif", "bmeasure.tif", "blobs.lst", "END"]
    write_control(d, "check.ctl", words)
    _, _, st = run_program([os.path.join(build, "zentak", "zentak"), "check.ctl"], d)
    if st != 0:
        raise RuntimeError("zentak failed on the check requests (status %d)" % st)
    with open(os.path.join(d, "fen.ctl"), "w") as f:
        f.write("mask.tif marker.tif fen.tif\n")
    with open(os.path.join(d, "sfen.ctl"), "w") as f:
        f.write("smask.tif smarker.tif sfen.tif\n")
    for ctl in ("fen.ctl", "sfen.ctl"):
        _, _, st = run_program([os.path.join(build, "fennick", "fennick"), ctl], d)
        if st != 0:
            raise RuntimeError("fennick failed on %s (status %d)" % (ctl, st))

    results = []
    p16 = pic.astype(np.int32)
    big = 1 << 20
    for key, pts in fns.items():
        fp, st = wl.fnstr_array(pts)
        st = st.astype(np.int32)
        k = fp.shape[0] // 2
        # default (reflecting) borders: the interior, where every source of
        # every point lies inside the picture
        peer = {
            "DILATION": ndi.grey_dilation(p16, footprint=fp, structure=st),
            "EROSION": ndi.grey_erosion(p16, footprint=fp, structure=st),
            "OPENING": ndi.grey_opening(p16, footprint=fp, structure=st),
            "CLOSING": ndi.grey_closing(p16, footprint=fp, structure=st),
        }
        # borders that never win, as the toolkit skips sources outside
        ero_c = ndi.grey_erosion(p16, footprint=fp, structure=st, mode="constant", cval=big)
        dil_c = ndi.grey_dilation(p16, footprint=fp, structure=st, mode="constant", cval=-big)
        whole = {
            "DILATION": np.maximum(dil_c, 0),
            "EROSION": np.minimum(ero_c, 255),
            "OPENING": ndi.grey_dilation(ero_c, footprint=fp, structure=st, mode="constant", cval=-big),
            "CLOSING": ndi.grey_erosion(dil_c, footprint=fp, structure=st, mode="constant", cval=big),
        }
        for req in peer:
            ours = wl.read_tiff(os.path.join(d, "%s_%s.tif" % (req, key))).astype(np.int32)
            margin = 2 * k if req in ("OPENING", "CLOSING") else k
            results.append(("%s %s vs scipy (reflect)" % (req, key), "interior (margin %d)" % margin,
                            interior_diff(ours, np.clip(peer[req], 0, 255), margin)))
            results.append(("%s %s vs scipy (border never wins)" % (req, key), "whole picture",
                            interior_diff(ours, np.clip(whole[req], 0, 255), 0)))
        if key == "3x3flat":
            for req, fn in (("DILATION", cv2.dilate), ("EROSION", cv2.erode)):
                ours = wl.read_tiff(os.path.join(d, "%s_%s.tif" % (req, key)))
                results.append(("%s %s vs OpenCV" % (req, key), "whole picture",
                                interior_diff(ours, fn(pic, KER3), 0)))
            for req, fn in (("OPENING", peer_cv_open), ("CLOSING", peer_cv_close)):
                ours = wl.read_tiff(os.path.join(d, "%s_%s.tif" % (req, key)))
                results.append(("%s %s vs OpenCV morphologyEx" % (req, key), "whole picture",
                                interior_diff(ours, fn(pic, KER3), 0)))
    ours = wl.read_tiff(os.path.join(d, "DILATION_disk61.tif"))
    peer = with_value1(peer_cv_dilate(pic128, KER61, (60, 0)), KER61, (60, 0), True)
    results.append(("DILATION disk61 (picture, 128 x 128) vs OpenCV + 1", "whole picture",
                    interior_diff(ours, peer, 0)))
    ours = wl.read_tiff(os.path.join(d, "EROSION_disk61.tif"))
    peer = with_value1(peer_cv_erode(pic128, KER61, (0, 60)), KER61, (0, 60), False)
    results.append(("EROSION disk61 (picture, 128 x 128) vs OpenCV - 1", "whole picture",
                    interior_diff(ours, peer, 0)))
    # the opening and closing by a flat function do not move with the function's
    # origin, nor change with its constant value; OpenCV's centred anchor gives
    # them, up to the borders, where the intermediate's reach differs
    for req, fn in (("OPENING", peer_cv_open), ("CLOSING", peer_cv_close)):
        ours = wl.read_tiff(os.path.join(d, "%s_disk61.tif" % req))
        results.append(("%s disk61 (picture, 256 x 256) vs OpenCV morphologyEx" % req,
                        "interior (margin 60)", interior_diff(ours, fn(pic256, KER61), 60)))
    s = open(os.path.join(d, "disk61.s")).read().split("\n")
    pts = sorted(tuple(map(int, line.split())) for line in s if line.strip())
    expect = sorted((x, 60 - r, 1) for r in range(61) for x in range(61) if KER61[r, x])
    results.append(("disk61.s converted by zentak: points (x, y, 1) of the disk", "all points",
                    0 if pts == expect else max(1, len(set(pts) ^ set(expect)))))
    rec = peer_reconstruct(marker, mask).astype(np.uint8)
    for name in ("rec", "fen"):
        results.append(("%s random mask/marker vs skimage" % ("RECGRAY" if name == "rec" else "fennick"),
                        "whole picture",
                        interior_diff(wl.read_tiff(os.path.join(d, name + ".tif")), rec, 0)))
    rec = peer_reconstruct(smarker, smask).astype(np.uint8)
    for name in ("srec", "sfen"):
        results.append(("%s spiral vs skimage" % ("RECGRAY" if name == "srec" else "fennick"),
                        "whole picture",
                        interior_diff(wl.read_tiff(os.path.join(d, name + ".tif")), rec, 0)))
    results.append(segm_check(blobs, bmeasure, os.path.join(d, "blobs.lst"), "SEGMENTATION 64 x 64 blobs"))
    for case, region, n in results:
        log("  %-58s %-22s %s" % (case, region, "identical" if n == 0 else "%d DIFFER" % n))
    return results


def segm_check(defect, measure, listpath, case):
    """Our defect list against scipy's labels renumbered the toolkit's way and
    written in the toolkit's format: byte for byte."""
    lab, _ = ndi.label(inner_defects(defect), structure=ONES3)
    num = toolkit_numbers(defect, lab)
    r, c = np.nonzero(lab)
    expect = wl.list_text(r, c, num[r, c], measure[r, c])
    ours = open(listpath).read()
    if ours == expect:
        return (case + " vs scipy label", "list bytes", 0)
    a, b = ours.split("\n"), expect.split("\n")
    bad = sum(1 for x, y in zip(a, b) if x != y) + abs(len(a) - len(b))
    return (case + " vs scipy label", "list lines", bad)


# ---- The workloads ---------------------------------------------------------------------------

def workload_table(arr):
    """One entry per request: how to run ours whole, our operator's benchmark,
    the peer (a function of nothing, timed), and how to check the outputs."""
    a4, a2, a1 = arr["nat4096"], arr["nat2048"], arr["nat1024"]
    a4_16, a2_16 = a4.astype(np.int16), a2.astype(np.int16)
    hd, sm, sk = arr["hdome_marker"], arr["spiral_mask"], arr["spiral_marker"]
    blobs = arr["blobs2048"]
    px4, px2, px1 = 4096 * 4096, 2048 * 2048, 1024 * 1024
    W = []

    def add(key, title, prog, words, op, peer, peer_name, floor, px, out=None, check=None,
            peer2=None, peer2_name=None):
        W.append(dict(key=key, title=title, prog=prog, words=words, op=op, peer=peer,
                      peer_name=peer_name, floor=floor, px=px, out=out, check=check,
                      peer2=peer2, peer2_name=peer2_name))

    def clip(x):
        return np.clip(x, 0, 255).astype(np.uint8)

    add("DIL_5x5nf_4096", "DILATION 5x5 non-flat, 4096^2", "zentak",
        ["DILATION", "nat4096.tif", "out_dil5.tif", "se5nf.txt"], "BM_Morph/DIL_5x5nf_4096",
        lambda o=np.empty_like(a4_16): peer_dilate_nf(a4_16, FP5, ST5, o), "scipy grey_dilation", "nat4096", px4,
        "out_dil5.tif", lambda o, p: interior_diff(o, clip(p), 2))
    add("ERO_5x5nf_4096", "EROSION 5x5 non-flat, 4096^2", "zentak",
        ["EROSION", "nat4096.tif", "out_ero5.tif", "se5nf.txt"], "BM_Morph/ERO_5x5nf_4096",
        lambda o=np.empty_like(a4_16): peer_erode_nf(a4_16, FP5, ST5, o), "scipy grey_erosion", "nat4096", px4,
        "out_ero5.tif", lambda o, p: interior_diff(o, clip(p), 2))
    add("DIL_3x3flat_4096", "DILATION 3x3 flat, 4096^2", "zentak",
        ["DILATION", "nat4096.tif", "out_dil3.tif", "se3flat.txt"], "BM_Morph/DIL_3x3flat_4096",
        lambda o=np.empty_like(a4): cv2.dilate(a4, KER3, dst=o), "OpenCV dilate", "nat4096", px4,
        "out_dil3.tif", lambda o, p: interior_diff(o, p, 0))
    add("ERO_3x3flat_4096", "EROSION 3x3 flat, 4096^2", "zentak",
        ["EROSION", "nat4096.tif", "out_ero3.tif", "se3flat.txt"], "BM_Morph/ERO_3x3flat_4096",
        lambda o=np.empty_like(a4): cv2.erode(a4, KER3, dst=o), "OpenCV erode", "nat4096", px4,
        "out_ero3.tif", lambda o, p: interior_diff(o, p, 0))
    add("DIL_disk61flat_1024", "DILATION 61x61 flat disk (picture), 1024^2", "zentak",
        ["DILATION", "nat1024.tif", "out_dil61.tif", "disk61.tif"], "BM_Morph/DIL_disk61flat_1024",
        lambda o=np.empty_like(a1): peer_cv_dilate(a1, KER61, (60, 0), o), "OpenCV dilate", "nat1024", px1,
        "out_dil61.tif", lambda o, p: interior_diff(o, with_value1(p, KER61, (60, 0), True), 0))
    add("ERO_disk61flat_1024", "EROSION 61x61 flat disk (picture), 1024^2", "zentak",
        ["EROSION", "nat1024.tif", "out_ero61.tif", "disk61.tif"], "BM_Morph/ERO_disk61flat_1024",
        lambda o=np.empty_like(a1): peer_cv_erode(a1, KER61, (0, 60), o), "OpenCV erode", "nat1024", px1,
        "out_ero61.tif", lambda o, p: interior_diff(o, with_value1(p, KER61, (0, 60), False), 0))
    # flat openings and closings: OpenCV's morphologyEx (one thread) and scipy beside.
    # The operator timed is the one the requests run on 8-bit pictures
    # (f_opening8_c / f_closing8_c; the three-plane rows stay in ops_bench).
    fp61 = KER61.astype(bool)
    add("OPEN_3x3flat_4096", "OPENING 3x3 flat, 4096^2", "zentak",
        ["OPENING", "nat4096.tif", "out_open3.tif", "se3flat.txt"], "BM_Morph/OPEN8_3x3flat_4096",
        lambda o=np.empty_like(a4): peer_cv_open(a4, KER3, o), "OpenCV morphologyEx", "nat4096", px4,
        "out_open3.tif", lambda o, p: interior_diff(o, p, 0),
        lambda o=np.empty_like(a4): ndi.grey_opening(a4, footprint=ONES3, output=o), "scipy grey_opening")
    add("CLOSE_3x3flat_4096", "CLOSING 3x3 flat, 4096^2", "zentak",
        ["CLOSING", "nat4096.tif", "out_close3.tif", "se3flat.txt"], "BM_Morph/CLOSE8_3x3flat_4096",
        lambda o=np.empty_like(a4): peer_cv_close(a4, KER3, o), "OpenCV morphologyEx", "nat4096", px4,
        "out_close3.tif", lambda o, p: interior_diff(o, p, 0),
        lambda o=np.empty_like(a4): ndi.grey_closing(a4, footprint=ONES3, output=o), "scipy grey_closing")
    add("OPEN_disk61flat_1024", "OPENING 61x61 flat disk (picture), 1024^2", "zentak",
        ["OPENING", "nat1024.tif", "out_open61.tif", "disk61.tif"], "BM_Morph/OPEN8_disk61flat_1024",
        lambda o=np.empty_like(a1): peer_cv_open(a1, KER61, o), "OpenCV morphologyEx", "nat1024", px1,
        "out_open61.tif", lambda o, p: interior_diff(o, p, 60),
        lambda o=np.empty_like(a1): ndi.grey_opening(a1, footprint=fp61, output=o), "scipy grey_opening")
    add("CLOSE_disk61flat_1024", "CLOSING 61x61 flat disk (picture), 1024^2", "zentak",
        ["CLOSING", "nat1024.tif", "out_close61.tif", "disk61.tif"], "BM_Morph/CLOSE8_disk61flat_1024",
        lambda o=np.empty_like(a1): peer_cv_close(a1, KER61, o), "OpenCV morphologyEx", "nat1024", px1,
        "out_close61.tif", lambda o, p: interior_diff(o, p, 60),
        lambda o=np.empty_like(a1): ndi.grey_closing(a1, footprint=fp61, output=o), "scipy grey_closing")
    add("OPEN_disk21nf_2048", "OPENING 21x21 non-flat disk, 2048^2", "zentak",
        ["OPENING", "nat2048.tif", "out_open21.tif", "disk21nf.txt"], "BM_Morph/OPEN8_disk21nf_2048",
        lambda o=np.empty_like(a2_16): peer_open_nf(a2_16, FP21, ST21, o), "scipy grey_opening", "nat2048", px2,
        "out_open21.tif", lambda o, p: interior_diff(o, clip(p), 20))
    add("CLOSE_disk21nf_2048", "CLOSING 21x21 non-flat disk, 2048^2", "zentak",
        ["CLOSING", "nat2048.tif", "out_close21.tif", "disk21nf.txt"], "BM_Morph/CLOSE8_disk21nf_2048",
        lambda o=np.empty_like(a2_16): peer_close_nf(a2_16, FP21, ST21, o), "scipy grey_closing", "nat2048", px2,
        "out_close21.tif", lambda o, p: interior_diff(o, clip(p), 20))
    add("RECGRAY_hdome_2048", "RECGRAY h-dome (h = 40), 2048^2", "zentak",
        ["RECGRAY", "nat2048.tif", "hdome_marker.tif", "out_rec_hd.tif"], "BM_Rec/RECGRAY_hdome_2048",
        lambda: peer_reconstruct(hd, a2), "skimage reconstruction", "nat2048", px2,
        "out_rec_hd.tif", lambda o, p: interior_diff(o, p.astype(np.uint8), 0))
    add("FENNICK_hdome_2048", "fennick h-dome (h = 40), 2048^2", "fennick",
        ["nat2048.tif", "hdome_marker.tif", "out_fen_hd.tif"], "BM_Rec/FENNICK_hdome_2048",
        lambda: peer_reconstruct(hd, a2), "skimage reconstruction", "nat2048", px2,
        "out_fen_hd.tif", lambda o, p: interior_diff(o, p.astype(np.uint8), 0))
    add("RECGRAY_spiral_2048", "RECGRAY spiral, 2048^2", "zentak",
        ["RECGRAY", "spiral_mask.tif", "spiral_marker.tif", "out_rec_sp.tif"], "BM_Rec/RECGRAY_spiral_2048",
        lambda: peer_reconstruct(sk, sm), "skimage reconstruction", "spiral_mask", px2,
        "out_rec_sp.tif", lambda o, p: interior_diff(o, p.astype(np.uint8), 0))
    add("FENNICK_spiral_2048", "fennick spiral, 2048^2", "fennick",
        ["spiral_mask.tif", "spiral_marker.tif", "out_fen_sp.tif"], "BM_Rec/FENNICK_spiral_2048",
        lambda: peer_reconstruct(sk, sm), "skimage reconstruction", "spiral_mask", px2,
        "out_fen_sp.tif", lambda o, p: interior_diff(o, p.astype(np.uint8), 0))
    add("SEGM_blobs_2048", "SEGMENTATION ~9200 blobs, 2048^2, list written", "zentak",
        ["SEGMENTATION", "blobs2048.tif", "nat2048.tif", "out_segm.lst"], "BM_Segm/SEGM_blobs_2048",
        None, "scipy label + list from Python", "nat2048", px2, "out_segm.lst", None)
    add("EVAL_1M", "EVALUATION 1M x 1M entries (1000 x 1000 defects)", "zentak",
        ["EVALUATION", "list1.lst", "list2.lst", "out_eval.val"], "BM_Eval/EVAL_1M",
        None, None, None, 0)
    add("TETRAN_4096", "tetran one record, 4096^2", "tetran", ["tetran.ctl"],
        "BM_Sampler/TETRAN_4096", None, None, "nat4096", px4)
    add("DUALAN_4096", "dualan one record, 4096^2", "dualan", ["dualan.ctl"],
        "BM_Sampler/DUALAN_4096", None, None, "nat4096", px4)
    add("ID_4096", "ID (plain copy), 4096^2", "zentak", ["ID", "nat4096.tif", "out_id.tif"],
        None, None, None, "nat4096", px4)
    # the I/O inside every request, in-process: the toolkit's reader and writer
    add("READ_4096", "ReadTiffShort 4096^2 LZW (in-process)", None, None, "BM_ReadTiff/READ_4096",
        None, None, "nat4096", 0)
    add("WRITE_4096", "WriteTiff 4096^2 LZW (in-process)", None, None, "BM_WriteTiff/WRITE_4096",
        None, None, "nat4096", 0)
    # memory at the larger size, where the program's own baseline weighs less:
    # run once, in the first round
    add("OPEN_disk21nf_4096", "OPENING 21x21 non-flat disk, 4096^2 (memory, one run)", "zentak",
        ["OPENING", "nat4096.tif", "out_open21_4096.tif", "disk21nf.txt"], None, None, None,
        "nat4096", px4)
    add("CLOSE_disk21nf_4096", "CLOSING 21x21 non-flat disk, 4096^2 (memory, one run)", "zentak",
        ["CLOSING", "nat4096.tif", "out_close21_4096.tif", "disk21nf.txt"], None, None, None,
        "nat4096", px4)
    for w in W:
        w["once"] = w["key"].endswith("21nf_4096")
        w["idref"] = w["px"] == px4 and w["prog"] is not None and not w["once"] and w["key"] != "ID_4096"
    return W


# ---- The radius sweep ----------------------------------------------------------------------------

# scipy's cost grows with the function's points (13 at radius 2, 5025 at 40)
# whatever the picture: it runs on the sizes up to these, so that a round stays
# within minutes; its cost per pixel hardly depends on the size.
SCIPY_MAX_SIZE = {2: 4096, 5: 4096, 10: 2048, 20: 1024, 40: 1024}
SWEEP_WHOLE_SIZE = 2048  # whole requests (and ID beside them) at this size


def sweep_table(arr, work):
    """The sweep's entries: DILATION and EROSION by the spherical cap and the
    flat disk of every radius, on every size."""
    S = []
    for shape in ("cap", "flat"):
        for r in wl.SWEEP_RADII:
            pts = wl.se_cap(r) if shape == "cap" else wl.se_flat_disk(r)
            fp, st = wl.fnstr_array(pts)
            for n in wl.SWEEP_SIZES:
                for op in ("DIL", "ERO"):
                    S.append(dict(key="%s_%s%d_%d" % (op, shape, r, n), op=op, shape=shape, r=r, n=n,
                                  fp=fp, st=st, se="%s%d.txt" % (shape, r), points=len(pts)))
    return S


# Our operator on the three sizes of one function is measured in one run of
# ops_bench, SWEEP_REPS runs of each size in a random order: the spread across
# the sizes is then not the host's speed at three different moments.
SWEEP_REPS = 5


def sweep_round(build, work, S, sres, rep, min_time, arr, log):
    """One round of the sweep: for every function and operator ours on the
    three sizes (interleaved) and, beside it (for DILATION), scipy and OpenCV on
    every size; the whole DILATION requests of one size with ID of their input
    beside them.  Ours first in odd rounds."""
    pics = {n: arr["nat%d" % n] for n in wl.SWEEP_SIZES}
    p16 = {n: pics[n].astype(np.int16) for n in wl.SWEEP_SIZES}
    zentak = os.path.join(build, "zentak", "zentak")
    id_ctl = write_control(work, "ctl_sweep_id.txt",
                           ["ID", "nat%d.tif" % SWEEP_WHOLE_SIZE, "out_sweep_id.tif", "END"])
    groups = {}
    for x in S:
        groups.setdefault((x["shape"], x["r"], x["op"]), []).append(x)
    t0 = time.time()
    for g in groups.values():
        order = ("ours", "peer") if rep % 2 == 0 else ("peer", "ours")
        for side in order:
            if side == "ours":
                t = ops_times_interleaved(build, work, ["BM_Sweep/" + x["key"] for x in g],
                                          min_time / SWEEP_REPS, SWEEP_REPS)
                for x in g:
                    sres[x["key"]]["op"].append(t["BM_Sweep/" + x["key"]])
                for x in g:
                    if x["op"] == "DIL" and x["n"] == SWEEP_WHOLE_SIZE:
                        ctl = write_control(work, "ctl_sweep_%s.txt" % x["key"],
                                            ["DILATION", "nat%d.tif" % x["n"], "out_%s.tif" % x["key"],
                                             x["se"], "END"])
                        t, _, st = run_program([zentak, ctl], work)
                        if st != 0:
                            raise RuntimeError("zentak %s ended with status %d" % (x["key"], st))
                        sres[x["key"]]["whole"].append(t)
                continue
            for x in g:
                sweep_peers(x, sres[x["key"]], rep, min_time, pics, p16, work, zentak, id_ctl)
    log("  sweep: %.0f s" % (time.time() - t0))


def sweep_peers(x, r, rep, min_time, pics, p16, work, zentak, id_ctl):
    """The other side of one entry of the sweep: ID beside the whole request,
    scipy and OpenCV beside a DILATION (and, in the first round, the check of
    our whole request's output against theirs)."""
    whole = x["op"] == "DIL" and x["n"] == SWEEP_WHOLE_SIZE
    if whole:
        t, _, _ = run_program([zentak, id_ctl], work)
        r["idref"].append(t)
    if x["op"] != "DIL":
        return
    n = x["n"]
    if n <= SCIPY_MAX_SIZE[x["r"]]:
        o16 = np.empty_like(p16[n])
        if x["shape"] == "cap":
            t, out = timed(lambda: ndi.grey_dilation(p16[n], footprint=x["fp"],
                                                     structure=x["st"], output=o16), min_time)
        else:
            t, out = timed(lambda: ndi.grey_dilation(p16[n], footprint=x["fp"], output=o16),
                           min_time)
        r["scipy"].append(t)
        if rep == 0 and whole:
            ours = wl.read_tiff(os.path.join(work, "out_%s.tif" % x["key"])).astype(np.int32)
            d = interior_diff(ours, np.clip(o16, 0, 255), x["r"])
            r["check"] = "scipy: " + ("identical" if d == 0 else "%d pixels DIFFER" % d) + \
                ", interior (margin %d)" % x["r"]
    if x["shape"] == "flat":
        ker = x["fp"].astype(np.uint8)
        o8 = np.empty_like(pics[n])
        t, out = timed(lambda: cv2.dilate(pics[n], ker, dst=o8), min_time)
        r["cv"].append(t)
        if rep == 0 and whole:
            ours = wl.read_tiff(os.path.join(work, "out_%s.tif" % x["key"]))
            d = interior_diff(ours, o8, 0)
            r["check"] = (r["check"] + "; " if r["check"] else "") + "OpenCV: " + \
                ("identical" if d == 0 else "%d pixels DIFFER" % d) + ", whole picture"


def sweep_figures(S, sres):
    """Per (shape, radius): ns per pixel of ours (per op and size), of the
    peers (median over the sizes they ran on), the spread across sizes, and
    the whole request over ID."""
    out = {}
    for x in S:
        k = (x["shape"], x["r"])
        f = out.setdefault(k, dict(points=x["points"], ours={}, scipy={}, cv={}, whole_id=float("nan"),
                                   whole=float("nan"), idt=float("nan"), check=""))
        r = sres[x["key"]]
        px = x["n"] * x["n"]
        f["ours"][(x["op"], x["n"])] = med(r["op"]) * 1e9 / px
        if r["scipy"]:
            f["scipy"][x["n"]] = med(r["scipy"]) * 1e9 / px
        if r["cv"]:
            f["cv"][x["n"]] = med(r["cv"]) * 1e9 / px
        if r["whole"]:
            f["whole_id"] = paired_ratio(r["whole"], r["idref"])
            f["whole"] = med(r["whole"])
            f["idt"] = med(r["idref"])
        if r["check"]:
            f["check"] = r["check"]
    return out


def fmt_ns(x):
    return "-" if x != x else ("%.2f" % x if x < 10 else "%.1f" % x if x < 100 else "%.0f" % x)


def sweep_report(S, sres):
    F = sweep_figures(S, sres)
    out = ["Radius sweep: cost per pixel (ns) of the operator call, median over the rounds (in "
           "each round the three sizes of one function and operator in one run of ops_bench, %d "
           "runs of each in a random order, their median); " % SWEEP_REPS +
           "scipy `grey_dilation` (int16; cap: footprint and structure, flat disk: footprint) on the "
           "sizes up to %s; OpenCV `dilate` (one thread) for the flat disks. Spread: the largest "
           "over the smallest cost per pixel of one operator across the three sizes. Whole / ID: "
           "DILATION as a whole request on %d^2 over ID of the same picture, paired." % (
               ", ".join("%d^2 at radius %d" % (v, k) for k, v in SCIPY_MAX_SIZE.items()),
               SWEEP_WHOLE_SIZE), "",
           "| function | points | DIL 1024 | DIL 2048 | DIL 4096 | DIL spread | ERO 1024 | ERO 2048 | "
           "ERO 4096 | ERO spread | scipy | OpenCV | DIL whole / ID (%d^2) |" % SWEEP_WHOLE_SIZE,
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for (shape, r), f in sorted(F.items()):
        cells = []
        for op in ("DIL", "ERO"):
            v = [f["ours"][(op, n)] for n in wl.SWEEP_SIZES]
            cells += [fmt_ns(x) for x in v] + ["%.2f" % (max(v) / min(v))]
        sc = med(list(f["scipy"].values()))
        cv = med(list(f["cv"].values()))
        out.append("| %s radius %d | %d | %s | %s | %s | %s |" % (
            "cap" if shape == "cap" else "flat disk", r, f["points"], " | ".join(cells), fmt_ns(sc),
            fmt_ns(cv), fmt_r(f["whole_id"])))
    out.append("")
    for (shape, r), f in sorted(F.items()):
        if f["check"]:
            out.append("- DILATION by the %s of radius %d, %d^2: %s" % (
                "cap" if shape == "cap" else "flat disk", r, SWEEP_WHOLE_SIZE, f["check"]))
    return "\n".join(out) + "\n", F


def sweep_plot(F, path):
    """Cost per pixel against the radius, ours at every size and the peers."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    radii = list(wl.SWEEP_RADII)
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5), sharey=True)
    for ax, shape, title in ((axes[0], "cap", "spherical caps"), (axes[1], "flat", "flat disks")):
        for n, mk in zip(wl.SWEEP_SIZES, "os^"):
            ax.plot(radii, [F[(shape, r)]["ours"][("DIL", n)] for r in radii], "-" + mk,
                    label="ours DILATION %d^2" % n)
        for n, mk in zip(wl.SWEEP_SIZES, "os^"):
            ax.plot(radii, [F[(shape, r)]["ours"][("ERO", n)] for r in radii], ":" + mk,
                    label="ours EROSION %d^2" % n)
        ax.plot(radii, [med(list(F[(shape, r)]["scipy"].values())) for r in radii], "--D", color="k",
                label="scipy grey_dilation (int16)")
        if shape == "flat":
            ax.plot(radii, [med(list(F[(shape, r)]["cv"].values())) for r in radii], "--v",
                    color="tab:red", label="OpenCV dilate (1 thread)")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xticks(radii)
        ax.set_xticklabels([str(r) for r in radii])
        ax.set_xlabel("radius of the function")
        ax.set_title("DILATION / EROSION by %s" % title)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    axes[0].set_ylabel("ns per pixel (operator call)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def baselines(build, work):
    """Peak resident KiB of each program on a run that reads no picture: its
    code, libraries and buffers, the part of every peak that does not grow
    with the picture."""
    base = {}
    write_control(work, "base_zentak.ctl", ["END"])
    write_control(work, "base_fennick.ctl", ["none1.tif", "none2.tif", "none3.tif"])
    for prog, npar in (("tetran", 12), ("dualan", 3)):
        with open(os.path.join(work, "base_%s.ctl" % prog), "w") as f:
            f.write("0\n" * npar + "FINISH\n")
    exe = {"zentak": "zentak/zentak", "fennick": "fennick/fennick",
           "tetran": "samplers/tetran", "dualan": "samplers/dualan"}
    for prog, path in exe.items():
        _, rss, _ = run_program([os.path.join(build, path), "base_%s.ctl" % prog], work)
        base[prog] = rss
    return base


def program_argv(build, work, w):
    exe = {"zentak": "zentak/zentak", "fennick": "fennick/fennick",
           "tetran": "samplers/tetran", "dualan": "samplers/dualan"}[w["prog"]]
    if w["prog"] == "zentak":
        ctl = write_control(work, "ctl_%s.txt" % w["key"], w["words"] + ["END"])
    elif w["prog"] == "fennick":
        ctl = write_control(work, "ctl_%s.txt" % w["key"], w["words"])
    else:
        ctl = w["words"][0]
    return [os.path.join(build, exe), ctl]


def expected_status(w):
    return 1 if w["prog"] in ("tetran", "dualan") else 0


# ---- One benchmark run ---------------------------------------------------------------------------

def bench(args, log):
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    arr = wl.make_all(work, log)
    log("checking that ours and the peers compute the same functions (random small pictures):")
    checks = small_checks(build, work, log)
    W = workload_table(arr)
    # the 61 x 61 disk picture is converted by zentak into disk61.s by the first
    # request that names it; make it now, so that every timed run reads the text
    if not os.path.exists(os.path.join(work, "disk61.s")):
        w = [x for x in W if x["key"] == "DIL_disk61flat_1024"][0]
        run_program(program_argv(build, work, w), work)
    res = {w["key"]: dict(whole=[], rss=[], op=[], peer=[], peer2=[], floor=[], idref=[], check=None)
           for w in W}
    sw = sweep_table(arr, work) if args.sweep else []
    sres = {x["key"]: dict(op=[], scipy=[], cv=[], whole=[], idref=[], check="") for x in sw}
    floor_t = {}
    id_w = [x for x in W if x["key"] == "ID_4096"][0]
    peer_out = {}
    min_time = 0.1 if args.quick else 0.3
    for rep in range(args.reps):
        log("round %d of %d" % (rep + 1, args.reps))
        for w in W:
            if w["once"] and rep > 0:
                continue
            r = res[w["key"]]
            order = ("ours", "peer") if rep % 2 == 0 else ("peer", "ours")
            for side in order:
                if side == "ours":
                    if w["prog"]:
                        t, rss, st = run_program(program_argv(build, work, w), work)
                        if st != expected_status(w):
                            raise RuntimeError("%s ended with status %d" % (w["key"], st))
                        r["whole"].append(t)
                        r["rss"].append(rss)
                    if w["op"]:
                        r["op"].append(ops_time(build, work, w["op"], min_time))
                    continue
                # the other side: the peer, then the I/O floor of the same input
                # and, for the 4096 x 4096 requests, our ID, right beside ours
                if w["floor"]:
                    t, _, st = run_program(["tiffcp", "-c", "lzw", w["floor"] + ".tif",
                                            "floor_%s.tif" % w["floor"]], work)
                    if st != 0:
                        raise RuntimeError("tiffcp failed on %s.tif" % w["floor"])
                    r["floor"].append(t)
                    floor_t.setdefault(w["floor"], []).append(t)
                if w["idref"]:
                    t, _, st = run_program(program_argv(build, work, id_w), work)
                    r["idref"].append(t)
                if w["key"] == "SEGM_blobs_2048":
                    path = os.path.join(work, "peer_segm.lst")
                    t, lab = timed(lambda: peer_segment(arr["blobs2048"], arr["nat2048"], path))
                    r["peer"].append(t)
                    peer_out[w["key"]] = lab
                elif w["peer"]:
                    t, out = timed(w["peer"], min_time)
                    r["peer"].append(t)
                    if rep == 0:
                        peer_out[w["key"]] = out
                if w["peer2"]:
                    t, _ = timed(w["peer2"], min_time)
                    r["peer2"].append(t)
            if rep == 0 and w["prog"]:
                r["check"] = full_check(w, work, peer_out.get(w["key"]), arr)
                peer_out.pop(w["key"], None)
        log("  " + "  ".join("%s %.3f" % (w["key"], res[w["key"]]["whole"][-1]) for w in W if w["prog"]))
        if sw:
            sweep_round(build, work, sw, sres, rep, min_time, arr, log)
    return dict(res=res, floor=floor_t, checks=checks, W=W, base=baselines(build, work),
                sweep=sw, sres=sres)


def full_check(w, work, peer, arr):
    """Compares the output of our whole-program run with the peer's on the full
    workload; answers a short text."""
    key = w["key"]
    if key == "SEGM_blobs_2048":
        case, region, n = segm_check(arr["blobs2048"], arr["nat2048"],
                                     os.path.join(work, "out_segm.lst"), "full")
        return "list identical byte for byte (%d defect pixels)" % int(np.count_nonzero(peer)) \
            if n == 0 else "%d list lines DIFFER" % n
    if key == "EVAL_1M":
        return eval_check(work)
    if key in ("TETRAN_4096", "DUALAN_4096"):
        o = wl.read_tiff(os.path.join(work, "out_%s.tif" % key.split("_")[0].lower()))
        allowed = {0, 85, 170, 255} if key.startswith("TETRAN") else {0, 255}
        vals = set(np.unique(o).tolist())
        return "output levels %s" % sorted(vals) + ("" if vals <= allowed else " UNEXPECTED")
    if key == "ID_4096":
        o = wl.read_tiff(os.path.join(work, "out_id.tif"))
        return "identical to the input" if np.array_equal(o, arr["nat4096"]) else "DIFFERS from the input"
    if peer is None or w["check"] is None:
        return ""
    o = wl.read_tiff(os.path.join(work, w["out"]))
    n = w["check"](o.astype(np.int32) if peer.dtype != np.uint8 else o, peer)
    region = {"DIL_5x5nf_4096": "interior (margin 2)", "ERO_5x5nf_4096": "interior (margin 2)",
              "OPEN_disk21nf_2048": "interior (margin 20)", "CLOSE_disk21nf_2048": "interior (margin 20)",
              "OPEN_disk61flat_1024": "interior (margin 60)", "CLOSE_disk61flat_1024": "interior (margin 60)"}
    return ("identical, " if n == 0 else "%d pixels DIFFER, " % n) + region.get(key, "whole picture")


def eval_check(work):
    """The score and the last trace totals of the evaluation, worked out from
    the two lists' geometry (every pixel once per list)."""
    def entries(path):
        t = open(path).read().split()[6:]
        v = np.array(t, np.int64).reshape(-1, 4)
        return v
    a = entries(os.path.join(work, "list1.lst"))
    b = entries(os.path.join(work, "list2.lst"))
    pa = set(map(tuple, a[:, :2].tolist()))
    pb = set(map(tuple, b[:, :2].tolist()))
    atu = len(pa & pb)
    score = 10000 * atu // (len(a) + len(b) - atu)
    line = open(os.path.join(work, "out_eval.val")).read().split("\n")[-2]
    ok = float(line) == float(score)
    return ("score %s as worked out (%d common pixels)" % (line, atu)) if ok else \
        "score %s DIFFERS from %d" % (line, score)


# ---- Report ------------------------------------------------------------------------------------

def med(x):
    return statistics.median(x) if x else float("nan")


def paired_ratio(a, b):
    return med([x / y for x, y in zip(a, b)]) if a and b else float("nan")


TARGETS = [
    # (text, workloads, quantity, limit)
    ("DILATION 5x5 non-flat 4096^2: operator <= 0.1 x scipy", ["DIL_5x5nf_4096"], "op/peer", 0.1),
    ("EROSION 5x5 non-flat 4096^2: operator <= 0.1 x scipy", ["ERO_5x5nf_4096"], "op/peer", 0.1),
    ("DILATION 5x5 non-flat 4096^2: whole request <= 1.3 x ID", ["DIL_5x5nf_4096"], "whole/ID", 1.3),
    ("EROSION 5x5 non-flat 4096^2: whole request <= 1.3 x ID", ["ERO_5x5nf_4096"], "whole/ID", 1.3),
    ("OPENING 21x21 non-flat disk 2048^2: operator <= 0.05 x scipy", ["OPEN_disk21nf_2048"], "op/peer", 0.05),
    ("CLOSING 21x21 non-flat disk 2048^2: operator <= 0.05 x scipy", ["CLOSE_disk21nf_2048"], "op/peer", 0.05),
    ("DILATION 3x3 flat 4096^2: operator <= 1 x OpenCV", ["DIL_3x3flat_4096"], "op/peer", 1.0),
    ("EROSION 3x3 flat 4096^2: operator <= 1 x OpenCV", ["ERO_3x3flat_4096"], "op/peer", 1.0),
    ("DILATION 61x61 flat disk 1024^2: operator <= 0.5 x OpenCV", ["DIL_disk61flat_1024"], "op/peer", 0.5),
    ("EROSION 61x61 flat disk 1024^2: operator <= 0.5 x OpenCV", ["ERO_disk61flat_1024"], "op/peer", 0.5),
    ("RECGRAY h-dome 2048^2: operator <= 0.2 x skimage", ["RECGRAY_hdome_2048"], "op/peer", 0.2),
    ("fennick h-dome 2048^2: operator <= 0.2 x skimage", ["FENNICK_hdome_2048"], "op/peer", 0.2),
    ("RECGRAY spiral 2048^2: operator <= 1 x skimage", ["RECGRAY_spiral_2048"], "op/peer", 1.0),
    ("fennick spiral 2048^2: operator <= 1 x skimage", ["FENNICK_spiral_2048"], "op/peer", 1.0),
    ("SEGMENTATION blobs 2048^2 (list written): <= 1.5 x scipy label + Python list", ["SEGM_blobs_2048"], "op/peer", 1.5),
    ("EVALUATION 1M x 1M entries: seconds (whole request <= 10 s)", ["EVAL_1M"], "whole s", 10.0),
    ("tetran one record 4096^2: whole <= 2 x ID", ["TETRAN_4096"], "whole/ID", 2.0),
    ("dualan one record 4096^2: whole <= 2 x ID", ["DUALAN_4096"], "whole/ID", 2.0),
    ("ID 4096^2: <= 1.1 x tiffcp -c lzw", ["ID_4096"], "whole/floor", 1.1),
    ("OPENING peak memory <= 10 bytes per pixel (2048^2)", ["OPEN_disk21nf_2048"], "B/px", 10.0),
    ("CLOSING peak memory <= 10 bytes per pixel (2048^2)", ["CLOSE_disk21nf_2048"], "B/px", 10.0),
    ("OPENING peak memory <= 10 bytes per pixel (4096^2)", ["OPEN_disk21nf_4096"], "B/px", 10.0),
    ("CLOSING peak memory <= 10 bytes per pixel (4096^2)", ["CLOSE_disk21nf_4096"], "B/px", 10.0),
    # the second speed round
    ("OPENING 3x3 flat 4096^2: operator <= 1 x OpenCV morphologyEx", ["OPEN_3x3flat_4096"], "op/peer", 1.0),
    ("CLOSING 3x3 flat 4096^2: operator <= 1 x OpenCV morphologyEx", ["CLOSE_3x3flat_4096"], "op/peer", 1.0),
    ("OPENING 61x61 flat disk 1024^2: operator <= 0.5 x OpenCV morphologyEx", ["OPEN_disk61flat_1024"], "op/peer", 0.5),
    ("CLOSING 61x61 flat disk 1024^2: operator <= 0.5 x OpenCV morphologyEx", ["CLOSE_disk61flat_1024"], "op/peer", 0.5),
    ("OPENING 21x21 non-flat disk 2048^2: whole request <= 1.5 x tiffcp", ["OPEN_disk21nf_2048"], "whole/floor", 1.5),
    ("CLOSING 21x21 non-flat disk 2048^2: whole request <= 1.5 x tiffcp", ["CLOSE_disk21nf_2048"], "whole/floor", 1.5),
    ("RECGRAY h-dome 2048^2: whole request <= 2 x tiffcp", ["RECGRAY_hdome_2048"], "whole/floor", 2.0),
    ("fennick h-dome 2048^2: whole request <= 2 x tiffcp", ["FENNICK_hdome_2048"], "whole/floor", 2.0),
    ("RECGRAY spiral 2048^2: whole request <= 2.5 x tiffcp", ["RECGRAY_spiral_2048"], "whole/floor", 2.5),
    ("fennick spiral 2048^2: whole request <= 2.5 x tiffcp", ["FENNICK_spiral_2048"], "whole/floor", 2.5),
    ("OPENING peak memory <= 3 bytes per pixel (4096^2)", ["OPEN_disk21nf_4096"], "B/px", 3.0),
    ("CLOSING peak memory <= 3 bytes per pixel (4096^2)", ["CLOSE_disk21nf_4096"], "B/px", 3.0),
    ("tetran peak memory <= 8 bytes per pixel", ["TETRAN_4096"], "B/px", 8.0),
    ("dualan peak memory <= 8 bytes per pixel", ["DUALAN_4096"], "B/px", 8.0),
]


def figures(run):
    """Per workload: medians and ratios."""
    res, W = run["res"], run["W"]
    rows = {}
    for w in W:
        r = res[w["key"]]
        f = r["floor"]
        idw = r["whole"] if w["key"] == "ID_4096" else r["idref"]
        rows[w["key"]] = dict(
            title=w["title"], peer_name=w["peer_name"] or "",
            whole=med(r["whole"]), op=med(r["op"]), peer=med(r["peer"]),
            peer2=med(r["peer2"]), peer2_name=w["peer2_name"] or "",
            op_peer2=paired_ratio(r["op"], r["peer2"]),
            floor=med(f) if f else float("nan"),
            op_peer=paired_ratio(r["op"], r["peer"]),
            whole_peer=paired_ratio(r["whole"], r["peer"]),
            whole_floor=paired_ratio(r["whole"], f) if f else float("nan"),
            whole_id=paired_ratio(r["whole"], idw),
            bpp=med(r["rss"]) * 1024.0 / w["px"] if w["px"] else float("nan"),
            bpp_net=(med(r["rss"]) - run["base"][w["prog"]]) * 1024.0 / w["px"] if w["px"] else float("nan"),
            whole_floor_op=paired_ratio(r["op"], f) if f and not w["prog"] else float("nan"),
            rss_mib=med(r["rss"]) / 1024.0 if r["rss"] else float("nan"),
            check=r["check"] or "", n=len(r["whole"]))
    return rows


def quantity(row, q):
    return {"op/peer": row["op_peer"], "whole/ID": row["whole_id"], "whole/floor": row["whole_floor"],
            "whole s": row["whole"], "B/px": row["bpp"]}[q]


def fmt_t(s):
    if s != s:
        return "-"
    return "%.1f ms" % (s * 1e3) if s < 1.0 else "%.3f s" % s


def fmt_r(x):
    return "-" if x != x else ("%.3f" % x if x < 10 else "%.1f" % x)


def report(run, machine, reps):
    rows = figures(run)
    out = []
    out.append("Machine: %s" % machine)
    out.append("Medians of %d paired rounds; ratios are medians of the per-round ratios." % reps)
    out.append("")
    out.append("| workload | ours whole | ours operator | peer operator | peer | op / peer | whole / I-O floor | whole / ID | peak RSS | bytes/pixel | above baseline |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for key, r in rows.items():
        floor_ratio = r["whole_floor"] if r["whole_floor"] == r["whole_floor"] else r["whole_floor_op"]
        out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["title"], fmt_t(r["whole"]), fmt_t(r["op"]), fmt_t(r["peer"]), r["peer_name"],
            fmt_r(r["op_peer"]), fmt_r(floor_ratio), fmt_r(r["whole_id"]),
            "-" if r["rss_mib"] != r["rss_mib"] else "%.1f MiB" % r["rss_mib"],
            fmt_r(r["bpp"]), fmt_r(r["bpp_net"])))
    fl = run["floor"]
    out.append("")
    out.append("Peak RSS of each program on a run that reads no picture (the baseline): " + ", ".join(
        "%s %.1f MiB" % (k, v / 1024.0) for k, v in run["base"].items()) +
        "; bytes/pixel is the whole peak over the input's pixels, \"above baseline\" the peak less the baseline.")
    out.append("")
    out.append("I/O floor, `tiffcp -c lzw` of the input picture: " + ", ".join(
        "%s %s" % (k, fmt_t(med(v))) for k, v in sorted(fl.items())))
    out.append("")
    flat = [(k, r) for k, r in rows.items() if r["peer2_name"]]
    if flat:
        out.append("Flat openings and closings, both peers (operator calls; the whole request "
                   "over ID for the 4096^2 ones):")
        out.append("")
        out.append("| workload | ours operator | OpenCV morphologyEx | op / OpenCV | scipy | op / scipy | "
                   "ours whole | whole / ID |")
        out.append("|---|---|---|---|---|---|---|---|")
        for k, r in flat:
            out.append("| %s | %s | %s | %s | %s (%s) | %s | %s | %s |" % (
                r["title"], fmt_t(r["op"]), fmt_t(r["peer"]), fmt_r(r["op_peer"]), fmt_t(r["peer2"]),
                r["peer2_name"], fmt_r(r["op_peer2"]), fmt_t(r["whole"]), fmt_r(r["whole_id"])))
        out.append("")
    sweep_text, sweep_f = ("", None)
    if run.get("sweep"):
        sweep_text, sweep_f = sweep_report(run["sweep"], run["sres"])
        out.append(sweep_text)
    out.append("| target | figure | limit | |")
    out.append("|---|---|---|---|")
    for text, keys, q, limit in TARGETS:
        if keys[0] not in rows:
            continue
        x = quantity(rows[keys[0]], q)
        out.append("| %s | %s %s | %s | %s |" % (text, fmt_r(x), q, fmt_r(limit),
                                               "met" if x <= limit else "**missed**"))
    if sweep_f:
        for (shape, r), f in sorted(sweep_f.items()):
            for op in ("DIL", "ERO"):
                v = [f["ours"][(op, n)] for n in wl.SWEEP_SIZES]
                x = max(v) / min(v)
                out.append("| %s by the %s of radius %d: cost per pixel across 1024^2..4096^2 varies "
                           "<= 1.3 x | %.2f | 1.3 | %s |" % (
                               "DILATION" if op == "DIL" else "EROSION",
                               "cap" if shape == "cap" else "flat disk", r, x,
                               "met" if x <= 1.3 else "**missed**"))
        f = sweep_f[("cap", 40)]
        out.append("| DILATION cap radius 40, %d^2: whole request <= 5 x ID | %s whole/ID | 5 | %s |" % (
            SWEEP_WHOLE_SIZE, fmt_r(f["whole_id"]), "met" if f["whole_id"] <= 5 else "**missed**"))
    out.append("")
    out.append("Outputs of the timed runs against the peers (full workloads):")
    out.append("")
    for key, r in rows.items():
        if r["check"]:
            out.append("- %s: %s" % (r["title"], r["check"]))
    out.append("")
    out.append("Small cases (random 64 x 64 pictures; 128 x 128 for the 61 x 61 disk), ours against the peer:")
    out.append("")
    for case, region, n in run["checks"]:
        out.append("- %s, %s: %s" % (case, region, "identical" if n == 0 else "%d DIFFER" % n))
    return "\n".join(out) + "\n", rows, sweep_f


def machine_text(build):
    info = {}
    for line in open("/proc/cpuinfo"):
        if ":" in line:
            k, v = line.split(":", 1)
            info.setdefault(k.strip(), v.strip())
        elif info:
            break  # the first CPU is enough
    flags = set(info.get("flags", "").split())
    cpu = "%s (family %s model %s%s)" % (
        info.get("model name", "?"), info.get("cpu family", "?"), info.get("model", "?"),
        "".join(", " + f for f in ("avx2", "avx512f") if f in flags))
    cxx = "?"
    cache = os.path.join(build, "CMakeCache.txt")
    for line in open(cache):
        if line.startswith("CMAKE_CXX_COMPILER:"):
            cxx = line.split("=", 1)[1].strip()
    try:
        ver = subprocess.run([cxx, "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    except OSError:
        ver = cxx
    try:
        tiff = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libtiff6"],
                              capture_output=True, text=True).stdout or "?"
    except OSError:
        tiff = "?"
    try:
        rev = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                             cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True,
                               cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    except OSError:
        rev, dirty = "", ""
    rev = rev or "an unknown commit (not a git checkout)"
    return ("%s, %d cores, %s; %s, CMake Release (-O3); Python %s, numpy %s, scipy %s, "
            "scikit-image %s, OpenCV %s (1 thread), libtiff %s; tree at %s%s" % (
                cpu, os.cpu_count(), platform.platform(terse=True), ver, platform.python_version(),
                np.__version__, scipy.__version__, skimage.__version__, cv2.__version__, tiff,
                rev, " with uncommitted changes" if dirty else ""))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the release build directory of the toolkit")
    ap.add_argument("--work", required=True, help="where the workloads and outputs go")
    ap.add_argument("--reps", type=int, default=0, help="paired rounds (default 7, quick 3)")
    ap.add_argument("--quick", action="store_true", help="fewer rounds, shorter operator runs")
    ap.add_argument("--md", help="also write the report to this file")
    ap.add_argument("--no-sweep", dest="sweep", action="store_false",
                    help="leave out the radius sweep (DILATION/EROSION by caps and flat disks)")
    ap.add_argument("--plot", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "radius.png"),
                    help="where the sweep's plot goes (default bench/radius.png; '' for none)")
    ap.add_argument("--cpu", default="last",
                    help="CPU to run on, ours and the peers alike: a number, 'last' (default) or 'any'")
    args = ap.parse_args()
    if args.cpu != "any":
        # one CPU for everything: no migrations, and ours and the peers share
        # the same core and caches
        cpus = sorted(os.sched_getaffinity(0))
        cpu = cpus[-1] if args.cpu == "last" else int(args.cpu)
        os.sched_setaffinity(0, {cpu})
        args.cpu = str(cpu)
    if args.reps <= 0:
        args.reps = 3 if args.quick else 7

    def log(s):
        print(s, flush=True)

    t0 = time.time()
    run = bench(args, log)
    text, rows, sweep_f = report(run, machine_text(args.build) + "; run on CPU %s" % args.cpu, args.reps)
    if sweep_f and args.plot:
        if sweep_plot(sweep_f, args.plot):
            print("plot of the radius sweep: %s" % args.plot)
    print()
    print(text)
    print("(benchmark took %.0f s)" % (time.time() - t0))
    if args.md:
        with open(args.md, "w") as f:
            f.write(text)
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump(dict(res=run["res"], floor=run["floor"], checks=run["checks"],
                       sweep=run["sres"]), f, indent=1)
    bad = [c for c in run["checks"] if c[2] != 0] + \
        [k for k, r in rows.items() if "DIFFER" in r["check"] or "UNEXPECTED" in r["check"]] + \
        [k for k, r in run["sres"].items() if "DIFFER" in r["check"]]
    return 3 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
