// read.cpp - TIFF pictures read through libtiff.
//
// Defines ReadTiff, ReadTiffShort and TiffDeclaredSize.  The file is opened once
// (regular files only), its header checked (classic TIFF or BigTIFF), then
// handed to libtiff; strips or tiles of any layout are read a row (or a tile)
// at a time and converted by TiffRowToPic; on several threads, each worker
// reads pieces of consecutive strips or tiles through a handle of its own
// over the same descriptor (pread at the handle's own offset).
#include "io_tif.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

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

// ---- Reading the pixels -------------------------------------------------------------
// The pixels are read in positions, in the order of the file: rows (position
// plane * height + row) for strips, tiles (plane, then tile row, then tile
// column) for tiles.  The sequential read takes them all in order with the
// library's handle; on several threads, pieces of consecutive positions are
// read each by one worker with a handle of its own over the same descriptor.
struct ReadLayout {
    int form, type, planes;
    uint32_t width, height;
    bool tiled;
    uint32_t rps;       // strips: rows per strip
    uint32_t tw, tl;    // tiles: width and length
    uint64_t across;    // tiles: tiles per tile row
    uint64_t tilerow;   // tiles: bytes between rows of a tile
    int64_t positions;  // rows or tiles of every plane
    int64_t units;      // strips or tiles of every plane
    int64_t need;       // buffer: bytes the conversion reads
    uint64_t libsize;   // buffer: bytes the library writes
};

// Sets the zero of the samples that TiffRowToPic(form, sample, ., ncols, dst) writes.
static void ClearRow(int form, int sample, int64_t ncols, unsigned char *dst)
{
    switch (form) {
    case TIFROW_GRAY1:
    case TIFROW_GRAY2:
    case TIFROW_GRAY4: memset(dst, 0, (size_t)PackedBytes(ncols, form)); break;
    case TIFROW_GRAY8: memset(dst, 0, (size_t)ncols); break;
    case TIFROW_RGB8:
    case TIFROW_RGB4: memset(dst, 0, (size_t)(3 * ncols)); break;
    default:  // the plane forms
        for (int64_t c = 0; c < ncols; c++)
            dst[3 * c + sample] = 0;
        break;
    }
}

// The first position of strip or tile u (a strip starts its plane's rows
// again at every plane).
static int64_t UnitStart(const ReadLayout &L, int64_t u)
{
    if (L.tiled || u >= L.units)
        return u >= L.units ? L.positions : u;
    int64_t per_plane = L.units / L.planes;
    return u / per_plane * L.height + u % per_plane * L.rps;
}

// Tile k: its plane, first row and first column.
static void TileAt(const ReadLayout &L, int64_t k, int *plane, uint32_t *y0, uint32_t *x0)
{
    uint64_t down = ((uint64_t)L.height + L.tl - 1) / L.tl;
    *plane = (int)((uint64_t)k / (down * L.across));
    uint64_t rest = (uint64_t)k % (down * L.across);
    *y0 = (uint32_t)(rest / L.across) * L.tl;
    *x0 = (uint32_t)(rest % L.across) * L.tw;
}

// Reads positions q0 .. q1-1 through tif: the first one that fails, or q1.
static int64_t ReadPositions(TIFF *tif, Tpic *pic, const ReadLayout &L, unsigned char *buf,
                             int64_t q0, int64_t q1)
{
    for (int64_t q = q0; q < q1; q++) {
        if (!L.tiled) {
            int s = (int)(q / L.height);
            uint32_t r = (uint32_t)(q % L.height);
            if (TIFFReadScanline(tif, buf, r, (uint16_t)s) < 0)
                return q;
            TiffRowToPic(L.form, s, buf, (int32_t)L.width, pic->row[r]);
            continue;
        }
        int s;
        uint32_t y0, x0;
        TileAt(L, q, &s, &y0, &x0);
        if (TIFFReadTile(tif, buf, x0, y0, 0, (uint16_t)s) < 0)
            return q;
        uint32_t rows = L.height - y0 < L.tl ? L.height - y0 : L.tl;
        uint32_t cols = L.width - x0 < L.tw ? L.width - x0 : L.tw;
        int64_t at = PicByteOf(L.type, x0);
        for (uint32_t i = 0; i < rows; i++)
            TiffRowToPic(L.form, s, buf + i * L.tilerow, (int32_t)cols, pic->row[y0 + i] + at);
    }
    return q1;
}

