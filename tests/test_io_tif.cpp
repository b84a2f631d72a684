// test_io_tif.cpp - the TIFF reader and writer against libtiff itself.
//
// Files are made with libtiff's own calls the way other writers make them
// (compressions, byte orders, strip layouts, tiles, separate planes, palette,
// white-is-zero) and patched byte-wise where libtiff cannot make a variant; the
// expected pixels are worked out from the TIFF packing by a generic bit reader.
// The writer's output is read back with libtiff's scanline calls and by parsing
// its directory.
#include "io_tif.h"
#include "picture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

// libtiff's own console handlers, taken before anything replaced them.
static TIFFErrorHandler g_tiff_error = TIFFSetErrorHandler(nullptr);
static TIFFErrorHandler g_tiff_warning = TIFFSetWarningHandler(nullptr);
// Objects of one source file are initialised in the order they are defined, so both handlers are
// already saved when this line puts them back. The comma expression does the work and its value is
// just true. Without it libtiff would run with null handlers from program start.
static const bool g_handlers_back = (TIFFSetErrorHandler(g_tiff_error),
                                     TIFFSetWarningHandler(g_tiff_warning), true);

static void Silent(const char *, const char *, va_list) {}
// The handlers are global to the process, so this quiets the later direct libtiff calls of the
// test too, until something installs others.
static void QuietTiff()
{
    TIFFSetErrorHandler(Silent);
    TIFFSetWarningHandler(Silent);
}

// A picture record released at the end of a test.
struct Pic {
    // The destructor hands the record to FreePic. Copying is deleted because two copies would each
    // release the same rows.
    Tpic p;
    Pic() { InitPic(&p); }
    ~Pic() { FreePic(&p); }
    Pic(const Pic &) = delete;
    Pic &operator=(const Pic &) = delete;
};

// Field `index` of `bits` bits of a TIFF row, first field in the highest bits.
static unsigned TiffField(const uint8_t *row, int64_t index, int bits)
{
    // The shift works for fields that lie inside one byte, so bits must be 1, 2, 4 or 8. Field 1
    // of the 2-bit byte 0x1B (00 01 10 11) starts at bit 2, is shifted right by 8 - 2 - 2 = 4, and
    // comes out as 1.
    int64_t at = index * bits;
    return (row[at / 8] >> (8 - bits - at % 8)) & ((1u << bits) - 1);
}

// Sample s of pixel (r, c) of a picture, from the layout of the picture record.
static unsigned PicSample(const Tpic &p, int r, int c, int s)
{
    // Packed pictures put the first pixel in the lowest bits, the mirror of TiffField. Pixel 1 of
    // the 2-bit byte 0xE4 is (0xE4 >> 2) & 3 = 1. For the gray types s is ignored; type 3 has
    // three bytes per pixel in sample order.
    const uint8_t *row = p.row[r];
    switch (p.type) {
    case 1:
    case 2:
    case 4: {
        int64_t at = (int64_t)c * p.type;
        return (row[at / 8] >> (at % 8)) & ((1u << p.type) - 1);
    }
    case 8: return row[c];
    default: return row[3 * c + s];
    }
}

// Bits after the last pixel of every row of a packed picture are 0.
static bool PaddingClear(const Tpic &p)
{
    if (p.type != 1 && p.type != 2 && p.type != 4)
        return true;
    // With 37 one-bit pixels, 37 bits are used: byte 4 of the row holds the last 5 pixels, and
    // shifting it right by 5 leaves just its three padding bits. Widths that end on a byte have no
    // padding to look at.
    int64_t used = (int64_t)p.ncols * p.type;
    if (used % 8 == 0)
        return true;
    for (int r = 0; r < p.nrows; r++)
        if (p.row[r][used / 8] >> (used % 8))
            return false;
    return true;
}

// Takes one generator draw per byte. The tests seed mt19937 with fixed numbers, and the standard
// fixes its output, so a failing case comes back on every run.
static std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = (uint8_t)rng();
    return v;
}

// ---- Files made with libtiff -------------------------------------------------------
struct TiffParams {
    uint32_t width = 1, height = 1;
    uint16_t bits = 8, spp = 1, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    uint16_t predictor = 0;           // 0: no Predictor tag
    char order = 'l';                 // 'l' little-endian, 'b' big-endian
    bool bigtiff = false;             // a BigTIFF instead of a classic TIFF
    uint32_t rps = 0;                 // rows per strip, 0: the whole height
    uint32_t tile_w = 0, tile_l = 0;  // 0: strips
    // A null pointer leaves ImageDescription out of the file, while an empty string still sets the
    // tag.
    const char *description = nullptr;
    bool colormap = false;
};

// Bytes of one stored row of one plane (all samples for contiguous images).
static size_t ScanBytes(const TiffParams &s)
{
    // Rows are rounded up to whole bytes. A 37 pixel row of 4-bit RGB takes 37 * 3 * 4 = 444 bits,
    // 56 bytes, when contiguous; with separate planes each plane's row takes 148 bits, 19 bytes.
    int per = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.spp;
    return ((size_t)s.width * per * s.bits + 7) / 8;
}
static int Planes(const TiffParams &s)
{
    return s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
}

// Random stored rows for the parameters: plane after plane, row after row.
static std::vector<uint8_t> RandomRows(std::mt19937 &rng, const TiffParams &s)
{
    // The padding bits at the row ends are random as well. A reader that copied them into the
    // picture would be caught by PaddingClear in ExpectPicture.
    return RandomBytes(rng, ScanBytes(s) * s.height * Planes(s));
}

// Writes the rows `data` (layout of RandomRows) with libtiff.
static bool MakeTiff(const std::string &path, const TiffParams &s, const std::vector<uint8_t> &data)
{
    QuietTiff();
    // The letters add up to a libtiff mode such as "wl" for a little-endian classic file or "w8b"
    // for a big-endian BigTIFF.
    std::string mode = std::string("w") + (s.bigtiff ? "8" : "") + s.order;
    TIFF *t = TIFFOpen(path.c_str(), mode.c_str());
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    // Compression has to be set before Predictor and JPEGCOLORMODE: both are tags that libtiff
    // knows just after the codec that owns them has been set up. A scheme that is refused closes
    // the file and reports failure to the caller.
    if (!TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression)) {
        TIFFClose(t);
        return false;
    }
    if (s.predictor)
        TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    // With this mode libjpeg converts between RGB and YCbCr itself, so the rows handed in can be
    // plain RGB like those of the other files. Without it the library would expect rows already
    // converted and subsampled.
    if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (s.description)
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, s.description);
    std::vector<uint16_t> cmap;
    if (s.colormap) {
        // The map is three runs of 2^bits entries, red, green and blue, in one vector. The values
        // only need to be there, since the reader is expected to return the indices.
        size_t n = (size_t)1 << s.bits;
        cmap.resize(3 * n);
        // The product wraps to 16 bits in the cast: entry 37 is 37 * 1799 = 66563, which is stored
        // as 1027.
        for (size_t i = 0; i < 3 * n; i++)
            cmap[i] = (uint16_t)(i * 257 * 7);
        TIFFSetField(t, TIFFTAG_COLORMAP, cmap.data(), cmap.data() + n, cmap.data() + 2 * n);
    }
    size_t scan = ScanBytes(s);
    bool ok = true;
    if (s.tile_w) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile_w);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile_l);
        int per = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.spp;
        size_t tilerow = ((size_t)s.tile_w * per * s.bits + 7) / 8;
        std::vector<uint8_t> tile(tilerow * s.tile_l);
        for (int p = 0; p < Planes(s); p++)
            for (uint32_t y0 = 0; y0 < s.height; y0 += s.tile_l)
                for (uint32_t x0 = 0; x0 < s.width; x0 += s.tile_w) {
                    // One buffer serves all tiles. Clearing it keeps pixels of the previous tile
                    // out of the parts that lie beyond the right and bottom edges of the image.
                    std::fill(tile.begin(), tile.end(), 0);
                    // This is a whole byte only because tile widths are multiples of 16 here: even
                    // at 1 bit per pixel the second 16-wide tile starts at byte 2. A width such as
                    // 4 would cut into a byte.
                    size_t from = (size_t)x0 * per * s.bits / 8;
                    // The last tile of a row takes what is left. For 37 gray bytes and 16-wide
                    // tiles, the tile at x0 = 32 copies min(16, 37 - 32) = 5 bytes per row, and
                    // the other 11 stay 0.
                    size_t n = std::min(tilerow, scan - from);
                    // The bottom tiles stop at the image height: with 21 rows and tiles of 16, the
                    // second tile row copies 5 rows.
                    for (uint32_t i = 0; i < s.tile_l && y0 + i < s.height; i++)
                        memcpy(&tile[i * tilerow],
                               &data[((size_t)p * s.height + y0 + i) * scan + from], n);
                    // Once ok is false the && skips the remaining writes, so the first failure
                    // decides the result. The plane number matters to libtiff for separate planes
                    // and is 0 for contiguous images.
                    ok = ok && TIFFWriteTile(t, tile.data(), x0, y0, 0, (uint16_t)p) >= 0;
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rps ? s.rps : s.height);
        std::vector<uint8_t> line(scan);
        for (int p = 0; p < Planes(s); p++)
            for (uint32_t r = 0; r < s.height; r++) {
                // The row is copied first because libtiff may change the buffer it is given, for
                // example when the horizontal predictor replaces samples by differences in place.
                // The caller still needs data unchanged as the expected pixels.
                memcpy(line.data(), &data[((size_t)p * s.height + r) * scan], scan);
                // Rows go in plane by plane and top to bottom. Compressed strips have to be filled
                // in that order, because libtiff cannot go back to an earlier row inside one.
                ok = ok && TIFFWriteScanline(t, line.data(), r, (uint16_t)p) >= 0;
            }
    }
    // Closing writes out the last strip and the directory, so the file can be read or patched only
    // after this call.
    TIFFClose(t);
    return ok;
}

// The picture read holds exactly the samples of the stored rows; padding is 0.
static void ExpectPicture(const Tpic &p, const TiffParams &s, const std::vector<uint8_t> &data)
{
    // Any three-sample file becomes type 3, whether its samples had 4 or 8 bits; a gray file's
    // type is its bit count. The ASSERT lines leave only this helper, so the calling test goes on
    // after a failure here.
    int type = s.spp == 3 ? 3 : s.bits;
    ASSERT_NE(p.row, nullptr);
    ASSERT_EQ(p.type, type);
    ASSERT_EQ(p.ncols, (int)s.width);
    ASSERT_EQ(p.nrows, (int)s.height);
    size_t scan = ScanBytes(s);
    int bad = 0;
    for (uint32_t r = 0; r < s.height; r++)
        for (uint32_t c = 0; c < s.width; c++)
            for (int k = 0; k < s.spp; k++) {
                unsigned want;
                // For separate planes, sample k of pixel c is field c in row r of plane k, and the
                // planes lie height rows apart. For contiguous rows it is field c * spp + k of the
                // one row.
                if (s.planar == PLANARCONFIG_SEPARATE && s.spp > 1)
                    want = TiffField(&data[((size_t)k * s.height + r) * scan], c, s.bits);
                else
                    want = TiffField(&data[(size_t)r * scan], (int64_t)c * s.spp + k, s.bits);
                unsigned got = PicSample(p, (int)r, (int)c, k);
                // bad goes up at every mismatch but just the first five are described, so a wholly
                // wrong picture does not flood the log. The total is checked after the loops.
                if (got != want && bad++ < 5)
                    ADD_FAILURE() << "row " << r << " col " << c << " sample " << k << ": got "
                                  << got << ", want " << want;
            }
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(PaddingClear(p));
}

// ---- Directory parsing and patching ----------------------------------------------
struct IfdEntry {
    uint16_t tag, type;
    uint32_t count, value;  // value: the inline SHORT or LONG, else the offset
    // Byte position of the 12-byte entry in the file. The patching functions write relative to it:
    // type at +2, count at +4, value at +8.
    size_t pos;
};
// Holds the first directory of a classic TIFF. BigTIFF has another header and entry size and is
// edited by PatchBigTag instead.
struct Ifd {
    bool big = false;
    size_t offset = 0;
    std::vector<IfdEntry> entries;
};

