// recgray.cpp - grayscale reconstruction by dilation (8-neighbourhood) with a
// queue; defines the pixel queue (InitQueue, Insert, Remove, FreeQueue) and
// recgray.  A forward raster sweep, then a backward one that queues every pixel
// that could still raise one of its backward neighbours, then first-in-first-out
// propagation from the queued pixels until nothing rises.  The plain definition
// it must agree with is the repeated sweeps of recgray_plain (recgray_plain.cpp).
#include "recgray.h"

#include <cstdlib>
#include <cstring>

#include "cursize.h"

// ---- The pixel queue -------------------------------------------------------------

void InitQueue(Tqueue *q)
{
    q->item = nullptr;
    q->cap = 0;
    q->head = 0;
    q->count = 0;
}

void FreeQueue(Tqueue *q)
{
    free(q->item);
    InitQueue(q);
}

// Doubles the capacity (at least 1024 slots), keeping the positions in order: 0 or -3.
static int GrowQueue(Tqueue *q)
{
    size_t cap = q->cap ? q->cap * 2 : 1024;
    if (cap < q->cap || cap > SIZE_MAX / (2 * sizeof(int32_t)))
        return PIC_NOMEM;
    int32_t *item = (int32_t *)malloc(cap * 2 * sizeof(int32_t));
    if (!item)
        return PIC_NOMEM;
    // Unwrap: the slots from head to the end of the old buffer, then those before head.
    size_t first = q->cap - q->head;
    if (first > q->count)
        first = q->count;
    if (q->count) {
        memcpy(item, q->item + 2 * q->head, first * 2 * sizeof(int32_t));
        memcpy(item + 2 * first, q->item, (q->count - first) * 2 * sizeof(int32_t));
    }
    free(q->item);
    q->item = item;
    q->cap = cap;
    q->head = 0;
    return PIC_OK;
}

int Insert(Tqueue *q, int32_t row, int32_t col)
{
    if (q->count == q->cap && GrowQueue(q) != PIC_OK)
        return PIC_NOMEM;
    size_t slot = (q->head + q->count) & (q->cap - 1);
    q->item[2 * slot] = row;
    q->item[2 * slot + 1] = col;
    q->count++;
    return PIC_OK;
}

int Remove(Tqueue *q, int32_t *row, int32_t *col)
{
    if (q->count == 0)
        return 0;
    *row = q->item[2 * q->head];
    *col = q->item[2 * q->head + 1];
    q->head = (q->head + 1) & (q->cap - 1);
    q->count--;
    return 1;
}

// ---- Reconstruction --------------------------------------------------------------
// In the sweeps a neighbour outside the picture is given marker 0 and mask 0:
// 0 leaves a maximum unchanged and never passes the queue test J(q) < I(q).

static inline unsigned Max(unsigned a, unsigned b)
{
    return a > b ? a : b;
}
static inline unsigned Min(unsigned a, unsigned b)
{
    return a < b ? a : b;
}

// Forward sweep, rows 0..UR1, columns 0..UC1: J(p) := min(I(p), max of J(p) and
// its neighbours (r-1, c-1), (r-1, c), (r-1, c+1), (r, c-1)), in place.
static void ForwardSweep(const Tpic *mask, Tpic *marker)
{
    for (int r = 0; r <= UR1; r++) {
        unsigned char *j = marker->row[r];
        const unsigned char *i = mask->row[r];
        const unsigned char *u = r > 0 ? marker->row[r - 1] : nullptr;
        unsigned left = 0;  // new J(r, c-1)
        if (!u) {
            for (int c = 0; c <= UC1; c++)
                left = j[c] = (unsigned char)Min(Max(j[c], left), i[c]);
            continue;
        }
        unsigned upl = 0, up = u[0];  // J(r-1, c-1), J(r-1, c)
        for (int c = 0; c <= UC1; c++) {
            unsigned upr = c < UC1 ? u[c + 1] : 0;
            unsigned m = Max(Max(j[c], left), Max(Max(upl, up), upr));
            left = j[c] = (unsigned char)Min(m, i[c]);
            upl = up;
            up = upr;
        }
    }
}

// Backward sweep, rows UR1..0, columns UC1..0, the same with the neighbours
// (r+1, c+1), (r+1, c), (r+1, c-1), (r, c+1); then p is queued when any of
// those neighbours q has J(q) < J(p) (the new value) and J(q) < I(q).  0 or -3.
static int BackwardSweep(const Tpic *mask, Tpic *marker, Tqueue *q)
{
    for (int r = UR1; r >= 0; r--) {
        unsigned char *j = marker->row[r];
        const unsigned char *i = mask->row[r];
        const unsigned char *d = r < UR1 ? marker->row[r + 1] : nullptr;
        const unsigned char *di = r < UR1 ? mask->row[r + 1] : nullptr;
        unsigned rj = 0, ri = 0;                               // J and I of (r, c+1)
        unsigned drj = 0, dri = 0;                             // J and I of (r+1, c+1)
        unsigned dcj = d ? d[UC1] : 0, dci = d ? di[UC1] : 0;  // of (r+1, c)
        for (int c = UC1; c >= 0; c--) {
            unsigned dlj = 0, dli = 0;  // J and I of (r+1, c-1)
            if (d && c > 0) {
                dlj = d[c - 1];
                dli = di[c - 1];
            }
            unsigned t = Max(Max(j[c], rj), Max(Max(drj, dcj), dlj));
            unsigned v = Min(t, i[c]);
            j[c] = (unsigned char)v;
            bool raise = (rj < v && rj < ri) | (drj < v && drj < dri) | (dcj < v && dcj < dci) |
                         (dlj < v && dlj < dli);
            if (raise && Insert(q, r, c) != PIC_OK)
                return PIC_NOMEM;
            rj = v;
            ri = i[c];
            drj = dcj;
            dri = dci;
            dcj = dlj;
            dci = dli;
        }
    }
    return PIC_OK;
}

// Propagation: a pixel p taken from the queue raises each neighbour q with
// J(q) < J(p) and J(q) below its mask to min(J(p), I(q)), and queues it.  p
// itself never passes J(q) < J(p), so it needs no exclusion.  0 or -3.
static int Propagate(const Tpic *mask, Tpic *marker, Tqueue *q)
{
    int32_t r, c;
    while (Remove(q, &r, &c)) {
        unsigned v = marker->row[r][c];
        int r0 = r > 0 ? r - 1 : r, r1 = r < UR1 ? r + 1 : r;
        int c0 = c > 0 ? c - 1 : c, c1 = c < UC1 ? c + 1 : c;
        for (int rr = r0; rr <= r1; rr++) {
            unsigned char *j = marker->row[rr];
            const unsigned char *i = mask->row[rr];
            for (int cc = c0; cc <= c1; cc++) {
                if (j[cc] < v && j[cc] != i[cc]) {
                    j[cc] = (unsigned char)Min(v, i[cc]);
                    if (Insert(q, rr, cc) != PIC_OK)
                        return PIC_NOMEM;
                }
            }
        }
    }
    return PIC_OK;
}

int recgray(const Tpic *mask, Tpic *marker)
{
    if (UC <= 0 || UR <= 0 || UC1 != UC - 1 || UR1 != UR - 1 || !CoversCurrentSize(mask) ||
        !CoversCurrentSize(marker))
        return PIC_BADARG;
    Tqueue q;
    InitQueue(&q);
    ForwardSweep(mask, marker);
    int rc = BackwardSweep(mask, marker, &q);
    if (rc == PIC_OK)
        rc = Propagate(mask, marker, &q);
    FreeQueue(&q);
    return rc;
}
