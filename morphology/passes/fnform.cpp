// passes/fnform.cpp - structuring functions in the form of the row passes
// (passes/fnform.h): ReachingPoints (morphology.h), the points that can decide a pass;
// Decisive; GatherPoints, the points in the dilation form; MakeRuns and
// PowerOfTwoRuns, the runs that cover them; FillCost, the work of a cache slot.
#include "passes/fnform.h"

#include <algorithm>
#include <new>

// True for a triple with |x| <= ncols - 1 and |y| <= nrows - 1 of size, the
// only ones with a source inside for some pixel (of either pass: the test is
// symmetric).
static inline bool Reaches(Tsize size, const int *t)
{
    const int UC1 = size.ncols - 1, UR1 = size.nrows - 1;
    return !(t[0] < -UC1 || t[0] > UC1 || t[1] < -UR1 || t[1] > UR1);
}

// The triples of fs that reach inside size.
static size_t CountReaching(Tsize size, const int *fs)
{
    size_t n = 0;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3)
        if (Reaches(size, t))
            n++;
    return n;
}

bool ReachingPoints(Tsize size, const int *fs, std::vector<int> *out)
{
    out->clear();
    // (x, y, v) as in fs; a point at the offset of the one before it
    // (a repeated line) only raises that one's value.
    Scratch<FnPoint> pts;
    if (!Reserve(pts, CountReaching(size, fs))) {
        std::vector<int>().swap(*out);
        return false;
    }
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        if (!Reaches(size, t))
            continue;
        if (!pts.empty() && pts[pts.n - 1].x == t[0] && pts[pts.n - 1].y == t[1])
            pts[pts.n - 1].w = std::max(pts[pts.n - 1].w, t[2]);
        else
            Push(pts, FnPoint{t[0], t[1], t[2]});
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
    for (size_t i = 0; i < pts.n; i++)
        if (k == 0 || pts[i].x != pts[k - 1].x || pts[i].y != pts[k - 1].y)
            pts[k++] = pts[i];
    // The caller's vector can only say that it cannot grow by throwing: this
    // is the one allocation that is caught.  The writes below stay within it.
    try {
        out->resize(3 * k + 3);
    } catch (const std::bad_alloc &) {
        std::vector<int>().swap(*out);
        return false;
    }
    int *t = out->data();
    for (size_t i = 0; i < k; i++, t += 3) {
        t[0] = pts[i].x;
        t[1] = pts[i].y;
        t[2] = pts[i].w;
    }
    t[0] = t[1] = t[2] = FNSTR_END;
    return true;
}

// True when ReachingPoints(fs) is fs itself: every point reaches, and the
// offsets rise strictly in the order (y, x), so none repeats (a function
// converted from a picture comes so).
static bool AlreadyReaching(Tsize size, const int *fs)
{
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        if (!Reaches(size, t))
            return false;
        if (t != fs && (t[1] < t[-2] || (t[1] == t[-2] && t[0] <= t[-3])))
            return false;
    }
    return true;
}

const int *Decisive(Tsize size, const int *fs, std::vector<int> &keep)
{
    if (AlreadyReaching(size, fs))
        return fs;
    return ReachingPoints(size, fs, &keep) ? keep.data() : fs;
}

bool GatherPoints(Tsize size, const int *fs, bool dilate, bool plain, Scratch<FnPoint> *pts)
{
    if (!Reserve(*pts, CountReaching(size, fs)))
        return false;
    for (const int *t = fs; t[0] != FNSTR_END; t += 3) {
        FnPoint p;
        if (!FormPoint(size, t, dilate, plain, &p))
            continue;
        if (!plain && (p.w < -EXT_WEIGHT || p.w > EXT_WEIGHT))
            return false;
        Push(*pts, p);
    }
    auto before = [dilate](const FnPoint &a, const FnPoint &b) {
        if (a.y != b.y)
            return a.y < b.y;
        if (a.x != b.x)
            return a.x < b.x;
        return dilate ? a.w > b.w : a.w < b.w;  // the best weight first
    };
    // A function in order (the dilation form) or in reverse order (the erosion
    // form of one in order) needs no sort; points that neither comes first
    // are equal.
    auto after = [&before](const FnPoint &a, const FnPoint &b) { return before(b, a); };
    if (std::is_sorted(pts->begin(), pts->end(), after))
        std::reverse(pts->begin(), pts->end());
    else if (!std::is_sorted(pts->begin(), pts->end(), before))
        std::sort(pts->begin(), pts->end(), before);
    size_t k = 0;
    for (size_t i = 0; i < pts->n; i++)
        if (k == 0 || (*pts)[i].x != (*pts)[k - 1].x || (*pts)[i].y != (*pts)[k - 1].y)
            (*pts)[k++] = (*pts)[i];
    pts->n = k;
    return true;
}

