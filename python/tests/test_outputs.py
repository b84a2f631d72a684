# Output names through the module, as through the programs: names of any legal
# length are written (their temporary files fit), another user's link in a
# sticky world-writable directory is refused with the programs' words, and so
# is an output whose temporary files are all taken.
import os

import numpy as np
import pytest

import zov

ARR = np.arange(12, dtype=np.uint8).reshape(3, 4)


@pytest.mark.parametrize("length", [250, 255])
def test_long_names_are_written(here, length):
    name = str(here / ("p" * length))
    zov.write_tiff(name, ARR)
    assert np.array_equal(zov.read_tiff(name), ARR)
    text = str(here / ("s" * length))
    zov.StructuringFunction([(0, 0, 1)]).write(text)
    assert sorted(os.listdir(str(here))) == sorted(["p" * length, "s" * length])


def test_a_link_that_may_not_be_followed(here):
    if os.geteuid() != 0:
        pytest.skip("a link of another user needs root (lchown)")
    (here / "st").mkdir()
    os.chmod(str(here / "st"), 0o1777)
    (here / "victim").write_bytes(b"kept")
    os.symlink(str(here / "victim"), str(here / "st" / "l"))
    os.lchown(str(here / "st" / "l"), 65534, 65534)
    name = str(here / "st" / "l")
    with pytest.raises(OSError, match="^The output %s is a symbolic link that may not be followed$"
                       % name):
        zov.write_tiff(name, ARR)
    assert (here / "victim").read_bytes() == b"kept"
    assert os.listdir(str(here / "st")) == ["l"]


def test_every_temporary_file_taken(here):
    for k in range(1000):
        (here / ("o.tmp.%d" % k)).mkdir()
    name = str(here / "o")
    with pytest.raises(OSError, match="^The output %s cannot be written: no temporary file can be "
                       "made beside it$" % name):
        zov.write_tiff(name, ARR)
    assert not os.path.exists(name)
