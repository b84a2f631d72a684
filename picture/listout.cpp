// listout.cpp - the buffered list writer of listout.h: OpenListOut,
// DrainListOut, ListPut, FlushListOut and FreeListOut.  The text is gathered in
// one buffer of LISTOUT_BUF bytes and written with one fwrite whenever the next
// piece would not fit, and at the end.
#include "listout.h"

#include <cstdlib>
#include <cstring>

#include "results.h"

int OpenListOut(Tlistout *o, FILE *f)
{
    o->f = f;
    o->len = 0;
    o->failed = false;
    o->buf = (char *)malloc(LISTOUT_BUF);
    return o->buf ? PIC_OK : PIC_NOMEM;
}

void DrainListOut(Tlistout *o)
{
    if (o->len && fwrite(o->buf, 1, o->len, o->f) != o->len)
        o->failed = true;
    o->len = 0;
}

void ListPut(Tlistout *o, const char *s, size_t n)
{
    char *p = ListRoom(o, n);
    memcpy(p, s, n);
    ListWritten(o, p + n);
}

int FlushListOut(Tlistout *o)
{
    DrainListOut(o);
    return o->failed ? -1 : 0;
}

void FreeListOut(Tlistout *o)
{
    free(o->buf);
    o->buf = nullptr;
    o->len = 0;
}
