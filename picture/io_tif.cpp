// io_tif.cpp - TIFF pictures read and written through libtiff.
//
// Defines ReadTiff, ReadTiffShort, WriteTiff and the row conversions between
// TIFF packing (first pixel of a byte in its high bits) and picture packing
// (first pixel in the low bits).  The packed gray rows are converted a byte at
// a time through bit-reversal tables; the plain pixel-by-pixel forms stay beside
// them as their definition.  libtiff's error and warning output is switched off.
#include "io_tif.h"

#include "safefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

// ---- Byte tables -----------------------------------------------------------------
// A byte of 8/bits fields of `bits` bits with the order of its fields reversed:
// the field that is first in TIFF order (highest bits) becomes the lowest.
// Each table is its own inverse.
struct ByteTable {
    unsigned char v[256];
};

static constexpr ByteTable MakeFieldReversal(int bits)
{
    ByteTable t{};
    int fields = 8 / bits, mask = (1 << bits) - 1;
    for (int x = 0; x < 256; x++) {
        int y = 0;
        for (int f = 0; f < fields; f++)
            y |= ((x >> (f * bits)) & mask) << (8 - bits - f * bits);
        t.v[x] = (unsigned char)y;
    }
    return t;
}

static constexpr ByteTable kReverse1 = MakeFieldReversal(1);
static constexpr ByteTable kReverse2 = MakeFieldReversal(2);
static constexpr ByteTable kReverse4 = MakeFieldReversal(4);

static const unsigned char *ReversalFor(int bits)
{
    switch (bits) {
    case 1: return kReverse1.v;
    case 2: return kReverse2.v;
    default: return kReverse4.v;
    }
}

// Bytes of a packed row of n fields of `bits` bits.
static int64_t PackedBytes(int64_t n, int bits)
{
    return (n * bits + 7) / 8;
}

// ---- Reading conversions ---------------------------------------------------------
// Packed gray row: every byte through the reversal table, then the padding bits
// of the last byte (the high bits in picture order) cleared.
static void GrayPackedToPic(int bits, const unsigned char *src, int32_t ncols,
                            unsigned char *dst)
{
    const unsigned char *tab = ReversalFor(bits);
    int64_t nbytes = PackedBytes(ncols, bits);
    for (int64_t i = 0; i < nbytes; i++)
        dst[i] = tab[src[i]];
    int used = (int)((int64_t)ncols * bits - (nbytes - 1) * 8);
    if (used < 8)
        dst[nbytes - 1] &= (unsigned char)((1 << used) - 1);
}

void TiffRowToPic(int form, int sample, const unsigned char *src, int32_t ncols,
                  unsigned char *dst)
{
    int64_t n = ncols;
    switch (form) {
    case TIFROW_GRAY1:
    case TIFROW_GRAY2:
    case TIFROW_GRAY4:
        GrayPackedToPic(form, src, ncols, dst);
        break;
    case TIFROW_GRAY8:
        memcpy(dst, src, (size_t)n);
        break;
    case TIFROW_RGB8:
        memcpy(dst, src, (size_t)(3 * n));
        break;
    case TIFROW_RGB4: {
        // The 3n samples are a sequence of 4-bit fields, high half first.
        int64_t nsamples = 3 * n, whole = nsamples / 2;
        for (int64_t i = 0; i < whole; i++) {
            dst[2 * i] = (unsigned char)(src[i] >> 4);
            dst[2 * i + 1] = (unsigned char)(src[i] & 15);
        }
        if (nsamples & 1)
            dst[nsamples - 1] = (unsigned char)(src[whole] >> 4);
        break;
    }
    case TIFROW_PLANE8:
        for (int64_t c = 0; c < n; c++)
            dst[3 * c + sample] = src[c];
        break;
    case TIFROW_PLANE4: {
        int64_t whole = n / 2;
        for (int64_t j = 0; j < whole; j++) {
            dst[6 * j + sample] = (unsigned char)(src[j] >> 4);
            dst[6 * j + 3 + sample] = (unsigned char)(src[j] & 15);
        }
        if (n & 1)
            dst[6 * whole + sample] = (unsigned char)(src[whole] >> 4);
        break;
    }
    default:
        break;
    }
}

