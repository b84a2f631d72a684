// zov_ops.cpp - the operators of the Python module zov: dilation, erosion,
// opening and closing (extended range, as the OPENING and CLOSING requests,
// and the plain forms), maximum, minimum, mfsubtraction, threshold,
// complement, sample, recons, block, recgray and fennick.  Each runs
// without the GIL through RunCall (threads=, Ctrl-C), passes the operator the
// size its zentak request scans and returns a new array; calls from several threads run at once (the operators
// keep no state between calls).
#include <algorithm>
#include <climits>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fennick.h"
#include "recgray.h"
#include "results.h"
#include "setall.h"
#include "morphology.h"
#include "zov_common.h"
#include "zov_fnstr.h"

using Arr = py::array_t<uint8_t>;

// Runs body without the GIL on `threads` threads (RunCall: Ctrl-C stops it);
// work: the pixels of the call weighed by the operator's cost.
static int Run(int threads, long long work, const std::function<int(const Tthreads &)> &body)
{
    return RunCall(threads, work, [&body](const Tthreads &th) {
        GilProbe("operator");
        return body(th);
    });
}

static long long Pixels(const Tpic &p)
{
    return (long long)p.ncols * p.nrows;
}

// The work per pixel (RunCall's units) of an operator by f of `passes` passes:
// two units a pass for every row of f (distinct y), which the row passes go
// through for every output row, and for the extended-range openings of a
// function that is not flat one more for every point (measured on 1024 x 1024:
// 3 ms for a dilation by disk(50), 20 ms by cap(50), 7 ms for an opening by
// disk(50), 600 ms for one by cap(50); a 3 x 3 dilation 0.1 ns a pixel).
static long long FnWork(const std::vector<int> &t, int passes, bool extended)
{
    std::vector<int> ys;
    bool flat = true;
    for (size_t i = 0; i + 5 < t.size(); i += 3) {  // the terminator excluded
        ys.push_back(t[i + 1]);
        flat = flat && t[i + 2] == t[2];
    }
    std::sort(ys.begin(), ys.end());
    long long rows = std::max<long long>(1, std::unique(ys.begin(), ys.end()) - ys.begin());
    return 2 * passes * rows + (extended && !flat ? (long long)ys.size() : 0);
}

// The size an operator scans on the picture p: the whole of it.
static Tsize SizeOf(const Tpic &p)
{
    return Tsize{p.ncols, p.nrows};
}

using UnaryOp = std::function<int(Tsize, const Tpic *, Tpic *, const Tthreads &)>;
using BinaryOp = std::function<int(Tsize, const Tpic *, const Tpic *, Tpic *, const Tthreads &)>;

// One input, a result of its size; weight: the operator's cost per pixel.
static Arr Unary(const py::object &a, int threads, long long weight, const UnaryOp &op)
{
    OwnedPic in, out;
    PicViewArray(a, "input", &in);
    Arr r = NewResult(in.pic.ncols, in.pic.nrows, &out);
    Run(threads, Pixels(in.pic) * weight,
        [&](const Tthreads &th) { return op(SizeOf(in.pic), &in.pic, &out.pic, th); });
    return r;
}

// Two inputs of one size, a result of that size; the operator's answer in *rc.
static Arr Binary(const py::object &a, const py::object &b, int threads, const BinaryOp &op,
                  int *rc)
{
    OwnedPic p, q, out;
    PicViewArray(a, "first input", &p);
    PicViewArray(b, "second input", &q);
    SameSize(&p.pic, &q.pic);
    Arr r = NewResult(p.pic.ncols, p.pic.nrows, &out);
    *rc = Run(threads, Pixels(p.pic),
              [&](const Tthreads &th) { return op(SizeOf(p.pic), &p.pic, &q.pic, &out.pic, th); });
    return r;
}

static Arr Dilation(const py::object &a, const PyFnstr &f, int threads)
{
    std::vector<int> t = f.Table();
    return Unary(a, threads, FnWork(t, 1, false),
                 [&](Tsize s, const Tpic *i, Tpic *o, const Tthreads &th) {
                     return dilation_c(s, i, o, t.data(), th);
                 });
}

