// zentakop.cpp - the picture operators of zentak: grayscale dilation and erosion
// by a structuring function (plain 8-bit and extended-range families), opening
// and closing, the pixelwise operators and the 2:1 resampling operators.
//
// The single-pixel forms are the definitions.  The whole-picture forms give the
// same bytes row by row.  They first keep of the function only the points that
// can decide (ReachingPoints: the largest value at each offset, none out of
// reach of the picture); these are grouped into runs of one row
// (a flat function's rows into a few runs), each source row is reduced once into
// window rows (the best value over every run length), and an output row is the
// best of its terms, in the vector loops of rowkernels.cpp.  The cost grows with
// the runs of the function, not its points.
#include "zentakop.h"

#include "cursize.h"
#include "rowkernels.h"
#include "setall.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

Tpic wpic[3];
Tpic ypic;
Tpic *Pypic = &ypic;

// ---- Shared helpers ---------------------------------------------------------------

// Elements per fixed-length inner loop: a trip count known at compile time lets
// the vectoriser replace the whole inner loop.
enum { VBLK = 32 };

// Columns per accumulator chunk of the extended-range passes (a stack buffer,
// so that no pass allocates anything).
enum { XCHUNK = 1024 };

// True when (r, c) lies inside the current size.
static inline bool Inside(long long r, long long c)
{
    return r >= 0 && r <= UR1 && c >= 0 && c <= UC1;
}

// The output columns lo .. lo + n - 1 of the range [cb, ce) whose source column
// c + dc lies in 0 .. ncol - 1; n is 0 when there are none.
struct Span {
    int lo;
    int n;
};

static inline Span SourceSpan(int cb, int ce, long long dc, int ncol)
{
    long long lo = cb > -dc ? cb : -dc;
    long long hi = ce < ncol - dc ? ce : ncol - dc;
    Span s;
    s.lo = (int)(lo < hi ? lo : cb);
    s.n = (int)(lo < hi ? hi - lo : 0);
    return s;
}

// The value of an extended-range pixel from its three plane bytes: -255 .. 510.
static inline int DecodeExt(int low, int base, int high)
{
    return base == 0 ? -low : (base == 255 ? 255 + high : base);
}

// The value of pixel (r, c) of the extended-range picture x.
static inline int ReadExt(const Tpic *x, long long r, long long c)
{
    return DecodeExt(x[XLOW].row[r][c], x[XBASE].row[r][c], x[XHIGH].row[r][c]);
}

// Writes the value a into pixel (r, c) of the extended-range picture x, writing
// only the planes that the encoding names (values beyond the range wrap mod 256).
static inline void WriteExt(Tpic *x, int r, int c, int a)
{
    if (a <= 0) {
        x[XBASE].row[r][c] = 0;
        x[XLOW].row[r][c] = (unsigned char)(0u - (unsigned)a);
    } else if (a >= 255) {
        x[XBASE].row[r][c] = 255;
        x[XHIGH].row[r][c] = (unsigned char)((unsigned)a - 255u);
    } else {
        x[XBASE].row[r][c] = (unsigned char)a;
    }
}

// ---- Dilation and erosion, single pixel (the definitions) -----------------------------

int one_pixel_dil(int c, int r, const Tpic *in, const int *fs)
{
    int M = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r + t[1];
        long long sc = (long long)c - t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = (long long)in->row[sr][sc] + t[2];
        if (cand > M)
            M = cand > 255 ? 255 : (int)cand;
    }
    return M;
}

int one_pixel_ero(int c, int r, const Tpic *in, const int *fs)
{
    int M = 255;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r - t[1];
        long long sc = (long long)c + t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = (long long)in->row[sr][sc] - t[2];
        if (cand < M)
            M = cand < 0 ? 0 : (int)cand;
    }
    return M;
}

int f_one_pixel_dil(int c, int r, const Tpic *in, const int *fs)
{
    long long A = -255;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r + t[1];
        long long sc = (long long)c - t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = ReadExt(in, sr, sc) + (long long)t[2];
        if (cand > A)
            A = cand;
    }
    // Only weights within 510 of INT_MAX get here; 1024 less is stored alike.
    if (A > INT_MAX)
        A -= 1024;
    return (int)A;
}

int f_one_pixel_ero(int c, int r, const Tpic *in, const int *fs)
{
    long long A = 511;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        long long sr = (long long)r - t[1];
        long long sc = (long long)c + t[0];
        if (!Inside(sr, sc))
            continue;
        long long cand = ReadExt(in, sr, sc) - (long long)t[2];
        if (cand < A)
            A = cand;
    }
    // Only weights within 255 of INT_MAX get here; 1024 more is stored alike.
    if (A < INT_MIN)
        A += 1024;
    return (int)A;
}

// ---- Structuring functions in the form of the row passes ---------------------------------
// Both passes of a family are written as the dilation: output (r, c) takes the
// best candidate of the sources (r + y, c - x) with candidate source + w, best
// being the largest for the dilation and the smallest for the erosion, whose
// points are the mirror image (-x, -y) with weight -v.  A point with |x| > UC1 or
// |y| > UR1 has no source inside for any pixel and is left out.

struct FnPoint {
    int x, y, w;
};

bool ReachingPoints(const int *fs, std::vector<int> *out)
{
    out->clear();
    try {
        // (x, y, v) as in fs; a point at the offset of the one before it
        // (a repeated line) only raises that one's value.
        std::vector<FnPoint> pts;
        for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
            if (t[0] < -UC1 || t[0] > UC1 || t[1] < -UR1 || t[1] > UR1)
                continue;
            if (!pts.empty() && pts.back().x == t[0] && pts.back().y == t[1])
                pts.back().w = std::max(pts.back().w, t[2]);
            else
                pts.push_back(FnPoint{t[0], t[1], t[2]});
        }
        auto before = [](const FnPoint &a, const FnPoint &b) {
            if (a.y != b.y)
                return a.y < b.y;
            if (a.x != b.x)
                return a.x < b.x;
            return a.w > b.w;  // the largest value first
        };
        // A function converted from a picture comes in this order already.
        if (!std::is_sorted(pts.begin(), pts.end(), before))
            std::sort(pts.begin(), pts.end(), before);
        size_t k = 0;
        for (size_t i = 0; i < pts.size(); i++)
            if (k == 0 || pts[i].x != pts[k - 1].x || pts[i].y != pts[k - 1].y)
                pts[k++] = pts[i];
        out->reserve(3 * k + 3);
        for (size_t i = 0; i < k; i++)
            out->insert(out->end(), {pts[i].x, pts[i].y, pts[i].w});
        out->insert(out->end(), {FNSTR_END, FNSTR_END, FNSTR_END});
        return true;
    } catch (const std::bad_alloc &) {
        std::vector<int>().swap(*out);
        return false;
    }
}

