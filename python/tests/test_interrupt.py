# Ctrl-C during a zov call: the call, made from the main thread, is asked to
# stop and raises KeyboardInterrupt with no result and its inputs unchanged.
# No timing: a helper thread sends the signal once the module's test seams
# say the call is running (zov._test_wait_until_stopped runs through the same
# wrapper and ends only when asked to stop; zov._test_seam_reset(hold=True)
# keeps a real call waiting after its work until it is asked to stop).
import os
import signal
import threading
import time

import numpy as np
import pytest

import zov


@pytest.fixture
def sigint():
    """SIGINT raising KeyboardInterrupt, as in a fresh interpreter."""
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, old)
    zov._test_seam_reset(False)


def send_when(ready, signals=(signal.SIGINT,), between=None):
    """A thread that sends the signals to this process once ready() holds, each
    after between(k) holds for k > 0 (polled; given up after 120 s so that a
    failing test ends)."""

    def wait(cond):
        end = time.monotonic() + 120
        while not cond():
            if time.monotonic() > end:
                return False
            time.sleep(0.001)
        return True

    def run():
        if not wait(ready):
            return
        for k, s in enumerate(signals):
            if k and between and not wait(lambda: between(k)):
                return
            os.kill(os.getpid(), s)

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t


def started():
    return zov._test_seam()["started"]


def held():
    return zov._test_seam()["held"] > 0


@pytest.mark.parametrize("threads", [1, 3, None])
def test_ctrl_c_stops_a_call_that_ends_only_when_asked(sigint, threads):
    zov._test_seam_reset(False)
    t = send_when(started)
    with pytest.raises(KeyboardInterrupt):
        zov._test_wait_until_stopped(threads=threads)
    t.join()
    seen = zov._test_seam()
    assert seen["started"] and seen["stopped"]
    assert seen["threads"] == (threads or zov._test_threads())


def test_the_call_goes_on_after_a_handler_that_does_not_raise(sigint):
    # SIGUSR1's handler runs in the main thread while the call waits (Python
    # code between the slices); it raises nothing, so the call goes on until
    # SIGINT's handler raises.
    ran = []
    old = signal.signal(signal.SIGUSR1, lambda *_: ran.append(zov._test_seam()["stopped"]))
    try:
        zov._test_seam_reset(False)
        t = send_when(started, (signal.SIGUSR1, signal.SIGINT), lambda k: len(ran) >= k)
        with pytest.raises(KeyboardInterrupt):
            zov._test_wait_until_stopped(threads=2)
        t.join()
    finally:
        signal.signal(signal.SIGUSR1, old)
    assert ran == [False]  # ran during the call, before it was stopped
    assert zov._test_seam()["stopped"]


class Alarm(Exception):
    pass


def test_any_exception_of_a_handler_stops_the_call(sigint):
    def raise_alarm(*_):
        raise Alarm("from the handler")

    old = signal.signal(signal.SIGUSR2, raise_alarm)
    try:
        zov._test_seam_reset(False)
        t = send_when(started, (signal.SIGUSR2,))
        with pytest.raises(Alarm, match="from the handler"):
            zov._test_wait_until_stopped()
        t.join()
    finally:
        signal.signal(signal.SIGUSR2, old)
    assert zov._test_seam()["stopped"]


def pictures():
    rng = np.random.default_rng(77)
    a = rng.integers(0, 256, (300, 260), dtype=np.uint8)
    b = rng.integers(0, 256, (300, 260), dtype=np.uint8)
    return a, b


