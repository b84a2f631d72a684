# examples/study.py against examples/study.sh: run in two fresh directories,
# they print the same summary (but for the directory) and every file the
# Python study writes equals the shell study's file of that name; the shell
# study has besides only its copies of the inputs and the programs'
# transcripts and logs.
import os
import subprocess
import sys

import zov
from conftest import EXAMPLES, SOURCE_DIR, file_bytes, program


def test_python_study_equals_shell_study(here):
    progs = [program(p) for p in ("zentak", "dualan", "tetran", "fennick")]
    shell, py = here / "shell", here / "py"
    sh = subprocess.run(["sh", os.path.join(EXAMPLES, "study.sh"), str(shell)] + progs,
                        stdout=subprocess.PIPE, check=True).stdout.decode()
    env = dict(os.environ, PYTHONPATH=os.path.dirname(zov.__file__))
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, "study.py"), str(py)],
                         stdout=subprocess.PIPE, check=True, env=env).stdout.decode()
    assert out.replace(os.path.realpath(str(py)), "DIR") == \
        sh.replace(os.path.realpath(str(shell)), "DIR")
    assert "Score: " in out
    ours = sorted(os.listdir(str(py)))
    assert len(ours) == 35  # 16 cloths, disk.s, 6 and 12 of the two searches
    for name in ours:
        assert file_bytes(py / name) == file_bytes(shell / name), name
    copies = {"start.tif", "defect.tif", "disk.tif", "weave.txt", "gray-weave.txt",
              "find-defects.txt", "find-gray.txt", "hysteresis.txt", "score-gray.txt"}
    rest = set(os.listdir(str(shell))) - set(ours) - copies
    assert all(n.endswith(".console") or n.endswith(".res") for n in rest), rest
