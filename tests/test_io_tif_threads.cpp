// test_io_tif_threads.cpp - the TIFF reader and writer on several threads
// against themselves on one.
//
// Writing: WriteTiff, WriteTiffRows and WriteTiffBands on 2, 3, 7 and 16
// threads make the very bytes of WriteTiff on one, for every type, odd sizes,
// both codings, with and without a description, in bands of the real size and
// of one or a few strips, and through the continuation of a classic file as a
// BigTIFF; the band source is asked for each band once.  Reading: files of
// libtiff's own writer in strips, tiles and separate planes, whole or damaged
// at various strips and tiles, give the one-thread picture and result code.
#include "io_tif.h"
#include "picture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

static const int kCounts[] = {2, 3, 7, 16};

static void Silent(const char *, const char *, va_list) {}
static void QuietTiff()
{
    TIFFSetErrorHandler(Silent);
    TIFFSetWarningHandler(Silent);
}

// A picture record released at the end of a test.
struct Pic {
    Tpic p;
    Pic() { InitPic(&p); }
    ~Pic() { FreePic(&p); }
    Pic(const Pic &) = delete;
    Pic &operator=(const Pic &) = delete;
};

// Sets the tests' band size for one scope (0: the real rule).
struct BandStrips {
    explicit BandStrips(int32_t strips) { TiffBandStripsForTests(strips); }
    ~BandStrips() { TiffBandStripsForTests(0); }
};

struct ClassicLimit {
    explicit ClassicLimit(uint64_t bytes) { TiffClassicLimitForTests(bytes); }
    ~ClassicLimit() { TiffClassicLimitForTests(0); }
};

static Tthreads Threads(int n)
{
    Tthreads th;
    th.count = n;
    return th;
}

// Random pixels, with runs that LZW shortens (noise alone would make every
// LZW strip longer than its rows); padding bits too, which the writer drops.
static void RandomPicture(Pic &pic, std::mt19937 &rng, int type, int ncols, int nrows)
{
    ASSERT_EQ(AllocPic(&pic.p, type, ncols, nrows), 0);
    for (int r = 0; r < nrows; r++)
        for (int i = 0; i < pic.p.rowbytes; i++)
            pic.p.row[r][i] = (rng() % 4 == 0) ? (uint8_t)rng() : (uint8_t)((r / 4 + i / 16) % 5);
}

// The rows of a picture, asked in order (WriteTiffRows).
struct InOrder {
    const Tpic *pic;
    int32_t next = 0;
    bool in_order = true;
};

static const unsigned char *InOrderRow(void *ctx, int32_t r, unsigned char *scratch)
{
    InOrder *s = (InOrder *)ctx;
    s->in_order = s->in_order && r == s->next;
    s->next = r + 1;
    memcpy(scratch, s->pic->row[r], (size_t)s->pic->rowbytes);
    return scratch;
}

// The bands of a picture, from any thread (WriteTiffBands): every row asked
// is counted, and every worker number seen is checked.
struct Banded {
    const Tpic *pic;
    int workers;
    int32_t band;
    std::mutex m;
    std::vector<int> asked;  // per row
    bool good = true;        // bands start on a band boundary, workers in range
};

static void BandRows(void *ctx, int worker, int32_t r0, int32_t r1, unsigned char *const *rows)
{
    Banded *b = (Banded *)ctx;
    bool ok = worker >= 0 && worker < b->workers && r0 % b->band == 0 && r1 > r0 &&
              r1 - r0 <= b->band && (r1 - r0 == b->band || r1 == b->pic->nrows);
    for (int32_t r = r0; r < r1; r++)
        memcpy(rows[r - r0], b->pic->row[r], (size_t)b->pic->rowbytes);
    std::lock_guard<std::mutex> lock(b->m);
    b->good = b->good && ok;
    for (int32_t r = r0; r < r1; r++)
        b->asked[(size_t)r]++;
}

