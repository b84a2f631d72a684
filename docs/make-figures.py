#!/usr/bin/python3
# The README's figures, drawn from what the programs write: study.png from the
# outputs of the shipped study (examples/study.sh), and one before/after figure
# per request family (morphology.png, threshold.png, reconstruction.png,
# segmentation.png) from zentak runs on small crops of the study's pictures.
# Labels use PIL's built-in bitmap font, so the pixels are the same on every machine.
#
# Usage: make-figures.py [--check] DIR ZENTAK DUALAN TETRAN FENNICK
#   DIR      where the PNG files go (made if missing), e.g. docs
#   --check  writes nothing into DIR: draws the figures in a temporary
#            directory and compares their decoded pixels with the PNG files in
#            DIR; status 1 names every figure that differs
#   ZENTAK, DUALAN, TETRAN, FENNICK  paths of the four programs
# Needs python3-pil and python3-numpy (Debian); without them it says so and
# ends with status 77 (a skipped test).  Any other failure: status 1.
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from PIL import Image, ImageDraw, ImageFont
except ImportError as e:
    print("make-figures: skipped: it needs python3-pil and python3-numpy (%s)" % e)
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
STUDY = os.path.join(HERE, "..", "examples", "study.sh")
FIGURES = ["study.png", "morphology.png", "threshold.png", "reconstruction.png",
           "segmentation.png"]

BACKGROUND = (255, 255, 255)
INK = (0, 0, 0)
FRAME = (128, 128, 128)
GAP = 8           # between panels and around the figure
LINE = 12         # height of a label line in the bitmap font


class Failure(Exception):
    pass


def font():
    # Pillow 10.1 and later answer load_default() with a TrueType font when
    # FreeType is there; the bitmap font has its own name since then.
    if hasattr(ImageFont, "load_default_imagefont"):
        return ImageFont.load_default_imagefont()
    return ImageFont.load_default()


def read_gray(path):
    if not os.path.isfile(path):
        raise Failure("no picture %s" % path)
    im = Image.open(path)
    if im.mode != "L":
        raise Failure("%s is not 8-bit gray (mode %s)" % (path, im.mode))
    return np.array(im)


def gray_rgb(a, scale=1):
    a = np.repeat(np.repeat(a, scale, axis=0), scale, axis=1)
    return np.stack([a, a, a], axis=2)


def run(args, cwd, what):
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise Failure("%s ended with status %d:\n%s%s" % (what, p.returncode,
                                                          p.stdout.decode(errors="replace")[-2000:],
                                                          p.stderr.decode(errors="replace")))


def zentak(zentak_exe, cwd, requests):
    with open(os.path.join(cwd, "requests.txt"), "w") as f:
        f.write("\n".join(requests + ["END"]) + "\n")
    run([zentak_exe, "requests.txt"], cwd, "zentak on " + "; ".join(requests))


def compose(rows, title):
    # rows: lists of panels (RGB array, [label lines]); one figure, labels above
    # the panels, each panel in a gray frame.
    draw_font = font()
    lines = max(len(p[1]) for row in rows for p in row)
    width = max(sum(p[0].shape[1] + 2 + GAP for p in row) for row in rows) + GAP
    heights = [max(p[0].shape[0] for p in row) + 2 + lines * LINE + GAP for row in rows]
    top = GAP + LINE + GAP
    canvas = Image.new("RGB", (width, top + sum(heights)), BACKGROUND)
    draw = ImageDraw.Draw(canvas)
    draw.text((GAP, GAP), title, fill=INK, font=draw_font)
    y = top
    for row, h in zip(rows, heights):
        x = GAP
        for picture, label in row:
            for i, text in enumerate(label):
                draw.text((x, y + i * LINE), text, fill=INK, font=draw_font)
            py = y + lines * LINE
            ph, pw = picture.shape[:2]
            draw.rectangle([x, py, x + pw + 1, py + ph + 1], outline=FRAME)
            canvas.paste(Image.fromarray(picture.astype(np.uint8), "RGB"), (x + 1, py + 1))
            x += pw + 2 + GAP
        y += h
    return np.array(canvas)


def save_png(a, path):
    # An indexed PNG of exactly the colours used: small, and decoded exactly.
    flat = a.reshape(-1, 3)
    colours, index = np.unique(flat, axis=0, return_inverse=True)
    if len(colours) > 256:
        raise Failure("%s has more than 256 colours" % path)
    im = Image.fromarray(index.reshape(a.shape[:2]).astype(np.uint8), "P")
    im.putpalette([int(v) for v in colours.reshape(-1)])
    im.save(path, optimize=True)