static Arr Erosion(const py::object &a, const PyFnstr &f, int threads)
{
    std::vector<int> t = f.Table();
    return Unary(a, threads, FnWork(t, 1, false),
                 [&](Tsize s, const Tpic *i, Tpic *o, const Tthreads &th) {
                     return erosion_c(s, i, o, t.data(), th);
                 });
}

// OPENING and CLOSING: the input as an extended-range picture whose low and
// high planes are 0, the result's base plane (the 8-bit entries: no other
// planes are held).
static Arr Extended(const py::object &a, const PyFnstr &f, bool open, int threads)
{
    std::vector<int> t = f.Table();
    OwnedPic in, out;
    PicViewArray(a, "input", &in);
    Arr r = NewResult(in.pic.ncols, in.pic.nrows, &out);
    int rc = Run(threads, Pixels(in.pic) * FnWork(t, 2, true), [&](const Tthreads &th) {
        return open ? f_opening8_c(SizeOf(in.pic), &in.pic, &out.pic, t.data(), th)
                    : f_closing8_c(SizeOf(in.pic), &in.pic, &out.pic, t.data(), th);
    });
    if (rc != 0)
        Raise(PyExc_MemoryError, "No memory for the working pictures of the input");
    return r;
}

static Arr Plain(const py::object &a, const PyFnstr &f, bool open, int threads)
{
    std::vector<int> t = f.Table();
    OwnedPic in, out;
    PicViewArray(a, "input", &in);
    Arr r = NewResult(in.pic.ncols, in.pic.nrows, &out);
    int rc = Run(threads, Pixels(in.pic) * FnWork(t, 2, false), [&](const Tthreads &th) {
        return open ? opening_c(SizeOf(in.pic), &in.pic, &out.pic, t.data(), th)
                    : closing_c(SizeOf(in.pic), &in.pic, &out.pic, t.data(), th);
    });
    if (rc != 0)
        Raise(PyExc_MemoryError, "No memory for the working picture of the input");
    return r;
}

static Arr MfSubtraction(const py::object &a, const py::object &b, const py::object &given,
                         const py::object &threads)
{
    int factor = (int)IntArg(given, "magnification factor", INT_MIN, INT_MAX);
    int n = ThreadsArg(threads);
    if (factor == 0)
        factor = 1;  // as zentak takes a factor 0
    int rc;
    Arr r = Binary(
        a, b, n,
        [&](Tsize s, const Tpic *p, const Tpic *q, Tpic *o, const Tthreads &th) {
            return mfsubtraction(s, p, q, o, factor, th);
        },
        &rc);
    if (rc == MFSUB_NEGATIVE)
        throw py::value_error("Incorrect subtraction of images");
    if (rc == MFSUB_OVERFLOW)
        throw py::value_error("Magnification factor is too high");
    return r;
}

static Arr Sample(const py::object &a, const py::object &threads)
{
    int n = ThreadsArg(threads);
    OwnedPic in, out;
    PicViewArray(a, "input", &in);
    int nc = in.pic.ncols / 2, nr = in.pic.nrows / 2;
    if (nc == 0 || nr == 0)
        throw py::value_error("The input has fewer than two columns or rows and cannot be halved");
    Arr r = NewResult(nc, nr, &out);
    Run(n, Pixels(out.pic), [&](const Tthreads &th) {
        return sample(Tsize{nc, nr}, &in.pic, &out.pic, th);
    });
    return r;
}

static Arr Doubling(const py::object &a, bool replicate, const py::object &threads)
{
    int n = ThreadsArg(threads);
    OwnedPic in, out;
    PicViewArray(a, "input", &in);
    int nc = in.pic.ncols, nr = in.pic.nrows;
    if (nc > 65535 / 2 || nr > 65535 / 2)
        throw py::value_error("The input is too large to be doubled: a picture has at most 65535 "
                              "columns and rows");
    Arr r = NewResult(2 * nc, 2 * nr, &out);
    Run(n, Pixels(out.pic), [&](const Tthreads &th) {
        return replicate ? block(Tsize{nc, nr}, &in.pic, &out.pic, th)
                         : recons(Tsize{nc, nr}, &in.pic, &out.pic, th);
    });
    return r;
}

