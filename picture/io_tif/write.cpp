// write.cpp - TIFF pictures written through libtiff.
//
// Defines WriteTiff and WriteTiffRows: a picture, a window of it, or rows made
// while they are written, as one little-endian image, in strips of at most
// 8192 bytes where a row allows, through libtiff's client procs on a temporary
// file beside the target (safefile.h), which is synced and renamed over it
// when complete.
#include "io_tif.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "io_tif_private.h"
#include "safefile.h"

// ---- Writing -------------------------------------------------------------------------
// Rows per strip: the height, halved (rounding down) while a strip would exceed
// 8192 bytes; at least 1.
static uint32_t StripRows(int64_t rowbytes, int64_t height)
{
    int64_t rows = height;
    while (rows > 1 && rowbytes * rows > 8192)
        rows /= 2;
    return rows < 1 ? 1 : (uint32_t)rows;
}

// The descriptor that libtiff writes through, and whether a write failed.
// Closing is left to the caller, who syncs the file and checks the close.
struct TiffSink {
    int fd;
    bool failed;
};

static tmsize_t SinkRead(thandle_t h, void *data, tmsize_t n)
{
    return (tmsize_t)read(((TiffSink *)h)->fd, data, (size_t)n);
}

static tmsize_t SinkWrite(thandle_t h, void *data, tmsize_t n)
{
    TiffSink *s = (TiffSink *)h;
    const char *p = (const char *)data;
    tmsize_t done = 0;
    while (done < n) {
        ssize_t k = write(s->fd, p + done, (size_t)(n - done));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            s->failed = true;
            return -1;
        }
        done += k;
    }
    return done;
}

static toff_t SinkSeek(thandle_t h, toff_t off, int whence)
{
    off_t at = lseek(((TiffSink *)h)->fd, (off_t)off, whence);
    if (at < 0) {
        ((TiffSink *)h)->failed = true;
        return (toff_t)-1;
    }
    return (toff_t)at;
}

static int SinkClose(thandle_t)
{
    return 0;
}

static toff_t SinkSize(thandle_t h)
{
    struct stat st;
    return fstat(((TiffSink *)h)->fd, &st) == 0 ? (toff_t)st.st_size : 0;
}

static int SinkMap(thandle_t, void **, toff_t *)
{
    return 0;
}

static void SinkUnmap(thandle_t, void *, toff_t) {}

// Where the rows of an output come from: the source, its context, the
// picture type of the rows, the first column written, and one picture row of
// scratch for a source that makes its rows.
struct RowFeed {
    TiffRowSource rows;
    void *ctx;
    int type;
    int32_t col0;
    unsigned char *scratch;
};

// Tags and rows into the open library handle.
static int WriteOpenTiff(TIFF *tif, const RowFeed &feed, uint32_t width, uint32_t height,
                         uint16_t bits, uint16_t compression, uint16_t photometric, uint16_t spp,
                         const char *description, unsigned char *buf, int64_t rowbytes)
{
    int ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
             TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) &&
             TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp) &&
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, StripRows(rowbytes, height)) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    if (ok && description && description[0] != '\0')
        ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
    if (ok)
        ok = TIFFSetField(tif, TIFFTAG_SOFTWARE, "ZOV Picture IO Lib");
    if (!ok)
        return PIC_BADROW;
    for (uint32_t i = 0; i < height; i++) {
        const unsigned char *src = feed.rows(feed.ctx, (int32_t)i, feed.scratch);
        PicRowToTiff(feed.type, src, feed.col0, (int32_t)width, buf);
        if (TIFFWriteScanline(tif, buf, i, 0) < 0)
            return PIC_BADROW;
    }
    if (!TIFFFlush(tif))
        return PIC_BADROW;
    return PIC_OK;
}

// The type's bits per sample and samples per pixel: 0, or -2 for no picture type.
static int TypeSamples(int type, uint16_t *bits, uint16_t *spp)
{
    *spp = 1;
    switch (type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4:
    case PIC_GRE: *bits = (uint16_t)type; return PIC_OK;
    case PIC_CLR:
        *bits = 8;
        *spp = 3;
        return PIC_OK;
    default: return PIC_BADARG;
    }
}

