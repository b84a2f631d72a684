#!/bin/sh
# Lints manual pages: with mandoc -T lint when it is installed (any message,
# style ones included, fails), else with groff -man -ww -z (any warning
# fails).  Usage: sh man/lint.sh PAGE...  Exit status 0 when every page is clean.
set -u
[ $# -gt 0 ] || { echo "Usage: sh man/lint.sh PAGE..." >&2; exit 2; }
status=0
for page in "$@"; do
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