// After a read stopped at position q: the samples of q and of every later
// position set to 0, so that they are the same whoever read what.
static void ClearFrom(Tpic *pic, const ReadLayout &L, int64_t q)
{
    for (; q < L.positions; q++) {
        if (!L.tiled) {
            ClearRow(L.form, (int)(q / L.height), L.width, pic->row[q % L.height]);
            continue;
        }
        int s;
        uint32_t y0, x0;
        TileAt(L, q, &s, &y0, &x0);
        uint32_t rows = L.height - y0 < L.tl ? L.height - y0 : L.tl;
        uint32_t cols = L.width - x0 < L.tw ? L.width - x0 : L.tw;
        for (uint32_t i = 0; i < rows; i++)
            ClearRow(L.form, s, cols, pic->row[y0 + i] + PicByteOf(L.type, x0));
    }
}

// A worker's handle on the descriptor of the read: its own offset, pread.
struct PositionedFile {
    int fd;
    uint64_t pos, size;
};

static tmsize_t PosRead(thandle_t h, void *data, tmsize_t n)
{
    PositionedFile *f = (PositionedFile *)h;
    ssize_t k = ReadAt(f->fd, (unsigned char *)data, (size_t)n, (off_t)f->pos);
    if (k > 0)
        f->pos += (uint64_t)k;
    return (tmsize_t)k;
}

static tmsize_t PosWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}

static toff_t PosSeek(thandle_t h, toff_t off, int whence)
{
    PositionedFile *f = (PositionedFile *)h;
    if (whence == SEEK_SET)
        f->pos = off;
    else if (whence == SEEK_CUR)
        f->pos += off;
    else
        f->pos = f->size + off;
    return (toff_t)f->pos;
}

static int PosClose(thandle_t)
{
    return 0;
}

static toff_t PosSize(thandle_t h)
{
    return (toff_t)((PositionedFile *)h)->size;
}

static int PosMap(thandle_t, void **, toff_t *)
{
    return 0;
}

static void PosUnmap(thandle_t, void *, toff_t) {}

static int QuietHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Codings whose strips and tiles decode each alone, the decoder started
// afresh for each, and that fill every row they deliver (or fail).  Not
// Deflate: libtiff takes a whole strip or tile that libdeflate leaves short
// (a damaged stream "out of space") as read, and the bytes not written are
// then those of whatever the buffer held before, which differ from worker
// to worker.
static bool DecodesAlone(TIFF *tif)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS: return true;
    default: return false;
    }
}

// Decoded bytes below which a read stays on one thread.
static const int64_t kThreadedReadBytes = (int64_t)1 << 20;

// The positions on several threads: the first that fails in order, or
// L.positions, or -1 when the read was asked to stop; -2 when no second
// handle opens or no memory is had for the threads (the caller reads alone
// then, every position again).
static int64_t ReadThreaded(TIFF *tif, Tpic *pic, const ReadLayout &L, const char *name,
                            const Tthreads &th)
{
    int64_t units = L.units;
    int64_t per_piece = TiffTestBandStrips();
    if (per_piece <= 0)
        per_piece = (units + 4 * (int64_t)th.count - 1) / (4 * (int64_t)th.count);
    int64_t npieces = (units + per_piece - 1) / per_piece;
    int nworkers = th.count < npieces ? th.count : (int)npieces;
    struct stat st;
    int fd = TIFFFileno(tif);
    if (nworkers < 2 || fstat(fd, &st) != 0)
        return -2;
    std::vector<PositionedFile> files;
    std::vector<TIFF *> handles;
    std::vector<unsigned char *> bufs;
    try {
        files.assign((size_t)nworkers, PositionedFile{fd, 0, (uint64_t)st.st_size});
        handles.assign((size_t)nworkers, nullptr);
        bufs.assign((size_t)nworkers, nullptr);
    } catch (const std::exception &) {
        return -2;
    }
    handles[0] = tif;
    int opened = 1;
    for (; opened < nworkers; opened++) {
        TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
        if (!opts)
            break;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, QuietHandler, nullptr);
        handles[(size_t)opened] = TIFFClientOpenExt(name, "rm", (thandle_t)&files[(size_t)opened],
                                                    PosRead, PosWrite, PosSeek, PosClose, PosSize,
                                                    PosMap, PosUnmap, opts);
        TIFFOpenOptionsFree(opts);
        if (!handles[(size_t)opened])
            break;
    }
    int ready = 0;
    while (ready < opened && (bufs[(size_t)ready] = RowBuffer(L.need, L.libsize)) != nullptr)
        ready++;
    int64_t result = -2;
    if (ready >= 2) {
        std::atomic<int64_t> first_fail{L.positions};
        Tthreads use{ready, th.stop};
        bool all = false;
        try {
            all = ParallelFor(use, npieces, [&](int64_t i, int w) {
                int64_t q0 = UnitStart(L, i * per_piece), q1 = UnitStart(L, (i + 1) * per_piece);
                if (q0 > first_fail.load(std::memory_order_relaxed))
                    return;  // a failure before this piece decides already
                int64_t q = ReadPositions(handles[(size_t)w], pic, L, bufs[(size_t)w], q0, q1);
                if (q < q1) {
                    int64_t seen = first_fail.load(std::memory_order_relaxed);
                    while (q < seen && !first_fail.compare_exchange_weak(seen, q))
                        ;
                }
            });
            result = all ? first_fail.load() : -1;
        } catch (const std::exception &) {
            result = -2;  // no memory for the loop: read again on one thread
        }
    }
    for (int i = 1; i < opened; i++)
        TIFFClose(handles[(size_t)i]);
    for (int i = 0; i < ready; i++)
        free(bufs[(size_t)i]);
    return result;
}

