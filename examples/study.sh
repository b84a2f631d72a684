#!/bin/sh
# The shipped defect-detection study: dualan draws a woven texture from the noise
# picture start.tif over eight records (weave.txt), and zentak puts the defects of
# defect.tif into it, finds them again by a closing with the disk disk.tif, writes
# the found defect list and scores it against the defects alone (find-defects.txt).
#
# Usage: sh examples/study.sh OUT_DIR ZENTAK DUALAN
#   OUT_DIR  directory for every output; made if missing, and it must be empty
#   ZENTAK, DUALAN  paths of the two programs
# The shipped pictures and control files are copied into OUT_DIR and the programs
# run there, so the source tree gains nothing (not even the disk's text file
# disk.s).  Ends with status 0 and prints where the outputs are and the score;
# any failure ends it with status 1 and a message on standard error.
set -eu

if [ $# -ne 3 ]; then
    echo "usage: sh $0 OUT_DIR ZENTAK DUALAN" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
out=$1

fail() {
    echo "study: $*" >&2
    exit 1
}

# The programs run inside OUT_DIR: make their paths absolute first.
absolute() {
    case $1 in
    /*) echo "$1" ;;
    *) echo "$(pwd)/$1" ;;
    esac
}
zentak=$(absolute "$2")
dualan=$(absolute "$3")
[ -x "$zentak" ] || fail "no program $zentak"
[ -x "$dualan" ] || fail "no program $dualan"

mkdir -p "$out" || fail "cannot make the directory $out"
[ -z "$(ls -A "$out")" ] || fail "the output directory $out is not empty"
for f in start.tif defect.tif disk.tif weave.txt find-defects.txt; do
    cp "$here/$f" "$out/$f" || fail "cannot copy $here/$f into $out"
done
cd "$out"

# 1. The texture.  dualan ends with status 1 when it reaches FINISH.
status=0
"$dualan" weave.txt >weave.console || status=$?
[ "$status" -eq 1 ] || fail "dualan ended with status $status; see $out/weave.console"

# 2.-3. The defects put in, the reference list, the search and the score.  zentak
# ends with 0 at END (and also at a word that is no keyword, so the outputs are
# checked below as well).
status=0
"$zentak" find-defects.txt >find-defects.console || status=$?
[ "$status" -eq 0 ] || fail "zentak ended with status $status; see $out/find-defects.console"

for f in weave8.tif defective.tif reference.lst closed.tif found.tif found.lst score.val; do
    [ -s "$f" ] || fail "zentak did not write $out/$f; see $out/find-defects.console"
done
[ "$(wc -l <score.val)" -eq 1 ] || fail "$out/score.val does not hold exactly one score"

# 4. Where everything is, and the score.
pixels() { awk 'NF == 4 && $1 ~ /^[0-9]+$/ { n++ } END { print n + 0 }' "$1"; }
score=$(cat score.val)
echo "Outputs are in $(pwd):"
echo "  weave1.tif .. weave8.tif  the texture forming, record by record (dualan)"
echo "  defective.tif             the texture with the defects put in"
echo "  closed.tif, found.tif     the closing by disk.tif and the found defects"
echo "  reference.lst, found.lst  the reference and the found defect lists"
echo "  score.val                 the score; *.console and *.res: transcripts and logs"
echo "Reference defect pixels: $(pixels reference.lst); found defect pixels: $(pixels found.lst)"
echo "Score: $score (10000 = the found defects are exactly the reference defects)"
