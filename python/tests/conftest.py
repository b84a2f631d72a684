# Fixtures of the zov tests: the built programs (paths from the environment
# that ctest sets), a fresh directory per test, pictures drawn from a fixed
# seed, and run_program, which runs a program on a control text there.
import os
import subprocess

import numpy as np
import pytest

import zov

SOURCE_DIR = os.environ.get("ZOV_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(
                                os.path.abspath(__file__)))))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")


def program(name):
    path = os.environ.get("ZOV_" + name.upper())
    if not path or not os.access(path, os.X_OK):
        pytest.skip("the program %s is not built (set ZOV_%s)" % (name, name.upper()))
    return path


def run_program(name, directory, control, status=0):
    """Runs the program `name` in `directory` on the control text; returns its console."""
    path = os.path.join(str(directory), "control.txt")
    with open(path, "w") as f:
        f.write(control)
    done = subprocess.run([program(name), "control.txt"], cwd=str(directory),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode == status, done.stdout.decode(errors="replace")
    return done.stdout.decode(errors="replace")


def file_bytes(path):
    with open(str(path), "rb") as f:
        return f.read()


@pytest.fixture
def rng():
    return np.random.default_rng(20261221)


@pytest.fixture
def here(tmp_path):
    return tmp_path
