# write_tiff(..., durable=False): the same bytes as the durable write, no
# fsync at all (counted by the preloaded tests/failsync.cpp, ZOV_SYNC_LOG),
# and still whole or absent through the temporary file and its rename.
import os
import subprocess
import sys

import numpy as np
import pytest

import zov
from conftest import file_bytes


@pytest.mark.parametrize("shape", [(1, 1), (3, 7), (64, 65), (300, 2)])
def test_bytes_equal_with_and_without_syncs(here, rng, shape):
    a = rng.integers(0, 256, shape, dtype=np.uint8)
    zov.write_tiff(str(here / "durable.tif"), a)
    zov.write_tiff(str(here / "scratch.tif"), a, durable=False)
    zov.write_tiff(str(here / "explicit.tif"), a, durable=True)
    assert file_bytes(here / "scratch.tif") == file_bytes(here / "durable.tif")
    assert file_bytes(here / "explicit.tif") == file_bytes(here / "durable.tif")
    assert np.array_equal(zov.read_tiff(str(here / "scratch.tif")), a)
    assert sorted(os.listdir(str(here))) == ["durable.tif", "explicit.tif", "scratch.tif"]


def test_a_scratch_write_replaces_and_is_refused_as_a_durable_one(here):
    target = here / "out.tif"
    zov.write_tiff(str(target), np.zeros((2, 2), np.uint8), durable=False)
    zov.write_tiff(str(target), np.full((3, 3), 7, np.uint8), durable=False)
    assert zov.read_tiff(str(target)).tolist() == [[7] * 3] * 3
    os.mkdir(str(here / "dir.tif"))
    for durable in (True, False):
        with pytest.raises(OSError, match="dir.tif"):
            zov.write_tiff(str(here / "dir.tif"), np.zeros((2, 2), np.uint8), durable=durable)
    assert sorted(os.listdir(str(here))) == ["dir.tif", "out.tif"]


@pytest.mark.parametrize("given", [0, 1, None, "no", np.int64(0)])
def test_durable_is_a_bool(here, given):
    with pytest.raises(TypeError):
        zov.write_tiff(str(here / "x.tif"), np.zeros((2, 2), np.uint8), durable=given)
    assert not os.listdir(str(here))


def preload():
    lib = os.environ.get("ZOV_FAILSYNC")
    if not lib or not os.path.exists(lib):
        pytest.skip("the preload library failsync is not built (set ZOV_FAILSYNC)")
    return os.path.abspath(lib)


def run_writes(here, durable, fail=""):
    """Writes three pictures in a child with the sync log; the log's lines and the status."""
    log = here / ("syncs-%s.log" % durable)
    script = ("import sys, numpy as np, zov\n"
              "for k in range(3):\n"
              "    zov.write_tiff('out%%d.tif' %% k, np.full((5, 6), k, np.uint8), durable=%s)\n"
              % durable)
    env = dict(os.environ, LD_PRELOAD=preload(), ZOV_SYNC_LOG=str(log), ZOV_FAIL=fail,
               PYTHONPATH=os.path.dirname(os.path.abspath(zov.__file__)))
    done = subprocess.run([sys.executable, "-c", script], cwd=str(here), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = log.read_text().split() if log.exists() else []
    return lines, done.returncode, done.stderr.decode(errors="replace")


def test_no_fsync_without_durability(here):
    lines, status, err = run_writes(here, False)
    assert status == 0, err
    assert lines == []
    for k in range(3):
        assert zov.read_tiff(str(here / ("out%d.tif" % k))).tolist() == [[k] * 6] * 5
    # the temporary file is never synced: a failing fsync cannot stop the write
    lines, status, err = run_writes(here, False, fail="fsync")
    assert status == 0, err


def test_the_durable_write_syncs_file_and_directory(here):
    # the counter's own check: the default write syncs each file and its directory
    lines, status, err = run_writes(here, True)
    assert status == 0, err
    assert lines == ["fsync"] * 6
    lines, status, err = run_writes(here, True, fail="fsync")
    assert status != 0 and "OSError: Error writing the output out0.tif file" in err
