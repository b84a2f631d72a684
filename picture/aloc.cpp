// aloc.cpp - layout and storage of picture records.
//
// Defines InitPic, CountPic, AllocPic, AssignPic, AssignPictureData, FreePic,
// PicCovers and PicError.  A filled picture is one pixel block plus one row
// table; the block is the picture's own (AllocPic) or the caller's (AssignPic).
#include "picture.h"

#include <cstdint>
#include <cstdlib>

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

// Large blocks start on a 2 MiB boundary, so that a kernel whose transparent
// huge pages are on for every mapping ("always") may back them with huge pages
// where it has them free; they do not ask for huge pages (no MADV_HUGEPAGE),
// which on a kernel set to "madvise" (with defrag "madvise") makes every first
// touch of such a block wait while the kernel compacts memory for a huge page.
// Measured on 16384 x 16384 (one CPU, 15-CPU VM shared, load 11-18):
//   first touch of a 256 MiB block (memset, fresh processes): huge pages
//     0.05-2.7 ns/byte (0.05, 0.06, 0.18, 0.37, 0.41, 2.72), small pages
//     0.42-0.50 ns/byte;
//   in one process, fill the input, dilation 3x3 into a new output, the
//     dilation again (9 runs each): huge pages 0.16-0.18 s in 5 runs and
//     0.64-1.35 s in 4 (the first touch at about 2 ns/byte: compaction),
//     mean 0.49 s; small pages 0.35-0.36 s every run; the second dilation
//     over touched pages 0.027 s against 0.038 s;
//   whole zentak requests, best / worst of 3: ID 3.26 / 3.73 s against
//     3.35 / 3.42 s, DILATION 3x3 3.83 / 4.65 s against 4.01 / 4.15 s.
// The requests touch most pictures once now that outputs are written as
// they are made, and the stalls cost far more than the translation misses
// of the passes save (about 0.01 s a pass at that size), so blocks take
// small pages.  Blocks from posix_memalign are released with free, like the
// others.
static const size_t HUGE_PAGE_BYTES = (size_t)2 << 20;
static const size_t HUGE_BLOCK_BYTES = 2 * HUGE_PAGE_BYTES;  // smaller blocks: plain malloc

static unsigned char *NewBlock(size_t bytes)
{
#if defined(__linux__)
    if (bytes >= HUGE_BLOCK_BYTES) {
        void *block = nullptr;
        if (posix_memalign(&block, HUGE_PAGE_BYTES, bytes) != 0)
            return nullptr;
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
