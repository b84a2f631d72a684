// Limits, end to end: zentak and fennick on inputs without end (a control file
// of /dev/zero, a FIFO as a picture), on a full disk (RLIMIT_FSIZE on the log),
// on a console that cannot be written (/dev/full, a closed pipe), on too little
// memory for a picture, and on structuring functions that cannot be read, have
// endless lines or are too wide.  Every run is limited in time: a program that
// blocks or reads for ever fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// Every run here is ended after 20 s, unless its limits say otherwise.
RunLimits Limits()
{
    RunLimits lim;
    lim.seconds = 20;
    return lim;
}

// Whether the run was ended by its time limit.
bool TimedOut(const RunResult &r)
{
    return r.signal == SIGALRM;
}

// A little-endian TIFF file that declares an 8-bit gray image of the given
// size in one uncompressed strip, of which it holds a single byte.
std::string DeclaredOnly(uint32_t cols, uint32_t rows)
{
    std::string f("II\x2a\0", 4);
    auto u16 = [&](uint32_t v) {
        f += (char)(v & 0xFF);
        f += (char)(v >> 8 & 0xFF);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u32(8);
    const uint32_t tags[][3] = {{256, 4, cols}, {257, 4, rows}, {258, 3, 8},
                                {259, 3, 1},    {262, 3, 1},    {273, 4, 0},
                                {277, 3, 1},    {278, 4, rows}, {279, 4, 1}};
    const uint32_t n = sizeof tags / sizeof tags[0];
    uint32_t data = 8 + 2 + n * 12 + 4;
    u16(n);
    for (const auto &t : tags) {
        u16(t[0]);
        u16(t[1]);
        u32(1);
        uint32_t v = t[0] == 273 ? data : t[2];
        if (t[1] == 3) {
            u16(v);
            u16(0);
        } else {
            u32(v);
        }
    }
    u32(0);
    f += '\x7f';
    return f;
}

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class Limit : public ::testing::Test {
protected:
    TempDir dir;
    RunResult Zentak(const std::string &control, const RunLimits &lim = Limits())
    {
        WriteFile(dir / "ctl", control);
        return RunLimited(ZENTAK_EXE, {"ctl"}, dir.path, lim);
    }
    void Gray(const std::string &name, uint32_t cols, uint32_t rows, uint8_t value = 10)
    {
        WriteGrayTiff(dir / name, cols, rows, std::vector<uint8_t>((size_t)cols * rows, value));
    }
};

// ---- Control files and words without end ----------------------------------------------

TEST_F(Limit, ControlFileWithoutEndStopsAtTheFirstWordTooLong)
{
    RunResult r = RunLimited(ZENTAK_EXE, {"/dev/zero"}, dir.path, Limits());
    ASSERT_FALSE(TimedOut(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n/dev/zero\nThe word " + std::string() + "... is longer than 79 characters");
    EXPECT_EQ(ReadFile(dir / "zentak.res"), "\n\n");
}

TEST_F(Limit, FennickControlFileWithoutEnd)
{
    RunResult r = RunLimited(FENNICK_EXE, {"/dev/zero"}, dir.path, Limits());
    ASSERT_FALSE(TimedOut(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n/dev/zero\nType in the name of the first input image: "
                     "\nThe name ... is longer than 79 characters");
}

// ---- Pictures that are not regular files, and pictures without memory ------------------

TEST_F(Limit, FifoAsAPictureIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo((dir / "p.tif").c_str(), 0644), 0);
    RunLimits quick = Limits();
    quick.seconds = 10;
    RunResult z = Zentak("COMPLEMENT p.tif o.tif END", quick);
    ASSERT_FALSE(TimedOut(z)) << "zentak blocked on the FIFO";
    EXPECT_EQ(z.status, 1);
    EXPECT_TRUE(EndsWith(z.out, "p.tif\nError reading the input p.tif file")) << z.out;

    WriteFile(dir / "job", "p.tif p.tif o.tif");
    RunResult f = RunLimited(FENNICK_EXE, {"job"}, dir.path, quick);
    ASSERT_FALSE(TimedOut(f)) << "fennick blocked on the FIFO";
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(EndsWith(f.out, "p.tif\nError reading the input p.tif file")) << f.out;
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

#if defined(__SANITIZE_ADDRESS__)
#define ZOV_LIMITS_ADDRESS_SPACE 0  // the sanitizer reserves far more address space
#elif defined(ZOV_TEST_EMULATED)
#define ZOV_LIMITS_ADDRESS_SPACE 0  // the limit would bind the emulator, not the program
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_LIMITS_ADDRESS_SPACE 0
#endif
#endif
#ifndef ZOV_LIMITS_ADDRESS_SPACE
#define ZOV_LIMITS_ADDRESS_SPACE 1
#endif

TEST_F(Limit, PictureWithoutMemoryIsSaidWithItsSize)
{
    if (!ZOV_LIMITS_ADDRESS_SPACE)
        GTEST_SKIP() << "an address-space limit does not work under the address sanitizer or "
                        "an emulator";
    // 20000 x 20000 pixels need 400 MB; the run may have 256 MB in all.
    WriteFile(dir / "big.tif", DeclaredOnly(20000, 20000));
    RunLimits lim = Limits();
    lim.as = 256LL << 20;
    RunResult z = Zentak("COMPLEMENT big.tif o.tif END", lim);
    EXPECT_EQ(z.status, 1);
    EXPECT_TRUE(
        EndsWith(z.out, "big.tif\nNo memory for the input big.tif picture of 20000 x 20000 pixels"))
        << z.out;

    WriteFile(dir / "job", "big.tif big.tif o.tif");
    RunResult f = RunLimited(FENNICK_EXE, {"job"}, dir.path, lim);
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(
        EndsWith(f.out, "big.tif\nNo memory for the input big.tif picture of 20000 x 20000 pixels"))
        << f.out;
    EXPECT_FALSE(FileExists(dir / "o.tif"));

    WriteFile(dir / "field", "0.5\n0.1\n0.2\nbig.tif\no.tif\n1\n2\n3\nFINISH\n");
    RunResult d = RunLimited(DUALAN_EXE, {"field"}, dir.path, lim);
    EXPECT_EQ(d.status, 2);
    EXPECT_NE(d.out.find("\nNo memory for the input big.tif picture of 20000 x 20000 pixels"),
              std::string::npos)
        << d.out;
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

// The pictures a request holds at once, seen through the address-space limit:
// the pixelwise requests work in their first input (MAXIMUM, MINIMUM and
// MFSUBTRACTION need their two inputs, THRESHOLD and COMPLEMENT one),
// RECONSTRUCTION and BLOCKING write their output, four times their input, row
// by row, and no request keeps the pictures of the one before.  Each run may
// have a little more than the pictures named here (in units of P, one picture
// of 6000 x 6000 pixels, about 34 MiB), and its output must be the operator's.
TEST_F(Limit, RequestsHoldOnlyThePicturesTheyNeed)
{
    if (!ZOV_LIMITS_ADDRESS_SPACE)
        GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
    const uint32_t n = 6000, h = 3000;
    auto fa = [](uint32_t r, uint32_t c) { return (uint8_t)(100 + (r % 7 == 0 ? 20 : 0) + c % 3); };
    auto fb = [](uint32_t r, uint32_t c) { return (uint8_t)(60 + (c % 5 == 0 ? 80 : 0) + r % 2); };
    auto fc = [](uint32_t r, uint32_t c) {
        return (uint8_t)(100 + (r % 7 == 0 ? 20 : 0) + c % 3 - (r + c) % 20);
    };
    auto fh = [](uint32_t r, uint32_t c) { return (uint8_t)(r * 7 + c * 3); };
    auto write = [&](const char *name, uint32_t cols, uint32_t rows,
                     uint8_t (*f)(uint32_t, uint32_t)) {
        std::vector<uint8_t> px((size_t)cols * rows);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t c = 0; c < cols; c++)
                px[(size_t)r * cols + c] = f(r, c);
        WriteGrayTiff(dir / name, cols, rows, px, 64);
    };
    write("a.tif", n, n, fa);
    write("b.tif", n, n, fb);
    write("c.tif", n, n, fc);
    write("h.tif", h, h, fh);
    WriteFile(dir / "row.txt", "-1 0 0\n0 0 0\n1 0 0\n");
    typedef uint8_t (*Want)(uint32_t, uint32_t);
    struct Case {
        const char *control;
        double pictures;  // the limit, in pictures of n x n beyond 24 MiB
        uint32_t size;    // of the output o.tif
        Want want;
    };
    static const Case cases[] = {
        {"MAXIMUM a.tif b.tif o.tif END", 2.25, n,
         [](uint32_t r, uint32_t c) {
             uint8_t x = (uint8_t)(100 + (r % 7 == 0 ? 20 : 0) + c % 3);
             uint8_t y = (uint8_t)(60 + (c % 5 == 0 ? 80 : 0) + r % 2);
             return x > y ? x : y;
         }},
        {"MINIMUM a.tif b.tif o.tif END", 2.25, n,
         [](uint32_t r, uint32_t c) {
             uint8_t x = (uint8_t)(100 + (r % 7 == 0 ? 20 : 0) + c % 3);
             uint8_t y = (uint8_t)(60 + (c % 5 == 0 ? 80 : 0) + r % 2);
             return x < y ? x : y;
         }},
        {"MFSUBTRACTION a.tif c.tif o.tif 3 END", 2.25, n,
         [](uint32_t r, uint32_t c) { return (uint8_t)(3 * ((r + c) % 20)); }},
        {"THRESHOLD a.tif o.tif 110 END", 1.25, n,
         [](uint32_t r, uint32_t c) {
             return (uint8_t)(100 + (r % 7 == 0 ? 20 : 0) + c % 3 > 110 ? 255 : 0);
         }},
        {"COMPLEMENT a.tif o.tif END", 1.25, n,
         [](uint32_t r, uint32_t c) {
             return (uint8_t)(255 - (100 + (r % 7 == 0 ? 20 : 0) + c % 3));
         }},
        {"BLOCKING h.tif o.tif END", 0.6, n,
         [](uint32_t r, uint32_t c) { return (uint8_t)(r / 2 * 7 + c / 2 * 3); }},
        {"RECONSTRUCTION h.tif o.tif END", 0.6, n,
         [](uint32_t r, uint32_t c) {
             return (uint8_t)(r % 2 || c % 2 ? 0 : r / 2 * 7 + c / 2 * 3);
         }},
        {"MAXIMUM a.tif b.tif x.tif DILATION b.tif o.tif row.txt END", 2.5, n,
         [](uint32_t r, uint32_t c) {
             uint8_t v = 0;
             for (int d = -1; d <= 1; d++)
                 if ((int)c + d >= 0 && c + d < 6000) {
                     uint8_t y = (uint8_t)(60 + ((c + d) % 5 == 0 ? 80 : 0) + r % 2);
                     v = y > v ? y : v;
                 }
             return v;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.control);
        RunLimits lim = Limits();
        lim.as = (24LL << 20) + (long long)(k.pictures * n * n);
        RunResult z = Zentak(k.control, lim);
        EXPECT_EQ(z.status, 0) << z.out;
        if (z.status != 0)
            continue;
        uint32_t cols = 0, rows = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(ReadGrayTiff(dir / "o.tif", &cols, &rows, &px));
        ASSERT_EQ(cols, k.size);
        ASSERT_EQ(rows, k.size);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t c = 0; c < cols; c++)
                ASSERT_EQ(px[(size_t)r * cols + c], k.want(r, c)) << "row " << r << " col " << c;
        remove((dir / "o.tif").c_str());
    }
}

// ---- Structuring functions -----------------------------------------------------------

TEST_F(Limit, StructuringFunctionThatCannotBeReadIsOneThatDoesNotExist)
{
    Gray("a.tif", 4, 3);
    ASSERT_EQ(mkdir((dir / "se").c_str(), 0755), 0);
    RunResult r = Zentak("DILATION a.tif o.tif se END");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        EndsWith(r.out, "structuring function: se\n The structuring function does not exist "))
        << r.out;
    EXPECT_EQ(
        ReadFile(dir / "zentak.res"),
        "\n\nDILATION a.tif o.tif\nSTRUCTURING FUNCTION: se Does not exist. End of sequence \n");
    EXPECT_FALSE(FileExists(dir / "o.tif"));
}

TEST_F(Limit, StructuringFunctionLinesAreBounded)
{
    Gray("a.tif", 4, 3);
    // Lines of 4096 characters are read; one more is refused with its number.
    struct Row {
        size_t pad;
        int status;
    } rows[] = {{4096 - 5, 0}, {4096 - 4, 1}};
    for (const Row &row : rows) {
        WriteFile(dir / "se", "0 0 0\n" + std::string(row.pad, ' ') + "1 0 5\n");
        RunResult r = Zentak("DILATION a.tif o.tif se END");
        EXPECT_EQ(r.status, row.status) << row.pad;
        if (row.status) {
            EXPECT_TRUE(
                EndsWith(r.out,
                         "\nThe structuring function se: line 2 is longer than 4096 characters"))
                << r.out;
        }
    }
    // A line all but without end (a sparse file of 64 GiB of zero bytes, which
    // no run could read whole) ends quickly.
    int fd = open((dir / "zeros").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)64 << 30), 0);
    close(fd);
    RunResult z = Zentak("DILATION a.tif o.tif zeros END");
    ASSERT_FALSE(TimedOut(z));
    EXPECT_EQ(z.status, 1);
    EXPECT_TRUE(
        EndsWith(z.out, "\nThe structuring function zeros: line 1 is longer than 4096 characters"))
        << z.out;
    // A device without end is no regular file: refused at once, unread.
    z = Zentak("DILATION a.tif o.tif /dev/zero END");
    ASSERT_FALSE(TimedOut(z));
    EXPECT_EQ(z.status, 255);
    EXPECT_TRUE(EndsWith(z.out, "/dev/zero\n The structuring function does not exist ")) << z.out;
}

TEST_F(Limit, StructuringPictureWiderThan255ColumnsLeavesNoTextFile)
{
    Gray("a.tif", 4, 3);
    // Two points 255 columns apart (span 256) in a picture 300 wide: refused.
    std::vector<uint8_t> px(300 * 2, 0);
    px[10] = 1;
    px[300 + 265] = 1;
    WriteGrayTiff(dir / "wide.tif", 300, 2, px);
    for (int run = 0; run < 2; run++) {  // the second run meets the same refusal, not a bad .s file
        RunResult r = Zentak("DILATION a.tif o.tif wide.tif END");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(EndsWith(r.out,
                             "\nThe structuring function picture wide.tif is too wide: its points "
                             "span 256 columns, at most 255 are allowed"))
            << r.out;
        EXPECT_FALSE(FileExists(dir / "wide.s"));
        EXPECT_FALSE(FileExists(dir / "o.tif"));
    }
    // Span 255 (x offsets 0 .. 254): converted and used.
    px[300 + 265] = 0;
    px[300 + 264] = 1;
    WriteGrayTiff(dir / "fits.tif", 300, 2, px);
    RunResult r = Zentak("DILATION a.tif o.tif fits.tif END");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "fits.s"), "254 0 1\n0 1 1\n");
}