// The reconstruction of marker under mask: recgray's (the sizes must be the
// same), or the program fennick's (a larger marker is taken as fennick takes
// it: the reconstruction is of the mask's size, the rest of the marker is
// returned as it was given).
static Arr Reconstruct(const py::object &mask, const py::object &marker, bool program,
                       const py::object &threads)
{
    int n = ThreadsArg(threads);
    OwnedPic m, k;
    PicViewArray(mask, "mask", &m);
    Arr r = CopyResult(marker, "marker", &k);  // reconstructed in place
    if (program && (k.pic.ncols < m.pic.ncols || k.pic.nrows < m.pic.nrows))
        throw py::value_error(Format("The marker (%d x %d) is smaller than the mask (%d x %d)",
                                     (int)k.pic.ncols, (int)k.pic.nrows, (int)m.pic.ncols,
                                     (int)m.pic.nrows));
    if (!program && (m.pic.ncols != k.pic.ncols || m.pic.nrows != k.pic.nrows))
        throw py::value_error(Format("The marker (%d x %d) differs in size from the mask (%d x %d)",
                                     (int)k.pic.ncols, (int)k.pic.nrows, (int)m.pic.ncols,
                                     (int)m.pic.nrows));
    const Tsize size = {m.pic.ncols, m.pic.nrows};  // the mask's (a marker may be larger)
    // 12 ns a pixel measured on random pictures of 1024 x 1024
    int rc = Run(n, Pixels(m.pic) * 256, [&](const Tthreads &th) {
        return program ? fennick(size, &m.pic, &k.pic, th) : recgray(size, &m.pic, &k.pic, th);
    });
    if (rc != 0)
        Raise(PyExc_MemoryError, "No memory for the reconstruction of the marker");
    return r;
}

// The structuring-function arguments of an operator: the function or a numpy
// footprint (positional, or footprint=), the older keyword fs=, weights= for
// a footprint's values (FnstrArg).
static void DefFnOp(py::module_ &m, const char *name,
                    const std::function<Arr(const py::object &, const PyFnstr &, int)> &op,
                    const char *doc)
{
    std::string fn = name;
    m.def(
        name,
        [op, fn](const py::object &a, const py::object &footprint, const py::object &fs,
                 const py::object &weights, const py::object &threads) {
            PyFnstr f = FnstrArg(footprint, fs, weights, fn.c_str());
            return op(a, f, ThreadsArg(threads));
        },
        py::arg("picture"), py::arg("footprint") = py::none(), py::kw_only(),
        py::arg("fs") = py::none(), py::arg("weights") = py::none(),
        py::arg("threads") = py::none(), doc);
}

