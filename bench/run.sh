#!/bin/sh
# The benchmark in one command: installs or checks the peers (Debian's packages),
# builds the toolkit and the operator benchmark in release mode into its own
# build directory, makes the workloads, checks that ours and the peers compute
# the same functions, and times every request against its peer in paired rounds.
#
#   bench/run.sh [--quick] [--reps N] [--md FILE] [--no-sweep] [--plot PNG]
#   bench/run.sh --memory [--size N ...]    peak memory of every zentak request
#   bench/run.sh --largest [--size N]       the largest picture (not in the default run)
#   bench/run.sh --bigtiff [--size N]       a 60000 x 60000 noise picture written as a BigTIFF
#                                           (not in the default run)
#   bench/run.sh --threads [--size N] [--threads T ...] [--old-build DIR] [--md F] [--plot P]
#                                           whole requests at several thread counts beside
#                                           libvips, tiffcp and OpenCV (not in the default run)
#
# Build: $ZOV_BENCH_BUILD (default build-bench/ beside bench/); workloads and
# outputs: $ZOV_BENCH_WORK (default <build>/work).  The default run takes a few
# minutes; --quick fewer.  Exit status 3 when an output of ours differs from
# its peer's.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOV_BENCH_BUILD:-$root/build-bench}
work=${ZOV_BENCH_WORK:-$build/work}
jobs=$(nproc 2>/dev/null || echo 2)

# The peers and the benchmark's tools.  The Python packages are Debian's, so
# they are used through Debian's own interpreter, whatever python3 is first
# on the PATH.
sh "$root/scripts/ensure-deps.sh" python3-numpy python3-scipy python3-skimage python3-opencv \
    python3-matplotlib libtiff-tools libbenchmark-dev time libvips-tools
python=/usr/bin/python3

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOV_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target zentak fennick tetran dualan ops_bench -j "$jobs" >/dev/null

case "${1:-}" in
--memory)
    shift
    exec "$python" "$root/bench/memory.py" --build "$build" --work "$work/memory" "$@" ;;
--largest)
    shift
    exec "$python" "$root/bench/largest.py" --build "$build" --work "$work/largest" "$@" ;;
--bigtiff)
    shift
    cmake --build "$build" --target zov -j "$jobs" >/dev/null
    exec "$python" "$root/bench/bigtiff.py" --build "$build" --work "$work/bigtiff" "$@" ;;
--threads)
    shift
    cmake --build "$build" --target zov -j "$jobs" >/dev/null
    exec "$python" "$root/bench/threads.py" --build "$build" --work "$work" "$@" ;;
esac
exec "$python" "$root/bench/bench.py" --build "$build" --work "$work" "$@"
