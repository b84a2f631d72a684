# The threads= keyword of every zov function that computes, reads or writes
# pictures: the values taken and refused (one table for every function), the
# count that reaches the library (None: ZOV_THREADS, else the affinity mask),
# and results that are the same for every count, on random pictures of every
# shape down to 1 x 1.
import os

import numpy as np
import pytest

import zov

COUNTS = [1, 2, 3, 7, 16]
SHAPES = [(1, 1), (1, 9), (9, 1), (2, 2), (17, 23), (64, 129), (131, 40)]


def picture(rng, shape):
    return rng.integers(0, 256, shape, dtype=np.uint8)


def defects(rng, shape):
    d = np.full(shape, 255, np.uint8)
    d[rng.random(shape) < 0.3] = 0
    return d


FS = [zov.square(3), zov.disk(4), zov.cap(3), zov.StructuringFunction([(2, -1, 7), (0, 3, -4)])]


def case_write_read(a, b, f, here, threads):
    path = os.path.join(str(here), "t.tif")
    zov.write_tiff(path, a, durable=False, threads=threads)
    with open(path, "rb") as fh:
        data = fh.read()
    return data, zov.read_tiff(path, threads=threads)


def case_evaluate(a, b, f, here, threads):
    la = zov.segment(a < 128, a, threads=threads)[0]
    lb = zov.segment(b < 100, b, threads=threads)[0]
    return (zov.evaluate(la, lb, threads=threads),
            zov.evaluate(la, lb, detail=True, threads=threads)[2]["pairs"])


# Each case: (name, function of (a, b, f, directory, threads)); a and b are
# random pictures of one shape, f a structuring function.
CASES = [
    ("dilation", lambda a, b, f, h, t: zov.dilation(a, f, threads=t)),
    ("erosion", lambda a, b, f, h, t: zov.erosion(a, f, threads=t)),
    ("opening", lambda a, b, f, h, t: zov.opening(a, f, threads=t)),
    ("closing", lambda a, b, f, h, t: zov.closing(a, f, threads=t)),
    ("opening_plain", lambda a, b, f, h, t: zov.opening_plain(a, f, threads=t)),
    ("closing_plain", lambda a, b, f, h, t: zov.closing_plain(a, f, threads=t)),
    ("maximum", lambda a, b, f, h, t: zov.maximum(a, b, threads=t)),
    ("minimum", lambda a, b, f, h, t: zov.minimum(a, b, threads=t)),
    ("mfsubtraction", lambda a, b, f, h, t: zov.mfsubtraction(np.maximum(a, b), b, 1, threads=t)),
    ("threshold", lambda a, b, f, h, t: zov.threshold(a, 100, threads=t)),
    ("complement", lambda a, b, f, h, t: zov.complement(a, threads=t)),
    ("sample", lambda a, b, f, h, t: zov.sample(np.pad(a, ((0, 1), (0, 1))), threads=t)),
    ("recons", lambda a, b, f, h, t: zov.recons(a, threads=t)),
    ("block", lambda a, b, f, h, t: zov.block(a, threads=t)),
    ("recgray", lambda a, b, f, h, t: zov.recgray(np.minimum(a, b), b, threads=t)),
    ("fennick", lambda a, b, f, h, t: zov.fennick(b, np.minimum(a, b), threads=t)),
    ("segment", lambda a, b, f, h, t: zov.segment(defects(np.random.default_rng(a.size), a.shape),
                                                  b, threads=t)),
    ("segment_mask", lambda a, b, f, h, t: zov.segment(a < 90, b, threads=t)),
    ("evaluate", case_evaluate),
    ("write_read_tiff", case_write_read),
]

