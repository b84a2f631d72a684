// recgray_plain.cpp - recgray_plain (recgray.h), the reconstruction as
// defined: a forward and a backward raster sweep, each J(p) := min(I(p), max of
// J(p) and its four neighbours already visited in that sweep), repeated until
// an iteration changes no pixel.  No queue and no memory of its own; its time
// follows the number of iterations.  recgray (recgray.cpp) must agree with it.
#include "recgray.h"

// One pixel of a sweep: J(p) := min(I(p), max of J(p) and its neighbours
// (r + dr, c + dc) for the four offsets given, those inside rows 0 .. ur1 and
// columns 0 .. uc1).  Answers whether J(p) changed.
static bool SweepPixel(const Tpic *mask, Tpic *marker, int r, int c, const int off[4][2], int uc1,
                       int ur1)
{
    int m = marker->row[r][c];
    for (int k = 0; k < 4; k++) {
        int rr = r + off[k][0], cc = c + off[k][1];
        if (rr >= 0 && rr <= ur1 && cc >= 0 && cc <= uc1 && marker->row[rr][cc] > m)
            m = marker->row[rr][cc];
    }
    int v = m < mask->row[r][c] ? m : mask->row[r][c];
    if (v == marker->row[r][c])
        return false;
    marker->row[r][c] = (unsigned char)v;
    return true;
}

// Whether pic is a filled 8-bit gray picture of at least `size`.
static bool Covers(const Tpic *pic, Tsize size)
{
    return pic && pic->row && pic->type == PIC_GRE && pic->ncols >= size.ncols &&
           pic->nrows >= size.nrows;
}

int recgray_plain(Tsize size, const Tpic *mask, Tpic *marker, int *iterations)
{
    if (size.ncols <= 0 || size.nrows <= 0 || !Covers(mask, size) || !Covers(marker, size))
        return PIC_BADARG;
    const int UC1 = size.ncols - 1, UR1 = size.nrows - 1;
    static const int forward[4][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}};
    static const int backward[4][2] = {{1, 1}, {1, 0}, {1, -1}, {0, 1}};
    int n = 0;
    bool changed;
    do {
        changed = false;
        n++;
        for (int r = 0; r <= UR1; r++)
            for (int c = 0; c <= UC1; c++)
                changed |= SweepPixel(mask, marker, r, c, forward, UC1, UR1);
        for (int r = UR1; r >= 0; r--)
            for (int c = UC1; c >= 0; c--)
                changed |= SweepPixel(mask, marker, r, c, backward, UC1, UR1);
    } while (changed);
    if (iterations)
        *iterations = n;
    return PIC_OK;
}
