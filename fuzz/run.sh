#!/bin/sh
# Builds the fuzz targets with clang under the address and undefined-behaviour
# sanitizers, makes their seed corpora and runs every target at once for the
# given number of seconds (default 20), then prints the executions and the
# findings of each.  Fails when a target found anything (a crash, a sanitizer
# report, a failed check, a leak or a timeout); the input that did it is kept
# in the output directory as crash-*, leak-*, timeout-* or oom-*.
#
# Usage: fuzz/run.sh [SECONDS [BUILD-DIR]]
#        fuzz/run.sh --check    (status 0 when clang can build fuzz targets)
#   BUILD-DIR defaults to build/fuzz (or $ZOV_BUILD_DIR/fuzz).  The growing
#   corpora stay in BUILD-DIR/corpus, the findings and logs of the last run in
#   BUILD-DIR/findings.  Inputs under fuzz/regress/<target>/ (earlier findings)
#   are replayed first, on every run.  ZOV_WERROR=ON (as run-tests.sh sets it)
#   treats compiler warnings as errors.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)

# Whether clang builds and links a libFuzzer target with the sanitizers.
available() {
    command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || return 1
    probe=$(mktemp -d)
    printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
        > "$probe/probe.cpp"
    ok=0
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
        >/dev/null 2>&1 || ok=1
    rm -rf "$probe"
    return $ok
}
if [ "${1:-}" = --check ]; then
    available
    exit $?
fi
if ! available; then
    echo "clang with libFuzzer is not installed (Debian: apt-get install clang libclang-rt-dev)."
    exit 2
fi
secs=${1:-20}
build=${2:-${ZOV_BUILD_DIR:-$src/build}/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
targets="fuzz_tiff fuzz_zentak fuzz_fnstr fuzz_deflist fuzz_sampler"

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOV_FUZZ=ON -DZOV_SANITIZE=ON -DBUILD_TESTING=OFF -DZOV_WERROR="${ZOV_WERROR:-OFF}" \
    > "$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target fuzz_all -j "$jobs" > "$build/build.log" 2>&1 ||
    { cat "$build/build.log"; exit 1; }

"$build/fuzz/fuzz_seeds" "$build/corpus"
rm -rf "$build/findings"
mkdir -p "$build/findings"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Options of each target: the longest input, a dictionary.  (The programs'
# entries say a failed run's message again on stderr, a line per input: the
# logs grow by some megabytes, and the sanitizers' reports stay among them.)
options() {
    case $1 in
    fuzz_tiff) echo "-max_len=16384" ;;
    fuzz_zentak) echo "-max_len=2048 -dict=$src/fuzz/zentak.dict" ;;
    fuzz_sampler) echo "-max_len=2048 -dict=$src/fuzz/sampler.dict" ;;
    *) echo "-max_len=4096" ;;
    esac
}

for t in $targets; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    regress="$src/fuzz/regress/$t"
    [ -d "$regress" ] || regress=""
    # shellcheck disable=SC2046
    "$build/fuzz/$t" $(options "$t") -max_total_time="$secs" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
        "$build/corpus/$t" $regress > "$build/findings/$t.log" 2>&1 &
done
wait || true

failed=0
printf '%-14s %12s  %s\n' target executions findings
for t in $targets; do
    log="$build/findings/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(ls "$build/findings/$t" 2>/dev/null | tr '\n' ' ')
    if [ -n "$found" ] || ! grep -q '^Done ' "$log"; then
        failed=1
        printf '%-14s %12s  %s(see %s)\n' "$t" "${execs:-?}" "$found" "$log"
    else
        printf '%-14s %12s  none\n' "$t" "$execs"
    fi
done
if [ "$failed" != 0 ]; then
    echo "Fuzzing found faults."
    exit 1
fi
echo "Fuzzing found nothing in $secs seconds per target."
