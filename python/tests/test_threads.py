# Calls from several Python threads at once: the module holds no lock of its
# own, so every operator, the list functions, the TIFF reader and writer and
# the samplers run side by side on different arrays, each result equal to the
# same call made alone; one Sampler drawn from several threads takes turns on
# its own lock, its draws one chain.
import os
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import zov

THREADS = 8
ROUNDS = 3  # every case this many times, in different pictures and sizes
DUALAN = (-1.2, 0.4, 2.0)
TETRAN = [(0.3, 0.5, -0.2), (-0.1, 1.0, 0.4), (0.0, 0.25, 0.75), (0.2, -0.5, 1.5)]


def picture(rng, shape):
    return rng.integers(0, 256, shape, dtype=np.uint8)


def defects(rng, shape):
    d = np.full(shape, 255, np.uint8)
    d[rng.random(shape) < 0.2] = 0
    return d


def fs(k):
    return [zov.disk(2), zov.rectangle(3, 5), zov.cap(3), zov.diamond(1)][k % 4]


# Each case: a name and a function of (rng, shape, k, directory) returning the
# call's results as a tuple of arrays, numbers and bytes.
def case_write_read(rng, shape, k, here):
    a = picture(rng, shape)
    # a file of this thread's own (every call is made twice at once)
    path = os.path.join(str(here), "t%d-%d.tif" % (k, threading.get_ident()))
    zov.write_tiff(path, a, durable=False)
    with open(path, "rb") as f:
        data = f.read()
    back = zov.read_tiff(path)
    os.unlink(path)
    return (data, back)


def case_evaluate(rng, shape, k, here):
    a, b = defects(rng, shape), defects(rng, shape)
    b[: shape[0] // 2] = a[: shape[0] // 2]
    la, lb = zov.segment(a, a)[0], zov.segment(b, b)[0]
    return zov.evaluate(la, lb)


def case_sampler(rng, shape, k, here):
    levels, params = (2, DUALAN) if k % 2 else (4, TETRAN)
    start = rng.choice(np.array([0, 85, 170, 255], np.uint8), shape)
    s = zov.Sampler(levels, params, (1 + k, 2 + 3 * k, 3 + 5 * k))
    one = s.draw(start)
    two = s.draw(one)
    three, after = (zov.dualan if levels == 2 else zov.tetran)(two, params, s.seeds)
    return (one, two, three, after)


CASES = [
    ("dilation", lambda r, s, k, h: zov.dilation(picture(r, s), fs(k))),
    ("erosion", lambda r, s, k, h: zov.erosion(picture(r, s), fs(k))),
    ("opening", lambda r, s, k, h: zov.opening(picture(r, s), fs(k))),
    ("closing", lambda r, s, k, h: zov.closing(picture(r, s), fs(k))),
    ("opening_plain", lambda r, s, k, h: zov.opening_plain(picture(r, s), fs(k))),
    ("closing_plain", lambda r, s, k, h: zov.closing_plain(picture(r, s), fs(k))),
    ("maximum", lambda r, s, k, h: zov.maximum(picture(r, s), picture(r, s))),
    ("minimum", lambda r, s, k, h: zov.minimum(picture(r, s), picture(r, s))),
    ("mfsubtraction", lambda r, s, k, h: (lambda a: zov.mfsubtraction(a, a // 3, 1))(
        picture(r, s))),
    ("threshold", lambda r, s, k, h: zov.threshold(picture(r, s), 40 * k % 256)),
    ("complement", lambda r, s, k, h: zov.complement(picture(r, s))),
    ("sample", lambda r, s, k, h: zov.sample(picture(r, s))),
    ("recons", lambda r, s, k, h: zov.recons(picture(r, s))),
    ("block", lambda r, s, k, h: zov.block(picture(r, s))),
    ("recgray", lambda r, s, k, h: (lambda a: zov.recgray(a // 2, a))(picture(r, s))),
    ("fennick", lambda r, s, k, h: (lambda a: zov.fennick(a, a // 2))(picture(r, s))),
    ("segment", lambda r, s, k, h: zov.segment(defects(r, s), picture(r, s))),
    ("evaluate", case_evaluate),
    ("write_read_tiff", case_write_read),
    ("sampler", case_sampler),
]


def call(index, here):
    """Call number index: a case, on pictures of a size and content of its own."""
    name, fn = CASES[index % len(CASES)]
    k = index // len(CASES)
    rng = np.random.default_rng(1000 + index)
    shape = (int(rng.integers(20, 90)), int(rng.integers(20, 90)))
    out = fn(rng, shape, k, here)
    return name, out if isinstance(out, tuple) else (out,)


def same(x, y):
    if isinstance(x, np.ndarray):
        return isinstance(y, np.ndarray) and x.dtype == y.dtype and x.shape == y.shape and \
            x.tobytes() == y.tobytes()
    if isinstance(x, tuple):
        return isinstance(y, tuple) and len(x) == len(y) and all(map(same, x, y))
    return x == y


def test_calls_from_many_threads_equal_the_calls_alone(here):
    n = len(CASES) * ROUNDS
    alone = [call(i, here) for i in range(n)]
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        # every call twice, the second copies in the reverse order
        jobs = [pool.submit(call, i, here) for i in list(range(n)) + list(range(n))[::-1]]
        together = [j.result() for j in jobs]
    for i, got in enumerate(together):
        want = alone[i if i < n else 2 * n - 1 - i]
        assert got[0] == want[0] and same(got[1], want[1]), got[0]
    assert {name for name, _ in together} == {name for name, _ in CASES}


def test_one_sampler_from_many_threads_is_one_chain():
    start = np.random.default_rng(5).choice(np.array([0, 255], np.uint8), (160, 150))
    seeds = (712, 1308, 1714)
    draws = 24
    alone = zov.Sampler(2, DUALAN, seeds)
    chain, states = [], [alone.seeds]
    for _ in range(draws):
        chain.append(alone.draw(start).tobytes())
        states.append(alone.seeds)
    shared = zov.Sampler(2, DUALAN, seeds)
    seen = []

    def draw(_):
        out = shared.draw(start).tobytes()
        seen.append(shared.seeds)  # the state after some whole record
        return out

    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        together = list(pool.map(draw, range(draws)))
    # each draw a whole record of the chain, none drawn twice or skipped
    assert sorted(together) == sorted(chain)
    assert len(set(chain)) == draws  # the records differ, so the check above has teeth
    assert shared.seeds == states[-1]
    assert set(seen) <= set(states[1:])


def test_given_seeds_are_taken_with_the_draw():
    # draw(picture, seeds) from several threads on one Sampler: every record
    # is the one drawn from its own seeds, whatever the others set meanwhile.
    start = np.random.default_rng(6).choice(np.array([0, 255], np.uint8), (30, 33))
    given = [(10 + k, 200 + 7 * k, 3000 + 11 * k) for k in range(16)]
    want = [zov.dualan(start, DUALAN, z) for z in given]
    shared = zov.Sampler(2, DUALAN, (1, 2, 3))
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        got = list(pool.map(lambda z: shared.draw(start, z), given))
    for (w, _), g in zip(want, got):
        assert np.array_equal(w, g)
    assert shared.seeds in {after for _, after in want}

