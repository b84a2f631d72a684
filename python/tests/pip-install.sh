#!/bin/sh
# The module as a Python package, offline: in a venv made in a temporary
# directory (with --system-site-packages, for numpy), `pip install
# --no-build-isolation --no-index SOURCE` builds and installs zov; it is then
# imported from outside the source tree, found inside the venv, run on a
# small picture, and the shipped study run with it (examples/study.py) gives
# the bytes of examples/study.sh run with the build's programs.  `pip wheel` then makes a wheel with the first python3 on
# PATH that is another interpreter (a pyenv build, say; Debian's otherwise),
# which installs into a venv of that interpreter and imports there.  The
# source tree must be left as it was (nothing written into it), and the
# venvs must hold every installed file.
# Usage: sh pip-install.sh SOURCE-DIR PYTHON [BUILD-DIR]   (ZOV_JOBS: build jobs;
# BUILD-DIR, the calling build tree, may be written meanwhile)
set -eu
src=$(realpath "$1")
python=$2
builddir=$(realpath "${3:-$src/build}")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zov-pip.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
touch stamp
sleep 1  # file times of a second's resolution: later writes are newer than the stamp
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 ZOV_JOBS="${ZOV_JOBS:-4}"
version=$(sed -n 's/^project(zov VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

"$python" -m venv --system-site-packages v
v/bin/pip install -q --no-build-isolation "$src" >pip.log 2>&1 || { cat pip.log; exit 1; }
v/bin/python - "$tmp/v" "$version" <<'PY'
import os, sys
import numpy as np
import zov
venv, version = sys.argv[1:]
assert os.path.realpath(zov.__file__).startswith(os.path.realpath(venv) + "/"), zov.__file__
assert zov.__version__ == version, zov.__version__
a = np.zeros((3, 5), np.uint8)
a[1, 2] = 9
got = zov.dilation(a, zov.StructuringFunction([(-1, 0, 0), (0, 0, 0), (1, 0, 0)]))
want = np.zeros((3, 5), np.uint8)
want[1, 1:4] = 9
assert (got == want).all(), got
# zov.dask is installed beside the module (imported where Dask is).
assert os.path.isfile(os.path.join(os.path.dirname(zov.__file__), "zov", "dask.py"))
PY
# The shipped study in Python, with the venv's module, writes the very bytes
# that the shell study writes with the build's programs.
if [ -x "$builddir/zentak/zentak" ]; then
    sh "$src/examples/study.sh" "$tmp/sh" "$builddir/zentak/zentak" "$builddir/samplers/dualan" \
        "$builddir/samplers/tetran" "$builddir/fennick/fennick" >sh.out 2>&1 || { cat sh.out; exit 1; }
    env -u PYTHONPATH v/bin/python "$src/examples/study.py" "$tmp/py" >py.out 2>&1 || { cat py.out; exit 1; }
    n=0
    for f in "$tmp"/py/*; do
        n=$((n + 1))
        cmp "$f" "$tmp/sh/${f##*/}" || { echo "study.py in the venv wrote ${f##*/} unlike study.sh"; exit 1; }
    done
    [ "$n" -ge 20 ] || { echo "study.py in the venv wrote only $n files"; exit 1; }
    echo "study.py with the venv's module: the $n files of study.sh, byte for byte"
fi
# Every file pip installed is inside the venv.
v/bin/python - "$tmp/v" <<'PY'
import importlib.metadata as md, os, sys
venv = os.path.realpath(sys.argv[1]) + "/"
files = md.distribution("zov").files
assert any(str(f).startswith("zov.") and str(f).endswith(".so") for f in files), files
for f in files:
    path = os.path.realpath(f.locate())
    assert path.startswith(venv), path
PY

# Another interpreter, when PATH has one (else Debian's again): a wheel.
other=$python
for p in $(which -a python3 2>/dev/null); do
    if [ "$(realpath "$p")" != "$(realpath "$python")" ] && "$p" -c 'import venv' 2>/dev/null; then
        other=$p
        break
    fi
done
echo "The wheel is made with $other ($("$other" --version 2>&1))"
"$other" -m venv --system-site-packages w
w/bin/pip wheel -q --no-build-isolation --no-deps -w wheels "$src" >wheel.log 2>&1 || { cat wheel.log; exit 1; }
set -- wheels/zov-"$version"-*.whl
[ $# = 1 ] && [ -f "$1" ] || { echo "pip wheel made no wheel zov-$version-*.whl:"; ls wheels; exit 1; }
w/bin/pip install -q "$1" >>wheel.log 2>&1 || { cat wheel.log; exit 1; }
w/bin/python -c 'import zov, sys; assert zov.__file__.startswith(sys.prefix), zov.__file__; print("zov", zov.__version__, "from", zov.__file__)'

changed=$(find "$src" -newer stamp -not -path "$src/build" -not -path "$src/build/*" \
    -not -path "$src/build-*" -not -path "$builddir" -not -path "$builddir/*" \
    -not -path "$src/.git" -not -path "$src/.git/*" | head)
if [ -n "$changed" ]; then
    echo "The source tree was written into: $changed"
    exit 1
fi
echo "pip install and pip wheel: built offline, installed into the venvs alone"