# Real calls: (name, function of (a, b, directory, threads)).
REAL = [
    ("dilation", lambda a, b, h, t: zov.dilation(a, zov.square(21), threads=t)),
    ("opening", lambda a, b, h, t: zov.opening(a, zov.disk(5), threads=t)),
    ("closing_plain", lambda a, b, h, t: zov.closing_plain(a, zov.cap(4), threads=t)),
    ("maximum", lambda a, b, h, t: zov.maximum(a, b, threads=t)),
    ("mfsubtraction", lambda a, b, h, t: zov.mfsubtraction(a, a // 2, 1, threads=t)),
    ("threshold", lambda a, b, h, t: zov.threshold(a, 9, threads=t)),
    ("sample", lambda a, b, h, t: zov.sample(a, threads=t)),
    ("block", lambda a, b, h, t: zov.block(a, threads=t)),
    ("recgray", lambda a, b, h, t: zov.recgray(b // 2, b, threads=t)),
    ("fennick", lambda a, b, h, t: zov.fennick(b, a, threads=t)),
    ("segment", lambda a, b, h, t: zov.segment(a < 60, b, threads=t)),
    ("evaluate", lambda a, b, h, t: zov.evaluate(
        np.argwhere(a < 30)[:, [0, 1, 0]], np.argwhere(b < 30)[:, [0, 1, 1]], threads=t)),
    ("read_tiff", lambda a, b, h, t: zov.read_tiff(os.path.join(str(h), "in.tif"), threads=t)),
]


@pytest.mark.parametrize("name,fn", REAL, ids=[r[0] for r in REAL])
def test_ctrl_c_during_a_real_call_raises_and_changes_nothing(sigint, here, name, fn):
    a, b = pictures()
    zov.write_tiff(os.path.join(str(here), "in.tif"), a, durable=False)
    a0, b0 = a.copy(), b.copy()
    want = fn(a, b, here, 1)
    for threads in (1, 4):
        zov._test_seam_reset(True)
        t = send_when(held)
        got = "nothing"
        with pytest.raises(KeyboardInterrupt):
            got = fn(a, b, here, threads)
        t.join()
        zov._test_seam_reset(False)
        assert got == "nothing"
        assert np.array_equal(a, a0) and np.array_equal(b, b0)
    # afterwards the same call is whole again
    again = fn(a, b, here, 4)
    assert type(again) == type(want)
    if isinstance(want, np.ndarray):
        assert np.array_equal(again, want)
    else:
        assert len(again) == len(want)
        for x, y in zip(again, want):
            assert np.array_equal(x, y) if isinstance(x, np.ndarray) else x == y


def test_ctrl_c_during_write_tiff_leaves_the_file_whole_or_absent(sigint, here):
    a, _ = pictures()
    path = os.path.join(str(here), "out.tif")
    zov._test_seam_reset(True)
    t = send_when(held)
    with pytest.raises(KeyboardInterrupt):
        zov.write_tiff(path, a, threads=3)
    t.join()
    zov._test_seam_reset(False)
    assert [n for n in os.listdir(str(here)) if n != "out.tif"] == []  # no temporary left
    if os.path.exists(path):
        assert np.array_equal(zov.read_tiff(path), a)


def test_calls_from_other_threads_are_not_held_nor_stopped(sigint):
    # The hold applies only to the main thread's calls, the ones that answer
    # signals: a call from another thread runs to its end on its own thread.
    a, b = pictures()
    want = zov.dilation(a, zov.square(21))
    zov._test_seam_reset(True)
    out = []
    t = threading.Thread(target=lambda: out.append(zov.dilation(a, zov.square(21), threads=2)))
    t.start()
    t.join()
    seen = zov._test_seam()
    zov._test_seam_reset(False)
    assert seen["held"] == 0
    assert np.array_equal(out[0], want)


def test_short_calls_stay_on_the_calling_thread_long_ones_take_a_worker(here):
    # A worker costs about 50 us a call: calls estimated at a few ms or less
    # run on the calling thread (a Ctrl-C waits for them); longer ones, and
    # every call that touches a file, run on a worker from the main thread.
    small = np.random.default_rng(8).integers(0, 256, (16, 16), dtype=np.uint8)
    big = np.random.default_rng(9).integers(0, 256, (4096, 4096), dtype=np.uint8)
    path = os.path.join(str(here), "small.tif")
    zov.write_tiff(path, small, durable=False)
    zov._test_seam_reset(False)
    zov.complement(small)
    zov.dilation(small, zov.square(21), threads=8)
    zov.opening(small, zov.cap(10))
    zov.recgray(small // 2, small)
    zov.complement(big)  # 16 M pixels of the cheapest operator: about 1 ms
    assert zov._test_seam()["workers"] == 0
    zov.dilation(big, zov.square(21), threads=1)
    assert zov._test_seam()["workers"] == 1
    zov.read_tiff(path)
    assert zov._test_seam()["workers"] == 2
    t = threading.Thread(target=lambda: zov.dilation(big, zov.square(21)))
    t.start()
    t.join()
    assert zov._test_seam()["workers"] == 2  # another thread's call: on that thread
