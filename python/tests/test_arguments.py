# The arguments of zov: every path argument taken as open() takes it (str,
# bytes, os.PathLike; a NUL refused), numbers and lists refused or accepted as
# the README says, the defect lists' native int32 fields, fennick's larger
# marker as the program takes it, writes on a read-only filesystem, and the
# GIL released at every file access and every operator (proved through the
# module's probe, not by timing).
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import zov
from conftest import file_bytes, program, run_program

ARR = np.arange(12, dtype=np.uint8).reshape(3, 4) * 20
F = zov.StructuringFunction([(0, 0, 1), (1, 0, 0)])
LIST = np.array([[1, 2, 3, 40], [2, 1, 3, 7]], np.int32)


def fixtures(d):
    """Valid inputs of every reading function in directory d."""
    zov.write_tiff(os.path.join(d, "a.tif"), ARR)
    F.write(os.path.join(d, "a.s"))
    zov.write_defect_list(os.path.join(d, "a.lst"), LIST)


# Every path argument of the module: a call taking the path p (of a file of the
# fixtures when it reads one) and the name it reads or writes.
PATH_CALLS = [
    ("read_tiff", lambda p: zov.read_tiff(p), "a.tif"),
    ("write_tiff", lambda p: zov.write_tiff(p, ARR), "a.tif"),
    ("from_file", lambda p: zov.StructuringFunction.from_file(p), "a.s"),
    ("write", lambda p: F.write(p), "a.s"),
    ("write_defect_list", lambda p: zov.write_defect_list(p, LIST), "a.lst"),
    ("read_defect_list", lambda p: zov.read_defect_list(p), "a.lst"),
    ("evaluate found", lambda p: zov.evaluate(p, LIST[:, :3]), "a.lst"),
    ("evaluate reference", lambda p: zov.evaluate(LIST[:, :3], p), "a.lst"),
]


@pytest.mark.parametrize("kind", ["str", "bytes"])
@pytest.mark.parametrize("call,name", [c[1:] for c in PATH_CALLS], ids=[c[0] for c in PATH_CALLS])
def test_a_nul_in_a_path_is_refused_as_open_refuses_it(here, call, name, kind):
    fixtures(str(here))
    before = {n: file_bytes(here / n) for n in os.listdir(str(here))}
    path = str(here / name) + "\0/../x"
    with pytest.raises(ValueError, match="^embedded null byte$"):
        open(path if kind == "str" else path.encode())
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(path if kind == "str" else path.encode())
    # nothing was read as the name cut at the NUL, nothing written there
    assert {n: file_bytes(here / n) for n in os.listdir(str(here))} == before


@pytest.mark.parametrize("kind", [pathlib.Path, str, os.fsencode])
@pytest.mark.parametrize("call,name", [c[1:] for c in PATH_CALLS], ids=[c[0] for c in PATH_CALLS])
def test_every_path_argument_takes_str_bytes_and_pathlike(here, call, name, kind):
    fixtures(str(here))
    want = call(str(here / name))
    got = call(kind(str(here / name)))
    if isinstance(want, np.ndarray):
        assert np.array_equal(got, want) and got.dtype == want.dtype
    else:
        assert got == want


@pytest.mark.parametrize("call,name", [c[1:] for c in PATH_CALLS[:6]],
                         ids=[c[0] for c in PATH_CALLS[:6]])
def test_a_path_of_another_type_is_a_type_error(call, name):
    with pytest.raises(TypeError):
        call(3)