// Reads n bytes, at most 4, from the most significant down: in file order for big-endian,
// backwards for little-endian. The little-endian bytes 2A 00 give 0 and then 42. at() throws when
// a position lies outside the file, so a bad offset ends the test and does not read stray memory.
static uint32_t Get(const std::string &f, size_t at, int n, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        uint8_t b = (uint8_t)f.at(at + (big ? i : n - 1 - i));
        v = (v << 8) | b;
    }
    return v;
}
// Writes the lowest byte first and picks its place from the byte order, as the inverse of Get. The
// string keeps its length, so positions found by ParseIfd stay valid after a Put.
static void Put(std::string &f, size_t at, int n, uint32_t v, bool big)
{
    for (int i = 0; i < n; i++) {
        uint8_t b = (uint8_t)(v >> (8 * i));
        f.at(at + (big ? n - 1 - i : i)) = (char)b;
    }
}

static Ifd ParseIfd(const std::string &f)
{
    Ifd d;
    // The byte order mark is "II" or "MM". The header gives the directory offset at byte 4; the
    // directory is a 2-byte count followed by the entries.
    d.big = f.at(0) == 'M';
    d.offset = Get(f, 4, 4, d.big);
    uint32_t n = Get(f, d.offset, 2, d.big);
    for (uint32_t i = 0; i < n; i++) {
        size_t pos = d.offset + 2 + 12 * i;
        IfdEntry e;
        e.tag = (uint16_t)Get(f, pos, 2, d.big);
        e.type = (uint16_t)Get(f, pos + 2, 2, d.big);
        e.count = Get(f, pos + 4, 4, d.big);
        // A single SHORT sits in the first two bytes of the four-byte value field, whatever the
        // byte order. Read as four bytes in a big-endian file, a value of 3 would come out as
        // 0x00030000.
        e.value = (e.type == 3 && e.count == 1) ? Get(f, pos + 8, 2, d.big)
                                                : Get(f, pos + 8, 4, d.big);
        e.pos = pos;
        d.entries.push_back(e);
    }
    return d;
}

