# examples/study_dask.py: its CSV on a local cluster and on a scheduler and
# two workers started as processes of their own on 127.0.0.1 is --serial's,
# byte for byte, also when one worker is killed while it runs a task (the task
# runs again elsewhere and its rows come back once); a row's score is what
# zentak's EVALUATION writes for that picture and those parameters.  The kill
# lands inside a task every time: the workers preload a wrapper of
# zov.closing whose first call in the cluster says its pid in a file and
# waits for ever; the test kills that pid when the file is there.
import importlib.util
import json
import os
import signal
import subprocess
import sys
import time

import pytest

import zov
from conftest import EXAMPLES, file_bytes, run_program

try:
    import dask  # noqa: F401
    import distributed  # noqa: F401
except ImportError:
    pytest.skip("dask and distributed are not installed (Debian: python3-dask "
                "python3-distributed; scripts/ensure-deps.sh installs them)",
                allow_module_level=True)

SCRIPT = os.path.join(EXAMPLES, "study_dask.py")
SWEEP = ["--pictures", "6", "--size", "96", "--records", "2", "--radii", "1,3",
         "--thresholds", "100,200"]
DEADLINE = 120  # seconds: a bound for a hung cluster only, never reached by a good run

HOLD = """\
import os, time, zov
if not hasattr(zov, "real_closing"):  # the preload may run twice in one worker
    zov.real_closing = zov.closing

def _held(*args, **kwargs):
    d = os.environ["ZOV_TEST_HOLD"]
    mine = os.path.join(d, "pid.%d" % os.getpid())
    with open(mine, "w") as f:
        f.write(str(os.getpid()))
    try:
        os.link(mine, os.path.join(d, "held"))  # one caller in the cluster wins
    except FileExistsError:
        return zov.real_closing(*args, **kwargs)
    while True:
        time.sleep(3600)  # until the test kills this worker

zov.closing = _held
"""


def env():
    return dict(os.environ, PYTHONPATH=os.path.dirname(zov.__file__))


def study(out, *extra):
    done = subprocess.run([sys.executable, SCRIPT, str(out)] + SWEEP + list(extra),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env(),
                          timeout=DEADLINE)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return file_bytes(out / "results.csv")


def wait_for(what, proc_list):
    """Polls until what() is true; fails when a process ends first or at the deadline."""
    end = time.monotonic() + DEADLINE
    while not what():
        for p in proc_list:
            assert p.poll() is None, "a process ended early: %s" % p.args
        assert time.monotonic() < end, "gave up waiting"
        time.sleep(0.01)


class Cluster:
    """A scheduler on 127.0.0.1 (port 0) and two workers, separate processes,
    every server of theirs (the HTTP ones too) on 127.0.0.1 alone."""

    def __init__(self, tmp, preload=None, worker_env=None):
        self.procs, self.tmp = [], tmp
        sched_file = tmp / "scheduler.json"
        self.scheduler = self.start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                     "--port", "0", "--no-dashboard",
                                     "--dashboard-address", "127.0.0.1:0",
                                     "--scheduler-file", str(sched_file)], env())

        def address():
            try:
                with open(str(sched_file)) as f:
                    return json.load(f)["address"]
            except (OSError, ValueError, KeyError):
                return None
        wait_for(address, self.procs)
        self.address = address()
        assert self.address.startswith("tcp://127.0.0.1:")
        args = ["distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                "--nthreads", "1", "--no-nanny", "--no-dashboard",
                "--dashboard-address", "127.0.0.1:0"]
        if preload:
            args += ["--preload", preload]
        self.workers = []
        for k in range(2):
            local = tmp / ("worker%d" % k)
            local.mkdir()
            self.workers.append(self.start(args + ["--local-directory", str(local)],
                                           dict(env(), **(worker_env or {}))))

    def start(self, args, environment):
        # Each process's output goes to a log of its own in the test's directory.
        with open(str(self.tmp / ("process%d.log" % len(self.procs))), "wb") as log:
            p = subprocess.Popen([sys.executable, "-m"] + args, stdout=log, stderr=log,
                                 env=environment)
        self.procs.append(p)
        return p

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()