BAD = [
    # points: integers only, in the int range
    (lambda: zov.StructuringFunction([(0.5, 0, 0)]), r"The point \(0\.5, 0, 0\) is not three integers"),
    (lambda: zov.StructuringFunction([(1.0, 0, 0)]), r"The point \(1\.0, 0, 0\) is not three integers"),
    (lambda: zov.StructuringFunction([(0, "1", 0)]), r"The point \(0, '1', 0\) is not three integers"),
    (lambda: zov.StructuringFunction([(0, 0, 2 ** 70)]),
     r"The point \(0, 0, 1180591620717411303424\) is outside the int range"),
    (lambda: zov.StructuringFunction([(-2 ** 31 - 1, 0, 0)]),
     r"The point \(-2147483649, 0, 0\) is outside the int range"),
    (lambda: zov.StructuringFunction(5), "triples"),
    # footprints: weights and centre name the value given
    (lambda: zov.StructuringFunction.from_footprint(np.ones((3, 3)), weights=np.full((3, 3), 1e300)),
     r"The weight 1e\+300 at \(0, 0\) is outside the int range"),
    (lambda: zov.StructuringFunction.from_footprint(np.ones((3, 3)), weights=1e300),
     r"The weights 1e\+300 are not an array of the footprint's shape \(3, 3\)"),
    (lambda: zov.StructuringFunction.from_footprint([[0, 1]], weights=[[0.0, 2.5]]),
     r"The weight 2\.5 at \(0, 1\) is not an integer"),
    (lambda: zov.StructuringFunction.from_footprint([[1]], weights=[[2 ** 40]]),
     r"The weight 1099511627776 at \(0, 0\) is outside the int range"),
    (lambda: zov.StructuringFunction.from_footprint(np.ones((3, 3)), center=(1.5, 0)),
     r"The centre row 1\.5 is not an integer"),
    (lambda: zov.StructuringFunction.from_footprint(np.ones((3, 3)), center=(0, 2 ** 70)),
     "The centre column 1180591620717411303424 is outside the range"),
    # numbers of the operators and samplers
    (lambda: zov.threshold(ARR, 1.5), r"The threshold 1\.5 is not an integer"),
    (lambda: zov.threshold(ARR, 2 ** 40), "The threshold 1099511627776 is outside the range"),
    (lambda: zov.mfsubtraction(ARR, ARR, 2 ** 40), "factor 1099511627776 is outside the range"),
    (lambda: zov.dualan(ARR, (0, 0, 0), (2 ** 40, 1, 1)), "The seed 1099511627776 is outside"),
    (lambda: zov.dualan(ARR, (0, 0, 0), (1.5, 1, 1)), r"The seed 1\.5 is not an integer"),
    (lambda: zov.Sampler(2, ("a", 0, 0), (1, 2, 3)), r"The parameters \('a', 0, 0\) are not one"),
    # lists: values of integers only
    (lambda: zov.write_defect_list("never.lst", [[1.5, 2, 3, 4]]),
     r"The defect list's value 1\.5 is not an integer"),
    (lambda: zov.write_defect_list("never.lst", [[2 ** 70, 2, 3, 4]]),
     "The defect list's value 1180591620717411303424 is outside int32"),
    (lambda: zov.evaluate([[1, 2.5, 3]], LIST[:, :3]), r"value 2\.5 is not an integer"),
    # pictures given as lists: values 0..255
    (lambda: zov.dilation([[0, 300]], F), "The input has the value 300: a picture's values are 0 to 255"),
    (lambda: zov.maximum(ARR, [[-1] * 4] * 3), "The second input has the value -1"),
    (lambda: zov.recons([[2 ** 63]]), "The input has the value 9223372036854775808: a picture"),
    (lambda: zov.complement([[0.5, 1]]), r"not an 8-bit gray picture \(dtype float64, not uint8\)"),
    (lambda: zov.complement([1, 2]), "not a 2-D array"),
    # fennick: a marker smaller than the mask, in either direction
    (lambda: zov.fennick(ARR, ARR[:, :3]), r"The marker \(3 x 3\) is smaller than the mask \(4 x 3\)"),
    (lambda: zov.fennick(ARR, np.zeros((2, 9), np.uint8)), r"The marker \(9 x 2\) is smaller"),
    (lambda: zov.recgray(np.zeros((3, 5), np.uint8), ARR), "differs in size"),
]


@pytest.mark.parametrize("call,words", BAD, ids=[str(k) for k in range(len(BAD))])
def test_bad_arguments_raise_value_error_naming_the_value(here, call, words, monkeypatch):
    monkeypatch.chdir(here)
    with pytest.raises(ValueError, match=words):
        call()
    assert os.listdir(str(here)) == []