// ---- A full disk and a console that cannot be written -------------------------------------

TEST_F(Limit, LogWriteOnAFullDiskIsTakenBackAndReported)
{
    Gray("a.tif", 4, 3);
    std::string old(1000, 'x');
    // Room for the run's "\n\n" and a few bytes of the request's record only.
    struct Row {
        size_t room;
        const char *console_tail;
    } rows[] = {
        {2 + 5, "\nSaving the output image\nError writing the log file zentak.res"},
        {1, "\nctl\nError writing the log file zentak.res"},
    };
    for (const Row &row : rows) {
        WriteFile(dir / "zentak.res", old);
        RunLimits lim = Limits();
        lim.fsize = (long long)(old.size() + row.room);
        RunResult r = Zentak("COMPLEMENT a.tif o.tif END", lim);
        EXPECT_EQ(r.status, 1) << row.room;
        EXPECT_TRUE(EndsWith(r.out, row.console_tail)) << r.out;
        std::string log = ReadFile(dir / "zentak.res");
        // The run's start stays when it fitted; the cut record is taken back.
        EXPECT_EQ(log, row.room > 2 ? old + "\n\n" : old);
    }
}

TEST_F(Limit, DefectListBeyondTheFileSizeLimitIsAFailedWrite)
{
    // Every inner pixel of 40 x 30 is a defect: a list of about 60 KB, where
    // the run may write files of 20000 bytes.
    Gray("d.tif", 40, 30, 0);
    Gray("m.tif", 40, 30, 9);
    WriteFile(dir / "l", "older list");
    RunLimits lim = Limits();
    lim.fsize = 20000;
    RunResult r = Zentak("SEGMENTATION d.tif m.tif l END", lim);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(EndsWith(r.out, "output image: l\nError writing the output l file")) << r.out;
    EXPECT_EQ(ReadFile(dir / "l"), "older list");
    EXPECT_EQ(ListDir(dir.path),
              (std::vector<std::string>{"ctl", "d.tif", "l", "m.tif", "zentak.res"}));
}

