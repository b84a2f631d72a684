#!/bin/sh
# Builds the Debian package of the toolkit (a Release build of the programs
# alone, packed by `cpack -G DEB`), checks it with lintian (no errors), installs
# it with apt-get, checks the package's own files as dpkg lists them (each of
# the four programs in /usr/bin runs and gives the package's version, each
# manual page in /usr/share/man/man1 is the one man finds in /usr/share/man and
# renders), and removes it again, also when a check fails.  What PATH or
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
sh scripts/ensure-deps.sh dpkg-dev lintian man-db
jobs=${ZOV_JOBS:-$(nproc 2>/dev/null || echo 2)}

rm -f "$build"/zov_*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZOV_WERROR=ON -DZOV_PYTHON=OFF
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
if [ -n "$wrong" ]; then
    echo "The installed package is wrong:$wrong"
    exit 1
fi
trap - EXIT
remove
echo "Package $deb: lintian clean, installs; zentak, tetran, dualan and fennick in /usr/bin run"
echo "(version $want), their man pages in /usr/share/man/man1 are found and render; removed."
