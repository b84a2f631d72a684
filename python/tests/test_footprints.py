# Footprints where a structuring function goes: numpy arrays (flat, or with
# weights=) and the shapes disk, square, rectangle, diamond and cap, compared
# with scikit-image's morphology and with from_footprint; the keywords
# footprint= and fs=.
import ast
import math
import os

import numpy as np
import pytest
sm = pytest.importorskip("skimage.morphology")  # a peer: skipped where it is not installed

import zov
from conftest import SOURCE_DIR

OPS = ["dilation", "erosion", "opening", "closing"]


@pytest.fixture
def picture(rng):
    return rng.integers(0, 256, (37, 52), dtype=np.uint8)


# Odd, symmetric footprints: the centre is the middle in both conventions.
@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("footprint", [sm.disk(1), sm.disk(3), sm.square(3), sm.square(5),
                                       sm.diamond(2), sm.rectangle(3, 7), sm.disk(3) != 0],
                         ids=["disk1", "disk3", "square3", "square5", "diamond2", "rect3x7",
                              "disk3bool"])
def test_numpy_footprints_equal_skimage(picture, op, footprint):
    got = getattr(zov, op)(picture, footprint)
    assert np.array_equal(got, getattr(sm, op)(picture, footprint))
    # the same as the keywords and the toolkit's own function of it
    assert np.array_equal(getattr(zov, op)(picture, footprint=footprint), got)
    assert np.array_equal(getattr(zov, op)(picture, fs=footprint), got)
    f = zov.StructuringFunction.from_footprint(footprint)
    assert np.array_equal(getattr(zov, op)(picture, f), got)


@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("shape,skimage_fp", [
    (lambda: zov.disk(3), sm.disk(3)), (lambda: zov.square(5), sm.square(5)),
    (lambda: zov.diamond(3), sm.diamond(3)), (lambda: zov.rectangle(5, 3), sm.rectangle(5, 3)),
], ids=["disk", "square", "diamond", "rectangle"])
def test_shapes_equal_skimage(picture, op, shape, skimage_fp):
    assert np.array_equal(getattr(zov, op)(picture, shape()), getattr(sm, op)(picture, skimage_fp))


@pytest.mark.parametrize("make,footprint", [
    (lambda: zov.disk(0), sm.disk(0)), (lambda: zov.disk(4), sm.disk(4)),
    (lambda: zov.diamond(0), sm.diamond(0)), (lambda: zov.diamond(4), sm.diamond(4)),
    (lambda: zov.square(1), sm.square(1)), (lambda: zov.square(4), sm.square(4)),
    (lambda: zov.square(6), np.ones((6, 6))), (lambda: zov.rectangle(2, 5), sm.rectangle(2, 5)),
    (lambda: zov.rectangle(4, 1), np.ones((4, 1))),
])
def test_shapes_are_from_footprint(make, footprint):
    # the very points, in from_footprint's order, even sides included
    assert make() == zov.StructuringFunction.from_footprint(footprint)


def dilation_definition(a, points):
    out = np.zeros(a.shape, np.int64)
    rows, cols = a.shape
    for r in range(rows):
        for c in range(cols):
            best = None
            for x, y, v in points:
                rr, cc = r + y, c - x
                if 0 <= rr < rows and 0 <= cc < cols:
                    best = a[rr, cc] + v if best is None else max(best, a[rr, cc] + v)
            out[r, c] = 0 if best is None else min(255, max(0, best))
    return out.astype(np.uint8)