// The list that the whole-picture operators walk: the reaching points of fs,
// kept in keep, so that their work follows the distinct points in reach; fs
// itself when those cannot be had.
static const int *Decisive(const int *fs, std::vector<int> &keep)
{
    return ReachingPoints(fs, &keep) ? keep.data() : fs;
}

// A run of points of one row y, x = a .. a + len - 1, counted with one weight w.
struct FnRun {
    int y, a, len, w;
};

// Weights of the extended-range passes that go through 16-bit rows: values
// stay within -255 - EXT_WEIGHT .. 510 + EXT_WEIGHT, and a source outside the
// picture, stored as -EXT_PAD (dilation) or EXT_PAD (erosion), can never win.
enum { EXT_WEIGHT = 15000, EXT_PAD = 16384 };

// A weight beyond -255 .. 255 decides as much as its bound does: with sources in
// 0..255, v >= 255 makes every candidate reach 255 and v <= -255 none pass 0.
static inline int ClampWeight(int v)
{
    return v < -255 ? -255 : (v > 255 ? 255 : v);
}

static inline int ClampByte(int t)
{
    t = t < 0 ? 0 : t;
    return t > 255 ? 255 : t;
}

// The triple t in the dilation form: false when it never reaches inside.  The
// plain family's weights are cut to -255..255 (candidates s + w then cut to
// 0..255 give the definition's values); extended weights beyond EXT_WEIGHT
// become EXT_WEIGHT + 1, which the 16-bit passes refuse.
static inline bool FormPoint(const int *t, bool dilate, bool plain, FnPoint *p)
{
    long long x = dilate ? (long long)t[0] : -(long long)t[0];
    long long y = dilate ? (long long)t[1] : -(long long)t[1];
    if (x < -UC1 || x > UC1 || y < -UR1 || y > UR1)
        return false;
    long long v = plain ? ClampWeight(t[2]) : t[2];
    if (!plain)
        v = std::max(-(long long)EXT_WEIGHT - 1, std::min((long long)EXT_WEIGHT + 1, v));
    p->x = (int)x;
    p->y = (int)y;
    p->w = (int)(dilate ? v : -v);
    return true;
}

// The points of fs that reach inside, sorted by row and column, one per position
// with its best weight (the others can never win).  False when an extended
// weight is too large for 16-bit rows.
static bool GatherPoints(const int *fs, bool dilate, bool plain, std::vector<FnPoint> &pts)
{
    pts.clear();
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint p;
        if (!FormPoint(t, dilate, plain, &p))
            continue;
        if (!plain && (p.w < -EXT_WEIGHT || p.w > EXT_WEIGHT))
            return false;
        pts.push_back(p);
    }
    std::sort(pts.begin(), pts.end(), [dilate](const FnPoint &a, const FnPoint &b) {
        if (a.y != b.y)
            return a.y < b.y;
        if (a.x != b.x)
            return a.x < b.x;
        return dilate ? a.w > b.w : a.w < b.w;  // the best weight first
    });
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); i++)
        if (k == 0 || pts[i].x != pts[k - 1].x || pts[i].y != pts[k - 1].y)
            pts[k++] = pts[i];
    pts.resize(k);
    return true;
}

// Covers the points by runs: for every point, the longest stretch of
// consecutive points of its row around it whose weights are as good as its own
// or better, counted with its weight.  The best of the runs' candidates equals
// the best of the points' candidates: each point lies in its own run with its
// own weight, and a run only lowers (dilation) or raises (erosion) the weights
// of the points it spans.  Runs come sorted by row.
static void MakeRuns(const std::vector<FnPoint> &pts, bool dilate, std::vector<FnRun> &runs)
{
    runs.clear();
    std::vector<int> lo(pts.size()), hi(pts.size()), stack;
    auto worse = [dilate](int a, int b) { return dilate ? a < b : a > b; };  // weight a worse than b
    size_t s0 = 0;
    while (s0 < pts.size()) {
        // A stretch of consecutive points of one row: s0 .. s1 - 1.
        size_t s1 = s0 + 1;
        while (s1 < pts.size() && pts[s1].y == pts[s0].y && pts[s1].x == pts[s1 - 1].x + 1)
            s1++;
        // Nearest worse point on each side, by a monotone stack.
        stack.clear();
        for (size_t i = s0; i < s1; i++) {
            while (!stack.empty() && !worse(pts[stack.back()].w, pts[i].w))
                stack.pop_back();
            lo[i] = stack.empty() ? (int)s0 : stack.back() + 1;
            stack.push_back((int)i);
        }
        stack.clear();
        for (size_t i = s1; i-- > s0;) {
            while (!stack.empty() && !worse(pts[stack.back()].w, pts[i].w))
                stack.pop_back();
            hi[i] = stack.empty() ? (int)s1 - 1 : stack.back() - 1;
            stack.push_back((int)i);
        }
        size_t first = runs.size();
        for (size_t i = s0; i < s1; i++)
            runs.push_back(FnRun{pts[i].y, pts[lo[i]].x, hi[i] - lo[i] + 1, pts[i].w});
        // Points of equal weight within one stretch give the same run.
        std::sort(runs.begin() + first, runs.end(), [](const FnRun &a, const FnRun &b) {
            return a.a != b.a ? a.a < b.a : (a.len != b.len ? a.len < b.len : a.w < b.w);
        });
        runs.erase(std::unique(runs.begin() + first, runs.end(),
                               [](const FnRun &a, const FnRun &b) {
                                   return a.a == b.a && a.len == b.len && a.w == b.w;
                               }),
                   runs.end());
        s0 = s1;
    }
}

// Window lengths up to this are reduced straight from the source row.
enum { DIRECT_LEN = 4 };

static inline int Log2Floor(int n)
{
    int k = 0;
    while ((2 << k) <= n)
        k++;
    return k;
}