TEST_F(Limit, ConsoleThatCannotBeWrittenEndsNonzero)
{
    Gray("a.tif", 4, 3);
    WriteFile(dir / "ctl", "COMPLEMENT a.tif o.tif END");
    WriteFile(dir / "job", "a.tif a.tif f.tif");
    struct Row {
        const char *exe, *arg, *prog;
    } progs[] = {{ZENTAK_EXE, "ctl", "zentak"},
                 {FENNICK_EXE, "job", "fennick"},
                 {ZENTAK_EXE, "--help", "zentak"}};
    for (const Row &p : progs) {
        RunLimits full = Limits();
        full.stdout_to = "/dev/full";
        RunResult r = RunLimited(p.exe, {p.arg}, dir.path, full);
        EXPECT_EQ(r.status, 1) << p.prog << " " << p.arg;
        EXPECT_EQ(r.err, std::string(p.prog) + ": error writing standard output\n");
        RunLimits pipe = Limits();
        pipe.no_reader = true;
        RunResult q = RunLimited(p.exe, {p.arg}, dir.path, pipe);
        EXPECT_EQ(q.status, 1) << p.prog << " " << p.arg;
        EXPECT_EQ(q.err, std::string(p.prog) + ": error writing standard output\n");
    }
    // The work itself was done: the console is all that failed.
    EXPECT_TRUE(FileExists(dir / "o.tif"));
    EXPECT_TRUE(FileExists(dir / "f.tif"));
}

