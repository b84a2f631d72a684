// recgray.cpp - grayscale reconstruction by dilation (8-neighbourhood):
// recgray, recgray_tuned and recgray_bands.  Raster sweeps while they still
// raise many pixels, then a scan that queues every pixel that could still
// raise one of its neighbours, then first-in-first-out propagation until
// nothing rises; on several threads, the same in bands of rows, in rounds
// until no band's context rises.  It must agree with the repeated sweeps of
// recgray_plain (recgray_plain.cpp).
#include "recgray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The propagation queue starts with RING_FIRST positions and grows to about
// one position in RING_SHARE pixels (4 bytes each); the plain sweeps stop
// once a pair raises at most one pixel in SWEEP_SHARE.
enum { RING_FIRST = 4096, RING_SHARE = 4, SWEEP_SHARE = 32 };

// ---- Reconstruction --------------------------------------------------------------
// In the sweeps a neighbour outside the picture is given marker 0 and mask 0:
// 0 leaves a maximum unchanged and never passes the queue test J(q) < I(q).
//
// Every step below only raises J(p) to a value that some neighbour carries
// under I(p), so J stays between the marker and its reconstruction; from any
// such J the reconstruction is the same.  That is what lets recgray choose
// freely how many plain sweeps come before the queue, and scan for the queue
// again when it could not hold every pixel.

static inline unsigned Max(unsigned a, unsigned b)
{
    return a > b ? a : b;
}
static inline unsigned Min(unsigned a, unsigned b)
{
    return a < b ? a : b;
}
// The same on bytes, for the row loops: kept in bytes, they vectorise on
// 16 pixels at a time instead of 4.
static inline unsigned char Hi(unsigned char a, unsigned char b)
{
    return a > b ? a : b;
}
static inline unsigned char Lo(unsigned char a, unsigned char b)
{
    return a < b ? a : b;
}

// The propagation's queue: pixel positions packed as row << 16 | column (a
// picture is at most 65535 x 65535), in a ring that doubles up to a limit.  A
// position that finds the ring full at its limit (or that cannot grow) is
// dropped and `lost` is set: the caller then scans again.
struct Ring {
    uint32_t *item;
    size_t cap, head, count, limit;  // cap: 0 or a power of two
    bool lost;
};

static bool GrowRing(Ring *q)
{
    size_t cap = q->cap * 2;
    if (cap > q->limit)
        return false;
    uint32_t *item = (uint32_t *)malloc(cap * sizeof(uint32_t));
    if (!item)
        return false;
    size_t first = q->cap - q->head;  // the slots from head to the end come first
    memcpy(item, q->item + q->head, first * sizeof(uint32_t));
    memcpy(item + first, q->item, (q->count - first) * sizeof(uint32_t));
    free(q->item);
    q->item = item;
    q->cap = cap;
    q->head = 0;
    return true;
}

static inline void Push(Ring *q, uint32_t pos)
{
    if (q->count == q->cap && !GrowRing(q)) {
        q->lost = true;
        return;
    }
    q->item[(q->head + q->count) & (q->cap - 1)] = pos;
    q->count++;
}

// ---- The chain along a row ------------------------------------------------------
// A sweep's value at column c is v(c) = max(b(c), min(i(c), v(c-1))) (v(c+1)
// going backward), with v = 0 before the first column.  Each step is a map
// x -> max(B, min(H, x)); two steps make one of the same form, B = max(B2,
// min(H2, B1)), H = min(H2, H1), so the maps of 16 columns are combined in
// four doubling steps and applied to the value carried in from the block
// before.  The chains write v into j and answer how many columns changed.

static size_t ChainForwardPlain(const unsigned char *b, const unsigned char *i, unsigned char *j,
                                int from, int to, unsigned left)
{
    size_t raised = 0;
    for (int c = from; c < to; c++) {
        unsigned v = Max(b[c], Min(i[c], left));
        raised += v != j[c];
        j[c] = (unsigned char)v;
        left = v;
    }
    return raised;
}

static size_t ChainBackwardPlain(const unsigned char *b, const unsigned char *i, unsigned char *j,
                                 int from, unsigned right)
{
    size_t raised = 0;
    for (int c = from; c >= 0; c--) {
        unsigned v = Max(b[c], Min(i[c], right));
        raised += v != j[c];
        j[c] = (unsigned char)v;
        right = v;
    }
    return raised;
}

