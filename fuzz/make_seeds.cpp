// make_seeds.cpp - writes the seed corpora of the fuzz targets:
// fuzz_seeds DIR makes DIR/fuzz_tiff, DIR/fuzz_zentak, DIR/fuzz_fnstr,
// DIR/fuzz_deflist and DIR/fuzz_sampler with one file per seed.  The TIFF
// seeds are written with libtiff itself in the variants the reader accepts
// (bit depths, colour layouts, strips and tiles, compressions, byte orders);
// the text seeds are control files, structuring functions and defect lists
// of the forms the programs read, naming the fuzz targets' fixture files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

// Set once by main before a seed function runs, because Put builds each path from it.
static std::string outdir;

// Creates both directory levels on each call and ignores the results of mkdir, since from the
// second call on they already exist. Parents of outdir are not created; a directory that could not
// be made shows up when fopen fails. A file of the same name is overwritten.
static void Put(const std::string &target, const std::string &name, const std::string &bytes)
{
    std::string dir = outdir + "/" + target;
    mkdir(outdir.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    // The short circuit keeps fwrite and fclose away from a null stream. The close is checked too,
    // because buffered bytes may reach the disk only then. An empty seed passes, as 0 bytes
    // written equals its size.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(name.c_str());
        exit(1);
    }
}

