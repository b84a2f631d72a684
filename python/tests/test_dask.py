# zov.dask against the whole-picture zov calls, byte for byte, on chunkings
# that do not divide the picture (and chunks of one row or column, smaller
# than the overlap), on the synchronous and the threaded schedulers, and
# tasks shipped to processes; the refusals made before any task.  Skipped
# without Dask (the pickling of zov's objects: test_pickle.py).
import os
import shutil
import subprocess

import numpy as np
import pytest

import zov

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
import zov.dask as zd  # noqa: E402

SCHEDULERS = ["synchronous", "threads"]
CHUNKS = [(7, 11), (1, 53), (37, 1), (5, 3), (40, 60)]


@pytest.fixture(params=SCHEDULERS)
def scheduler(request):
    with dask.config.set(scheduler=request.param):
        yield request.param


def picture(rng, shape=(37, 53)):
    return rng.integers(0, 256, shape, dtype=np.uint8)


FUNCTIONS = {
    "disk": zov.disk(3),
    "cap": zov.cap(2),
    "corner": zov.StructuringFunction([(0, 0, 3), (4, 3, 1), (2, 1, 0), (1, 3, 7)]),
    "far_corner": zov.StructuringFunction([(0, 0, 0), (-5, -2, 2), (-1, 0, 300)]),
    "no_origin": zov.StructuringFunction([(3, 2, 1), (4, 2, 0)]),
    "negative": zov.StructuringFunction([(0, 0, -20), (1, 1, 5)]),
    "empty": zov.StructuringFunction([]),
}
OPS = ["dilation", "erosion", "opening", "closing", "opening_plain", "closing_plain"]


@pytest.mark.parametrize("chunks", CHUNKS)
@pytest.mark.parametrize("fname", sorted(FUNCTIONS))
def test_morphology_is_the_whole_pictures(scheduler, rng, chunks, fname):
    a = picture(rng)
    a[:, :3] = 255  # bright and dark bands on edges and seams
    a[12:15, :] = 0
    f = FUNCTIONS[fname]
    for op in OPS:
        got = getattr(zd, op)(da.from_array(a, chunks=chunks), f).compute()
        assert np.array_equal(got, getattr(zov, op)(a, f)), (op, fname, chunks)


def test_footprint_arrays_and_weights_as_zov_takes_them(rng):
    a = picture(rng)
    fp = np.array([[1, 0, 1], [0, 1, 1]], bool)
    w = np.array([[3, 0, 1], [0, 2, 9]])
    A = da.from_array(a, chunks=(6, 9))
    assert np.array_equal(zd.dilation(A, fp, weights=w).compute(),
                          zov.dilation(a, fp, weights=w))
    assert np.array_equal(zd.closing(A, fs=fp).compute(), zov.closing(a, fs=fp))
    with pytest.raises(TypeError):
        zd.erosion(A, fp, fs=fp)


def test_reach_counts_rows_and_columns_each_way():
    assert zov.StructuringFunction([(3, -2, 1)]).reach() == (2, 0, 3, 0)
    assert zov.StructuringFunction([(-1, 4, 0), (2, 1, 0)]).reach() == (0, 4, 2, 1)
    assert zov.StructuringFunction([]).reach() == (0, 0, 0, 0)
    # what it says: the point (3, -2) reads 2 rows above and 3 columns left
    a = np.zeros((9, 9), np.uint8)
    a[4, 4] = 200
    out = zov.dilation(a, zov.StructuringFunction([(3, -2, 0)]))
    assert [tuple(int(v) for v in p) for p in zip(*np.nonzero(out))] == [(6, 7)]


@pytest.mark.parametrize("op", OPS)
def test_a_depth_too_small_is_refused(rng, op):
    a = da.from_array(picture(rng), chunks=(10, 10))
    # reach (1, 2, 4, 1): one pass needs max(1, 2) rows and max(4, 1) columns,
    # two passes 1 + 2 rows and 4 + 1 columns
    f = zov.StructuringFunction([(3, 2, 1), (4, 2, 0), (-1, -1, 0)])
    assert f.reach() == (1, 2, 4, 1)
    need = (2, 4) if op in ("dilation", "erosion") else (3, 5)
    with pytest.raises(ValueError, match="too small"):
        getattr(zd, op)(a, f, depth=(need[0] - 1, need[1]))
    with pytest.raises(ValueError, match="too small"):
        getattr(zd, op)(a, f, depth=(need[0], need[1] - 1))
    got = getattr(zd, op)(a, f, depth=(need[0] + 2, need[1])).compute()
    assert np.array_equal(got, getattr(zov, op)(a.compute(), f))