#if defined(__SSE2__)
// The count of bytes where a and b differ, added to the two 64-bit halves of acc.
static inline __m128i CountChanged(__m128i acc, __m128i a, __m128i b)
{
    __m128i ne = _mm_andnot_si128(_mm_cmpeq_epi8(a, b), _mm_set1_epi8(1));
    return _mm_add_epi64(acc, _mm_sad_epu8(ne, _mm_setzero_si128()));
}

static inline size_t Halves(__m128i acc)
{
#if defined(__x86_64__)
    return (size_t)_mm_cvtsi128_si64(acc) + (size_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#else
    // 32-bit x86 (built with SSE2) has no move of a 64-bit lane to a register.
    alignas(16) uint64_t half[2];
    _mm_store_si128((__m128i *)half, acc);
    return (size_t)(half[0] + half[1]);
#endif
}

// Lanes shifted up (towards the higher columns) by s, the identity map (B 0, H
// 255) shifted in.
#define ZOV_UP(B, H, s)                                                                            \
    {                                                                                              \
        const __m128i low = _mm_srli_si128(_mm_set1_epi8(-1), 16 - (s));                           \
        B = _mm_max_epu8(B, _mm_min_epu8(H, _mm_slli_si128(B, s)));                                \
        H = _mm_min_epu8(H, _mm_or_si128(_mm_slli_si128(H, s), low));                              \
    }
#define ZOV_DOWN(B, H, s)                                                                          \
    {                                                                                              \
        const __m128i high = _mm_slli_si128(_mm_set1_epi8(-1), 16 - (s));                          \
        B = _mm_max_epu8(B, _mm_min_epu8(H, _mm_srli_si128(B, s)));                                \
        H = _mm_min_epu8(H, _mm_or_si128(_mm_srli_si128(H, s), high));                             \
    }

static size_t ChainForward(const unsigned char *b, const unsigned char *i, unsigned char *j, int n)
{
    __m128i acc = _mm_setzero_si128(), carry = _mm_setzero_si128();
    int c = 0;
    for (; c + 16 <= n; c += 16) {
        __m128i B = _mm_loadu_si128((const __m128i *)(b + c));
        __m128i H = _mm_loadu_si128((const __m128i *)(i + c));
        ZOV_UP(B, H, 1)
        ZOV_UP(B, H, 2)
        ZOV_UP(B, H, 4) ZOV_UP(B, H, 8) __m128i v = _mm_max_epu8(B, _mm_min_epu8(H, carry));
        __m128i old = _mm_loadu_si128((const __m128i *)(j + c));
        acc = CountChanged(acc, v, old);
        _mm_storeu_si128((__m128i *)(j + c), v);
        // the last column's value in every lane
        __m128i hi = _mm_unpackhi_epi8(v, v);
        carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(hi, 0xff), 0xff);
    }
    unsigned left = c ? j[c - 1] : 0;
    return Halves(acc) + ChainForwardPlain(b, i, j, c, n, left);
}

static size_t ChainBackward(const unsigned char *b, const unsigned char *i, unsigned char *j, int n)
{
    __m128i acc = _mm_setzero_si128(), carry = _mm_setzero_si128();
    int c = n;  // the blocks end at c
    for (; c >= 16; c -= 16) {
        __m128i B = _mm_loadu_si128((const __m128i *)(b + c - 16));
        __m128i H = _mm_loadu_si128((const __m128i *)(i + c - 16));
        ZOV_DOWN(B, H, 1)
        ZOV_DOWN(B, H, 2)
        ZOV_DOWN(B, H, 4) ZOV_DOWN(B, H, 8) __m128i v = _mm_max_epu8(B, _mm_min_epu8(H, carry));
        __m128i old = _mm_loadu_si128((const __m128i *)(j + c - 16));
        acc = CountChanged(acc, v, old);
        _mm_storeu_si128((__m128i *)(j + c - 16), v);
        // the first column's value in every lane
        __m128i lo = _mm_unpacklo_epi8(v, v);
        carry = _mm_shuffle_epi32(_mm_shufflelo_epi16(lo, 0), 0);
    }
    unsigned right = c < n ? j[c] : 0;
    return Halves(acc) + ChainBackwardPlain(b, i, j, c - 1, right);
}
#undef ZOV_UP
#undef ZOV_DOWN
#else
static size_t ChainForward(const unsigned char *b, const unsigned char *i, unsigned char *j, int n)
{
    return ChainForwardPlain(b, i, j, 0, n, 0);
}
static size_t ChainBackward(const unsigned char *b, const unsigned char *i, unsigned char *j, int n)
{
    return ChainBackwardPlain(b, i, j, n - 1, 0);
}
#endif

