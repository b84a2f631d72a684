#!/bin/sh
# Builds the toolkit and runs every test twice: in a normal build and in a
# build with the address and undefined-behaviour sanitizers; checks the Debian
# package; builds for arm64 and s390x and runs every test under emulation
# (scripts/cross-check.sh); then, when clang
# with libFuzzer is available, runs every fuzz target for a short time
# (fuzz/run.sh).  Every build treats compiler warnings as errors (ZOV_WERROR).
# Fails on any failure.  Build trees go to build/ (or $ZOV_BUILD_DIR).
set -eu
cd "$(dirname "$0")"
sh scripts/ensure-deps.sh python3-pil python3-numpy pybind11-dev python3-dev python3-pytest python3-scipy python3-skimage
sh scripts/ensure-deps.sh mandoc || echo "The man pages are linted with groff instead (mandoc is missing)."
build=${ZOV_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_WERROR=ON
cmake --build "$build/release" -j "$jobs"
# A test's name is its instance's name, never a dump of its parameter.
if ctest --test-dir "$build/release" -N | grep GetParam; then
    echo "These test names carry a parameter dump (register them with NO_PRETTY_VALUES)."
    exit 1
fi
ctest --test-dir "$build/release" --output-on-failure -j "$jobs"

cmake -S . -B "$build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_SANITIZE=ON -DZOV_WERROR=ON
cmake --build "$build/sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build/sanitize" --output-on-failure -j "$jobs"

# The Debian package: built, checked with lintian, installed and removed (as root with dpkg).
sh scripts/check-package.sh "$build/package"

# Other machines: the toolkit cross-built for arm64 and s390x (big-endian), every
# test run under qemu-user, and the shipped study's outputs compared byte for
# byte with the native build's (an architecture that cannot be had is skipped
# with a message saying why).
sh scripts/cross-check.sh "$build/cross" "$build/release"

# Third stage: every fuzz target for a short time under the sanitizers, when
# clang with libFuzzer is there (installed like the other packages if root).
if sh scripts/ensure-deps.sh clang libclang-rt-dev && sh fuzz/run.sh --check; then
    ZOV_WERROR=ON sh fuzz/run.sh 30 "$build/fuzz"
    echo "All tests passed (normal, sanitizer and cross builds, short fuzz runs)."
else
    echo "Fuzz stage skipped: clang with libFuzzer (packages clang, libclang-rt-dev) is not available."
    echo "All tests passed (normal, sanitizer and cross builds)."
fi
