#!/bin/sh
# Builds the Debian package of the toolkit (a Release build of the programs
# alone, packed by `cpack -G DEB`), checks it with lintian (no errors), installs
# it with apt-get, checks the package's own files as dpkg lists them (each of
# the four programs in /usr/bin runs and gives the package's version, each
# manual page in /usr/share/man/man1 is the one man finds in /usr/share/man and
# renders, the Python module zov in /usr/lib/python3/dist-packages is the one
# Debian's python3 imports, and the shipped study run with it, examples/study.py,
# writes the very bytes that examples/study.sh writes with the installed
# programs), and removes it again, also when a check fails.  What PATH or
# MANPATH would find first (a copy under /usr/local, say) plays no part.
# Needs root and dpkg: otherwise it says so and does nothing.  A package zov
# that is installed already is left alone (the check is skipped, saying so).
# Usage: sh scripts/check-package.sh [BUILD-DIR]   (ZOV_JOBS: parallel jobs)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/package}
if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null 2>&1; then
    echo "Package check skipped: it needs root and dpkg (it installs the package)."
    exit 0
fi
if dpkg-query -W -f='${Status}' zov 2>/dev/null | grep -q "install ok installed"; then
    echo "Package check skipped: a package zov is installed already; it is left alone."
    exit 0
fi
sh scripts/ensure-deps.sh dpkg-dev lintian man-db pybind11-dev python3-dev python3-numpy
jobs=${ZOV_JOBS:-$(nproc 2>/dev/null || echo 2)}

rm -f "$build"/zov_*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZOV_WERROR=ON -DZOV_PYTHON=ON \
    -DZOV_PYTHON_INSTALL_DIR=lib/python3/dist-packages
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/zov_*.deb)
echo "Checking $deb with lintian"
lintian --fail-on error "$deb"
want=$(dpkg-deb -f "$deb" Version)

# Installed from here on: removed again however the script ends.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }
remove() { apt_get remove zov; }
trap remove EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
apt_get install "$(realpath "$deb")"

files=$(dpkg -L zov)
wrong=""
for prog in zentak tetran dualan fennick; do
    bin=/usr/bin/$prog
    page=/usr/share/man/man1/$prog.1.gz
    for f in $bin $page; do
        printf '%s\n' "$files" | grep -qx "$f" || wrong="$wrong
  $f is not among the package's files (dpkg -L zov)"
    done
    version=$("$bin" --version 2>&1) || wrong="$wrong
  $bin --version failed"
    [ "$version" = "$prog $want" ] || wrong="$wrong
  $bin --version gave '$version', not '$prog $want'"
    found=$(man -M /usr/share/man -w "$prog" 2>&1) || true
    [ "$found" = "$page" ] || wrong="$wrong
  man finds '$found' for $prog in /usr/share/man, not $page"
    name=$(man -l "$page" 2>&1 | sed -n '/^NAME/{n;p;q;}') || true
    case $name in
    *"$prog "*) ;;
    *) wrong="$wrong
  $page does not render with its NAME line ('$name')" ;;
    esac
done

# The module: among the package's files, the one Debian's python3 imports
# (from outside the source tree), and the shipped study in Python gives the
# shell study's bytes.
module=$(printf '%s\n' "$files" | grep -x '/usr/lib/python3/dist-packages/zov\.cpython-[^/]*\.so' || true)
work=$(mktemp -d "${TMPDIR:-/tmp}/zov-package.XXXXXX")
trap 'rm -rf "$work"; remove' EXIT
if [ -z "$module" ]; then
    wrong="$wrong
  no module /usr/lib/python3/dist-packages/zov.cpython-*.so among the package's files"
else
    imported=$(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c 'import zov; print(zov.__file__, zov.__version__)' 2>&1) || true
    [ "$imported" = "$module $want" ] || wrong="$wrong
  /usr/bin/python3 imports '$imported', not '$module $want'"
    # zov.dask, beside the module (imported where Dask is installed).
    printf '%s\n' "$files" | grep -qx '/usr/lib/python3/dist-packages/zov/dask\.py' || wrong="$wrong
  no /usr/lib/python3/dist-packages/zov/dask.py among the package's files"
    if env -u PYTHONPATH /usr/bin/python3 -c 'import dask' 2>/dev/null; then
        sub=$(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c 'import zov.dask; print(zov.dask.__file__)' 2>&1) || true
        [ "$sub" = /usr/lib/python3/dist-packages/zov/dask.py ] || wrong="$wrong
  /usr/bin/python3 imports zov.dask as '$sub'"
    fi
    doc=/usr/share/doc/zov/examples
    sh examples/study.sh "$work/sh" /usr/bin/zentak /usr/bin/dualan /usr/bin/tetran /usr/bin/fennick >"$work/sh.out" 2>&1 ||
        wrong="$wrong
  examples/study.sh with the installed programs failed: $(tail -n 3 "$work/sh.out")"
    (cd "$work" && env -u PYTHONPATH /usr/bin/python3 "$doc/study.py" "$work/py") >"$work/py.out" 2>&1 ||
        wrong="$wrong
  $doc/study.py with the installed module failed: $(tail -n 3 "$work/py.out")"
    n=0
    for f in "$work"/py/*; do
        n=$((n + 1))
        cmp -s "$f" "$work/sh/${f##*/}" || wrong="$wrong
  $doc/study.py wrote ${f##*/} unlike examples/study.sh"
    done
    [ "$n" -ge 20 ] || wrong="$wrong
  $doc/study.py wrote only $n files"
fi
if [ -n "$wrong" ]; then
    echo "The installed package is wrong:$wrong"
    exit 1
fi
trap - EXIT
rm -rf "$work"
remove
echo "Package $deb: lintian clean, installs; zentak, tetran, dualan and fennick in /usr/bin run"
echo "(version $want), their man pages in /usr/share/man/man1 are found and render; the module"
echo "$module imports, and study.py with it writes study.sh's $n files byte for byte; removed."