// ---- A cache of window rows -------------------------------------------------------------
// For every source row that the current output row needs, the padded source row
// reduced over windows: W_L[j] is the best of columns j - L + 1 .. j, for every
// run length L of the function, columns outside the picture holding a value
// that never wins (padding).  Built from the doubling levels T_k (windows of
// 2^k): T_k[j] = best(T_(k-1)[j], T_(k-1)[j - 2^(k-1)]), and W_L = best(T_k[j],
// T_k[j - L + 2^k]) with 2^k <= L < 2^(k+1).  Slot s holds source row sr with
// sr mod S = s; S covers the rows between the lowest and highest y.
template <typename T>
struct WindowCache {
    bool best_max;
    T pad;
    int S;     // slots
    int m;     // window rows per slot: one per distinct run length
    int K;     // top doubling level
    int Wd;    // elements per row
    int cmin;  // column of element 0
    int cmax;  // the last column that a term reads
    std::vector<int> lens;  // the distinct lengths, ascending
    std::vector<T> mem;     // S * m rows
    std::vector<T> lev;     // level rows 0 .. K (0: the padded source row)
    std::vector<int> slot;  // the slot of every source row
    T *SlotBase(int sr) { return mem.data() + (size_t)slot[sr] * m * Wd; }
    T *Slot(int sr, int li) { return SlotBase(sr) + (size_t)li * Wd; }
    int LenIndex(int len) const { return (int)(std::lower_bound(lens.begin(), lens.end(), len) - lens.begin()); }
};

// Bytes that a cache may hold: a quarter of a byte per pixel, at least 1 MiB.
static long long CacheLimit()
{
    long long quarter = (long long)UC * UR / 4;
    return quarter > (1LL << 20) ? quarter : (1LL << 20);
}

// Lays the cache out for the runs (sorted by row) and reserves its rows; acc_cols
// is the number of output columns that the term loops read (rounded up).  False
// when the cache would be larger than CacheLimit.
template <typename T>
static bool PlanCache(WindowCache<T> &wc, const std::vector<FnRun> &runs, bool best_max, T pad, int acc_cols)
{
    wc.best_max = best_max;
    wc.pad = pad;
    wc.lens.clear();
    long long cmin = 0, amin = LLONG_MAX;
    int ymin = runs.front().y, ymax = runs.back().y;
    for (const FnRun &q : runs) {
        wc.lens.push_back(q.len);
        cmin = std::min(cmin, -(long long)(q.a + q.len - 1));
        amin = std::min(amin, (long long)q.a);
    }
    std::sort(wc.lens.begin(), wc.lens.end());
    wc.lens.erase(std::unique(wc.lens.begin(), wc.lens.end()), wc.lens.end());
    long long cmax = std::max((long long)UC1, acc_cols - 1 - amin);
    long long wd = (cmax - cmin + 1 + 15) / 16 * 16;
    wc.S = std::min(ymax - ymin + 1, UR);
    wc.m = (int)wc.lens.size();
    wc.K = wc.lens.back() > DIRECT_LEN ? Log2Floor(wc.lens.back()) : 0;
    long long bytes = ((long long)wc.S * wc.m + wc.K + 1) * wd * (long long)sizeof(T);
    if (bytes > CacheLimit())
        return false;
    wc.Wd = (int)wd;
    wc.cmin = (int)cmin;
    wc.cmax = (int)cmax;
    wc.mem.assign((size_t)wc.S * wc.m * wd, pad);
    wc.lev.assign((size_t)(wc.K + 1) * wd, pad);
    wc.slot.resize((size_t)UR);
    for (int sr = 0; sr < UR; sr++)
        wc.slot[sr] = sr % wc.S;
    return true;
}

static inline void Pair(bool best_max, uint8_t *d, const uint8_t *a, const uint8_t *b, long n)
{
    RowPair8(best_max, d, a, b, n);
}

static inline void Pair(bool best_max, int16_t *d, const int16_t *a, const int16_t *b, long n)
{
    RowPair16(best_max, d, a, b, n);
}

// The padded source row sr in the cache's element type: plain bytes, or the
// decoded values of the three planes.
static inline void LoadSource(uint8_t *dst, const Tpic *in, int sr)
{
    memcpy(dst, in->row[sr], (size_t)UC);
}

static inline void LoadSource(int16_t *dst, const Tpic *in, int sr)
{
    RowDecode(dst, in[XLOW].row[sr], in[XBASE].row[sr], in[XHIGH].row[sr], UC);
}

// dst[j] = best of src[j - L + 1 .. j] over the row, 2 <= L <= DIRECT_LEN; the
// first L - 1 elements, whose windows reach before the row, are copied.
static inline void WindowStep(bool best_max, uint8_t *dst, const uint8_t *src, int L, int n)
{
    int h = std::min(L - 1, n);
    memcpy(dst, src, (size_t)h);
    RowWindow8(best_max, dst + h, src + h, L, n - h);
}

static inline void WindowStep(bool best_max, int16_t *dst, const int16_t *src, int L, int n)
{
    int h = std::min(L - 1, n);
    memcpy(dst, src, (size_t)h * sizeof(int16_t));
    RowWindow16(best_max, dst + h, src + h, L, n - h);
}

// The window row W_L (element b: column cmin + b) of the source row src, padded
// with pad, straight from the source: the columns whose windows lie inside
// through the vector loop, the few others one by one.
static void DirectWindows(bool best_max, uint8_t *dst, const uint8_t *src, int L, int cmin, int cmax, uint8_t pad)
{
    const int jlo = L - 1, jhi = UC1;  // windows inside the row
    for (int j = cmin; j <= cmax; j++) {
        uint8_t *d = dst + (j - cmin);
        if (j == jlo && jlo <= jhi) {
            RowWindow8(best_max, d, src + jlo, L, jhi - jlo + 1);
            j = jhi;
        } else if (j < 0 || j - L + 1 > UC1) {
            *d = pad;
        } else {
            uint8_t v = pad;
            for (int k = std::max(0, j - L + 1); k <= std::min(j, UC1); k++)
                v = best_max ? std::max(v, src[k]) : std::min(v, src[k]);
            *d = v;
        }
    }
}

