// rowpass.cpp - zentak's dilation and erosion one output row at a time
// (rowpass.h): RowSpan, BeginPlainRows / PlainRowOut and BeginExtRows /
// ExtRowOut.  The rows are those of the whole-picture passes (PlainPass in
// plain.cpp, ExtAnyPass in extended.cpp), written out row by row over the same
// row cache and row loops, so that a caller can keep only the rows in reach.
#include "rowpass.h"

#include "extrange.h"
#include "rowkernels.h"

#include <algorithm>
#include <climits>
#include <cstring>

bool RowSpan(const int *fs, bool dilate, int *ylo, int *yhi)
{
    bool any = false;
    *ylo = *yhi = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint p;
        if (!FormPoint(t, dilate, true, &p))
            continue;
        *ylo = any ? std::min(*ylo, p.y) : p.y;
        *yhi = any ? std::max(*yhi, p.y) : p.y;
        any = true;
    }
    return any;
}

// ---- Plain rows ------------------------------------------------------------------------
// As in plain.cpp: every output row starts at the pass's start value; the
// interior goes through the row loops, the border columns term by term over
// the span where the term has a source inside; a flat function's interior takes
// the best raw source value and adds the weight once.

namespace {

inline int ClampByte(int t)
{
    t = t < 0 ? 0 : t;
    return t > 255 ? 255 : t;
}

template <bool Dilate, bool Add>
inline uint8_t Step8(uint8_t acc, uint8_t s, uint8_t w, uint8_t lim)
{
    uint8_t t = Add ? (s > lim ? (uint8_t)255 : (uint8_t)(s + w))
                    : (s < w ? (uint8_t)0 : (uint8_t)(s - w));
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

// acc[i] = best of acc[i] and src[i] + w brought into 0..255; acc is an
// output row and src a row of another picture or of the cache.
template <bool Dilate, bool Add>
void Span8(uint8_t *__restrict acc, const uint8_t *__restrict src, int n, int w)
{
    const uint8_t ww = (uint8_t)w, lim = (uint8_t)(255 - w);
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            acc[i + k] = Step8<Dilate, Add>(acc[i + k], src[i + k], ww, lim);
    for (; i < n; i++)
        acc[i] = Step8<Dilate, Add>(acc[i], src[i], ww, lim);
}

void SpanAny8(bool best_max, uint8_t *acc, const uint8_t *src, int n, int w)
{
    if (best_max)
        w >= 0 ? Span8<true, true>(acc, src, n, w) : Span8<true, false>(acc, src, n, -w);
    else
        w >= 0 ? Span8<false, true>(acc, src, n, w) : Span8<false, false>(acc, src, n, -w);
}

RowInterior InteriorOf(long long amax, long long emin)
{
    long long cl = std::max(0LL, amax);
    long long cr = std::min((long long)UC1, UC1 + emin);
    RowInterior in;
    in.cl = (int)std::min(cl, (long long)UC);
    in.ni = cr - cl + 1 >= ROW_STEP ? (int)(cr - cl + 1) : 0;
    return in;
}

// One term over the border columns of output row o: src0 is the window row's
// element for column 0, the term's offset a and run length len.
void Borders(bool best_max, uint8_t *o, const uint8_t *src0, int a, int len, int w, RowInterior ir)
{
    if (ir.cl == 0 && ir.ni == UC)
        return;
    const long long first = std::max(0LL, (long long)a);
    const long long last = std::min((long long)UC1, (long long)UC1 + a + len - 1);
    const long long reg[2][2] = {{0, ir.cl - 1}, {(long long)ir.cl + ir.ni, UC1}};
    for (const auto &g : reg) {
        long long lo = std::max(first, g[0]), hi = std::min(last, g[1]);
        if (hi - lo >= BORDER_SPAN) {
            SpanAny8(best_max, o + lo, src0 + (lo - a), (int)(hi - lo + 1), w);
            continue;
        }
        for (long long c = lo; c <= hi; c++) {
            int t = ClampByte(src0[c - a] + w);
            o[c] = (uint8_t)(best_max ? std::max((int)o[c], t) : std::min((int)o[c], t));
        }
    }
}

// The terms of one output row's interior, gathered on the stack in chunks.
struct Chunk {
    RowTerm8 add[TERM_CHUNK], sub[TERM_CHUNK];
    const uint8_t *raw[TERM_CHUNK];
    int nadd, nsub, nraw;
    bool best_max, flat;
    int w;
    uint8_t *acc;
    int ni;
    bool written;
};

void Flush(Chunk &ch, bool fin)
{
    if (ch.nraw > 0) {
        const RowStart start = ch.written ? ROW_JOIN_ACC : ROW_TERMS_ONLY;
        const RowEnd end = fin && ch.w != 0 ? ROW_ADD_WEIGHT : ROW_AS_IS;
        (ch.best_max ? RowMaxTerms8 : RowMinTerms8)(ch.raw, ch.nraw, ch.acc, ch.ni, start, end,
                                                    ch.w);
        ch.written = true;
    }
    if (ch.nadd + ch.nsub > 0)
        (ch.best_max ? RowMaxWeighted8 : RowMinWeighted8)(ch.add, ch.nadd, ch.sub, ch.nsub, ch.acc,
                                                          ch.ni);
    ch.nadd = ch.nsub = ch.nraw = 0;
}

void Begin(Chunk &ch, const PlainRows &p, uint8_t *o, int start)
{
    const RowInterior ir = p.ir;
    ch.best_max = p.dilate;
    ch.flat = p.flat;
    ch.w = p.w;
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

void Add(Chunk &ch, const uint8_t *src, int w)
{
    if (ch.ni == 0)
        return;
    if (ch.nraw == TERM_CHUNK || ch.nadd == TERM_CHUNK || ch.nsub == TERM_CHUNK)
        Flush(ch, false);
    if (ch.flat)
        ch.raw[ch.nraw++] = src;
    else if (w >= 0)
        ch.add[ch.nadd++] = RowTerm8{src, (uint8_t)(255 - w), (uint8_t)w};
    else
        ch.sub[ch.nsub++] = RowTerm8{src, (uint8_t)(-w), (uint8_t)(-w)};
}

void End(Chunk &ch, int start)
{
    if (ch.ni == 0)
        return;
    Flush(ch, true);
    if (ch.flat && !ch.written)
        memset(ch.acc, start, (size_t)ch.ni);
}

// The run-by-run form, when the runs cost less than the points (as in
// plain.cpp); false when it does not pay or the cache cannot be had.
bool BeginCached(PlainRows &p)
{
    if (!GatherPoints(p.fs, p.dilate, true, &p.pts) || p.pts.empty())
        return false;
    bool flat = true;
    for (const FnPoint &q : p.pts)
        flat = flat && q.w == p.pts[0].w;
    long long per = flat ? FLAT_TERM_COST : WEIGHTED_TERM_COST;
    long long below = per * (long long)p.pts.n / (flat ? 1 : PLAIN_RUNS_DIVISOR);
    if (!ChooseTerms<uint8_t>(p.pts, p.dilate, per, 1, below, (uint8_t)(p.dilate ? 0 : 255), UC,
                              false, p.wc, p.runs) ||
        !RunOffsets(p.wc, p.runs, &p.off))
        return false;
    long long amax = LLONG_MIN, emin = LLONG_MAX;
    for (const FnRun &q : p.runs) {
        amax = std::max(amax, (long long)q.a);
        emin = std::min(emin, (long long)q.a + q.len - 1);
    }
    p.ir = InteriorOf(amax, emin);
    p.flat = flat;
    p.w = p.pts[0].w;
    p.ylast = p.runs[p.runs.n - 1].y;
    p.next = std::max(0, p.runs[0].y);
    return true;
}

}  // namespace

void BeginPlainRows(PlainRows &p, const int *fs, bool dilate)
{
    p.fs = fs;
    p.dilate = dilate;
    p.cached = BeginCached(p);
    if (p.cached)
        return;
    long long xmin = LLONG_MAX, xmax = LLONG_MIN;
    p.flat = true;
    p.w = 0;
    int npts = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint q;
        if (!FormPoint(t, dilate, true, &q))
            continue;
        xmin = std::min(xmin, (long long)q.x);
        xmax = std::max(xmax, (long long)q.x);
        if (npts++ == 0)
            p.w = q.w;
        p.flat = p.flat && q.w == p.w;
    }
    p.ir = npts > 0 ? InteriorOf(xmax, xmin) : RowInterior{0, 0};
}

void PlainRowOut(PlainRows &p, const Tpic *in, int r, uint8_t *o)
{
    const int start = p.dilate ? 0 : 255;
    Chunk ch;
    Begin(ch, p, o, start);
    if (p.cached) {
        for (int top = std::min(UR1, r + p.ylast); p.next <= top; p.next++)
            FillSlot(p.wc, in, p.next);
        size_t b, e;
        RowsInside(p.runs, r, &b, &e);
        const uint8_t *base = nullptr;
        for (size_t i = b; i < e; i++) {
            const FnRun &q = p.runs[i];
            if (i == b || q.y != p.runs[i - 1].y)
                base = p.wc.SlotBase(r + q.y);
            const uint8_t *s = base + p.off[i];  // s[c] = W[c - q.a]
            Borders(p.dilate, o, s + q.a, q.a, q.len, q.w, p.ir);
            Add(ch, s + p.ir.cl, q.w);
        }
    } else {
        for (const int *t = p.fs; t[0] != FNSTR_END; t += 3) {
            FnPoint q;
            if (!FormPoint(t, p.dilate, true, &q) || r + q.y < 0 || r + q.y > UR1)
                continue;
            const uint8_t *row = in->row[r + q.y];
            Borders(p.dilate, o, row, q.x, 1, q.w, p.ir);
            Add(ch, row + (p.ir.cl - q.x), q.w);
        }
    }
    End(ch, start);
}

// ---- Extended rows ---------------------------------------------------------------------
// As in extended.cpp: the cached form decodes every source row once into 16-bit
// values; functions with larger weights, or whose cache would be too large, go
// through the direct form (16- or 32-bit accumulators over chunks of columns),
// and the largest weights through the definitions.  Where rows of the function
// are equal, the cached form's terms may go by classes of equal rows instead
// (rowclasses.cpp).

namespace {

bool BeginExtCached(ExtRows &p)
{
    const long acc_cols = std::max((long)UC, (long)ROW_STEP);
    if (!GatherPoints(p.fs, p.dilate, false, &p.pts) || !Reserve(p.acc, (size_t)acc_cols))
        return false;
    p.acc.n = p.acc.cap;
    if (p.pts.empty()) {
        p.runs.n = 0;
        return true;
    }
    const int16_t pad = (int16_t)(p.dilate ? -EXT_PAD : EXT_PAD);
    if (!ChooseTerms<int16_t>(p.pts, p.dilate, 1, 0, LLONG_MAX, pad, (int)acc_cols, false, p.wc,
                              p.runs) ||
        !RunOffsets(p.wc, p.runs, &p.off) || !Reserve(p.src, p.runs.n) || !Reserve(p.w, p.runs.n))
        return false;
    p.ylast = p.runs[p.runs.n - 1].y;
    p.next = std::max(0, p.runs[0].y);
    return true;
}

ExtRowMode DirectMode(const int *fs)
{
    ExtRowMode m = EXT_ROWS_DIRECT16;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        int v = t[2];
        if (v < -(1 << ACC32_WEIGHT_LOG2) || v > (1 << ACC32_WEIGHT_LOG2))
            return EXT_ROWS_DEFINITIONS;
        if (v < -ACC16_WEIGHT || v > ACC16_WEIGHT)
            m = EXT_ROWS_DIRECT32;
    }
    return m;
}

template <typename T, bool Dilate>
inline T ExtStep(T acc, uint8_t low, uint8_t base, uint8_t high, T v)
{
    const T value = ExtDecode<T, uint8_t>(low, base, high, 0, 255);
    T t = Dilate ? (T)(value + v) : (T)(value - v);
    return Dilate ? (acc > t ? acc : t) : (acc < t ? acc : t);
}

// acc is a stack buffer; the planes are only read.
template <typename T, bool Dilate>
void ExtSpan(T *__restrict acc, const uint8_t *__restrict lo, const uint8_t *__restrict ba,
             const uint8_t *__restrict hi, int n, int v)
{
    const T vv = (T)v;
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            acc[i + k] = ExtStep<T, Dilate>(acc[i + k], lo[i + k], ba[i + k], hi[i + k], vv);
    for (; i < n; i++)
        acc[i] = ExtStep<T, Dilate>(acc[i], lo[i], ba[i], hi[i], vv);
}

template <typename T>
inline void EncodeOne(T a, uint8_t &lo, uint8_t &ba, uint8_t &hi)
{
    T l = lo, b, h = hi;
    ExtEncode<T>(a, &l, &b, &h, 0, 255);
    lo = (uint8_t)l;
    ba = (uint8_t)b;
    hi = (uint8_t)h;
}

// The output rows share no storage with the stack buffer acc.
template <typename T>
void EncodeSpan(uint8_t *__restrict lo, uint8_t *__restrict ba, uint8_t *__restrict hi,
                const T *__restrict acc, int n)
{
    int i = 0;
    for (; i + VBLK <= n; i += VBLK)
        for (int k = 0; k < VBLK; k++)
            EncodeOne<T>(acc[i + k], lo[i + k], ba[i + k], hi[i + k]);
    for (; i < n; i++)
        EncodeOne<T>(acc[i], lo[i], ba[i], hi[i]);
}

// One output row of the direct form, chunk by chunk of XCHUNK columns.
template <typename T>
void DirectRow(const Tpic *in, const int *fs, bool dilate, int r, uint8_t *olo, uint8_t *oba,
               uint8_t *ohi)
{
    T acc[XCHUNK];
    const T start = (T)(dilate ? -255 : 511);
    const int ncol = UC1 + 1;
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
            long long lo = std::max((long long)cb, -dc), hi = std::min((long long)ce, ncol - dc);
            if (lo >= hi)
                continue;
            long long sc = lo + dc;
            const uint8_t *l = in[XLOW].row[sr] + sc, *b = in[XBASE].row[sr] + sc,
                          *h = in[XHIGH].row[sr] + sc;
            if (dilate)
                ExtSpan<T, true>(acc + (lo - cb), l, b, h, (int)(hi - lo), t[2]);
            else
                ExtSpan<T, false>(acc + (lo - cb), l, b, h, (int)(hi - lo), t[2]);
        }
        EncodeSpan<T>(olo + cb, oba + cb, ohi + cb, acc, ce - cb);
    }
}

}  // namespace

