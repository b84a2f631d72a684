#!/bin/sh
# Formats the toolkit's C++ files (.cpp, .h) in place with clang-format and the
# style of .clang-format at the top of the tree; not run by CI.
#
# Usage: scripts/format.sh [--check] [FILE...]
#   FILE...   the files to format (default: every .cpp and .h that git tracks,
#             or, outside a git checkout, every one outside build trees)
#   --check   changes nothing: lists the files whose formatting differs, one a
#             line, and fails (status 1) when there is any
#   CLANG_FORMAT names the program to use (default clang-format, 14 or later).
set -eu
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-clang-format}
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
if ! command -v "$fmt" >/dev/null 2>&1; then
    echo "$fmt is not installed (Debian: apt-get install clang-format)." >&2
    exit 2
fi
major=$("$fmt" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
if [ -z "$major" ] || [ "$major" -lt 14 ]; then
    echo "$fmt is older than version 14 ($("$fmt" --version))." >&2
    exit 2
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT
if [ $# -gt 0 ]; then
    printf '%s\n' "$@" > "$list"
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.cpp' '*.h' > "$list"
else
    find . \( -name '.git' -o -name 'build*' \) -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort > "$list"
fi

differ=0
while IFS= read -r f; do
    if [ "$check" = 1 ]; then
        if ! "$fmt" --style=file "$f" | cmp -s - "$f"; then
            echo "$f"
            differ=$((differ + 1))
        fi
    else
        "$fmt" --style=file -i "$f"
    fi
done < "$list"
if [ "$check" = 1 ] && [ "$differ" -gt 0 ]; then
    echo "$differ file(s) differ from .clang-format; scripts/format.sh formats them." >&2
    exit 1
fi
exit 0
