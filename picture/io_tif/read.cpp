// read.cpp - TIFF pictures read through libtiff.
//
// Defines ReadTiff, ReadTiffShort and TiffDeclaredSize.  The file is opened once
// (regular files only), its header checked (classic TIFF or BigTIFF), then
// handed to libtiff; strips or tiles of any layout are read a row at a time and
// converted by TiffRowToPic.
#include "io_tif.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "io_tif_private.h"

// ---- Reading -------------------------------------------------------------------------
// Opens the file `name` for reading once, for every step of a read: *fd, or
// PIC_NOFILE when it does not open or is not a regular file (a FIFO, a device
// or a directory would block the reader or give no picture).
static int OpenInput(const char *name, int *fd)
{
    int f = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0)
        return PIC_NOFILE;
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(f);
        return PIC_NOFILE;
    }
    int flags = fcntl(f, F_GETFL);
    if (flags == -1 || fcntl(f, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(f);
        return PIC_NOFILE;
    }
    *fd = f;
    return PIC_OK;
}

// n bytes at offset `at` of the open file; the count read, or -1 on an error.
static ssize_t ReadAt(int fd, unsigned char *buf, size_t n, off_t at)
{
    size_t got = 0;
    while (got < n) {
        ssize_t k = pread(fd, buf + got, n - got, at + (off_t)got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return -1;
        if (k == 0)
            break;
        got += (size_t)k;
    }
    return (ssize_t)got;
}

// The first four bytes must be one of the TIFF headers: classic TIFF (version
// 42) or BigTIFF (43), in either byte order.
static int CheckHeader(int fd)
{
    unsigned char h[4];
    ssize_t got = ReadAt(fd, h, 4, 0);
    if (got < 0)
        return PIC_NOFILE;  // an unreadable file
    if (got != 4)
        return PIC_NOTTIFF;
    if (h[0] == 'I' && h[1] == 'I' && (h[2] == 0x2A || h[2] == 0x2B) && h[3] == 0x00)
        return PIC_OK;
    if (h[0] == 'M' && h[1] == 'M' && h[2] == 0x00 && (h[3] == 0x2A || h[3] == 0x2B))
        return PIC_OK;
    return PIC_NOTTIFF;
}

// Unsigned value of n bytes (2, 4 or 8) in the file's byte order.
static uint64_t FileValue(const unsigned char *b, int n, bool big)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | b[big ? i : n - 1 - i];
    return v;
}

// Whether the first directory declares an ImageWidth or ImageLength of 0 or a
// PlanarConfiguration other than 1 and 2: the library refuses such a file,
// which is then an unsupported variant rather than one that does not open.
// A BigTIFF has an 8-byte directory offset at byte 8, an 8-byte entry count
// and entries of 20 bytes whose count and value fields are 8 bytes wide.
static bool DeclaresRejectedVariant(int fd)
{
    bool rejected = false;
    unsigned char h[16], e[20];
    if (ReadAt(fd, h, 16, 0) >= 8) {
        bool big = h[0] == 'M';
        bool wide = FileValue(h + 2, 2, big) == 0x2B;
        int word = wide ? 8 : 4, countsize = wide ? 8 : 2, entry = wide ? 20 : 12;
        uint64_t first = wide ? FileValue(h + 8, 8, big) : FileValue(h + 4, 4, big);
        off_t at = first > (uint64_t)INT64_MAX - 16 ? -1 : (off_t)first;
        if (at >= 0 && ReadAt(fd, h, (size_t)countsize, at) == countsize) {
            uint64_t n = FileValue(h, countsize, big);
            at += countsize;
            for (uint64_t i = 0; i < n && i < 65536 && ReadAt(fd, e, (size_t)entry, at) == entry;
                 i++, at += entry) {
                uint32_t tag = (uint32_t)FileValue(e, 2, big),
                         type = (uint32_t)FileValue(e + 2, 2, big);
                if (FileValue(e + 4, word, big) != 1 || (type != TIFF_SHORT && type != TIFF_LONG))
                    continue;
                uint64_t v = type == TIFF_SHORT ? FileValue(e + 4 + word, 2, big)
                                                : FileValue(e + 4 + word, 4, big);
                if ((tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) && v == 0)
                    rejected = true;
                if (tag == TIFFTAG_PLANARCONFIG && v != PLANARCONFIG_CONTIG &&
                    v != PLANARCONFIG_SEPARATE)
                    rejected = true;
            }
        }
    }
    return rejected;
}

// Opens a TIFF file once: its descriptor in *fd, or a result other than 0.
static int OpenTiffFile(const char *name, int *fd)
{
    int rc = OpenInput(name, fd);
    if (rc != PIC_OK)
        return rc;
    rc = CheckHeader(*fd);
    if (rc != PIC_OK)
        close(*fd);
    return rc;
}

