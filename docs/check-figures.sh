#!/bin/sh
# The figures test: draws the README's figures again from the programs given
# (docs/make-figures.py --check) and compares their decoded pixels with the PNG
# files committed in docs/.  Status 77 (skipped) when there is no python3 or it
# lacks python3-pil or python3-numpy; 1 when a figure differs.
# Usage: sh docs/check-figures.sh ZENTAK DUALAN TETRAN FENNICK
set -eu
docs=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3  # Debian's, where python3-pil and python3-numpy go
[ -x "$python" ] || python=$(command -v python3 || true)
if [ -z "$python" ]; then
    echo "check-figures: skipped: there is no python3 (Debian: python3-pil python3-numpy)"
    exit 77
fi
exec "$python" "$docs/make-figures.py" --check "$docs" "$@"