// dst[j] = best(src[j], src[j - sh]) over the row, sh >= 1; the first sh
// elements, whose windows reach before the row, are copied (no run reads them).
template <typename T>
static void ShiftStep(bool best_max, T *dst, const T *src, int sh, int n)
{
    sh = std::min(sh, n);
    memcpy(dst, src, (size_t)sh * sizeof(T));
    Pair(best_max, dst + sh, src + sh, src, n - sh);
}

// Fills the slot of source row sr.  Short windows (up to DIRECT_LEN) are
// taken straight from the padded row, longer ones through the levels; a level
// that is itself a window row of the function is built in its slot row.
template <typename T>
static void FillSlot(WindowCache<T> &wc, const Tpic *in, int sr)
{
    const int Wd = wc.Wd;
    const bool has1 = wc.lens.front() == 1;
    if (sizeof(T) == 1 && !has1 && wc.K == 0) {
        // Plain rows with short windows only: no padded copy is needed.
        for (int li = 0; li < wc.m; li++)
            DirectWindows(wc.best_max, (uint8_t *)wc.Slot(sr, li), in->row[sr], wc.lens[li], wc.cmin, wc.cmax,
                          (uint8_t)wc.pad);
        return;
    }
    T *t0 = has1 ? wc.Slot(sr, 0) : wc.lev.data();
    // Padding before and after the row's own columns.
    int c0 = -wc.cmin;
    std::fill(t0, t0 + c0, wc.pad);
    LoadSource(t0 + c0, in, sr);
    std::fill(t0 + c0 + UC, t0 + Wd, wc.pad);
    const T *lv[32];
    lv[0] = t0;
    for (int k = 1; k <= wc.K; k++) {
        int li = wc.LenIndex(1 << k);
        T *d = li < wc.m && wc.lens[li] == (1 << k) ? wc.Slot(sr, li) : wc.lev.data() + (size_t)k * Wd;
        ShiftStep(wc.best_max, d, lv[k - 1], 1 << (k - 1), Wd);
        lv[k] = d;
    }
    for (int li = has1 ? 1 : 0; li < wc.m; li++) {
        int L = wc.lens[li];
        if (wc.K > 0 && (L & (L - 1)) == 0)
            continue;  // a level, built above
        T *d = wc.Slot(sr, li);
        if (L <= DIRECT_LEN) {
            WindowStep(wc.best_max, d, t0, L, Wd);
        } else {
            int k = Log2Floor(L);
            ShiftStep(wc.best_max, d, lv[k], L - (1 << k), Wd);
        }
    }
}

// Work per pixel of filling a slot for the run lengths lens (ascending), in
// steps of one vector operation per element: a step per doubling level up to
// the longest window beyond DIRECT_LEN, a step per other long window, L - 1 per
// short window of length L.  (The plain family adds the copy of the row, but
// not when all its windows are short.)
static long long FillCost(const std::vector<int> &lens)
{
    int K = lens.back() > DIRECT_LEN ? Log2Floor(lens.back()) : 0;
    long long c = K;
    for (int L : lens)
        if (L > 1 && !(K > 0 && (L & (L - 1)) == 0))
            c += L <= DIRECT_LEN ? L - 1 : 1;
    return c;
}

// The runs, each longer one covered by two windows whose length is a power of
// two (2^k <= len < 2^(k+1)): from the start and up to the end of the run.
// The window rows are then the doubling levels alone.
static std::vector<FnRun> PowerOfTwoRuns(const std::vector<FnRun> &runs)
{
    std::vector<FnRun> out;
    for (const FnRun &q : runs) {
        int p = 1 << Log2Floor(q.len);
        out.push_back(FnRun{q.y, q.a, p, q.w});
        if (p != q.len)
            out.push_back(FnRun{q.y, q.a + q.len - p, p, q.w});
    }
    return out;
}

// Chooses how the terms of a function (its points, gathered) are written: as
// runs, as runs in windows of powers of two (fewer window rows to keep), or as
// single points, the form of least work per pixel among those whose cache
// fits, if that work is below `below'.  per is the work of one term, copy that
// of copying a source row.  False when no form qualifies.
template <typename T>
static bool ChooseTerms(const std::vector<FnPoint> &pts, bool dilate, long long per, long long copy, long long below,
                        T pad, int acc_cols, WindowCache<T> &wc, std::vector<FnRun> &terms)
{
    std::vector<FnRun> forms[3];
    MakeRuns(pts, dilate, forms[0]);
    forms[1] = PowerOfTwoRuns(forms[0]);
    for (const FnPoint &p : pts)
        forms[2].push_back(FnRun{p.y, p.x, 1, p.w});
    long long cost[3];
    for (int f = 0; f < 3; f++) {
        std::vector<int> lens;
        for (const FnRun &q : forms[f])
            lens.push_back(q.len);
        std::sort(lens.begin(), lens.end());
        lens.erase(std::unique(lens.begin(), lens.end()), lens.end());
        bool direct = lens.front() > 1 && lens.back() <= DIRECT_LEN;
        cost[f] = per * (long long)forms[f].size() + FillCost(lens) + (direct ? 0 : copy);
    }
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&cost](int a, int b) { return cost[a] < cost[b]; });
    for (int f : order)
        if (cost[f] < below && PlanCache<T>(wc, forms[f], dilate, pad, acc_cols)) {
            terms.swap(forms[f]);
            return true;
        }
    return false;
}

// Where the runs' window rows start within a slot: element c of run i's row
// for output row r, W_len[c - a] of source row r + y, is SlotBase(r + y)[off[i]
// + c] (c from 0 up).
template <typename T>
static std::vector<size_t> RunOffsets(const WindowCache<T> &wc, const std::vector<FnRun> &runs)
{
    std::vector<size_t> off(runs.size());
    for (size_t i = 0; i < runs.size(); i++)
        off[i] = (size_t)wc.LenIndex(runs[i].len) * wc.Wd + (size_t)(-runs[i].a - wc.cmin);
    return off;
}

// The runs whose source row r + y lies inside: runs[*b .. *e).
static inline void RowsInside(const std::vector<FnRun> &runs, int r, size_t *b, size_t *e)
{
    *b = (size_t)(std::lower_bound(runs.begin(), runs.end(), -r, [](const FnRun &q, int y) { return q.y < y; }) -
                  runs.begin());
    *e = (size_t)(std::upper_bound(runs.begin(), runs.end(), UR1 - r, [](int y, const FnRun &q) { return y < q.y; }) -
                  runs.begin());
}

