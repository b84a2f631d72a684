// recgray_queue.cpp - the pixel queue of recgray.h (InitQueue, Insert, Remove,
// FreeQueue): a first-in-first-out queue of (row, column) positions in a ring
// buffer whose capacity doubles when it is full.
#include <cstdlib>
#include <cstring>

#include "recgray.h"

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