def test_a_depth_one_short_would_be_wrong(rng):
    # the refusal guards a real fault: one column less of overlap changes pixels
    a = picture(rng)
    f = FUNCTIONS["no_origin"]  # the spans of y and x (0, 1) are not enough
    A = da.from_array(a, chunks=(10, 10))
    wrong = da.map_overlap(lambda b: zov.opening(b, f), A, depth={0: 2, 1: 3},
                           boundary="none", dtype=np.uint8).compute()
    assert not np.array_equal(wrong, zov.opening(a, f))
    assert np.array_equal(zd.opening(A, f).compute(), zov.opening(a, f))


@pytest.mark.parametrize("chunks", CHUNKS)
def test_pixelwise_requests(scheduler, rng, chunks):
    a, b = picture(rng), picture(rng)
    A, B = da.from_array(a, chunks=chunks), da.from_array(b, chunks=(9, 4))
    lo = np.minimum(a, b)
    assert np.array_equal(zd.maximum(A, B).compute(), zov.maximum(a, b))
    assert np.array_equal(zd.minimum(A, B).compute(), zov.minimum(a, b))
    assert np.array_equal(zd.threshold(A, 99).compute(), zov.threshold(a, 99))
    assert np.array_equal(zd.complement(A).compute(), zov.complement(a))
    small = lo // 4
    assert np.array_equal(zd.mfsubtraction(A, small, 1).compute(), zov.mfsubtraction(a, small, 1))
    assert np.array_equal(zd.mfsubtraction(A, lo, 0).compute(), zov.mfsubtraction(a, lo, 0))


def whole_error(a, b, factor):
    with pytest.raises(ValueError) as e:
        zov.mfsubtraction(a, b, factor)
    return str(e.value)


@pytest.mark.parametrize("first", ["negative", "overflow"])
def test_mfsubtraction_reports_the_first_failure_in_raster_order(scheduler, first):
    a = np.full((20, 30), 200, np.uint8)
    b = np.full((20, 30), 150, np.uint8)
    # an overflow (factor 3: 300) and a negative difference in other chunks; the
    # one met first in raster order (row first) decides, as in the whole call
    if first == "negative":
        b[5, 29] = 250   # chunk (0, 2)
        b[6, 0] = 10     # chunk (0, 0): later row, earlier chunk
    else:
        b[5, 29] = 10
        b[6, 0] = 250
    want = whole_error(a, b, 3)
    assert ("Incorrect" in want) == (first == "negative")
    for chunks in [(10, 10), (7, 13), (1, 1)]:
        r = zd.mfsubtraction(da.from_array(a, chunks=chunks), b, 3)
        with pytest.raises(ValueError) as e:
            r.compute()
        assert str(e.value) == want
    with pytest.raises(ValueError):
        zd.mfsubtraction(a, b, 1.5)  # refused at once, in the caller
    with pytest.raises(ValueError):
        zd.threshold(a, 2 ** 40)
    with pytest.raises(ValueError, match="differ"):
        zd.maximum(a, b[:, :5])


def defect_picture(rng, shape, p):
    return np.where(rng.random(shape) < p, rng.integers(0, 255, shape), 255).astype(np.uint8)


@pytest.mark.parametrize("shape,chunks", [((37, 53), (6, 11)), ((37, 53), (5, 3)),
                                          ((37, 53), (2, 50)), ((37, 53), (64, 64)),
                                          ((13, 11), (1, 1)), ((1, 9), (1, 2)), ((9, 1), (2, 1)),
                                          ((2, 2), (1, 1)), ((3, 3), (1, 2)), ((50, 4), (3, 1))])
def test_segment_is_the_whole_pictures(scheduler, rng, shape, chunks):
    for p in (0.2, 0.45, 0.7):
        d, m = defect_picture(rng, shape, p), picture(rng, shape)
        want_list, want_labels = zov.segment(d, m)
        got_list, got_labels = zd.segment(da.from_array(d, chunks=chunks), m)
        assert got_list.dtype == want_list.dtype
        assert np.array_equal(got_list, want_list), (shape, chunks, p)
        assert np.array_equal(got_labels.compute(), want_labels)
        assert np.array_equal(zd.segment(da.from_array(d, chunks=chunks), m, labels=False),
                              want_list)


