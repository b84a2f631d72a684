// listout.h - buffered output of long texts of short numbered lines (listout.cpp),
// the defect list of segm and the trace of eval: a writer that gathers the
// pieces in one large buffer and hands it to its stream when full, and
// PutDecimal, the decimal digits of a number written straight into it.
#ifndef ZOV_LISTOUT_H
#define ZOV_LISTOUT_H

#include <cstddef>
#include <cstdio>

// ---- The writer ------------------------------------------------------------------
enum { LISTOUT_BUF = 1 << 18 };  // bytes gathered before they are written

// A text on its way to the stream f: buf holds len bytes not yet written.
struct Tlistout {
    FILE *f;      // the stream the text goes to (not owned)
    char *buf;    // LISTOUT_BUF bytes, or null
    size_t len;   // bytes held in buf
    bool failed;  // a write to f fell short
};

// Gives the writer its buffer for the stream f: 0, or PIC_NOMEM (buf null).
int OpenListOut(Tlistout *o, FILE *f);
// Writes what is held to the stream and empties the buffer.
void DrainListOut(Tlistout *o);
// Room for n bytes (at most LISTOUT_BUF) at the end of the text: writes what
// is held first when they would not fit.  The caller writes its bytes there
// and says where they end with ListWritten.  (Inline: called once per entry.)
static inline char *ListRoom(Tlistout *o, size_t n)
{
    if (o->len + n > LISTOUT_BUF)
        DrainListOut(o);
    return o->buf + o->len;
}
// Takes the bytes from the room's start to end into the text.
static inline void ListWritten(Tlistout *o, const char *end)
{
    o->len = (size_t)(end - o->buf);
}
// Appends n bytes (at most LISTOUT_BUF).
void ListPut(Tlistout *o, const char *s, size_t n);
// Writes what is held to the stream (no fflush): 0, or -1 when this or any
// earlier write fell short.
int FlushListOut(Tlistout *o);
// Releases the buffer without writing; the stream stays open.
void FreeListOut(Tlistout *o);

// ---- Numbers ---------------------------------------------------------------------
// The decimal digits of v at p, with a '-' before a negative v and no
// leading zeros (at most 20 characters); returns the end of what was written.
static inline char *PutDecimal(char *p, long long v)
{
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    if (v < 0)
        *p++ = '-';
    char t[24];
    int n = 0;
    do {
        t[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n)
        *p++ = t[--n];
    return p;
}

#endif
