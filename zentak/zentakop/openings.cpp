// openings.cpp - opening and closing of zentak in both families: f_opening_c
// and f_closing_c (extended range, scratch wpic), opening_c and closing_c
// (plain, scratch ypic through Pypic).  Each runs two passes of dilation and
// erosion (passes.h) by one list of reaching points, through its scratch
// picture, which owns no storage between calls.  Where the extended range
// cannot change an opening or closing (PlainBytesSuffice), the extended ones
// run the plain passes on the base plane.
#include "zentakop.h"

#include "cursize.h"
#include "fnform.h"
#include "passes.h"

#include <vector>

Tpic wpic[3];
Tpic ypic;
Tpic *Pypic = &ypic;

// Allocates the three planes of wpic at the current size, low, base, high; on a
// failure releases what was allocated and passes the answer back.
static int AllocScratchPlanes()
{
    for (int k = 0; k < 3; k++) {
        int rc = AllocPic(&wpic[k], PIC_GRE, UC, UR);
        if (rc != PIC_OK) {
            for (int j = 0; j < 3; j++)
                FreePic(&wpic[j]);
            return rc;
        }
    }
    return PIC_OK;
}

static void FreeScratchPlanes()
{
    for (int k = 0; k < 3; k++)
        FreePic(&wpic[k]);
}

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

// The smallest and largest of the bytes b[0 .. n-1].
static inline void BlockRange(const unsigned char *__restrict b, int n, unsigned char *lo,
                              unsigned char *hi)
{
    unsigned char l = 255, h = 0;
    for (int c = 0; c < n; c++) {
        l = b[c] < l ? b[c] : l;
        h = b[c] > h ? b[c] : h;
    }
    *lo = l;
    *hi = h;
}

// Blocks of a row whose base bytes hold neither 0 nor 255 need no look at the
// low and high planes.
static const int RANGE_BLOCK = 64;

// The smallest and largest base byte over the current size; false when some
// value lies outside 0..255 (a nonzero low byte under base 0 or high byte
// under base 255).
static bool ByteRange(const Tpic *x, int *pmin, int *pmax)
{
    unsigned char lo = 255, hi = 0, bad = 0;
    const int n = UC1 + 1, rows = UR1 + 1;
    for (int r = 0; r < rows; r++) {
        const unsigned char *l = x[XLOW].row[r], *b = x[XBASE].row[r], *h = x[XHIGH].row[r];
        for (int c0 = 0; c0 < n; c0 += RANGE_BLOCK) {
            int m = n - c0 < RANGE_BLOCK ? n - c0 : RANGE_BLOCK;
            unsigned char blo, bhi;
            BlockRange(b + c0, m, &blo, &bhi);
            lo = blo < lo ? blo : lo;
            hi = bhi > hi ? bhi : hi;
            if (blo == 0 || bhi == 255)
                for (int c = c0; c < c0 + m; c++)
                    bad |= (unsigned char)((b[c] == 0 ? l[c] : 0) | (b[c] == 255 ? h[c] : 0));
        }
    }
    *pmin = lo;
    *pmax = hi;
    return bad == 0;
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

// The low and high planes of out as the extended encoding of its base plane
// writes them, where every value lies in 0..255: 0 under base 0 and 255.
static void EncodeByteValues(Tpic *out)
{
    const int n = UC1 + 1, rows = UR1 + 1;
    for (int r = 0; r < rows; r++) {
        const unsigned char *b = out[XBASE].row[r];
        unsigned char *l = out[XLOW].row[r], *h = out[XHIGH].row[r];
        for (int c0 = 0; c0 < n; c0 += RANGE_BLOCK) {
            int m = n - c0 < RANGE_BLOCK ? n - c0 : RANGE_BLOCK;
            unsigned char blo, bhi;
            BlockRange(b + c0, m, &blo, &bhi);
            if (blo == 0)
                for (int c = c0; c < c0 + m; c++)
                    l[c] = b[c] == 0 ? 0 : l[c];
            if (bhi == 255)
                for (int c = c0; c < c0 + m; c++)
                    h[c] = b[c] == 255 ? 0 : h[c];
        }
    }
}

// ---- The four operators --------------------------------------------------------------------
// The two passes of an opening or closing share one list of reaching points.

// The extended opening (open) or closing of in into out through wpic.
static int ExtOpenClose(const Tpic *in, Tpic *out, const int *fs, bool open)
{
    int rc = AllocScratchPlanes();
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    if (UC > 0 && UR > 0 && PlainBytesSuffice(in, pts, open)) {
        PlainPass(&in[XBASE], &wpic[XBASE], pts, !open);
        PlainPass(&wpic[XBASE], &out[XBASE], pts, open);
        EncodeByteValues(out);
    } else {
        ExtAnyPass(in, wpic, pts, !open);
        ExtAnyPass(wpic, out, pts, open);
    }
    FreeScratchPlanes();
    return 0;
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
