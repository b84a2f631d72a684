#!/bin/sh
# Builds the toolkit (release build) and runs the shipped defect-detection study
# of examples/ into a fresh output directory under the build tree; the source
# tree is left as it was.  Build trees go to build/ (or $ZOV_BUILD_DIR).
set -eu
cd "$(dirname "$0")"
sh scripts/ensure-deps.sh
build=${ZOV_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build/release" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build/release" -j "$jobs" --target zentak tetran dualan fennick

out=$build/example-output
rm -rf "$out"
sh examples/study.sh "$out" "$build/release/zentak/zentak" "$build/release/samplers/dualan"