// Reads in binary chunks of up to 4096 bytes and appends by count, so zero bytes inside a TIFF
// survive. A file that does not open gives an empty string.
static std::string Slurp(const char *path)
{
    std::string s;
    FILE *f = fopen(path, "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// One TIFF variant, written with libtiff into a scratch file and returned as bytes.
struct Variant {
    const char *mode;  // "w" (native), "wb" (big-endian), "wl"
    uint32_t w, h;
    uint16_t bits, spp, photometric, planar, compression;
    uint32_t rps;   // rows per strip, 0: the whole image
    uint32_t tile;  // tile width and length, 0: strips
    const char *description;
};

// Goes through one fixed scratch name in the current directory, which must therefore be writable;
// the file is removed again before the bytes are returned. The tags come first because libtiff
// derives the tile and scanline sizes from them.
static std::string MakeTiff(const Variant &v)
{
    const char *scratch = "seed-scratch.tif";
    TIFF *t = TIFFOpen(scratch, v.mode);
    if (!t) {
        fprintf(stderr, "cannot write %s\n", scratch);
        exit(1);
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, v.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, v.h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, v.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, v.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, v.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, v.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, v.compression);
    // This pseudo-tag belongs to the JPEG codec and is known only once the compression is set. It
    // lets the rows be handed over as RGB, while libtiff converts them to the YCbCr that the file
    // declares.
    if (v.compression == COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (v.description)
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, v.description);
    // A colour map needs 2^bits entries per channel, 16 for the 4-bit variant, running 0, 257, ...
    // 3855. Passing the same array three times makes the palette gray.
    if (v.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map((size_t)1 << v.bits);
        for (size_t i = 0; i < map.size(); i++)
            map[i] = (uint16_t)(i * 257);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // With separate planes each sample is a full image of its own, written one after another;
    // contiguous data is a single pass.
    int planes = v.planar == PLANARCONFIG_SEPARATE ? v.spp : 1;
    if (v.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, v.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, v.tile);
        // Tiles at the right and lower edges are stored whole too, so one buffer size serves them
        // all. A 20 x 18 image with 16 x 16 tiles takes four tiles, starting at x and y of 0 and
        // 16.
        std::vector<unsigned char> buf((size_t)TIFFTileSize(t));
        for (int s = 0; s < planes; s++)
            for (uint32_t y = 0; y < v.h; y += v.tile)
                for (uint32_t x = 0; x < v.w; x += v.tile) {
                    // The tile position and the plane enter the pattern, so that misplaced tiles
                    // change the picture: byte 1 of the tile at x = 16, y = 0 in plane 0 is 7 + 16
                    // = 23. Sums wrap modulo 256.
                    for (size_t i = 0; i < buf.size(); i++)
                        buf[i] = (unsigned char)(i * 7 + x + 3 * y + 50 * s);
                    TIFFWriteTile(t, buf.data(), x, y, 0, (uint16_t)s);
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, v.rps ? v.rps : v.h);
        std::vector<unsigned char> buf((size_t)TIFFScanlineSize(t));
        for (int s = 0; s < planes; s++)
            for (uint32_t r = 0; r < v.h; r++) {
                // In plane 0, byte 2 of row 1 is 74 + 11 = 85; in plane 1 it is 175. Rows go out
                // in ascending order, as compressed strips require.
                for (size_t i = 0; i < buf.size(); i++)
                    buf[i] = (unsigned char)(i * 37 + r * 11 + 90 * s);
                TIFFWriteScanline(t, buf.data(), r, (uint16_t)s);
            }
    }
    // Closing flushes the data and writes the directory, so the file can be read back only after
    // this.
    TIFFClose(t);
    std::string bytes = Slurp(scratch);
    unlink(scratch);
    return bytes;
}

static void TiffSeeds()
{
    const uint16_t C = PLANARCONFIG_CONTIG, S = PLANARCONFIG_SEPARATE;
    // Sizes are chosen around the edges of the row conversions: three RGB pixels of 4 bits are 9
    // samples, so the last one sits alone in a half-filled byte, and a width of 17 or 33 leaves a
    // one-pixel column in the last 16-wide tile. The 16-bit entry is there to be refused by the
    // depth check of ReadOpenTiff.
    const Variant variants[] = {
        {"w", 5, 4, 8, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_LZW, 0, 0, nullptr},
        {"wb", 7, 3, 8, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_NONE, 1, 0, "big-endian rows"},
        {"w", 9, 3, 1, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_PACKBITS, 2, 0, nullptr},
        {"w", 11, 2, 1, 1, PHOTOMETRIC_MINISWHITE, C, COMPRESSION_CCITTFAX4, 0, 0, nullptr},
        {"w", 7, 3, 2, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_NONE, 0, 0, nullptr},
        {"w", 5, 3, 4, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_ADOBE_DEFLATE, 2, 0, nullptr},
        {"w", 6, 2, 4, 1, PHOTOMETRIC_PALETTE, C, COMPRESSION_NONE, 0, 0, nullptr},
        {"w", 3, 2, 8, 3, PHOTOMETRIC_RGB, C, COMPRESSION_LZW, 0, 0, "colour"},
        {"w", 3, 3, 4, 3, PHOTOMETRIC_RGB, C, COMPRESSION_NONE, 0, 0, nullptr},
        {"w", 4, 3, 8, 3, PHOTOMETRIC_RGB, S, COMPRESSION_LZW, 2, 0, nullptr},
        {"wb", 5, 2, 4, 3, PHOTOMETRIC_RGB, S, COMPRESSION_NONE, 0, 0, nullptr},
        {"w", 20, 18, 8, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_LZW, 0, 16, nullptr},
        {"w", 17, 5, 8, 3, PHOTOMETRIC_RGB, S, COMPRESSION_NONE, 0, 16, nullptr},
        {"w", 33, 3, 1, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_NONE, 0, 16, nullptr},
        {"w", 16, 16, 8, 3, PHOTOMETRIC_YCBCR, C, COMPRESSION_JPEG, 16, 0, nullptr},
        {"w", 4, 4, 16, 1, PHOTOMETRIC_MINISBLACK, C, COMPRESSION_NONE, 0, 0, "rejected depth"},
    };
    int k = 0;
    for (const Variant &v : variants)
        Put("fuzz_tiff", "seed" + std::to_string(k++) + ".tif", MakeTiff(v));
    // The explicit length keeps the zero byte, at which a plain literal would end. These four
    // bytes satisfy CheckHeader, but the directory offset that should follow is absent.
    Put("fuzz_tiff", "short-header", std::string("II*\0", 4));
}

// A small gray TIFF for the "x" part of the interpreter seeds.
static std::string SmallGray()
{
    // Holds six pixels: 0, 37, 74 in the first row and 11, 48, 85 in the second.
    return MakeTiff({"w", 3, 2, 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE,
                     0, 0, nullptr});
}

// Shared by the interpreter and defect list seeds. Two entries carry defect number 1 and one
// carries number 2.
static const char listL[] = "\nRow    Column           Defect No     Defectiveness Measure\n\n"
                            "\n1        1               1                  10"
                            "\n1        2               1                  20"
                            "\n3        4               2                  30\n";

static void ZentakSeeds()
{
    const char *controls[] = {
        "ID a o END",
        "ID e o",
        "ID f o\nEND\n",
        "DILATION a o s END",
        "EROSION a o p.tif END",
        "OPENING a o s END",
        "CLOSING a o p.tif\nEND",
        "MAXIMUM a b o END",
        "MINIMUM a c o END",
        "MFSUBTRACTION a b o 1 END",
        "MFSUBTRACTION b a o 2 END",
        "MFSUBTRACTION a b o 9 END",
        "THRESHOLD a o 100 END",
        "THRESHOLD a o x1 END",
        "COMPLEMENT a o END",
        "SAMPLING a o END",
        "SAMPLING d o END",
        "RECONSTRUCTION a o END",
        "BLOCKING d o END",
        "RECGRAY a b o END",
        "SEGMENTATION a b l EVALUATION l L v END",
        "EVALUATION L M v END",
        "THRESHOLD a t 50 SEGMENTATION t a l EVALUATION l M v\nEND",
        "DILATION a o q.tif END",
        "ID a o.tif DILATION a r o.tif EROSION r r o.tif END",
        "NOTHING",
        "DILATION a",
        "ID a",
        "MFSUBTRACTION a b o",
    };
    int k = 0;
    for (const char *c : controls)
        Put("fuzz_zentak", "ctl" + std::to_string(k++), c);
    // The zero byte ends the control text and starts the contents of x. It is added as a character
    // to a std::string, because inside a literal it would cut the text off. The picture below has
    // zero bytes of its own, so only the first one can be the separator.
    Put("fuzz_zentak", "ctl-x-se",
        std::string("DILATION a o x END") + '\0' + "0 0 0\n1 1 1\n-2 0 7\n");
    Put("fuzz_zentak", "ctl-x-pic", std::string("ID x o MAXIMUM x x m END") + '\0' + SmallGray());
    Put("fuzz_zentak", "ctl-x-list",
        std::string("EVALUATION x L v EVALUATION L x v END") + '\0' + listL);
}

static void FnstrSeeds()
{
    // Besides regular triples there are lines with two or four numbers, a letter, CRLF and blank
    // lines, the limits of a 32-bit int, and an empty file.
    const char *texts[] = {
        "0 0 0\n",
        "0 0 0\n1 0 10\n-1 1 -20\n\n0 -2 300\n",
        "  \n 1 2 3\r\n\n",
        "255 0 0\n",
        "1 2\n",
        "1 2 3 4\n",
        "2147483647 -2147483648 5\n",
        "+1 -1 +0\n",
        "0 0 x\n",
        "",
        "-300 400 -500\n7 -7 1000\n",
    };
    int k = 0;
    for (const char *t : texts)
        Put("fuzz_fnstr", "se" + std::to_string(k++), t);
}

static void DeflistSeeds()
{
    // Overlaps listL in part: (1,2) has the same measure in both, (3,4) differs in defect number
    // and measure, and (3,5) occurs only here.
    const std::string M = "\nRow    Column           Defect No     Defectiveness Measure\n\n"
                          "\n1        2               1                  20"
                          "\n3        4               1                  10"
                          "\n3        5               3                  10\n";
    Put("fuzz_deflist", "list-L", listL);
    Put("fuzz_deflist", "list-L-M", std::string(listL) + '\0' + M);
    // Six words stand in for the six words of the heading. Six numbers follow, one full entry of
    // four and half of another.
    Put("fuzz_deflist", "list-short", "a b c d e f 1 2 3 4 5 6");
    Put("fuzz_deflist", "list-header",
        "\nRow    Column           Defect No     Defectiveness Measure\n\n\n");
    // Covers explicit signs, a number with a letter attached, and values beyond 32 bits in both
    // directions.
    Put("fuzz_deflist", "list-signs", "h h h h h h -1 +2 -3x 4 99999999999 -99999999999 7 8");
}

// Pads a sampler control text to the parity that selects its program
// (even: tetran, odd: dualan) with a trailing blank line end.
static std::string ForProgram(std::string text, bool dualan)
{
    // One added byte flips the parity. The "dualan-bad" text has 20 bytes and gets a line end to
    // make 21; "tetran-short" has 6 and stays as it is.
    if ((text.size() % 2 == 1) != dualan)
        text += "\n";
    return text;
}

static void SamplerSeeds()
{
    std::string tetran = "0.5\n0.1\n-0.2\n0.0\n0.3 comment\n0.2\n\n1.5\n-1\n1\n0\n0\n2\n";
    std::string dualan = "0.5\n1.0\n-0.5\n";
    // Each record takes five lines, two names and three numbers, and FINISH closes the list.
    std::string recs = "a\no1\n1\n2\n3\nb\no2\n30000\n17\n-5\nc\no3\n0\n1\n1\nFINISH\n";
    Put("fuzz_sampler", "tetran", ForProgram(tetran + recs, false));
    Put("fuzz_sampler", "dualan", ForProgram(dualan + recs, true));
    Put("fuzz_sampler", "tetran-g", ForProgram(tetran + "g\no\n5\n6\n7\n", false));
    // The parity is settled on the control text alone, before the zero byte and the picture are
    // appended; padding afterwards would lengthen the picture instead.
    Put("fuzz_sampler", "dualan-x",
        ForProgram(dualan + "x\no\n1\n1\n1\nr\no\n1\n1\n1\n", true) + '\0' + SmallGray());
    Put("fuzz_sampler", "dualan-bad", ForProgram(dualan + "a\no\nzz\n", true));
    Put("fuzz_sampler", "tetran-short", ForProgram("1\n2\n3\n", false));
    // Doubling 1e308 already exceeds the range of a double, and the third parameter is infinite
    // from the start.
    Put("fuzz_sampler", "dualan-big", ForProgram("1e308\n-1e308\ninf\na\no\n1\n1\n1\n", true));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    outdir = argv[1];
    // Both handlers apply to the whole process, so they are cleared before the first TIFF is
    // written; a failed open is still reported by MakeTiff.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TiffSeeds();
    ZentakSeeds();
    FnstrSeeds();
    DeflistSeeds();
    SamplerSeeds();
    return 0;
}