// Writes pic on n threads by way `via` (0 WriteTiff, 1 a window of a larger
// picture by WriteTiff, 2 WriteTiffRows, 3 WriteTiffBands) into path and
// checks what the sources were asked.
static int WriteVia(int via, const std::string &path, const Tpic &pic, const Tpic &framed,
                    int compress, int photometric, const char *desc, int n)
{
    Tthreads th = Threads(n);
    if (via == 0)
        return WriteTiff(path.c_str(), &pic, nullptr, compress, photometric, desc, false, th);
    if (via == 1) {
        Twin w = {3, 2, pic.ncols, pic.nrows};
        return WriteTiff(path.c_str(), &framed, &w, compress, photometric, desc, false, th);
    }
    if (via == 2) {
        InOrder src{&pic};
        int rc = WriteTiffRows(path.c_str(), pic.type, pic.ncols, pic.nrows, InOrderRow, &src,
                               compress, photometric, desc, th);
        EXPECT_TRUE(src.in_order);
        if (rc == 0) {
            EXPECT_EQ(src.next, pic.nrows);
        }
        return rc;
    }
    Banded src;
    src.pic = &pic;
    src.workers = n;
    src.band = TiffBandRows(pic.type, pic.ncols, pic.nrows);
    src.asked.assign((size_t)pic.nrows, 0);
    int rc = WriteTiffBands(path.c_str(), pic.type, pic.ncols, pic.nrows, BandRows, &src, compress,
                            photometric, desc, th);
    EXPECT_TRUE(src.good);
    for (size_t r = 0; r < src.asked.size(); r++)
        if (src.asked[r] > 1) {
            ADD_FAILURE() << "row " << r << " asked twice";
            break;
        }
    if (rc == 0) {
        EXPECT_EQ(src.asked, std::vector<int>((size_t)pic.nrows, 1)) << "every row once";
    }
    return rc;
}

// pic inside a larger picture at column 3, row 2 (the window of via 1).
static void Framed(Pic &out, std::mt19937 &rng, const Tpic &pic)
{
    RandomPicture(out, rng, pic.type, pic.ncols + 5, pic.nrows + 3);
    for (int r = 0; r < pic.nrows; r++)
        for (int c = 0; c < pic.ncols; c++) {
            int bits = pic.type == 3 ? 24 : pic.type;
            for (int b = 0; b < bits; b++) {
                int64_t from = (int64_t)c * bits + b, to = (int64_t)(c + 3) * bits + b;
                int v = (pic.row[r][from / 8] >> (from % 8)) & 1;
                uint8_t &d = out.p.row[r + 2][to / 8];
                d = (uint8_t)((d & ~(1 << (to % 8))) | (v << (to % 8)));
            }
        }
}

// ---- Writing -------------------------------------------------------------------------
// The strip rows of the writer: the height halved while a strip passes 8192 bytes.
static int32_t StripRowsOf(int type, int ncols, int nrows)
{
    int64_t rowbytes = type == 3 ? 3 * (int64_t)ncols : ((int64_t)ncols * type + 7) / 8;
    int64_t rps = nrows;
    while (rps > 1 && rowbytes * rps > 8192)
        rps /= 2;
    return (int32_t)rps;
}

// A band is a whole number of strips (or the whole picture), of at least 64
// rows where the picture has them, and the same for the same type and size.
TEST(TiffBandRows, WholeStripsOfAtLeast64Rows)
{
    struct Case {
        int type, ncols, nrows;
    } cases[] = {{8, 100, 1000},  {8, 1, 1},    {8, 1, 65535},  {1, 65535, 3},
                 {3, 3000, 5000}, {4, 7, 3000}, {2, 9, 100},    {8, 16384, 16384},
                 {8, 300, 2000},  {3, 1, 700},  {1, 1000, 700}, {8, 9000, 17}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.ncols) + "x" +
                     std::to_string(k.nrows));
        int32_t band = TiffBandRows(k.type, k.ncols, k.nrows);
        int32_t rps = StripRowsOf(k.type, k.ncols, k.nrows);
        EXPECT_GE(band, 1);
        EXPECT_LE(band, k.nrows);
        EXPECT_TRUE(band == k.nrows || band % rps == 0) << "band " << band << " strip " << rps;
        EXPECT_TRUE(band == k.nrows || band >= 64);
        EXPECT_EQ(TiffBandRows(k.type, k.ncols, k.nrows), band);
    }
    BandStrips small(3);
    EXPECT_EQ(TiffBandRows(8, 100, 1000), 3 * StripRowsOf(8, 100, 1000));
    EXPECT_EQ(TiffBandRows(8, 100, 50), 50);
}

