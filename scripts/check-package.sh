#!/bin/sh
# Builds the Debian package of the toolkit (a Release build of the programs
# alone, packed by `cpack -G DEB`), checks it with lintian (no errors), installs
# it with apt-get, runs `zentak --version` and `man -w zentak` from the
# installed package, and removes it again.  Needs root and dpkg: otherwise it
# says so and does nothing.  Usage: sh scripts/check-package.sh [BUILD-DIR]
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
jobs=$(nproc 2>/dev/null || echo 2)

rm -f "$build"/zov_*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZOV_WERROR=ON -DZOV_PYTHON=OFF
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/zov_*.deb)
echo "Checking $deb with lintian"
lintian --fail-on error "$deb"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")"
status=0
version=$(/usr/bin/zentak --version) || status=1
page=$(man -w zentak) || status=1
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq zov
if [ $status != 0 ] || [ "$version" != "zentak $(dpkg-deb -f "$deb" Version)" ] ||
    [ "$page" != /usr/share/man/man1/zentak.1.gz ]; then
    echo "The installed package is wrong: zentak --version gave '$version', man -w zentak '$page'."
    exit 1
fi
echo "Package $deb: lintian clean, installs, runs ($version), man page $page, removed."