// b = min(I, max(J and the three neighbours in the row nb)) of one row; nb
// null for a row outside the picture.
static void RowBase(const unsigned char *j, const unsigned char *i, const unsigned char *nb,
                    unsigned char *b, int n)
{
    if (!nb) {
        for (int c = 0; c <= n; c++)
            b[c] = Lo(j[c], i[c]);
    } else if (n == 0) {
        b[0] = Lo(Hi(j[0], nb[0]), i[0]);
    } else {
        b[0] = Lo(Hi(Hi(j[0], nb[0]), nb[1]), i[0]);
        for (int c = 1; c < n; c++)
            b[c] = Lo(Hi(Hi(j[c], nb[c - 1]), Hi(nb[c], nb[c + 1])), i[c]);
        b[n] = Lo(Hi(Hi(j[n], nb[n - 1]), nb[n]), i[n]);
    }
}

// Forward sweep, rows 0..ur1, columns 0..uc1: J(p) := min(I(p), max of J(p) and
// its neighbours (r-1, c-1), (r-1, c), (r-1, c+1), (r, c-1)), in place.  First
// the row's part that does not depend on the row itself, b = min(I, max(J and
// the three above)), in a loop the compiler can vectorise; then the chain
// along the row, J(r, c) = max(b(c), min(I(r, c), J(r, c-1))), which is the
// same value.  `row` holds uc1 + 1 bytes.  Answers the number of pixels raised.
// `above`, when not null, is a fixed row of marker values (below their mask)
// above row 0: a band's context, the last row of the band above it.
static size_t ForwardSweep(const Tpic *mask, Tpic *marker, unsigned char *row, int uc1, int ur1,
                           const unsigned char *above)
{
    size_t raised = 0;
    for (int r = 0; r <= ur1; r++) {
        RowBase(marker->row[r], mask->row[r], r > 0 ? marker->row[r - 1] : above, row, uc1);
        raised += ChainForward(row, mask->row[r], marker->row[r], uc1 + 1);
    }
    return raised;
}

// Backward sweep, rows ur1..0, columns uc1..0, the same with the neighbours
// (r+1, c+1), (r+1, c), (r+1, c-1), (r, c+1), and `below`, when not null,
// the fixed row below row ur1.  Answers the number of pixels raised.
static size_t BackwardSweep(const Tpic *mask, Tpic *marker, unsigned char *row, int uc1, int ur1,
                            const unsigned char *below)
{
    size_t raised = 0;
    for (int r = ur1; r >= 0; r--) {
        RowBase(marker->row[r], mask->row[r], r < ur1 ? marker->row[r + 1] : below, row, uc1);
        raised += ChainBackward(row, mask->row[r], marker->row[r], uc1 + 1);
    }
    return raised;
}

// The queue from scratch: every pixel p with a neighbour q that it could
// raise, J(q) < min(J(p), I(q)), in raster order.  With t(q) = J(q) where
// J(q) < I(q) and 255 where q is at its mask (or outside), that is J(p) >
// the smallest t of its eight neighbours.  `t` holds four rows of uc1 + 3
// bytes: the rows r-1, r and r+1 of t with a column of 255 on either side,
// and a row of 255 for the rows outside.  Queued positions are packed as
// in the propagation.
static void TRow(const unsigned char *j, const unsigned char *i, unsigned char *t, int n)
{
    t[0] = 255;
    for (int c = 0; c <= n; c++)
        t[c + 1] = j[c] < i[c] ? j[c] : 255;
    t[n + 2] = 255;
}