// Every way of writing on several threads makes the bytes of WriteTiff on
// one: every type, sizes from 1 x 1, rows longer than a strip, pictures that
// are less than one band and bands that do not divide the picture.
TEST(WriteThreads, TheBytesOfOneThreadForEveryTypeSizeAndCount)
{
    TempDir dir;
    std::mt19937 rng(2027);
    std::string one = dir / "one.tif", many = dir / "many.tif";
    struct Size {
        int ncols, nrows;
    } sizes[] = {{1, 1}, {1, 300}, {300, 1}, {13, 257}, {77, 1000}, {9000, 7}, {3001, 9}};
    int k = 0;
    for (int type : {1, 2, 4, 8, 3})
        for (const Size &z : sizes)
            for (int compress : {0, 1}) {
                k++;
                const char *desc = k % 3 == 0 ? "written on threads" : nullptr;
                int photometric = k % 2 ? 2 : 3;
                Pic pic, framed;
                RandomPicture(pic, rng, type, z.ncols, z.nrows);
                Framed(framed, rng, pic.p);
                ASSERT_EQ(WriteTiff(one.c_str(), &pic.p, nullptr, compress, photometric, desc), 0);
                std::string want = ReadFile(one);
                for (int strips : {0, 1, 3})
                    for (int n : kCounts)
                        for (int via = 0; via < 4; via++) {
                            if ((via + n + strips) % 2 && via != 3)
                                continue;  // a share of the product; the bands always
                            SCOPED_TRACE("type " + std::to_string(type) + " " +
                                         std::to_string(z.ncols) + "x" + std::to_string(z.nrows) +
                                         " compress " + std::to_string(compress) + " strips " +
                                         std::to_string(strips) + " threads " + std::to_string(n) +
                                         " via " + std::to_string(via));
                            BandStrips seam(strips);
                            ASSERT_EQ(WriteVia(via, many, pic.p, framed.p, compress, photometric,
                                               desc, n),
                                      0);
                            ASSERT_TRUE(ReadFile(many) == want) << "not the one-thread bytes";
                        }
            }
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"many.tif", "one.tif"}));
}

// The continuation of a classic file as a BigTIFF, wherever the classic file
// stops (first strip, between strips, last strip, directory): the same bytes
// as on one thread, every band asked once.
TEST(WriteThreads, BigTiffContinuationIsTheOneThreadFile)
{
    TempDir dir;
    std::mt19937 rng(4547);
    std::string one = dir / "one.tif", many = dir / "many.tif";
    struct Case {
        int type, ncols, nrows, compress;
    } cases[] = {{8, 300, 200, 1}, {8, 300, 200, 0}, {1, 1000, 700, 1},
                 {3, 3000, 5, 1},  {4, 7, 3000, 1},  {2, 9, 100, 1}};
    for (const Case &c : cases) {
        Pic pic, framed;
        RandomPicture(pic, rng, c.type, c.ncols, c.nrows);
        Framed(framed, rng, pic.p);
        const char *desc = c.type == 1 ? "classic or big" : nullptr;
        ASSERT_EQ(WriteTiff(one.c_str(), &pic.p, nullptr, c.compress, 2, desc), 0);
        uint64_t n = ReadFile(one).size();
        for (uint64_t limit : {n, n - 1, n - 40, n / 2, n / 5, (uint64_t)9, (uint64_t)300})
            for (int strips : {0, 1, 2}) {
                ClassicLimit seam(limit);
                BandStrips bands(strips);
                ASSERT_EQ(WriteTiff(one.c_str(), &pic.p, nullptr, c.compress, 2, desc), 0);
                std::string want = ReadFile(one);
                EXPECT_EQ(want.size() > n, limit < n) << "classic exactly when it fits";
                for (int th : kCounts)
                    for (int via = 0; via < 4; via++) {
                        SCOPED_TRACE(
                            "type " + std::to_string(c.type) + " " + std::to_string(c.ncols) + "x" +
                            std::to_string(c.nrows) + " limit " + std::to_string(limit) + " of " +
                            std::to_string(n) + " strips " + std::to_string(strips) + " threads " +
                            std::to_string(th) + " via " + std::to_string(via));
                        ASSERT_EQ(WriteVia(via, many, pic.p, framed.p, c.compress, 2, desc, th), 0);
                        ASSERT_TRUE(ReadFile(many) == want) << "not the one-thread bytes";
                        ASSERT_EQ(ListDir(dir.path),
                                  (std::vector<std::string>{"many.tif", "one.tif"}));
                    }
            }
    }
}

