// write.cpp - TIFF pictures written through libtiff.
//
// Defines WriteTiff, WriteTiffRows and TiffClassicLimitForTests: a picture, a
// window of it, or rows made while they are written, as one little-endian
// image, in strips of at most 8192 bytes where a row allows, through libtiff's
// client procs on a temporary file beside the target (safefile.h), which is
// synced and renamed over it when complete.  A classic TIFF whenever the file
// fits one, else a BigTIFF.  On several threads (WritePieces) the strips are
// encoded by workers and appended in order by the caller: the same file.
// Also TiffBandRows, WriteTiffBands and TiffBandStripsForTests.
#include "io_tif.h"

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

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

// The largest classic TIFF file in bytes: its offsets are 32 bits wide, and
// libtiff refuses to write past them.  The tests lower it (TiffClassicLimitForTests).
static const uint64_t kClassicLimit = 0xFFFFFFFFu;
static uint64_t g_classic_limit = kClassicLimit;

void TiffClassicLimitForTests(uint64_t bytes)
{
    g_classic_limit = bytes == 0 || bytes > kClassicLimit ? kClassicLimit : bytes < 8 ? 8 : bytes;
}

// The descriptor that libtiff writes through, and whether a write failed or
// the file would have passed the size of a classic TIFF (`limit`, 0 for a
// BigTIFF).  Closing is left to the caller, who syncs the file and checks the close.
struct TiffSink {
    int fd;
    bool failed;
    bool overflow;
    uint64_t limit;
    uint64_t pos;  // the descriptor's offset
};

static tmsize_t SinkRead(thandle_t h, void *data, tmsize_t n)
{
    TiffSink *s = (TiffSink *)h;
    ssize_t k = read(s->fd, data, (size_t)n);
    if (k > 0)
        s->pos += (uint64_t)k;
    return (tmsize_t)k;
}

static tmsize_t SinkWrite(thandle_t h, void *data, tmsize_t n)
{
    TiffSink *s = (TiffSink *)h;
    if (s->limit != 0 && s->pos + (uint64_t)n > s->limit) {
        s->overflow = true;  // libtiff's own check stops a write past 4 GiB before it comes here
        return -1;
    }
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
        s->pos += (uint64_t)k;
    }
    return done;
}

static toff_t SinkSeek(thandle_t h, toff_t off, int whence)
{
    TiffSink *s = (TiffSink *)h;
    off_t at = lseek(s->fd, (off_t)off, whence);
    if (at < 0) {
        s->failed = true;
        return (toff_t)-1;
    }
    s->pos = (uint64_t)at;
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

// libtiff's errors on a file being written: nothing is printed; the refusal to
// pass the size of a classic TIFF marks the sink.
static int SinkError(TIFF *, void *user, const char *, const char *fmt, va_list)
{
    if (user && fmt && strstr(fmt, "Maximum TIFF file size exceeded"))
        ((TiffSink *)user)->overflow = true;
    return 1;
}

// The library's handle writing a little-endian classic TIFF ("wl") or BigTIFF
// ("w8l") through the sink, or null.
static TIFF *OpenSink(const char *name, const char *mode, TiffSink *sink)
{
    SilenceTiff();
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, SinkError, sink);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, SinkError, nullptr);
    TIFF *tif = TIFFClientOpenExt(name, mode, (thandle_t)sink, SinkRead, SinkWrite, SinkSeek,
                                  SinkClose, SinkSize, SinkMap, SinkUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Where the rows of an output come from: the source, its context, the
// picture type of the rows, the first column written, and one picture row of
// scratch for a source that makes its rows.
struct RowFeed {
    TiffRowSource rows;
    void *ctx;
    int type;
    int32_t col0;
    unsigned char *scratch;
    bool durable = true;  // the outputs' Toutput::durable
};

// What is written: the size and tags, the bytes of a stored row, the rows per
// strip and the strips.
struct TiffShape {
    uint32_t width, height;
    uint16_t bits, spp, compression, photometric;
    const char *description;
    int64_t rowbytes;
    uint32_t rps, nstrips;
};

// The rows of the last two strips handed to the library, stored as TIFF rows:
// row r in slot r mod 2 rps, so that strip s is the half s mod 2, contiguous.
// A classic file that cannot hold the picture is continued as a BigTIFF from
// the strip that was not finished (WriteBig), without asking the source again.
struct RowRing {
    unsigned char *rows;
    uint32_t filled;  // rows 0 .. filled-1 were made
};

static unsigned char *RingRow(const RowRing &ring, const TiffShape &t, uint32_t r)
{
    return ring.rows + (int64_t)(r % (2 * t.rps)) * t.rowbytes;
}

// Makes row r into its slot of the ring.
static unsigned char *MakeRow(const RowFeed &feed, const TiffShape &t, RowRing *ring, uint32_t r)
{
    unsigned char *dst = RingRow(*ring, t, r);
    const unsigned char *src = feed.rows(feed.ctx, (int32_t)r, feed.scratch);
    PicRowToTiff(feed.type, src, feed.col0, (int32_t)t.width, dst);
    ring->filled = r + 1;
    return dst;
}

// The tags, in the order they are set for every file.
static int SetTags(TIFF *tif, const TiffShape &t)
{
    int ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width) &&
             TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits) &&
             TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric) &&
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.spp) &&
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.rps) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    if (ok && t.description && t.description[0] != '\0')
        ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, t.description);
    if (ok)
        ok = TIFFSetField(tif, TIFFTAG_SOFTWARE, "ZOV Picture IO Lib");
    return ok ? PIC_OK : PIC_BADROW;
}

