# Inputs that are FIFOs: StructuringFunction.from_file, evaluate and
# read_defect_list refuse a FIFO (with no writer, or with a writer that never
# writes) at once with OSError, as zentak does, instead of waiting on it.
# Each call runs in a child interpreter with a timeout: the timeout is a guard,
# so that a call that blocks fails the test instead of hanging the suite (and,
# holding the interpreter's lock, every thread of it).
import os
import subprocess
import sys
import textwrap

import pytest

GUARD_SECONDS = 10  # far beyond a call that returns; only a call that waits meets it

LIST = ("\nRow    Column           Defect No     Defectiveness Measure\n\n"
        "\n1        1               1                  10\n")

# The call, the words its OSError must hold, and whether a writer holds the
# FIFO open (and never writes) while the call runs.
CALLS = [
    pytest.param("zov.StructuringFunction.from_file(FIFO)",
                 "The structuring function {fifo} does not exist", False, id="from_file"),
    pytest.param("zov.StructuringFunction.from_file(FIFO)",
                 "The structuring function {fifo} does not exist", True,
                 id="from_file_idle_writer"),
    pytest.param("zov.read_defect_list(FIFO)", "{fifo}", False, id="read_defect_list"),
    pytest.param("zov.read_defect_list(FIFO)", "{fifo}", True,
                 id="read_defect_list_idle_writer"),
    pytest.param("zov.evaluate(FIFO, LIST)", "{fifo}", False, id="evaluate_first"),
    pytest.param("zov.evaluate(LIST, FIFO)", "{fifo}", False, id="evaluate_second"),
]


def run_guarded(code, directory):
    """Runs the code in a child interpreter in `directory`; (status, output)."""
    done = subprocess.run([sys.executable, "-c", code], cwd=str(directory),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=GUARD_SECONDS, env=dict(os.environ))
    return done.returncode, done.stdout.decode(errors="replace")


@pytest.mark.parametrize("call,message,writer", CALLS)
def test_a_fifo_is_refused_at_once(here, call, message, writer):
    fifo = str(here / "q")
    os.mkfifo(fifo)
    with open(str(here / "L"), "w") as f:
        f.write(LIST)
    code = textwrap.dedent("""
        import os, sys
        import zov
        FIFO, LIST = {fifo!r}, {lst!r}
        if {writer}:
            held = os.open(FIFO, os.O_RDWR)  # a writer that never writes
        try:
            {call}
        except OSError as e:
            print("OSError:", e)
            sys.exit(0)
        print("no error")
        sys.exit(1)
        """).format(fifo=fifo, lst=str(here / "L"), writer=writer, call=call)
    try:
        status, out = run_guarded(code, here)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s on a FIFO did not return" % call)
    assert status == 0, out
    # The message names the file (the lists' words are zov_lists.cpp's own).
    assert out.startswith("OSError: ") and message.format(fifo=fifo) in out, out


def test_a_regular_list_and_text_still_read(here):
    # The same calls on regular files: the guard's child sees no error.
    with open(str(here / "L"), "w") as f:
        f.write(LIST)
    with open(str(here / "s"), "w") as f:
        f.write("0 0 0\n1 0 5\n")
    code = textwrap.dedent("""
        import zov
        assert zov.StructuringFunction.from_file({s!r}).triples == [(0, 0, 0), (1, 0, 5)]
        assert zov.read_defect_list({l!r}).tolist() == [(1, 1, 1)]
        assert zov.evaluate({l!r}, {l!r}) == (10000, "at=0 atu=1 au=0")
        """).format(s=str(here / "s"), l=str(here / "L"))
    status, out = run_guarded(code, here)
    assert status == 0, out