// ---- Openings and closings within little more than their two pictures --------------

// OPENING and CLOSING keep, beside the input and the output, only the rows of
// the intermediate picture that the second pass still reads: 3000 x 3000
// pixels (9 MB a plane) within 48 MB of address space, where a whole
// intermediate picture in three planes, and three output planes, would need
// more than 80 MB.  The result is the definition's: the flat function of the
// points (0, 0), (1, 0), (0, 1) of value 0.
TEST_F(Limit, OpeningAndClosingNeedLittleMoreThanTheirTwoPictures)
{
    if (!ZOV_LIMITS_ADDRESS_SPACE)
        GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
    const int n = 3000;
    std::vector<uint8_t> in((size_t)n * n);
    uint32_t h = 12345;
    for (uint8_t &v : in) {
        h = h * 1103515245u + 12345u;
        v = (uint8_t)(h >> 24);
    }
    WriteGrayTiff(dir / "a.tif", n, n, in);
    WriteFile(dir / "se", "0 0 0\n1 0 0\n0 1 0\n");
    // Dilation: (r, c) takes the largest of the sources (r + y, c - x) inside;
    // erosion: the smallest of (r - y, c + x).
    const int pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    auto pass = [&](const std::vector<uint8_t> &x, bool dilate) {
        std::vector<uint8_t> y((size_t)n * n);
        for (int r = 0; r < n; r++)
            for (int c = 0; c < n; c++) {
                int best = dilate ? 0 : 255;
                for (const auto &p : pts) {
                    int sr = dilate ? r + p[1] : r - p[1], sc = dilate ? c - p[0] : c + p[0];
                    if (sr < 0 || sr >= n || sc < 0 || sc >= n)
                        continue;
                    int v = x[(size_t)sr * n + sc];
                    best = dilate ? std::max(best, v) : std::min(best, v);
                }
                y[(size_t)r * n + c] = (uint8_t)best;
            }
        return y;
    };
    RunLimits lim = Limits();
    lim.as = 48LL << 20;
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "OPENING" : "CLOSING");
        RunResult z = Zentak(std::string(open ? "OPENING" : "CLOSING") + " a.tif o.tif se END",
                             lim);
        EXPECT_EQ(z.status, 0) << z.out;
        EXPECT_TRUE(EndsWith(z.out, "\nSaving the output image\nEND")) << z.out;
        uint32_t cols = 0, rows = 0;
        std::vector<uint8_t> got;
        ASSERT_TRUE(ReadGrayTiff(dir / "o.tif", &cols, &rows, &got));
        EXPECT_EQ(cols, (uint32_t)n);
        EXPECT_EQ(rows, (uint32_t)n);
        EXPECT_TRUE(got == pass(pass(in, !open), open)) << "the result differs";
    }
}