static void ScanUnstable(const Tpic *mask, const Tpic *marker, unsigned char *flag,
                         unsigned char *t, Ring *q, int uc1, int ur1)
{
    const int n = uc1;
    const size_t w = (size_t)uc1 + 3;
    unsigned char *outside = t + 3 * w;
    memset(outside, 255, w);
    unsigned char *rows[3] = {t, t + w, t + 2 * w};
    TRow(marker->row[0], mask->row[0], rows[1], n);
    for (int r = 0; r <= ur1; r++) {
        unsigned char *above = r > 0 ? rows[0] : outside;
        unsigned char *mid = rows[1];
        unsigned char *below = outside;
        if (r < ur1) {
            TRow(marker->row[r + 1], mask->row[r + 1], rows[2], n);
            below = rows[2];
        }
        const unsigned char *j = marker->row[r];
        // column c of the picture is column c + 1 of the t rows
        for (int c = 0; c <= n; c++) {
            unsigned char a = Lo(Lo(above[c], above[c + 1]), above[c + 2]);
            unsigned char b = Lo(Lo(below[c], below[c + 1]), below[c + 2]);
            unsigned char m = Lo(Lo(a, b), Lo(mid[c], mid[c + 2]));
            flag[c] = j[c] > m;
        }
        for (int c = 0; c <= n; c++) {
            // eight flags at a time where they are all 0
            if (c + 8 <= n + 1) {
                uint64_t z;
                memcpy(&z, flag + c, 8);
                if (z == 0) {
                    c += 7;
                    continue;
                }
            }
            if (flag[c])
                Push(q, (uint32_t)r << 16 | (uint32_t)c);
        }
        unsigned char *old = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = old;
    }
}

// The eight steps to a neighbour, in the order the propagation looks at them.
static const int kDr[8] = {-1, -1, -1, 0, 0, 1, 1, 1}, kDc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// Propagation: a pixel p taken from the queue raises each neighbour q with
// J(q) < J(p) and J(q) below its mask to min(J(p), I(q)), and queues it.  p
// itself never passes J(q) < J(p), so it needs no exclusion.  The two tests
// are the one J(q) < min(J(p), I(q)).
// With kBudget, at most `budget` positions go into the ring (a pixel handed
// on does not count: a front one pixel wide, along a corridor, costs none);
// past that the propagation gives up, `lost` set, as when the ring is full.
template <bool kBudget>
static void Propagate(const Tpic *mask, Tpic *marker, Ring *q, int uc1, int ur1, size_t budget)
{
    unsigned char *const jb = marker->row[0];
    const unsigned char *const ib = mask->row[0];
    const ptrdiff_t js = marker->rowbytes, is = mask->rowbytes;
    // The ring in locals, which the pixel stores cannot alias; back in *q
    // only around a growth.
    uint32_t *item = q->item;
    size_t cap = q->cap, head = q->head, count = q->count;
    bool over = false;
    auto push = [&](uint32_t pos) {
        if (kBudget && budget-- == 0) {
            over = true;
            return;
        }
        if (count == cap) {
            q->item = item;
            q->head = head;
            q->count = count;
            if (!GrowRing(q)) {
                q->lost = true;
                return;
            }
            item = q->item;
            cap = q->cap;
            head = q->head;
        }
        item[(head + count) & (cap - 1)] = pos;
        count++;
    };
    // A pixel that leaves the ring empty and raises one neighbour hands that
    // neighbour on as the next pixel out, without the ring: the first-in
    // first-out order is kept, and a pixel stepping along a corridor does not
    // wait for its position to pass through memory.
    // A pixel handed on from p needs to look only at its neighbours that are
    // not p's: p found those below min(J(p), I) already, so they are at
    // least min(J(q), I) <= that, nothing has changed since, and p itself
    // holds J(p) >= J(q).  `from` is the step from p to q (8: none), and
    // each case of the switch below looks at the neighbours it leaves.
    bool handed = false;
    uint32_t pos = 0;
    unsigned v = 0;
    int from = 8;
    for (;;) {
        if (kBudget && over) {
            q->lost = true;
            break;
        }
        if (!handed) {
            if (count == 0)
                break;
            pos = item[head];
            head = (head + 1) & (cap - 1);
            count--;
        }
        int r = (int)(pos >> 16), c = (int)(pos & 0xffff);
        unsigned char *jp = jb + r * js + c;
        const unsigned char *ip = ib + r * is + c;
        if (!handed)
            v = *jp;
        handed = false;
        if (r > 0 && r < ur1 && c > 0 && c < uc1) {
            // Inside: the eight neighbours without bounds; the raised ones
            // are queued in order after the eight.
            uint32_t raised[8];
            int way[8];
            unsigned rv = 0;
            int n = 0;
#define ZOV_STEP(k)                                                                                \
    {                                                                                              \
        unsigned char *jq = jp + kDr[k] * js + kDc[k];                                             \
        unsigned m = Min(v, ip[kDr[k] * is + kDc[k]]);                                             \
        if (*jq < m) {                                                                             \
            *jq = (unsigned char)m;                                                                \
            raised[n] = (uint32_t)(r + kDr[k]) << 16 | (uint32_t)(c + kDc[k]);                     \
            way[n++] = (k);                                                                        \
            rv = m;                                                                                \
        }                                                                                          \
    }
            // clang-format off
            switch (from) {
            case 0: ZOV_STEP(0) ZOV_STEP(1) ZOV_STEP(2) ZOV_STEP(3) ZOV_STEP(5) break;
            case 1: ZOV_STEP(0) ZOV_STEP(1) ZOV_STEP(2) break;
            case 2: ZOV_STEP(0) ZOV_STEP(1) ZOV_STEP(2) ZOV_STEP(4) ZOV_STEP(7) break;
            case 3: ZOV_STEP(0) ZOV_STEP(3) ZOV_STEP(5) break;
            case 4: ZOV_STEP(2) ZOV_STEP(4) ZOV_STEP(7) break;
            case 5: ZOV_STEP(0) ZOV_STEP(3) ZOV_STEP(5) ZOV_STEP(6) ZOV_STEP(7) break;
            case 6: ZOV_STEP(5) ZOV_STEP(6) ZOV_STEP(7) break;
            case 7: ZOV_STEP(2) ZOV_STEP(4) ZOV_STEP(5) ZOV_STEP(6) ZOV_STEP(7) break;
            default:
                ZOV_STEP(0) ZOV_STEP(1) ZOV_STEP(2) ZOV_STEP(3) ZOV_STEP(4) ZOV_STEP(5) ZOV_STEP(6)
                ZOV_STEP(7)
            }
            // clang-format on
#undef ZOV_STEP
            from = 8;
            if (n == 1 && count == 0) {
                pos = raised[0];
                v = rv;
                handed = true;
                from = way[0];
                continue;
            }
            for (int k = 0; k < n; k++)
                push(raised[k]);
            continue;
        }
        from = 8;
        int r0 = r > 0 ? r - 1 : r, r1 = r < ur1 ? r + 1 : r;
        int c0 = c > 0 ? c - 1 : c, c1 = c < uc1 ? c + 1 : c;
        for (int rr = r0; rr <= r1; rr++) {
            unsigned char *j = jb + rr * js;
            const unsigned char *i = ib + rr * is;
            for (int cc = c0; cc <= c1; cc++) {
                unsigned m = Min(v, i[cc]);
                if (j[cc] < m) {
                    j[cc] = (unsigned char)m;
                    push((uint32_t)rr << 16 | (uint32_t)cc);
                }
            }
        }
    }
    q->item = item;
    q->head = head;
    q->count = count;
}