// ---- Plain family, whole picture ----------------------------------------------------
// Each output row starts at the pass's start value (0 or 255).  The interior,
// the columns where every term has a source inside, goes through the vector
// loops when it holds ROW_STEP columns or more; the border columns go term by
// term over the span of columns where the term has a source inside.  A function
// whose weights all agree (a flat one) takes the best raw source value in the
// interior and adds the weight once.

// Saturating byte arithmetic, w in 0..255: s + w cut to 255 (lim = 255 - w),
// and s - w raised to 0.  Written so that the loops stay in bytes.
static inline unsigned char AddCut(unsigned char s, unsigned char w, unsigned char lim)
{
    return s > lim ? (unsigned char)255 : (unsigned char)(s + w);
}

static inline unsigned char SubRaise(unsigned char s, unsigned char w)
{
    return s < w ? (unsigned char)0 : (unsigned char)(s - w);
}

// One term over a span: acc[i] = max (Dilate) or min of acc[i] and the
// candidate src[i] + w (Add) or src[i] - w, brought into 0..255.  Keeping the
// running value cut to 0..255 gives the same result as cutting at the end,
// since the cut commutes with max and min.  acc is a row of the output and
// src a row of a different picture or of the cache, so the two never overlap.
template <bool Dilate, bool Add>
static inline unsigned char PlainStep(unsigned char acc, unsigned char s, unsigned char w, unsigned char lim)
{
    unsigned char t = Add ? AddCut(s, w, lim) : SubRaise(s, w);
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

template <bool Dilate, bool Add>
static void PlainRow(unsigned char *__restrict acc, const unsigned char *__restrict src, int n, int w)
{
    const unsigned char ww = (unsigned char)w;
    const unsigned char lim = (unsigned char)(255 - w);
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            acc[i + k] = PlainStep<Dilate, Add>(acc[i + k], src[i + k], ww, lim);
    for (; i < n; i++)
        acc[i] = PlainStep<Dilate, Add>(acc[i], src[i], ww, lim);
}

// acc[i] = best of acc[i] and the candidate src[i] + w, w in -255..255.
static void PlainSpan(bool best_max, unsigned char *acc, const unsigned char *src, int n, int w)
{
    if (best_max) {
        if (w >= 0)
            PlainRow<true, true>(acc, src, n, w);
        else
            PlainRow<true, false>(acc, src, n, -w);
    } else {
        if (w >= 0)
            PlainRow<false, true>(acc, src, n, w);
        else
            PlainRow<false, false>(acc, src, n, -w);
    }
}

// The interior of a plain pass, columns cl .. cl + ni - 1 (ni 0 when fewer than
// ROW_STEP), for terms whose largest offset a (of a point: x) is amax and whose
// smallest end a + len - 1 is emin.
struct Interior {
    int cl, ni;
};

static Interior PlainInterior(long long amax, long long emin)
{
    long long cl = std::max(0LL, amax);
    long long cr = std::min((long long)UC1, UC1 + emin);
    Interior in;
    in.cl = (int)std::min(cl, (long long)UC);
    in.ni = cr - cl + 1 >= ROW_STEP ? (int)(cr - cl + 1) : 0;
    return in;
}

// One term over the border columns of output row o: the columns c where the
// term's window (source columns c - a - len + 1 .. c - a, read through src0,
// the window row's element for column 0) has a source inside.
static void PlainBorders(bool best_max, unsigned char *o, const unsigned char *src0, int a, int len, int w,
                         Interior ir)
{
    if (ir.cl == 0 && ir.ni == UC)
        return;
    const long long first = std::max(0LL, (long long)a);
    const long long last = std::min((long long)UC1, (long long)UC1 + a + len - 1);
    const long long reg[2][2] = {{0, ir.cl - 1}, {(long long)ir.cl + ir.ni, UC1}};
    for (const auto &g : reg) {
        long long lo = std::max(first, g[0]), hi = std::min(last, g[1]);
        if (hi - lo >= 16) {
            PlainSpan(best_max, o + lo, src0 + (lo - a), (int)(hi - lo + 1), w);
            continue;
        }
        // A few columns (the usual border): one by one.
        for (long long c = lo; c <= hi; c++) {
            int t = ClampByte(src0[c - a] + w);
            o[c] = (unsigned char)(best_max ? std::max((int)o[c], t) : std::min((int)o[c], t));
        }
    }
}

// The terms of one output row for the vector loops over the interior, gathered
// in chunks on the stack.  A flat function's interior is written by its first
// chunk and finished (weight added) by its last; otherwise the interior starts
// at the start value and every chunk updates it.
enum { TERM_CHUNK = 64 };

struct PlainChunk {
    RowTerm8 add[TERM_CHUNK], sub[TERM_CHUNK];
    const uint8_t *raw[TERM_CHUNK];
    int nadd, nsub, nraw;
    bool best_max, flat;
    int w;          // the weight of a flat function
    uint8_t *acc;   // the interior of the output row
    int ni;         // its columns
    bool written;   // the interior holds the best of the terms so far
};

static void FlushChunk(PlainChunk &ch, bool fin)
{
    if (ch.nraw > 0) {
        RowTerms8(ch.best_max, ch.acc, ch.ni, ch.raw, ch.nraw, !ch.written, fin && ch.w != 0, ch.w);
        ch.written = true;
    }
    if (ch.nadd + ch.nsub > 0)
        RowWeighted8(ch.best_max, ch.acc, ch.ni, ch.add, ch.nadd, ch.sub, ch.nsub);
    ch.nadd = ch.nsub = ch.nraw = 0;
}

// Starts output row o: the border columns (and for a function that is not flat
// the interior too) at the start value.
static void BeginRow(PlainChunk &ch, unsigned char *o, Interior ir, int start)
{
    ch.acc = o + ir.cl;
    ch.ni = ir.ni;
    ch.written = false;
    ch.nadd = ch.nsub = ch.nraw = 0;
    if (ch.flat) {
        if (ir.cl > 0)
            memset(o, start, (size_t)ir.cl);
        if (ir.cl + ir.ni < UC)
            memset(o + ir.cl + ir.ni, start, (size_t)(UC - ir.cl - ir.ni));
    } else {
        memset(o, start, (size_t)UC);
    }
}

// Adds the term whose source for the first interior column is src.  A full
// chunk is flushed before the term goes in, so the last chunk of a row that a
// term reached is never empty and finishes a flat interior.
static void AddTerm(PlainChunk &ch, const uint8_t *src, int w)
{
    if (ch.ni == 0)
        return;
    if (ch.nraw == TERM_CHUNK || ch.nadd == TERM_CHUNK || ch.nsub == TERM_CHUNK)
        FlushChunk(ch, false);
    if (ch.flat) {
        ch.raw[ch.nraw++] = src;
    } else if (w >= 0) {
        ch.add[ch.nadd++] = RowTerm8{src, (uint8_t)(255 - w), (uint8_t)w};
    } else {
        ch.sub[ch.nsub++] = RowTerm8{src, (uint8_t)(-w), (uint8_t)(-w)};
    }
}

// Ends the row: the last chunk, and the start value for a flat interior that
// no term reached.
static void EndRow(PlainChunk &ch, int start)
{
    if (ch.ni == 0)
        return;
    FlushChunk(ch, true);
    if (ch.flat && !ch.written)
        memset(ch.acc, start, (size_t)ch.ni);
}

// The pass point by point, straight from the triple list and the input rows;
// it allocates nothing.
static void PlainPointPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    const int start = dilate ? 0 : 255;
    long long xmin = LLONG_MAX, xmax = LLONG_MIN;
    PlainChunk ch;
    ch.best_max = dilate;
    ch.flat = true;
    ch.w = 0;
    int npts = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint p;
        if (!FormPoint(t, dilate, true, &p))
            continue;
        xmin = std::min(xmin, (long long)p.x);
        xmax = std::max(xmax, (long long)p.x);
        if (npts++ == 0)
            ch.w = p.w;
        ch.flat = ch.flat && p.w == ch.w;
    }
    Interior ir = npts > 0 ? PlainInterior(xmax, xmin) : Interior{0, 0};
    for (int r = 0; r <= UR1; r++) {
        unsigned char *o = out->row[r];
        BeginRow(ch, o, ir, start);
        for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
            FnPoint p;
            if (!FormPoint(t, dilate, true, &p) || r + p.y < 0 || r + p.y > UR1)
                continue;
            const unsigned char *row = in->row[r + p.y];
            PlainBorders(dilate, o, row, p.x, 1, p.w, ir);
            AddTerm(ch, row + (ir.cl - p.x), p.w);
        }
        EndRow(ch, start);
    }
}