def test_segment_joins_defects_across_seams_and_corners():
    # one snake crossing every seam, diagonal steps across the corners of
    # chunks, and the border rule (the last row and outer columns unlabelled)
    d = np.full((12, 12), 255, np.uint8)
    for k in range(1, 11):
        d[k, k] = 0          # a diagonal through the corners of 3 x 3 chunks
        d[k, 11 - k] = 7     # and the other diagonal
    d[11, :] = 0             # the last row: never labelled
    d[:, 0] = 3
    m = np.arange(144, dtype=np.uint8).reshape(12, 12)
    want = zov.segment(d, m)
    assert len(np.unique(want[0]["number"])) == 1
    for chunks in [(3, 3), (4, 5), (1, 2)]:
        got = zd.segment(da.from_array(d, chunks=chunks), m)
        assert np.array_equal(got[0], want[0])
        assert np.array_equal(got[1].compute(), want[1])


def test_segment_takes_a_boolean_mask(rng):
    mask = rng.random((20, 25)) < 0.4
    m = picture(rng, (20, 25))
    want = zov.segment(mask, m)
    got = zd.segment(da.from_array(mask, chunks=(6, 7)), m)
    assert np.array_equal(got[0], want[0])
    assert np.array_equal(got[1].compute(), want[1])


def test_evaluate_is_the_whole_evaluation(rng):
    d1, d2 = defect_picture(rng, (30, 30), 0.3), defect_picture(rng, (30, 30), 0.3)
    m = picture(rng, (30, 30))
    l1, l2 = zov.segment(d1, m, labels=False), zov.segment(d2, m, labels=False)
    g1 = zd.segment(da.from_array(d1, chunks=(7, 8)), m, labels=False)
    g2 = zd.segment(da.from_array(d2, chunks=(7, 8)), m, labels=False)
    assert zd.evaluate(g1, g2) == zov.evaluate(l1, l2)
    assert zd.evaluate(g1, g2, detail=True)[2]["score"] == zov.evaluate(l1, l2)[0]


