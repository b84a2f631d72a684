#!/bin/sh
# Builds the toolkit and runs every test twice: in a normal build and in a
# build with the address and undefined-behaviour sanitizers.  Fails on any
# failure.  Build trees go to build/ (or $ZOV_BUILD_DIR).
set -eu
cd "$(dirname "$0")"
sh scripts/ensure-deps.sh
build=${ZOV_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build/release" -j "$jobs"
ctest --test-dir "$build/release" --output-on-failure -j "$jobs"

cmake -S . -B "$build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_SANITIZE=ON
cmake --build "$build/sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build/sanitize" --output-on-failure -j "$jobs"
echo "All tests passed (normal and sanitizer builds)."