// The library's handle on the open file (which owns the descriptor from then
// on), or null with *rc set and the descriptor closed.
static TIFF *LibraryHandle(int fd, const char *name, int *rc)
{
    SilenceTiff();
    TIFF *tif = TIFFFdOpen(fd, name, "rm");
    if (!tif) {
        *rc = DeclaresRejectedVariant(fd) ? PIC_NOTTIFF : PIC_NOFILE;
        close(fd);  // a failed open leaves the descriptor to its caller
    }
    return tif;
}

// Picture type made from a row form.
static int TypeOfForm(int form)
{
    return form <= TIFROW_GRAY8 ? form : PIC_CLR;
}

// Byte offset in a picture row of column x0 (x0 on a byte boundary of the type).
static int64_t PicByteOf(int type, int64_t x0)
{
    switch (type) {
    case PIC_BIN: return x0 / 8;
    case PIC_BIT2: return x0 / 4;
    case PIC_BIT4: return x0 / 2;
    case PIC_GRE: return x0;
    default: return 3 * x0;
    }
}

// Bytes that the conversion of a full row of `width` pixels of `form` reads.
static int64_t FormRowBytes(int form, int64_t width)
{
    switch (form) {
    case TIFROW_GRAY1:
    case TIFROW_GRAY2:
    case TIFROW_GRAY4: return PackedBytes(width, form);
    case TIFROW_GRAY8:
    case TIFROW_PLANE8: return width;
    case TIFROW_RGB8: return 3 * width;
    case TIFROW_RGB4: return PackedBytes(3 * width, 4);
    default: return PackedBytes(width, 4);  // TIFROW_PLANE4
    }
}

// A zeroed buffer of at least `need` and at least `libsize` bytes, or null.
static unsigned char *RowBuffer(int64_t need, uint64_t libsize)
{
    uint64_t n = (uint64_t)need > libsize ? (uint64_t)need : libsize;
    if (n == 0 || n > SIZE_MAX)
        return nullptr;
    return (unsigned char *)calloc((size_t)n, 1);
}

// Strips: with one strip per plane the whole height is one strip, whatever
// RowsPerStrip says; rows are read in order, plane after plane.
static int ReadStrips(TIFF *tif, Tpic *pic, int form, int planes, uint32_t width, uint32_t height)
{
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    uint32_t nstrips = TIFFNumberOfStrips(tif);
    bool one_per_plane = nstrips == (uint32_t)planes;
    if (planes == 1 && nstrips > 1 && rps < height && TIFFGetStrileOffset(tif, 0) != 0) {
        // RowsPerStrip below the height, yet only the first strip is stored
        // (the library fills the missing offsets with 0).
        one_per_plane = true;
        for (uint32_t s = 1; s < nstrips && one_per_plane; s++)
            if (TIFFGetStrileOffset(tif, s) != 0 || TIFFGetStrileByteCount(tif, s) != 0)
                one_per_plane = false;
    }
    if (one_per_plane && rps != height)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    uint64_t scan = (uint64_t)TIFFScanlineSize64(tif);
    if (scan < (uint64_t)FormRowBytes(form, width))
        return PIC_NOTTIFF;  // the library's rows are no pixel rows of this form
    unsigned char *buf = RowBuffer(FormRowBytes(form, width), scan);
    if (!buf)
        return PIC_NOMEM;
    int rc = PIC_OK;
    for (int s = 0; s < planes && rc == PIC_OK; s++) {
        for (uint32_t r = 0; r < height; r++) {
            if (TIFFReadScanline(tif, buf, r, (uint16_t)s) < 0) {
                rc = PIC_BADROW;
                break;
            }
            TiffRowToPic(form, s, buf, (int32_t)width, pic->row[r]);
        }
    }
    free(buf);
    return rc;
}

// Tiles: each tile is read once and its rows converted into the picture rows
// at the tile's column; plane after plane.
static int ReadTiles(TIFF *tif, Tpic *pic, int form, int planes, uint32_t width, uint32_t height,
                     uint32_t tw, uint32_t tl)
{
    // Rows lie tilerow bytes apart in the tile; the buffer holds whatever the
    // conversion of the last row reads, even if the library's sizes were smaller.
    uint64_t tilerow = (uint64_t)TIFFTileRowSize64(tif);
    if (tilerow < (uint64_t)FormRowBytes(form, tw))
        return PIC_NOTTIFF;  // the library's rows are no pixel rows of this form
    uint64_t need = (uint64_t)(tl - 1) * tilerow + (uint64_t)FormRowBytes(form, tw);
    unsigned char *buf = RowBuffer((int64_t)need, (uint64_t)TIFFTileSize64(tif));
    if (!buf)
        return PIC_NOMEM;
    int type = TypeOfForm(form);
    int rc = PIC_OK;
    for (int s = 0; s < planes && rc == PIC_OK; s++) {
        for (uint32_t y0 = 0; y0 < height && rc == PIC_OK; y0 += tl) {
            uint32_t rows = height - y0 < tl ? height - y0 : tl;
            for (uint32_t x0 = 0; x0 < width; x0 += tw) {
                if (TIFFReadTile(tif, buf, x0, y0, 0, (uint16_t)s) < 0) {
                    rc = PIC_BADROW;
                    break;
                }
                uint32_t cols = width - x0 < tw ? width - x0 : tw;
                int64_t at = PicByteOf(type, x0);
                for (uint32_t i = 0; i < rows; i++)
                    TiffRowToPic(form, s, buf + i * tilerow, (int32_t)cols, pic->row[y0 + i] + at);
            }
        }
    }
    free(buf);
    return rc;
}