void BeginExtRows(ExtRows &p, const int *fs, bool dilate)
{
    p.fs = fs;
    p.dilate = dilate;
    if (!BeginExtCached(p))
        p.mode = DirectMode(fs);
    else if (!ExtClassesPay(p))
        p.mode = EXT_ROWS_CACHED;
    else
        p.mode = BeginExtClasses(p) ? EXT_ROWS_CLASSES : DirectMode(fs);
}

void ExtRowOut(ExtRows &p, const Tpic *in, int r, uint8_t *lo, uint8_t *ba, uint8_t *hi)
{
    switch (p.mode) {
    case EXT_ROWS_CACHED: break;
    case EXT_ROWS_CLASSES: ExtClassesRow(p, in, r, lo, ba, hi); return;
    case EXT_ROWS_DIRECT16: DirectRow<int16_t>(in, p.fs, p.dilate, r, lo, ba, hi); return;
    case EXT_ROWS_DIRECT32: DirectRow<int32_t>(in, p.fs, p.dilate, r, lo, ba, hi); return;
    case EXT_ROWS_DEFINITIONS:
        for (int c = 0; c <= UC1; c++) {
            int a = p.dilate ? f_one_pixel_dil(c, r, in, p.fs) : f_one_pixel_ero(c, r, in, p.fs);
            long long l = lo[c], b = 0, h = hi[c];
            ExtEncode<long long>(a, &l, &b, &h, 0, 255);
            lo[c] = (uint8_t)l;
            ba[c] = (uint8_t)b;
            hi[c] = (uint8_t)h;
        }
        return;
    }
    const int16_t start = (int16_t)(p.dilate ? -255 : 511);
    Fill16(p.acc.p, p.acc.n, start);
    if (!p.runs.empty()) {
        for (int top = std::min(UR1, r + p.ylast); p.next <= top; p.next++)
            FillSlot(p.wc, in, p.next);
        size_t b, e;
        RowsInside(p.runs, r, &b, &e);
        int nt = 0;
        const int16_t *base = nullptr;
        for (size_t i = b; i < e; i++) {
            if (i == b || p.runs[i].y != p.runs[i - 1].y)
                base = p.wc.SlotBase(r + p.runs[i].y);
            p.src[nt] = base + p.off[i];
            p.w[nt++] = (int16_t)p.runs[i].w;
        }
        (p.dilate ? RowMaxTerms16 : RowMinTerms16)(p.src.p, p.w.p, nt, p.acc.p, (long)p.acc.n);
    }
    RowExtEncode(p.acc.p, lo, ba, hi, UC);
}