// The library's compression and photometric interpretation for the arguments
// of WriteTiff: 0 or -2.
static int Encoding(int type, int compress, int photometric, uint16_t *compression,
                    uint16_t *tiffphoto)
{
    switch (compress) {
    case 0: *compression = COMPRESSION_NONE; break;
    case 1: *compression = COMPRESSION_LZW; break;
    default: return PIC_BADARG;
    }
    *tiffphoto = PHOTOMETRIC_RGB;
    if (type != PIC_CLR) {
        switch (photometric) {
        case 2: *tiffphoto = PHOTOMETRIC_MINISBLACK; break;
        case 3: *tiffphoto = PHOTOMETRIC_MINISWHITE; break;
        default: return PIC_BADARG;
        }
    }
    return PIC_OK;
}

// Writes width x height pixels from the feed, arguments checked.
static int WriteFeed(const char *name, const RowFeed &feed, int64_t width, int64_t height,
                     uint16_t bits, uint16_t spp, uint16_t compression, uint16_t tiffphoto,
                     const char *description)
{
    int64_t rowbytes = feed.type == PIC_CLR ? 3 * width : PackedBytes(width, bits);
    unsigned char *buf = (unsigned char *)malloc((size_t)rowbytes);
    if (!buf)
        return PIC_NOMEM;
    Toutput out;
    int rc = OpenOutput(name, &out);
    if (rc != PIC_OK) {
        free(buf);
        return rc;
    }
    SilenceTiff();
    TiffSink sink{out.fd, false};
    TIFF *tif = TIFFClientOpen(name, "wl", (thandle_t)&sink, SinkRead, SinkWrite, SinkSeek,
                               SinkClose, SinkSize, SinkMap, SinkUnmap);
    if (!tif) {
        DropOutput(&out);
        free(buf);
        return PIC_NOFILE;
    }
    rc = WriteOpenTiff(tif, feed, (uint32_t)width, (uint32_t)height, bits, compression, tiffphoto,
                       spp, description, buf, rowbytes);
    TIFFClose(tif);  // leaves out.fd open: CommitOutput syncs and closes it
    free(buf);
    if (rc == PIC_OK && sink.failed)
        rc = PIC_BADROW;
    if (rc != PIC_OK) {
        DropOutput(&out);
        return rc;
    }
    return CommitOutput(&out);
}

// The rows of a picture from row0 on.
struct PictureRows {
    const Tpic *pic;
    int64_t row0;
};

static const unsigned char *PictureRow(void *ctx, int32_t r, unsigned char *)
{
    const PictureRows *p = (const PictureRows *)ctx;
    return p->pic->row[p->row0 + r];
}

int WriteTiff(const char *name, const Tpic *pic, const Twin *window, int compress, int photometric,
              const char *description)
{
    if (!name || !pic || !pic->row || pic->ncols <= 0 || pic->nrows <= 0)
        return PIC_BADARG;
    uint16_t bits, spp, compression, tiffphoto;
    if (TypeSamples(pic->type, &bits, &spp) != PIC_OK ||
        Encoding(pic->type, compress, photometric, &compression, &tiffphoto) != PIC_OK)
        return PIC_BADARG;
    int64_t col0 = 0, row0 = 0, width = pic->ncols, height = pic->nrows;
    if (window) {
        col0 = window->col0;
        row0 = window->row0;
        width = window->wcols;
        height = window->wrows;
        if (col0 < 0 || width <= 0 || row0 < 0 || height <= 0 || col0 + width > pic->ncols ||
            row0 + height > pic->nrows)
            return PIC_BADARG;
    }
    if (width > 65535 || height > 65535)
        return PIC_BADARG;
    PictureRows rows{pic, row0};
    RowFeed feed{PictureRow, &rows, pic->type, (int32_t)col0, nullptr};
    return WriteFeed(name, feed, width, height, bits, spp, compression, tiffphoto, description);
}

int WriteTiffRows(const char *name, int type, int ncols, int nrows, TiffRowSource rows, void *ctx,
                  int compress, int photometric, const char *description)
{
    if (!name || !rows || ncols <= 0 || nrows <= 0 || ncols > 65535 || nrows > 65535)
        return PIC_BADARG;
    uint16_t bits, spp, compression, tiffphoto;
    if (TypeSamples(type, &bits, &spp) != PIC_OK ||
        Encoding(type, compress, photometric, &compression, &tiffphoto) != PIC_OK)
        return PIC_BADARG;
    Tpic layout;
    if (CountPic(&layout, type, ncols, nrows) != PIC_OK)
        return PIC_BADARG;
    unsigned char *scratch = (unsigned char *)malloc((size_t)layout.rowbytes);
    if (!scratch)
        return PIC_NOMEM;
    RowFeed feed{rows, ctx, type, 0, scratch};
    int rc = WriteFeed(name, feed, ncols, nrows, bits, spp, compression, tiffphoto, description);
    free(scratch);
    return rc;
}
