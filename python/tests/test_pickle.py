# Pickling (pickle, and cloudpickle when it is installed) of every zov
# object and result, and of zov's functions, as the schedulers of Dask and
# multiprocessing ship them: equal objects, a Sampler shipped in the middle of
# a chain drawing what the original draws, arrays unpickled in a worker taken
# as pictures, broken states refused.
import pickle

import numpy as np
import pytest

import zov


def picture(rng, shape):
    return rng.integers(0, 256, shape, dtype=np.uint8)


def defect_picture(rng, shape, p):
    return np.where(rng.random(shape) < p, rng.integers(0, 255, shape), 255).astype(np.uint8)


FUNCTIONS = [zov.disk(4), zov.cap(3, 7), zov.StructuringFunction([(0, 0, 0), (-5, -2, 2)]),
             zov.StructuringFunction([]), zov.StructuringFunction([(-2147483648, 2147483647, -5)])]


def dumpers():
    out = [("pickle", pickle.dumps, pickle.loads)]
    try:
        import cloudpickle
        out.append(("cloudpickle", cloudpickle.dumps, pickle.loads))
    except ImportError:
        pass
    return out


@pytest.mark.parametrize("name,dumps,loads", dumpers(), ids=[d[0] for d in dumpers()])
def test_every_zov_object_pickles_to_an_equal_one(rng, name, dumps, loads):
    a = picture(rng, (9, 9))
    for f in FUNCTIONS:
        g = loads(dumps(f))
        assert isinstance(g, zov.StructuringFunction) and g == f and g.triples == f.triples
        assert np.array_equal(zov.opening(a, g), zov.opening(a, f))
    d, m = defect_picture(rng, (12, 12), 0.4), picture(rng, (12, 12))
    results = [zov.segment(d, m), zov.segment(d, m, labels=False), zov.evaluate(
        zov.segment(d, m, labels=False), zov.segment(d, m, labels=False), detail=True),
        zov.tetran(picture(rng, (8, 8)), [(0, 1, 1)] * 4, (1, 2, 3)), zov.dilation(d, zov.disk(1))]
    for r in results:
        assert pickle.dumps(loads(dumps(r))) == pickle.dumps(r)
    # zov's functions go by name (a task that calls them ships)
    for fn in [zov.opening, zov.segment, zov.read_tiff, zov.StructuringFunction.from_footprint]:
        assert loads(dumps(fn)) is fn
    for s in [zov.Sampler(2, (-1.2, 0.1, 2), (712, 1308, 1714)),
              zov.Sampler(4, [(0.5, 1, 1), (0, -1, 2), (1e-300, 3, 0), (-7, 0.25, 1)],
                          (-2147483648, 5, 2147483647))]:
        t = loads(dumps(s))
        assert isinstance(t, zov.Sampler) and t == s and t.seeds == s.seeds


def test_a_sampler_shipped_mid_chain_draws_what_the_original_draws(rng):
    start = picture(rng, (16, 19))
    s = zov.Sampler(4, [(0.1, 1, 1), (0, 0.5, 1), (0.2, 1, 0), (0, 1, 2)], (11, 22, 33))
    a = start
    for _ in range(3):
        a = s.draw(a)
    shipped = pickle.loads(pickle.dumps(s))
    for _ in range(3):
        x, y = s.draw(a), shipped.draw(a)
        assert np.array_equal(x, y) and s.seeds == shipped.seeds
        a = x
    assert shipped != zov.Sampler(4, [(0.1, 1, 1), (0, 0.5, 1), (0.2, 1, 0), (0, 1, 2)],
                                  (11, 22, 33))


def test_a_broken_state_is_refused():
    with pytest.raises(ValueError):
        zov.StructuringFunction.__new__(zov.StructuringFunction).__setstate__((1, 2))
    with pytest.raises(ValueError):
        zov.StructuringFunction.__new__(zov.StructuringFunction).__setstate__((255, 0, 0))
    with pytest.raises(ValueError):
        zov.Sampler.__new__(zov.Sampler).__setstate__((3, (0, 0, 0), (1, 2, 3)))




def test_an_unpickled_array_is_a_picture(rng):
    # its dtype is an equal object, not numpy's own uint8
    a = picture(rng, (5, 6))
    b = pickle.loads(pickle.dumps(a))
    assert np.array_equal(zov.complement(b), zov.complement(a))
    assert np.array_equal(zov.opening(b, pickle.loads(pickle.dumps(zov.disk(1)))),
                          zov.opening(a, zov.disk(1)))