# Lists wherever the stub says ArrayLike: the result of the list is the result
# of the uint8 (or int) array it holds.  b >= a everywhere.
LISTS = [
    lambda a, b: zov.dilation(a, F), lambda a, b: zov.closing(a, F), zov.maximum,
    lambda a, b: zov.mfsubtraction(b, a, 1),
    lambda a, b: zov.threshold(a, 100), lambda a, b: zov.complement(a),
    lambda a, b: zov.sample(a), lambda a, b: zov.block(a),
    lambda a, b: zov.recgray(a, b), lambda a, b: zov.fennick(b, a),
    lambda a, b: zov.StructuringFunction.from_picture(a).triples,
    lambda a, b: zov.StructuringFunction.from_footprint(np.asarray(a) > 100, weights=a).triples,
    lambda a, b: zov.segment(a, b)[0].tolist(),
    lambda a, b: zov.dualan(a, (-1.2, 0, 2), (7, 8, 9))[0],
    lambda a, b: zov.Sampler(2, [-1.2, 0, 2], [7, 8, 9]).draw(a, seeds=[1, 2, 3]),
]


@pytest.mark.parametrize("op", LISTS, ids=[str(k) for k in range(len(LISTS))])
def test_lists_are_taken_as_the_arrays_they_hold(op):
    rng = np.random.default_rng(11)
    a = rng.integers(0, 256, (9, 8), dtype=np.uint8)
    b = np.maximum(a, rng.integers(0, 256, (9, 8), dtype=np.uint8))
    want = op(a, b)
    got = op(a.tolist(), b.tolist())
    if isinstance(want, np.ndarray):
        assert got.dtype == want.dtype and np.array_equal(got, want)
    else:
        assert got == want


def test_write_tiff_of_a_list_writes_the_array(here):
    zov.write_tiff(str(here / "list.tif"), ARR.tolist())
    zov.write_tiff(str(here / "array.tif"), ARR)
    assert file_bytes(here / "list.tif") == file_bytes(here / "array.tif")


@pytest.mark.parametrize("shape,crop", [((5, 7), (3, 4)), ((4, 9), (4, 3)), ((6, 3), (2, 3))],
                         ids=["larger both ways", "wider", "taller"])
def test_fennick_takes_a_larger_marker_as_the_program_does(here, shape, crop):
    program("fennick")
    rng = np.random.default_rng(sum(shape))
    mask = rng.integers(0, 256, crop, dtype=np.uint8)
    marker = rng.integers(0, 256, shape, dtype=np.uint8)
    zov.write_tiff(str(here / "m.tif"), mask)
    zov.write_tiff(str(here / "k.tif"), marker)
    run_program("fennick", here, "m.tif k.tif o.tif")
    out = zov.fennick(mask, marker)
    assert out.shape == marker.shape
    zov.write_tiff(str(here / "ours.tif"), out)
    assert file_bytes(here / "ours.tif") == file_bytes(here / "o.tif")
    # the reconstruction is the mask's part; the rest is the marker as given
    rows, cols = crop
    assert np.array_equal(out[:rows, :cols], zov.recgray(marker[:rows, :cols], mask))
    rest = np.ones(shape, bool)
    rest[:rows, :cols] = False
    assert np.array_equal(out[rest], marker[rest])


def native_int32(dtype):
    return dtype == np.dtype(np.int32) and dtype.byteorder in "=|" and dtype.isnative


def test_lists_have_native_int32_fields_and_keep_their_values(here):
    d = np.full((6, 7), 255, np.uint8)
    d[2, 3] = d[4, 1] = 0
    m = np.zeros((6, 7), np.uint8)
    m[2, 3], m[4, 1] = 200, 9
    lst, labels = zov.segment(d, m)
    back_path = str(here / "l.lst")
    zov.write_defect_list(back_path, lst)
    back = zov.read_defect_list(back_path)
    for a in (lst, back):
        for f in a.dtype.names:
            assert native_int32(a.dtype.fields[f][0]), (f, a.dtype)
    assert native_int32(labels.dtype)
    assert lst.tolist() == [(2, 3, 1, 200), (4, 1, 2, 9)]
    assert back.tolist() == [(2, 3, 1), (4, 1, 2)]
    assert file_bytes(back_path).endswith(b"\n2        3               1                  200"
                                          b"\n4        1               2                  9\n")
    # values that need every byte of an int32 come back as they were given
    big = np.array([[2, 33554432, -16777217, 2147483647]], np.int64)
    zov.write_defect_list(back_path, big)
    assert zov.read_defect_list(back_path).tolist() == [(2, 33554432, -16777217)]


