#!/bin/sh
# Lints manual pages: with mandoc -T lint when it is installed (any message,
# style ones included, fails), else with groff -man -ww -z (any warning
# fails).  With --version V, every page's title line must also name "zov V".
# Usage: sh man/lint.sh [--version V] PAGE...  Exit status 0 when all are clean.
set -u
version=""
if [ "${1:-}" = --version ] && [ $# -ge 2 ]; then
    version=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "Usage: sh man/lint.sh [--version V] PAGE..." >&2; exit 2; }
status=0
for page in "$@"; do
    if [ -n "$version" ] && ! grep -q "^\.TH .* \"zov $version\" " "$page"; then
        echo "$page: the title line (.TH) does not name the version \"zov $version\"" >&2
        status=1
    fi
    if command -v mandoc >/dev/null 2>&1; then
        out=$(mandoc -T lint "$page" 2>&1) || status=1
    elif command -v groff >/dev/null 2>&1; then
        out=$(groff -man -ww -z "$page" 2>&1) || status=1
    else
        echo "Neither mandoc nor groff is installed: cannot lint $page" >&2
        exit 1
    fi
    if [ -n "$out" ]; then
        printf '%s\n' "$out" >&2
        status=1
    fi
done
[ $status = 0 ] && echo "Clean: $*"
exit $status
