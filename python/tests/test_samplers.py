# The samplers from Python against the programs: every record zov draws equals
# the picture tetran or dualan writes for the same input, parameters and
# seeds, and the seeds after a record are the generator's state after one draw
# per pixel (its three congruential steps, written out here).
import numpy as np
import pytest

import zov
from conftest import file_bytes, run_program


def steps(z, n):
    a, b, c = z
    for _ in range(n):
        a = 171 * (a % 177) - 2 * (a // 177)
        a += 30269 if a < 0 else 0
        b = 172 * (b % 176) - 35 * (b // 176)
        b += 30307 if b < 0 else 0
        c = 170 * (c % 178) - 63 * (c // 178)
        c += 30323 if c < 0 else 0
    return (a, b, c)


TETRAN = [(0.3, 0.5, -0.2), (-0.1, 1.0, 0.4), (0.0, 0.25, 0.75), (0.2, -0.5, 1.5)]
DUALAN = (-1.2, 0.4, 2.0)


@pytest.mark.parametrize("name,levels,params", [("tetran", 4, TETRAN), ("dualan", 2, DUALAN)])
def test_records_equal_the_program(here, name, levels, params):
    rng = np.random.default_rng(levels)
    start = rng.choice(np.array([0, 85, 170, 255], np.uint8), (23, 31))
    zov.write_tiff(str(here / "in.tif"), start)
    seeds = [(712, 1308, 1714), (5, 30000, 17), (1, 1, 1)]
    lines = ["%r" % v for triple in (params if levels == 4 else [params]) for v in triple]
    pic, prev = "in.tif", None
    chain = zov.Sampler(levels, params, seeds[0])
    ours = []
    for k, z in enumerate(seeds):
        lines += [pic, "out%d.tif" % k] + ["%d" % v for v in z]
        pic = "out%d.tif" % k
        drawn, after = getattr(zov, name)(start if prev is None else prev, params, z)
        assert after == steps(z, start.size)
        assert np.array_equal(chain.draw(start if prev is None else prev, z), drawn)
        assert chain.seeds == after
        ours.append(drawn)
        prev = drawn
    run_program(name, here, "\n".join(lines + ["FINISH", ""]), status=1)
    for k, drawn in enumerate(ours):
        zov.write_tiff(str(here / "ours.tif"), drawn)
        assert file_bytes(here / "ours.tif") == file_bytes(here / ("out%d.tif" % k))
    assert set(np.unique(ours[0])) <= ({0, 85, 170, 255} if levels == 4 else {0, 255})


def test_chain_continues_from_the_state_left():
    start = np.zeros((9, 12), np.uint8)
    s = zov.Sampler(2, DUALAN, (10, 20, 30))
    one = s.draw(start)
    two = s.draw(one)
    again, z = zov.dualan(one, DUALAN, steps((10, 20, 30), start.size))
    assert np.array_equal(two, again) and s.seeds == z


def test_sampler_refusals():
    with pytest.raises(ValueError, match="2 or 4 levels"):
        zov.Sampler(3, DUALAN, (1, 2, 3))
    with pytest.raises(ValueError, match="four triples"):
        zov.tetran(np.zeros((4, 4), np.uint8), [DUALAN], (1, 2, 3))
