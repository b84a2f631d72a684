#!/bin/sh
# Builds the toolkit and runs every test, stage by stage: a normal build and its
# tests, a build with the address and undefined-behaviour sanitizers and its
# tests, a build with the thread sanitizer of the thread tests alone (the C++
# tests *_threads and the Python module's test_threads.py) and their run, the Debian package (scripts/check-package.sh), the builds for arm64
# and s390x with every test under emulation and for i386 run natively
# (scripts/cross-check.sh, which needs the normal build), and, when clang with libFuzzer is available, every
# fuzz target for a short time (fuzz/run.sh).  Every build treats compiler
# warnings as errors (ZOV_WERROR).  A failed stage does not stop the others
# (only those that need it are skipped): at the end a table gives every stage
# with PASS, FAIL or SKIPPED (and why), and the script fails when any stage
# failed.  Build trees and each stage's log go to build/ (or $ZOV_BUILD_DIR);
# ZOV_JOBS sets the parallel jobs (default: the number of processors).
set -eu
cd "$(dirname "$0")"
sh scripts/ensure-deps.sh python3-pil python3-numpy pybind11-dev python3-dev python3-pytest python3-scipy python3-skimage
sh scripts/ensure-deps.sh mandoc || echo "The man pages are linted with groff instead (mandoc is missing)."
build=${ZOV_BUILD_DIR:-build}
jobs=${ZOV_JOBS:-$(nproc 2>/dev/null || echo 2)}
export ZOV_JOBS="$jobs"
logs=$build/logs
mkdir -p "$logs"
tab=$(printf '\t')
table=""  # one line per stage: name, result, seconds, note (tab-separated)

# Adds a stage's line to the table.
record() {
    table="$table$1$tab$2$tab$3$tab$4
"
}

# The result of a stage already run (empty if none).
result() {
    printf '%s' "$table" | awk -F "$tab" -v n="$1" '$1 == n { print $2 }'
}

# run NAME FUNCTION: runs the stage's function in a subshell of its own with
# `set -eu` (its first failing command ends it), its output shown and kept in
# $logs/NAME.log; the stage passes when the function succeeds.  Lines of the
# form "... skipped: WHY" that the stage prints (see skips) make it SKIPPED.
run() {
    name=$1
    log=$logs/$(echo "$name" | tr ' ' -).log
    echo "=== Stage: $name"
    start=$(date +%s)
    {
        set +e
        (
            set -eu
            "$2"
        )
        echo $? >"$log.status"
    } 2>&1 | tee "$log"
    status=$(cat "$log.status")
    rm -f "$log.status"
    secs=$(($(date +%s) - start))
    if [ "$status" != 0 ]; then
        note=$(notes "$name" "$log")
        record "$name" FAIL "$secs" "status $status${note:+; $note}; log: $log"
        return 0
    fi
    why=$(skips "$name" "$log")
    if [ -n "$why" ]; then
        record "$name" SKIPPED "$secs" "$why"
    else
        record "$name" PASS "$secs" "$(notes "$name" "$log")"
    fi
}

# What made a stage that succeeded skip (empty if it ran): the lines in which
# check-package.sh, cross-check.sh (every architecture) or the fuzz stage say so.
skips() {
    case $1 in
    package) sed -n 's/^Package check skipped: //p' "$2" ;;
    fuzz) sed -n 's/^Fuzz stage skipped: //p' "$2" ;;
    cross)
        n=$(grep -c '^Cross stage for [^ ]* skipped: ' "$2" || true)
        if [ "$n" -ge 2 ]; then
            sed -n 's/^Cross stage for \([^ ]*\) skipped: /\1: /p' "$2" | tr '\n' ' '
        fi
        ;;
    esac
}

# A passed stage's note: the test count of ctest, or the architectures skipped
# by the cross stage.
notes() {
    case $1 in
    *tests) grep 'tests passed, .* tests failed out of' "$2" | tail -n 1 ;;
    cross) sed -n 's/^Cross stage for \([^ ]*\) skipped: /\1 skipped: /p' "$2" | tr '\n' ' ' ;;
    esac
}

# needs NAME STAGE: whether STAGE passed; otherwise NAME is recorded as SKIPPED.
needs() {
    if [ "$(result "$2")" = PASS ]; then
        return 0
    fi
    echo "=== Stage: $1 skipped: it needs the stage '$2', which did not pass."
    record "$1" SKIPPED 0 "needs '$2', which did not pass"
    return 1
}

