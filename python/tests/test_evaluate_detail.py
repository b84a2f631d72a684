# evaluate(..., detail=True): the per-defect counts of EVALUATION's matching,
# against the definition (common(A, B) = the entries of A whose pixel B lists)
# worked out here pair by pair, against scikit-image's contingency table of two
# label pictures, and against the score itself.
from collections import defaultdict

import numpy as np
import pytest
contingency_table = pytest.importorskip("skimage.metrics").contingency_table  # a peer

import zov


def definition(found, reference):
    """common(A, B) for every pair, the entries of every number, pair by pair."""
    pixels = defaultdict(set)
    for r, c, b in reference:
        pixels[b].add((r, c))
    common = defaultdict(int)
    for r, c, a in found:
        for b in pixels:
            if (r, c) in pixels[b]:
                common[(a, b)] += 1
    sizes = lambda l: {n: sum(1 for e in l if e[2] == n) for n in set(e[2] for e in l)}
    return {k: v for k, v in common.items() if v}, sizes(found), sizes(reference)


def as_array(entries):
    return np.array(entries, np.int64).reshape(-1, 3)  # an empty list as (0, 3)


def check(found, reference):
    score, trace = zov.evaluate(as_array(found), as_array(reference))
    got = zov.evaluate(as_array(found), as_array(reference), detail=True)
    assert got[:2] == (score, trace)
    d = got[2]
    common, s1, s2 = definition(found, reference)
    assert [tuple(p) for p in d["pairs"].tolist()] == sorted((a, b, m) for (a, b), m in common.items())
    assert d["found"].tolist() == [(a, s1[a], sum(m for (x, _), m in common.items() if x == a))
                                   for a in sorted(s1)]
    assert d["reference"].tolist() == [(b, s2[b], sum(m for (_, y), m in common.items() if y == b))
                                       for b in sorted(s2)]
    total = sum(common.values())
    assert d["common"] == total
    assert (d["found_entries"], d["reference_entries"]) == (len(found), len(reference))
    assert (d["found_defects"], d["reference_defects"]) == (len(s1), len(s2))
    assert d["found_matching"] == len({a for a, _ in common})
    assert d["reference_met"] == len({b for _, b in common})
    divisor = len(found) + len(reference) - total
    assert score == d["score"] == (10000 if divisor <= 0 else 10000 * total // divisor)
    return d


CASES = {
    "both empty": ([], []),
    "found empty": ([], [(1, 1, 3)]),
    "reference empty": ([(1, 1, 3), (2, 2, 3)], []),
    "disjoint": ([(1, 1, 1), (1, 2, 1)], [(5, 5, 2)]),
    "one pixel in two reference defects": ([(1, 1, 4)], [(1, 1, 2), (1, 1, 9), (3, 3, 9)]),
    "a pixel listed twice": ([(1, 1, 4), (1, 1, 4), (2, 2, 5)], [(1, 1, 2), (2, 2, 2)]),
    "negative numbers": ([(0, 0, -3), (0, 1, 7)], [(0, 1, -8), (0, 0, 0)]),
    "split and merged": ([(0, 0, 1), (0, 1, 1), (5, 5, 2), (5, 6, 3)],
                         [(0, 0, 10), (0, 1, 11), (5, 5, 12), (5, 6, 12), (9, 9, 13)]),
}


@pytest.mark.parametrize("found,reference", CASES.values(), ids=CASES.keys())
def test_detail_is_the_definition(found, reference):
    check(found, reference)


def test_random_lists_with_repeated_pixels(rng):
    for _ in range(20):
        n1, n2 = rng.integers(0, 40, 2)
        found = [tuple(int(v) for v in e) for e in rng.integers(0, 5, (n1, 3))]
        reference = [tuple(int(v) for v in e) for e in rng.integers(0, 5, (n2, 3))]
        check(found, reference)


def test_the_known_answer():
    d = check([(1, 1, 5), (1, 2, 5), (3, 3, 2)], [(1, 1, 7), (3, 3, 1), (4, 4, 1)])
    assert d["pairs"].tolist() == [(2, 1, 1), (5, 7, 1)]
    assert d["found"].tolist() == [(2, 1, 1), (5, 2, 1)]
    assert d["reference"].tolist() == [(1, 2, 1), (7, 1, 1)]
    assert d["score"] == 5000


def test_segmented_lists_give_the_contingency_table(here, rng):
    pictures = []
    for _ in range(2):
        a = np.full((40, 50), 255, np.uint8)
        a[rng.random((40, 50)) < 0.3] = 0
        pictures.append(a)
    found, flab = zov.segment(pictures[0], pictures[0])
    reference, rlab = zov.segment(pictures[1], pictures[1])
    zov.write_defect_list(str(here / "found.lst"), found)
    zov.write_defect_list(str(here / "reference.lst"), reference)
    d = zov.evaluate(str(here / "found.lst"), str(here / "reference.lst"), detail=True)[2]
    table = contingency_table(flab, rlab).toarray()
    # every pixel once in each list: common(A, B) is the pixels labelled A and B
    want = [(a, b, int(table[a, b])) for a, b in zip(*np.nonzero(table)) if a and b]
    assert [tuple(p) for p in d["pairs"].tolist()] == want
    sizes = np.bincount(flab.ravel())
    assert d["found"]["entries"].tolist() == [int(sizes[n]) for n in d["found"]["number"]]
    assert d["found"]["common"].tolist() == [int(table[n, 1:].sum()) for n in d["found"]["number"]]
    assert d["reference_met"] == int((table[1:, 1:].sum(axis=0) > 0).sum())
    assert d is not None and d["found_defects"] == len(np.unique(flab)) - 1


@pytest.mark.parametrize("given", [1, None, "yes", 0])
def test_detail_is_a_bool(given):
    with pytest.raises(TypeError):
        zov.evaluate(as_array([]), as_array([]), detail=given)


def test_without_detail_the_answer_is_as_before():
    r = zov.evaluate([(1, 1, 1)], [(1, 1, 2)], detail=False)
    assert r == zov.evaluate([(1, 1, 1)], [(1, 1, 2)]) == (10000, "at=0 atu=1 au=0")