// The pass run by run through a cache of window rows, when the function's runs
// cost less than its points.  False (nothing written) when it does not pay or
// the cache cannot be had.
static bool PlainRunPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    try {
        std::vector<FnPoint> pts;
        std::vector<FnRun> runs;
        GatherPoints(fs, dilate, true, pts);
        if (pts.empty())
            return false;
        bool flat = true;
        for (const FnPoint &p : pts)
            flat = flat && p.w == pts[0].w;
        // Work per pixel: a term costs 1 (flat) or 3 vector steps; the pass
        // point by point reads the input rows as they are and, measured, beats
        // runs of a function that is not flat unless they halve the work.
        long long per = flat ? 1 : 3;
        long long below = per * (long long)pts.size() / (flat ? 1 : 2);
        WindowCache<uint8_t> wc;
        if (!ChooseTerms<uint8_t>(pts, dilate, per, 1, below, (uint8_t)(dilate ? 0 : 255), UC, wc, runs))
            return false;
        long long amax = LLONG_MIN, emin = LLONG_MAX;
        for (const FnRun &q : runs) {
            amax = std::max(amax, (long long)q.a);
            emin = std::min(emin, (long long)q.a + q.len - 1);
        }
        Interior ir = PlainInterior(amax, emin);
        std::vector<size_t> off = RunOffsets(wc, runs);
        const int start = dilate ? 0 : 255;
        int next = std::max(0, runs.front().y);  // next source row to fill
        PlainChunk ch;
        ch.best_max = dilate;
        ch.flat = flat;
        ch.w = pts[0].w;
        for (int r = 0; r <= UR1; r++) {
            for (int top = std::min(UR1, r + runs.back().y); next <= top; next++)
                FillSlot(wc, in, next);
            unsigned char *o = out->row[r];
            BeginRow(ch, o, ir, start);
            size_t b, e;
            RowsInside(runs, r, &b, &e);
            const uint8_t *base = nullptr;
            for (size_t i = b; i < e; i++) {
                const FnRun &q = runs[i];
                if (i == b || q.y != runs[i - 1].y)
                    base = wc.SlotBase(r + q.y);
                const unsigned char *p = base + off[i];  // p[c] = W[c - q.a]
                PlainBorders(dilate, o, p + q.a, q.a, q.len, q.w, ir);
                AddTerm(ch, p + ir.cl, q.w);
            }
            EndRow(ch, start);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// A plain pass by a list of reaching points (or any list: the passes take
// every point as it comes).
static void PlainPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    if (UC <= 0 || UR <= 0)
        return;
    if (!PlainRunPass(in, out, fs, dilate))
        PlainPointPass(in, out, fs, dilate);
}

int dilation_c(const Tpic *in, Tpic *out, const int *fs)
{
    std::vector<int> keep;
    if (UC > 0 && UR > 0)
        PlainPass(in, out, Decisive(fs, keep), true);
    return 0;
}

int erosion_c(const Tpic *in, Tpic *out, const int *fs)
{
    std::vector<int> keep;
    if (UC > 0 && UR > 0)
        PlainPass(in, out, Decisive(fs, keep), false);
    return 0;
}

// ---- Extended-range family, whole picture ---------------------------------------------
// The main pass decodes every source row once into 16-bit values, padded with a
// value that never wins, and takes the best of the terms (runs or single
// points) over whole rows.  Functions with larger weights, or whose cache would
// be too large, go through the direct pass below: the running value of a chunk
// of output columns in an accumulator row of type T, int16_t when every weight
// lies in -32000..32000, int32_t when every weight lies within 2^30; other
// functions go pixel by pixel through the definitions.

static bool ExtCachedPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    try {
        std::vector<FnPoint> pts;
        std::vector<FnRun> runs;
        if (!GatherPoints(fs, dilate, false, pts))
            return false;
        const int16_t start = (int16_t)(dilate ? -255 : 511);
        const long acc_cols = std::max((long)UC, (long)ROW_STEP);  // columns the term loop works out
        std::vector<int16_t> acc((size_t)acc_cols);
        if (pts.empty()) {
            std::fill(acc.begin(), acc.end(), start);
            for (int r = 0; r <= UR1; r++)
                RowEncode(out[XLOW].row[r], out[XBASE].row[r], out[XHIGH].row[r], acc.data(), UC);
            return true;
        }
        const int16_t pad = (int16_t)(dilate ? -EXT_PAD : EXT_PAD);
        WindowCache<int16_t> wc;
        if (!ChooseTerms<int16_t>(pts, dilate, 1, 0, LLONG_MAX, pad, (int)acc_cols, wc, runs))
            return false;
        std::vector<size_t> off = RunOffsets(wc, runs);
        std::vector<const int16_t *> src(runs.size());
        std::vector<int16_t> w(runs.size());
        int next = std::max(0, runs.front().y);  // next source row to fill
        for (int r = 0; r <= UR1; r++) {
            for (int top = std::min(UR1, r + runs.back().y); next <= top; next++)
                FillSlot(wc, in, next);
            size_t b, e;
            RowsInside(runs, r, &b, &e);
            int nt = 0;
            const int16_t *base = nullptr;
            for (size_t i = b; i < e; i++) {
                if (i == b || runs[i].y != runs[i - 1].y)
                    base = wc.SlotBase(r + runs[i].y);
                src[nt] = base + off[i];
                w[nt++] = (int16_t)runs[i].w;
            }
            std::fill(acc.begin(), acc.end(), start);
            RowTerms16(dilate, acc.data(), acc_cols, src.data(), w.data(), nt);
            RowEncode(out[XLOW].row[r], out[XBASE].row[r], out[XHIGH].row[r], acc.data(), UC);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// ---- The direct extended pass ----------------------------------------------------------

// Which accumulator a function needs: 16, 32, or 0 for the definitions.
static int AccumulatorBits(const int *fs)
{
    int bits = 16;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        int v = t[2];
        if (v < -(1 << 30) || v > (1 << 30))
            return 0;
        if (v < -32000 || v > 32000)
            bits = 32;
    }
    return bits;
}

// The value of a source pixel in the accumulator's type: the low and high bytes
// are first masked in 8 bits (kept only under base 0 and base 255), then
// widened once; this keeps the loops narrow.
template <typename T>
static inline T ExtValue(unsigned char low, unsigned char base, unsigned char high)
{
    unsigned char ml = (unsigned char)(0u - (unsigned)(base == 0));
    unsigned char mh = (unsigned char)(0u - (unsigned)(base == 255));
    return (T)((T)base + (T)(high & mh) - (T)(low & ml));
}

// One point over a span: acc[i] = max (Dilate) of acc[i] and value + v, or
// min of acc[i] and value - v.  acc is a stack buffer; the planes are only read.
template <typename T, bool Dilate>
static inline T ExtStep(T acc, unsigned char low, unsigned char base, unsigned char high, T v)
{
    T t = Dilate ? (T)(ExtValue<T>(low, base, high) + v) : (T)(ExtValue<T>(low, base, high) - v);
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

template <typename T, bool Dilate>
static void ExtRow(T *__restrict acc, const unsigned char *__restrict lo, const unsigned char *__restrict ba,
                   const unsigned char *__restrict hi, int n, int v)
{
    const T vv = (T)v;
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            acc[i + k] = ExtStep<T, Dilate>(acc[i + k], lo[i + k], ba[i + k], hi[i + k], vv);
    for (; i < n; i++)
        acc[i] = ExtStep<T, Dilate>(acc[i], lo[i], ba[i], hi[i], vv);
}

// The extended encoding of the value a, plane by plane.  A plane that the
// encoding does not name keeps its byte (given as `old`): it is rewritten with
// the byte it held, by masks rather than branches.
static inline unsigned char EncodeLow(int a, unsigned old)
{
    unsigned m = 0u - (unsigned)(a <= 0);
    return (unsigned char)(((0u - (unsigned)a) & m) | (old & ~m));
}

static inline unsigned char EncodeHigh(int a, unsigned old)
{
    unsigned m = 0u - (unsigned)(a >= 255);
    return (unsigned char)((((unsigned)a - 255u) & m) | (old & ~m));
}

// Writes the values acc[0 .. n-1] into the plane rows (of the output, which
// shares no storage with the stack buffer acc).
template <typename T>
static void ExtEncodeRow(unsigned char *__restrict lo, unsigned char *__restrict ba, unsigned char *__restrict hi,
                         const T *__restrict acc, int n)
{
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++) {
            lo[i + k] = EncodeLow(acc[i + k], lo[i + k]);
            hi[i + k] = EncodeHigh(acc[i + k], hi[i + k]);
            ba[i + k] = (unsigned char)ClampByte(acc[i + k]);
        }
    for (; i < n; i++) {
        lo[i] = EncodeLow(acc[i], lo[i]);
        hi[i] = EncodeHigh(acc[i], hi[i]);
        ba[i] = (unsigned char)ClampByte(acc[i]);
    }
}

// One extended pass: dilate (true) or erode (false) in into out.
template <typename T>
static void ExtPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    T acc[XCHUNK];
    const T start = (T)(dilate ? -255 : 511);
    int ncol = UC1 + 1;
    for (int r = 0; r <= UR1; r++) {
        for (int cb = 0; cb < ncol; cb += XCHUNK) {
            int ce = ncol - cb > XCHUNK ? cb + XCHUNK : ncol;
            for (int k = 0; k < ce - cb; k++)
                acc[k] = start;
            for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
                // Dilation: source (r + y, c - x); erosion: (r - y, c + x).
                long long sr = dilate ? (long long)r + t[1] : (long long)r - t[1];
                if (sr < 0 || sr > UR1)
                    continue;
                long long dc = dilate ? -(long long)t[0] : (long long)t[0];
                Span s = SourceSpan(cb, ce, dc, ncol);
                if (s.n <= 0)
                    continue;
                long long sc = s.lo + dc;
                const unsigned char *lo = in[XLOW].row[sr] + sc;
                const unsigned char *ba = in[XBASE].row[sr] + sc;
                const unsigned char *hi = in[XHIGH].row[sr] + sc;
                if (dilate)
                    ExtRow<T, true>(acc + (s.lo - cb), lo, ba, hi, s.n, t[2]);
                else
                    ExtRow<T, false>(acc + (s.lo - cb), lo, ba, hi, s.n, t[2]);
            }
            ExtEncodeRow<T>(out[XLOW].row[r] + cb, out[XBASE].row[r] + cb, out[XHIGH].row[r] + cb, acc, ce - cb);
        }
    }
}

