// fuzz_tiff.cpp - libFuzzer target: ReadTiff on arbitrary bytes, then WriteTiff
// of whatever was read and ReadTiff of that file again.
//
// Checks: every result code is one of those documented; a read on three
// threads (in pieces of one strip or tile) gives the same code, picture and
// description; a picture that was read is well formed (type, size, row table,
// zero padding bits); writing it (whole or a window, with or without
// compression, either photometric value) succeeds and leaves no temporary
// file, the same bytes on three threads; reading the written file gives the
// same samples and description.  Files that declare more than 4 MiB of
// samples are skipped: they are valid requests for memory, not faults.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzzutil.h"
#include "io_tif.h"
#include "picture.h"

// Sample of pixel (r, c) of a picture of any type (colour: the three bytes).
static unsigned Sample(const Tpic *p, int r, int c)
{
    const unsigned char *row = p->row[r];
    switch (p->type) {
    case PIC_BIN: return (row[c / 8] >> (c % 8)) & 1;
    case PIC_BIT2: return (row[c / 4] >> (2 * (c % 4))) & 3;
    case PIC_BIT4: return (row[c / 2] >> (4 * (c % 2))) & 15;
    case PIC_GRE: return row[c];
    default: return (unsigned)row[3 * c] << 16 | (unsigned)row[3 * c + 1] << 8 | row[3 * c + 2];
    }
}

// Type, size and row table as picture.h describes them, padding bits 0.
static void CheckPicture(const Tpic *p)
{
    FUZZ_CHECK(p->type == 1 || p->type == 2 || p->type == 3 || p->type == 4 || p->type == 8);
    FUZZ_CHECK(p->ncols >= 1 && p->ncols <= 65535 && p->nrows >= 1 && p->nrows <= 65535);
    FUZZ_CHECK(p->row != nullptr);
    int bits = p->type == PIC_CLR ? 24 : p->type;
    FUZZ_CHECK(p->rowbytes == ((int64_t)p->ncols * bits + 7) / 8);
    for (int r = 0; r < p->nrows; r++) {
        FUZZ_CHECK(p->row[r] == p->row[0] + (int64_t)r * p->rowbytes);
        int used = (int)(((int64_t)p->ncols * bits) % 8);
        if (used)
            FUZZ_CHECK((p->row[r][p->rowbytes - 1] >> used) == 0);
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnterWorkDir("zovfuzz-tiff");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PutFile("in.tif", data, size);
    if (DeclaredTiffBytes("in.tif") > (4u << 20))
        return 0;
    Tpic pic;
    InitPic(&pic);
    char *desc = nullptr;
    int rc = ReadTiff(&pic, "in.tif", &desc);
    FUZZ_CHECK(rc == 0 || rc == PIC_BADARG || rc == PIC_NOMEM || rc == PIC_BADROW ||
               rc == PIC_NOFILE || rc == PIC_NOTTIFF);
    {
        Tthreads th;
        th.count = 3;
        TiffBandStripsForTests(1);
        Tpic par;
        InitPic(&par);
        char *pardesc = nullptr;
        int prc = ReadTiff(&par, "in.tif", &pardesc, th);
        TiffBandStripsForTests(0);
        FUZZ_CHECK(prc == rc);
        if (rc == 0 || rc == PIC_BADROW) {
            FUZZ_CHECK(par.type == pic.type && par.size == pic.size);
            FUZZ_CHECK(memcmp(par.row[0], pic.row[0], (size_t)pic.size) == 0);
        }
        FUZZ_CHECK((desc == nullptr) == (pardesc == nullptr));
        if (desc)
            FUZZ_CHECK(strcmp(desc, pardesc) == 0);
        free(pardesc);
        FreePic(&par);
    }
    if (rc == 0) {
        CheckPicture(&pic);
        // The options of the write come from the input's length.
        int compress = size & 1, photometric = (size & 2) ? 3 : 2;
        Twin win{(int32_t)(pic.ncols / 3), (int32_t)(pic.nrows / 4),
                 (int32_t)(pic.ncols - pic.ncols / 3), (int32_t)(pic.nrows - pic.nrows / 4)};
        if (!(size & 4))
            win = Twin{0, 0, pic.ncols, pic.nrows};
        int wrc = WriteTiff("out.tif", &pic, (size & 4) ? &win : nullptr, compress, photometric,
                            desc);
        FUZZ_CHECK(wrc == 0);
        FUZZ_CHECK(ListWorkDir() == (std::vector<std::string>{"in.tif", "out.tif"}));
        {
            Tthreads th;
            th.count = 3;
            TiffBandStripsForTests(1);
            int prc = WriteTiff("par.tif", &pic, (size & 4) ? &win : nullptr, compress, photometric,
                                desc, false, th);
            TiffBandStripsForTests(0);
            FUZZ_CHECK(prc == 0);
            FUZZ_CHECK(GetFile("par.tif") == GetFile("out.tif"));
            unlink("par.tif");
        }

        Tpic back;
        InitPic(&back);
        char *backdesc = nullptr;
        FUZZ_CHECK(ReadTiff(&back, "out.tif", &backdesc) == 0);
        CheckPicture(&back);
        FUZZ_CHECK(back.type == pic.type && back.ncols == win.wcols && back.nrows == win.wrows);
        for (int r = 0; r < back.nrows; r++)
            for (int c = 0; c < back.ncols; c++)
                FUZZ_CHECK(Sample(&back, r, c) == Sample(&pic, win.row0 + r, win.col0 + c));
        FUZZ_CHECK((desc == nullptr) == (backdesc == nullptr));
        if (desc)
            FUZZ_CHECK(strcmp(desc, backdesc) == 0);
        free(backdesc);
        FreePic(&back);
        unlink("out.tif");
    }
    free(desc);
    FreePic(&pic);
    return 0;
}
