#!/bin/sh
# The test docs_api: docs/api.md is what docs/make-api.py writes from the
# built module.  Usage: sh docs/check-api.sh PYTHON MODULE-DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zov-api.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
PYTHONPATH="$2" "$1" "$here/make-api.py" "$tmp/api.md"
if ! diff -u "$here/api.md" "$tmp/api.md" >"$tmp/diff"; then
    head -n 60 "$tmp/diff"
    echo "docs/api.md is not the module's docstrings: run"
    echo "    PYTHONPATH=BUILD/python python3 docs/make-api.py"
    exit 1
fi
echo "docs/api.md is the module's docstrings"
