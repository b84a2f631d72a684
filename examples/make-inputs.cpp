// make-inputs.cpp - makes the three shipped pictures of the defect-detection study:
// start.tif (256 x 256 noise, every pixel black or white with equal chance),
// disk.tif (a 7 x 7 disk of 255s on 0s, the structuring function) and defect.tif
// (256 x 256, white with a round stain and a slanted scratch, each a union of
// disks of that size: gray 85 where the defect is faint, black 0 in its deep
// part, which is a union of such disks as well).  Written with libtiff alone,
// LZW; deterministic.
// The pictures are committed; this maker is not built with the toolkit:
//     g++ -O2 -o make-inputs examples/make-inputs.cpp -ltiff && ./make-inputs examples
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

static const int kCols = 256, kRows = 256;
static const int kRadius = 3;  // the disk: offsets (x, y) with x*x + y*y <= 12

// Writes an 8-bit black-is-zero picture; false on any failure.
static bool WritePicture(const std::string &name, int cols, int rows,
                         const std::vector<unsigned char> &pixels)
{
    TIFF *tif = TIFFOpen(name.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    bool ok = true;
    for (int r = 0; r < rows && ok; r++)
        ok = TIFFWriteScanline(tif, (void *)&pixels[(size_t)r * cols], r, 0) >= 0;
    TIFFClose(tif);
    return ok;
}

static bool InDisk(int x, int y)
{
    return x * x + y * y <= kRadius * kRadius + kRadius;
}

// Distance from (x, y) to the segment from (ax, ay) to (bx, by).
static double SegmentDistance(double x, double y, double ax, double ay, double bx, double by)
{
    double dx = bx - ax, dy = by - ay;
    double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : ".";

    // Noise from a 64-bit xorshift generator with a fixed seed; the top bit decides.
    std::vector<unsigned char> start((size_t)kCols * kRows);
    uint64_t s = 88172645463325252ull;
    for (auto &p : start) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        p = (s >> 63) ? 255 : 0;
    }

    const int n = 2 * kRadius + 1;
    std::vector<unsigned char> disk((size_t)n * n, 0);
    for (int y = -kRadius; y <= kRadius; y++)
        for (int x = -kRadius; x <= kRadius; x++)
            if (InDisk(x, y))
                disk[(size_t)(y + kRadius) * n + (x + kRadius)] = 255;

    // Cores: a disk of radius 5 centred at column 90, row 80, and a segment of half
    // width 1 from (150, 140) to (210, 185); each core pixel is widened by the disk,
    // so both defects are unions of whole disks.  The first pass paints the whole
    // defects faint (85); the second paints their deep parts black (0): the
    // stain's middle (a disk of radius 2 widened) and the first third of the
    // scratch, from (150, 140) to (170, 155), widened in the same way.
    std::vector<unsigned char> defect((size_t)kCols * kRows, 255);
    for (int pass = 0; pass < 2; pass++)
        for (int r = 0; r < kRows; r++)
            for (int c = 0; c < kCols; c++) {
                bool core = pass == 0 ? std::hypot(c - 90.0, r - 80.0) <= 5.0 ||
                                            SegmentDistance(c, r, 150, 140, 210, 185) <= 1.0
                                      : std::hypot(c - 90.0, r - 80.0) <= 2.0 ||
                                            SegmentDistance(c, r, 150, 140, 170, 155) <= 1.0;
                if (!core)
                    continue;
                for (int y = -kRadius; y <= kRadius; y++)
                    for (int x = -kRadius; x <= kRadius; x++)
                        if (InDisk(x, y))
                            defect[(size_t)(r + y) * kCols + (c + x)] = pass == 0 ? 85 : 0;
            }

    bool ok = WritePicture(dir + "/start.tif", kCols, kRows, start) &&
              WritePicture(dir + "/disk.tif", n, n, disk) &&
              WritePicture(dir + "/defect.tif", kCols, kRows, defect);
    if (!ok) {
        std::fprintf(stderr, "make-inputs: cannot write the pictures into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
