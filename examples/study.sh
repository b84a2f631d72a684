#!/bin/sh
# The shipped defect-detection study, on two cloths woven from the noise picture
# start.tif and given the same defects (defect.tif: a stain and a scratch, each
# black where it is deep and gray where it is faint):
#   two-level cloth:  dualan weaves it over eight records (weave.txt); zentak puts
#     the defects in, closes with the disk disk.tif, thresholds, writes the found
#     and the reference defect lists and scores them (find-defects.txt);
#   four-level cloth: tetran weaves it (gray-weave.txt); zentak puts the defects
#     in, closes, scores the plain threshold for comparison and marks strong and
#     weak defect pixels (find-gray.txt); fennick keeps the weak regions that hold
#     a strong pixel (hysteresis.txt); zentak lists and scores them (score-gray.txt).
#
# Usage: sh examples/study.sh OUT_DIR ZENTAK DUALAN TETRAN FENNICK
#   OUT_DIR  directory for every output; made if missing, and it must be empty
#   ZENTAK, DUALAN, TETRAN, FENNICK  paths of the four programs
# The shipped pictures and control files are copied into OUT_DIR and the programs
# run there, so the source tree gains nothing (not even the disk's text file
# disk.s).  Ends with status 0 and prints where the outputs are and the scores;
# any failure ends it with status 1 and a message on standard error.
set -eu

if [ $# -ne 5 ]; then
    echo "usage: sh $0 OUT_DIR ZENTAK DUALAN TETRAN FENNICK" >&2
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
tetran=$(absolute "$4")
fennick=$(absolute "$5")
for p in "$zentak" "$dualan" "$tetran" "$fennick"; do
    [ -x "$p" ] || fail "no program $p"
done

mkdir -p "$out" || fail "cannot make the directory $out"
[ -z "$(ls -A "$out")" ] || fail "the output directory $out is not empty"
for f in start.tif defect.tif disk.tif weave.txt gray-weave.txt find-defects.txt \
    find-gray.txt hysteresis.txt score-gray.txt; do
    cp "$here/$f" "$out/$f" || fail "cannot copy $here/$f into $out"
done
cd "$out"

# run NAME EXPECTED-STATUS PROGRAM CONTROL-FILE: runs one program on its control
# file, its console kept as NAME.console, and checks the status it ends with.
run() {
    status=0
    "$3" "$4" >"$1.console" || status=$?
    [ "$status" -eq "$2" ] || fail "$(basename "$3") ended with status $status; see $out/$1.console"
}

# made CONSOLE FILE...: each file must exist and hold something.
made() {
    console=$1
    shift
    for f in "$@"; do
        [ -s "$f" ] || fail "$f was not written; see $out/$console.console"
    done
}

# 1. The two cloths.  The samplers end with status 1 when they reach FINISH.
run weave 1 "$dualan" weave.txt
made weave weave8.tif
run gray-weave 1 "$tetran" gray-weave.txt
made gray-weave gray8.tif

# 2. The two-level cloth: the defects put in, the reference list, the search and
# the score.  zentak ends with 0 at END (and with 1 at a word that is no
# keyword; the outputs are checked as well).
run find-defects 0 "$zentak" find-defects.txt
made find-defects defective.tif reference.lst closed.tif found.tif found.lst score.val

# 3. The four-level cloth: the search, the hysteresis and the score.
run find-gray 0 "$zentak" find-gray.txt
made find-gray gray-defective.tif gray-closed.tif gray-plain.tif gray-plain.lst \
    gray-plain.val gray-dark.tif strong.tif weak.tif
run hysteresis 0 "$fennick" hysteresis.txt
made hysteresis kept.tif
run score-gray 0 "$zentak" score-gray.txt
made score-gray gray-found.tif gray-found.lst gray-score.val

for f in score.val gray-plain.val gray-score.val; do
    [ "$(wc -l <"$f")" -eq 1 ] || fail "$out/$f does not hold exactly one score"
done

# 4. Where everything is, and the scores.
pixels() { awk 'NF == 4 && $1 ~ /^[0-9]+$/ { n++ } END { print n + 0 }' "$1"; }
defects() { awk 'NF == 4 && $1 ~ /^[0-9]+$/ && !seen[$3]++ { n++ } END { print n + 0 }' "$1"; }
found() { echo "$(defects "$1") found ($(pixels "$1") pixels), score $(cat "$2")"; }
echo "Outputs are in $(pwd):"
echo "  weave1.tif .. weave8.tif    the two-level cloth forming, record by record (dualan)"
echo "  gray1.tif .. gray8.tif      the four-level cloth forming (tetran)"
echo "  defective.tif, gray-defective.tif  the cloths with the defects put in"
echo "  closed.tif, gray-closed.tif the closings by disk.tif"
echo "  found.tif, gray-plain.tif   their thresholds at 127: the found defects, black"
echo "  strong.tif, weak.tif        strong and weak defect pixels of the four-level cloth, white"
echo "  kept.tif                    the weak regions that hold a strong pixel (fennick)"
echo "  gray-found.tif              kept.tif turned back into black defects on white"
echo "  reference.lst, found.lst, gray-plain.lst, gray-found.lst  the defect lists"
echo "  score.val, gray-plain.val, gray-score.val  the scores; *.console, *.res: transcripts, logs"
echo "Reference: $(defects reference.lst) defects ($(pixels reference.lst) pixels)"
echo "  two-level cloth, threshold:             $(found found.lst score.val)"
echo "  four-level cloth, plain threshold:      $(found gray-plain.lst gray-plain.val)"
echo "  four-level cloth, hysteresis (fennick): $(found gray-found.lst gray-score.val)"
echo "Score: $(cat score.val) two-level, $(cat gray-score.val) four-level" \
    "(10000 = the found defects are exactly the reference defects)"