// The pointer leads into the entries of d, so it is good for as long as that Ifd lives. Passing a
// temporary works only for a test made within the same expression.
static const IfdEntry *FindTag(const Ifd &d, uint16_t tag)
{
    for (const IfdEntry &e : d.entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// Sets a one-value SHORT or LONG tag that the file already has, in place.
static bool PatchTag(std::string &f, uint16_t tag, uint16_t type, uint32_t value)
{
    // The entry is found before anything is written, and all writes stay within its 12 bytes, so
    // no offset elsewhere in the file has to change.
    Ifd d = ParseIfd(f);
    const IfdEntry *e = FindTag(d, tag);
    if (!e)
        return false;
    Put(f, e->pos + 2, 2, type, d.big);
    Put(f, e->pos + 4, 4, 1, d.big);
    // All four bytes are cleared first because a SHORT fills just two of them. Otherwise half of
    // an earlier LONG would stay behind it.
    Put(f, e->pos + 8, 4, 0, d.big);
    Put(f, e->pos + 8, type == 3 ? 2 : 4, value, d.big);
    return true;
}

// Renumbers a tag in place (the caller keeps the directory sorted).
static bool RenumberTag(std::string &f, uint16_t tag, uint16_t newtag)
{
    Ifd d = ParseIfd(f);
    const IfdEntry *e = FindTag(d, tag);
    if (!e)
        return false;
    Put(f, e->pos, 2, newtag, d.big);
    return true;
}

// Removes a tag from the directory, moving the later entries up.
static bool RemoveTag(std::string &f, uint16_t tag)
{
    // n is the old entry count and k the index of the tag, with k == n meaning that the tag is
    // absent and the file is left as it was.
    Ifd d = ParseIfd(f);
    size_t n = d.entries.size(), k = n;
    for (size_t i = 0; i < n; i++)
        if (d.entries[i].tag == tag)
            k = i;
    if (k == n)
        return false;
    // Each later entry is copied one place up, from the front, so that none is overwritten before
    // it has been copied.
    for (size_t i = k + 1; i < n; i++)
        for (int b = 0; b < 12; b++)
            f.at(d.entries[i - 1].pos + b) = f.at(d.entries[i].pos + b);
    Put(f, d.offset, 2, (uint32_t)(n - 1), d.big);
    // The offset of the next directory follows the last entry directly, so it moves up 12 bytes
    // too. Without this write, the start of the old last entry would be taken for that offset. The
    // file keeps its length; the freed bytes are just no longer referred to.
    Put(f, d.offset + 2 + 12 * (n - 1), 4, 0, d.big);
    return true;
}

// ---- Row conversions: whole-row forms against the pixel-by-pixel definitions ----
static int64_t TiffRowBytes(int form, int64_t n)
{
    // Gives the stored bytes for n pixels, rounded up. Five pixels of TIFROW_RGB4 are 60 bits, 8
    // bytes; the default case, TIFROW_PLANE4, needs 20 bits, 3 bytes. The tests also pass a gray
    // picture type as the form, which relies on the gray form numbers being the bit counts.
    switch (form) {
    case TIFROW_GRAY1: return (n + 7) / 8;
    case TIFROW_GRAY2: return (2 * n + 7) / 8;
    case TIFROW_GRAY4: return (4 * n + 7) / 8;
    case TIFROW_GRAY8: return n;
    case TIFROW_RGB8: return 3 * n;
    case TIFROW_RGB4: return (12 * n + 7) / 8;
    case TIFROW_PLANE8: return n;
    default: return (4 * n + 7) / 8;
    }
}
static int64_t PicRowBytes(int type, int64_t n)
{
    // The picture side differs from the file side for colour: type 3 takes three bytes per pixel
    // even when the file had 4-bit samples.
    switch (type) {
    case 1: return (n + 7) / 8;
    case 2: return (n + 3) / 4;
    case 4: return (n + 1) / 2;
    case 8: return n;
    default: return 3 * n;
    }
}

// Converts the same random row with TiffRowToPic and TiffRowToPicPlain and wants equal output. The
// plain function is the reference here and is itself checked in PlainDefinitionsPlaceEverySample.
TEST(RowConversion, ReadingRowsMatchPixelDefinitionOnRandomRows)
{
    std::mt19937 rng(20240601);
    const int forms[] = {TIFROW_GRAY1, TIFROW_GRAY2, TIFROW_GRAY4,  TIFROW_GRAY8,
                         TIFROW_RGB8,  TIFROW_RGB4,  TIFROW_PLANE8, TIFROW_PLANE4};
    for (int form : forms) {
        int type = form <= 8 ? form : 3;
        // A plane form converts one sample of each pixel per call, so it is tried for s = 0, 1 and
        // 2. The other forms deliver the whole row at once.
        int samples = (form == TIFROW_PLANE8 || form == TIFROW_PLANE4) ? 3 : 1;
        // Widths 1 to 75 go through every remainder modulo 8 several times and include rows of
        // more than 64 pixels.
        for (int n = 1; n <= 75; n++)
            for (int s = 0; s < samples; s++)
                for (int trial = 0; trial < 3; trial++) {
                    // Exact sizes, so that a read or write past the row is caught.
                    std::vector<uint8_t> src = RandomBytes(rng, (size_t)TiffRowBytes(form, n));
                    std::vector<uint8_t> fast = RandomBytes(rng, (size_t)PicRowBytes(type, n));
                    // Both outputs start from the same random bytes. A plane call fills a third of
                    // the row, and the other two thirds must then compare equal because neither
                    // function touched them.
                    std::vector<uint8_t> plain = fast;
                    TiffRowToPic(form, s, src.data(), n, fast.data());
                    TiffRowToPicPlain(form, s, src.data(), n, plain.data());
                    ASSERT_EQ(fast, plain) << "form " << form << " ncols " << n << " sample " << s;
                }
    }
}

TEST(RowConversion, WritingRowsMatchPixelDefinitionOnRandomRows)
{
    std::mt19937 rng(77);
    const int types[] = {1, 2, 4, 8, 3};
    for (int type : types)
        for (int col0 = 0; col0 <= 9; col0++)
            for (int n = 1; n <= 75; n++)
                for (int trial = 0; trial < 3; trial++) {
                    // The source ends exactly with the window: it has room for col0 + n pixels and
                    // no more.
                    std::vector<uint8_t> src = RandomBytes(rng,
                                                           (size_t)PicRowBytes(type, col0 + n));
                    int64_t out = type == 3 ? 3 * n : TiffRowBytes(type, n);
                    std::vector<uint8_t> fast = RandomBytes(rng, (size_t)out);
                    // Unlike in the reading test, the two outputs start from different random
                    // bytes. A byte or padding bit that one of the functions leaves unwritten
                    // therefore shows up as a difference.
                    std::vector<uint8_t> plain = RandomBytes(rng, (size_t)out);
                    PicRowToTiff(type, src.data(), col0, n, fast.data());
                    PicRowToTiffPlain(type, src.data(), col0, n, plain.data());
                    ASSERT_EQ(fast, plain) << "type " << type << " col0 " << col0 << " ncols " << n;
                }
}

// The plain definitions themselves, against the generic bit reader.
TEST(RowConversion, PlainDefinitionsPlaceEverySample)
{
    std::mt19937 rng(5);
    const int forms[] = {TIFROW_GRAY1, TIFROW_GRAY2, TIFROW_GRAY4,  TIFROW_GRAY8,
                         TIFROW_RGB8,  TIFROW_RGB4,  TIFROW_PLANE8, TIFROW_PLANE4};
    for (int form : forms) {
        int type = form <= 8 ? form : 3;
        // Gray forms carry their bit count as their number; of the colour forms, the two with 8 in
        // the name have 8-bit samples and the other two 4-bit ones.
        int bits = form <= 8 ? form : (form == TIFROW_RGB8 || form == TIFROW_PLANE8) ? 8 : 4;
        bool plane = form == TIFROW_PLANE8 || form == TIFROW_PLANE4;
        for (int n = 1; n <= 21; n++) {
            std::vector<uint8_t> src = RandomBytes(rng, (size_t)TiffRowBytes(form, n));
            std::vector<uint8_t> row = RandomBytes(rng, (size_t)PicRowBytes(type, n));
            Pic pic;
            // The record is laid over row as a picture one row high. The conversion below then
            // writes into row, and PicSample reads the result through the record.
            ASSERT_EQ(AssignPic(&pic.p, row.data(), type, n, 1), 0);
            for (int s = 0; s < (plane ? 3 : 1); s++)
                TiffRowToPicPlain(form, s, src.data(), n, row.data());
            for (int c = 0; c < n; c++)
                for (int s = 0; s < (type == 3 ? 3 : 1); s++) {
                    // For a plane form the same source was converted as sample 0, 1 and 2, so all
                    // three samples of pixel c must equal field c. In a contiguous RGB row sample
                    // s is field 3 * c + s.
                    unsigned want = plane ? TiffField(src.data(), c, bits)
                                          : TiffField(src.data(),
                                                      (int64_t)c * (type == 3 ? 3 : 1) + s, bits);
                    ASSERT_EQ(PicSample(pic.p, 0, c, s), want)
                        << "form " << form << " n " << n << " c " << c;
                }
        }
    }
}

// ---- Bit order of the packed types -------------------------------------------------
struct BitOrderCase {
    int bits;
    uint32_t width;
    // The same pixels as one byte of the file and one byte of the picture. The width fills the
    // byte exactly, so there is no padding to consider.
    uint8_t tiff, pic;
};
// 0xC5 is 11000101, and read backwards it is 10100011, 0xA3. The 2-bit fields 0, 1, 2, 3 of 0x1B
// become 0 + 1 * 4 + 2 * 16 + 3 * 64 = 0xE4. With 4 bits the halves change places.
static const BitOrderCase kBitOrder[] = {
    {1, 8, 0x80, 0x01}, {1, 8, 0x01, 0x80}, {1, 8, 0xC5, 0xA3},
    {2, 4, 0x1B, 0xE4}, {4, 2, 0xAB, 0xBA},
};

TEST(BitOrder, TiffBytesBecomePictureBytesAndBack)
{
    TempDir dir;
    for (const BitOrderCase &k : kBitOrder) {
        SCOPED_TRACE("bits " + std::to_string(k.bits) + " tiff byte " + std::to_string(k.tiff));
        TiffParams s;
        s.width = k.width;
        s.bits = (uint16_t)k.bits;
        std::string in = dir / "in.tif", out = dir / "out.tif";
        ASSERT_TRUE(MakeTiff(in, s, {k.tiff}));
        Pic pic;
        ASSERT_EQ(ReadTiffShort(&pic.p, in.c_str()), 0);
        ASSERT_EQ(pic.p.type, k.bits);
        EXPECT_EQ(pic.p.row[0][0], k.pic);
        // The null window means the whole picture, 0 means no compression and 2 means black is
        // zero, so the stored byte can be compared directly with the one that was read.
        ASSERT_EQ(WriteTiff(out.c_str(), &pic.p, nullptr, 0, 2, nullptr), 0);
        QuietTiff();
        TIFF *t = TIFFOpen(out.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint8_t line[8] = {0};
        // The scanline size is checked before the read, since the library writes that many bytes
        // into the small buffer.
        ASSERT_EQ(TIFFScanlineSize(t), 1);
        ASSERT_GE(TIFFReadScanline(t, line, 0, 0), 0);
        TIFFClose(t);
        EXPECT_EQ(line[0], k.tiff);
    }
}

// ---- Files of other writers ---------------------------------------------------------
struct Form {
    const char *name;
    uint16_t bits, spp, planar;
};
static const Form kForms[] = {
    {"gray1", 1, 1, 1},         {"gray2", 2, 1, 1},         {"gray4", 4, 1, 1},
    {"gray8", 8, 1, 1},         {"rgb8-contig", 8, 3, 1},   {"rgb4-contig", 4, 3, 1},
    {"rgb8-separate", 8, 3, 2}, {"rgb4-separate", 4, 3, 2},
};

struct Codec {
    const char *name;
    uint16_t compression, predictor;
    // Limits on the forms a codec is tried with: the two fax codecs code 1-bit images only, and
    // the horizontal predictor is not defined for samples of less than 8 bits.
    bool bilevel_only, eight_only;
};
static const Codec kCodecs[] = {
    {"none", COMPRESSION_NONE, 0, false, false},
    {"lzw", COMPRESSION_LZW, 0, false, false},
    {"lzw-predictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, false, true},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 0, false, false},
    {"packbits", COMPRESSION_PACKBITS, 0, false, false},
    {"lzma", COMPRESSION_LZMA, 0, false, false},
    {"zstd", COMPRESSION_ZSTD, 0, false, false},
    {"g3", COMPRESSION_CCITTFAX3, 0, true, false},
    {"g4", COMPRESSION_CCITTFAX4, 0, true, false},
};

struct Layout {
    const char *name;
    // Zero in rps stands for a strip of the full height, and zero in tile_w selects strips. For
    // the 37 x 21 images below, strips of 3 rows make 7 strips and 16 x 16 tiles make 3 * 2 = 6
    // tiles.
    uint32_t rps, tile_w, tile_l;
};
static const Layout kLayouts[] = {
    {"one-strip", 0, 0, 0},     {"strips-of-3", 3, 0, 0},   {"strips-of-1", 1, 0, 0},
    {"tiles-16x16", 0, 16, 16}, {"tiles-32x16", 0, 32, 16},
};

// Runs each codec with the forms it can hold, in all layouts and both byte orders, and compares
// every sample with the rows handed to MakeTiff.
TEST(ReadTiff, FilesOfOtherWritersInEveryFormCodecLayoutAndByteOrder)
{
    TempDir dir;
    std::mt19937 rng(4242);
    int cases = 0;
    for (const Codec &codec : kCodecs) {
        // libtiff can be built without some codecs, such as LZMA or ZSTD. Those are passed over
        // here, and the count at the end makes sure that enough cases were left.
        if (!TIFFIsCODECConfigured(codec.compression))
            continue;
        for (const Form &form : kForms) {
            if (codec.bilevel_only && form.bits != 1)
                continue;
            if (codec.eight_only && form.bits != 8)
                continue;
            for (const Layout &layout : kLayouts)
                for (char order : {'l', 'b'}) {
                    TiffParams s;
                    // 37 is no multiple of 8 or 16 and 21 none of 16, so packed rows have padding
                    // and the right and bottom tiles are only partly filled.
                    s.width = 37;
                    s.height = 21;
                    s.bits = form.bits;
                    s.spp = form.spp;
                    s.planar = form.planar;
                    // Fax files are marked white-is-zero, as is usual for them. The expected
                    // samples are still the stored bits, because the reader does not invert.
                    s.photometric = form.spp == 3        ? PHOTOMETRIC_RGB
                                    : codec.bilevel_only ? PHOTOMETRIC_MINISWHITE
                                                         : PHOTOMETRIC_MINISBLACK;
                    s.compression = codec.compression;
                    s.predictor = codec.predictor;
                    s.order = order;
                    s.rps = layout.rps;
                    s.tile_w = layout.tile_w;
                    s.tile_l = layout.tile_l;
                    std::string trace = std::string(form.name) + " " + codec.name + " " +
                                        layout.name + " " + order;
                    SCOPED_TRACE(trace);
                    std::vector<uint8_t> data = RandomRows(rng, s);
                    std::string path = dir / "other.tif";
                    ASSERT_TRUE(MakeTiff(path, s, data));
                    Pic pic;
                    ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
                    ExpectPicture(pic.p, s, data);
                    cases++;
                }
        }
    }
    // The product is 320 files. A libtiff without LZW or Deflate would fail here and not pass with
    // most of the table skipped.
    EXPECT_GE(cases, 8 * 5 * 2 * 4);  // at least none, LZW, Deflate and PackBits for every form
}

// BigTIFF files that libtiff writes ("w8"): every form, strips and tiles, both
// byte orders, uncompressed and LZW, read as their classic twins are.
TEST(ReadTiff, BigTiffInEveryFormStripsAndTilesAndByteOrder)
{
    TempDir dir;
    std::mt19937 rng(4343);
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW})
        for (const Form &form : kForms)
            for (const Layout &layout : kLayouts)
                for (char order : {'l', 'b'}) {
                    TiffParams s;
                    s.width = 37;
                    s.height = 21;
                    s.bits = form.bits;
                    s.spp = form.spp;
                    s.planar = form.planar;
                    s.photometric = form.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
                    s.compression = compression;
                    s.order = order;
                    s.rps = layout.rps;
                    s.tile_w = layout.tile_w;
                    s.tile_l = layout.tile_l;
                    s.bigtiff = true;
                    s.description = "a BigTIFF";
                    SCOPED_TRACE(std::string(form.name) + " " + layout.name + " " + order + " " +
                                 std::to_string(compression));
                    std::vector<uint8_t> data = RandomRows(rng, s);
                    std::string path = dir / "big.tif";
                    ASSERT_TRUE(MakeTiff(path, s, data));
                    // Opens the file with libtiff first to make sure that it really is a BigTIFF;
                    // otherwise the loop would just repeat the classic test.
                    TIFF *t = TIFFOpen(path.c_str(), "r");
                    ASSERT_NE(t, nullptr);
                    EXPECT_TRUE(TIFFIsBigTIFF(t));
                    TIFFClose(t);
                    Pic pic;
                    char *desc = nullptr;
                    ASSERT_EQ(ReadTiff(&pic.p, path.c_str(), &desc), 0);
                    ExpectPicture(pic.p, s, data);
                    ASSERT_NE(desc, nullptr);
                    EXPECT_STREQ(desc, "a BigTIFF");
                    // The text belongs to the caller after ReadTiff and is released with free. It
                    // also has to be reset to null before another read, which here happens by
                    // declaring it inside the loop.
                    free(desc);
                    int ncols = 0, nrows = 0;
                    // The declared size comes from the path alone, without a picture record, and
                    // must agree with what was read.
                    EXPECT_EQ(TiffDeclaredSize(path.c_str(), &ncols, &nrows), 0);
                    EXPECT_EQ(ncols, 37);
                    EXPECT_EQ(nrows, 21);
                }
}

// Sets the one-value tag `tag` of the first directory of a little- or
// big-endian BigTIFF (20-byte entries, 8-byte counts and values) to v, in place.
static bool PatchBigTag(std::string &f, uint16_t tag, uint64_t v)
{
    bool big = f.at(0) == 'M';
    // Does the same as Get but for up to 8 bytes, since BigTIFF offsets and counts have 64 bits.
    auto get = [&](size_t at, int n) {
        uint64_t x = 0;
        for (int i = 0; i < n; i++)
            x = (x << 8) | (uint8_t)f.at(at + (big ? i : n - 1 - i));
        return x;
    };
    // The BigTIFF header has the offset of the first directory at byte 8. The directory starts
    // with an 8-byte count, so entry i lies at ifd + 8 + 20 * i.
    size_t ifd = (size_t)get(8, 8);
    uint64_t n = get(ifd, 8);
    for (uint64_t i = 0; i < n; i++) {
        size_t pos = ifd + 8 + 20 * (size_t)i;
        // Entries with more than one value are passed over, because their field may hold an offset
        // and not the value itself.
        if (get(pos, 2) != tag || get(pos + 4, 8) != 1)
            continue;
        // A SHORT stays one while v fits in 16 bits, otherwise the entry becomes a LONG: width
        // 70000 is written in 4 bytes. Values from 2^32 up do not fit this function.
        int width = get(pos + 2, 2) == TIFF_SHORT && v < 65536 ? 2 : 4;
        // The type number is below 256, so one byte carries it and the other is 0. The carrying
        // byte comes second in a big-endian file and first in a little-endian one.
        f.at(pos + 2 + (big ? 1 : 0)) = (char)(width == 2 ? TIFF_SHORT : TIFF_LONG);
        f.at(pos + 2 + (big ? 0 : 1)) = 0;
        for (int b = 0; b < 8; b++)
            f.at(pos + 12 + b) = 0;
        // The value is packed at the start of the 8-byte field in both byte orders, and the bytes
        // cleared above fill the rest.
        for (int b = 0; b < width; b++)
            f.at(pos + 12 + (big ? width - 1 - b : b)) = (char)(uint8_t)(v >> (8 * b));
        return true;
    }
    return false;
}

// A BigTIFF directory that libtiff refuses for a zero size or an unknown planar
// configuration is an unsupported picture (-12), as in a classic file; other
// damage leaves a file that does not open (-11).
TEST(ReadTiff, BigTiffDirectoryValuesThatAreRejected)
{
    TempDir dir;
    std::mt19937 rng(4344);
    for (char order : {'l', 'b'}) {
        TiffParams s;
        s.width = 5;
        s.height = 4;
        s.order = order;
        s.bigtiff = true;
        std::string path = dir / "big.tif";
        ASSERT_TRUE(MakeTiff(path, s, RandomRows(rng, s)));
        std::string good = ReadFile(path);
        struct Case {
            uint16_t tag;
            uint64_t value;
            // The result expected from the reader. A width of 70000 and 16 bits per sample are
            // valid TIFF and are refused because no picture type can hold them.
            int rc;
        } cases[] = {{TIFFTAG_IMAGEWIDTH, 0, -12},
                     {TIFFTAG_IMAGELENGTH, 0, -12},
                     {TIFFTAG_PLANARCONFIG, 3, -12},
                     {TIFFTAG_IMAGEWIDTH, 70000, -12},
                     {TIFFTAG_BITSPERSAMPLE, 16, -12}};
        for (const Case &k : cases) {
            SCOPED_TRACE(std::to_string(k.tag) + " = " + std::to_string(k.value) + " " + order);
            std::string f = good;
            ASSERT_TRUE(PatchBigTag(f, k.tag, k.value));
            WriteFile(path, f);
            Pic pic;
            EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), k.rc);
        }
        // 16 bytes are exactly the BigTIFF header. The signature is still right, but the directory
        // offset in it now points past the end of the file.
        std::string cut = good.substr(0, 16);  // the directory is gone
        WriteFile(path, cut);
        Pic pic;
        EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -11) << order;
    }
}

