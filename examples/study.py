#!/usr/bin/python3
# The shipped defect-detection study (examples/study.sh) written in Python with
# the zov module: the same two cloths woven from start.tif with the parameters
# and seeds of weave.txt and gray-weave.txt, the same defects, closings,
# thresholds, hysteresis, lists and scores, written into OUT_DIR under the same
# names and byte for byte the same as the shell study's outputs (the programs'
# transcripts and logs, *.console and *.res, are the shell study's alone).
#
# Usage: python3 examples/study.py OUT_DIR   (OUT_DIR is made if missing and
# must be empty; zov must be importable, e.g. PYTHONPATH=build/release/python)
import os
import sys

import numpy as np

import zov

HERE = os.path.dirname(os.path.abspath(__file__))


def values(control):
    """The first word of every non-blank line of a sampler control file."""
    with open(os.path.join(HERE, control)) as f:
        return [line.split()[0] for line in f if line.strip()]


def weave(control, levels, start, out):
    """Every record of a sampler control file: the pictures it writes."""
    words = values(control)
    p = [float(w) for w in words[:12 if levels == 4 else 3]]
    params = [tuple(p[k:k + 3]) for k in range(0, len(p), 3)] if levels == 4 else tuple(p)
    records = words[len(p):]
    sampler = zov.Sampler(levels, params, (0, 0, 0))
    pictures = {"start.tif": start}
    k = 0
    while records[k] != "FINISH":
        name_in, name_out = records[k], records[k + 1]
        seeds = tuple(int(w) for w in records[k + 2:k + 5])
        pictures[name_out] = sampler.draw(pictures[name_in], seeds)
        zov.write_tiff(os.path.join(out, name_out), pictures[name_out])
        k += 5
    return pictures[name_out]


def score_file(out, name, found, reference):
    score, _ = zov.evaluate(found, reference)
    with open(os.path.join(out, name), "w") as f:
        f.write("%e\n" % score)
    return "%e" % score


def main(out):
    os.makedirs(out, exist_ok=True)
    if os.listdir(out):
        sys.exit("study: the output directory %s is not empty" % out)
    start = zov.read_tiff(os.path.join(HERE, "start.tif"))
    defect = zov.read_tiff(os.path.join(HERE, "defect.tif"))
    disk_picture = zov.read_tiff(os.path.join(HERE, "disk.tif"))
    disk = zov.StructuringFunction.from_picture(disk_picture)
    disk.write(os.path.join(out, "disk.s"))  # zentak's conversion of disk.tif
    w = lambda name, a: zov.write_tiff(os.path.join(out, name), a)
    lst = lambda name, a: zov.write_defect_list(os.path.join(out, name), a)

    # 1. The two cloths.
    weave8 = weave("weave.txt", 2, start, out)
    gray8 = weave("gray-weave.txt", 4, start, out)

    # 2. The two-level cloth (find-defects.txt).
    defective = zov.minimum(weave8, defect)
    w("defective.tif", defective)
    reference, _ = zov.segment(defect, defect)
    lst("reference.lst", reference)
    closed = zov.closing(defective, disk)
    w("closed.tif", closed)
    found = zov.threshold(closed, 127)
    w("found.tif", found)
    found_list, _ = zov.segment(found, closed)
    lst("found.lst", found_list)
    score = score_file(out, "score.val", found_list, reference)

    # 3. The four-level cloth (find-gray.txt, hysteresis.txt, score-gray.txt).
    gdefective = zov.minimum(gray8, defect)
    w("gray-defective.tif", gdefective)
    gclosed = zov.closing(gdefective, disk)
    w("gray-closed.tif", gclosed)
    gplain = zov.threshold(gclosed, 127)
    w("gray-plain.tif", gplain)
    gplain_list, _ = zov.segment(gplain, gclosed)
    lst("gray-plain.lst", gplain_list)
    plain_score = score_file(out, "gray-plain.val", gplain_list, reference)
    dark = zov.complement(gclosed)
    w("gray-dark.tif", dark)
    strong, weak = zov.threshold(dark, 200), zov.threshold(dark, 127)
    w("strong.tif", strong)
    w("weak.tif", weak)
    kept = zov.fennick(weak, strong)
    w("kept.tif", kept)
    gfound = zov.complement(kept)
    w("gray-found.tif", gfound)
    gfound_list, _ = zov.segment(gfound, gclosed)
    lst("gray-found.lst", gfound_list)
    gray_score = score_file(out, "gray-score.val", gfound_list, reference)

    # 4. Where everything is, and the scores (as study.sh says them).
    def found_words(l, s):
        return "%d found (%d pixels), score %s" % (len(np.unique(l["number"])), len(l), s)

    print("Outputs are in %s:" % os.path.realpath(out))
    print("  weave1.tif .. weave8.tif    the two-level cloth forming, record by record (dualan)")
    print("  gray1.tif .. gray8.tif      the four-level cloth forming (tetran)")
    print("  defective.tif, gray-defective.tif  the cloths with the defects put in")
    print("  closed.tif, gray-closed.tif the closings by disk.tif")
    print("  found.tif, gray-plain.tif   their thresholds at 127: the found defects, black")
    print("  strong.tif, weak.tif        strong and weak defect pixels of the four-level cloth,"
          " white")
    print("  kept.tif                    the weak regions that hold a strong pixel (fennick)")
    print("  gray-found.tif              kept.tif turned back into black defects on white")
    print("  reference.lst, found.lst, gray-plain.lst, gray-found.lst  the defect lists")
    print("  score.val, gray-plain.val, gray-score.val  the scores; *.console, *.res:"
          " transcripts, logs")
    print("Reference: %d defects (%d pixels)" % (len(np.unique(reference["number"])),
                                                 len(reference)))
    print("  two-level cloth, threshold:             " + found_words(found_list, score))
    print("  four-level cloth, plain threshold:      " + found_words(gplain_list, plain_score))
    print("  four-level cloth, hysteresis (fennick): " + found_words(gfound_list, gray_score))
    print("Score: %s two-level, %s four-level (10000 = the found defects are exactly the"
          " reference defects)" % (score, gray_score))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python3 %s OUT_DIR" % sys.argv[0])
    main(sys.argv[1])
