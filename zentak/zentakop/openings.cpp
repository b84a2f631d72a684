// openings.cpp - opening and closing of zentak in both families: f_opening_c
// and f_closing_c (extended range, through a ring of intermediate rows),
// f_opening8_c and f_closing8_c (the same from and to 8-bit planes), opening_c
// and closing_c (plain, scratch ypic through Pypic).  Each runs two passes of
// dilation and erosion by one list of reaching points.  Where the extended
// range cannot change the result (PlainBytesSuffice), the plain passes run.
#include "zentakop.h"

#include "cursize.h"
#include "fnform.h"
#include "passes.h"
#include "rowpass.h"
#include "rowrange.h"

#include <algorithm>
#include <cstring>
#include <vector>

Tpic wpic[3];
Tpic ypic;
Tpic *Pypic = &ypic;

// ---- When the plain bytes suffice ------------------------------------------------------
// Let every input value (within the current size) lie in pmin .. pmax, inside
// 0..255, and the list of points hold the origin, with weights wmin .. wmax,
// d = wmax - wmin.  Every pixel then has a source in reach (itself), so no
// pass keeps its start value, and:
//   opening: erosion e in [pmin - wmax, pmax - wmin], then the dilation of e
//            in [emin + wmin, emax + wmax], within [pmin - d, pmax + d];
//   closing: dilation q in [pmin + wmin, pmax + wmax], then the erosion of q
//            in [pmin - d, pmax + d].
// When both ranges lie in 0..255 no extended value leaves the byte range, the
// plain passes (whose weights then lie within -255..255 too) give the same
// values, and the stored planes agree once the output's low plane is 0 where
// the value is 0 and its high plane 0 where it is 255 (extrange.h).

// The smallest and largest base byte over the current size; false when some
// value lies outside 0..255 (a nonzero low byte under base 0 or high byte
// under base 255).
static bool ByteRange(const Tpic *x, int *pmin, int *pmax)
{
    uint8_t lo = 255, hi = 0;
    bool ok = true;
    for (int r = 0; r <= UR1 && ok; r++)
        ok = RowByteRange(x[XLOW].row[r], x[XBASE].row[r], x[XHIGH].row[r], UC, &lo, &hi);
    *pmin = lo;
    *pmax = hi;
    return ok;
}

// True when the opening (open) or closing of in by the list pts is the same,
// in all three stored planes, as the plain passes over the base plane (above).
static bool PlainBytesSuffice(const Tpic *in, const int *pts, bool open)
{
    long long wmin = 0, wmax = 0;
    bool origin = false, any = false;
    for (const int *t = pts; t[0] != FNSTR_END; t += 3) {
        origin = origin || (t[0] == 0 && t[1] == 0);
        wmin = !any || t[2] < wmin ? t[2] : wmin;
        wmax = !any || t[2] > wmax ? t[2] : wmax;
        any = true;
    }
    long long d = wmax - wmin;
    if (!origin || 2 * d > 255)  // pmin >= d and pmax + d <= 255 need 2d <= 255
        return false;
    int pmin, pmax;
    if (!ByteRange(in, &pmin, &pmax))
        return false;
    bool first = open ? (pmin - wmax >= 0 && pmax - wmin <= 255)
                      : (pmin + wmin >= 0 && pmax + wmax <= 255);
    return first && pmin - d >= 0 && pmax + d <= 255;
}

// ---- The ring of intermediate rows -------------------------------------------------------
// The second pass's output row r reads the intermediate rows r + ylo .. r + yhi
// (RowSpan), so the first pass's rows live in a ring of R = yhi - ylo + 1 rows
// (at most the current size) per plane: row k in slot k mod R.  view is the
// ring as a three-plane picture of the current size, whose row table maps
// every row to its slot; it owns nothing.  Intermediate row k is made just
// before the first output row that reads it, over slot k - R, which no output
// row from then on reads.
struct Ring {
    Tpic view[3];
    Scratch<unsigned char *> table;
    Scratch<unsigned char> rows;
    int ylo, yhi;
};

// Lays out the ring for the second pass (dilate or not) by the list pts: 0,
// PIC_BADARG for a current size that is not positive, PIC_NOMEM when its
// memory cannot be had (nothing is held then).
static int AllocRing(Ring &g, const int *pts, bool dilate)
{
    if (UC <= 0 || UR <= 0)
        return PIC_BADARG;
    RowSpan(pts, dilate, &g.ylo, &g.yhi);
    const size_t R = (size_t)std::min((long long)UR, (long long)g.yhi - g.ylo + 1);
    const size_t cols = (size_t)UC, nrows = (size_t)UR;
    if (!Reserve(g.table, 3 * nrows) || !Reserve(g.rows, 3 * R * cols)) {
        Reserve(g.table, 0);
        return PIC_NOMEM;
    }
    memset(g.rows.p, 0, 3 * R * cols);
    for (int k = 0; k < 3; k++) {
        Tpic &v = g.view[k];
        InitPic(&v);
        CountPic(&v, PIC_GRE, UC, UR);
        v.row = g.table.p + k * nrows;
        for (size_t sr = 0; sr < nrows; sr++)
            v.row[sr] = g.rows.p + ((size_t)k * R + sr % R) * cols;
    }
    return PIC_OK;
}

