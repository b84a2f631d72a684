# The conventions and refusals of zov itself: the footprint convention, the
# structuring-function files and their messages (the ones zentak prints), the
# errors of every kind, arrays of any strides and read-only ones, and several
# Python threads calling at once.
import os
import threading
import types

import numpy as np
import pytest

import zov
from conftest import file_bytes, run_program


def test_footprint_point_convention():
    # row i, column j of a footprint centred at (ci, cj) is x = j - cj, y = ci - i
    fp = np.zeros((3, 4), bool)
    fp[0, 3] = True  # the default centre is (3 // 2, 4 // 2) = (1, 2), scipy's origin 0
    fp[2, 0] = True
    f = zov.StructuringFunction.from_footprint(fp, weights=np.arange(12).reshape(3, 4))
    assert f.triples == [(1, 1, 3), (-2, -1, 8)]
    g = zov.StructuringFunction.from_footprint(fp, center=(0, 0))
    assert g.triples == [(3, 0, 0), (0, -2, 0)]
    assert repr(g) == "StructuringFunction([(3, 0, 0), (0, -2, 0)])"
    assert str(g) == "3 0 0\n0 -2 0\n"


def test_dilation_by_one_point_shifts_as_the_convention_says():
    a = np.arange(20, dtype=np.uint8).reshape(4, 5) * 10
    up = zov.StructuringFunction([(0, 1, 0)])  # the source is the row below
    out = zov.dilation(a, up)
    assert np.array_equal(out[:-1], a[1:]) and not out[-1].any()
    right = zov.StructuringFunction([(1, 0, 5)])  # source one column to the left, plus 5
    out = zov.dilation(a, right)
    assert np.array_equal(out[:, 1:], a[:, :-1] + 5) and not out[:, 0].any()
    assert np.array_equal(zov.erosion(a, right)[:, :-1], np.maximum(a[:, 1:].astype(int) - 5, 0))


def test_from_picture_conversion_rule():
    pic = np.zeros((5, 6), np.uint8)
    pic[1, 2] = 9   # top row of the box
    pic[3, 4] = 1   # bottom row of the box
    f = zov.StructuringFunction.from_picture(pic)
    # origin at the bottom-left corner of the box (row 3, column 2), rows from the bottom up
    assert f.triples == [(2, 0, 1), (0, 2, 9)]
    wide = np.zeros((1, 300), np.uint8)
    wide[0, 0] = wide[0, 299] = 1
    with pytest.raises(ValueError, match="points span 300 columns, at most 255 are allowed"):
        zov.StructuringFunction.from_picture(wide)
    assert len(zov.StructuringFunction.from_picture(np.zeros((2, 2), np.uint8))) == 0


def test_text_file_errors_say_zentaks_words(here):
    a = np.full((6, 7), 50, np.uint8)
    zov.write_tiff(str(here / "a.tif"), a)
    for text, words in [("0 0 1\n1 2\n", "line 2"), ("0 0 1\n\n255 0 0\n", "line 3"),
                        ("1 1 x\n", "line 1")]:
        (here / "bad.s").write_text(text)
        console = run_program("zentak", here, "DILATION a.tif out.tif bad.s\nEND\n", status=1)
        with pytest.raises(ValueError) as e:
            zov.StructuringFunction.from_file(str(here / "bad.s"))
        assert words in str(e.value)
        # the same message as zentak's, but for the file's name as given
        assert str(e.value).replace(str(here / "bad.s"), "bad.s") in console
    with pytest.raises(OSError, match="missing.s does not exist"):
        zov.StructuringFunction.from_file(str(here / "missing.s"))


ARR = np.zeros((4, 4), np.uint8)
F = zov.StructuringFunction([(0, 0, 0)])

ERRORS = [
    (lambda: zov.dilation(np.zeros((4, 4), np.int16), F), ValueError, "not an 8-bit gray picture"),
    (lambda: zov.dilation(np.zeros((4, 4, 3), np.uint8), F), ValueError, "not a 2-D array"),
    (lambda: zov.erosion(np.zeros((0, 4), np.uint8), F), ValueError, "1 to 65535"),
    (lambda: zov.maximum(ARR, np.zeros((4, 5), np.uint8)), ValueError,
     r"The second input \(5 x 4\) differs in size from the first input \(4 x 4\)"),
    (lambda: zov.recgray(ARR, np.zeros((3, 4), np.uint8)), ValueError, "differs in size"),
    (lambda: zov.mfsubtraction(ARR, ARR + 1, 1), ValueError, "Incorrect subtraction of images"),
    (lambda: zov.mfsubtraction(ARR + 100, ARR, 3), ValueError, "Magnification factor is too high"),
    (lambda: zov.sample(np.zeros((1, 9), np.uint8)), ValueError, "cannot be halved"),
    (lambda: zov.recons(np.zeros((40000, 1), np.uint8)), ValueError, "too large to be doubled"),
    (lambda: zov.StructuringFunction([(255, 0, 0)]), ValueError, "x offset 255"),
    (lambda: zov.StructuringFunction([(1, 2)]), ValueError, "triple"),
    (lambda: zov.StructuringFunction.from_footprint(np.ones(3)), ValueError, "2-D"),
    (lambda: zov.StructuringFunction.from_footprint(np.ones((3, 3)), np.ones((2, 3))),
     ValueError, "shape"),
    (lambda: zov.read_tiff("/nonexistent/a.tif"), OSError,
     "Error reading the input /nonexistent/a.tif file"),
    (lambda: zov.read_tiff("/dev/null"), OSError, "Error reading the input /dev/null file"),
    (lambda: zov.write_tiff("/nonexistent/a.tif", ARR), OSError,
     "Error writing the output /nonexistent/a.tif file"),
    (lambda: zov.write_tiff("/dev/null", ARR), OSError, "The output /dev/null "),
    (lambda: F.write("/nonexistent/f.s"), OSError, "/nonexistent/f.s"),
]