def snake(n, width):
    """A corridor of 255 winding down an n x n picture of 0 (rows of the
    corridor joined at alternate ends), the marker's seed at its start."""
    mask = np.zeros((n, n), np.uint8)
    for r in range(0, n, width + 1):
        mask[r, :] = 255
        if r + 1 < n:
            end = n - 1 if (r // (width + 1)) % 2 == 0 else 0
            mask[r:r + width + 1, end] = 255
    marker = np.zeros_like(mask)
    marker[0, 0] = 255
    return marker, mask


def spiral(n):
    mask = np.zeros((n, n), np.uint8)
    top, left, bottom, right = 0, 0, n - 1, n - 1
    while top <= bottom and left <= right:
        mask[top, left:right + 1] = 200
        mask[top:bottom + 1, right] = 200
        if top + 2 <= bottom:
            mask[bottom, left:right + 1] = 200
        if left + 2 <= right and top + 2 <= bottom:
            mask[top + 2:bottom + 1, left] = 200
        top, left, bottom, right = top + 2, left + 2, bottom - 2, right - 2
    marker = np.zeros_like(mask)
    marker[0, 0] = 200
    return marker, mask


@pytest.mark.parametrize("case", ["random", "snake", "spiral", "above_mask", "tiny"])
@pytest.mark.parametrize("chunks", [(7, 11), (5, 5), (1, 40), (64, 64)])
def test_recgray_is_the_whole_reconstruction(scheduler, rng, case, chunks):
    if case == "random":
        mask = picture(rng, (37, 41))
        marker = np.where(rng.random(mask.shape) < 0.02, mask, 0).astype(np.uint8)
    elif case == "snake":
        marker, mask = snake(24, 2)
    elif case == "spiral":
        marker, mask = spiral(23)
    elif case == "above_mask":
        mask = picture(rng, (23, 29))
        marker = picture(rng, (23, 29))
    else:
        marker, mask = np.array([[9]], np.uint8), np.array([[4]], np.uint8)
    want = zov.recgray(marker, mask)
    got, rounds = zd.recgray(da.from_array(marker, chunks=chunks), mask, rounds=True)
    assert np.array_equal(got.compute(), want), (case, chunks, rounds)
    assert rounds >= 1


def test_recgray_rounds_grow_with_the_seams_a_path_crosses():
    marker, mask = snake(40, 2)
    _, whole = zd.recgray(da.from_array(marker, chunks=(40, 40)), mask, rounds=True)
    _, many = zd.recgray(da.from_array(marker, chunks=(10, 10)), mask, rounds=True)
    assert whole == 2  # one reconstruction, one round that changes nothing
    assert many > 4


def tiff_variants(tmp_path, a):
    """The picture a as zov writes it and as tiffcp rewrites it: strips of a
    few rows, tiles, uncompressed, BigTIFF."""
    base = str(tmp_path / "base.tif")
    zov.write_tiff(base, a)
    out = {"zov": base}
    tiffcp = shutil.which("tiffcp")
    if tiffcp:
        for name, opts in {"strips3": ["-r", "3", "-c", "lzw"], "raw": ["-c", "none"],
                           "tiles": ["-t", "-w", "16", "-l", "32", "-c", "lzw"],
                           "big_tiles": ["-8", "-t", "-w", "32", "-l", "16"],
                           "big_strips": ["-8", "-r", "5", "-c", "zip"]}.items():
            path = str(tmp_path / (name + ".tif"))
            subprocess.run([tiffcp] + opts + [base, path], check=True)
            out[name] = path
    return out


@pytest.mark.parametrize("chunks", [(7, 11), (1, 53), (37, 1), (100, 100)])
def test_read_tiff_by_regions(scheduler, rng, tmp_path, chunks):
    a = picture(rng, (45, 53))
    files = tiff_variants(tmp_path, a)
    if len(files) == 1:
        pytest.skip("tiffcp (libtiff-tools) is not installed: only zov's own layout read")
    for name, path in files.items():
        assert np.array_equal(zov.read_tiff(path), a)
        got = zd.read_tiff(path, chunks=chunks)
        assert got.chunks == da.core.normalize_chunks(chunks, a.shape)
        assert np.array_equal(got.compute(), a), name


def test_read_tiff_refuses_what_zov_refuses_at_once(tmp_path):
    with pytest.raises(OSError, match="Error reading the input"):
        zd.read_tiff(str(tmp_path / "none.tif"))
    path = str(tmp_path / "text.tif")
    with open(path, "w") as f:
        f.write("II*\0 not a picture")
    with pytest.raises(OSError):
        zd.read_tiff(path)


def test_write_tiff_writes_zov_s_bytes(scheduler, rng, tmp_path):
    a = picture(rng, (45, 53))
    zov.write_tiff(str(tmp_path / "whole.tif"), a)
    for chunks in [(7, 11), (1, 53), (45, 1)]:
        target = str(tmp_path / "chunked.tif")
        zd.write_tiff(target, da.from_array(a, chunks=chunks), scratch=str(tmp_path))
        with open(target, "rb") as f, open(str(tmp_path / "whole.tif"), "rb") as g:
            assert f.read() == g.read()
    assert sorted(os.listdir(str(tmp_path))) == ["chunked.tif", "whole.tif"]  # scratch removed
    # a chain read, opened and written by chunks is the whole chain's file
    zd.write_tiff(str(tmp_path / "opened.tif"),
                  zd.opening(zd.read_tiff(str(tmp_path / "whole.tif"), chunks=(8, 9)),
                             zov.disk(2)))
    zov.write_tiff(str(tmp_path / "opened_whole.tif"), zov.opening(a, zov.disk(2)))
    with open(str(tmp_path / "opened.tif"), "rb") as f, \
            open(str(tmp_path / "opened_whole.tif"), "rb") as g:
        assert f.read() == g.read()


def test_tasks_ship_through_processes(rng):
    # the multiprocessing scheduler pickles every task (cloudpickle) and result
    pytest.importorskip("cloudpickle")
    a = picture(rng, (30, 31))
    with dask.config.set(scheduler="processes", num_workers=2):
        got = zd.closing(da.from_array(a, chunks=(8, 9)), zov.cap(2)).compute()
        lst = zd.segment(da.from_array(a, chunks=(8, 9)), a, labels=False)
    assert np.array_equal(got, zov.closing(a, zov.cap(2)))
    assert np.array_equal(lst, zov.segment(a, a, labels=False))