def study_figure(s):
    def p(name, *text):
        return (gray_rgb(read_gray(os.path.join(s, name))), [name] + list(text))
    rows = [
        [p("start.tif", "the start noise"), p("weave1.tif", "dualan, record 1"),
         p("weave2.tif", "record 2"), p("weave4.tif", "record 4"),
         p("weave8.tif", "record 8: two-level cloth")],
        [p("defect.tif", "the defects: stain, scratch"), p("gray1.tif", "tetran, record 1"),
         p("gray2.tif", "record 2"), p("gray4.tif", "record 4"),
         p("gray8.tif", "record 8: four-level cloth")],
        [p("defective.tif", "MINIMUM weave8, defect"), p("closed.tif", "CLOSING by disk.tif"),
         p("found.tif", "THRESHOLD 127: found"),
         p("gray-defective.tif", "MINIMUM gray8, defect"),
         p("gray-closed.tif", "CLOSING by disk.tif")],
        [p("gray-plain.tif", "THRESHOLD 127: 6 found"),
         p("strong.tif", "strong: closing below 55"),
         p("weak.tif", "weak: closing below 128"),
         p("kept.tif", "fennick: weak holding strong"),
         p("gray-found.tif", "COMPLEMENT kept: 2 found")],
    ]
    return compose(rows, "The study: rows 1-2 the cloths forming; row 3 the two-level search "
                   "and the four-level closing; row 4 the hysteresis")


# The crop of the families' figures: the stain in the four-level cloth.
CROP = (slice(56, 104), slice(66, 114))
SCALE = 4
# A flat disk 5 pixels across, centred on the origin: value 0 at every point.
FLAT_DISK = [(x, y) for y in range(-2, 3) for x in range(-2, 3) if x * x + y * y <= 5]


def crop_tif(s, name, w, out_name, crop=CROP):
    a = read_gray(os.path.join(s, name))[crop]
    Image.fromarray(np.ascontiguousarray(a), "L").save(os.path.join(w, out_name))
    return a


def family_figures(zentak_exe, s, w):
    figures = {}
    cloth = crop_tif(s, "gray-defective.tif", w, "cloth.tif")
    with open(os.path.join(w, "disk5-flat.txt"), "w") as f:
        f.write("".join("%d %d 0\n" % (x, y) for x, y in FLAT_DISK))

    def panel(name, *text):
        return (gray_rgb(read_gray(os.path.join(w, name)), SCALE), list(text))
    src = (gray_rgb(cloth, SCALE), ["cloth.tif: a crop of", "gray-defective.tif"])

    ops = ["DILATION", "EROSION", "OPENING", "CLOSING"]
    zentak(zentak_exe, w, ["%s cloth.tif %s.tif disk5-flat.txt" % (op, op.lower()) for op in ops])
    figures["morphology.png"] = compose(
        [[src] + [panel(op.lower() + ".tif", op, "by disk5-flat.txt") for op in ops]],
        "DILATION, EROSION, OPENING, CLOSING by a flat disk 5 pixels across (value 0), "
        "shown 4 x")

    zentak(zentak_exe, w, ["THRESHOLD cloth.tif above127.tif 127",
                           "THRESHOLD cloth.tif above84.tif 84"])
    figures["threshold.png"] = compose(
        [[src, panel("above127.tif", "THRESHOLD 127:", "white above 127"),
          panel("above84.tif", "THRESHOLD 84:", "white above 84")]],
        "THRESHOLD: 255 where the pixel exceeds t, else 0 (shown 4 x)")

    # The stain and the false patch of the plain threshold (rows 109-115,
    # columns 23-29) side by side.
    region = (slice(64, 128), slice(8, 104))
    crop_tif(s, "weak.tif", w, "mask.tif", region)
    crop_tif(s, "strong.tif", w, "marker.tif", region)
    zentak(zentak_exe, w, ["RECGRAY mask.tif marker.tif rec.tif"])

    def rpanel(name, *text):
        return (gray_rgb(read_gray(os.path.join(w, name)), 2), list(text))
    figures["reconstruction.png"] = compose(
        [[rpanel("mask.tif", "mask.tif (crop of weak.tif)"),
          rpanel("marker.tif", "marker.tif (strong.tif)"),
          rpanel("rec.tif", "RECGRAY mask marker rec.tif")]],
        "RECGRAY: the marker grows under the mask; the patch without a marker goes (2 x)")

    figures["segmentation.png"] = segmentation_figure(zentak_exe, s, w)
    return figures