void TiffRowToPicPlain(int form, int sample, const unsigned char *src, int32_t ncols,
                       unsigned char *dst)
{
    int64_t n = ncols;
    switch (form) {
    case TIFROW_GRAY1:
        memset(dst, 0, (size_t)PackedBytes(n, 1));
        for (int64_t c = 0; c < n; c++) {
            int bit = (src[c / 8] >> (7 - c % 8)) & 1;
            dst[c / 8] = (unsigned char)((dst[c / 8] & ~(1 << (c % 8))) | (bit << (c % 8)));
        }
        break;
    case TIFROW_GRAY2:
        memset(dst, 0, (size_t)PackedBytes(n, 2));
        for (int64_t c = 0; c < n; c++) {
            int v = (src[c / 4] >> (6 - 2 * (c % 4))) & 3;
            int sh = (int)(2 * (c % 4));
            dst[c / 4] = (unsigned char)((dst[c / 4] & ~(3 << sh)) | (v << sh));
        }
        break;
    case TIFROW_GRAY4:
        memset(dst, 0, (size_t)PackedBytes(n, 4));
        for (int64_t c = 0; c < n; c++) {
            int v = (c % 2 == 0) ? (src[c / 2] >> 4) : (src[c / 2] & 15);
            if (c % 2 == 0)
                dst[c / 2] = (unsigned char)((dst[c / 2] & 0xF0) | v);
            else
                dst[c / 2] = (unsigned char)((dst[c / 2] & 0x0F) | (v << 4));
        }
        break;
    case TIFROW_GRAY8:
        for (int64_t c = 0; c < n; c++)
            dst[c] = src[c];
        break;
    case TIFROW_RGB8:
        for (int64_t c = 0; c < n; c++) {
            dst[3 * c] = src[3 * c];
            dst[3 * c + 1] = src[3 * c + 1];
            dst[3 * c + 2] = src[3 * c + 2];
        }
        break;
    case TIFROW_RGB4: {
        // Two pixels in every three bytes; the scanline holds ceil(12n/8) bytes.
        int64_t scan = PackedBytes(3 * n, 4);
        for (int64_t o = 0; o < scan; o += 3) {
            int64_t k = 2 * o / 3;
            dst[3 * k] = (unsigned char)(src[o] >> 4);
            dst[3 * k + 1] = (unsigned char)(src[o] & 15);
            dst[3 * k + 2] = (unsigned char)(src[o + 1] >> 4);
            if (k + 1 < n) {
                dst[3 * k + 3] = (unsigned char)(src[o + 1] & 15);
                dst[3 * k + 4] = (unsigned char)(src[o + 2] >> 4);
                dst[3 * k + 5] = (unsigned char)(src[o + 2] & 15);
            }
        }
        break;
    }
    case TIFROW_PLANE8:
        for (int64_t c = 0; c < n; c++)
            dst[3 * c + sample] = src[c];
        break;
    case TIFROW_PLANE4: {
        int64_t scan = PackedBytes(n, 4);
        for (int64_t j = 0; j < scan; j++) {
            dst[3 * (2 * j) + sample] = (unsigned char)(src[j] >> 4);
            if (2 * j + 1 < n)
                dst[3 * (2 * j + 1) + sample] = (unsigned char)(src[j] & 15);
        }
        break;
    }
    default:
        break;
    }
}

// ---- Writing conversions ---------------------------------------------------------
// Packed gray picture columns col0 .. col0+ncols-1 into a TIFF row: the fields
// are gathered a byte at a time (two source bytes when col0 is not on a byte
// boundary) and reversed through the table; padding bits of the last byte 0.
static void GrayPackedToTiff(int bits, const unsigned char *src, int32_t col0, int32_t ncols,
                             unsigned char *dst)
{
    const unsigned char *tab = ReversalFor(bits);
    int perbyte = 8 / bits;
    int64_t base = col0 / perbyte;
    int sh = (col0 % perbyte) * bits;
    int64_t nout = PackedBytes(ncols, bits);
    int64_t last = ((int64_t)col0 + ncols - 1) / perbyte;  // last source byte needed
    if (sh == 0) {
        for (int64_t j = 0; j < nout; j++)
            dst[j] = tab[src[base + j]];
    } else {
        for (int64_t j = 0; j + 1 < nout; j++)
            dst[j] = tab[((src[base + j] >> sh) | (src[base + j + 1] << (8 - sh))) & 0xFF];
        int64_t j = nout - 1;
        int v = src[base + j] >> sh;
        if (base + j + 1 <= last)
            v |= src[base + j + 1] << (8 - sh);
        dst[j] = tab[v & 0xFF];
    }
    int used = (int)((int64_t)ncols * bits - (nout - 1) * 8);
    if (used < 8)
        dst[nout - 1] &= (unsigned char)(0xFF << (8 - used));
}