// Whether pic is a filled 8-bit gray picture of at least `size`, so that every
// pixel of rows 0 .. size.nrows-1, columns 0 .. size.ncols-1 may be addressed.
static bool Covers(const Tpic *pic, Tsize size)
{
    return pic && pic->row && pic->type == PIC_GRE && pic->ncols >= size.ncols &&
           pic->nrows >= size.nrows;
}

// The ring's limit for a picture (or band) of `pixels` pixels: the largest
// power of two from RING_FIRST up to one position in RING_SHARE pixels.
static size_t RingLimit(size_t pixels)
{
    size_t limit = RING_FIRST;
    while (limit * 2 <= pixels / RING_SHARE)
        limit *= 2;
    return limit;
}

// The reconstruction over rows 0 .. ur1, columns 0 .. uc1 of the pictures
// given, from any marker between the original one and its reconstruction.
// Pairs of plain sweeps while a pair raises more than one pixel in
// sweep_share: such a wave costs the queue more than a sweep.  Then the queue
// of every pixel that can still raise a neighbour, and propagation.  A queue
// that could not hold every pixel it had to sends the work back to the
// sweeps, which carry values across the whole picture where the queue would
// take round after round.  `above` and `below` (null: none) are fixed rows of
// context beside rows 0 and ur1, which only the sweeps read: after each pair
// rows 0 and ur1 are stable against them (the forward sweep takes `above` into
// row 0, the backward sweep, last, `below` into row ur1), and what follows
// only raises pixels.  `row` holds uc1 + 1 + 4 * (uc1 + 3) bytes.  th, when
// not null, is asked between pairs whether to stop: false then, the marker
// between the original one and the reconstruction; true once it is stable.
static bool Settle(const Tpic *mask, Tpic *marker, const unsigned char *above,
                   const unsigned char *below, unsigned char *row, Ring *q, int uc1, int ur1,
                   size_t sweep_share, const Tthreads *th)
{
    const size_t pixels = (size_t)(uc1 + 1) * (size_t)(ur1 + 1);
    // Positions are packed in 16 bits each; beyond that only plain pairs run.
    const bool packs = uc1 < 65536 && ur1 < 65536;
    unsigned char *trows = row + uc1 + 1;
    for (;;) {
        size_t raised = ForwardSweep(mask, marker, row, uc1, ur1, above);
        raised += BackwardSweep(mask, marker, row, uc1, ur1, below);
        if (raised == 0)
            return true;
        if (packs && sweep_share && raised <= pixels / sweep_share) {
            q->lost = false;
            ScanUnstable(mask, marker, row, trows, q, uc1, ur1);
            Propagate<false>(mask, marker, q, uc1, ur1, 0);
            if (!q->lost)
                return true;
        }
        if (th && Stopped(*th))
            return false;
    }
}