// The pixels of every plane, in strips or tiles: 0, -3 or -5 (-13 when asked
// to stop).  With one strip per plane the whole height is one strip, whatever
// RowsPerStrip says.  Tiles are read once each and their rows converted into
// the picture rows at the tile's column.
static int ReadPixels(TIFF *tif, Tpic *pic, int form, int planes, uint32_t width, uint32_t height,
                      bool tiled, uint32_t tw, uint32_t tl, const char *name, const Tthreads &th)
{
    ReadLayout L{};
    L.form = form;
    L.type = TypeOfForm(form);
    L.planes = planes;
    L.width = width;
    L.height = height;
    L.tiled = tiled;
    bool alone = true;  // read on the caller's thread only
    if (tiled) {
        // Rows lie tilerow bytes apart in the tile; the buffer holds whatever the
        // conversion of the last row reads, even if the library's sizes were smaller.
        L.tw = tw;
        L.tl = tl;
        L.tilerow = (uint64_t)TIFFTileRowSize64(tif);
        if (L.tilerow < (uint64_t)FormRowBytes(form, tw))
            return PIC_NOTTIFF;  // the library's rows are no pixel rows of this form
        L.need = (int64_t)((uint64_t)(tl - 1) * L.tilerow + (uint64_t)FormRowBytes(form, tw));
        L.libsize = (uint64_t)TIFFTileSize64(tif);
        L.across = ((uint64_t)width + tw - 1) / tw;
        L.positions = (int64_t)(((uint64_t)height + tl - 1) / tl * L.across * (uint64_t)planes);
        L.units = L.positions;
        alone = L.positions < 2;
    } else {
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
        L.need = FormRowBytes(form, width);
        L.libsize = scan;
        L.rps = rps;
        L.positions = (int64_t)planes * height;
        alone = one_per_plane || rps == 0 || rps >= height ||
                nstrips != (uint32_t)planes * ((height + rps - 1) / rps);
        L.units = alone ? planes : (int64_t)nstrips;
    }
    if (!alone && th.count > 1 && DecodesAlone(tif) &&
        (TiffTestBandStrips() > 0 || pic->size >= kThreadedReadBytes)) {
        int64_t q = ReadThreaded(tif, pic, L, name, th);
        if (q == -1)
            return PIC_STOPPED;
        if (q >= 0) {
            if (q == L.positions)
                return PIC_OK;
            ClearFrom(pic, L, q);
            return PIC_BADROW;
        }
    }
    unsigned char *buf = RowBuffer(L.need, L.libsize);
    if (!buf)
        return PIC_NOMEM;
    int64_t q = ReadPositions(tif, pic, L, buf, 0, L.positions);
    free(buf);
    if (q == L.positions)
        return PIC_OK;
    ClearFrom(pic, L, q);
    return PIC_BADROW;
}

// Steps after the library has opened the file: checks, the description, the
// picture and the rows.
static int ReadOpenTiff(TIFF *tif, Tpic *pic, char **description, const char *name,
                        const Tthreads &th)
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
    return ReadPixels(tif, pic, form, planes, width, height, tiled, tw, tl, name, th);
}

int ReadTiff(Tpic *pic, const char *name, char **description, const Tthreads &th)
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
    rc = ReadOpenTiff(tif, pic, description, name, th);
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
