#!/usr/bin/python3
# The shipped study's search (examples/study.sh, find-defects.txt: MINIMUM,
# SEGMENTATION of the reference, CLOSING, THRESHOLD, SEGMENTATION, EVALUATION)
# over many two-level cloths drawn with zov's samplers and a sweep of the
# closing's disk radius and the threshold, run on Dask's distributed scheduler:
# a LocalCluster of worker processes by default, or the hosts that run
# `dask scheduler` and `dask worker` with --scheduler / --scheduler-file.
# Writes OUT_DIR/results.csv (one row per picture and parameters, with the
# score) and OUT_DIR/scores.png (the mean score against the threshold, one line
# per radius; skipped, saying so, without matplotlib).
#
# Every task draws its picture from its number and builds its structuring
# functions from their radii, computes every row of its sweep and returns them:
# nothing is appended to a shared file, so a task run again (its worker lost)
# counts once, and the CSV is the same bytes whatever ran it: --serial runs
# the same tasks one after the other in this process, with the same CSV.
#
# Usage: python3 examples/study_dask.py OUT_DIR [options]   (zov importable:
# PYTHONPATH=build/release/python; on every worker host too); --help lists them.
import argparse
import os
import sys
import time

import numpy as np

import zov

# The weave of examples/weave.txt: alpha, beta cross, beta segment of white.
WEAVE = (-1.2, 0.0, 2.0)
HEADER = ("picture,size,radius,threshold,found_defects,found_pixels,"
          "reference_defects,reference_pixels,score\n")


def draws(seed):
    """An endless stream of integers 0 .. 2^31 - 1 from seed (a plain LCG, so
    that the pictures are the same on every machine and every numpy)."""
    x = (seed * 2654435761 + 12345) % 2147483648
    while True:
        x = (x * 1103515245 + 12345) % 2147483648
        yield x >> 8


def seeds(stream):
    """Three sampler seeds 1 .. 30000."""
    return tuple(1 + next(stream) % 30000 for _ in range(3))


def cloth(index, size, records):
    """Picture `index`: noise drawn by dualan with no weights, woven by
    `records` records of the shipped weave, each from seeds of its own."""
    stream = draws(2 * index)
    noise, _ = zov.dualan(np.zeros((size, size), np.uint8), (0.0, 0.0, 0.0), seeds(stream))
    sampler = zov.Sampler(2, WEAVE, (1, 1, 1))
    picture = noise
    for _ in range(records):
        picture = sampler.draw(picture, seeds(stream))
    return picture


