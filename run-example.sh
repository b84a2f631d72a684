#!/bin/sh
# Builds the toolkit (release build) and runs the shipped defect-detection study
# of examples/ into a fresh output directory under the build tree; the source
# tree is left as it was.  The build goes to build/example and the outputs to
# build/example-output (under $ZOV_BUILD_DIR instead of build/ when that is set).
# GoogleTest is not needed (the tests are not built).
set -eu
cd "$(dirname "$0")"
sh scripts/ensure-deps.sh --no-tests
build=${ZOV_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build/example" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build/example" -j "$jobs" --target zentak tetran dualan fennick

out=$build/example-output
rm -rf "$out"
bin=$build/example
sh examples/study.sh "$out" "$bin/zentak/zentak" "$bin/samplers/dualan" \
    "$bin/samplers/tetran" "$bin/fennick/fennick"