void PicRowToTiff(int type, const unsigned char *src, int32_t col0, int32_t ncols,
                  unsigned char *dst)
{
    switch (type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4:
        GrayPackedToTiff(type, src, col0, ncols, dst);
        break;
    case PIC_GRE:
        memcpy(dst, src + col0, (size_t)ncols);
        break;
    case PIC_CLR:
        memcpy(dst, src + 3 * (int64_t)col0, (size_t)(3 * (int64_t)ncols));
        break;
    default:
        break;
    }
}

void PicRowToTiffPlain(int type, const unsigned char *src, int32_t col0, int32_t ncols,
                       unsigned char *dst)
{
    switch (type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4: {
        int bits = type, mask = (1 << bits) - 1;
        memset(dst, 0, (size_t)PackedBytes(ncols, bits));
        for (int64_t j = 0; j < ncols; j++) {
            int64_t at = ((int64_t)col0 + j) * bits;  // bit position in the picture row
            int v = (src[at / 8] >> (at % 8)) & mask;
            int64_t to = j * bits;                   // bit position in the TIFF row
            dst[to / 8] = (unsigned char)(dst[to / 8] | (v << (8 - bits - to % 8)));
        }
        break;
    }
    case PIC_GRE:
        for (int64_t j = 0; j < ncols; j++)
            dst[j] = src[col0 + j];
        break;
    case PIC_CLR:
        for (int64_t j = 0; j < ncols; j++)
            for (int s = 0; s < 3; s++)
                dst[3 * j + s] = src[3 * (col0 + j) + s];
        break;
    default:
        break;
    }
}

// ---- libtiff set-up ----------------------------------------------------------------
// Nothing of libtiff's may reach the console.
static void SilenceTiff()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
}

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

// The first four bytes must be one of the two TIFF headers (classic TIFF only).
static int CheckHeader(int fd)
{
    unsigned char h[4];
    ssize_t got = ReadAt(fd, h, 4, 0);
    if (got < 0)
        return PIC_NOFILE;  // an unreadable file
    if (got != 4)
        return PIC_NOTTIFF;
    if (h[0] == 'I' && h[1] == 'I' && h[2] == 0x2A && h[3] == 0x00)
        return PIC_OK;
    if (h[0] == 'M' && h[1] == 'M' && h[2] == 0x00 && h[3] == 0x2A)
        return PIC_OK;
    return PIC_NOTTIFF;
}

// Unsigned value of n bytes (2 or 4) in the file's byte order.
static uint32_t FileValue(const unsigned char *b, int n, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | b[big ? i : n - 1 - i];
    return v;
}

// Whether the first directory declares an ImageWidth or ImageLength of 0 or a
// PlanarConfiguration other than 1 and 2: the library refuses such a file,
// which is then an unsupported variant rather than one that does not open.
static bool DeclaresRejectedVariant(int fd)
{
    bool rejected = false;
    unsigned char h[8], e[12];
    if (ReadAt(fd, h, 8, 0) == 8) {
        bool big = h[0] == 'M';
        off_t at = (off_t)FileValue(h + 4, 4, big);
        if (ReadAt(fd, h, 2, at) == 2) {
            uint32_t n = FileValue(h, 2, big);
            at += 2;
            for (uint32_t i = 0; i < n && ReadAt(fd, e, 12, at) == 12; i++, at += 12) {
                uint32_t tag = FileValue(e, 2, big), type = FileValue(e + 2, 2, big);
                if (FileValue(e + 4, 4, big) != 1 || (type != TIFF_SHORT && type != TIFF_LONG))
                    continue;
                uint32_t v = type == TIFF_SHORT ? FileValue(e + 8, 2, big) : FileValue(e + 8, 4, big);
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
static int ReadStrips(TIFF *tif, Tpic *pic, int form, int planes, uint32_t width,
                      uint32_t height)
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
static int ReadTiles(TIFF *tif, Tpic *pic, int form, int planes, uint32_t width,
                     uint32_t height, uint32_t tw, uint32_t tl)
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

int ReadTiff(Tpic *pic, const char *name, char **description)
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

int ReadTiffShort(Tpic *pic, const char *name)
{
    char *description = nullptr;
    int rc = ReadTiff(pic, name, &description);
    free(description);
    return rc;
}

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

int WriteTiff(const char *name, const Tpic *pic, const Twin *window, int compress,
              int photometric, const char *description)
{
    if (!name || !pic || !pic->row || pic->ncols <= 0 || pic->nrows <= 0)
        return PIC_BADARG;
    uint16_t bits, spp = 1;
    switch (pic->type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4:
    case PIC_GRE: bits = pic->type; break;
    case PIC_CLR: bits = 8; spp = 3; break;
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