def test_writes_on_a_read_only_filesystem_say_error_writing(here):
    (here / "ro").mkdir()
    script = """
import numpy as np, sys, zov
d = sys.argv[1]
calls = [lambda: zov.write_defect_list(d + "/new.lst", [[1, 2, 3, 4]]),
         lambda: zov.StructuringFunction([(0, 0, 0)]).write(d + "/new.s"),
         lambda: zov.write_tiff(d + "/new.tif", np.zeros((2, 2), np.uint8)),
         lambda: zov.write_defect_list(d + "/old.lst", [[1, 2, 3, 4]])]
for call in calls:
    try:
        call()
        print("written")
    except OSError as e:
        print(e)
"""
    shell = ('mount -t tmpfs zov-ro "$1" && echo old > "$1/old.lst" && '
             'mount -o remount,ro "$1" && exec "$2" -c "$3" "$1"')
    try:
        done = subprocess.run(["unshare", "-m", "sh", "-c", shell, "sh", str(here / "ro"),
                               sys.executable, script], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
    except FileNotFoundError:
        pytest.skip("no unshare")
    if done.returncode != 0 and not done.stdout:
        pytest.skip("no read-only mount here: " + done.stderr.decode(errors="replace"))
    ro = str(here / "ro")
    assert done.stdout.decode().splitlines() == [
        "Error writing the output %s/new.lst file" % ro,
        "Error writing the output %s/new.s file" % ro,
        "Error writing the output %s/new.tif file" % ro,
        "The output %s/old.lst file is not writable" % ro,
    ]


# Every call that touches a file or runs an operator, and the places the probe
# meets in it.  The probe records whether the GIL is held at each place.
def probe_calls(d):
    fixtures(d)
    p = lambda n: os.path.join(d, n)
    seg = ["segment"]
    ops = [
        lambda: zov.dilation(ARR, F), lambda: zov.erosion(ARR, F), lambda: zov.opening(ARR, F),
        lambda: zov.closing(ARR, F), lambda: zov.opening_plain(ARR, F),
        lambda: zov.closing_plain(ARR, F), lambda: zov.maximum(ARR, ARR),
        lambda: zov.minimum(ARR, ARR), lambda: zov.mfsubtraction(ARR, ARR, 1),
        lambda: zov.threshold(ARR, 9), lambda: zov.complement(ARR), lambda: zov.sample(ARR),
        lambda: zov.recons(ARR), lambda: zov.block(ARR), lambda: zov.recgray(ARR, ARR),
        lambda: zov.fennick(ARR, ARR),
    ]
    return [
        (lambda: zov.read_tiff(p("a.tif")), ["read_tiff"]),
        (lambda: zov.write_tiff(p("b.tif"), ARR), ["write_tiff"]),
        (lambda: zov.StructuringFunction.from_file(p("a.s")),
         ["open structuring function", "read structuring function"]),
        (lambda: zov.StructuringFunction.from_picture(ARR), ["read structuring function"]),
        (lambda: F.write(p("b.s")), ["write"]),
        (lambda: zov.write_defect_list(p("b.lst"), LIST), ["write"]),
        (lambda: zov.read_defect_list(p("a.lst")), ["read defect list"]),
        (lambda: zov.read_defect_list(p("none.lst")), ["read defect list"]),
        (lambda: zov.evaluate(p("a.lst"), p("a.lst")),
         ["read defect list", "read defect list", "evaluate"]),
        (lambda: zov.segment(ARR, ARR), seg),
        (lambda: zov.dualan(ARR, (0, 0, 0), (1, 2, 3)), ["sampler"]),
        (lambda: zov.tetran(ARR, [(0, 0, 0)] * 4, (1, 2, 3)), ["sampler"]),
        (lambda: zov.Sampler(2, (0, 0, 0), (1, 2, 3)).draw(ARR), ["sampler"]),
    ] + [(op, ["operator"]) for op in ops]


def test_the_probe_sees_a_held_gil():
    zov._gil_probe_start()
    zov._gil_probe_here()
    assert zov._gil_probe_stop() == [("here", True)]
    zov._gil_probe_here()  # off: nothing recorded
    zov._gil_probe_start()
    assert zov._gil_probe_stop() == []


@pytest.mark.parametrize("k", range(29))
def test_no_file_access_and_no_operator_holds_the_gil(here, k):
    calls = probe_calls(str(here))
    assert len(calls) == 29
    call, places = calls[k]
    zov._gil_probe_start()
    try:
        try:
            call()
        except OSError:
            pass  # a list that does not open: the open itself is probed
    finally:
        got = zov._gil_probe_stop()
    assert got == [(place, False) for place in places]