def defects(index, size):
    """The defects of picture `index` on 255, as defect.tif holds them (dark
    where deep, lighter where faint): stains black at their heart and lighter
    outwards (255 * d^2 / (r + 3)^2 at distance d), and one scratch, black or
    gray."""
    stream = draws(2 * index + 1)
    d = np.full((size, size), 255, np.uint8)
    rows, cols = np.ogrid[0:size, 0:size]
    biggest = max(2, size // 48)
    for _ in range(3 + index % 3):
        outer = (5 + next(stream) % biggest) ** 2
        cy, cx = (next(stream) % size for _ in range(2))
        d2 = (rows - cy) ** 2 + (cols - cx) ** 2
        inside = d2 < outer
        d[inside] = np.minimum(d[inside], (255 * d2 // outer)[inside].astype(np.uint8))
    r0, c0 = (next(stream) % size for _ in range(2))
    length, width, value = size // 4, 1 + next(stream) % 3, 60 * (next(stream) % 3)
    if next(stream) % 2:
        d[r0:r0 + width, c0:c0 + length] = value
    else:
        d[r0:r0 + length, c0:c0 + width] = value
    return d


def study_picture(index, size, records, radii, thresholds):
    """Every row of picture `index`: (index, size, radius, threshold, found
    defects, found pixels, reference defects, reference pixels, score)."""
    defect = defects(index, size)
    defective = zov.minimum(cloth(index, size, records), defect)
    reference, _ = zov.segment(defect, defect)
    ref_defects = len(np.unique(reference["number"]))
    rows = []
    for radius in radii:
        closed = zov.closing(defective, zov.disk(radius))
        for thr in thresholds:
            found, _ = zov.segment(zov.threshold(closed, thr), closed)
            score, _ = zov.evaluate(found, reference)
            rows.append((index, size, radius, thr, len(np.unique(found["number"])),
                         len(found), ref_defects, len(reference), score))
    return index, rows


def csv_text(results):
    lines = [HEADER]
    for index in sorted(results):
        for r in results[index]:
            lines.append("%d,%d,%d,%d,%d,%d,%d,%d,%e\n" % r)
    return "".join(lines)


def write_whole(path, data):
    """Writes data into path through a temporary file and a rename."""
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def plot(results, radii, thresholds, path):
    """The mean score over the pictures against the threshold, a line per radius."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "no plot: matplotlib is not installed (Debian: apt-get install python3-matplotlib)"
    sums = {}
    for rows in results.values():
        for r in rows:
            sums[(r[2], r[3])] = sums.get((r[2], r[3]), 0) + r[8]
    fig, ax = plt.subplots(figsize=(6, 4), dpi=100)
    for radius in radii:
        ax.plot(thresholds, [sums[(radius, t)] / len(results) for t in thresholds],
                marker="o", label="disk radius %d" % radius)
    ax.set_xlabel("threshold")
    ax.set_ylabel("mean score (10000 = exact)")
    ax.set_title("%d pictures" % len(results))
    ax.legend()
    fig.tight_layout()
    tmp = "%s.tmp.%d.png" % (path, os.getpid())
    fig.savefig(tmp)
    plt.close(fig)
    os.replace(tmp, path)
    return "plot: " + path


def run_serial(args, radii, thresholds):
    """The results and the seconds the tasks took."""
    started = time.monotonic()
    results = dict(study_picture(i, args.size, args.records, radii, thresholds)
                   for i in range(args.pictures))
    return results, time.monotonic() - started


class TaskFailed(Exception):
    pass


def run_distributed(args, radii, thresholds):
    from distributed import Client, LocalCluster, as_completed

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    elif args.scheduler_file:
        client = Client(scheduler_file=args.scheduler_file)
    else:
        # Each worker process runs one task at a time; zov's calls in it take
        # one thread unless ZOV_THREADS says otherwise, so that the workers
        # share the CPUs instead of each taking them all.
        os.environ.setdefault("ZOV_THREADS", "1")
        # Every server of the cluster (their HTTP ones too) on 127.0.0.1 alone.
        cluster = LocalCluster(n_workers=args.workers or os.cpu_count(), threads_per_worker=1,
                               processes=True, host="127.0.0.1",
                               dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0")
        client = Client(cluster)
    try:
        if args.wait_workers:
            client.wait_for_workers(args.wait_workers)
        started = time.monotonic()
        futures = client.map(study_picture, range(args.pictures), size=args.size,
                             records=args.records, radii=radii, thresholds=thresholds,
                             pure=True)
        picture_of = {f.key: i for i, f in enumerate(futures)}
        results = {}
        for future in as_completed(futures):
            if future.status == "error":
                raise TaskFailed("picture %d: %s" % (picture_of[future.key], future.exception()))
            index, rows = future.result()
            if index in results:
                raise RuntimeError("picture %d came back twice" % index)
            results[index] = rows
        if sorted(results) != list(range(args.pictures)):
            raise RuntimeError("pictures missing from the results")
        return results, time.monotonic() - started
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def numbers(text):
    try:
        values = [int(w) for w in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError("not a comma-separated list of integers: %r" % text)
    if not values:
        raise argparse.ArgumentTypeError("an empty list")
    return values


def main(argv):
    p = argparse.ArgumentParser(description="The shipped study over many drawn cloths and a "
                                "parameter sweep, on Dask's distributed scheduler.")
    p.add_argument("out_dir", help="directory of results.csv and scores.png (made if missing)")
    p.add_argument("--pictures", type=int, default=24, help="cloths drawn (default 24)")
    p.add_argument("--size", type=int, default=1024, help="their side in pixels (default 1024)")
    p.add_argument("--records", type=int, default=8,
                   help="weave records per cloth (default 8, as weave.txt)")
    p.add_argument("--radii", type=numbers, default=[2, 3, 4, 6],
                   help="disk radii of the closing (default 2,3,4,6)")
    p.add_argument("--thresholds", type=numbers, default=[64, 127, 192, 224, 250],
                   help="thresholds (default 64,127,192,224,250)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--serial", action="store_true",
                       help="run every task in this process, one after the other")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running scheduler, e.g. tcp://host:8786")
    where.add_argument("--scheduler-file", metavar="FILE",
                       help="the file `dask scheduler --scheduler-file FILE` writes")
    p.add_argument("--workers", type=int, default=0,
                   help="worker processes of the local cluster (default: the CPUs)")
    p.add_argument("--wait-workers", type=int, default=0, metavar="N",
                   help="wait until N workers are connected before the map")
    p.add_argument("--no-plot", action="store_true", help="write the CSV alone")
    args = p.parse_args(argv)
    if args.pictures < 1 or args.size < 1 or args.records < 0:
        p.error("--pictures and --size must be at least 1, --records at least 0")
    if any(not 0 <= r <= 32767 for r in args.radii) or \
            any(abs(t) > 2**31 - 1 for t in args.thresholds):
        p.error("radii must be 0 .. 32767, thresholds of the int range")

    os.makedirs(args.out_dir, exist_ok=True)
    started = time.monotonic()
    try:
        if args.serial:
            results, mapped = run_serial(args, args.radii, args.thresholds)
        else:
            results, mapped = run_distributed(args, args.radii, args.thresholds)
    except TaskFailed as e:
        print("study_dask: %s" % e, file=sys.stderr)
        return 1
    seconds = time.monotonic() - started
    csv = os.path.join(args.out_dir, "results.csv")
    write_whole(csv, csv_text(results).encode())
    rows = sum(len(r) for r in results.values())
    print("%s: %d rows (%d pictures of %d x %d, %d parameter pairs); tasks %.2f s, "
          "in all %.2f s" % (csv, rows, len(results), args.size, args.size,
                              rows // len(results), mapped, seconds))
    if not args.no_plot:
        print(plot(results, args.radii, args.thresholds,
                   os.path.join(args.out_dir, "scores.png")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