// An extended pass by a list of reaching points (or any list).
static void ExtAnyPass(const Tpic *in, Tpic *out, const int *fs, bool dilate)
{
    if (UC <= 0 || UR <= 0 || ExtCachedPass(in, out, fs, dilate))
        return;
    switch (AccumulatorBits(fs)) {
    case 16:
        ExtPass<int16_t>(in, out, fs, dilate);
        break;
    case 32:
        ExtPass<int32_t>(in, out, fs, dilate);
        break;
    default:
        for (int r = 0; r <= UR1; r++)
            for (int c = 0; c <= UC1; c++)
                WriteExt(out, r, c, dilate ? f_one_pixel_dil(c, r, in, fs) : f_one_pixel_ero(c, r, in, fs));
        break;
    }
}

int f_dilation_c(const Tpic *in, Tpic *out, const int *fs)
{
    std::vector<int> keep;
    if (UC > 0 && UR > 0)
        ExtAnyPass(in, out, Decisive(fs, keep), true);
    return 0;
}

int f_erosion_c(const Tpic *in, Tpic *out, const int *fs)
{
    std::vector<int> keep;
    if (UC > 0 && UR > 0)
        ExtAnyPass(in, out, Decisive(fs, keep), false);
    return 0;
}

// ---- Opening and closing ----------------------------------------------------------------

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