// A write on threads that a file-size limit stops gives -5 as on one thread,
// keeps the old file and leaves no temporary file, also in a BigTIFF
// continuation; an output that cannot be made gives the code of one thread;
// a stop asked before the write makes nothing (-13).
TEST(WriteThreads, FailedAndStoppedWritesKeepTheOldFile)
{
    TempDir dir;
    std::mt19937 rng(4648);
    std::string path = dir / "out.tif";
    std::string old = "the old picture";
    Pic pic, framed;
    RandomPicture(pic, rng, 8, 300, 300);
    Framed(framed, rng, pic.p);
    struct Case {
        int compress;
        uint64_t limit;
        long long fsize;
    } cases[] = {{1, 0, 20000}, {0, 0, 20000}, {1, 30000, 45000}, {0, 50000, 70000}};
    for (const Case &k : cases)
        for (int via = 0; via < 4; via++) {
            SCOPED_TRACE("compress " + std::to_string(k.compress) + " limit " +
                         std::to_string(k.limit) + " via " + std::to_string(via));
            WriteFile(path, old);
            fflush(nullptr);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit lim = {(rlim_t)k.fsize, (rlim_t)k.fsize};
                setrlimit(RLIMIT_FSIZE, &lim);
                TiffClassicLimitForTests(k.limit);
                TiffBandStripsForTests(2);
                int rc = WriteVia(via, path, pic.p, framed.p, k.compress, 2, nullptr, 4);
                _exit(rc < 0 ? -rc : 100 + rc);
            }
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), 5) << "result";
            EXPECT_EQ(ReadFile(path), old);
            EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.tif"});
        }
    // Outputs that cannot be made and refused arguments: the codes of one thread.
    std::string nowhere = dir / "no/out.tif";
    for (int via = 0; via < 4; via++)
        for (int compress : {1, 2}) {
            SCOPED_TRACE("via " + std::to_string(via) + " compress " + std::to_string(compress));
            int one = WriteVia(via, nowhere, pic.p, framed.p, compress, 2, nullptr, 1);
            EXPECT_NE(one, 0);
            EXPECT_EQ(WriteVia(via, nowhere, pic.p, framed.p, compress, 2, nullptr, 5), one);
            EXPECT_EQ(WriteVia(via, path, pic.p, framed.p, compress, 7, nullptr, 5), PIC_BADARG);
        }
    EXPECT_EQ(ReadFile(path), old);
    std::atomic<bool> stop{true};
    Tthreads th = Threads(3);
    th.stop = &stop;
    EXPECT_EQ(WriteTiff(path.c_str(), &pic.p, nullptr, 1, 2, nullptr, false, th), PIC_STOPPED);
    Banded src;
    src.pic = &pic.p;
    src.workers = 3;
    src.band = TiffBandRows(8, 300, 300);
    src.asked.assign(300, 0);
    EXPECT_EQ(WriteTiffBands(path.c_str(), 8, 300, 300, BandRows, &src, 1, 2, nullptr, th),
              PIC_STOPPED);
    EXPECT_EQ(src.asked, std::vector<int>(300, 0));
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.tif"});
}

// ---- Reading -------------------------------------------------------------------------
// A file of libtiff's writer: `spp` samples of `bits` bits, random stored rows
// with runs, in strips of rps rows or tiles of tw x tl, chunky or separate.
struct Layout {
    uint32_t width, height;
    uint16_t bits, spp, planar, compression;
    uint32_t rps, tw, tl;
};

static std::string LayoutName(const Layout &s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " bits " +
           std::to_string(s.bits) + " spp " + std::to_string(s.spp) + " planar " +
           std::to_string(s.planar) + " compression " + std::to_string(s.compression) + " rps " +
           std::to_string(s.rps) + " tile " + std::to_string(s.tw) + "x" + std::to_string(s.tl);
}

static bool MakeFile(const std::string &path, const Layout &s, std::mt19937 &rng)
{
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    bool ok = true;
    if (s.tw) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tl);
        std::vector<uint8_t> tile((size_t)TIFFTileSize(t));
        for (int p = 0; p < planes; p++)
            for (uint32_t y = 0; y < s.height; y += s.tl)
                for (uint32_t x = 0; x < s.width; x += s.tw) {
                    for (size_t i = 0; i < tile.size(); i++)
                        tile[i] = rng() % 3 ? (uint8_t)(i / 7 + y) : (uint8_t)rng();
                    ok = ok && TIFFWriteTile(t, tile.data(), x, y, 0, (uint16_t)p) >= 0;
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rps);
        std::vector<uint8_t> line((size_t)TIFFScanlineSize(t));
        for (int p = 0; p < planes; p++)
            for (uint32_t r = 0; r < s.height; r++) {
                for (size_t i = 0; i < line.size(); i++)
                    line[i] = rng() % 3 ? (uint8_t)(i / 5 + r / 3) : (uint8_t)rng();
                ok = ok && TIFFWriteScanline(t, line.data(), r, (uint16_t)p) >= 0;
            }
    }
    TIFFClose(t);
    return ok;
}