int recgray_tuned(Tsize size, const Tpic *mask, Tpic *marker, size_t queue_limit,
                  size_t sweep_share)
{
    if (size.ncols <= 0 || size.nrows <= 0 || !Covers(mask, size) || !Covers(marker, size))
        return PIC_BADARG;
    const int UC = size.ncols, UR = size.nrows, UC1 = UC - 1, UR1 = UR - 1;
    Ring q = {nullptr, RING_FIRST, 0, 0, 0, false};
    q.limit = RingLimit((size_t)UC * (size_t)UR);
    if (queue_limit) {
        q.limit = queue_limit;
        while (q.cap > 1 && q.cap > queue_limit)
            q.cap /= 2;
    }
    // One row for the sweeps' values and the queue flags, four for the scan.
    unsigned char *row = (unsigned char *)malloc((size_t)UC + 4 * ((size_t)UC + 2));
    q.item = (uint32_t *)malloc(q.cap * sizeof(uint32_t));
    if (!row || !q.item) {
        free(row);
        free(q.item);
        return PIC_NOMEM;
    }
    Settle(mask, marker, nullptr, nullptr, row, &q, UC1, UR1, sweep_share, nullptr);
    free(row);
    free(q.item);
    return PIC_OK;
}

// ---- Bands of rows on several threads -----------------------------------------------
// The rows are split into bands, each reconstructed by Settle on a thread of
// its own, with its neighbours' boundary rows as fixed context: the last row
// of the band above and the first row of the band below, copied (and cut to
// their mask) between rounds, so that no band reads rows another is writing.
// After a round, a band whose context rose runs again: the context pixels
// that rose raise their neighbours in the band's first or last row, and those
// are propagated through the queue (the band was stable before; only what
// changed needs looking at), or, when the queue cannot hold them or they
// pass more positions through it than one in SWEEP_SHARE of the band's
// pixels (a flood, which the sweeps carry faster), Settle runs again.  The rounds end when no context
// rose.
//
// Exact: every value written is one that a neighbour (or a context pixel,
// which is a pixel of the picture) carries under the mask, so every pixel
// stays between the marker cut to its mask and the reconstruction R.  When a
// round leaves every context as the band used it, every band is stable
// against its own rows and against its neighbours' actual boundary rows, so
// the whole picture is stable under the 3 x 3 step: a stable picture between
// min(marker, mask) and R is R.
//
// It ends: every round but the last raises at least one pixel, and pixels
// only rise.  The rounds needed: a value crosses one seam per round (a band
// passes it along its whole length within the round), so the rounds are at
// most one more than the largest number of seam crossings along the paths
// that carry the values of R, counting crossings that must follow one
// another.  An h-dome of a textured picture carries values only a short way
// and needs a few rounds; a snake or a spiral whose corridor crosses the seams
// k times needs about k.  Past `round_limit` rounds the rest is cheaper for
// one thread: Settle on the whole picture, from where the bands left it.
//
// Memory: every band's context is four rows (two copies at each seam side);
// every worker has the sweeps' rows and a ring whose limit is one position in
// RING_SHARE pixels of its band, so that the rings of the bands that run at
// once hold no more than the single ring of recgray_tuned.

// Bands below this height cost more in context and rounds than they gain.
enum { BAND_ROWS_LEAST = 8, ROUNDS_PER_BAND = 4, ROUNDS_FIRST = 16 };

struct Band {
    int r0, r1;  // rows r0 .. r1-1
    // at[0]: the context the band is stable against; at[1]: the context fresh
    // from the neighbour, taken between rounds.  Null beyond the picture.
    unsigned char *above[2], *below[2];
    bool settled;  // Settle has run on it once
    bool done;     // the last run finished (not stopped)
};

