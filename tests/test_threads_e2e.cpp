// Every program at every number of threads, end to end: each run of a table
// of control files with ZOV_THREADS=2, 3, 7 and 16 leaves exactly what the run
// with ZOV_THREADS=1 leaves (its status, its transcript and stderr, the log
// and every output file byte for byte), on pictures of 1 x 1, 1 x N, N x 1, a
// few hundred pixels each way and one of several bands of rows, for every
// request of zentak, fennick and both samplers, and for runs that fail (an
// input that cannot be read, inputs of different sizes, a subtraction whose
// first failing pixel decides its message).  The one-thread outputs are held
// against the operators' definitions worked out here (morph_reference.h), so
// that the outputs written band by band are the operators' whole pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "morph_reference.h"
#include "testutil.h"

namespace {

const int kCounts[] = {2, 3, 7, 16};

// The pictures of the fixtures: for every size tag X, pX (the first input),
// qX (a second one), hX (pX minus a quarter of itself, so that 3 (pX - hX)
// stays within 0..255), sX (a defect picture: 255 background, a few defects).
struct SizeTag {
    const char *tag;
    uint32_t w, h;
};
const SizeTag kSizes[] = {
    {"A", 1, 1},       // one pixel
    {"B", 1, 61},      // one column
    {"C", 61, 1},      // one row
    {"D", 301, 263},   // a few hundred each way: one band of rows
    {"E", 2100, 300},  // bands of 128 rows, the last one short
};

Gray Random(uint32_t w, uint32_t h, uint32_t seed)
{
    std::mt19937 rng(seed);
    Gray g{w, h, std::vector<uint8_t>((size_t)w * h)};
    for (uint8_t &p : g.px)
        p = (uint8_t)(rng() % 256);
    return g;
}

Gray Quartered(const Gray &p)
{
    Gray h = p;
    for (uint8_t &v : h.px)
        v = (uint8_t)(v - v / 4);
    return h;
}

// Few defects (EVALUATION's trace grows with the square of its lists), some
// of them of two pixels.
Gray Defects(uint32_t w, uint32_t h, uint32_t seed)
{
    std::mt19937 rng(seed);
    Gray g{w, h, std::vector<uint8_t>((size_t)w * h, 255)};
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < w; c++)
            if (r % 53 == 5 && c % 67 < 2 + rng() % 2)
                g.px[(size_t)r * w + c] = (uint8_t)(rng() % 255);
    return g;
}

// A small function and one taller than every picture and than a band.
const char kSmall[] = "0 0 0\n1 0 7\n-1 1 3\n0 -1 12\n2 2 -5\n";
const char kTall[] = "0 0 0\n0 150 4\n0 -150 9\n1 -310 2\n0 320 1\n3 77 -6\n-2 -140 0\n";

std::vector<Point> Points(const char *text)
{
    std::vector<Point> fs;
    std::istringstream in(text);
    Point p;
    while (in >> p.x >> p.y >> p.v)
        fs.push_back(p);
    return fs;
}

void Put(const TempDir &dir, const std::string &name, const Gray &g)
{
    WriteGrayTiff(dir / name, g.w, g.h, g.px, 17);  // strips that do not divide the bands
}

