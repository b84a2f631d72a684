# Every ```python block of README.md runs as shown: each is run by this
# interpreter in a fresh directory holding only a link `examples` to the
# clone's examples folder (what the README says to prepare there), and must end
# with status 0; the clone's tree must be left without the files a block writes.
import os
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import SOURCE_DIR


def python_blocks():
    """(line number, code) of every ```python block of README.md, dedented."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        lines = f.read().split("\n")
    blocks, k = [], 0
    while k < len(lines):
        m = re.match(r"^( *)```python\s*$", lines[k])
        if m:
            start, body = k + 1, []
            k += 1
            while not re.match(r"^ *```\s*$", lines[k]):
                body.append(lines[k])
                k += 1
            blocks.append((start, textwrap.dedent("\n".join(body)) + "\n"))
        k += 1
    return blocks


BLOCKS = python_blocks()


def test_readme_has_python_blocks():
    assert len(BLOCKS) >= 2, BLOCKS


@pytest.mark.parametrize("line,code", BLOCKS, ids=["line%d" % b[0] for b in BLOCKS])
def test_readme_block_runs(tmp_path, line, code):
    before = set(os.listdir(SOURCE_DIR))
    os.symlink(os.path.join(SOURCE_DIR, "examples"), str(tmp_path / "examples"))
    done = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert done.returncode == 0, "README.md block at line %d:\n%s\n%s" % (
        line, code, done.stdout.decode(errors="replace"))
    assert set(os.listdir(SOURCE_DIR)) == before