struct Worker {
    unsigned char *row;
    Ring q;
};

// The context pixels that rose (fresh above at), taken into at, raise their
// neighbours in row r of the band (j, i), which are queued when `queue`.
static void TakeContext(unsigned char *at, const unsigned char *fresh, unsigned char *j,
                        const unsigned char *i, int r, Ring *q, int uc1, bool queue)
{
    if (!at)
        return;
    for (int c = 0; c <= uc1; c++) {
        if (fresh[c] <= at[c])
            continue;
        unsigned v = at[c] = fresh[c];
        int c0 = c > 0 ? c - 1 : c, c1 = c < uc1 ? c + 1 : c;
        for (int cc = c0; cc <= c1; cc++) {
            unsigned m = Min(v, i[cc]);
            if (j[cc] < m) {
                j[cc] = (unsigned char)m;
                if (queue)
                    Push(q, (uint32_t)r << 16 | (uint32_t)cc);
            }
        }
    }
}

// One run of a band on a worker: false when it stopped (th.stop).
static bool RunBand(const Tpic *mask, Tpic *marker, Band *b, Worker *w, int uc1, const Tthreads &th)
{
    Tpic m = *mask, j = *marker;
    m.row = mask->row + b->r0;
    j.row = marker->row + b->r0;
    m.nrows = j.nrows = b->r1 - b->r0;
    const int ur1 = b->r1 - b->r0 - 1;
    Ring *q = &w->q;
    q->limit = RingLimit((size_t)(uc1 + 1) * (size_t)(ur1 + 1));
    q->head = q->count = 0;
    q->lost = false;
    if (b->settled) {
        const bool packs = uc1 < 65536 && ur1 < 65536;
        TakeContext(b->above[0], b->above[1], j.row[0], m.row[0], 0, q, uc1, packs);
        TakeContext(b->below[0], b->below[1], j.row[ur1], m.row[ur1], ur1, q, uc1, packs);
        if (packs) {
            // A context that floods the band is carried faster by the sweeps:
            // once the ring has taken as many positions as the share of pixels
            // where Settle leaves its sweeps for the queue, the queue gives up
            // and Settle takes over.  A front one pixel wide (a corridor)
            // passes through the ring seldom and is left to the queue.
            Propagate<true>(&m, &j, q, uc1, ur1,
                            (size_t)(uc1 + 1) * (size_t)(ur1 + 1) / SWEEP_SHARE + 1);
            if (!q->lost)
                return true;
            q->head = q->count = 0;
        }
    }
    b->settled = true;
    return Settle(&m, &j, b->above[0], b->below[0], w->row, q, uc1, ur1, SWEEP_SHARE, &th);
}

// fresh := row j cut to its mask i; whether a pixel of it is above at.
static bool FreshContext(const unsigned char *j, const unsigned char *i, unsigned char *fresh,
                         const unsigned char *at, int n)
{
    unsigned char rose = 0;
    for (int c = 0; c < n; c++) {
        unsigned char v = Lo(j[c], i[c]);
        fresh[c] = v;
        rose |= (unsigned char)(v > at[c]);
    }
    return rose != 0;
}