// The two passes of an opening or closing share one list of reaching points.

int f_opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    int rc = AllocScratchPlanes();
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    ExtAnyPass(in, wpic, pts, false);
    ExtAnyPass(wpic, out, pts, true);
    FreeScratchPlanes();
    return 0;
}

int f_closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    int rc = AllocScratchPlanes();
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    ExtAnyPass(in, wpic, pts, true);
    ExtAnyPass(wpic, out, pts, false);
    FreeScratchPlanes();
    return 0;
}

int opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    Pypic = &ypic;
    int rc = AllocPic(Pypic, PIC_GRE, UC, UR);
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    PlainPass(in, Pypic, pts, false);
    PlainPass(Pypic, out, pts, true);
    FreePic(Pypic);
    return 0;
}

int closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    Pypic = &ypic;
    int rc = AllocPic(Pypic, PIC_GRE, UC, UR);
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    PlainPass(in, Pypic, pts, true);
    PlainPass(Pypic, out, pts, false);
    FreePic(Pypic);
    return 0;
}

// ---- Pixelwise operators --------------------------------------------------------------------

int maximum(const Tpic *a, const Tpic *b, Tpic *out)
{
    for (int r = 0; r <= UR1; r++)
        RowMaximum(out->row[r], a->row[r], b->row[r], UC);
    return 0;
}

int minimum(const Tpic *a, const Tpic *b, Tpic *out)
{
    for (int r = 0; r <= UR1; r++)
        RowMinimum(out->row[r], a->row[r], b->row[r], UC);
    return 0;
}

// The definition, from column c of row r on: the first failure ends the scan.
static int MagnifiedFrom(const Tpic *a, const Tpic *b, Tpic *out, int factor, int r, int c)
{
    const unsigned char *pa = a->row[r];
    const unsigned char *pb = b->row[r];
    unsigned char *po = out->row[r];
    for (; c <= UC1; c++) {
        if (pa[c] < pb[c])
            return 1;
        long long d = (long long)factor * (pa[c] - pb[c]);
        if (d < 0 || d > 255)
            return 2;
        po[c] = (unsigned char)d;
    }
    return 0;
}

// Row by row, whole blocks of pixels that all succeed go through the vector
// loop; from the first block with a failing pixel the row goes on pixel by
// pixel, so the pixels before the failure are written and the rest are not.
int mfsubtraction(const Tpic *a, const Tpic *b, Tpic *out, int factor)
{
    for (int r = 0; r <= UR1; r++) {
        long done = RowMagnifiedDifference(out->row[r], a->row[r], b->row[r], UC, factor);
        int rc = MagnifiedFrom(a, b, out, factor, r, (int)done);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int threshold(const Tpic *in, Tpic *out, int thr)
{
    for (int r = 0; r <= UR1; r++)
        RowThreshold(out->row[r], in->row[r], UC, thr);
    return 0;
}

int complement(const Tpic *in, Tpic *out)
{
    for (int r = 0; r <= UR1; r++)
        RowComplement(out->row[r], in->row[r], UC);
    return 0;
}

// ---- Resampling -------------------------------------------------------------------------------

int sample(const Tpic *in, Tpic *out)
{
    for (int r = 0; r <= UR1_reduced; r++) {
        const unsigned char *pi = in->row[2 * r];
        unsigned char *po = out->row[r];
        for (int c = 0; c <= UC1_reduced; c++)
            po[c] = pi[2 * c];
    }
    return 0;
}

int recons(const Tpic *in, Tpic *out)
{
    int rc = ZeroPic(out);
    if (rc != PIC_OK)
        return rc;
    for (int r = 0; r <= UR1_reduced; r++) {
        const unsigned char *pi = in->row[r];
        unsigned char *po = out->row[2 * r];
        for (int c = 0; c <= UC1_reduced; c++)
            po[2 * c] = pi[c];
    }
    return 0;
}

int block(const Tpic *in, Tpic *out)
{
    int rc = ZeroPic(out);
    if (rc != PIC_OK)
        return rc;
    for (int r = 0; r <= UR1_reduced; r++) {
        const unsigned char *pi = in->row[r];
        for (int k = 0; k < 2; k++) {
            unsigned char *po = out->row[2 * r + k];
            for (int c = 0; c <= UC1_reduced; c++) {
                po[2 * c] = pi[c];
                po[2 * c + 1] = pi[c];
            }
        }
    }
    return 0;
}
