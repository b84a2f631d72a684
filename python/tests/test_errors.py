# The kinds of errors the README promises: a readable TIFF picture of another
# type is a ValueError "not an 8-bit gray picture", a file that is no TIFF an
# OSError "Error reading"; a bad structuring-function line a ValueError, a
# missing file an OSError; a float threshold a ValueError naming it.
import struct

import numpy as np
import pytest

import zov


def tiff(width, height, bits, samples=1, sample_format=1, data=None):
    """An uncompressed little-endian one-strip TIFF, written field by field."""
    nbytes = (width * bits * samples + 7) // 8 * height
    data = bytes(range(256)) * (nbytes // 256 + 1) if data is None else data
    data = data[:nbytes]
    bits_at = 8 + nbytes
    entries = [(256, 3, 1, width), (257, 3, 1, height),
               (258, 3, samples, [bits] * samples if samples <= 2 else bits_at),
               (259, 3, 1, 1), (262, 3, 1, 1 if samples < 3 else 2), (273, 4, 1, 8),
               (277, 3, 1, samples), (278, 3, 1, height), (279, 4, 1, nbytes),
               (339, 3, samples,
                [sample_format] * samples if samples <= 2 else bits_at + 2 * samples)]
    extra = b""
    if samples > 2:  # values of more than 4 bytes stand after the pixels
        extra = struct.pack("<%dH" % samples, *([bits] * samples)) + \
            struct.pack("<%dH" % samples, *([sample_format] * samples))
    ifd_at = bits_at + len(extra)
    out = b"II*\0" + struct.pack("<I", ifd_at) + data + extra
    out += struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if isinstance(value, list):  # one or two shorts, in the entry itself
            out += struct.pack("<HHIHH", tag, typ, count, value[0], (value + [0])[1])
        elif typ == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    return out + struct.pack("<I", 0)


def write(path, content):
    with open(str(path), "wb") as f:
        f.write(content)
    return str(path)


@pytest.mark.parametrize("name,content", [
    ("gray16.tif", tiff(5, 3, 16)),
    ("gray32.tif", tiff(5, 3, 32)),
    ("float32.tif", tiff(5, 3, 32, sample_format=3)),
    ("float64.tif", tiff(4, 2, 64, sample_format=3)),
    ("two-samples.tif", tiff(5, 3, 8, samples=2)),
    ("rgba.tif", tiff(5, 3, 8, samples=4)),
    ("rgb16.tif", tiff(5, 3, 16, samples=3)),
    ("gray1.tif", tiff(16, 3, 1)),
])
def test_a_tiff_of_another_type_is_a_value_error(here, name, content):
    path = write(here / name, content)
    with pytest.raises(ValueError) as e:
        zov.read_tiff(path)
    assert str(e.value) == "The input %s file is not an 8-bit gray picture" % path


def test_the_hand_written_tiff_is_read_when_8_bit(here):
    # the fixture's own check: the same layout at 8 bits is a picture
    path = write(here / "gray8.tif", tiff(5, 3, 8))
    assert np.array_equal(zov.read_tiff(path), np.arange(15, dtype=np.uint8).reshape(3, 5))


@pytest.mark.parametrize("name,content", [
    ("text.tif", b"not a picture at all\n"),
    ("empty.tif", b""),
    ("header.tif", b"II*\0"),
    ("noifd.tif", b"II*\0" + struct.pack("<I", 4000)),
])
def test_a_file_that_is_no_tiff_is_an_os_error(here, name, content):
    path = write(here / name, content)
    with pytest.raises(OSError) as e:
        zov.read_tiff(path)
    assert str(e.value) == "Error reading the input %s file" % path


@pytest.mark.parametrize("text,line", [("0 0 1\n1 2\n", 2), ("0 0 x\n", 1),
                                       ("0 0 0\n1 0 0\n2 0 0 0\n", 3)])
def test_a_bad_structuring_function_line_is_a_value_error(here, text, line):
    path = write(here / "bad.s", text.encode())
    with pytest.raises(ValueError, match=r"^The structuring function %s: line %d " % (path, line)):
        zov.StructuringFunction.from_file(path)


def test_a_missing_structuring_function_is_an_os_error(here):
    path = str(here / "none.s")
    with pytest.raises(OSError, match="^The structuring function %s does not exist$" % path):
        zov.StructuringFunction.from_file(path)


@pytest.mark.parametrize("thr,shown", [(1.5, "1.5"), (1.0, "1.0"), (np.float64(2.0), "2.0"),
                                       (np.float32(2.0), "2.0"), ("3", "'3'")])
def test_a_threshold_that_is_no_integer_is_refused(thr, shown):
    with pytest.raises(ValueError) as e:
        zov.threshold(np.zeros((2, 2), np.uint8), thr)
    assert str(e.value) == "The threshold %s is not an integer" % shown


@pytest.mark.parametrize("thr", [0, np.int64(0), np.uint8(0), np.int32(0)])
def test_an_integer_threshold_is_taken(thr):
    assert zov.threshold(np.array([[0, 1]], np.uint8), thr).tolist() == [[0, 255]]