release_build() {
    cmake -S . -B "$build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_WERROR=ON
    cmake --build "$build/release" -j "$jobs"
}

release_tests() {
    # A test's name is its instance's name, never a dump of its parameter.
    named=0
    if ctest --test-dir "$build/release" -N | grep GetParam; then
        echo "These test names carry a parameter dump (register them with NO_PRETTY_VALUES)."
        named=1
    fi
    ctest --test-dir "$build/release" --output-on-failure -j "$jobs"
    return $named
}

sanitize_build() {
    cmake -S . -B "$build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_SANITIZE=ON -DZOV_WERROR=ON
    cmake --build "$build/sanitize" -j "$jobs"
}

sanitize_tests() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$build/sanitize" --output-on-failure -j "$jobs"
}

# The thread sanitizer on the tests that call the library from several threads
# at once: only their targets are built (the test programs, with the programs
# that test_threads_e2e runs at several thread counts, and the Python module,
# when pybind11 is there), and the first race reported ends the stage (in a
# program too: TSAN_OPTIONS reaches it, and its status then differs).  The
# Python test runs in Debian's python3 with libtsan preloaded.
tsan_targets="test_zentakop_threads test_recseg_threads test_samplers_threads test_io_tif_threads test_defects_threads test_morph_threads test_recgray_threads test_threads_e2e"

# Whether the thread-sanitizer build has the Python module's thread test.
tsan_python() {
    grep -qs python_threads "$build/tsan/python/CTestTestfile.cmake"
}

tsan_build() {
    cmake -S . -B "$build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_TSAN=ON -DZOV_WERROR=ON
    targets=$tsan_targets
    if tsan_python; then
        targets="$targets zov"
    fi
    # shellcheck disable=SC2086
    cmake --build "$build/tsan" -j "$jobs" --target $targets
}

tsan_tests() {
    export TSAN_OPTIONS=halt_on_error=1
    for t in $tsan_targets; do
        echo "--- $t"
        "$build/tsan/tests/$t"
    done
    if tsan_python; then
        ctest --test-dir "$build/tsan" -R '^python_threads$' --output-on-failure
    else
        echo "The Python module is not built (no pybind11): its thread test is not run under the thread sanitizer."
    fi
}

# The Debian package: built, checked with lintian, installed and removed (as root with dpkg).
package() {
    sh scripts/check-package.sh "$build/package"
}

# Other machines: the toolkit and the Python module cross-built for arm64,
# s390x (big-endian) and i386, every test run (under qemu-user for the first
# two), and the shipped study's outputs compared byte for
# byte with the native build's (an architecture that cannot be had is skipped
# with a message saying why).
cross() {
    sh scripts/cross-check.sh "$build/cross" "$build/release"
}

# Every fuzz target for a short time under the sanitizers, when clang with
# libFuzzer is there (installed like the other packages if root).
fuzz() {
    if sh scripts/ensure-deps.sh clang libclang-rt-dev && sh fuzz/run.sh --check; then
        ZOV_WERROR=ON sh fuzz/run.sh 30 "$build/fuzz"
    else
        echo "Fuzz stage skipped: clang with libFuzzer (packages clang, libclang-rt-dev) is not available."
    fi
}

run "release build" release_build
if needs "release tests" "release build"; then run "release tests" release_tests; fi
run "sanitize build" sanitize_build
if needs "sanitize tests" "sanitize build"; then run "sanitize tests" sanitize_tests; fi
run "tsan build" tsan_build
if needs "tsan tests" "tsan build"; then run "tsan tests" tsan_tests; fi
run package package
if needs cross "release build"; then run cross cross; fi
run fuzz fuzz

echo
echo "=== Stages"
printf '%-15s %-8s %7s  %s\n' Stage Result Seconds Note
printf '%s' "$table" | while IFS="$tab" read -r name res secs note; do
    printf '%-15s %-8s %7s%s\n' "$name" "$res" "$secs" "${note:+  $note}"
done
failed=$(printf '%s' "$table" | awk -F "$tab" '$2 == "FAIL" { printf "%s%s", s, $1; s = ", " }')
skipped=$(printf '%s' "$table" | awk -F "$tab" '$2 == "SKIPPED" { printf "%s%s", s, $1; s = ", " }')
if [ -n "$failed" ]; then
    echo "Failed: $failed (the logs are in $logs)."
    exit 1
fi
if [ -n "$skipped" ]; then
    echo "Every stage that ran passed; skipped: $skipped."
else
    echo "Every stage passed."
fi
