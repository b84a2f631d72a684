# segment of a boolean defect mask (True = defect): the list of the picture
# with 0 for True and 255 for False, and the 8-connected components that
# scipy.ndimage.label finds in the inner part of the mask.
import numpy as np
import pytest
ndi = pytest.importorskip("scipy.ndimage")  # a peer: skipped where it is not installed

import zov


def picture_of(mask):
    return np.where(mask, 0, 255).astype(np.uint8)


@pytest.mark.parametrize("shape,density", [((3, 3), 1.0), ((12, 17), 0.3), ((40, 31), 0.55),
                                           ((5, 60), 0.8), ((20, 20), 0.0)])
def test_a_mask_is_the_picture_of_zeros_and_255(rng, shape, density):
    mask = rng.random(shape) < density
    measure = rng.integers(0, 256, shape, dtype=np.uint8)
    lst, labels = zov.segment(mask, measure)
    want_lst, want_labels = zov.segment(picture_of(mask), measure)
    assert lst.tolist() == want_lst.tolist()
    assert np.array_equal(labels, want_labels)
    # a list of rows of True and False is the same mask
    lst2, labels2 = zov.segment(mask.tolist(), measure)
    assert lst2.tolist() == lst.tolist() and np.array_equal(labels2, labels)


@pytest.mark.parametrize("density", [0.2, 0.45, 0.7])
def test_the_defects_are_scipys_components_of_the_inner_part(rng, density):
    mask = rng.random((30, 41)) < density
    lst, labels = zov.segment(mask, np.zeros(mask.shape, np.uint8))
    inner, n = ndi.label(mask[1:-1, 1:-1], structure=np.ones((3, 3)))
    ours = labels[1:-1, 1:-1]
    assert not labels[0].any() and not labels[-1].any()
    assert not labels[:, 0].any() and not labels[:, -1].any()
    assert np.array_equal(ours > 0, inner > 0)
    # the same partition: one number of ours for each component, and back
    pairs = set(zip(ours[ours > 0].tolist(), inner[inner > 0].tolist()))
    assert len(pairs) == n == len({a for a, _ in pairs}) == len({b for _, b in pairs})
    assert len(lst) == int((inner > 0).sum())


def test_true_is_a_defect_not_the_value_1():
    # a mask's True is a defect, False background; the uint8 picture of 1 and 0
    # is all defects (0..254), so the two differ
    mask = np.zeros((5, 5), bool)
    mask[2, 2] = True
    lst, labels = zov.segment(mask, np.full((5, 5), 9, np.uint8))
    assert lst.tolist() == [(2, 2, 1, 9)]
    lst01, _ = zov.segment(mask.astype(np.uint8), np.full((5, 5), 9, np.uint8))
    assert len(lst01) == 9


def test_other_dtypes_are_refused_as_before():
    with pytest.raises(ValueError, match="not an 8-bit gray picture"):
        zov.segment(np.zeros((4, 4), np.int16), np.zeros((4, 4), np.uint8))
    with pytest.raises(ValueError, match="differs in size"):
        zov.segment(np.zeros((4, 4), bool), np.zeros((4, 5), np.uint8))