// The outputs written band by band as they are made hold no picture of their
// own: SAMPLING, THRESHOLD and COMPLEMENT need their input and a few bands of
// rows (SAMPLING held a quarter picture more when its result was whole), ID
// its input.  One thread, so that no thread's stack counts here.
TEST_F(Limit, StreamedOutputsHoldOnlyTheirInput)
{
    if (!ZOV_LIMITS_ADDRESS_SPACE)
        GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
    const uint32_t n = 6000;
    std::vector<uint8_t> px((size_t)n * n);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint8_t)(i * 2654435761u >> 24);
    WriteGrayTiff(dir / "a.tif", n, n, px, 64);
    struct Case {
        const char *control;
        uint32_t size;  // of the output
        uint8_t (*want)(uint8_t in);
    };
    static const Case cases[] = {
        {"SAMPLING a.tif o.tif END", n / 2, nullptr},
        {"THRESHOLD a.tif o.tif 99 END", n, [](uint8_t v) { return (uint8_t)(v > 99 ? 255 : 0); }},
        {"COMPLEMENT a.tif o.tif END", n, [](uint8_t v) { return (uint8_t)(255 - v); }},
        {"ID a.tif o.tif END", n, [](uint8_t v) { return v; }},
    };
    setenv("ZOV_THREADS", "1", 1);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.control);
        RunLimits lim = Limits();
        lim.as = (16LL << 20) + (long long)(1.08 * n * n);  // SAMPLING's old 1.25 does not fit
        RunResult z = Zentak(k.control, lim);
        EXPECT_EQ(z.status, 0) << z.out;
        if (z.status != 0)
            continue;
        uint32_t cols = 0, rows = 0;
        std::vector<uint8_t> got;
        ASSERT_TRUE(ReadGrayTiff(dir / "o.tif", &cols, &rows, &got));
        ASSERT_EQ(cols, k.size);
        ASSERT_EQ(rows, k.size);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t c = 0; c < cols; c++) {
                uint8_t want = k.want ? k.want(px[(size_t)r * n + c])
                                      : px[(size_t)2 * r * n + 2 * c];
                ASSERT_EQ(got[(size_t)r * cols + c], want) << "row " << r << " col " << c;
            }
        remove((dir / "o.tif").c_str());
    }
    unsetenv("ZOV_THREADS");
}

}  // namespace