// The best of the runs' candidates equals the best of the points' candidates:
// each point lies in its own run with its own weight, and a run only lowers
// (dilation) or raises (erosion) the weights of the points it spans.
bool MakeRuns(const Scratch<FnPoint> &pts, bool dilate, Scratch<FnRun> *runs)
{
    const size_t np = pts.n;
    Scratch<int> work;  // lo, hi and the stack, np each
    if (!Reserve(*runs, np) || np > SIZE_MAX / 3 || !Reserve(work, 3 * np))
        return false;
    int *lo = work.p, *hi = work.p + np, *stack = work.p + 2 * np;
    size_t ns = 0;
    auto worse = [dilate](int a, int b) {
        return dilate ? a < b : a > b;
    };  // weight a worse than b
    size_t s0 = 0;
    while (s0 < np) {
        // A stretch of consecutive points of one row: s0 .. s1 - 1.
        size_t s1 = s0 + 1;
        bool level = true;  // every weight of the stretch the same
        while (s1 < np && pts[s1].y == pts[s0].y && pts[s1].x == pts[s1 - 1].x + 1) {
            level = level && pts[s1].w == pts[s0].w;
            s1++;
        }
        if (level) {
            // No point has a worse one beside it: every point's run is the
            // whole stretch, the one run below (a flat function's rows).
            Push(*runs, FnRun{pts[s0].y, pts[s0].x, (int)(s1 - s0), pts[s0].w});
            s0 = s1;
            continue;
        }
        // Nearest worse point on each side, by a monotone stack.
        ns = 0;
        for (size_t i = s0; i < s1; i++) {
            while (ns > 0 && !worse(pts[stack[ns - 1]].w, pts[i].w))
                ns--;
            lo[i] = ns == 0 ? (int)s0 : stack[ns - 1] + 1;
            stack[ns++] = (int)i;
        }
        ns = 0;
        for (size_t i = s1; i-- > s0;) {
            while (ns > 0 && !worse(pts[stack[ns - 1]].w, pts[i].w))
                ns--;
            hi[i] = ns == 0 ? (int)s1 - 1 : stack[ns - 1] - 1;
            stack[ns++] = (int)i;
        }
        size_t first = runs->n;
        for (size_t i = s0; i < s1; i++)
            Push(*runs, FnRun{pts[i].y, pts[lo[i]].x, hi[i] - lo[i] + 1, pts[i].w});
        // Points of equal weight within one stretch give the same run (every
        // point of a flat function's stretch the same one: no sort needed).
        auto before = [](const FnRun &a, const FnRun &b) {
            return a.a != b.a ? a.a < b.a : (a.len != b.len ? a.len < b.len : a.w < b.w);
        };
        if (!std::is_sorted(runs->p + first, runs->end(), before))
            std::sort(runs->p + first, runs->end(), before);
        runs->n = (size_t)(std::unique(runs->p + first, runs->end(),
                                       [](const FnRun &a, const FnRun &b) {
                                           return a.a == b.a && a.len == b.len && a.w == b.w;
                                       }) -
                           runs->p);
        s0 = s1;
    }
    return true;
}

// Each run longer than a power of two, 2^k <= len < 2^(k+1), becomes two
// windows of 2^k: from the start and up to the end of the run.  The window
// rows are then the doubling levels alone.
bool PowerOfTwoRuns(const Scratch<FnRun> &runs, Scratch<FnRun> *out)
{
    if (runs.n > SIZE_MAX / 2 || !Reserve(*out, 2 * runs.n))
        return false;
    for (const FnRun &q : runs) {
        int p = 1 << Log2Floor(q.len);
        Push(*out, FnRun{q.y, q.a, p, q.w});
        if (p != q.len)
            Push(*out, FnRun{q.y, q.a + q.len - p, p, q.w});
    }
    return true;
}

// A step per doubling level up to the longest window beyond DIRECT_LEN, a step
// per other long window, L - 1 per short window of length L.  (The plain
// family adds the copy of the row, but not when all its windows are short.)
long long FillCost(const int *lens, size_t m)
{
    int K = lens[m - 1] > DIRECT_LEN ? Log2Floor(lens[m - 1]) : 0;
    long long c = K;
    for (size_t i = 0; i < m; i++) {
        int L = lens[i];
        if (L > 1 && !(K > 0 && (L & (L - 1)) == 0))
            c += L <= DIRECT_LEN ? L - 1 : 1;
    }
    return c;
}
