#!/usr/bin/python3
# Many jobs: examples/study_dask.py's study (the shipped search over drawn
# cloths, a sweep of disk radius and threshold) run by Dask's local cluster on
# 1, 2, 4 and 8 worker processes, against its --serial run, and the same study
# as one zentak control file per picture under GNU parallel -j 1, 2, 4 and 8
# (each job in a directory of its own, its value file read back in the order of
# its EVALUATIONs) and, for comparison, a shell loop running them one by one,
# with the overhead per task of each; every run's scores are
# checked to be the serial CSV's.  Prints a Markdown table (bench/RESULTS.md,
# "Many jobs").  Not a test: it takes minutes.
#
# Usage: python3 bench/jobs.py BUILD_DIR [--pictures 300] [--size 1024]
#          [--counts 1,2,4,8] [--radii 2,4] [--thresholds 127,192]
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "examples", "study_dask.py")


def load_study():
    found = importlib.util.spec_from_file_location("study_dask", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def study(env, out, args, *extra):
    """Runs study_dask.py; its CSV bytes and the seconds of its tasks and in all."""
    started = time.monotonic()
    done = subprocess.run([sys.executable, SCRIPT, out, "--pictures", str(args.pictures),
                           "--size", str(args.size), "--radii", args.radii,
                           "--thresholds", args.thresholds, "--no-plot"] + list(extra),
                          env=env, stdout=subprocess.PIPE, check=True)
    total = time.monotonic() - started
    line = done.stdout.decode()
    tasks = float(line.split("tasks ")[1].split(" s")[0])
    with open(os.path.join(out, "results.csv"), "rb") as f:
        return f.read(), tasks, total


def lay_jobs(sd, work, args, radii, thresholds):
    """The pictures of every job in work/in, a control file per picture."""
    import zov
    os.makedirs(os.path.join(work, "in"))
    for r in radii:
        zov.disk(r).write(os.path.join(work, "in", "disk%d.s" % r))
    for i in range(args.pictures):
        zov.write_tiff(os.path.join(work, "in", "cloth%d.tif" % i),
                       sd.cloth(i, args.size, 8), durable=False)
        zov.write_tiff(os.path.join(work, "in", "defect%d.tif" % i),
                       sd.defects(i, args.size), durable=False)


def controls(work, args, radii, thresholds):
    run = os.path.join(work, "run")
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    for i in range(args.pictures):
        d = os.path.join(run, str(i))
        os.makedirs(d)
        c = ["MINIMUM ../../in/cloth%d.tif ../../in/defect%d.tif defective.tif" % (i, i),
             "SEGMENTATION ../../in/defect%d.tif ../../in/defect%d.tif reference.lst" % (i, i)]
        for r in radii:
            c.append("CLOSING defective.tif closed.tif ../../in/disk%d.s" % r)
            for t in thresholds:
                c += ["THRESHOLD closed.tif found.tif %d" % t,
                      "SEGMENTATION found.tif closed.tif found.lst",
                      "EVALUATION found.lst reference.lst score.val"]
        with open(os.path.join(d, "control.txt"), "w") as f:
            f.write("\n".join(c + ["END", ""]))


def scores_of_jobs(work, args):
    lines = []
    for i in range(args.pictures):
        with open(os.path.join(work, "run", str(i), "score.val")) as f:
            lines += [line.rstrip("\n") for line in f]
    return lines


def parallel(work, jobs, zentak, n, env):
    started = time.monotonic()
    subprocess.run(["parallel", "--will-cite", "-j", str(n), "--joblog", "jobs.log",
                    "cd run/{} && exec %s control.txt >console.txt" % zentak, ":::"] +
                   [str(i) for i in range(jobs)], cwd=work, env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--pictures", type=int, default=300)
    p.add_argument("--size", type=int, default=1024)
    p.add_argument("--counts", default="1,2,4,8")
    p.add_argument("--radii", default="2,4")
    p.add_argument("--thresholds", default="127,192")
    p.add_argument("--repeats", type=int, default=3, help="best of this many runs (default 3)")
    p.add_argument("--preload", default="",
                   help="a library preloaded into the zentak jobs (bench/nosync.c built: no syncs)")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    zentak = os.path.join(build, "zentak", "zentak")
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), ZOV_THREADS="1")
    sys.path.insert(0, env["PYTHONPATH"])
    radii = [int(w) for w in args.radii.split(",")]
    thresholds = [int(w) for w in args.thresholds.split(",")]
    counts = [int(w) for w in args.counts.split(",")]
    sd = load_study()
    work = tempfile.mkdtemp(prefix="zov-jobs.")
    rows = []
    try:
        def best(run):
            """The best of the repeats of run() -> (tasks, total), with the load before it."""
            ld = load()
            return min(run() for _ in range(args.repeats)) + (ld,)

        serial = study(env, os.path.join(work, "serial"), args, "--serial")[0]
        want = [line.split(",")[-1] for line in serial.decode().splitlines()[1:]]

        def dask_run(n):
            csv, tasks, total = study(env, os.path.join(work, "dask%d" % n), args,
                                      *(["--serial"] if n == 0 else
                                        ["--workers", str(n), "--wait-workers", str(n)]))
            assert csv == serial, "the CSV of %d workers differs" % n
            return tasks, total

        rows.append(("study_dask.py --serial", 1) + best(lambda: dask_run(0)))
        for n in counts:
            rows.append(("Dask LocalCluster", n) + best(lambda: dask_run(n)))
        lay_jobs(sd, work, args, radii, thresholds)

        def parallel_run(n):
            controls(work, args, radii, thresholds)
            job_env = dict(env, LD_PRELOAD=args.preload) if args.preload else env
            seconds = parallel(work, args.pictures, zentak, n, job_env)
            assert scores_of_jobs(work, args) == want, "the scores of -j %d differ" % n
            return seconds, seconds

        parallel_run(max(counts))  # reads the pictures once into the page cache

        def loop_run():
            controls(work, args, radii, thresholds)
            job_env = dict(env, LD_PRELOAD=args.preload) if args.preload else env
            started = time.monotonic()
            subprocess.run(["sh", "-c", "for d in run/*/; do (cd $d && exec %s control.txt "
                            ">console.txt) || exit 1; done" % zentak], cwd=work, env=job_env,
                           check=True)
            seconds = time.monotonic() - started
            assert scores_of_jobs(work, args) == want, "the scores of the shell loop differ"
            return seconds, seconds

        rows.append(("sh loop, zentak per picture", 1) + best(loop_run))
        for n in counts:
            rows.append(("parallel, zentak per picture", n) + best(lambda: parallel_run(n)))
        # Overheads: a task or a job that does next to nothing, 300 of them.
        small = argparse.Namespace(pictures=args.pictures, size=8, radii="1", thresholds="127")
        _, tasks1, _ = study(env, os.path.join(work, "tiny1"), small, "--workers", "1",
                             "--wait-workers", "1", "--records", "0")
        _, tasks0, _ = study(env, os.path.join(work, "tiny0"), small, "--serial", "--records",
                             "0")
        os.makedirs(os.path.join(work, "empty"))
        started = time.monotonic()
        subprocess.run(["parallel", "--will-cite", "-j1", "true", ":::"] +
                       [str(i) for i in range(args.pictures)], check=True, cwd=work)
        true_job = (time.monotonic() - started) / args.pictures
        with open(os.path.join(work, "empty", "control.txt"), "w") as f:
            f.write("END\n")
        started = time.monotonic()
        for _ in range(50):
            subprocess.run([zentak, "control.txt"], cwd=os.path.join(work, "empty"),
                           stdout=subprocess.DEVNULL, check=True)
        zentak_start = (time.monotonic() - started) / 50
    finally:
        shutil.rmtree(work)

    print("%d pictures of %d x %d, radii %s, thresholds %s (%d rows each); every run's "
          "scores equal the serial CSV's\n" % (args.pictures, args.size, args.size,
                                               args.radii, args.thresholds,
                                               len(radii) * len(thresholds)))
    print("| method | processes | tasks (s) | in all (s) | per picture (ms) | speed-up | load |")
    print("|---|---|---|---|---|---|---|")
    base = rows[0][2]
    for name, n, tasks, total, ld in rows:
        print("| %s | %d | %.2f | %.2f | %.1f | %.2f | %s |" %
              (name, n, tasks, total, 1000 * tasks / args.pictures, base / tasks, ld))
    print("\nOverhead per task: Dask, one worker, %d tasks on 8 x 8 pictures: %.2f ms a task "
          "against %.2f ms in --serial, so %.2f ms of Dask's; GNU parallel -j1 running `true`: "
          "%.2f ms a job; zentak on a control file `END`: %.2f ms a run" %
          (args.pictures, 1000 * tasks1 / args.pictures, 1000 * tasks0 / args.pictures,
           1000 * (tasks1 - tasks0) / args.pictures, 1000 * true_job, 1000 * zentak_start))


if __name__ == "__main__":
    main()