// Tags and rows into the open library handle, row by row.  The rows stop
// where the file passes the size of a classic TIFF (the encoder may go on past
// a piece of a strip that was not written, and the rows of the unfinished
// strip must still be in the ring).
static int WriteOpenTiff(TIFF *tif, const RowFeed &feed, const TiffShape &t, RowRing *ring,
                         const TiffSink &sink)
{
    if (SetTags(tif, t) != PIC_OK)
        return PIC_BADROW;
    for (uint32_t i = 0; i < t.height; i++) {
        unsigned char *buf = MakeRow(feed, t, ring, i);
        if (TIFFWriteScanline(tif, buf, i, 0) <= 0 || sink.overflow)
            return PIC_BADROW;
    }
    if (!TIFFFlush(tif) || sink.overflow)
        return PIC_BADROW;
    return PIC_OK;
}

// The first strip that a classic write stopped by its size may have left
// unfinished: the strip of the last row made, or the one before when that row
// began its strip (handing it over flushes the previous strip).
static uint32_t UnfinishedStrip(const TiffShape &t, const RowRing &ring)
{
    if (ring.filled == 0)
        return 0;
    uint32_t last = ring.filled - 1;
    uint32_t s = last / t.rps;
    if (s > 0 && last % t.rps == 0)
        s--;
    return s;
}

// n bytes at offset `at` of fd into buf: 0, or -1 when they cannot be read.
static int ReadBack(int fd, unsigned char *buf, uint64_t n, uint64_t at)
{
    uint64_t got = 0;
    while (got < n) {
        ssize_t k = pread(fd, buf + got, (size_t)(n - got), (off_t)(at + got));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return -1;
        got += (uint64_t)k;
    }
    return 0;
}

// Copies strips 0 .. from-1 as the classic handle `classic` stored them in the
// file `classic_fd` (the same LZW or raw bytes) into the open handle tif.
static int CopyStrips(TIFF *tif, TIFF *classic, int classic_fd, uint32_t from)
{
    if (from == 0)
        return PIC_OK;
    uint64_t most = 0;
    for (uint32_t s = 0; s < from; s++) {
        uint64_t n = TIFFGetStrileByteCount(classic, s);
        most = n > most ? n : most;
    }
    unsigned char *raw = most > 0 && most <= SIZE_MAX ? (unsigned char *)malloc((size_t)most)
                                                      : nullptr;
    if (!raw)
        return most > 0 ? PIC_NOMEM : PIC_BADROW;
    int rc = PIC_OK;
    for (uint32_t s = 0; s < from && rc == PIC_OK; s++) {
        uint64_t n = TIFFGetStrileByteCount(classic, s);
        uint64_t at = TIFFGetStrileOffset(classic, s);
        if (n == 0 || at == 0 || ReadBack(classic_fd, raw, n, at) != 0 ||
            TIFFWriteRawStrip(tif, s, raw, (tmsize_t)n) != (tmsize_t)n)
            rc = PIC_BADROW;
    }
    free(raw);
    return rc;
}

// Writes the picture as a BigTIFF through the open handle: strips 0 .. from-1
// copied from the classic handle `classic` (CopyStrips), the others encoded
// from the ring, whose rows up to ring->filled-1 are made already and whose
// rows from strip `from` on are still held; the further rows come from the feed.
static int WriteBig(TIFF *tif, const RowFeed &feed, const TiffShape &t, RowRing *ring,
                    TIFF *classic, int classic_fd, uint32_t from)
{
    if (SetTags(tif, t) != PIC_OK)
        return PIC_BADROW;
    int rc = CopyStrips(tif, classic, classic_fd, from);
    if (rc != PIC_OK)
        return rc;
    for (uint32_t s = from; s < t.nstrips; s++) {
        uint32_t first = s * t.rps;
        uint32_t end = t.height - first < t.rps ? t.height : first + t.rps;
        for (uint32_t r = ring->filled > first ? ring->filled : first; r < end; r++)
            MakeRow(feed, t, ring, r);
        if (TIFFWriteEncodedStrip(tif, s, RingRow(*ring, t, first),
                                  (tmsize_t)((end - first) * t.rowbytes)) < 0)
            return PIC_BADROW;
    }
    if (!TIFFFlush(tif))
        return PIC_BADROW;
    return PIC_OK;
}