void MakeFixtures(const TempDir &dir)
{
    uint32_t seed = 1;
    for (const SizeTag &s : kSizes) {
        Gray p = Random(s.w, s.h, seed++);
        Put(dir, std::string("p") + s.tag, p);
        Put(dir, std::string("q") + s.tag, Random(s.w, s.h, seed++));
        Put(dir, std::string("h") + s.tag, Quartered(p));
        Put(dir, std::string("s") + s.tag, Defects(s.w, s.h, seed++));
    }
    WriteRawTiff(dir / "bin", 9, 3, 1, 1, PHOTOMETRIC_MINISBLACK, std::vector<uint8_t>(6, 0xA5));
    WriteRawTiff(dir / "rgb", 3, 2, 8, 3, PHOTOMETRIC_RGB,
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    WriteFile(dir / "se", kSmall);
    WriteFile(dir / "tall", kTall);

    // The subtractions whose first failing pixel decides: rows 0 .. 299 of
    // 2100 columns, a = b but for the pixels named (each of two failures in
    // a band of its own, and two in one row).
    Gray a{2100, 300, std::vector<uint8_t>((size_t)2100 * 300, 100)}, neg = a, over = a, same = a;
    neg.px[(size_t)100 * 2100 + 5] = 101;     // row 100: a < b
    neg.px[(size_t)250 * 2100 + 7] = 0;       // row 250: 3 x 100 overflows
    over.px[(size_t)150 * 2100 + 2000] = 0;   // row 150: overflow first
    over.px[(size_t)280 * 2100 + 3] = 101;    // row 280: a < b
    same.px[(size_t)130 * 2100 + 900] = 101;  // one row: a < b after an overflow
    same.px[(size_t)130 * 2100 + 10] = 0;
    Put(dir, "ma", a);
    Put(dir, "mneg", neg);
    Put(dir, "mover", over);
    Put(dir, "msame", same);
    // A TIFF cut short: its strips past the cut cannot be read.
    Put(dir, "cut", Random(400, 300, 99));
    std::string whole = ReadFile(dir / "cut");
    WriteFile(dir / "cut", whole.substr(0, whole.size() / 2));
}

enum Prog { ZENTAK, FENNICK, TETRAN, DUALAN };

const char *Exe(Prog p)
{
    switch (p) {
    case ZENTAK: return ZENTAK_EXE;
    case FENNICK: return FENNICK_EXE;
    case TETRAN: return TETRAN_EXE;
    default: return DUALAN_EXE;
    }
}

// What a run leaves: its status, console and stderr, and every file of its
// directory by name (the fixtures, the log, the outputs).
struct Left {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> files;
};

Left RunAt(Prog prog, const std::string &control, const char *threads)
{
    TempDir dir;
    MakeFixtures(dir);
    WriteFile(dir / "k", control);
    RunResult r = RunProgram(Exe(prog), {"k"}, dir.path, [threads] {
        setenv("ZOV_THREADS", threads, 1);
        alarm(120);  // a guard: a run that hangs ends (status -1) instead of the test
    });
    Left left{r.status, r.out, r.err, {}};
    for (const std::string &name : ListDir(dir.path)) {
        struct stat st;
        if (stat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            left.files[name] = ReadFile(dir / name);
    }
    return left;
}

struct Case {
    const char *label;
    Prog prog;
    std::string control;
    int status;          // of every run
    std::string ending;  // how the transcript ends
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.label;
}

// One control file running every zentak request on the pictures of tag X.
std::string AllRequests(const std::string &x, bool halves)
{
    std::string p = "p" + x, q = "q" + x, h = "h" + x, s = "s" + x;
    std::string c = "DILATION " + p + " dil se EROSION " + p + " ero se OPENING " + p +
                    " open se CLOSING " + p + " close se DILATION " + p + " dilt tall EROSION " +
                    p + " erot tall OPENING " + p + " opent tall CLOSING " + p +
                    " closet tall MAXIMUM " + p + " " + q + " max MINIMUM " + p + " " + q +
                    " min MFSUBTRACTION " + p + " " + h + " mfs 3 THRESHOLD " + p +
                    " thr 100 COMPLEMENT " + p + " comp ";
    if (halves)
        c += "SAMPLING " + p + " samp ";
    c += "RECONSTRUCTION " + p + " rec BLOCKING " + p + " blk RECGRAY " + p + " " + h +
         " recg SEGMENTATION " + s + " " + p + " list EVALUATION list list vals ID " + p +
         " id ID bin idbin ID rgb idrgb END";
    return c;
}

const std::string P12 = "0.5\n-0.3\n0.2\n0.1\n0.4\n-0.2\n-0.1\n0.3\n0.25\n0.05\n-0.4\n0.15\n";
const std::string P3 = "0.4\n0.3\n-0.2\n";

std::string SamplerRecords()
{
    std::string c;
    int k = 0;
    for (const SizeTag &s : kSizes) {
        c += std::string("p") + s.tag + "\nout" + s.tag + "\n" + std::to_string(11 + k) + "\n" +
             std::to_string(23 + k) + "\n" + std::to_string(37 + k) + "\n";
        k++;
    }
    return c + "FINISH\n";
}

std::vector<Case> Cases()
{
    std::vector<Case> c;
    for (const SizeTag &s : kSizes) {
        bool halves = s.w >= 2 && s.h >= 2;
        c.push_back({s.tag, ZENTAK, AllRequests(s.tag, halves), 0, "\nEND"});
        std::string x = s.tag;
        c.push_back({s.tag, FENNICK, "p" + x + " h" + x + " rec", 0, "\nSaving the output image"});
    }
    c.push_back({"tetran", TETRAN, P12 + SamplerRecords(), 1, "FINISH"});
    c.push_back({"dualan", DUALAN, P3 + SamplerRecords(), 1, "FINISH"});
    // Runs that fail, alike at every count.
    c.push_back({"input cut short", ZENTAK, "ID pD o1 DILATION cut o2 se END", 1,
                 "\nError reading the input cut file"});
    c.push_back({"input missing", ZENTAK, "THRESHOLD none o 3 END", 1,
                 "\nError reading the input none file"});
    c.push_back({"inputs of different sizes", ZENTAK, "MAXIMUM pE pD o END", 1,
                 "\nThe input pD file (301 x 263) differs in size from the first input "
                 "(2100 x 300)"});
    c.push_back({"one pixel cannot be halved", ZENTAK, "SAMPLING pA o END", 1,
                 "\nThe input pA file has fewer than two columns or rows and cannot be halved"});
    c.push_back({"negative before overflow", ZENTAK, "MFSUBTRACTION ma mneg o 3 END", 1,
                 "\n Incorrect subtraction of images\n"});
    c.push_back({"overflow before negative", ZENTAK, "MFSUBTRACTION ma mover o 3 END", 1,
                 "\n Magnification factor is too high\n"});
    c.push_back({"overflow first in its row", ZENTAK, "MFSUBTRACTION ma msame o 3 END", 1,
                 "\n Magnification factor is too high\n"});
    c.push_back(
        {"fennick input cut short", FENNICK, "cut cut o", 1, "\nError reading the input cut file"});
    c.push_back({"tetran input cut short", TETRAN, P12 + "pD\no1\n1\n2\n3\ncut\no2\n1\n2\n3\n", 2,
                 "\nError reading the input cut file"});
    return c;
}

class Threads : public ::testing::TestWithParam<Case> {};

// The output `name` of a run, as a picture.
Gray Output(const Left &left, const std::string &name)
{
    TempDir dir;
    auto it = left.files.find(name);
    EXPECT_NE(it, left.files.end()) << name;
    Gray g;
    if (it == left.files.end())
        return g;
    WriteFile(dir / "o", it->second);
    EXPECT_TRUE(ReadGrayTiff(dir / "o", &g.w, &g.h, &g.px)) << name;
    return g;
}

Gray Map(const Gray &a, const Gray &b, int (*f)(int, int))
{
    Gray out = a;
    for (size_t i = 0; i < a.px.size(); i++)
        out.px[i] = (uint8_t)f(a.px[i], b.px[i]);
    return out;
}

// The one-thread outputs of a zentak run of every request, against the
// definitions of the operators.
void CheckOutputs(const Left &left, const SizeTag &s)
{
    TempDir dir;
    MakeFixtures(dir);
    Gray p, q, h;
    ASSERT_TRUE(ReadGrayTiff(dir / (std::string("p") + s.tag), &p.w, &p.h, &p.px));
    ASSERT_TRUE(ReadGrayTiff(dir / (std::string("q") + s.tag), &q.w, &q.h, &q.px));
    ASSERT_TRUE(ReadGrayTiff(dir / (std::string("h") + s.tag), &h.w, &h.h, &h.px));
    auto same = [](const Gray &got, const Gray &want, const char *what) {
        EXPECT_EQ(got.w, want.w) << what;
        EXPECT_EQ(got.h, want.h) << what;
        EXPECT_TRUE(got.px == want.px) << what;
    };
    std::vector<Point> small = Points(kSmall), tall = Points(kTall);
    same(Output(left, "dil"), Plain(p, small, true), "DILATION");
    same(Output(left, "ero"), Plain(p, small, false), "EROSION");
    same(Output(left, "open"), OpenClose(p, small, true), "OPENING");
    same(Output(left, "close"), OpenClose(p, small, false), "CLOSING");
    same(Output(left, "dilt"), Plain(p, tall, true), "DILATION tall");
    same(Output(left, "erot"), Plain(p, tall, false), "EROSION tall");
    same(Output(left, "opent"), OpenClose(p, tall, true), "OPENING tall");
    same(Output(left, "closet"), OpenClose(p, tall, false), "CLOSING tall");
    same(Output(left, "max"), Map(p, q, [](int a, int b) { return std::max(a, b); }), "MAXIMUM");
    same(Output(left, "min"), Map(p, q, [](int a, int b) { return std::min(a, b); }), "MINIMUM");
    same(Output(left, "mfs"), Map(p, h, [](int a, int b) { return 3 * (a - b); }), "MFSUB");
    same(Output(left, "thr"), Map(p, p, [](int a, int) { return a > 100 ? 255 : 0; }), "THRESHOLD");
    same(Output(left, "comp"), Map(p, p, [](int a, int) { return 255 - a; }), "COMPLEMENT");
    same(Output(left, "id"), p, "ID");
    Gray rec{2 * p.w, 2 * p.h, std::vector<uint8_t>((size_t)4 * p.w * p.h, 0)}, blk = rec;
    for (uint32_t r = 0; r < rec.h; r++)
        for (uint32_t c = 0; c < rec.w; c++) {
            uint8_t v = (uint8_t)p.at((int)(r / 2), (int)(c / 2));
            blk.px[(size_t)r * rec.w + c] = v;
            rec.px[(size_t)r * rec.w + c] = r % 2 || c % 2 ? 0 : v;
        }
    same(Output(left, "rec"), rec, "RECONSTRUCTION");
    same(Output(left, "blk"), blk, "BLOCKING");
    if (s.w >= 2 && s.h >= 2) {
        Gray half{p.w / 2, p.h / 2, {}};
        for (uint32_t r = 0; r < half.h; r++)
            for (uint32_t c = 0; c < half.w; c++)
                half.px.push_back((uint8_t)p.at((int)(2 * r), (int)(2 * c)));
        same(Output(left, "samp"), half, "SAMPLING");
    }
}

TEST_P(Threads, EveryCountLeavesWhatOneThreadLeaves)
{
    const Case &k = GetParam();
    Left one = RunAt(k.prog, k.control, "1");
    EXPECT_EQ(one.status, k.status) << one.out;
    ASSERT_GE(one.out.size(), k.ending.size()) << one.out;
    EXPECT_EQ(one.out.substr(one.out.size() - k.ending.size()), k.ending) << one.out;
    if (k.prog == ZENTAK && k.status == 0)
        for (const SizeTag &s : kSizes)
            if (k.label == std::string(s.tag))
                CheckOutputs(one, s);
    if (k.prog == FENNICK && k.status == 0) {
        // fennick's reconstruction is RECGRAY's.
        Left z = RunAt(ZENTAK, std::string("RECGRAY p") + k.label + " h" + k.label + " o END", "1");
        EXPECT_EQ(z.status, 0) << z.out;
        EXPECT_TRUE(Output(one, "rec").px == Output(z, "o").px);
    }
    for (int n : kCounts) {
        SCOPED_TRACE("ZOV_THREADS=" + std::to_string(n));
        Left got = RunAt(k.prog, k.control, std::to_string(n).c_str());
        EXPECT_EQ(got.status, one.status);
        EXPECT_EQ(got.out, one.out);
        EXPECT_EQ(got.err, one.err);
        EXPECT_EQ(got.files.size(), one.files.size());
        for (const auto &f : one.files) {
            auto it = got.files.find(f.first);
            ASSERT_NE(it, got.files.end()) << f.first;
            EXPECT_TRUE(it->second == f.second) << f.first << " differs";
        }
    }
}

std::string Name(const ::testing::TestParamInfo<Case> &info)
{
    static const char *progs[] = {"zentak", "fennick", "tetran", "dualan"};
    std::string s = std::string(progs[info.param.prog]) + "_";
    for (const char *p = info.param.label; *p; p++)
        s += isalnum((unsigned char)*p) ? *p : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Table, Threads, ::testing::ValuesIn(Cases()), Name);

// Unset, ZOV_THREADS leaves the run to the CPUs of the affinity mask: the
// same bytes again (here on the largest pictures).
TEST(ThreadsUnset, LeaveWhatOneThreadLeaves)
{
    std::string control = AllRequests("E", true);
    Left one = RunAt(ZENTAK, control, "1");
    TempDir dir;
    MakeFixtures(dir);
    WriteFile(dir / "k", control);
    RunResult r = RunProgram(ZENTAK_EXE, {"k"}, dir.path, [] { unsetenv("ZOV_THREADS"); });
    EXPECT_EQ(r.status, one.status);
    EXPECT_EQ(r.out, one.out);
    for (const auto &f : one.files)
        EXPECT_TRUE(ReadFile(dir / f.first) == f.second) << f.first;
}

}  // namespace