@pytest.fixture
def serial_csv(tmp_path):
    return study(tmp_path / "serial", "--serial", "--no-plot")


def test_the_csv_has_a_row_per_picture_and_parameters(serial_csv):
    lines = serial_csv.decode().splitlines()
    assert lines[0] == ("picture,size,radius,threshold,found_defects,found_pixels,"
                        "reference_defects,reference_pixels,score")
    keys = [tuple(int(w) for w in line.split(",")[:4]) for line in lines[1:]]
    assert keys == [(i, 96, r, t) for i in range(6) for r in (1, 3) for t in (100, 200)]
    scores = {line.split(",")[-1] for line in lines[1:]}
    assert len(scores) > 4  # the sweep changes the score


def test_local_cluster_gives_the_serial_csv(tmp_path, serial_csv):
    out = tmp_path / "local"
    assert study(out, "--workers", "2") == serial_csv
    if importlib.util.find_spec("matplotlib"):
        assert file_bytes(out / "scores.png").startswith(b"\x89PNG\r\n\x1a\n")


def test_scheduler_and_two_workers_give_the_serial_csv(tmp_path, serial_csv):
    cluster = Cluster(tmp_path)
    try:
        assert study(tmp_path / "dist", "--scheduler", cluster.address, "--wait-workers", "2",
                     "--no-plot") == serial_csv
    finally:
        cluster.close()


def test_a_worker_killed_inside_a_task_changes_nothing(tmp_path, serial_csv):
    hold = tmp_path / "hold"
    hold.mkdir()
    preload = tmp_path / "hold_closing.py"
    preload.write_text(HOLD)
    cluster = Cluster(tmp_path, str(preload), {"ZOV_TEST_HOLD": str(hold)})
    try:
        out = tmp_path / "killed"
        driver = subprocess.Popen([sys.executable, SCRIPT, str(out)] + SWEEP +
                                  ["--scheduler", cluster.address, "--wait-workers", "2",
                                   "--no-plot"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env())
        wait_for(lambda: (hold / "held").exists(), cluster.procs + [driver])
        pid = int((hold / "held").read_text())
        victim = [w for w in cluster.workers if w.pid == pid]
        assert len(victim) == 1, "the held task runs in no worker of ours"
        os.kill(pid, signal.SIGKILL)
        victim[0].wait()
        _, err = driver.communicate(timeout=DEADLINE)
        assert driver.returncode == 0, err.decode(errors="replace")
        # The task ran again on the other worker, which called closing too.
        other = [w.pid for w in cluster.workers if w.pid != pid]
        assert (hold / ("pid.%d" % other[0])).exists()
        assert file_bytes(out / "results.csv") == serial_csv
    finally:
        cluster.close()


def test_a_row_scores_as_zentak_scores_it(tmp_path, serial_csv):
    found = importlib.util.spec_from_file_location("study_dask", SCRIPT)
    sd = importlib.util.module_from_spec(found)
    found.loader.exec_module(sd)
    index, radius, thr = 4, 3, 200
    zov.write_tiff(str(tmp_path / "cloth.tif"), sd.cloth(index, 96, 2))
    zov.write_tiff(str(tmp_path / "defect.tif"), sd.defects(index, 96))
    zov.disk(radius).write(str(tmp_path / "disk.s"))
    run_program("zentak", tmp_path,
                "MINIMUM cloth.tif defect.tif defective.tif\n"
                "SEGMENTATION defect.tif defect.tif reference.lst\n"
                "CLOSING defective.tif closed.tif disk.s\n"
                "THRESHOLD closed.tif found.tif %d\n"
                "SEGMENTATION found.tif closed.tif found.lst\n"
                "EVALUATION found.lst reference.lst score.val\nEND\n" % thr)
    row = [line for line in serial_csv.decode().splitlines()
           if line.startswith("%d,96,%d,%d," % (index, radius, thr))]
    assert len(row) == 1
    assert (row[0].split(",")[-1] + "\n").encode() == file_bytes(tmp_path / "score.val")