// Steps after the library has opened the file: checks, the description, the
// picture and the rows.
static int ReadOpenTiff(TIFF *tif, Tpic *pic, char **description)
{
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0)
        return PIC_NOTTIFF;

    char *text = nullptr;
    if (description && TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text &&
        text[0] != '\0') {
        size_t len = strlen(text);
        char *copy = (char *)malloc(len + 1);
        if (!copy)
            return PIC_NOMEM;
        memcpy(copy, text, len + 1);
        *description = copy;
    }

    uint16_t spp = 1, bits = 1, planar = PLANARCONFIG_CONTIG, photometric = 0xFFFF;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (width > 65535 || height > 65535)
        return PIC_NOTTIFF;  // a picture is at most 65535 x 65535
    if (spp == 1) {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
            return PIC_NOTTIFF;
    } else if (spp == 3) {
        if (bits != 4 && bits != 8)
            return PIC_NOTTIFF;
    } else {
        return PIC_NOTTIFF;
    }

    // Subsampled YCbCr rows are blocks, not pixel rows: only libtiff's JPEG
    // decoder turns them into RGB pixels.
    bool jpeg_rgb = false;
    if (spp == 3 && photometric == PHOTOMETRIC_YCBCR) {
        if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG && bits == 8) {
            jpeg_rgb = true;
        } else {
            uint16_t sh = 1, sv = 1;
            TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sh, &sv);
            if (sh != 1 || sv != 1)
                return PIC_NOTTIFF;
        }
    }

    bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t tw = 0, tl = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        // A tile must start on a byte of the packed picture rows.
        if (tw == 0 || tl == 0 || (spp == 1 && ((uint64_t)tw * bits) % 8 != 0))
            return PIC_NOTTIFF;
    }

    int form = bits;  // the gray forms are the bits per sample
    if (spp == 3) {
        if (planar == PLANARCONFIG_CONTIG)
            form = bits == 8 ? TIFROW_RGB8 : TIFROW_RGB4;
        else if (planar == PLANARCONFIG_SEPARATE)
            form = bits == 8 ? TIFROW_PLANE8 : TIFROW_PLANE4;
        else
            return PIC_NOTTIFF;
    }
    if (AllocPic(pic, TypeOfForm(form), (int)width, (int)height) != PIC_OK)
        return PIC_NOMEM;
    if (jpeg_rgb && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1)
        return PIC_NOTTIFF;

    int planes = (form == TIFROW_PLANE8 || form == TIFROW_PLANE4) ? 3 : 1;
    if (tiled)
        return ReadTiles(tif, pic, form, planes, width, height, tw, tl);
    return ReadStrips(tif, pic, form, planes, width, height);
}

int ReadTiff(Tpic *pic, const char *name, char **description, const Tthreads &)
{
    if (!pic || !name)
        return PIC_BADARG;
    int fd = -1;
    int rc = OpenTiffFile(name, &fd);
    if (rc != PIC_OK)
        return rc;
    if (description && *description) {
        close(fd);
        return PIC_BADARG;
    }
    TIFF *tif = LibraryHandle(fd, name, &rc);
    if (!tif)
        return rc;
    rc = ReadOpenTiff(tif, pic, description);
    TIFFClose(tif);
    return rc;
}

int TiffDeclaredSize(const char *name, int *ncols, int *nrows)
{
    if (!name || !ncols || !nrows)
        return PIC_BADARG;
    int fd = -1;
    int rc = OpenTiffFile(name, &fd);
    if (rc != PIC_OK)
        return rc;
    TIFF *tif = LibraryHandle(fd, name, &rc);
    if (!tif)
        return rc;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tif);
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return PIC_NOTTIFF;
    *ncols = (int)width;
    *nrows = (int)height;
    return PIC_OK;
}

int ReadTiffShort(Tpic *pic, const char *name, const Tthreads &th)
{
    char *description = nullptr;
    int rc = ReadTiff(pic, name, &description, th);
    free(description);
    return rc;
}