// One size after another, through the same picture record: odd widths and
// heights from 1 x 1, strips of several rows, LZW, separate planes.
TEST(ReadTiff, OddSizesFromOneByOne)
{
    TempDir dir;
    std::mt19937 rng(99);
    // Declared outside the loops on purpose: each read has to replace the picture of the size and
    // type before it.
    Pic pic;
    for (const Form &form : kForms)
        for (uint32_t w : {1u, 2u, 3u, 5u, 9u, 16u, 17u})
            for (uint32_t h : {1u, 2u, 7u}) {
                TiffParams s;
                s.width = w;
                s.height = h;
                s.bits = form.bits;
                s.spp = form.spp;
                s.planar = form.planar;
                s.photometric = form.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
                s.compression = COMPRESSION_LZW;
                // Two rows per strip cover a strip larger than the image (height 1), one that fits
                // it exactly (height 2), and four strips with a last one of a single row (height
                // 7).
                s.rps = 2;
                SCOPED_TRACE(std::string(form.name) + " " + std::to_string(w) + "x" +
                             std::to_string(h));
                std::vector<uint8_t> data = RandomRows(rng, s);
                std::string path = dir / "odd.tif";
                ASSERT_TRUE(MakeTiff(path, s, data));
                ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
                ExpectPicture(pic.p, s, data);
            }
}

// 4-bit RGB of odd width with the high values 9 to 15 in both halves.
TEST(ReadTiff, FourBitRgbHighValuesOddWidth)
{
    TempDir dir;
    for (uint16_t planar : {1, 2}) {
        TiffParams s;
        s.width = 5;
        s.height = 2;
        s.bits = 4;
        s.spp = 3;
        s.planar = planar;
        s.photometric = PHOTOMETRIC_RGB;
        s.compression = COMPRESSION_LZW;
        // Sample k of the image (in storage order) is 9 + k mod 7.
        std::vector<uint8_t> data(ScanBytes(s) * s.height * Planes(s));
        // Two 4-bit fields per byte, counting the unused one at the end of a row. Five contiguous
        // RGB pixels take 15 fields in 8 bytes, so the 16th is padding and holds a nonzero value
        // as well.
        size_t fields = data.size() * 2;
        for (size_t k = 0; k < fields; k++) {
            uint8_t v = (uint8_t)(9 + k % 7);
            // The even field comes first and sets the whole byte with its value in the upper half;
            // the odd field after it is then or-ed into the lower half.
            data[k / 2] = (uint8_t)(k % 2 ? (data[k / 2] | v) : (v << 4));
        }
        std::string path = dir / "rgb4.tif";
        ASSERT_TRUE(MakeTiff(path, s, data));
        Pic pic;
        ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
        ExpectPicture(pic.p, s, data);
        for (int r = 0; r < 2; r++)
            for (int i = 0; i < 15; i++) {
                EXPECT_GE(pic.p.row[r][i], 9);
                EXPECT_LE(pic.p.row[r][i], 15);
            }
        // Contiguous: pixel 4 of row 0 is fields 12, 13, 14 of the row.
        if (planar == 1) {
            // Both halves of a byte are looked at by hand: field 12 is an upper half with 9 + 5 =
            // 14, and field 14 an upper half of the last byte with 9 + 0 = 9.
            EXPECT_EQ(pic.p.row[0][12], 9 + 12 % 7);
            EXPECT_EQ(pic.p.row[0][14], 9 + 14 % 7);
        } else {  // separate: sample s of pixel 3 of row 0 is field 3 of plane s's row 0
            // A plane row of 5 samples takes 3 bytes, 6 fields, so a plane of two rows has 12.
            // Pixel 3 of plane 1 is then field 15 of the whole data and holds 9 + 15 % 7 = 10.
            size_t plane_fields = ScanBytes(s) * 2 * s.height;
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(pic.p.row[0][3 * 3 + k], 9 + (k * plane_fields + 3) % 7);
        }
    }
}

// Palette indices and white-is-zero samples arrive as the stored numbers. Neither the colour map
// nor the inverted sense survives being written back, where the same numbers are marked
// black-is-zero.
TEST(ReadTiff, PaletteAndWhiteIsZeroAreReadWithoutConversion)
{
    TempDir dir;
    std::mt19937 rng(8);
    struct Case {
        uint16_t bits, photometric;
        bool colormap;
    } cases[] = {{8, PHOTOMETRIC_PALETTE, true},
                 {4, PHOTOMETRIC_PALETTE, true},
                 {1, PHOTOMETRIC_MINISWHITE, false},
                 {8, PHOTOMETRIC_MINISWHITE, false}};
    for (const Case &k : cases) {
        TiffParams s;
        s.width = 13;
        s.height = 6;
        s.bits = k.bits;
        s.photometric = k.photometric;
        s.colormap = k.colormap;
        s.compression = COMPRESSION_LZW;
        SCOPED_TRACE("bits " + std::to_string(k.bits) + " photometric " +
                     std::to_string(k.photometric));
        std::vector<uint8_t> data = RandomRows(rng, s);
        std::string in = dir / "in.tif", out = dir / "out.tif";
        ASSERT_TRUE(MakeTiff(in, s, data));
        Pic pic;
        ASSERT_EQ(ReadTiffShort(&pic.p, in.c_str()), 0);
        ExpectPicture(pic.p, s, data);
        // Written back as the programs do (LZW, black is zero): the same samples.
        ASSERT_EQ(WriteTiff(out.c_str(), &pic.p, nullptr, 1, 2, nullptr), 0);
        QuietTiff();
        TIFF *t = TIFFOpen(out.c_str(), "r");
        ASSERT_NE(t, nullptr);
        // The 99 is a value the tag does not have, so a missing tag fails the comparison below.
        uint16_t photo = 99;
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
        EXPECT_EQ(photo, PHOTOMETRIC_MINISBLACK);
        size_t scan = ScanBytes(s);
        std::vector<uint8_t> line(scan);
        for (uint32_t r = 0; r < s.height; r++) {
            ASSERT_GE(TIFFReadScanline(t, line.data(), r, 0), 0);
            // Only the pixels are compared, not whole bytes: the padding in data is random, while
            // the writer stores zeros there.
            for (uint32_t c = 0; c < s.width; c++)
                ASSERT_EQ(TiffField(line.data(), c, s.bits), TiffField(&data[r * scan], c, s.bits));
        }
        TIFFClose(t);
    }
}

// Strip layouts that libtiff does not write itself, made by editing the
// directory of a one-strip file.
TEST(ReadTiff, SingleStripWithMissingOrLargeRowsPerStrip)
{
    TempDir dir;
    std::mt19937 rng(31);
    struct Edit {
        const char *name;
        bool remove;
        // The new tag value; it has no meaning when remove is set. An entry of type LONG (4) is
        // written because 2^32 - 1 does not fit in a SHORT.
        uint32_t value;
    } edits[] = {{"no RowsPerStrip", true, 0},
                 {"RowsPerStrip 2^32-1", false, 0xFFFFFFFFu},
                 {"RowsPerStrip 1000", false, 1000},
                 {"RowsPerStrip 3 for 9 rows", false, 3}};
    struct Kind {
        const char *name;
        uint16_t bits, spp, planar, compression;
    } kinds[] = {{"gray8 lzw", 8, 1, 1, COMPRESSION_LZW},
                 {"gray1 none", 1, 1, 1, COMPRESSION_NONE},
                 {"gray4 packbits", 4, 1, 1, COMPRESSION_PACKBITS},
                 {"rgb8 separate lzw", 8, 3, 2, COMPRESSION_LZW},
                 {"rgb4 contig deflate", 4, 3, 1, COMPRESSION_ADOBE_DEFLATE}};
    for (const Edit &e : edits)
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(e.name) + ", " + k.name);
            TiffParams s;
            s.width = 11;
            s.height = 9;
            s.bits = k.bits;
            s.spp = k.spp;
            s.planar = k.planar;
            s.photometric = k.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
            s.compression = k.compression;
            std::vector<uint8_t> data = RandomRows(rng, s);
            std::string path = dir / "strip.tif";
            ASSERT_TRUE(MakeTiff(path, s, data));
            std::string f = ReadFile(path);
            // The strips themselves are untouched. MakeTiff stored all 9 rows in one strip per
            // plane, and only what the directory says about them changes.
            ASSERT_TRUE(e.remove ? RemoveTag(f, TIFFTAG_ROWSPERSTRIP)
                                 : PatchTag(f, TIFFTAG_ROWSPERSTRIP, 4, e.value));
            ASSERT_EQ(FindTag(ParseIfd(f), TIFFTAG_ROWSPERSTRIP) != nullptr, !e.remove);
            WriteFile(path, f);
            Pic pic;
            // A contiguous file with the same wrong value must still be read in full, because its
            // single strip holds all 9 rows. Separate planes are the exception.
            if (e.value == 3 && k.planar == 2) {
                // Such a file stores its planes at strips 0, 1, 2 where the
                // library looks for them at 0, 3, 6: a row it cannot deliver.
                EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -5);
                continue;
            }
            ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
            ExpectPicture(pic.p, s, data);
        }
}

TEST(ReadTiff, JpegIsDeliveredAsRgbPixels)
{
    if (!TIFFIsCODECConfigured(COMPRESSION_JPEG))
        GTEST_SKIP() << "libtiff without JPEG";
    TempDir dir;
    std::mt19937 rng(3);
    for (uint16_t photometric : {PHOTOMETRIC_YCBCR, PHOTOMETRIC_RGB})
        for (uint32_t tile : {0u, 16u}) {
            SCOPED_TRACE("photometric " + std::to_string(photometric) + " tile " +
                         std::to_string(tile));
            TiffParams s;
            s.width = 45;
            s.height = 35;
            s.spp = 3;
            s.photometric = photometric;
            s.compression = COMPRESSION_JPEG;
            // JPEG strips in libtiff need a height that is a multiple of the coded block, 16 rows
            // with 2 x 2 subsampling, and the tiles of 16 meet the same rule. The image size of 45
            // x 35 leaves partly filled strips and tiles.
            s.rps = 16;
            s.tile_w = s.tile_l = tile;
            std::vector<uint8_t> data = RandomRows(rng, s);
            std::string path = dir / "jpeg.tif";
            ASSERT_TRUE(MakeTiff(path, s, data));
            Pic pic;
            ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
            ASSERT_EQ(pic.p.type, 3);
            // libtiff's own RGBA reader decodes the same file independently.
            QuietTiff();
            TIFF *t = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            std::vector<uint32_t> rgba((size_t)s.width * s.height);
            // JPEG is lossy, so the rows that went in cannot serve as the expected pixels.
            // Top-left orientation puts row 0 first, like the picture; the plain RGBA call would
            // start with the bottom row.
            ASSERT_EQ(TIFFReadRGBAImageOriented(t, s.width, s.height, rgba.data(),
                                                ORIENTATION_TOPLEFT, 0),
                      1);
            TIFFClose(t);
            int bad = 0;
            for (uint32_t r = 0; r < s.height; r++)
                for (uint32_t c = 0; c < s.width; c++) {
                    uint32_t v = rgba[(size_t)r * s.width + c];
                    const uint8_t *px = &pic.p.row[r][3 * c];
                    if (px[0] != TIFFGetR(v) || px[1] != TIFFGetG(v) || px[2] != TIFFGetB(v))
                        bad++;
                }
            EXPECT_EQ(bad, 0);
        }
}