// A BigTIFF into the output `out` (opened here when it is not yet open),
// continuing from strip `from` of a classic handle (see WriteBig) or, with no
// classic handle, from the first strip.  0 when it is written and closed.
static int WriteBigOutput(const char *name, Toutput *out, const RowFeed &feed, const TiffShape &t,
                          RowRing *ring, TIFF *classic, int classic_fd, uint32_t from)
{
    if (out->fd < 0) {
        int rc = OpenOutput(name, out);
        if (rc != PIC_OK)
            return rc;
        out->durable = feed.durable;
    }
    TiffSink sink{out->fd, false, false, 0, (uint64_t)lseek(out->fd, 0, SEEK_CUR)};
    TIFF *tif = OpenSink(name, "w8l", &sink);
    if (!tif)
        return PIC_NOFILE;
    int rc = WriteBig(tif, feed, t, ring, classic, classic_fd, from);
    TIFFClose(tif);
    if (rc == PIC_OK && sink.failed)
        rc = PIC_BADROW;
    return rc;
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

enum PieceSource : int;
static int WritePieces(const char *name, const TiffShape &t, const RowFeed &feed,
                       PieceSource source, TiffBandSource bands, void *bands_ctx,
                       int64_t picrowbytes, const Tthreads &th);

// Writes width x height pixels from the feed, arguments checked.  A classic
// TIFF is written whenever the file fits one; when the library stops it at the
// size of a classic file, the picture goes on as a BigTIFF in a second
// temporary file: the finished strips copied from the first (read back through
// its descriptor), the rest encoded from the rows held in the ring.  An
// uncompressed picture whose pixels alone pass that size is a BigTIFF at once.
// On more than one thread the strips are encoded by WritePieces, with the
// rows from `source` (the band source and its context for PIECES_BANDS).
static int WriteFeed(const char *name, const RowFeed &feed, int64_t width, int64_t height,
                     uint16_t bits, uint16_t spp, uint16_t compression, uint16_t tiffphoto,
                     const char *description, const Tthreads &th, PieceSource source,
                     TiffBandSource bands = nullptr, void *bands_ctx = nullptr,
                     int64_t picrowbytes = 0)
{
    TiffShape t;
    t.width = (uint32_t)width;
    t.height = (uint32_t)height;
    t.bits = bits;
    t.spp = spp;
    t.compression = compression;
    t.photometric = tiffphoto;
    t.description = description;
    t.rowbytes = feed.type == PIC_CLR ? 3 * width : PackedBytes(width, bits);
    t.rps = StripRows(t.rowbytes, height);
    t.nstrips = (uint32_t)((height + t.rps - 1) / t.rps);
    if (th.count > 1)
        return WritePieces(name, t, feed, source, bands, bands_ctx, picrowbytes, th);
    RowRing ring{(unsigned char *)malloc((size_t)(2 * t.rps * t.rowbytes)), 0};
    if (!ring.rows)
        return PIC_NOMEM;
    Toutput out;
    int rc = OpenOutput(name, &out);
    if (rc != PIC_OK) {
        free(ring.rows);
        return rc;
    }
    out.durable = feed.durable;
    uint64_t limit = g_classic_limit;
    if (compression == COMPRESSION_NONE && 8 + (uint64_t)height * (uint64_t)t.rowbytes > limit) {
        rc = WriteBigOutput(name, &out, feed, t, &ring, nullptr, -1, 0);
        free(ring.rows);
        if (rc != PIC_OK) {
            DropOutput(&out);
            return rc;
        }
        return CommitOutput(&out);
    }
    TiffSink sink{out.fd, false, false, limit, (uint64_t)lseek(out.fd, 0, SEEK_CUR)};
    TIFF *tif = OpenSink(name, "wl", &sink);
    if (!tif) {
        DropOutput(&out);
        free(ring.rows);
        return PIC_NOFILE;
    }
    rc = WriteOpenTiff(tif, feed, t, &ring, sink);
    if (sink.overflow && !sink.failed) {
        Toutput big;
        rc = WriteBigOutput(name, &big, feed, t, &ring, tif, out.fd, UnfinishedStrip(t, ring));
        TIFFClose(tif);
        DropOutput(&out);
        free(ring.rows);
        if (rc != PIC_OK) {
            if (big.fd >= 0)
                DropOutput(&big);
            return rc;
        }
        return CommitOutput(&big);
    }
    TIFFClose(tif);  // leaves out.fd open: CommitOutput syncs and closes it
    free(ring.rows);
    if (rc == PIC_OK && sink.failed)
        rc = PIC_BADROW;
    if (rc != PIC_OK) {
        DropOutput(&out);
        return rc;
    }
    return CommitOutput(&out);
}

// ---- Strips encoded on several threads --------------------------------------------------
// The picture is cut into pieces of whole strips (the bands of TiffBandRows).
// Workers make a piece's rows (from the picture, from the band source, or from
// the rows the caller made for it), encode its strips each in an in-memory
// libtiff handle with the same tags, and keep the bytes that the codec hands
// to that handle's write procedure; the caller appends them in order with
// TIFFWriteRawStrip, so that the file holds the strips that the row-by-row
// writer makes, at the same offsets.  At most `window` pieces are in hand at
// once (made, being encoded, or encoded and waiting for their turn).  A classic
// file stopped by its size goes on as a BigTIFF as WriteFeed does: the strips
// already written are copied from the classic file, the others are still held.

// Where the rows of the pieces come from.
enum PieceSource : int {
    PIECES_ANY_ROW,   // feed.rows may be asked for any row from any thread (a picture)
    PIECES_IN_ORDER,  // feed.rows is asked by the caller alone, in order
    PIECES_BANDS      // the band source, from the workers
};

// The in-memory file of an encoder: while `out` is set, the bytes written go
// there (they must follow one another); the offsets only count.
struct StripBytes {
    std::vector<unsigned char> *out = nullptr;
    uint64_t pos = 0, end = 0, next = 0;  // next: where the strip's next byte goes
    bool failed = false;
};

static tmsize_t BytesRead(thandle_t, void *, tmsize_t)
{
    return 0;
}

static tmsize_t BytesWrite(thandle_t h, void *data, tmsize_t n)
{
    StripBytes *b = (StripBytes *)h;
    if (b->out) {
        const unsigned char *p = (const unsigned char *)data;
        if (b->pos != b->next) {
            b->failed = true;  // not the next bytes of the strip
            return -1;
        }
        try {
            b->out->insert(b->out->end(), p, p + n);
        } catch (const std::bad_alloc &) {
            b->failed = true;
            return -1;
        }
    }
    b->pos += (uint64_t)n;
    b->next = b->pos;
    if (b->pos > b->end)
        b->end = b->pos;
    return n;
}

static toff_t BytesSeek(thandle_t h, toff_t off, int whence)
{
    StripBytes *b = (StripBytes *)h;
    if (whence == SEEK_SET)
        b->pos = off;
    else if (whence == SEEK_CUR)
        b->pos += off;
    else
        b->pos = b->end + off;
    return (toff_t)b->pos;
}

static toff_t BytesSize(thandle_t h)
{
    return (toff_t)((StripBytes *)h)->end;
}

// A worker's buffers: its encoder (LZW only), one strip of TIFF rows, and for
// the band source the picture rows of one band.
struct PieceWorker {
    StripBytes bytes;
    TIFF *tif = nullptr;
    unsigned char *strip = nullptr;
    unsigned char *band = nullptr;
    std::vector<unsigned char *> rows;
};

// A piece in hand: its encoded strips (strip k of the piece ends at ends[k]),
// and, for rows made in order, its TIFF rows.
struct PieceSlot {
    std::vector<unsigned char> bytes;
    std::vector<uint64_t> ends;
    unsigned char *input = nullptr;
    int64_t piece = -1;  // the piece whose strips are here, once encoded
    int rc = PIC_OK;
};

// The output as the caller writes it: the classic handle and its sink, and,
// once the classic file would pass its size, the BigTIFF that continues it.
struct PieceOutput {
    const char *name;
    bool durable;
    Toutput out, big;
    TiffSink sink{-1, false, false, 0, 0}, bigsink{-1, false, false, 0, 0};
    TIFF *tif = nullptr, *bigtif = nullptr;
    bool classic = true;  // tif is a classic TIFF (else a BigTIFF from the start)
};

struct Pieces {
    const TiffShape *t;
    PieceSource source;
    const RowFeed *feed;
    TiffBandSource bands;
    void *bands_ctx;
    uint32_t piece_strips;
    int64_t npieces, window;
    std::vector<PieceWorker> workers;
    std::vector<PieceSlot> slots;
    const Tthreads *th;
    std::mutex m;
    std::condition_variable cv;
    int64_t made = 0, taken = 0, written = 0;  // pieces whose rows are made, started, written
    bool abort = false, stopped = false;
    int rc = PIC_OK;  // the first failure of the writing, in file order
};

static uint32_t PieceFirstStrip(const Pieces &p, int64_t i)
{
    return (uint32_t)(i * p.piece_strips);
}

static uint32_t PieceEndStrip(const Pieces &p, int64_t i)
{
    int64_t e = (i + 1) * p.piece_strips;
    return e < p.t->nstrips ? (uint32_t)e : p.t->nstrips;
}

static uint32_t StripEndRow(const TiffShape &t, uint32_t s)
{
    uint32_t first = s * t.rps;
    return t.height - first < t.rps ? t.height : first + t.rps;
}

// The caller makes the TIFF rows of piece i from the feed, in order.
static void MakePieceRows(Pieces &p, int64_t i)
{
    const TiffShape &t = *p.t;
    PieceSlot &slot = p.slots[(size_t)(i % p.window)];
    uint32_t r0 = PieceFirstStrip(p, i) * t.rps, r1 = StripEndRow(t, PieceEndStrip(p, i) - 1);
    for (uint32_t r = r0; r < r1; r++) {
        const unsigned char *src = p.feed->rows(p.feed->ctx, (int32_t)r, p.feed->scratch);
        PicRowToTiff(p.feed->type, src, p.feed->col0, (int32_t)t.width,
                     slot.input + (int64_t)(r - r0) * t.rowbytes);
    }
}

// A worker encodes the strips of piece i into its slot: 0, -3 or -5.
static int EncodePiece(Pieces &p, int64_t i, int worker)
{
    const TiffShape &t = *p.t;
    PieceSlot &slot = p.slots[(size_t)(i % p.window)];
    PieceWorker &w = p.workers[(size_t)worker];
    slot.bytes.clear();
    slot.ends.clear();
    uint32_t s0 = PieceFirstStrip(p, i), s1 = PieceEndStrip(p, i);
    uint32_t r0 = s0 * t.rps, r1 = StripEndRow(t, s1 - 1);
    if (p.source == PIECES_BANDS)
        p.bands(p.bands_ctx, worker, (int32_t)r0, (int32_t)r1, w.rows.data());
    for (uint32_t s = s0; s < s1; s++) {
        uint32_t first = s * t.rps, end = StripEndRow(t, s);
        tmsize_t n = (tmsize_t)((end - first) * t.rowbytes);
        const unsigned char *strip = w.strip;
        if (p.source == PIECES_IN_ORDER) {
            strip = slot.input + (int64_t)(first - r0) * t.rowbytes;
        } else {
            for (uint32_t r = first; r < end; r++) {
                const unsigned char *src = p.source == PIECES_BANDS
                                               ? w.rows[(size_t)(r - r0)]
                                               : p.feed->rows(p.feed->ctx, (int32_t)r, nullptr);
                int32_t col0 = p.source == PIECES_BANDS ? 0 : p.feed->col0;
                PicRowToTiff(p.feed->type, src, col0, (int32_t)t.width,
                             w.strip + (int64_t)(r - first) * t.rowbytes);
            }
        }
        if (t.compression == COMPRESSION_NONE) {
            try {
                slot.bytes.insert(slot.bytes.end(), strip, strip + n);
            } catch (const std::bad_alloc &) {
                return PIC_NOMEM;
            }
        } else {
            w.bytes.out = &slot.bytes;
            w.bytes.next = w.bytes.end;
            bool ok = TIFFWriteEncodedStrip(w.tif, s, (void *)strip, n) >= 0;
            w.bytes.out = nullptr;
            if (w.bytes.failed)
                return PIC_NOMEM;
            if (!ok)
                return PIC_BADROW;
        }
        slot.ends.push_back(slot.bytes.size());  // reserved for every strip of a piece
    }
    return PIC_OK;
}

// The BigTIFF that continues the classic file from strip `from`: its output,
// its tags, and the strips before `from` copied from the classic file.
static int ContinueAsBig(PieceOutput &o, const TiffShape &t, uint32_t from)
{
    int rc = OpenOutput(o.name, &o.big);
    if (rc != PIC_OK)
        return rc;
    o.big.durable = o.durable;
    o.bigsink = TiffSink{o.big.fd, false, false, 0, (uint64_t)lseek(o.big.fd, 0, SEEK_CUR)};
    o.bigtif = OpenSink(o.name, "w8l", &o.bigsink);
    if (!o.bigtif)
        return PIC_NOFILE;
    if (SetTags(o.bigtif, t) != PIC_OK)
        return PIC_BADROW;
    return CopyStrips(o.bigtif, o.tif, o.out.fd, from);
}

// Appends the encoded strip s: into the BigTIFF once there is one, else into
// the classic file, continued as a BigTIFF when it would pass its size.
static int AppendStrip(PieceOutput &o, const TiffShape &t, uint32_t s, const unsigned char *data,
                       uint64_t n)
{
    TIFF *tif = o.bigtif ? o.bigtif : o.tif;
    if (TIFFWriteRawStrip(tif, s, (void *)data, (tmsize_t)n) == (tmsize_t)n &&
        !(o.bigtif ? o.bigsink.overflow : o.sink.overflow))
        return PIC_OK;
    if (o.bigtif || !o.classic || !o.sink.overflow || o.sink.failed)
        return PIC_BADROW;
    int rc = ContinueAsBig(o, t, s);
    if (rc != PIC_OK)
        return rc;
    return TIFFWriteRawStrip(o.bigtif, s, (void *)data, (tmsize_t)n) == (tmsize_t)n ? PIC_OK
                                                                                    : PIC_BADROW;
}

// The caller appends the strips of piece i.
static int WritePiece(Pieces &p, PieceOutput &o, int64_t i)
{
    const PieceSlot &slot = p.slots[(size_t)(i % p.window)];
    if (slot.rc != PIC_OK)
        return slot.rc;
    uint32_t s0 = PieceFirstStrip(p, i), s1 = PieceEndStrip(p, i);
    uint64_t at = 0;
    for (uint32_t s = s0; s < s1; s++) {
        uint64_t end = slot.ends[s - s0];
        int rc = AppendStrip(o, *p.t, s, slot.bytes.data() + at, end - at);
        if (rc != PIC_OK)
            return rc;
        at = end;
    }
    return PIC_OK;
}

// The loop of every thread: the caller (o not null) writes the next piece
// when it is encoded and makes the rows of pieces in order when they come from
// it; every thread encodes the next piece that may start.
static void PieceLoop(Pieces &p, int worker, PieceOutput *o)
{
    std::unique_lock<std::mutex> lock(p.m);
    for (;;) {
        if (p.abort)
            break;
        if (o) {
            if (p.written == p.npieces)
                break;
            PieceSlot &next = p.slots[(size_t)(p.written % p.window)];
            if (next.piece == p.written) {
                lock.unlock();
                int rc = WritePiece(p, *o, p.written);
                lock.lock();
                next.piece = -1;
                p.written++;
                if (rc != PIC_OK) {
                    p.rc = rc;
                    p.abort = true;
                }
                p.cv.notify_all();
                continue;
            }
            if (p.source == PIECES_IN_ORDER && p.made < p.npieces &&
                p.made < p.written + p.window) {
                int64_t i = p.made;
                lock.unlock();
                MakePieceRows(p, i);
                lock.lock();
                p.made++;
                p.cv.notify_all();
                continue;
            }
        }
        if (p.taken < p.npieces && p.taken < p.written + p.window && p.taken < p.made) {
            if (Stopped(*p.th)) {
                p.stopped = true;
                p.abort = true;
                p.cv.notify_all();
                break;
            }
            int64_t i = p.taken++;
            lock.unlock();
            int rc = EncodePiece(p, i, worker);
            lock.lock();
            PieceSlot &slot = p.slots[(size_t)(i % p.window)];
            slot.rc = rc;
            slot.piece = i;
            p.cv.notify_all();
            continue;
        }
        if (!o && p.taken >= p.npieces)
            break;
        p.cv.wait(lock);
    }
}

// The buffers of every worker and slot, had before the output is opened: 0 or -3.
static int PreparePieces(Pieces &p, int nworkers, int64_t picrowbytes)
{
    const TiffShape &t = *p.t;
    TiffShape tags = t;
    tags.description = nullptr;
    // The encoders' image has one strip more, encoded here from zeros, so that
    // libtiff has every buffer and the codec's state before the first band.
    tags.height = t.height + t.rps;
    int64_t strip_bytes = (int64_t)t.rps * t.rowbytes;
    std::vector<unsigned char> zeros;
    int64_t piece_rows = (int64_t)p.piece_strips * t.rps;
    if (piece_rows > t.height)
        piece_rows = t.height;
    int64_t piece_bytes = piece_rows * t.rowbytes;
    // LZW gives at most a 12-bit code for every byte, a clearing code for
    // every 3838 codes, and the last code and byte of every strip.
    int64_t most = t.compression == COMPRESSION_NONE
                       ? piece_bytes
                       : piece_bytes + piece_bytes / 2 + piece_bytes / 1024 +
                             64 * (int64_t)p.piece_strips;
    try {
        p.workers.resize((size_t)nworkers);
        p.slots.resize((size_t)p.window);
        for (PieceWorker &w : p.workers) {
            if (p.source != PIECES_IN_ORDER &&
                !(w.strip = (unsigned char *)malloc((size_t)strip_bytes)))
                return PIC_NOMEM;
            if (p.source == PIECES_BANDS) {
                if (!(w.band = (unsigned char *)malloc((size_t)(piece_rows * picrowbytes))))
                    return PIC_NOMEM;
                w.rows.resize((size_t)piece_rows);
                for (int64_t r = 0; r < piece_rows; r++)
                    w.rows[(size_t)r] = w.band + r * picrowbytes;
            }
            if (t.compression != COMPRESSION_NONE) {
                SilenceTiff();
                TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
                if (!opts)
                    return PIC_NOMEM;
                TIFFOpenOptionsSetErrorHandlerExtR(opts, SinkError, nullptr);
                TIFFOpenOptionsSetWarningHandlerExtR(opts, SinkError, nullptr);
                w.tif = TIFFClientOpenExt("strips", "w8l", (thandle_t)&w.bytes, BytesRead,
                                          BytesWrite, BytesSeek, SinkClose, BytesSize, SinkMap,
                                          SinkUnmap, opts);
                TIFFOpenOptionsFree(opts);
                if (!w.tif || SetTags(w.tif, tags) != PIC_OK)
                    return PIC_NOMEM;
                zeros.resize((size_t)strip_bytes);
                if (TIFFWriteEncodedStrip(w.tif, t.nstrips, zeros.data(), (tmsize_t)strip_bytes) <
                    0)
                    return PIC_NOMEM;
            }
        }
        for (PieceSlot &s : p.slots) {
            s.bytes.reserve((size_t)most);
            s.ends.reserve(p.piece_strips);
            if (p.source == PIECES_IN_ORDER &&
                !(s.input = (unsigned char *)malloc((size_t)piece_bytes)))
                return PIC_NOMEM;
        }
    } catch (const std::bad_alloc &) {
        return PIC_NOMEM;
    }
    return PIC_OK;
}

// The rows of a piece of a picture's rows: one strip doubled while the piece
// is below 256 KiB of TIFF rows, at most the height.
static int64_t PictureBandRows(const TiffShape &t)
{
    int64_t rows = t.rps;
    while (rows < (int64_t)t.height && rows * t.rowbytes < (256 << 10))
        rows *= 2;
    return rows > (int64_t)t.height ? (int64_t)t.height : rows;
}

static void ReleasePieces(Pieces &p)
{
    for (PieceWorker &w : p.workers) {
        if (w.tif)
            TIFFClose(w.tif);  // the directory goes to the in-memory file, uncounted
        free(w.strip);
        free(w.band);
    }
    for (PieceSlot &s : p.slots)
        free(s.input);
}

// WriteFeed on several threads: the same file, byte for byte.
static int WritePieces(const char *name, const TiffShape &t, const RowFeed &feed,
                       PieceSource source, TiffBandSource bands, void *bands_ctx,
                       int64_t picrowbytes, const Tthreads &th)
{
    Pieces p;
    p.t = &t;
    p.source = source;
    p.feed = &feed;
    p.bands = bands;
    p.bands_ctx = bands_ctx;
    p.th = &th;
    // A band is whole strips, or the whole picture.  Rows from a picture cost
    // nothing to make, so their pieces need not be as tall as the bands of a
    // source: whole strips of about 256 KiB, which keeps the encoded pieces in
    // hand small (a 16384 x 16384 ID on 15 threads held 1.18 bytes a pixel
    // with the bands' 64 rows, 1.0x with these).
    int64_t band = source == PIECES_ANY_ROW && TiffTestBandStrips() <= 0
                       ? PictureBandRows(t)
                       : TiffBandRows(feed.type, (int)t.width, (int)t.height);
    p.piece_strips = (uint32_t)((band + t.rps - 1) / t.rps);
    p.npieces = ((int64_t)t.nstrips + p.piece_strips - 1) / p.piece_strips;
    int nworkers = th.count < p.npieces ? th.count : (int)p.npieces;
    if (nworkers < 1)
        nworkers = 1;
    p.window = (int64_t)nworkers + 2;  // the writer appends far faster than a worker encodes
    p.made = source == PIECES_IN_ORDER ? 0 : p.npieces;
    int rc = PreparePieces(p, nworkers, picrowbytes);
    if (rc != PIC_OK) {
        ReleasePieces(p);
        return rc;
    }

    PieceOutput o;
    o.name = name;
    o.durable = feed.durable;
    rc = OpenOutput(name, &o.out);
    if (rc != PIC_OK) {
        ReleasePieces(p);
        return rc;
    }
    o.out.durable = feed.durable;
    uint64_t limit = g_classic_limit;
    o.classic = !(t.compression == COMPRESSION_NONE &&
                  8 + (uint64_t)t.height * (uint64_t)t.rowbytes > limit);
    o.sink = TiffSink{o.out.fd, false, false, o.classic ? limit : 0,
                      (uint64_t)lseek(o.out.fd, 0, SEEK_CUR)};
    o.tif = OpenSink(name, o.classic ? "wl" : "w8l", &o.sink);
    if (!o.tif) {
        DropOutput(&o.out);
        ReleasePieces(p);
        return PIC_NOFILE;
    }
    rc = SetTags(o.tif, t);
    if (rc == PIC_OK && !TIFFWriteCheck(o.tif, 0, name))  // the strip tables, had before the bands
        rc = PIC_BADROW;
    if (rc == PIC_OK) {
        std::vector<std::thread> pool;
        for (int w = 1; w < nworkers; w++) {
            try {
                pool.emplace_back(PieceLoop, std::ref(p), w, nullptr);
            } catch (const std::exception &) {
                break;  // fewer threads: the others take every piece
            }
        }
        PieceLoop(p, 0, &o);
        for (std::thread &x : pool)
            x.join();
        rc = p.rc != PIC_OK ? p.rc : p.stopped ? PIC_STOPPED : PIC_OK;
    }
    if (rc == PIC_OK) {
        TIFF *tif = o.bigtif ? o.bigtif : o.tif;
        TiffSink &sink = o.bigtif ? o.bigsink : o.sink;
        if (!TIFFFlush(tif) || sink.overflow) {
            rc = PIC_BADROW;
            if (!o.bigtif && o.classic && o.sink.overflow && !o.sink.failed) {
                rc = ContinueAsBig(o, t, t.nstrips);
                if (rc == PIC_OK && !TIFFFlush(o.bigtif))
                    rc = PIC_BADROW;
            }
        }
    }
    ReleasePieces(p);
    if (o.bigtif || o.big.fd >= 0) {
        if (o.bigtif)
            TIFFClose(o.bigtif);
        TIFFClose(o.tif);
        DropOutput(&o.out);
        if (rc == PIC_OK && o.bigsink.failed)
            rc = PIC_BADROW;
        if (rc != PIC_OK) {
            if (o.big.fd >= 0)
                DropOutput(&o.big);
            return rc;
        }
        return CommitOutput(&o.big);
    }
    TIFFClose(o.tif);
    if (rc == PIC_OK && o.sink.failed)
        rc = PIC_BADROW;
    if (rc != PIC_OK) {
        DropOutput(&o.out);
        return rc;
    }
    return CommitOutput(&o.out);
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
              const char *description, bool durable, const Tthreads &th)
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
    RowFeed feed{PictureRow, &rows, pic->type, (int32_t)col0, nullptr, durable};
    return WriteFeed(name, feed, width, height, bits, spp, compression, tiffphoto, description, th,
                     PIECES_ANY_ROW);
}