// The strips or tiles of a file: offset and byte count of each.
static std::vector<std::pair<uint64_t, uint64_t>> Striles(const std::string &path)
{
    std::vector<std::pair<uint64_t, uint64_t>> v;
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return v;
    uint32_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < n; i++)
        v.push_back({TIFFGetStrileOffset(t, i), TIFFGetStrileByteCount(t, i)});
    TIFFClose(t);
    return v;
}

// Reads path on one thread and on every count (pieces of the real size and
// of one and two strips or tiles): the same result code, the same picture.
static void ExpectSameReads(const std::string &path, int *code)
{
    Pic want;
    int rc1 = ReadTiffShort(&want.p, path.c_str());
    *code = rc1;
    {
        Pic again;
        ASSERT_EQ(ReadTiffShort(&again.p, path.c_str()), rc1);
        ASSERT_EQ(memcmp(again.p.row[0], want.p.row[0], (size_t)want.p.size), 0)
            << "one thread twice" << (WriteFile("/tmp/damaged.tif", ReadFile(path)), "");
    }
    for (int strips : {0, 1, 2})
        for (int n : kCounts) {
            SCOPED_TRACE("strips " + std::to_string(strips) + " threads " + std::to_string(n));
            BandStrips seam(strips);
            Pic got;
            ASSERT_EQ(ReadTiffShort(&got.p, path.c_str(), Threads(n)), rc1);
            if (rc1 != PIC_OK && rc1 != PIC_BADROW)
                continue;
            ASSERT_EQ(got.p.type, want.p.type);
            ASSERT_EQ(got.p.ncols, want.p.ncols);
            ASSERT_EQ(got.p.nrows, want.p.nrows);
            ASSERT_EQ(got.p.size, want.p.size);
            ASSERT_EQ(memcmp(got.p.row[0], want.p.row[0], (size_t)want.p.size), 0)
                << "not the one-thread picture";
        }
}

static const Layout kLayouts[] = {
    {300, 200, 8, 1, 1, COMPRESSION_LZW, 7, 0, 0},
    {300, 200, 8, 1, 1, COMPRESSION_NONE, 16, 0, 0},
    {301, 97, 1, 1, 1, COMPRESSION_PACKBITS, 5, 0, 0},
    {77, 130, 2, 1, 1, COMPRESSION_ADOBE_DEFLATE, 9, 0, 0},
    {33, 61, 4, 1, 1, COMPRESSION_LZW, 1, 0, 0},
    {120, 90, 8, 3, 1, COMPRESSION_LZW, 8, 0, 0},
    {121, 90, 4, 3, 1, COMPRESSION_NONE, 11, 0, 0},
    {100, 70, 8, 3, 2, COMPRESSION_LZW, 6, 0, 0},
    {101, 71, 4, 3, 2, COMPRESSION_PACKBITS, 13, 0, 0},
    {1, 500, 8, 1, 1, COMPRESSION_LZW, 3, 0, 0},
    {200, 150, 8, 1, 1, COMPRESSION_LZW, 0, 32, 16},
    {70, 50, 1, 1, 1, COMPRESSION_NONE, 0, 16, 16},
    {90, 60, 8, 3, 2, COMPRESSION_LZW, 0, 32, 32},
    {50, 40, 4, 3, 1, COMPRESSION_ADOBE_DEFLATE, 0, 16, 16},
};

// Whole files of every layout: the same picture on every count.
TEST(ReadThreads, ThePictureOfOneThreadInEveryLayout)
{
    TempDir dir;
    std::mt19937 rng(77);
    std::string path = dir / "in.tif";
    for (const Layout &s : kLayouts) {
        SCOPED_TRACE(LayoutName(s));
        ASSERT_TRUE(MakeFile(path, s, rng));
        int rc = -1;
        ExpectSameReads(path, &rc);
        EXPECT_EQ(rc, PIC_OK);
    }
}