// A type 3 picture read from 4-bit RGB is written with 8 bits and values 0..15.
TEST(ReadTiff, FourBitRgbIsWrittenBackWithEightBitsPerSample)
{
    TempDir dir;
    std::mt19937 rng(12);
    TiffParams s;
    s.width = 7;
    s.height = 3;
    s.bits = 4;
    s.spp = 3;
    s.photometric = PHOTOMETRIC_RGB;
    std::vector<uint8_t> data = RandomRows(rng, s);
    std::string in = dir / "in.tif", out = dir / "out.tif";
    ASSERT_TRUE(MakeTiff(in, s, data));
    Pic pic;
    ASSERT_EQ(ReadTiffShort(&pic.p, in.c_str()), 0);
    ASSERT_EQ(WriteTiff(out.c_str(), &pic.p, nullptr, 1, 2, nullptr), 0);
    QuietTiff();
    TIFF *t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t bits = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(spp, 3);
    std::vector<uint8_t> line(3 * s.width);
    for (uint32_t r = 0; r < s.height; r++) {
        ASSERT_GE(TIFFReadScanline(t, line.data(), r, 0), 0);
        // The values are carried over as they are and not stretched to 0..255: stored field i of
        // the 4-bit row becomes byte i of the 8-bit row.
        for (uint32_t i = 0; i < 3 * s.width; i++)
            EXPECT_EQ(line[i], TiffField(&data[r * ScanBytes(s)], i, 4));
    }
    TIFFClose(t);
}

// ---- Rejected files ------------------------------------------------------------------
TEST(ReadTiff, RejectedVariantsGiveMinus12AndKeepThePicture)
{
    TempDir dir;
    std::mt19937 rng(1);
    struct Case {
        const char *name;
        uint16_t bits, spp, planar, photometric;
    } cases[] = {{"16-bit gray", 16, 1, 1, PHOTOMETRIC_MINISBLACK},
                 {"2 samples", 8, 2, 1, PHOTOMETRIC_MINISBLACK},
                 {"4 samples", 8, 4, 1, PHOTOMETRIC_RGB},
                 {"16-bit RGB", 16, 3, 1, PHOTOMETRIC_RGB},
                 {"1-bit RGB", 1, 3, 1, PHOTOMETRIC_RGB},
                 {"2-bit RGB", 2, 3, 1, PHOTOMETRIC_RGB},
                 {"2-bit RGB separate", 2, 3, 2, PHOTOMETRIC_RGB},
                 {"3-bit gray", 3, 1, 1, PHOTOMETRIC_MINISBLACK}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TiffParams s;
        s.width = 6;
        s.height = 4;
        s.bits = k.bits;
        s.spp = k.spp;
        s.planar = k.planar;
        s.photometric = k.photometric;
        s.description = "kept";
        std::string path = dir / "rejected.tif";
        ASSERT_TRUE(MakeTiff(path, s, RandomRows(rng, s)));
        Pic pic;
        ASSERT_EQ(AllocPic(&pic.p, 8, 2, 2), 0);
        // Fills both 2-byte rows with one call, which relies on the rows of this small picture
        // lying directly behind each other.
        memset(pic.p.row[0], 0x5A, 4);
        // Keeping the row table pointer lets the test tell an untouched picture from one that was
        // released and allocated again with the same size.
        unsigned char **rows = pic.p.row;
        char *desc = nullptr;
        EXPECT_EQ(ReadTiff(&pic.p, path.c_str(), &desc), -12);
        ASSERT_NE(desc, nullptr);  // copied before the variant was rejected
        EXPECT_STREQ(desc, "kept");
        free(desc);
        EXPECT_EQ(pic.p.row, rows);
        EXPECT_EQ(pic.p.ncols, 2);
        EXPECT_EQ(pic.p.row[1][1], 0x5A);
        EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -12);
    }
}

// One-strip 8-bit file to edit.
static std::string SmallFile(const TempDir &dir, uint32_t w = 5, uint32_t h = 4,
                             const char *description = nullptr)
{
    // The seed is fixed here, so two calls with the same size give the same pixels. The file is
    // also left in the directory as small.tif, next to the bytes that are returned for editing.
    std::mt19937 rng(2);
    TiffParams s;
    s.width = w;
    s.height = h;
    s.description = description;
    std::string path = dir / "small.tif";
    // EXPECT is used since an ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(MakeTiff(path, s, RandomRows(rng, s)));
    return ReadFile(path);
}

// Each file is one that MakeTiff can write, changed in a single respect where libtiff would not
// write the variant itself. All of them open, or fail to open for a reason the reader reports as
// unsupported, hence -12.
TEST(ReadTiff, DirectoryValuesThatAreRejected)
{
    TempDir dir;
    std::string path = dir / "edited.tif";
    Pic pic;

    std::string f = SmallFile(dir);
    ASSERT_TRUE(PatchTag(f, TIFFTAG_IMAGEWIDTH, 4, 0));
    WriteFile(path, f);
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -12) << "width 0";

    // Height 0, as a SHORT, in a big-endian file.
    std::mt19937 rng(6);
    TiffParams be;
    be.width = 3;
    be.height = 2;
    be.order = 'b';
    ASSERT_TRUE(MakeTiff(path, be, RandomRows(rng, be)));
    f = ReadFile(path);
    // Type 3 is SHORT. In this big-endian file the value stands in the first two bytes of its
    // field, which is the case PatchTag and ParseIfd have to place correctly.
    ASSERT_TRUE(PatchTag(f, TIFFTAG_IMAGELENGTH, 3, 0));
    WriteFile(path, f);
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -12) << "height 0";

    // Wider than the 16-bit width of a picture.
    TiffParams wide;
    wide.width = 70000;
    wide.description = "too wide";
    ASSERT_TRUE(MakeTiff(path, wide, RandomRows(rng, wide)));
    char *desc = nullptr;
    EXPECT_EQ(ReadTiff(&pic.p, path.c_str(), &desc), -12) << "width 70000";
    // The text is delivered even though the picture is refused, so the caller has to free it after
    // a failure too.
    EXPECT_STREQ(desc, "too wide");
    free(desc);

    // PlanarConfiguration 3 in an RGB file.
    TiffParams rgb;
    rgb.width = 4;
    rgb.height = 2;
    rgb.spp = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    ASSERT_TRUE(MakeTiff(path, rgb, RandomRows(rng, rgb)));
    f = ReadFile(path);
    ASSERT_TRUE(PatchTag(f, TIFFTAG_PLANARCONFIG, 3, 3));
    WriteFile(path, f);
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -12) << "planar 3";

    // Subsampled YCbCr without JPEG: its rows are blocks, not pixels.
    TiffParams ycc = rgb;
    // No subsampling tag is written, and the TIFF default for YCbCr is 2 x 2.
    ycc.photometric = PHOTOMETRIC_YCBCR;
    ASSERT_TRUE(MakeTiff(path, ycc, RandomRows(rng, ycc)));
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -12) << "YCbCr 2x2";

    // A 1-bit tile width that does not start tiles on a byte (libtiff writes
    // only multiples of 16, so the tag is edited).
    TiffParams tiled;
    tiled.width = 16;
    tiled.height = 16;
    tiled.bits = 1;
    tiled.tile_w = 16;
    tiled.tile_l = 16;
    ASSERT_TRUE(MakeTiff(path, tiled, RandomRows(rng, tiled)));
    f = ReadFile(path);
    // Four 1-bit pixels are half a byte, so the second tile of a row would begin in the middle of
    // a picture byte.
    ASSERT_TRUE(PatchTag(f, TIFFTAG_TILEWIDTH, 3, 4));
    WriteFile(path, f);
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -12) << "tile width 4";
}

TEST(ReadTiff, HeaderCheckComesBeforeTheLibrary)
{
    TempDir dir;
    std::string path = dir / "f.tif";
    Pic pic;
    struct Case {
        const char *name;
        // Most entries give their length explicitly, because the bytes contain zeros at which a
        // plain C string would end.
        std::string bytes;
        // The table draws the line between the two codes: -12 when the first four bytes are not a
        // known signature, which includes files shorter than that, and -11 when the signature is
        // right but libtiff finds no directory to open.
        int rc;
    } cases[] = {
        {"empty", "", -12},
        {"three bytes", std::string("II*", 3), -12},
        {"text", "hello world", -12},
        {"II with big-endian version", std::string("II\0*\x08\0\0\0", 8), -12},
        {"MM with little-endian version", std::string("MM*\0\0\0\0\x08", 8), -12},
        {"BigTIFF version in a classic MM header", std::string("MM\0+\0\0\0\x08", 8), -11},
        {"BigTIFF without a directory", std::string("II+\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16), -11},
        {"BigTIFF with 4-byte offsets", std::string("II+\0\x04\0\0\0\x10\0\0\0\0\0\0\0", 16), -11},
        {"version 44", std::string("II,\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16), -12},
        {"header only", std::string("II*\0", 4), -11},
        {"directory beyond the end", std::string("II*\0\xF0\0\0\0", 8), -11},
        {"big-endian header, no directory", std::string("MM\0*\0\0\0\x08", 8), -11},
    };
    for (const Case &k : cases) {
        WriteFile(path, k.bytes);
        char *desc = nullptr;
        EXPECT_EQ(ReadTiff(&pic.p, path.c_str(), &desc), k.rc) << k.name;
        // A file that does not open leaves the description pointer as it was, so there is nothing
        // to free.
        EXPECT_EQ(desc, nullptr);
    }
    EXPECT_EQ(ReadTiffShort(&pic.p, (dir / "missing.tif").c_str()), -11);
    EXPECT_EQ(ReadTiffShort(&pic.p, dir.path.c_str()), -11) << "a directory";

    // A real BigTIFF passes the header check and is read.
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), "w8");
    ASSERT_NE(t, nullptr);
    uint8_t px = 7;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFWriteScanline(t, &px, 0, 0);
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(TIFFIsBigTIFF(t));
    TIFFClose(t);
    ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
    ASSERT_EQ(pic.p.ncols, 1);
    ASSERT_EQ(pic.p.nrows, 1);
    EXPECT_EQ(pic.p.row[0][0], 7);
}

TEST(ReadTiff, DamagedDirectoryOfARealFile)
{
    TempDir dir;
    std::string path = dir / "damaged.tif";
    std::string f = SmallFile(dir);
    // The untouched directory gives the cutting point used below: offset + 5 keeps the 2-byte
    // entry count and three bytes of the first entry.
    Ifd d = ParseIfd(f);
    // The directory offset points past the end of the file.
    std::string g = f;
    // Byte 4 of the header holds the directory offset. The false is right for SmallFile, which
    // writes little-endian.
    Put(g, 4, 4, (uint32_t)f.size() + 100, false);
    WriteFile(path, g);
    Pic pic;
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -11);
    // The directory is cut off.
    WriteFile(path, f.substr(0, d.offset + 5));
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -11);
}

// Strip data cut off: the directory is whole, a row cannot be delivered.
TEST(ReadTiff, MissingStripDataGivesMinus5)
{
    TempDir dir;
    std::string path = dir / "cut.tif";
    std::mt19937 rng(14);
    TiffParams s;
    s.width = 64;
    s.height = 64;
    s.rps = 8;
    s.compression = COMPRESSION_LZW;
    ASSERT_TRUE(MakeTiff(path, s, RandomRows(rng, s)));
    std::string f = ReadFile(path);
    Ifd d = ParseIfd(f);
    const IfdEntry *offsets = FindTag(d, TIFFTAG_STRIPOFFSETS);
    ASSERT_NE(offsets, nullptr);
    // 64 rows in strips of 8 make 8 offsets. They do not fit in the entry, so its value is the
    // position of an array of 4-byte offsets, and the last one lies 4 * 7 = 28 bytes into it.
    ASSERT_EQ(offsets->count, 8u);
    // Point the last strip's offset beyond the end of the file.
    Put(f, offsets->value + 4 * 7, 4, (uint32_t)f.size() + 1000, false);
    WriteFile(path, f);
    Pic pic;
    // The first seven strips are intact, so the reader gets well into the picture before the
    // failure. The record then holds the new size, unlike after -12, which keeps the old picture.
    EXPECT_EQ(ReadTiffShort(&pic.p, path.c_str()), -5);
    ASSERT_NE(pic.p.row, nullptr);  // allocated and partly filled
    EXPECT_EQ(pic.p.ncols, 64);
}