int WriteTiffRows(const char *name, int type, int ncols, int nrows, TiffRowSource rows, void *ctx,
                  int compress, int photometric, const char *description, const Tthreads &th)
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
    int rc = WriteFeed(name, feed, ncols, nrows, bits, spp, compression, tiffphoto, description, th,
                       PIECES_IN_ORDER);
    free(scratch);
    return rc;
}

// ---- Bands -----------------------------------------------------------------------------
// Bands of the tests' size: that many strips (0: the real rule).
static int32_t g_band_strips = 0;

void TiffBandStripsForTests(int32_t strips)
{
    g_band_strips = strips < 0 ? 0 : strips;
}

int32_t TiffTestBandStrips()
{
    return g_band_strips;
}

// The rows of a band are whole strips, doubled from one strip until the band
// has at least 64 rows and 256 KiB of picture rows, so that a source's work
// per band outweighs its setting up.
int32_t TiffBandRows(int type, int ncols, int nrows)
{
    Tpic layout;
    uint16_t bits, spp;
    if (ncols <= 0 || nrows <= 0 || CountPic(&layout, type, ncols, nrows) != PIC_OK ||
        TypeSamples(type, &bits, &spp) != PIC_OK)
        return 1;
    int64_t tiffrow = type == PIC_CLR ? 3 * (int64_t)ncols : PackedBytes(ncols, bits);
    int64_t rows = StripRows(tiffrow, nrows);
    if (g_band_strips > 0)
        rows *= g_band_strips;
    else
        while (rows < nrows && (rows < 64 || rows * layout.rowbytes < (256 << 10)))
            rows *= 2;
    return rows > nrows ? nrows : (int32_t)rows;
}

