// passes/fnform.h - structuring functions in the form of the row passes, private
// to morphology/ (passes/fnform.cpp): points in the dilation form, runs of points of one
// row, the work a set of run lengths costs, and the checked scratch arrays
// that hold them (the passes fall back to plainer ones when these cannot be
// had, so nothing here throws).
//
// Both passes of a family are written as the dilation: output (r, c) takes the
// best candidate of the sources (r + y, c - x) with candidate source + w, best
// being the largest for the dilation and the smallest for the erosion, whose
// points are the mirror image (-x, -y) with weight -v.
#ifndef ZOV_MORPHOLOGY_FNFORM_H
#define ZOV_MORPHOLOGY_FNFORM_H

#include "morphology.h"
#include "rows/tuning.h"

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

// True when (r, c) lies inside size.
static inline bool Inside(Tsize size, long long r, long long c)
{
    return r >= 0 && r < size.nrows && c >= 0 && c < size.ncols;
}

// ---- Checked scratch arrays ---------------------------------------------------------
// At most cap elements of a plain record type from one malloc, freed with the
// owner; n of them in use.
template <class T>
struct Scratch {
    static_assert(std::is_trivially_copyable<T>::value, "a scratch array holds plain records");
    T *p = nullptr;
    size_t n = 0, cap = 0;
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { free(p); }
    T &operator[](size_t i) { return p[i]; }
    const T &operator[](size_t i) const { return p[i]; }
    T *begin() { return p; }
    T *end() { return p + n; }
    const T *begin() const { return p; }
    const T *end() const { return p + n; }
    bool empty() const { return n == 0; }
};

// Makes s an empty array with room for cap elements; false (s empty, without
// storage) when the memory cannot be had.
template <class T>
static bool Reserve(Scratch<T> &s, size_t cap)
{
    free(s.p);
    s.p = nullptr;
    s.n = s.cap = 0;
    if (cap > SIZE_MAX / sizeof(T))
        return false;
    s.p = (T *)malloc(cap > 0 ? cap * sizeof(T) : 1);
    if (s.p == nullptr)
        return false;
    s.cap = cap;
    return true;
}

// Appends x; the room was reserved.
template <class T>
static inline void Push(Scratch<T> &s, const T &x)
{
    s.p[s.n++] = x;
}

template <class T>
static inline void Swap(Scratch<T> &a, Scratch<T> &b)
{
    T *p = a.p;
    size_t n = a.n, cap = a.cap;
    a.p = b.p, a.n = b.n, a.cap = b.cap;
    b.p = p, b.n = n, b.cap = cap;
}

// ---- Points and runs --------------------------------------------------------------------

struct FnPoint {
    int x, y, w;
};

// A run of points of one row y, x = a .. a + len - 1, counted with one weight w.
struct FnRun {
    int y, a, len, w;
};

// The list that the whole-picture operators walk at size: the reaching points
// of fs, kept in keep, so that their work follows the distinct points in reach;
// fs itself when it is that list already, or when those cannot be had.
const int *Decisive(Tsize size, const int *fs, std::vector<int> &keep);

// A weight beyond -255 .. 255 decides as much as its bound does: with sources in
// 0..255, v >= 255 makes every candidate reach 255 and v <= -255 none pass 0.
static inline int ClampWeight(int v)
{
    return v < -255 ? -255 : (v > 255 ? 255 : v);
}

// The triple t in the dilation form: false when it never reaches inside size
// (a point with |x| > ncols - 1 or |y| > nrows - 1 has no source inside for
// any pixel).  The
// plain family's weights are cut to -255..255 (candidates s + w then cut to
// 0..255 give the definition's values); extended weights beyond EXT_WEIGHT
// become EXT_WEIGHT + 1, which the 16-bit passes refuse.
static inline bool FormPoint(Tsize size, const int *t, bool dilate, bool plain, FnPoint *p)
{
    const long long UC1 = size.ncols - 1LL, UR1 = size.nrows - 1LL;
    long long x = dilate ? (long long)t[0] : -(long long)t[0];
    long long y = dilate ? (long long)t[1] : -(long long)t[1];
    if (x < -UC1 || x > UC1 || y < -UR1 || y > UR1)
        return false;
    long long v = plain ? ClampWeight(t[2]) : t[2];
    if (!plain)
        v = v < -(long long)EXT_WEIGHT - 1
                ? -(long long)EXT_WEIGHT - 1
                : (v > (long long)EXT_WEIGHT + 1 ? (long long)EXT_WEIGHT + 1 : v);
    p->x = (int)x;
    p->y = (int)y;
    p->w = (int)(dilate ? v : -v);
    return true;
}

// The points of fs that reach inside size, in *pts, sorted by row and column, one
// per position with its best weight (the others can never win).  False when an
// extended weight is too large for 16-bit rows, or the memory for the points
// cannot be had.
bool GatherPoints(Tsize size, const int *fs, bool dilate, bool plain, Scratch<FnPoint> *pts);

// Covers the points by runs, in *runs sorted by row: for every point, the
// longest stretch of consecutive points of its row around it whose weights are
// as good as its own or better, counted with its weight.  False when the
// memory cannot be had.
bool MakeRuns(const Scratch<FnPoint> &pts, bool dilate, Scratch<FnRun> *runs);

// The runs, each longer one covered by two windows whose length is a power of
// two, in *out; false when the memory cannot be had.
bool PowerOfTwoRuns(const Scratch<FnRun> &runs, Scratch<FnRun> *out);

static inline int Log2Floor(int n)
{
    int k = 0;
    while ((2 << k) <= n)
        k++;
    return k;
}

// The columns of a strip whose `rows' rows, each of the strip and `reach'
// columns more, fit within `bytes': at least STRIP_MIN_COLS (a multiple of 32
// below the picture's width ncols), at most ncols.
static inline int StripColumns(int ncols, long long rows, long long reach, long long bytes)
{
    long long w = (bytes / (rows > 0 ? rows : 1) - reach) / 32 * 32;
    w = w > (long long)STRIP_MIN_COLS ? w : (long long)STRIP_MIN_COLS;
    return (int)(w < ncols ? w : ncols);
}

// Work per pixel of `calls' calls per output row of a strip of n columns
// (rows/tuning.h: TERM_ROW_COST).
static inline long long RowCallCost(long long calls, int n)
{
    return calls * TERM_ROW_COST / (n > 0 ? n : 1);
}

// Work per pixel of filling a cache slot for the m run lengths lens
// (ascending, distinct), in steps of one vector operation per element.
long long FillCost(const int *lens, size_t m);

#endif
