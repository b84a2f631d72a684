#!/bin/sh
# The test of `scripts/ensure-deps.sh --no-tests` (what run-example.sh runs):
# with GoogleTest hidden from CMake (a cmake in front on PATH that passes
# CMAKE_DISABLE_FIND_PACKAGE_GTest), the plain check fails, naming
# libgtest-dev, and the --no-tests check passes; apt-get is a stand-in that
# fails, so nothing is ever installed.  Run where GoogleTest is installed (the
# ctest test exists only then).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zov-deps-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
real=$(command -v cmake)
cat >"$tmp/cmake" <<EOS
#!/bin/sh
case "\$*" in *" -B "*) exec "$real" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE "\$@" ;; esac
exec "$real" "\$@"
EOS
printf '#!/bin/sh\necho "apt-get called: $*"; exit 99\n' >"$tmp/apt-get"
chmod +x "$tmp/cmake" "$tmp/apt-get"
fail=0
out=$(PATH="$tmp:$PATH" sh "$src/scripts/ensure-deps.sh" 2>&1) && status=0 || status=$?
case "$status:$out" in
1:*libgtest-dev*) ;;
*) echo "without GoogleTest, ensure-deps.sh gave status $status: $out"; fail=1 ;;
esac
out=$(PATH="$tmp:$PATH" sh "$src/scripts/ensure-deps.sh" --no-tests 2>&1) && status=0 || status=$?
if [ "$status" != 0 ]; then
    echo "without GoogleTest, ensure-deps.sh --no-tests gave status $status: $out"
    fail=1
fi
grep -q 'ensure-deps.sh --no-tests' "$src/run-example.sh" || { echo "run-example.sh does not check with --no-tests"; fail=1; }
[ $fail = 0 ] && echo "ensure-deps.sh: GoogleTest needed, and left out with --no-tests"
exit $fail
