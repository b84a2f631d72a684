# What the README says of the structuring functions beyond the obvious, pinned:
# opening and closing by one constant value v are the flat ones for |v| <= 255
# and wrap modulo 256 beyond (the extended intermediate holds -255..510: the
# closing's dilation wraps above, the opening's erosion below), in the module
# and in zentak alike; and the from_footprint centres that match
# scikit-image 0.19's erosion and dilation on footprints of even sides.
import numpy as np
import pytest

import zov
from conftest import run_program


def kept(t):
    """An extended value as the three planes keep it: above 510 or below -255
    modulo 256."""
    if t > 510:
        return 255 + (t - 255) % 256
    if t < -255:
        return -((-t) % 256)
    return t


def clamp(t):
    return min(max(t, 0), 255)


ALL = np.arange(256, dtype=np.uint8).reshape(16, 16)


@pytest.mark.parametrize("v", [0, 1, 255, -255, 256, -256, 300, -300, 511, -511, 512, 1000, -1000])
def test_constant_function_opening_closing(v):
    fs = zov.StructuringFunction([(0, 0, v)])
    # The dilation's value starts from -255, the erosion's from 511.
    closed = np.array([clamp(kept(max(-255, int(p) + v)) - v) for p in ALL.flat], np.uint8).reshape(16, 16)
    opened = np.array([clamp(kept(min(511, int(p) - v)) + v) for p in ALL.flat], np.uint8).reshape(16, 16)
    assert (zov.closing(ALL, fs) == closed).all()
    assert (zov.opening(ALL, fs) == opened).all()
    if abs(v) <= 255:
        assert (closed == ALL).all() and (opened == ALL).all()


def test_closing_by_256_in_zentak(here):
    a = np.array([[255, 250, 0, 128]], np.uint8)
    zov.write_tiff(str(here / "a.tif"), a)
    (here / "f.txt").write_text("0 0 256\n")
    run_program("zentak", here, "CLOSING a.tif out.tif f.txt\nEND\n")
    out = zov.read_tiff(str(here / "out.tif"))
    assert out.tolist() == [[0, 250, 0, 128]]


@pytest.mark.parametrize("shape", [(4, 4), (4, 6), (5, 4), (2, 3), (3, 3)])
def test_skimage_centres(rng, shape):
    sm = pytest.importorskip("skimage.morphology")
    a = rng.integers(0, 256, (30, 31)).astype(np.uint8)
    f = rng.random(shape) < 0.6
    f[0, 0] = f[-1, -1] = True
    f[0, -1] = False
    r, c = shape
    inside = (slice(8, -8), slice(8, -8))
    ero = zov.StructuringFunction.from_footprint(f, center=((r - 1) // 2, (c - 1) // 2))
    dil = zov.StructuringFunction.from_footprint(f[::-1, ::-1])
    assert (zov.erosion(a, ero)[inside] == sm.erosion(a, f)[inside]).all()
    assert (zov.dilation(a, dil)[inside] == sm.dilation(a, f)[inside]).all()
