// setall.cpp - filling whole pictures and windows with one value.
//
// Defines ZeroPic, SetAllPic, SetAllWin and the window fills SetWinBIN,
// SetWinBIT2, SetWinBIT4, SetWinGRE and SetWinCLR.  A window is first clipped to
// the picture; packed rows are then changed byte by byte under a mask of the
// window's pixels, so the other pixels of shared bytes keep their bits.
#include "setall.h"

#include <cstring>

// The window's pixels inside the picture: columns c0 .. c1-1, rows r0 .. r1-1.
// False when none lie inside, when the picture is empty or of another type.
struct Clip {
    int c0, c1, r0, r1;
};

static bool ClipWindow(const Tpic *pic, const Twin *win, int type, Clip *k)
{
    if (!pic || !win || !pic->row || pic->type != type)
        return false;
    long long c0 = win->col0 > 0 ? win->col0 : 0;
    long long r0 = win->row0 > 0 ? win->row0 : 0;
    long long c1 = (long long)win->col0 + win->wcols;
    long long r1 = (long long)win->row0 + win->wrows;
    if (c1 > pic->ncols)
        c1 = pic->ncols;
    if (r1 > pic->nrows)
        r1 = pic->nrows;
    if (c0 >= c1 || r0 >= r1)
        return false;
    k->c0 = (int)c0;
    k->c1 = (int)c1;
    k->r0 = (int)r0;
    k->r1 = (int)r1;
    return true;
}

// Sets pixels c0 .. c1-1 of a packed row of `bits` bits per pixel to the
// matching bits of `pattern` (the value repeated over the byte).
static void FillPackedRow(unsigned char *row, int c0, int c1, int bits, unsigned char pattern)
{
    int per = 8 / bits;  // pixels per byte
    for (int b = c0 / per; b <= (c1 - 1) / per; b++) {
        int first = c0 > b * per ? c0 - b * per : 0;
        int last = c1 < (b + 1) * per ? c1 - b * per : per;  // one past the last pixel
        unsigned mask = ((1u << (last * bits)) - 1u) & ~((1u << (first * bits)) - 1u);
        row[b] = (unsigned char)((row[b] & ~mask) | (pattern & mask));
    }
}

// The value of a one-byte type repeated over a byte: the pattern that fills
// every pixel of the byte (type 1: any nonzero value is 1).
static unsigned char FillPattern(int type, unsigned char v)
{
    switch (type) {
    case PIC_BIN: return v ? 255 : 0;
    case PIC_BIT2: return (unsigned char)((v & 3) * 85);
    case PIC_BIT4: return (unsigned char)((v & 15) * 17);
    default: return v;  // PIC_GRE
    }
}

// Fills the window of a packed picture of type 1, 2 or 4 (its bits per pixel).
static void FillPackedWin(Tpic *pic, const Twin *win, int type, unsigned char value)
{
    Clip k;
    if (!ClipWindow(pic, win, type, &k))
        return;
    unsigned char pattern = FillPattern(type, value);
    for (int r = k.r0; r < k.r1; r++)
        FillPackedRow(pic->row[r], k.c0, k.c1, type, pattern);
}

int ZeroPic(Tpic *pic)
{
    if (!pic || !pic->row)
        return PIC_BADARG;
    memset(pic->row[0], 0, (size_t)pic->size);
    return PIC_OK;
}

int SetAllPic(Tpic *pic, const unsigned char *value)
{
    if (!pic || !pic->row || !value)
        return PIC_BADARG;
    switch (pic->type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4:
    case PIC_GRE:
        memset(pic->row[0], FillPattern(pic->type, value[0]), (size_t)pic->size);
        return PIC_OK;
    case PIC_CLR: {
        Twin all = {0, 0, pic->ncols, pic->nrows};
        SetWinCLR(pic, &all, value);
        return PIC_OK;
    }
    default: return PIC_BADARG;
    }
}

int SetAllWin(Tpic *pic, const Twin *win, const unsigned char *value)
{
    if (!pic || !pic->row || !win || !value)
        return PIC_BADARG;
    switch (pic->type) {
    case PIC_BIN: SetWinBIN(pic, win, value[0]); break;
    case PIC_BIT2: SetWinBIT2(pic, win, value[0]); break;
    case PIC_BIT4: SetWinBIT4(pic, win, value[0]); break;
    case PIC_GRE: SetWinGRE(pic, win, value[0]); break;
    case PIC_CLR: SetWinCLR(pic, win, value); break;
    default: return PIC_BADARG;
    }
    return PIC_OK;
}

void SetWinBIN(Tpic *pic, const Twin *win, unsigned char value)
{
    FillPackedWin(pic, win, PIC_BIN, value);
}

void SetWinBIT2(Tpic *pic, const Twin *win, unsigned char value)
{
    FillPackedWin(pic, win, PIC_BIT2, value);
}

void SetWinBIT4(Tpic *pic, const Twin *win, unsigned char value)
{
    FillPackedWin(pic, win, PIC_BIT4, value);
}

void SetWinGRE(Tpic *pic, const Twin *win, unsigned char value)
{
    Clip k;
    if (!ClipWindow(pic, win, PIC_GRE, &k))
        return;
    for (int r = k.r0; r < k.r1; r++)
        memset(pic->row[r] + k.c0, value, (size_t)(k.c1 - k.c0));
}

void SetWinCLR(Tpic *pic, const Twin *win, const unsigned char *value)
{
    Clip k;
    if (!value || !ClipWindow(pic, win, PIC_CLR, &k))
        return;
    for (int r = k.r0; r < k.r1; r++) {
        unsigned char *p = pic->row[r] + 3 * (long long)k.c0;
        for (int c = k.c0; c < k.c1; c++, p += 3) {
            p[0] = value[0];
            p[1] = value[1];
            p[2] = value[2];
        }
    }
}