TEST(ReadTiff, DescriptionText)
{
    TempDir dir;
    std::string path = dir / "small.tif";
    Pic pic;

    WriteFile(path, SmallFile(dir, 5, 4, "a picture of 5 x 4"));
    char *desc = nullptr;
    ASSERT_EQ(ReadTiff(&pic.p, path.c_str(), &desc), 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc, "a picture of 5 x 4");

    // A description already held: -2, before the library, nothing changed.
    unsigned char **rows = pic.p.row;
    char *held = desc;
    // Three results in a row show the order of the checks: a good file with a held text gives -2,
    // while a bad signature gives -12 and a missing file -11 although a text is held.
    EXPECT_EQ(ReadTiff(&pic.p, path.c_str(), &desc), -2);
    EXPECT_EQ(desc, held);
    EXPECT_EQ(pic.p.row, rows);
    // ...but a file that is no TIFF is found first.
    std::string bad = dir / "bad.tif";
    WriteFile(bad, "not a tiff");
    EXPECT_EQ(ReadTiff(&pic.p, bad.c_str(), &desc), -12);
    EXPECT_EQ(ReadTiff(&pic.p, (dir / "none.tif").c_str(), &desc), -11);
    free(desc);

    // No or an empty description: the pointer stays null.
    for (const char *text : {(const char *)nullptr, ""}) {
        // With a null text the file has no ImageDescription at all, with "" it has an empty one.
        // Both must look the same to the caller.
        WriteFile(path, SmallFile(dir, 5, 4, text));
        desc = nullptr;
        EXPECT_EQ(ReadTiff(&pic.p, path.c_str(), &desc), 0);
        EXPECT_EQ(desc, nullptr);
    }
    // A null reference asks for no text.
    WriteFile(path, SmallFile(dir, 5, 4, "ignored"));
    EXPECT_EQ(ReadTiff(&pic.p, path.c_str(), nullptr), 0);
}

// Reading into a record that holds a picture replaces it (the sanitizer build
// finds the old block if it leaks).
TEST(ReadTiff, ReplacesWhatThePictureHeld)
{
    TempDir dir;
    std::string path = dir / "small.tif";
    WriteFile(path, SmallFile(dir, 5, 4));
    Pic pic;
    // The earlier picture is much larger and of another type, so its storage cannot simply stand
    // in for the new one without the fields checked below being set again.
    ASSERT_EQ(AllocPic(&pic.p, 3, 100, 100), 0);
    ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
    EXPECT_EQ(pic.p.type, 8);
    EXPECT_EQ(pic.p.ncols, 5);
    EXPECT_EQ(pic.p.nrows, 4);
    EXPECT_EQ(pic.p.own, 1);
    // A picture that showed the caller's storage is released without touching it.
    std::vector<uint8_t> mine(12, 0x33);
    // Now the record shows 3 x 4 bytes that belong to the vector. Afterwards own must be 1 again,
    // and the vector must still hold its 0x33 bytes.
    ASSERT_EQ(AssignPic(&pic.p, mine.data(), 8, 3, 4), 0);
    ASSERT_EQ(ReadTiffShort(&pic.p, path.c_str()), 0);
    EXPECT_EQ(pic.p.own, 1);
    EXPECT_EQ(mine, std::vector<uint8_t>(12, 0x33));
}

// ---- Nothing is printed ---------------------------------------------------------------
// Runs f with the standard error going to a file; returns what was written there.
template <class F>
static std::string CaptureStderr(const TempDir &dir, F f)
{
    std::string path = dir / "stderr.txt";
    // Text already waiting in the buffer belongs to the real standard error and has to leave
    // before descriptor 2 is changed.
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Swapping the descriptor itself also catches what the C library code prints, not just output
    // that goes through a C++ stream.
    dup2(fd, 2);
    close(fd);
    f();
    // This flush must come before the descriptor is put back, or buffered text of f would reach
    // the console and be missing from the result.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return ReadFile(path);
}

TEST(Silence, LibraryErrorsAndWarningsAreNeverPrinted)
{
    TempDir dir;
    std::string damaged = dir / "damaged.tif", odd = dir / "odd.tif";
    std::string f = SmallFile(dir);
    std::string g = f;
    Put(g, 4, 4, (uint32_t)f.size() + 100, false);
    WriteFile(damaged, g);
    // An unknown tag number makes libtiff warn.
    ASSERT_TRUE(RenumberTag(f, TIFFTAG_PLANARCONFIG, 290));
    // Number 290 keeps the directory in ascending order in the place of tag 284. The planar
    // configuration is then absent, its default is contiguous, and the file still reads with 0.
    WriteFile(odd, f);

    // Called before every library use below, so that no call is quiet merely because an earlier
    // one left silent handlers installed.
    auto defaults = [] {
        TIFFSetErrorHandler(g_tiff_error);
        TIFFSetWarningHandler(g_tiff_warning);
    };
    // With libtiff's own handlers these files do print.
    std::string seen = CaptureStderr(dir, [&] {
        defaults();
        TIFF *t = TIFFOpen(damaged.c_str(), "r");
        EXPECT_EQ(t, nullptr);
        t = TIFFOpen(odd.c_str(), "r");
        if (t)
            TIFFClose(t);
    });
    // The control for the test: if libtiff printed nothing for these files under its own handlers,
    // an empty result further down would prove nothing.
    ASSERT_NE(seen, "") << "the files do not make libtiff speak";

    std::string ours = CaptureStderr(dir, [&] {
        Pic pic;
        defaults();
        EXPECT_EQ(ReadTiffShort(&pic.p, damaged.c_str()), -11);
        defaults();
        EXPECT_EQ(ReadTiffShort(&pic.p, odd.c_str()), 0);
        defaults();
        // Uses the picture just read from odd. The directory of the path does not exist, so
        // opening the output fails and gives libtiff a reason to complain.
        EXPECT_EQ(WriteTiff((dir / "no/such/dir.tif").c_str(), &pic.p, nullptr, 1, 2, nullptr),
                  -11);
    });
    EXPECT_EQ(ours, "");
}

// ---- Writer: tags, packing, round trips -------------------------------------------------
static void RandomPicture(Pic &pic, std::mt19937 &rng, int type, int ncols, int nrows)
{
    // A failed ASSERT returns from this helper but not from the test that called it.
    ASSERT_EQ(AllocPic(&pic.p, type, ncols, nrows), 0);
    for (int r = 0; r < nrows; r++)
        for (int i = 0; i < pic.p.rowbytes; i++)
            pic.p.row[r][i] = (uint8_t)rng();  // padding bits too: the writer must drop them
}

// Checks a written file with libtiff: tags, and every sample of every stored row
// against the picture window; padding bits of stored rows are 0.
static void ExpectWritten(const std::string &path, const Tpic &p, const Twin &w, int compress,
                          int photometric, const char *description, bool bigtiff = false)
{
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(TIFFIsBigEndian(t));
    EXPECT_EQ(TIFFIsBigTIFF(t) != 0, bigtiff);
    EXPECT_FALSE(TIFFIsTiled(t));
    uint32_t width = 0, height = 0, rps = 0;
    uint16_t bits = 0, spp = 0, comp = 0, photo = 0, planar = 0, unit = 0;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_COMPRESSION, &comp), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
    EXPECT_EQ(width, (uint32_t)w.wcols);
    EXPECT_EQ(height, (uint32_t)w.wrows);
    EXPECT_EQ(bits, p.type == 3 ? 8 : p.type);
    EXPECT_EQ(spp, p.type == 3 ? 3 : 1);
    EXPECT_EQ(comp, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    // For gray pictures the argument 2 means black is zero and 3 white is zero. The samples are
    // the same in both cases; just the tag differs.
    EXPECT_EQ(photo, p.type == 3        ? PHOTOMETRIC_RGB
                     : photometric == 2 ? PHOTOMETRIC_MINISBLACK
                                        : PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(unit, RESUNIT_NONE);
    float res = 0;
    // TIFFGetField returns 0 for a tag that is not there: the unit is stored as "none", and no
    // resolution is given with it.
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &res), 0);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_YRESOLUTION, &res), 0);
    char *text = nullptr;
    // The string belongs to the open TIFF handle, so it is compared before TIFFClose and not
    // freed.
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_SOFTWARE, &text), 1);
    EXPECT_STREQ(text, "ZOV Picture IO Lib");
    text = nullptr;
    int has = TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text);
    if (description && *description) {
        ASSERT_EQ(has, 1);
        EXPECT_STREQ(text, description);
    } else {
        EXPECT_EQ(has, 0);
    }
    int nspp = p.type == 3 ? 3 : 1;
    size_t scan = ((size_t)width * nspp * bits + 7) / 8;
    ASSERT_EQ((size_t)TIFFScanlineSize64(t), scan);
    std::vector<uint8_t> line(scan);
    for (uint32_t r = 0; r < height; r++) {
        ASSERT_GE(TIFFReadScanline(t, line.data(), r, 0), 0);
        for (uint32_t c = 0; c < width; c++)
            for (int s = 0; s < nspp; s++)
                ASSERT_EQ(TiffField(line.data(), (int64_t)c * nspp + s, bits),
                          PicSample(p, w.row0 + (int)r, w.col0 + (int)c, s))
                    << "row " << r << " col " << c << " sample " << s;
        // Counts on from the last sample to the end of the stored bytes. Nine 2-bit pixels take 3
        // bytes, 12 fields, so fields 9, 10 and 11 must be 0. RandomPicture puts noise there on
        // the picture side.
        for (size_t k = (size_t)width * nspp; k < scan * 8 / bits; k++)
            ASSERT_EQ(TiffField(line.data(), (int64_t)k, bits), 0u) << "padding of row " << r;
    }
    TIFFClose(t);
}

TEST(WriteTiff, RoundTripEveryTypeWidthAndWindow)
{
    TempDir dir;
    std::mt19937 rng(555);
    std::string path = dir / "out.tif";
    for (int type : {1, 2, 4, 8, 3})
        for (int ncols : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33})
            for (int compress : {0, 1}) {
                Pic pic;
                RandomPicture(pic, rng, type, ncols, 5);
                // Odd widths are written as black-is-zero and even ones as white-is-zero, which
                // covers both without doubling the number of files.
                int photometric = (ncols % 2) ? 2 : 3;
                std::vector<Twin> windows = {{0, 0, ncols, 5}};
                // Further windows start at columns 1 to 5 and cover rows 1 to 3. Where more than
                // two columns remain, the last is left out: for 9 columns and col0 = 1 the window
                // is 7 wide, so it ends inside the picture.
                for (int col0 = 1; col0 < ncols && col0 <= 5; col0++)
                    windows.push_back({col0, 1, ncols - col0 - (ncols - col0 > 2 ? 1 : 0), 3});
                for (size_t wi = 0; wi < windows.size(); wi++) {
                    const Twin &w = windows[wi];
                    SCOPED_TRACE("type " + std::to_string(type) + " ncols " +
                                 std::to_string(ncols) + " compress " + std::to_string(compress) +
                                 " window " + std::to_string(w.col0) + "," +
                                 std::to_string(w.row0) + " " + std::to_string(w.wcols) + "x" +
                                 std::to_string(w.wrows));
                    ASSERT_EQ(WriteTiff(path.c_str(), &pic.p, wi == 0 ? nullptr : &w, compress,
                                        photometric, nullptr),
                              0);
                    ExpectWritten(path, pic.p, w, compress, photometric, nullptr);
                    Pic back;
                    ASSERT_EQ(ReadTiffShort(&back.p, path.c_str()), 0);
                    ASSERT_EQ(back.p.type, type);
                    ASSERT_EQ(back.p.ncols, w.wcols);
                    ASSERT_EQ(back.p.nrows, w.wrows);
                    for (int r = 0; r < w.wrows; r++)
                        for (int c = 0; c < w.wcols; c++)
                            for (int s = 0; s < (type == 3 ? 3 : 1); s++)
                                ASSERT_EQ(PicSample(back.p, r, c, s),
                                          PicSample(pic.p, w.row0 + r, w.col0 + c, s));
                    // The output has to be the sole file left in the directory, so any temporary
                    // file of the writer must be gone after success.
                    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.tif"});
                }
            }
}