# One colour per defect number, in turn.
COLOURS = [(230, 25, 75), (60, 180, 75), (0, 130, 200), (245, 130, 48), (145, 30, 180),
           (70, 240, 240), (240, 50, 230), (128, 128, 0)]


def segmentation_figure(zentak_exe, s, w):
    shutil.copy(os.path.join(s, "gray-plain.tif"), os.path.join(w, "defects.tif"))
    shutil.copy(os.path.join(s, "gray-closed.tif"), os.path.join(w, "measure.tif"))
    zentak(zentak_exe, w, ["SEGMENTATION defects.tif measure.tif defects.lst"])
    before = read_gray(os.path.join(w, "defects.tif"))
    after = np.full(before.shape + (3,), 255, dtype=np.uint8)
    pixels = {}
    with open(os.path.join(w, "defects.lst")) as f:
        for line in f:
            words = line.split()
            if len(words) == 4 and words[0].isdigit():
                r, c, d = int(words[0]), int(words[1]), int(words[2])
                pixels.setdefault(d, []).append((r, c))
    if not pixels:
        raise Failure("SEGMENTATION listed no defect")
    for d, where in pixels.items():
        rr, cc = zip(*where)
        after[list(rr), list(cc)] = COLOURS[(d - 1) % len(COLOURS)]
    scale = 2
    big = np.repeat(np.repeat(after, scale, axis=0), scale, axis=1)
    image = Image.fromarray(big, "RGB")
    draw = ImageDraw.Draw(image)
    for d, where in sorted(pixels.items()):
        # The number just above the right end of the defect's top row.
        r = min(p[0] for p in where)
        c = max(p[1] for p in where if p[0] == r)
        x = min(c * scale + 4, big.shape[1] - 8)
        y = max(r * scale - LINE, 0)
        draw.text((x, y), str(d), fill=INK, font=font())
    legend = ["%d: %d pixels" % (d, len(pixels[d])) for d in sorted(pixels)]
    return compose(
        [[(gray_rgb(before, scale), ["defects.tif (gray-plain.tif)", "defect pixels 0..254"]),
          (np.array(image), ["SEGMENTATION: each defect", "coloured by its number"])]],
        "SEGMENTATION, defect numbers and pixels: " + ", ".join(legend) + " (2 x)")


def make(out, exes):
    work = tempfile.mkdtemp(prefix="zov-figures-")
    try:
        s = os.path.join(work, "study")
        run(["sh", STUDY, s] + exes, work, "examples/study.sh")
        w = os.path.join(work, "families")
        os.mkdir(w)
        figures = {"study.png": study_figure(s)}
        figures.update(family_figures(exes[0], s, w))
        os.makedirs(out, exist_ok=True)
        for name in FIGURES:
            save_png(figures[name], os.path.join(out, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def decoded(path):
    return np.array(Image.open(path).convert("RGB"))


def check(committed, exes):
    fresh = tempfile.mkdtemp(prefix="zov-figures-check-")
    try:
        make(fresh, exes)
        differ = []
        for name in FIGURES:
            old = os.path.join(committed, name)
            if not os.path.isfile(old):
                differ.append("%s: missing" % old)
                continue
            a, b = decoded(old), decoded(os.path.join(fresh, name))
            if a.shape != b.shape:
                differ.append("%s: %s pixels, the programs give %s" % (old, a.shape[:2], b.shape[:2]))
            elif (a != b).any():
                r, c = np.argwhere((a != b).any(axis=2))[0]
                n = int((a != b).any(axis=2).sum())
                differ.append("%s: %d pixels differ, the first at row %d, column %d" % (old, n, r, c))
        for d in differ:
            print("make-figures: " + d)
        if differ:
            print("make-figures: the figures drifted from what the programs do; remake them with "
                  "docs/make-figures.py docs ZENTAK DUALAN TETRAN FENNICK")
            return 1
        print("make-figures: %d figures agree with the programs" % len(FIGURES))
        return 0
    finally:
        shutil.rmtree(fresh, ignore_errors=True)


def main(argv):
    checking = len(argv) > 1 and argv[1] == "--check"
    args = argv[2:] if checking else argv[1:]
    if len(args) != 5:
        print("usage: %s [--check] DIR ZENTAK DUALAN TETRAN FENNICK" % argv[0], file=sys.stderr)
        return 2
    exes = [os.path.abspath(p) for p in args[1:]]
    try:
        if checking:
            return check(args[0], exes)
        make(args[0], exes)
        return 0
    except (Failure, OSError) as e:
        print("make-figures: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