// One thread's way through WriteTiffRows: the band in hand, made when a row
// beyond it is asked.
struct BandFeed {
    TiffBandSource src;
    void *ctx;
    int32_t nrows, band, r0, r1;
    int64_t rowbytes;
    unsigned char *buf;
    std::vector<unsigned char *> rows;
};

static const unsigned char *BandRow(void *ctx, int32_t r, unsigned char *)
{
    BandFeed *f = (BandFeed *)ctx;
    if (r < f->r0 || r >= f->r1) {
        f->r0 = r - r % f->band;
        f->r1 = f->r0 + f->band < f->nrows ? f->r0 + f->band : f->nrows;
        f->src(f->ctx, 0, f->r0, f->r1, f->rows.data());
    }
    return f->rows[(size_t)(r - f->r0)];
}

int WriteTiffBands(const char *name, int type, int ncols, int nrows, TiffBandSource src, void *ctx,
                   int compress, int photometric, const char *description, const Tthreads &th)
{
    Tpic layout;
    if (!src || ncols <= 0 || nrows <= 0 || CountPic(&layout, type, ncols, nrows) != PIC_OK)
        return PIC_BADARG;
    if (th.count > 1) {
        uint16_t bits, spp, compression, tiffphoto;
        if (!name || ncols > 65535 || nrows > 65535 || TypeSamples(type, &bits, &spp) != PIC_OK ||
            Encoding(type, compress, photometric, &compression, &tiffphoto) != PIC_OK)
            return PIC_BADARG;
        RowFeed feed{nullptr, nullptr, type, 0, nullptr};
        return WriteFeed(name, feed, ncols, nrows, bits, spp, compression, tiffphoto, description,
                         th, PIECES_BANDS, src, ctx, layout.rowbytes);
    }
    BandFeed f{src,     ctx, nrows, TiffBandRows(type, ncols, nrows), 0, 0, layout.rowbytes,
               nullptr, {}};
    f.buf = (unsigned char *)malloc((size_t)(f.band * f.rowbytes));
    if (!f.buf)
        return PIC_NOMEM;
    f.rows.resize((size_t)f.band);
    for (int32_t i = 0; i < f.band; i++)
        f.rows[(size_t)i] = f.buf + i * f.rowbytes;
    int rc = WriteTiffRows(name, type, ncols, nrows, BandRow, &f, compress, photometric,
                           description);
    free(f.buf);
    return rc;
}
