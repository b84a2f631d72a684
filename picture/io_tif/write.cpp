// write.cpp - TIFF pictures written through libtiff.
//
// Defines WriteTiff: a picture or a window of it as one little-endian image, in
// strips of at most 8192 bytes where a row allows, through libtiff's client
// procs on a temporary file beside the target (safefile.h), which is synced and
// renamed over it when complete.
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

// Tags and rows into the open library handle.
static int WriteOpenTiff(TIFF *tif, const Tpic *pic, int32_t col0, int32_t row0, uint32_t width,
                         uint32_t height, uint16_t bits, uint16_t compression, uint16_t photometric,
                         uint16_t spp, const char *description, unsigned char *buf,
                         int64_t rowbytes)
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
        PicRowToTiff(pic->type, pic->row[row0 + i], col0, (int32_t)width, buf);
        if (TIFFWriteScanline(tif, buf, i, 0) < 0)
            return PIC_BADROW;
    }
    if (!TIFFFlush(tif))
        return PIC_BADROW;
    return PIC_OK;
}

int WriteTiff(const char *name, const Tpic *pic, const Twin *window, int compress, int photometric,
              const char *description)
{
    if (!name || !pic || !pic->row || pic->ncols <= 0 || pic->nrows <= 0)
        return PIC_BADARG;
    uint16_t bits, spp = 1;
    switch (pic->type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4:
    case PIC_GRE: bits = pic->type; break;
    case PIC_CLR:
        bits = 8;
        spp = 3;
        break;
    default: return PIC_BADARG;
    }
    uint16_t compression;
    switch (compress) {
    case 0: compression = COMPRESSION_NONE; break;
    case 1: compression = COMPRESSION_LZW; break;
    default: return PIC_BADARG;
    }
    uint16_t tiffphoto = PHOTOMETRIC_RGB;
    if (pic->type != PIC_CLR) {
        switch (photometric) {
        case 2: tiffphoto = PHOTOMETRIC_MINISBLACK; break;
        case 3: tiffphoto = PHOTOMETRIC_MINISWHITE; break;
        default: return PIC_BADARG;
        }
    }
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

    int64_t rowbytes = pic->type == PIC_CLR ? 3 * width : PackedBytes(width, bits);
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
    rc = WriteOpenTiff(tif, pic, (int32_t)col0, (int32_t)row0, (uint32_t)width, (uint32_t)height,
                       bits, compression, tiffphoto, spp, description, buf, rowbytes);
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
