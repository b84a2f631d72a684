// fixtures.cpp - see fixtures.h.  The pictures are made once with the
// toolkit's writer and kept as bytes.
#include "fixtures.h"

#include "fuzzutil.h"
#include <cstring>
#include <unistd.h>

#include "io_tif.h"
#include "picture.h"

// A picture of the type and size, pixel bytes from the rule, as TIFF bytes.
static FixtureFile Picture(const char *name, int type, int cols, int rows, int (*value)(int, int))
{
    Tpic p;
    InitPic(&p);
    if (AllocPic(&p, type, cols, rows) != 0)
        FuzzFail(__FILE__, __LINE__, "fixture");
    // The rule is asked once per byte of a row, not per pixel: a PIC_CLR picture 3 wide passes k
    // from 0 to 8, a PIC_BIN picture 9 wide only 0 and 1.
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < p.rowbytes; k++)
            p.row[r][k] = (unsigned char)value(r, k);
    if (WriteTiff("fixture.tif", &p, nullptr, 1, 2, nullptr) != 0)
        FuzzFail(__FILE__, __LINE__, "fixture");
    FreePic(&p);
    // The bytes must be in memory before the file is removed; the next call writes the same name
    // again.
    FixtureFile f{name, GetFile("fixture.tif")};
    unlink("fixture.tif");
    return f;
}

static int A(int r, int c)
{
    // With 7 columns, r * 7 + c numbers the pixels 0 to 34, and as 53 is odd no two of them share
    // a value; r = 1, c = 2 gives 477 % 256 = 221.
    return (r * 7 + c) * 53 % 256;
}
static int B(int r, int c)
{
    return A(r, c) / 2;
}
static int C(int r, int c)
{
    return r * 60 + c;
}
static int D(int, int)
{
    return 200;
}
static int E(int r, int c)
{
    return (r * 31 + c * 17) % 256;
}
static int Level(int r, int c)
{
    // The remainder 0 to 3 selects 0, 85, 170 or 255; r = 1, c = 2 gives 15 % 4 = 3, hence 255.
    return 85 * ((r * 3 + c * 5 + r * c) % 4);
}
static int P(int r, int c)
{
    // A checkerboard: on 3 x 3 the nonzero pixels are 10, 12, 31, 50 and 52, so each value marks
    // one position.
    return (r + c) % 2 ? 0 : 10 + 20 * r + c;
}

std::vector<FixtureFile> ZentakFixtures()
{
    return {
        Picture("a", PIC_GRE, 7, 5, A),
        Picture("b", PIC_GRE, 7, 5, B),
        Picture("c", PIC_GRE, 4, 3, C),
        Picture("d", PIC_GRE, 1, 1, D),
        Picture("e", PIC_BIN, 9, 3, E),
        Picture("f", PIC_CLR, 3, 2, E),
        {"s", "0 0 0\n1 0 10\n-1 1 -20\n\n0 -2 300\n"},
        Picture("p.tif", PIC_GRE, 3, 3, P),
        {"L", "\nRow    Column           Defect No     Defectiveness Measure\n\n"
              "\n1        1               1                  10"
              "\n1        2               1                  20"
              "\n3        4               2                  30\n"},
        {"M", "\nRow    Column           Defect No     Defectiveness Measure\n\n"
              "\n1        2               1                  20"
              "\n3        4               1                  10"
              "\n3        5               3                  10\n"},
    };
}

std::vector<FixtureFile> SamplerFixtures()
{
    return {
        Picture("a", PIC_GRE, 6, 5, Level), Picture("b", PIC_GRE, 1, 1, Level),
        Picture("c", PIC_GRE, 2, 7, Level), Picture("g", PIC_GRE, 3, 4, E),
        Picture("r", PIC_CLR, 2, 2, E),
    };
}

void PutFixtures(const std::vector<FixtureFile> &files)
{
    for (const FixtureFile &f : files)
        PutFile(f.name.c_str(), f.bytes.data(), f.bytes.size());
}

std::vector<std::string> FixtureNames(const std::vector<FixtureFile> &files,
                                      const std::vector<std::string> &extra)
{
    std::vector<std::string> names = extra;
    for (const FixtureFile &f : files)
        names.push_back(f.name);
    return names;
}

std::string ControlText(const uint8_t *data, size_t size)
{
    const void *nul = memchr(data, 0, size);
    return std::string((const char *)data, nul ? (size_t)((const uint8_t *)nul - data) : size);
}

bool LayOutInput(const uint8_t *data, size_t size, const std::string &text,
                 const std::vector<FixtureFile> &fixtures)
{
    ClearWorkDir({});
    PutFixtures(fixtures);
    PutFile("k", text.data(), text.size());
    // The text must be ControlText of the same data: it is shorter only if a zero byte ended it,
    // and the + 1 steps over that byte. Size 5 with a text of 2 puts the 2 bytes from data + 3 in
    // x; a zero byte at the very end gives an empty x.
    if (text.size() < size) {
        PutFile("x", data + text.size() + 1, size - text.size() - 1);
        if (DeclaredTiffBytes("x") > 4096)
            return false;
    }
    return true;
}