// The opening (open) or closing of in by the list pts into out, through the
// ring: every output row as soon as the intermediate rows it reads are made.
// bytes: the plain passes over the base planes (PlainBytesSuffice holds).
static void RingOpenClose(const Tpic *in, Tpic *out, const int *pts, bool open, Ring &g,
                          bool bytes)
{
    int made = 0;  // intermediate rows 0 .. made - 1 are made
    if (bytes) {
        PlainRows first, second;
        BeginPlainRows(first, pts, !open);
        BeginPlainRows(second, pts, open);
        for (int r = 0; r <= UR1; r++) {
            for (int top = std::min(UR1, r + g.yhi); made <= top; made++)
                PlainRowOut(first, &in[XBASE], made, g.view[XBASE].row[made]);
            PlainRowOut(second, &g.view[XBASE], r, out[XBASE].row[r]);
            RowEncodeBytes(out[XBASE].row[r], out[XLOW].row[r], out[XHIGH].row[r], UC);
        }
        return;
    }
    ExtRows first, second;
    BeginExtRows(first, pts, !open);
    BeginExtRows(second, pts, open);
    for (int r = 0; r <= UR1; r++) {
        for (int top = std::min(UR1, r + g.yhi); made <= top; made++)
            ExtRowOut(first, in, made, g.view[XLOW].row[made], g.view[XBASE].row[made],
                      g.view[XHIGH].row[made]);
        ExtRowOut(second, g.view, r, out[XLOW].row[r], out[XBASE].row[r], out[XHIGH].row[r]);
    }
}

// ---- The four operators --------------------------------------------------------------------
// The two passes of an opening or closing share one list of reaching points.

// The extended opening (open) or closing of in into out through the ring.
static int ExtOpenClose(const Tpic *in, Tpic *out, const int *fs, bool open)
{
    if (UC <= 0 || UR <= 0)
        return PIC_BADARG;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    Ring g;
    int rc = AllocRing(g, pts, open);
    if (rc != PIC_OK)
        return rc;
    RingOpenClose(in, out, pts, open, g, PlainBytesSuffice(in, pts, open));
    return 0;
}

// A plane of the current size that shows one row for every row (view.row of
// the table's UR entries): the 0 planes of an 8-bit input, the unsaved planes
// of its result.
static void OneRowPlane(Tpic *view, unsigned char **table, unsigned char *row)
{
    InitPic(view);
    CountPic(view, PIC_GRE, UC, UR);
    view->row = table;
    for (int r = 0; r < UR; r++)
        table[r] = row;
}

// The extended opening or closing of the 8-bit in (low and high planes 0) into
// the 8-bit out (the base plane of the result).
static int OpenClose8(const Tpic *in, Tpic *out, const int *fs, bool open)
{
    if (UC <= 0 || UR <= 0)
        return PIC_BADARG;
    Scratch<unsigned char *> tables;
    Scratch<unsigned char> rows;
    const size_t cols = (size_t)UC, nrows = (size_t)UR;
    if (!Reserve(tables, 3 * nrows) || !Reserve(rows, 3 * cols))
        return PIC_NOMEM;
    memset(rows.p, 0, 3 * cols);
    Tpic x[3], y[3];
    x[XBASE] = *in;
    y[XBASE] = *out;
    OneRowPlane(&x[XLOW], tables.p, rows.p);  // the two 0 planes share a table
    x[XHIGH] = x[XLOW];
    OneRowPlane(&y[XLOW], tables.p + nrows, rows.p + cols);
    OneRowPlane(&y[XHIGH], tables.p + 2 * nrows, rows.p + 2 * cols);
    return ExtOpenClose(x, y, fs, open);
}

int f_opening8_c(const Tpic *in, Tpic *out, const int *fs)
{
    return OpenClose8(in, out, fs, true);
}

int f_closing8_c(const Tpic *in, Tpic *out, const int *fs)
{
    return OpenClose8(in, out, fs, false);
}

int f_opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    return ExtOpenClose(in, out, fs, true);
}

int f_closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    return ExtOpenClose(in, out, fs, false);
}

// The plain opening (erosion, then dilation) or closing (the other way round)
// through the scratch ypic.
static int PlainOpenClose(const Tpic *in, Tpic *out, const int *fs, bool open)
{
    Pypic = &ypic;
    int rc = AllocPic(Pypic, PIC_GRE, UC, UR);
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    PlainPass(in, Pypic, pts, !open);
    PlainPass(Pypic, out, pts, open);
    FreePic(Pypic);
    return 0;
}

int opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    return PlainOpenClose(in, out, fs, true);
}

int closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    return PlainOpenClose(in, out, fs, false);
}
