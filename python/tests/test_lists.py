# Defect lists from Python against zentak: segment and write_defect_list give
# SEGMENTATION's file byte for byte, evaluate gives EVALUATION's trace and the
# score it appends, read_defect_list reads what EVALUATION reads.
import numpy as np
import pytest

import zov
from conftest import file_bytes, run_program


def defects(rng, shape=(45, 64)):
    d = np.full(shape, 255, np.uint8)
    blobs = rng.random(shape) < 0.12
    d[blobs] = rng.integers(0, 255, int(blobs.sum()), dtype=np.uint8)
    return d


def test_segment_equals_segmentation(here, rng):
    d = defects(rng)
    m = rng.integers(0, 256, d.shape, dtype=np.uint8)
    zov.write_tiff(str(here / "d.tif"), d)
    zov.write_tiff(str(here / "m.tif"), m)
    run_program("zentak", here, "SEGMENTATION d.tif m.tif out.lst\nEND\n")
    lst, labels = zov.segment(d, m)
    zov.write_defect_list(str(here / "ours.lst"), lst)
    assert file_bytes(here / "ours.lst") == file_bytes(here / "out.lst")
    assert lst.dtype.names == ("row", "column", "number", "measure")
    # the label picture holds the list's numbers at its pixels and 0 elsewhere
    assert labels.dtype == np.int32 and labels.shape == d.shape
    assert np.array_equal(labels[lst["row"], lst["column"]], lst["number"])
    assert (labels != 0).sum() == len(lst)
    assert np.array_equal(lst["measure"], m[lst["row"], lst["column"]])
    assert np.array_equal(d, zov.read_tiff(str(here / "d.tif")))  # the input is kept
    back = zov.read_defect_list(str(here / "out.lst"))
    assert back.dtype.names == ("row", "column", "number")
    for f in back.dtype.names:
        assert np.array_equal(back[f], lst[f])


def test_segment_numbers_equal_scipy_label_renumbered(rng):
    ndimage = pytest.importorskip("scipy.ndimage")
    d = defects(rng, (60, 70))
    lst, labels = zov.segment(d, d)
    inner = np.zeros(d.shape, bool)
    inner[1:-1, 1:-1] = d[1:-1, 1:-1] < 255
    theirs, n = ndimage.label(inner, structure=np.ones((3, 3)))
    # the same regions: each scipy region carries exactly one of our numbers
    for k in range(1, n + 1):
        assert len(np.unique(labels[theirs == k])) == 1
    assert np.array_equal(labels != 0, inner)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_evaluate_equals_evaluation(here, seed):
    rng = np.random.default_rng(seed)
    a, b = defects(rng), defects(rng)
    b[:20] = a[:20]  # some agreement
    zov.write_defect_list(str(here / "a.lst"), zov.segment(a, a)[0])
    zov.write_defect_list(str(here / "b.lst"), zov.segment(b, b)[0])
    console = run_program("zentak", here, "EVALUATION a.lst b.lst s.val\nEND\n")
    score, trace = zov.evaluate(str(here / "a.lst"), str(here / "b.lst"))
    assert isinstance(score, int) and 0 < score < 10000
    assert trace.startswith("at=") and trace in console
    assert file_bytes(here / "s.val") == ("%e\n" % score).encode()
    # the same from arrays
    assert zov.evaluate(zov.segment(a, a)[0], zov.read_defect_list(str(here / "b.lst"))) == \
        (score, trace)


def test_evaluate_edge_cases(here):
    empty = np.zeros((0, 3), np.int32)
    assert zov.evaluate(empty, empty) == (10000, "")
    one = np.array([[5, 6, 1]])
    assert zov.evaluate(one, one) == (10000, "at=0 atu=1 au=0")
    with pytest.raises(OSError, match="No first input list"):
        zov.evaluate(str(here / "none.lst"), one)
    with pytest.raises(OSError, match="No second input list"):
        zov.evaluate(one, str(here / "none.lst"))
    with pytest.raises(ValueError, match="3 columns"):
        zov.evaluate(np.zeros((2, 2)), one)
