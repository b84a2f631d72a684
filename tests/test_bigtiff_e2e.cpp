// zentak end to end on BigTIFF inputs: the same pictures stored as a classic
// TIFF and as BigTIFF files that libtiff writes (in strips and in tiles) give
// the same transcript, log and output files through ID and DILATION; the
// outputs are classic TIFF files.
#include <gtest/gtest.h>

#include <random>
#include <tiffio.h>

#include "testutil.h"

namespace {

// Writes rows of 8-bit samples (spp per pixel) with libtiff: classic or
// BigTIFF, LZW, in strips of 5 rows or in 16 x 16 tiles.
void WriteInput(const std::string &path, bool bigtiff, bool tiles, uint32_t w, uint32_t h,
                uint16_t spp, const std::vector<uint8_t> &px)
{
    // In the mode string "8" asks libtiff for BigTIFF and "l" for little-endian, so both kinds of
    // input share one byte order.
    TIFF *t = TIFFOpen(path.c_str(), bigtiff ? "w8l" : "wl");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    size_t row = (size_t)w * spp;
    if (tiles) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        // One buffer serves all the tiles, with the samples of a pixel side by side, as
        // PLANARCONFIG_CONTIG wants.
        std::vector<uint8_t> tile(16 * 16 * spp);
        for (uint32_t y0 = 0; y0 < h; y0 += 16)
            for (uint32_t x0 = 0; x0 < w; x0 += 16) {
                // Tiles are written whole even where they overhang the picture, so clearing keeps
                // the previous tile's samples out of the padding.
                std::fill(tile.begin(), tile.end(), 0);
                // The bounds stop at the picture's edge. In the 37 x 29 gray picture the last
                // pixel (x 36, y 28) is px[1072] and goes to tile (32, 16) at index 12 * 16 + 4 =
                // 196.
                for (uint32_t y = y0; y < h && y < y0 + 16; y++)
                    for (uint32_t x = x0; x < w && x < x0 + 16; x++)
                        for (int s = 0; s < spp; s++)
                            tile[((y - y0) * 16 + (x - x0)) * spp + s] = px[y * row + x * spp + s];
                ASSERT_GE(TIFFWriteTile(t, tile.data(), x0, y0, 0, 0), 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
        // The row is copied because px is const, while libtiff takes a writable buffer.
        std::vector<uint8_t> line(row);
        for (uint32_t y = 0; y < h; y++) {
            std::copy(px.begin() + y * row, px.begin() + (y + 1) * row, line.begin());
            ASSERT_GE(TIFFWriteScanline(t, line.data(), y, 0), 0);
        }
    }
    TIFFClose(t);
}

bool IsBigTiff(const std::string &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "r");
    // A file that cannot be opened also gives false, so a false result alone does not show that a
    // classic TIFF exists.
    if (!t)
        return false;
    bool big = TIFFIsBigTIFF(t) != 0;
    TIFFClose(t);
    return big;
}

const char *const kControl = "ID gray.tif id.tif DILATION gray.tif dil.tif se.txt "
                             "ID rgb.tif rgbid.tif END";
// se.txt is an input that run writes; comparing it too shows that both runs leave it with the same
// content.
const char *const kOutputs[] = {"id.tif", "dil.tif", "rgbid.tif", "se.txt"};

TEST(BigTiffInput, GivesWhatTheClassicInputGives)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    std::mt19937 rng(77);
    // Neither side is a multiple of 16, and 29 rows make five strips of 5 and one of 4, so partial
    // tiles and a short strip are covered.
    const uint32_t w = 37, h = 29;
    std::vector<uint8_t> gray(w * h), rgb(3 * w * h);
    for (uint8_t &p : gray)
        p = (uint8_t)rng();
    for (uint8_t &p : rgb)
        p = (uint8_t)rng();
    const std::string se = "0 0 3\n1 0 9\n-2 1 0\n0 -1 17\n";

    struct Run {
        TempDir dir;
        RunResult r;
    };
    // File names are the same in each Run's own directory, and the program starts there with the
    // relative name "ctl", so its arguments do not differ between runs.
    auto run = [&](bool bigtiff, bool tiles, Run &out) {
        WriteInput(out.dir / "gray.tif", bigtiff, tiles, w, h, 1, gray);
        WriteInput(out.dir / "rgb.tif", bigtiff, tiles, w, h, 3, rgb);
        EXPECT_EQ(IsBigTiff(out.dir / "gray.tif"), bigtiff);
        WriteFile(out.dir / "se.txt", se);
        WriteFile(out.dir / "ctl", kControl);
        out.r = RunProgram(ZENTAK_EXE, {"ctl"}, out.dir.path);
    };
    Run classic;
    run(false, false, classic);
    ASSERT_EQ(classic.r.status, 0) << classic.r.out;
    EXPECT_NE(classic.r.out.find("Saving the output image"), std::string::npos);
    uint32_t cw = 0, ch = 0;
    std::vector<uint8_t> copy;
    // This ties the classic run to the known pixels; the checks in the loop below only compare one
    // run with another.
    ASSERT_TRUE(ReadGrayTiff(classic.dir / "id.tif", &cw, &ch, &copy));
    EXPECT_EQ(copy, gray);
    for (bool tiles : {false, true}) {
        SCOPED_TRACE(tiles ? "tiles" : "strips");
        Run big;
        run(true, tiles, big);
        EXPECT_EQ(big.r.status, classic.r.status);
        EXPECT_EQ(big.r.out, classic.r.out);
        EXPECT_EQ(big.r.err, classic.r.err);
        EXPECT_EQ(ReadFile(big.dir / "zentak.res"), ReadFile(classic.dir / "zentak.res"));
        for (const char *name : kOutputs) {
            EXPECT_TRUE(FileExists(big.dir / name)) << name;
            EXPECT_EQ(ReadFile(big.dir / name), ReadFile(classic.dir / name)) << name;
        }
        EXPECT_FALSE(IsBigTiff(big.dir / "dil.tif"));
        // Equal listings also catch a file that only one of the runs leaves behind.
        EXPECT_EQ(ListDir(big.dir.path), ListDir(classic.dir.path));
    }
}

}  // namespace
