# zov against scipy.ndimage and scikit-image on the functions they share, with
# footprint and structure from StructuringFunction.to_footprint: scipy with
# mode='constant' and a cval that never wins computes our border rule (sources
# outside the picture skipped), on int32 so that nothing wraps; our clamping to
# 0..255 is applied to its result.
import numpy as np
import pytest

import zov

ndimage = pytest.importorskip("scipy.ndimage")

LOW, HIGH = -2 ** 20, 2 ** 20


def sample_functions():
    rng = np.random.default_rng(7)
    disk = (np.add.outer(np.arange(-3, 4) ** 2, np.arange(-3, 4) ** 2) <= 9)
    yield zov.StructuringFunction.from_footprint(np.ones((3, 3)))
    yield zov.StructuringFunction.from_footprint(disk, weights=rng.integers(0, 30, disk.shape))
    # off-centre and asymmetric, negative weights too
    fp = rng.random((4, 5)) < 0.6
    fp[1, 3] = True
    yield zov.StructuringFunction.from_footprint(fp, weights=rng.integers(-20, 20, fp.shape),
                                                 center=(1, 3))


def picture(shape=(48, 61)):
    rng = np.random.default_rng(11)
    a = rng.integers(0, 256, shape, dtype=np.uint8)
    a[10:30, 10:40] //= 4
    return a


def dil(a, fp, w):
    return ndimage.grey_dilation(a.astype(np.int32), footprint=fp, structure=w, mode="constant",
                                 cval=LOW)


def ero(a, fp, w):
    return ndimage.grey_erosion(a.astype(np.int32), footprint=fp, structure=w, mode="constant",
                                cval=HIGH)


def clip(x):
    return np.clip(x, 0, 255).astype(np.uint8)


@pytest.mark.parametrize("k", range(3))
def test_dilation_erosion_equal_scipy(k):
    f = list(sample_functions())[k]
    fp, w = f.to_footprint()
    a = picture()
    assert np.array_equal(zov.dilation(a, f), clip(dil(a, fp, w)))
    assert np.array_equal(zov.erosion(a, f), clip(ero(a, fp, w)))


@pytest.mark.parametrize("k", range(3))
def test_openings_equal_scipy_composition(k):
    # the extended range keeps the intermediate as it is (within -255..510 here);
    # the plain forms clamp it to 0..255
    f = list(sample_functions())[k]
    fp, w = f.to_footprint()
    a = picture()
    assert np.array_equal(zov.opening(a, f), clip(dil(ero(a, fp, w), fp, w)))
    assert np.array_equal(zov.closing(a, f), clip(ero(dil(a, fp, w), fp, w)))
    assert np.array_equal(zov.opening_plain(a, f), clip(dil(clip(ero(a, fp, w)), fp, w)))
    assert np.array_equal(zov.closing_plain(a, f), clip(ero(clip(dil(a, fp, w)), fp, w)))


def test_extended_and_plain_forms_differ_where_the_intermediate_leaves_0_255():
    f = zov.StructuringFunction.from_footprint(np.ones((3, 3)), weights=np.full((3, 3), 40))
    a = picture()
    assert not np.array_equal(zov.opening(a, f), zov.opening_plain(a, f))
    assert not np.array_equal(zov.closing(a, f), zov.closing_plain(a, f))


def test_flat_opening_interior_equals_scipy_default_mode():
    # scipy's default border mode reflects: the interiors agree (margin 2k)
    f = zov.StructuringFunction.from_footprint(np.ones((5, 5)))
    a = picture()
    ours = zov.opening(a, f)
    theirs = ndimage.grey_opening(a, footprint=np.ones((5, 5), bool))
    assert np.array_equal(ours[4:-4, 4:-4], theirs[4:-4, 4:-4])


def test_recgray_equals_scikit_image():
    morphology = pytest.importorskip("skimage.morphology")
    a = picture()
    marker = np.maximum(a.astype(np.int32) - 60, 0).astype(np.uint8)
    theirs = morphology.reconstruction(marker, a, method="dilation", footprint=np.ones((3, 3)))
    assert np.array_equal(zov.recgray(marker, a), theirs.astype(np.uint8))
    assert np.array_equal(zov.fennick(a, marker), theirs.astype(np.uint8))