TEST(WriteTiff, TagsAndTheirNumbers)
{
    TempDir dir;
    std::mt19937 rng(9);
    std::string path = dir / "tags.tif";
    Pic pic;
    RandomPicture(pic, rng, 8, 6, 4);
    Twin whole = {0, 0, 6, 4};
    for (const char *desc : {(const char *)nullptr, "", "made in a test"}) {
        ASSERT_EQ(WriteTiff(path.c_str(), &pic.p, nullptr, 1, 2, desc), 0);
        ExpectWritten(path, pic.p, whole, 1, 2, desc);
        std::string f = ReadFile(path);
        ASSERT_EQ(f.substr(0, 4), std::string("II*\0", 4));
        // The tags present, by number (libtiff keeps a directory sorted).
        std::vector<uint16_t> tags;
        for (const IfdEntry &e : ParseIfd(f).entries)
            tags.push_back(e.tag);
        // Only the description is optional, and an empty one counts as none. The others must be
        // present in exactly this ascending order, so an added or lost tag shows up here.
        std::vector<uint16_t> want = {256, 257, 258, 259, 262};
        if (desc && *desc)
            want.push_back(270);
        for (uint16_t tag : {273, 277, 278, 279, 284, 296, 305})
            want.push_back(tag);
        EXPECT_EQ(tags, want) << "description " << (desc ? desc : "(null)");
    }
    // Colour: RGB whatever the photometric argument says.
    Pic clr;
    RandomPicture(clr, rng, 3, 5, 3);
    // 17 would be refused for a gray picture. For type 3 the argument is neither checked nor used.
    ASSERT_EQ(WriteTiff(path.c_str(), &clr.p, nullptr, 0, 17, nullptr), 0);
    ExpectWritten(path, clr.p, Twin{0, 0, 5, 3}, 0, 2, nullptr);
}

TEST(WriteTiff, RowsPerStrip)
{
    TempDir dir;
    std::mt19937 rng(10);
    std::string path = dir / "rps.tif";
    struct Case {
        int type, ncols, nrows;
        // The rule halves the height, rounding down, until a strip fits or has one row. 3000
        // colour pixels take 9000 bytes, so 5 rows become 2 and then 1, where it stops although
        // the row is still too large.
        uint32_t rps;  // worked out by hand from the 8192-byte rule
    } cases[] = {
        {8, 512, 512, 16},    // 512 bytes a row: 512, 256, ..., 16 rows of 8192 bytes
        {1, 100, 1000, 500},  // 13 bytes a row: 1000 x 13 > 8192, 500 x 13 = 6500
        {3, 3000, 5, 1},      // 9000 bytes a row: more than a strip even alone
        {4, 7, 3000, 1500},   // 4 bytes: 12000 > 8192, 6000
        {2, 9, 100, 100},     // 3 bytes: 300
        {8, 8192, 2, 1},      // exactly 8192 bytes in one row
        {8, 4096, 2, 2},      // exactly 8192 bytes in two rows
        {8, 1, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("type " + std::to_string(k.type) + " " + std::to_string(k.ncols) + "x" +
                     std::to_string(k.nrows));
        Pic pic;
        RandomPicture(pic, rng, k.type, k.ncols, k.nrows);
        ASSERT_EQ(WriteTiff(path.c_str(), &pic.p, nullptr, 0, 2, nullptr), 0);
        QuietTiff();
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint32_t rps = 0;
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps), 1);
        EXPECT_EQ(rps, k.rps);
        // Uncompressed strips hold at most 8192 bytes unless one row is larger.
        int64_t rowbytes = k.type == 3 ? 3 * k.ncols : PicRowBytes(k.type, k.ncols);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(t); s++) {
            // Each strip is uncompressed here, so its byte count is rows times row size; the last
            // strip may be shorter.
            uint64_t n = TIFFGetStrileByteCount(t, s);
            EXPECT_TRUE(n <= 8192 || (int64_t)n == rowbytes) << "strip " << s << " of " << n;
        }
        TIFFClose(t);
    }
}

TEST(WriteTiff, LargestSizes)
{
    TempDir dir;
    std::mt19937 rng(11);
    std::string path = dir / "big.tif";
    struct Case {
        // 65535 is the greatest width and height that are accepted; 65536 is refused in the test
        // of rejected calls.
        int type, ncols, nrows;
    } cases[] = {{3, 65535, 1}, {1, 65535, 2}, {8, 1, 65535}};
    for (const Case &k : cases) {
        Pic pic;
        RandomPicture(pic, rng, k.type, k.ncols, k.nrows);
        ASSERT_EQ(WriteTiff(path.c_str(), &pic.p, nullptr, 1, 2, nullptr), 0);
        Pic back;
        ASSERT_EQ(ReadTiffShort(&back.p, path.c_str()), 0);
        ASSERT_EQ(back.p.ncols, k.ncols);
        ASSERT_EQ(back.p.nrows, k.nrows);
        for (int r = 0; r < k.nrows; r++)
            for (int c = 0; c < k.ncols; c++)
                for (int s = 0; s < (k.type == 3 ? 3 : 1); s++)
                    ASSERT_EQ(PicSample(back.p, r, c, s), PicSample(pic.p, r, c, s));
    }
}

// ---- Writer: rejected calls and whole-or-nothing replacement ----------------------------
TEST(WriteTiff, RejectedCallsCreateNothingAndKeepTheOldFile)
{
    TempDir dir;
    std::mt19937 rng(13);
    std::string path = dir / "out.tif";
    Pic gray, bin;
    RandomPicture(gray, rng, 8, 10, 6);
    RandomPicture(bin, rng, 1, 10, 6);
    Pic wide;  // 65536 x 1: one column more than a TIFF picture here holds
    RandomPicture(wide, rng, 8, 65536, 1);
    Pic tall;
    RandomPicture(tall, rng, 1, 1, 65536);
    Pic five;  // a record laid out with type 5 over caller storage
    std::vector<uint8_t> block(60);
    // The record is first laid out properly as type 8 over the 60 bytes, and the type is changed
    // last, so the type is the one thing wrong with it.
    ASSERT_EQ(CountPic(&five.p, 8, 10, 6), 0);
    ASSERT_EQ(AssignPictureData(&five.p, block.data()), 0);
    five.p.type = 5;
    Pic empty;

    // Each is one step over the edge of the 10 x 6 picture: col0 1 plus 10 columns is 11, and row0
    // 1 plus 6 rows is 7.
    const Twin one_too_wide = {1, 0, 10, 6}, one_too_tall = {0, 1, 10, 6};
    const Twin negative = {-1, 0, 5, 5}, no_cols = {0, 0, 0, 5}, no_rows = {0, 0, 5, 0};
    // The sum 4294966000 does not fit in an int. Wrapped to 32 bits it would be -1296, which is
    // less than 10, so a check made by simple addition would let this window through.
    const Twin huge = {2147483000, 0, 2147483000, 1};
    struct Case {
        const char *name;
        const Tpic *pic;
        const Twin *win;
        int compress, photometric;
    } cases[] = {
        {"compress 2", &gray.p, nullptr, 2, 2},
        {"compress -1", &gray.p, nullptr, -1, 2},
        {"photometric 1 for gray", &gray.p, nullptr, 1, 1},
        {"photometric 4 for binary", &bin.p, nullptr, 0, 4},
        {"type 5", &five.p, nullptr, 1, 2},
        {"empty picture", &empty.p, nullptr, 1, 2},
        {"window one column too wide", &gray.p, &one_too_wide, 1, 2},
        {"window one row too tall", &gray.p, &one_too_tall, 1, 2},
        {"negative col0", &gray.p, &negative, 1, 2},
        {"no columns", &gray.p, &no_cols, 1, 2},
        {"no rows", &gray.p, &no_rows, 1, 2},
        {"overflowing window", &gray.p, &huge, 1, 2},
        {"65536 columns", &wide.p, nullptr, 1, 2},
        {"65536 rows", &tall.p, nullptr, 1, 2},
    };
    // Every case runs without and with a file of that name. The rejected call must neither create
    // one nor touch the old contents.
    for (bool old_file : {false, true})
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + (old_file ? ", old file" : ", no file"));
            std::string old = "old contents \x01\x02";
            if (old_file)
                WriteFile(path, old);
            else
                unlink(path.c_str());
            EXPECT_EQ(WriteTiff(path.c_str(), k.pic, k.win, k.compress, k.photometric, nullptr),
                      -2);
            if (old_file) {
                EXPECT_EQ(ReadFile(path), old);
                EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.tif"});
            } else {
                EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{});
            }
        }
}

TEST(WriteTiff, ReplacesTheOldFileWhole)
{
    TempDir dir;
    std::mt19937 rng(15);
    std::string path = dir / "out.tif";
    // Were the old file overwritten in place without being cut, its tail would remain. The size
    // check at the end of the test would then fail.
    WriteFile(path, std::string(100000, 'x'));  // longer than the new file
    Pic pic;
    RandomPicture(pic, rng, 8, 20, 10);
    ASSERT_EQ(WriteTiff(path.c_str(), &pic.p, nullptr, 1, 2, nullptr), 0);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.tif"});
    ExpectWritten(path, pic.p, Twin{0, 0, 20, 10}, 1, 2, nullptr);
    EXPECT_LT(ReadFile(path).size(), 100000u);
}

TEST(WriteTiff, FilesThatCannotBeMade)
{
    TempDir dir;
    std::mt19937 rng(16);
    Pic pic;
    RandomPicture(pic, rng, 8, 4, 4);
    // No directory for the temporary file.
    EXPECT_EQ(WriteTiff((dir / "missing/out.tif").c_str(), &pic.p, nullptr, 1, 2, nullptr), -11);
    // A directory under the output name is not replaced by the file.
    std::string sub = dir / "taken.tif";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // Here the file can be written but cannot take the place of the directory, which has its own
    // code, -21. The listings below show that no temporary file stays behind, beside the directory
    // or in it.
    EXPECT_EQ(WriteTiff(sub.c_str(), &pic.p, nullptr, 1, 2, nullptr), -21);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"taken.tif"});
    EXPECT_EQ(ListDir(sub), std::vector<std::string>{});
}

// A write that fails after the temporary file exists: a file-size limit (which
// holds for root too) stops the rows; the old file stays, no temporary is left.
TEST(WriteTiff, FailingRowWriteKeepsTheOldFile)
{
    TempDir dir;
    std::mt19937 rng(17);
    std::string path = dir / "out.tif";
    std::string old = "the old picture";
    WriteFile(path, old);
    Pic pic;
    RandomPicture(pic, rng, 8, 300, 300);  // 90000 bytes uncompressed
    // Anything still buffered would be copied into the child by fork and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default the signal ends the process. Ignored, it lets the write past the limit fail
        // with an error, which is what WriteTiff has to deal with.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &lim);
        int rc = WriteTiff(path.c_str(), &pic.p, nullptr, 0, 2, nullptr);
        // An exit status has no sign, so -5 leaves as 5 and a success as 100. _exit also keeps the
        // child from running the test's destructors and the rest of the test run.
        _exit(rc < 0 ? -rc : 100 + rc);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 5) << "WriteTiff result";
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.tif"});
}

// ---- Writer: rows made while they are written -------------------------------------------
// A source of the rows of a picture: either copied into the writer's scratch
// row or handed out in place; the rows asked for are counted in order.
struct RowsOf {
    const Tpic *pic;
    bool copy;
    // The row number expected next. With in_order still true at the end, next == nrows means that
    // every row was asked for exactly once.
    int32_t next = 0;
    bool in_order = true;
};

static const unsigned char *SourceRow(void *ctx, int32_t r, unsigned char *scratch)
{
    RowsOf *s = (RowsOf *)ctx;
    // Once false, in_order stays false, so one row out of turn is still visible after the last
    // call.
    s->in_order = s->in_order && r == s->next;
    s->next = r + 1;
    // Handing out the picture's own row leaves scratch unused; the writer must take the rows from
    // the returned pointer.
    if (!s->copy)
        return s->pic->row[r];
    memcpy(scratch, s->pic->row[r], (size_t)s->pic->rowbytes);
    return scratch;
}