void DefineOperators(py::module_ &m)
{
    const char *lock = "\n\nRuns with the GIL released: other Python threads go on meanwhile, and\n"
                       "calls from several threads run at once.  threads= (keyword): the threads\n"
                       "of the call, 1..1024, None for the default (the module's doc); the\n"
                       "result is the same for every count.  Ctrl-C stops the call.";
    auto doc = [&](const char *text) {
        static std::deque<std::string> keep;  // elements never move: the pointers stay good
        keep.push_back(std::string(text) + lock);
        return keep.back().c_str();
    };
    py::arg pic("picture");
    const char *fsarg =
        "\n\nThe structuring function is a StructuringFunction or a numpy footprint\n"
        "array (nonzero = a point, read as StructuringFunction.from_footprint reads\n"
        "it: centre (rows // 2, columns // 2), values from weights=, else 0), given\n"
        "second or as footprint=; fs= is the older keyword, still taken.";
    auto fdoc = [&](const char *text) {
        static std::deque<std::string> keep;  // elements never move: the pointers stay good
        keep.push_back(std::string(text) + fsarg + lock);
        return keep.back().c_str();
    };
    DefFnOp(m, "dilation", Dilation,
            fdoc("dilation(picture, footprint) -> array: zentak's DILATION.\n\n"
                 "out(r, c) = max over the points (x, y, v) of picture(r + y, c - x) + v, cut to\n"
                 "0..255; sources outside the picture are skipped (0 where none is inside).\n\n"
                 "Example: zov.dilation(a, zov.disk(3)), zov.dilation(a, numpy.ones((3, 3)))"));
    DefFnOp(m, "erosion", Erosion,
            fdoc("erosion(picture, footprint) -> array: zentak's EROSION.\n\n"
                 "out(r, c) = min over the points (x, y, v) of picture(r - y, c + x) - v, cut to\n"
                 "0..255; sources outside are skipped (255 where none is inside).\n\n"
                 "Example: zov.erosion(a, skimage.morphology.disk(2))"));
    DefFnOp(
        m, "opening",
        [](const py::object &a, const PyFnstr &f, int n) { return Extended(a, f, true, n); },
        fdoc("opening(picture, footprint) -> array: zentak's OPENING, the erosion then the\n"
             "dilation in the extended range -255..510 (the intermediate is not clamped),\n"
             "the result cut to 0..255.  An erosion value t below -255 wraps to\n"
             "-(-t % 256) (one above 510 is held at 511, kept as 255), so by one\n"
             "constant value v it is the flat opening for |v| <= 255 only.\n\n"
             "Example: zov.opening(a, zov.cap(5))"));
    DefFnOp(
        m, "closing",
        [](const py::object &a, const PyFnstr &f, int n) { return Extended(a, f, false, n); },
        fdoc("closing(picture, footprint) -> array: zentak's CLOSING, the dilation then the\n"
             "erosion in the extended range (intermediate not clamped), cut to 0..255;\n"
             "a dilation value t above 510 wraps to 255 + (t - 255) % 256 (one below\n"
             "-255 is held at -255), so a closing by the point (0, 0, 256) turns 255\n"
             "into 0 and leaves 250.\n\n"
             "Example: zov.closing(a, skimage.morphology.disk(3))"));
    DefFnOp(
        m, "opening_plain",
        [](const py::object &a, const PyFnstr &f, int n) { return Plain(a, f, true, n); },
        fdoc("opening_plain(picture, footprint) -> array: erosion then dilation, the\n"
             "intermediate clamped to 0..255 (the toolkit's plain opening_c).\n\n"
             "Example: zov.opening_plain(a, fs)"));
    DefFnOp(
        m, "closing_plain",
        [](const py::object &a, const PyFnstr &f, int n) { return Plain(a, f, false, n); },
        fdoc("closing_plain(picture, footprint) -> array: dilation then erosion, the\n"
             "intermediate clamped to 0..255 (the toolkit's plain closing_c).\n\n"
             "Example: zov.closing_plain(a, fs)"));
    m.def(
        "maximum",
        [](const py::object &a, const py::object &b, const py::object &threads) {
            int rc;
            return Binary(
                a, b, ThreadsArg(threads),
                [](Tsize s, const Tpic *x, const Tpic *y, Tpic *o, const Tthreads &th) {
                    return maximum(s, x, y, o, th);
                },
                &rc);
        },
        py::arg("a"), py::arg("b"), py::kw_only(), py::arg("threads") = py::none(),
        doc("maximum(a, b) -> array: zentak's MAXIMUM, the pixelwise maximum.\n"
            "ValueError when the sizes differ.\n\nExample: zov.maximum(a, b)"));
    m.def(
        "minimum",
        [](const py::object &a, const py::object &b, const py::object &threads) {
            int rc;
            return Binary(
                a, b, ThreadsArg(threads),
                [](Tsize s, const Tpic *x, const Tpic *y, Tpic *o, const Tthreads &th) {
                    return minimum(s, x, y, o, th);
                },
                &rc);
        },
        py::arg("a"), py::arg("b"), py::kw_only(), py::arg("threads") = py::none(),
        doc("minimum(a, b) -> array: zentak's MINIMUM, the pixelwise minimum.\n\n"
            "Example: zov.minimum(a, b)"));
    m.def("mfsubtraction", &MfSubtraction, py::arg("a"), py::arg("b"), py::arg("factor"),
          py::kw_only(), py::arg("threads") = py::none(),
          doc("mfsubtraction(a, b, factor) -> array: zentak's MFSUBTRACTION,\n"
              "factor * (a - b) (a factor 0 counts as 1, as in zentak).  ValueError\n"
              "\"Incorrect subtraction of images\" when some a < b, \"Magnification factor\n"
              "is too high\" when a product exceeds 255 (the first in raster order decides).\n\n"
              "Example: zov.mfsubtraction(a, b, 2)"));
    m.def(
        "threshold",
        [](const py::object &a, const py::object &given, const py::object &threads) {
            int thr = (int)IntArg(given, "threshold", INT_MIN, INT_MAX);
            return Unary(a, ThreadsArg(threads), 1,
                         [&](Tsize s, const Tpic *i, Tpic *o, const Tthreads &th) {
                             return threshold(s, i, o, thr, th);
                         });
        },
        pic, py::arg("thr"), py::kw_only(), py::arg("threads") = py::none(),
        doc("threshold(picture, thr) -> array: zentak's THRESHOLD, 255 where\n"
            "picture > thr, else 0.\n\nExample: zov.threshold(a, 127)"));
    m.def(
        "complement",
        [](const py::object &a, const py::object &threads) {
            return Unary(a, ThreadsArg(threads), 1,
                         [](Tsize s, const Tpic *i, Tpic *o, const Tthreads &th) {
                             return complement(s, i, o, th);
                         });
        },
        pic, py::kw_only(), py::arg("threads") = py::none(),
        doc("complement(picture) -> array: zentak's COMPLEMENT, 255 - picture.\n\n"
            "Example: zov.complement(a)"));
    m.def("sample", &Sample, pic, py::kw_only(), py::arg("threads") = py::none(),
          doc("sample(picture) -> array: zentak's SAMPLING, out(r, c) = picture(2r, 2c),\n"
              "of rows // 2 x columns // 2.  ValueError for fewer than two rows or columns.\n\n"
              "Example: zov.sample(a).shape"));
    m.def(
        "recons", [](const py::object &a, const py::object &n) { return Doubling(a, false, n); },
        pic, py::kw_only(), py::arg("threads") = py::none(),
        doc("recons(picture) -> array: zentak's RECONSTRUCTION (zero insertion),\n"
            "twice the size, out(2r, 2c) = picture(r, c) and 0 elsewhere.\n\n"
            "Example: zov.recons(a)"));
    m.def(
        "block", [](const py::object &a, const py::object &n) { return Doubling(a, true, n); }, pic,
        py::kw_only(), py::arg("threads") = py::none(),
        doc("block(picture) -> array: zentak's BLOCKING, every 2 x 2 block of the\n"
            "double-size result is picture(r, c).\n\nExample: zov.block(a)"));
    m.def(
        "recgray",
        [](const py::object &marker, const py::object &mask, const py::object &threads) {
            return Reconstruct(mask, marker, false, threads);
        },
        py::arg("marker"), py::arg("mask"), py::kw_only(), py::arg("threads") = py::none(),
        doc("recgray(marker, mask) -> array: the grayscale reconstruction by dilation\n"
            "(8-neighbourhood) of marker under mask, the complete one.  Note the order:\n"
            "zentak's RECGRAY request names the mask first and the marker second; this\n"
            "function takes the marker first, as skimage.morphology.reconstruction(seed,\n"
            "mask) does.  Neither array is changed.\n\nExample: zov.recgray(a - 20, a)"));
    m.def(
        "fennick",
        [](const py::object &mask, const py::object &marker, const py::object &threads) {
            return Reconstruct(mask, marker, true, threads);
        },
        py::arg("mask"), py::arg("marker"), py::kw_only(), py::arg("threads") = py::none(),
        doc("fennick(mask, marker) -> array: the program fennick's reconstruction\n"
            "of marker under mask (the same result as recgray), the mask first as in\n"
            "fennick's control file.  As the program, it takes a marker larger than the\n"
            "mask: the result has the marker's size, the reconstruction is of the mask's\n"
            "size at the top left, and the rest is the marker as given.  A marker smaller\n"
            "than the mask raises ValueError.\n\nExample: zov.fennick(a, a - 20)"));
}