int recgray_bands(Tsize size, const Tpic *mask, Tpic *marker, const Tthreads &th, int bands,
                  int round_limit, Trecrounds *out)
{
    if (out)
        *out = Trecrounds();
    if (size.ncols <= 0 || size.nrows <= 0 || !Covers(mask, size) || !Covers(marker, size))
        return PIC_BADARG;
    if (Stopped(th))
        return PIC_STOPPED;
    const int UC = size.ncols, UR = size.nrows, UC1 = UC - 1;
    const int nb = bands < 1 ? 1 : bands > UR ? UR : bands;
    const int nw = th.count < 1 ? 1 : th.count < nb ? th.count : nb;
    if (round_limit <= 0)
        round_limit = ROUNDS_PER_BAND * nb + ROUNDS_FIRST;
    const size_t rowbytes = (size_t)UC + 4 * ((size_t)UC + 2);

    // Everything is had here, before any pixel changes.
    Band *band = (Band *)calloc((size_t)nb, sizeof(Band));
    Worker *worker = (Worker *)calloc((size_t)nw, sizeof(Worker));
    unsigned char *context = (unsigned char *)calloc(4 * (size_t)nb, (size_t)UC);
    int *torun = (int *)malloc((size_t)nb * sizeof(int));
    unsigned char *ran = (unsigned char *)calloc((size_t)nb, 1);
    bool had = band && worker && context && torun && ran;
    for (int w = 0; had && w < nw; w++) {
        worker[w].row = (unsigned char *)malloc(rowbytes);
        worker[w].q.cap = RING_FIRST;
        worker[w].q.item = (uint32_t *)malloc(RING_FIRST * sizeof(uint32_t));
        had = worker[w].row && worker[w].q.item;
    }
    int status = PIC_OK;
    if (!had) {
        status = PIC_NOMEM;
    } else {
        for (int k = 0; k < nb; k++) {
            Band &b = band[k];
            b.r0 = (int)((int64_t)k * UR / nb);
            b.r1 = (int)((int64_t)(k + 1) * UR / nb);
            unsigned char *ctx = context + 4 * (size_t)UC * (size_t)k;
            if (k > 0) {
                b.above[0] = ctx;
                b.above[1] = ctx + UC;
                // The first context: the marker as it is, cut to its mask.
                for (int c = 0; c < UC; c++)
                    b.above[0][c] = Lo(marker->row[b.r0 - 1][c], mask->row[b.r0 - 1][c]);
            }
            if (k < nb - 1) {
                b.below[0] = ctx + 2 * (size_t)UC;
                b.below[1] = ctx + 3 * (size_t)UC;
                for (int c = 0; c < UC; c++)
                    b.below[0][c] = Lo(marker->row[b.r1][c], mask->row[b.r1][c]);
            }
            torun[k] = k;
        }
    }
    int n = nb, rounds = 0;
    bool alone = false;
    while (status == PIC_OK && n > 0) {
        if (Stopped(th)) {
            status = PIC_STOPPED;
            break;
        }
        if (rounds == round_limit) {
            // The rest on the whole picture by one thread, in worker 0's rows
            // and ring (the others' rings given back first).
            for (int w = 1; w < nw; w++) {
                free(worker[w].q.item);
                worker[w].q.item = nullptr;
            }
            Ring *q = &worker[0].q;
            q->limit = RingLimit((size_t)UC * (size_t)UR);
            q->head = q->count = 0;
            q->lost = false;
            alone = true;
            if (!Settle(mask, marker, nullptr, nullptr, worker[0].row, q, UC1, UR - 1, SWEEP_SHARE,
                        &th))
                status = PIC_STOPPED;
            break;
        }
        rounds++;
        bool all = ParallelFor(th, n, [&](int64_t t, int w) {
            Band *b = &band[torun[t]];
            b->done = RunBand(mask, marker, b, &worker[w], UC1, th);
        });
        for (int t = 0; t < n; t++)
            all = all && band[torun[t]].done;
        if (!all) {
            status = PIC_STOPPED;
            break;
        }
        for (int t = 0; t < n; t++)
            ran[torun[t]] = 1;
        // The next round: the bands whose context rose, from neighbours that ran.
        int next = 0;
        for (int k = 0; k < nb; k++) {
            Band &b = band[k];
            bool rose = false;
            if (k > 0 && ran[k - 1])
                rose |= FreshContext(marker->row[b.r0 - 1], mask->row[b.r0 - 1], b.above[1],
                                     b.above[0], UC);
            if (k < nb - 1 && ran[k + 1])
                rose |= FreshContext(marker->row[b.r1], mask->row[b.r1], b.below[1], b.below[0],
                                     UC);
            if (rose)
                torun[next++] = k;
        }
        memset(ran, 0, (size_t)nb);
        n = next;
    }
    if (out) {
        out->rounds = rounds;
        out->finished_alone = alone;
    }
    for (int w = 0; worker && w < nw; w++) {
        free(worker[w].row);
        free(worker[w].q.item);
    }
    free(band);
    free(worker);
    free(context);
    free(torun);
    free(ran);
    return status;
}

int recgray(Tsize size, const Tpic *mask, Tpic *marker, const Tthreads &th)
{
    if (th.count > 1 && size.nrows >= 2 * BAND_ROWS_LEAST) {
        int bands = th.count < size.nrows / BAND_ROWS_LEAST ? th.count
                                                            : size.nrows / BAND_ROWS_LEAST;
        return recgray_bands(size, mask, marker, th, bands, 0, nullptr);
    }
    if (size.ncols <= 0 || size.nrows <= 0 || !Covers(mask, size) || !Covers(marker, size))
        return PIC_BADARG;
    if (Stopped(th))
        return PIC_STOPPED;
    return recgray_tuned(size, mask, marker, 0, SWEEP_SHARE);
}