// WriteTiffRows writes the very bytes that WriteTiff writes for the picture
// that holds the rows, in every type, width (packed padding included), both
// codings and both photometric words, with and without a description.
TEST(WriteTiffRows, TheBytesOfWriteTiffOfTheSamePicture)
{
    TempDir dir;
    std::mt19937 rng(808);
    std::string whole = dir / "whole.tif", rows = dir / "rows.tif";
    // The widths reach from packed rows with padding to 9000 pixels, where a colour row of 27000
    // bytes is far larger than a strip should be.
    for (int type : {1, 2, 4, 8, 3})
        for (int ncols : {1, 3, 8, 9, 17, 1000, 9000})
            for (int compress : {0, 1}) {
                int nrows = ncols >= 1000 ? 7 : 1 + (int)(rng() % 6);
                int photometric = ncols % 2 ? 2 : 3;
                const char *description = ncols == 9 ? "rows made as written" : nullptr;
                SCOPED_TRACE("type " + std::to_string(type) + " ncols " + std::to_string(ncols) +
                             " compress " + std::to_string(compress));
                Pic pic;
                RandomPicture(pic, rng, type, ncols, nrows);
                ASSERT_EQ(WriteTiff(whole.c_str(), &pic.p, nullptr, compress, photometric,
                                    description),
                          0);
                for (bool copy : {true, false}) {
                    RowsOf src{&pic.p, copy};
                    ASSERT_EQ(WriteTiffRows(rows.c_str(), type, ncols, nrows, SourceRow, &src,
                                            compress, photometric, description),
                              0);
                    EXPECT_TRUE(src.in_order);
                    EXPECT_EQ(src.next, nrows);
                    ASSERT_EQ(ReadFile(rows), ReadFile(whole));
                }
            }
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"rows.tif", "whole.tif"}));
}

// Arguments WriteTiffRows refuses: -2, and no file is made.
TEST(WriteTiffRows, BadArgumentsMakeNoFile)
{
    TempDir dir;
    std::mt19937 rng(809);
    Pic pic;
    RandomPicture(pic, rng, 8, 4, 4);
    RowsOf src{&pic.p, true};
    std::string out = dir / "out.tif";
    struct Case {
        int type, ncols, nrows, compress, photometric;
        // False passes a null row function, which must be refused like a bad number.
        bool source;
    };
    const Case cases[] = {
        {5, 4, 4, 1, 2, true},     {8, 0, 4, 1, 2, true},     {8, 4, 0, 1, 2, true},
        {8, 65536, 4, 1, 2, true}, {8, 4, 65536, 1, 2, true}, {8, 4, 4, 2, 2, true},
        {8, 4, 4, 1, 1, true},     {8, 4, 4, 1, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.ncols) + "x" +
                     std::to_string(c.nrows) + " " + std::to_string(c.compress) + " " +
                     std::to_string(c.photometric));
        EXPECT_EQ(WriteTiffRows(out.c_str(), c.type, c.ncols, c.nrows,
                                c.source ? SourceRow : nullptr, &src, c.compress, c.photometric,
                                nullptr),
                  PIC_BADARG);
    }
    EXPECT_EQ(WriteTiffRows(nullptr, 8, 4, 4, SourceRow, &src, 1, 2, nullptr), PIC_BADARG);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{});
}

// ---- Writer: a classic TIFF whenever the file fits one, else a BigTIFF -------------------
// Lowers the largest classic file for one scope, so that small pictures take the
// way of those that pass the 4 GiB of a classic TIFF.
struct ClassicLimit {
    // The limit is global to the writer. Setting it to 0 in the destructor restores the normal
    // one, also when an ASSERT leaves the scope early.
    explicit ClassicLimit(uint64_t bytes) { TiffClassicLimitForTests(bytes); }
    ~ClassicLimit() { TiffClassicLimitForTests(0); }
};

// The classic file of a picture as libtiff's own scanline writer makes it: the
// tags in the writer's order, strips of at most 8192 bytes (halving the height)
// unless one row is more, the rows packed by the pixel-by-pixel definition.
static std::string LibtiffClassic(const std::string &path, const Tpic &p, int compress,
                                  int photometric, const char *description)
{
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), "wl");
    if (!t)
        return "";
    int spp = p.type == 3 ? 3 : 1, bits = p.type == 3 ? 8 : p.type;
    int64_t rowbytes = ((int64_t)p.ncols * spp * bits + 7) / 8;
    uint32_t rps = (uint32_t)p.nrows;
    // For 300 gray columns and 200 rows this goes 200, 100, 50, 25: 25 * 300 = 7500 bytes fit,
    // which makes 8 strips. It must follow the same rule as the writer, since the files are
    // compared byte for byte.
    while (rps > 1 && rowbytes * rps > 8192)
        rps /= 2;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)p.ncols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)p.nrows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)bits);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 p.type == 3
                     ? PHOTOMETRIC_RGB
                     : (photometric == 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)spp);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    if (description && *description)
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "ZOV Picture IO Lib");
    std::vector<uint8_t> line((size_t)rowbytes);
    for (int r = 0; r < p.nrows; r++) {
        PicRowToTiffPlain(p.type, p.row[r], 0, p.ncols, line.data());
        TIFFWriteScanline(t, line.data(), (uint32_t)r, 0);
    }
    TIFFClose(t);
    return ReadFile(path);
}

// The stored bytes of every strip of a file, through libtiff.
static std::vector<std::string> RawStrips(const std::string &path)
{
    std::vector<std::string> strips;
    QuietTiff();
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); s++) {
        // The size is that of the stored, still compressed strip, and nothing is decoded. Two
        // files with equal results therefore hold the same coded data, not just the same pixels.
        std::string b((size_t)TIFFGetStrileByteCount(t, s), '\0');
        if (TIFFReadRawStrip(t, s, &b[0], (tmsize_t)b.size()) != (tmsize_t)b.size())
            b = "unreadable";
        strips.push_back(b);
    }
    TIFFClose(t);
    return strips;
}

// With the classic size lowered through the test seam: at the size of the
// classic file and above it, that very file (libtiff's classic bytes); one byte
// less, or less, a BigTIFF with the same tags and the same stored strips,
// whether the classic file stopped in its first strip, between strips, in the
// last one or in the directory.  The rows are asked once each, in order.
TEST(WriteTiff, BigTiffOnlyWhereTheClassicFileWouldNotFit)
{
    TempDir dir;
    std::mt19937 rng(4545);
    std::string path = dir / "out.tif", ref = dir / "ref.tif";
    struct Case {
        int type, ncols, nrows, compress;
        bool noise;
    } cases[] = {
        {8, 300, 200, 1, true},  {8, 300, 200, 1, false}, {8, 300, 200, 0, true},
        {1, 1000, 700, 1, true}, {3, 3000, 5, 1, true},   {3, 3000, 5, 0, false},
        {4, 7, 3000, 1, true},   {2, 9, 100, 1, true},
    };
    for (const Case &k : cases) {
        Pic pic;
        RandomPicture(pic, rng, k.type, k.ncols, k.nrows);
        if (!k.noise)
            for (int r = 0; r < k.nrows; r++)
                for (int i = 0; i < pic.p.rowbytes; i++)
                    pic.p.row[r][i] = (uint8_t)((r / 3 + i / 5) % 7);
        const char *desc = k.type == 1 ? "classic or big" : nullptr;
        Twin whole = {0, 0, k.ncols, k.nrows};
        std::string want = LibtiffClassic(ref, pic.p, k.compress, 2, desc);
        ASSERT_GT(want.size(), 8u);
        uint64_t n = want.size();
        std::vector<std::string> strips = RawStrips(ref);
        ASSERT_GE(strips.size(), 1u);
        // The sum assumes that the strips lie one after another behind the 8-byte header, so
        // data_end is where the last strip stops and the directory may begin.
        uint64_t data_end = 8;  // the classic file's strips follow its header
        for (const std::string &b : strips)
            data_end += b.size();
        uint64_t first_end = 8 + strips[0].size();
        // Zero stands for the normal limit. n and n + 1 just let the file fit; n - 1 and n - 40
        // stop it near its end; data_end, first_end and the values one below them lie at strip
        // boundaries; 9 leaves room for a single byte of data.
        std::vector<uint64_t> limits = {
            0, n, n + 1, n - 1, n - 40, data_end, data_end - 1, n / 2, first_end, first_end - 1, 9};
        if (strips.size() > 1)
            limits.push_back(first_end + strips[1].size());
        for (uint64_t limit : limits)
            for (int via : {0, 1, 2}) {  // WriteTiff, WriteTiffRows copying, in place
                SCOPED_TRACE("type " + std::to_string(k.type) + " " + std::to_string(k.ncols) +
                             "x" + std::to_string(k.nrows) + " compress " +
                             std::to_string(k.compress) + " limit " + std::to_string(limit) +
                             " of " + std::to_string(n) + " via " + std::to_string(via));
                // Lives for one pass of the loop, so the limit is back to normal before the next
                // value is set.
                ClassicLimit seam(limit);
                RowsOf src{&pic.p, via == 1};
                if (via == 0)
                    ASSERT_EQ(WriteTiff(path.c_str(), &pic.p, nullptr, k.compress, 2, desc), 0);
                else
                    ASSERT_EQ(WriteTiffRows(path.c_str(), k.type, k.ncols, k.nrows, SourceRow, &src,
                                            k.compress, 2, desc),
                              0);
                // Even when the classic file is given up midway and a BigTIFF is made, the row
                // source must not be asked for a row again: what was already stored has to be
                // carried over.
                if (via != 0) {
                    EXPECT_TRUE(src.in_order);
                    EXPECT_EQ(src.next, k.nrows);
                }
                EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"out.tif", "ref.tif"}));
                // A file of exactly the limit still counts as fitting, so n gives the classic file
                // and n - 1 the BigTIFF.
                bool big = limit != 0 && limit < n;
                if (!big) {
                    // Compared inside ASSERT_TRUE so that a failure prints the short message and
                    // not two whole files.
                    ASSERT_TRUE(ReadFile(path) == want) << "not the classic bytes";
                    continue;
                }
                ExpectWritten(path, pic.p, whole, k.compress, 2, desc, true);
                EXPECT_TRUE(RawStrips(path) == strips) << "not the classic file's strips";
                Pic back;
                ASSERT_EQ(ReadTiffShort(&back.p, path.c_str()), 0);
                ASSERT_EQ(back.p.type, k.type);
                for (int r = 0; r < k.nrows; r++)
                    for (int c = 0; c < k.ncols; c++)
                        for (int s = 0; s < (k.type == 3 ? 3 : 1); s++)
                            ASSERT_EQ(PicSample(back.p, r, c, s), PicSample(pic.p, r, c, s));
            }
    }
}

// A BigTIFF that cannot be written (a file-size limit stops it) keeps the old
// file and leaves neither temporary file: after a classic file stopped by its
// size, and for an uncompressed picture that is a BigTIFF at once.
TEST(WriteTiff, FailingBigTiffWriteKeepsTheOldFile)
{
    TempDir dir;
    std::mt19937 rng(4646);
    std::string path = dir / "out.tif";
    std::string old = "the old picture";
    Pic pic;
    RandomPicture(pic, rng, 8, 300, 300);  // 90000 bytes of noise; LZW makes them more
    struct Case {
        int compress;
        uint64_t limit;
        long long fsize;
    } cases[] = {{1, 50000, 80000}, {0, 50000, 70000}, {1, 50000, 40000}};
    // With LZW, the first case passes the 50000 of the classic file and then hits 80000 as a
    // BigTIFF. The uncompressed one cannot fit 50000 and is stopped at 70000. In the last, the
    // file-size limit of 40000 strikes before the classic limit is reached.
    for (const Case &k : cases) {
        SCOPED_TRACE("compress " + std::to_string(k.compress) + " fsize " +
                     std::to_string(k.fsize));
        WriteFile(path, old);
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {(rlim_t)k.fsize, (rlim_t)k.fsize};
            setrlimit(RLIMIT_FSIZE, &lim);
            // Set in the child only. The parent has its own copy of the limit after fork, so
            // nothing has to be restored.
            TiffClassicLimitForTests(k.limit);
            int rc = WriteTiff(path.c_str(), &pic.p, nullptr, k.compress, 2, nullptr);
            _exit(rc < 0 ? -rc : 100 + rc);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        // The code is the same 5 as for a failing classic write, so a caller cannot tell from it
        // which of the two formats was being written.
        EXPECT_EQ(WEXITSTATUS(st), 5) << "WriteTiff result";
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"out.tif"});
    }
}