// Entry `index` of the array of tag `tag` in the first directory of a
// classic file (SHORT or LONG values) set to v; false if absent.  The file is
// in the byte order of the machine that wrote it (MakeFile: the native one),
// which its first two bytes say ("II" little-endian, "MM" big-endian).
static bool PatchArray(std::string &f, uint16_t tag, size_t index, uint32_t v)
{
    const bool big = f.size() >= 2 && f[0] == 'M' && f[1] == 'M';
    auto get = [&](size_t at, int n) {
        uint32_t x = 0;
        for (int k = 0; k < n; k++)
            x = (x << 8) | (uint8_t)f[at + (size_t)(big ? k : n - 1 - k)];
        return x;
    };
    size_t ifd = get(4, 4);
    uint32_t n = get(ifd, 2);
    for (uint32_t e = 0; e < n; e++) {
        size_t at = ifd + 2 + 12 * e;
        if (get(at, 2) != tag)
            continue;
        int size = get(at + 2, 2) == 3 ? 2 : 4;
        uint32_t count = get(at + 4, 4);
        if (index >= count)
            return false;
        size_t data = count * size <= 4 ? at + 8 : get(at + 8, 4);
        for (int i = 0; i < size; i++)
            f[data + index * size + (size_t)(big ? size - 1 - i : i)] =
                (char)((v >> (8 * i)) & 0xFF);
        return true;
    }
    return false;
}

// Damaged files: strips or tiles cut short, pointing past the end, missing,
// or with their coded bytes changed, one or several, early and late: the
// result code and the picture (the samples from the first position that
// fails on 0) of one thread.  LZW strips are changed only into codes that
// are defined (zero bits): codes of entries not yet made send libtiff's
// decoder into its table's stale or unset entries, and then not even two
// reads on one thread give the same pixels.
TEST(ReadThreads, DamagedFilesGiveTheOneThreadCodeAndPicture)
{
    TempDir dir;
    std::mt19937 rng(78);
    std::string path = dir / "in.tif";
    int failed = 0, decoded = 0;
    for (const Layout &s : kLayouts) {
        ASSERT_TRUE(MakeFile(path, s, rng));
        std::string whole = ReadFile(path);
        auto striles = Striles(path);
        ASSERT_GE(striles.size(), 4u);
        size_t n = striles.size();
        uint16_t offsets = s.tw ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
        uint16_t counts = s.tw ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
        for (int how = 0; how < 5; how++)
            for (std::vector<size_t> at : std::vector<std::vector<size_t>>{
                     {n / 2}, {n - 1}, {1}, {0}, {n / 3, 2 * n / 3}, {n - 2, 2}}) {
                SCOPED_TRACE(LayoutName(s) + " damage " + std::to_string(how) + " at " +
                             std::to_string(at[0]));
                std::string f = whole;
                for (size_t i : at) {
                    uint64_t off = striles[i].first, len = striles[i].second;
                    if (how == 0) {
                        ASSERT_TRUE(PatchArray(f, counts, i, (uint32_t)(len / 3)));
                    } else if (how == 1) {
                        ASSERT_TRUE(PatchArray(f, offsets, i, (uint32_t)whole.size() + 100));
                    } else if (how == 2) {
                        ASSERT_TRUE(PatchArray(f, counts, i, 0));
                    } else {
                        for (uint64_t b = len / 3; b < len; b++)
                            f[off + b] = how == 3 ? 0 : (char)rng();
                    }
                }
                WriteFile(path, f);
                int rc = -1;
                ExpectSameReads(path, &rc);
                failed += rc == PIC_BADROW;
                decoded += rc == PIC_OK;
            }
    }
    EXPECT_GT(failed, 150) << "too few of the damaged files fail to decode";
    EXPECT_GT(decoded, 5) << "too few of the changed strips decode";
}

// A read asked to stop before it starts gives -13.
TEST(ReadThreads, AStoppedReadGivesMinus13)
{
    TempDir dir;
    std::mt19937 rng(79);
    std::string path = dir / "in.tif";
    ASSERT_TRUE(MakeFile(path, kLayouts[0], rng));
    BandStrips seam(1);
    std::atomic<bool> stop{true};
    Tthreads th = Threads(4);
    th.stop = &stop;
    Pic got;
    EXPECT_EQ(ReadTiffShort(&got.p, path.c_str(), th), PIC_STOPPED);
}