@pytest.mark.parametrize("rows,cols", [(4, 4), (2, 2), (2, 5), (4, 3)])
def test_even_sides_centre(rng, rows, cols):
    a = rng.integers(0, 256, (9, 11), dtype=np.uint8)
    fp = np.ones((rows, cols), bool)
    f = zov.StructuringFunction.from_footprint(fp)
    # the centre is (rows // 2, cols // 2): the origin's element, and the point
    # of the top-left element is x = -(cols // 2), y = rows // 2
    assert (0, 0, 0) in f.triples
    assert f.triples[0] == (-(cols // 2), rows // 2, 0)
    got = zov.dilation(a, fp)
    assert np.array_equal(got, zov.dilation(a, f))
    assert np.array_equal(got, zov.dilation(a, zov.rectangle(rows, cols)))
    assert np.array_equal(got, dilation_definition(a, f.triples))


def test_weights(picture):
    fp = sm.disk(2)
    w = np.arange(25).reshape(5, 5) % 7
    f = zov.StructuringFunction.from_footprint(fp, w)
    for op in OPS:
        assert np.array_equal(getattr(zov, op)(picture, fp, weights=w), getattr(zov, op)(picture, f))
    # a float footprint of 0/1 is flat; weights as floats of integral value
    assert np.array_equal(zov.dilation(picture, fp.astype(float), weights=w.astype(float)),
                          zov.dilation(picture, f))
    assert not np.array_equal(zov.dilation(picture, fp), zov.dilation(picture, f))


def bench_cap():
    """se_cap of bench/workloads.py, the benchmarks' cap, taken from its source."""
    path = os.path.join(SOURCE_DIR, "bench", "workloads.py")
    with open(path) as f:
        tree = ast.parse(f.read())
    fn = next(n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "se_cap")
    scope = {"np": np}
    exec(compile(ast.Module(body=[fn], type_ignores=[]), path, "exec"), scope)
    return scope["se_cap"]


@pytest.mark.parametrize("radius", [1, 2, 5, 10, 20, 40])
def test_cap_is_the_benchmarks_cap(radius):
    assert sorted(zov.cap(radius).triples) == sorted(bench_cap()(radius))
    assert [(x, y) for x, y, _ in zov.cap(radius).triples] == \
        [(x, y) for x, y, _ in zov.disk(radius).triples]


@pytest.mark.parametrize("radius,height", [(3, 7), (5, 1), (4, 100), (10, 3), (7, 2147483647),
                                           (6, 0)])
def test_cap_heights(radius, height):
    got = {(x, y): v for x, y, v in zov.cap(radius, height).triples}
    assert got[(0, 0)] == height
    for (x, y), v in got.items():
        # the nearest integer, a half rounded up, in exact rationals:
        # (2v - 1)^2 r^2 <= 4 h^2 (r^2 - d) < (2v + 1)^2 r^2
        q = 4 * height * height * (radius * radius - x * x - y * y)
        assert (2 * v - 1) ** 2 * radius * radius <= q or v == 0
        assert q < (2 * v + 1) ** 2 * radius * radius
        assert abs(v - height * math.sqrt(radius * radius - x * x - y * y) / radius) <= 0.5 + 1e-6
    assert zov.cap(0, 9).triples == [(0, 0, 9)]


def test_closing_by_a_cap_is_the_function_of_its_points(picture):
    f = zov.StructuringFunction(bench_cap()(5))
    assert np.array_equal(zov.closing(picture, zov.cap(5)), zov.closing(picture, f))


@pytest.mark.parametrize("call,error,words", [
    (lambda a: zov.closing(a), TypeError, "missing the structuring function"),
    (lambda a: zov.closing(a, zov.disk(1), fs=zov.disk(1)), TypeError, "twice"),
    (lambda a: zov.closing(a, footprint=sm.disk(1), fs=zov.disk(1)), TypeError, "twice"),
    (lambda a: zov.closing(a, [[1, 1]]), TypeError, "not list"),
    (lambda a: zov.closing(a, zov.disk(1), weights=np.zeros((3, 3))), ValueError,
     "weights go with a footprint array"),
    (lambda a: zov.dilation(a, np.ones(3)), ValueError, "not a 2-D array"),
    (lambda a: zov.dilation(a, np.ones((3, 3)), weights=np.ones((2, 2))), ValueError,
     "footprint's shape"),
    (lambda a: zov.dilation(a, np.ones((3, 3)), weights=np.full((3, 3), 0.5)), ValueError,
     "is not an integer"),
    (lambda a: zov.disk(-1), ValueError, "The radius -1 is outside the range 0 to 32767"),
    (lambda a: zov.disk(2.0), ValueError, "The radius 2.0 is not an integer"),
    (lambda a: zov.square(0), ValueError, "number of rows 0 is outside"),
    (lambda a: zov.rectangle(3, 70000), ValueError, "number of columns 70000 is outside"),
    (lambda a: zov.cap(3, -1), ValueError, "The height -1 is outside"),
    (lambda a: zov.diamond(32768), ValueError, "outside the range 0 to 32767"),
])
def test_refusals(picture, call, error, words):
    with pytest.raises(error, match=words):
        call(picture)
