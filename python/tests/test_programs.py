# Every operator of zov against the program that has it: the same inputs are
# given to zentak (or fennick) in a fresh directory and to zov, and the file
# the program writes must equal, byte for byte, the file zov.write_tiff makes
# of zov's result.
import os

import numpy as np
import pytest

import zov
from conftest import EXAMPLES, file_bytes, run_program


def pictures(rng, shape=(37, 53)):
    a = rng.integers(0, 256, shape, dtype=np.uint8)
    # smooth areas too, so that openings and reconstructions have work
    r, c = shape
    area = (slice(r // 6, r // 2 + 1), slice(c // 5, c // 2 + 1))
    a[area] = rng.integers(100, 120, a[area].shape, dtype=np.uint8)
    b = rng.integers(0, 256, shape, dtype=np.uint8)
    return a, b


WEIGHTED = zov.StructuringFunction([(0, 0, 3), (1, 0, 1), (-2, 1, 7), (0, -1, 0), (3, 2, 12),
                                    (1, 0, 4)])


# keyword, the words after the input names, the zov call on (a, b, fs)
CASES = [
    ("DILATION", "a.tif out.tif fs.s", lambda a, b, f: zov.dilation(a, f)),
    ("EROSION", "a.tif out.tif fs.s", lambda a, b, f: zov.erosion(a, f)),
    ("OPENING", "a.tif out.tif fs.s", lambda a, b, f: zov.opening(a, f)),
    ("CLOSING", "a.tif out.tif fs.s", lambda a, b, f: zov.closing(a, f)),
    ("MAXIMUM", "a.tif b.tif out.tif", lambda a, b, f: zov.maximum(a, b)),
    ("MINIMUM", "a.tif b.tif out.tif", lambda a, b, f: zov.minimum(a, b)),
    ("MFSUBTRACTION", "a.tif m.tif out.tif 3", lambda a, b, f: zov.mfsubtraction(a, a // 4 * 3, 3)),
    ("MFSUBTRACTION", "a.tif m.tif out.tif 0", lambda a, b, f: zov.mfsubtraction(a, a // 4 * 3, 0)),
    ("THRESHOLD", "a.tif out.tif 117", lambda a, b, f: zov.threshold(a, 117)),
    ("THRESHOLD", "a.tif out.tif -4", lambda a, b, f: zov.threshold(a, -4)),
    ("COMPLEMENT", "a.tif out.tif", lambda a, b, f: zov.complement(a)),
    ("SAMPLING", "a.tif out.tif", lambda a, b, f: zov.sample(a)),
    ("RECONSTRUCTION", "a.tif out.tif", lambda a, b, f: zov.recons(a)),
    ("BLOCKING", "a.tif out.tif", lambda a, b, f: zov.block(a)),
    ("RECGRAY", "a.tif k.tif out.tif", lambda a, b, f: zov.recgray(np.minimum(a, b) // 2, a)),
]


@pytest.mark.parametrize("keyword,words,call", CASES, ids=[c[0] + "-" + c[1].split()[-1]
                                                          for c in CASES])
def test_operator_equals_zentak(here, rng, keyword, words, call):
    a, b = pictures(rng)
    zov.write_tiff(str(here / "a.tif"), a)
    zov.write_tiff(str(here / "b.tif"), b)
    zov.write_tiff(str(here / "m.tif"), a // 4 * 3)
    zov.write_tiff(str(here / "k.tif"), np.minimum(a, b) // 2)
    WEIGHTED.write(str(here / "fs.s"))
    run_program("zentak", here, "%s %s\nEND\n" % (keyword, words))
    zov.write_tiff(str(here / "ours.tif"), call(a, b, WEIGHTED))
    assert file_bytes(here / "ours.tif") == file_bytes(here / "out.tif")


@pytest.mark.parametrize("keyword,call", [("OPENING", zov.opening), ("CLOSING", zov.closing),
                                          ("DILATION", zov.dilation), ("EROSION", zov.erosion)])
def test_picture_function_equals_zentak(here, keyword, call):
    # the shipped disk picture, converted by zentak into disk.s and by zov in memory
    start = zov.read_tiff(os.path.join(EXAMPLES, "start.tif"))
    disk_pic = zov.read_tiff(os.path.join(EXAMPLES, "disk.tif"))
    zov.write_tiff(str(here / "start.tif"), start)
    zov.write_tiff(str(here / "disk.tif"), disk_pic)
    run_program("zentak", here, "%s start.tif out.tif disk.tif\nEND\n" % keyword)
    disk = zov.StructuringFunction.from_picture(disk_pic)
    disk.write(str(here / "ours.s"))
    assert file_bytes(here / "ours.s") == file_bytes(here / "disk.s")
    assert str(disk).encode() == file_bytes(here / "disk.s")
    assert zov.StructuringFunction.from_file(str(here / "disk.s")) == disk
    zov.write_tiff(str(here / "ours.tif"), call(start, disk))
    assert file_bytes(here / "ours.tif") == file_bytes(here / "out.tif")


def test_fennick_equals_program(here, rng):
    a, b = pictures(rng, (41, 29))
    marker = np.minimum(a, b) // 3
    zov.write_tiff(str(here / "mask.tif"), a)
    zov.write_tiff(str(here / "marker.tif"), marker)
    run_program("fennick", here, "mask.tif marker.tif out.tif\n")
    zov.write_tiff(str(here / "ours.tif"), zov.fennick(a, marker))
    assert file_bytes(here / "ours.tif") == file_bytes(here / "out.tif")
    assert np.array_equal(zov.fennick(a, marker), zov.recgray(marker, a))


def test_write_tiff_equals_id_and_reads_back(here, rng):
    a, _ = pictures(rng, (3, 70000 // 1000))
    zov.write_tiff(str(here / "a.tif"), a)
    run_program("zentak", here, "ID a.tif out.tif\nEND\n")
    assert file_bytes(here / "a.tif") == file_bytes(here / "out.tif")
    assert np.array_equal(zov.read_tiff(str(here / "out.tif")), a)
    # the pixels as zentak sees them: its THRESHOLD agrees with numpy's
    run_program("zentak", here, "THRESHOLD a.tif t.tif 99\nEND\n")
    assert np.array_equal(zov.read_tiff(str(here / "t.tif")), np.where(a > 99, 255, 0))


def test_mfsubtraction_failures_say_zentaks_words(here, rng):
    a, b = pictures(rng)
    high = np.full((4, 6), 200, np.uint8)
    low = np.full((4, 6), 100, np.uint8)
    for first, second, factor in [(low, high, 1), (high, low, 3)]:
        zov.write_tiff(str(here / "p.tif"), first)
        zov.write_tiff(str(here / "q.tif"), second)
        console = run_program("zentak", here, "MFSUBTRACTION p.tif q.tif out.tif %d\nEND\n"
                              % factor, status=1)
        with pytest.raises(ValueError) as e:
            zov.mfsubtraction(first, second, factor)
        assert "\n " + str(e.value) + "\n" in console
