// aloc.cpp - layout and storage of picture records.
//
// Defines InitPic, CountPic, AllocPic, AssignPic, AssignPictureData, FreePic,
// PicCovers and PicError.  A filled picture is one pixel block plus one row
// table; the block is the picture's own (AllocPic) or the caller's (AssignPic).
#include "picture.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

const char *PicError(int code)
{
    switch (code) {
    case PIC_OK: return "success";
    case PIC_BADARG: return "bad argument";
    case PIC_NOMEM: return "out of memory";
    case PIC_BADROW: return "a row could not be transferred";
    case PIC_NOFILE: return "the file does not open";
    case PIC_NOTTIFF: return "not a TIFF file or an unsupported image variant";
    case PIC_STOPPED: return "stopped before the end";
    default: return "unknown error";
    }
}

void InitPic(Tpic *pic)
{
    pic->row = nullptr;
}

// Bytes of one row of `ncols` pixels of a one-sample type; 0 for an unknown type.
static int32_t RowBytesOf(int type, int32_t ncols)
{
    switch (type) {
    case PIC_BIN: return ((ncols - 1) >> 3) + 1;
    case PIC_BIT2: return ((ncols - 1) >> 2) + 1;
    case PIC_BIT4: return ((ncols - 1) >> 1) + 1;
    case PIC_GRE: return ncols;
    case PIC_CLR: return ncols;
    default: return 0;
    }
}

int CountPic(Tpic *pic, int type, int ncols, int nrows)
{
    if (ncols <= 0 || nrows <= 0)
        return PIC_BADARG;
    pic->ncols = ncols;
    pic->nrows = nrows;
    pic->reserved = 0;
    pic->spp = 1;
    pic->type = (uint8_t)type;
    int32_t count = RowBytesOf(type, ncols);
    if (count == 0)
        return PIC_BADARG;
    if (type == PIC_CLR) {
        if (ncols > INT32_MAX / 3)
            return PIC_BADARG;
        pic->spp = 3;
    }
    pic->rowbytes = count * pic->spp;
    pic->size = (int64_t)pic->rowbytes * nrows;
    return PIC_OK;
}

// Fills the row table of a laid-out record over `data`: 0 or -3.
static int BuildRows(Tpic *pic, unsigned char *data)
{
    if ((size_t)pic->nrows > SIZE_MAX / sizeof(unsigned char *))  // 32-bit machines
        return PIC_NOMEM;
    unsigned char **rows = (unsigned char **)malloc(sizeof(unsigned char *) * (size_t)pic->nrows);
    if (!rows)
        return PIC_NOMEM;
    for (int32_t r = 0; r < pic->nrows; r++)
        rows[r] = data + (int64_t)r * pic->rowbytes;
    pic->row = rows;
    return PIC_OK;
}

// Large blocks start on a 2 MiB boundary and ask the kernel for huge pages.
// A pass over a picture of 4096 x 4096 or more touches a new 4 KiB page with
// every row of its source and of its output; with small pages the translation
// cache holds too few of them (about 8 MiB), and the page walks and the stalls
// where the hardware read-ahead stops at each page were a fifth of the time of
// a dilation by a small function.  Where the kernel has no huge page to give,
// or ignores the advice, the block is an ordinary one.  Blocks from
// posix_memalign are released with free, like the others.
static const size_t HUGE_PAGE_BYTES = (size_t)2 << 20;
static const size_t HUGE_BLOCK_BYTES = 2 * HUGE_PAGE_BYTES;  // smaller blocks: plain malloc

static unsigned char *NewBlock(size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_BLOCK_BYTES) {
        void *block = nullptr;
        if (posix_memalign(&block, HUGE_PAGE_BYTES, bytes) != 0)
            return nullptr;
        // Advice only: a refusal (an older kernel, huge pages switched off) changes nothing.
        (void)madvise(block, bytes & ~(HUGE_PAGE_BYTES - 1), MADV_HUGEPAGE);
        return (unsigned char *)block;
    }
#endif
    return (unsigned char *)malloc(bytes);
}

int AllocPic(Tpic *pic, int type, int ncols, int nrows)
{
    FreePic(pic);
    int rc = CountPic(pic, type, ncols, nrows);
    if (rc != PIC_OK)
        return rc;
#if SIZE_MAX < INT64_MAX
    // On a 32-bit machine the size may exceed the address space.
    if (pic->size > (int64_t)SIZE_MAX)
        return PIC_NOMEM;
#endif
    unsigned char *block = NewBlock((size_t)pic->size);
    if (!block)
        return PIC_NOMEM;
    pic->own = 1;
    if (BuildRows(pic, block) != PIC_OK) {
        free(block);
        return PIC_NOMEM;
    }
    return PIC_OK;
}

int AssignPic(Tpic *pic, unsigned char *data, int type, int ncols, int nrows)
{
    FreePic(pic);
    int rc = CountPic(pic, type, ncols, nrows);
    if (rc != PIC_OK)
        return rc;
    pic->own = 0;
    if (!data)
        return PIC_NOMEM;
    return BuildRows(pic, data);
}

int AssignPictureData(Tpic *pic, unsigned char *data)
{
    if (!data)
        return PIC_NOMEM;
    pic->own = 0;
    return BuildRows(pic, data);
}

void FreePic(Tpic *pic)
{
    if (!pic->row)
        return;
    if (pic->own == 1 && pic->row[0])
        free(pic->row[0]);
    free(pic->row);
    pic->row = nullptr;
}

bool PicCovers(const Tpic *pic, Tsize size)
{
    return pic && pic->row && pic->type == PIC_GRE && pic->ncols >= size.ncols &&
           pic->nrows >= size.nrows;
}