@pytest.mark.parametrize("call,kind,words", ERRORS, ids=[str(k) for k in range(len(ERRORS))])
def test_errors(call, kind, words):
    with pytest.raises(kind, match=words):
        call()


def test_read_tiff_refuses_what_is_not_8_bit_gray(here):
    image = pytest.importorskip("PIL.Image")
    image.new("RGB", (5, 4), (1, 2, 3)).save(str(here / "rgb.tif"))
    image.new("1", (9, 3), 1).save(str(here / "bits.tif"))
    for name in ["rgb.tif", "bits.tif"]:
        with pytest.raises(ValueError, match="file is not an 8-bit gray picture"):
            zov.read_tiff(str(here / name))
    # an 8-bit gray file of another writer reads as its pixels
    a = np.arange(35, dtype=np.uint8).reshape(5, 7) * 7
    image.fromarray(a).save(str(here / "gray.tif"))
    assert np.array_equal(zov.read_tiff(str(here / "gray.tif")), a)


def test_write_tiff_replaces_whole_and_leaves_no_temporary(here):
    zov.write_tiff(str(here / "a.tif"), np.zeros((3, 3), np.uint8))
    zov.write_tiff(str(here / "a.tif"), np.full((2, 5), 7, np.uint8))
    assert os.listdir(str(here)) == ["a.tif"]
    assert np.array_equal(zov.read_tiff(str(here / "a.tif")), np.full((2, 5), 7, np.uint8))


OPS = [
    lambda a, b: zov.dilation(a, F2), lambda a, b: zov.erosion(a, F2),
    lambda a, b: zov.opening(a, F2), lambda a, b: zov.closing(a, F2),
    lambda a, b: zov.opening_plain(a, F2), lambda a, b: zov.closing_plain(a, F2),
    zov.maximum, zov.minimum, lambda a, b: zov.mfsubtraction(np.maximum(a, b), b, 1),
    lambda a, b: zov.threshold(a, 90), lambda a, b: zov.complement(a), lambda a, b: zov.sample(a),
    lambda a, b: zov.recons(a), lambda a, b: zov.block(a),
    lambda a, b: zov.recgray(np.minimum(a, b), a), lambda a, b: zov.fennick(a, np.minimum(a, b)),
]
F2 = zov.StructuringFunction([(0, 0, 2), (1, 1, 5), (-2, 0, 1)])


def test_any_strides_and_read_only_arrays():
    rng = np.random.default_rng(3)
    big = rng.integers(0, 256, (60, 90), dtype=np.uint8)
    views = [big[::2, ::3], big.T[5:40, 3:25], big[::-1, 10:40], np.asfortranarray(big[:30, :30])]
    for v in views:
        other = np.ascontiguousarray(v[::-1, ::-1])
        ro = v.copy()
        ro.flags.writeable = False
        for op in OPS:
            want = op(np.ascontiguousarray(v), other)
            assert np.array_equal(op(v, other), want)
            assert np.array_equal(op(ro, other), want)
            assert want.flags.c_contiguous and want.flags.writeable
        assert np.array_equal(ro, v)  # inputs are never changed


def test_threads_give_the_results_of_one():
    rng = np.random.default_rng(5)
    shapes = [(70, 50), (33, 81), (64, 64), (15, 200)]
    pics = [(rng.integers(0, 256, s, dtype=np.uint8), rng.integers(0, 256, s, dtype=np.uint8))
            for s in shapes]
    want = [[op(a, b) for op in OPS] for a, b in pics]
    failures = []

    def worker(k):
        for rep in range(5):
            a, b = pics[(k + rep) % len(pics)]
            got = [op(a, b) for op in OPS]
            if not all(np.array_equal(g, w) for g, w in zip(got, want[(k + rep) % len(pics)])):
                failures.append(k)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_operators_release_the_gil():
    # Every operator, called from threads other than the main one, runs
    # without the GIL: the module's probe checks PyGILState_Check where the
    # operator starts (no timing: the probe answers what this thread holds).
    got = []

    def worker():
        for op in OPS:
            op(ARR + 9, ARR)
        got.extend(zov._gil_probe_stop())

    zov._gil_probe_start()
    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert got == [("operator", False)] * len(OPS)


def test_every_name_has_a_docstring_and_a_type_hint():
    stub = open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             "zov.pyi")).read()
    names = [n for n in dir(zov) if not n.startswith("_") and
             not isinstance(getattr(zov, n), types.ModuleType)]  # zov.dask once imported
    assert len(names) == 31  # 26, and the shapes disk, square, rectangle, diamond, cap
    for n in names:
        assert getattr(zov, n).__doc__, n
        assert ("def %s(" % n) in stub or ("class %s" % n) in stub, n


def test_cmake_install_puts_the_module_where_python3_finds_it(here):
    build = os.environ.get("ZOV_BUILD_DIR")
    if not build:
        pytest.skip("ZOV_BUILD_DIR is not set (ctest sets it)")
    import subprocess
    import sys
    prefix = here / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   stdout=subprocess.PIPE)
    site = prefix / os.environ["ZOV_PYTHON_INSTALL_DIR"]
    assert (site / "zov.pyi").exists()
    env = dict(os.environ, PYTHONPATH=str(site))
    done = subprocess.run([sys.executable, "-c", "import zov; print(zov.__file__)"], env=env,
                          stdout=subprocess.PIPE, check=True, cwd=str(here))
    assert done.stdout.decode().startswith(str(site))