ACCEPTED = [None, 1, 2, 3, 1024, np.int64(5), np.uint16(8)]
REFUSED = [
    (0, "The number of threads 0 is outside the range 1 to 1024"),
    (-1, "The number of threads -1 is outside the range 1 to 1024"),
    (1025, "The number of threads 1025 is outside the range 1 to 1024"),
    (2 ** 70, "is outside the range 1 to 1024"),
    (np.int32(-3), "The number of threads -3 is outside the range 1 to 1024"),
    (True, r"The number of threads True is not an integer \(a bool\)"),
    (False, r"The number of threads False is not an integer \(a bool\)"),
    (1.0, "The number of threads 1.0 is not an integer"),
    (2.5, "The number of threads 2.5 is not an integer"),
    (np.float64(4), "is not an integer"),
    ("2", "The number of threads '2' is not an integer"),
    (b"2", "is not an integer"),
    ([2], r"The number of threads \[2\] is not an integer"),
]


def same(x, y):
    if isinstance(x, np.ndarray):
        return isinstance(y, np.ndarray) and x.dtype == y.dtype and x.shape == y.shape and \
            x.tobytes() == y.tobytes()
    if isinstance(x, (tuple, list)):
        return isinstance(y, type(x)) and len(x) == len(y) and all(map(same, x, y))
    return type(x) == type(y) and x == y


def inputs(shape, k):
    rng = np.random.default_rng(100 * shape[0] + shape[1] + k)
    return picture(rng, shape), picture(rng, shape), FS[k % len(FS)]


@pytest.mark.parametrize("name,fn", CASES, ids=[c[0] for c in CASES])
def test_every_function_takes_the_counts_and_refuses_the_rest(name, fn, here):
    a, b, f = inputs((12, 13), 1)
    want = fn(a, b, f, here, 1)
    for t in ACCEPTED:
        assert same(fn(a, b, f, here, t), want), (name, t)
    for t, words in REFUSED:
        with pytest.raises(ValueError, match=words):
            fn(a, b, f, here, t)


@pytest.mark.parametrize("name,fn", CASES, ids=[c[0] for c in CASES])
def test_results_are_the_same_for_every_count(name, fn, here):
    for k, shape in enumerate(SHAPES):
        a, b, f = inputs(shape, k)
        a0, b0 = a.copy(), b.copy()
        one = fn(a, b, f, here, 1)
        for t in COUNTS[1:]:
            assert same(fn(a, b, f, here, t), one), (name, shape, t)
        assert same(fn(a, b, f, here, None), one), (name, shape)
        assert np.array_equal(a, a0) and np.array_equal(b, b0)  # inputs only read


def test_threads_is_a_keyword_only():
    a = np.zeros((3, 3), np.uint8)
    with pytest.raises(TypeError):
        zov.complement(a, 2)
    with pytest.raises(TypeError):
        zov.dilation(a, zov.square(3), None, 2)


@pytest.mark.parametrize("given,count", [(1, 1), (7, 7), (1024, 1024), (np.int8(3), 3)])
def test_the_given_count_reaches_the_library(given, count):
    assert zov._test_threads(threads=given) == count


@pytest.mark.parametrize("env,from_env", [("5", True), ("1", True), ("1024", True),
                                          ("0", False), ("1025", False), ("-2", False),
                                          ("4x", False), (" 3", False), ("", False),
                                          (None, False)])
def test_none_is_zov_threads_when_it_parses_else_the_affinity_mask(monkeypatch, env, from_env):
    if env is None:
        monkeypatch.delenv("ZOV_THREADS", raising=False)
    else:
        monkeypatch.setenv("ZOV_THREADS", env)
    mask = min(len(os.sched_getaffinity(0)), 1024)
    want = int(env) if from_env else mask
    assert zov._test_threads() == want
    assert zov._test_threads(threads=None) == want
    assert zov._test_threads(threads=2) == 2  # a given count wins over ZOV_THREADS


def test_a_smaller_affinity_mask_is_the_default(monkeypatch):
    cpus = os.sched_getaffinity(0)
    if len(cpus) < 2:
        pytest.skip("one CPU in the affinity mask")
    monkeypatch.delenv("ZOV_THREADS", raising=False)
    # in a child, so that this process keeps its mask
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.sched_setaffinity(0, {min(cpus)})
            code = 0 if zov._test_threads() == 1 else 2
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
