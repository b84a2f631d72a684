// The shipped defect-detection study (examples/study.sh) end to end: it runs
// against the built dualan and zentak, and every picture, list and the score are
// worked out here independently from the shipped pictures and control files
// (the field's draws from the congruential definition, the closing from the
// dilation and erosion formulas, the lists by a plain flood fill).  Two runs must
// agree byte for byte, and the source tree must gain nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

#if defined(ZENTAK_EXE) && defined(DUALAN_EXE)

namespace {

const std::string kExamples = std::string(SOURCE_DIR) + "/examples";

// A gray picture read with libtiff.
struct Gray {
    uint32_t cols = 0, rows = 0;
    std::vector<uint8_t> px;
    int at(int r, int c) const { return px[(size_t)r * cols + c]; }
};

Gray Load(const std::string &path)
{
    Gray g;
    EXPECT_TRUE(ReadGrayTiff(path, &g.cols, &g.rows, &g.px)) << path;
    return g;
}

// ---- The two-level field, from its definition ---------------------------------

struct Gen {
    int64_t a, b, c;
    double Next()
    {
        a = a * 171 % 30269;
        b = b * 172 % 30307;
        c = c * 170 % 30323;
        float f = (float)((double)a / 30269 + (double)b / 30307 + (double)c / 30323);
        return (double)(f - (float)(int)f);
    }
};

struct Record {
    std::string in, out;
    int z1, z2, z3;
};

struct FieldFile {
    double alpha = 0, beta5 = 0, beta3 = 0;
    std::vector<Record> records;
};

// The first word of every non-blank line: three parameters, then five-line
// records up to FINISH.
FieldFile ReadFieldFile(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream lines(text);
    std::string line, word;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        if (words >> word)
            v.push_back(word);
    }
    FieldFile f;
    EXPECT_GE(v.size(), 4u);
    f.alpha = std::stod(v[0]);
    f.beta5 = std::stod(v[1]);
    f.beta3 = std::stod(v[2]);
    size_t i = 3;
    while (i < v.size() && v[i] != "FINISH") {
        EXPECT_LE(i + 5, v.size());
        f.records.push_back({v[i], v[i + 1], std::stoi(v[i + 2]), std::stoi(v[i + 3]),
                             std::stoi(v[i + 4])});
        i += 5;
    }
    return f;
}

// One record: every pixel, in column-major order, is black with probability
// 1 / (1 + exp(beta5 N5 + alpha + beta3 N3)), the counts taken on the torus among
// the white pixels of the input with the pixel itself counted white.
Gray Sample(const Gray &in, const FieldFile &f, const Record &rec)
{
    int C = in.cols, R = in.rows;
    auto white = [&](int c, int r, int c0, int r0) {
        c = (c + C) % C;
        r = (r + R) % R;
        return (c == c0 && r == r0) || in.at(r, c) == 255;
    };
    Gray out = in;
    Gen g{rec.z1, rec.z2, rec.z3};
    for (int c = 0; c < C; c++)
        for (int r = 0; r < R; r++) {
            int n5 = 0, n3 = 0;
            const int centres[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            for (auto &q : centres) {
                int x = c + q[0], y = r + q[1];
                n5 += white(x, y, c, r) && white(x - 1, y, c, r) && white(x + 1, y, c, r) &&
                      white(x, y - 1, c, r) && white(x, y + 1, c, r);
            }
            for (int d = -1; d <= 1; d++)
                n3 += white(c + d - 1, r, c, r) && white(c + d, r, c, r) &&
                      white(c + d + 1, r, c, r);
            double e = f.beta5 * n5 + f.alpha + f.beta3 * n3;
            double p0 = 1 / (1 + std::exp(e));
            out.px[(size_t)r * C + c] = g.Next() < p0 ? 0 : 255;
        }
    return out;
}

// ---- Structuring function and closing ------------------------------------------

struct Point {
    int x, y, v;
};

// The nonzero pixels of a picture, x to the right of and y above the bottom-left
// corner of their bounding box.
std::vector<Point> PointsOf(const Gray &se)
{
    int top = -1, bottom = -1, left = -1;
    for (int r = 0; r < (int)se.rows; r++)
        for (int c = 0; c < (int)se.cols; c++)
            if (se.at(r, c)) {
                if (top < 0)
                    top = r;
                bottom = r;
                if (left < 0 || c < left)
                    left = c;
            }
    std::vector<Point> p;
    for (int r = bottom; r >= top && top >= 0; r--)
        for (int c = 0; c < (int)se.cols; c++)
            if (se.at(r, c))
                p.push_back({c - left, bottom - r, se.at(r, c)});
    return p;
}

// Closing by the points: dilation max(f(r + y, c - x) + v), then erosion
// min(d(r - y, c + x) - v), sources outside the picture left out, no clamping
// between the passes; the result clamped to 0..255.
Gray Closing(const Gray &f, const std::vector<Point> &se)
{
    int C = f.cols, R = f.rows, hi = -255, lo = 511;
    std::vector<int> d((size_t)C * R);
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            int m = -255;
            for (auto &p : se) {
                int sr = r + p.y, sc = c - p.x;
                if (sr >= 0 && sr < R && sc >= 0 && sc < C)
                    m = std::max(m, f.at(sr, sc) + p.v);
            }
            d[(size_t)r * C + c] = m;
            hi = std::max(hi, m);
        }
    Gray out = f;
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            int m = 511;
            for (auto &p : se) {
                int sr = r - p.y, sc = c + p.x;
                if (sr >= 0 && sr < R && sc >= 0 && sc < C)
                    m = std::min(m, d[(size_t)sr * C + sc] - p.v);
            }
            lo = std::min(lo, m);
            out.px[(size_t)r * C + c] = (uint8_t)std::min(255, std::max(0, m));
        }
    // The extended range holds -255..510 exactly, so the programs' passes agree
    // with these unbounded ones as long as the values stay inside it.
    EXPECT_LE(hi, 510);
    EXPECT_GE(lo, -255);
    return out;
}

// ---- Defect lists ---------------------------------------------------------------

struct Entry {
    int row, col, number, measure;
};

// The entries of a defect list after its header (an empty line, the header line
// and two more line ends).
std::vector<Entry> ReadList(const std::string &text)
{
    const std::string header = "\nRow    Column           Defect No     Defectiveness Measure\n\n";
    EXPECT_EQ(text.compare(0, header.size(), header), 0) << "header of a defect list";
    std::vector<Entry> e;
    std::istringstream in(text.substr(header.size()));
    Entry x;
    while (in >> x.row >> x.col >> x.number >> x.measure)
        e.push_back(x);
    EXPECT_TRUE(in.eof()) << "a defect list holds something that is no entry";
    return e;
}

// Checks a list against a defect picture: its entries are the pixels below 255
// off the first and last rows and columns, in row-major order, with the measure
// picture's value, and its defect numbers split them exactly as the 8-connected
// flood fill does.  Returns the pixel indices.
std::set<size_t> CheckList(const std::vector<Entry> &list, const Gray &defects,
                           const Gray &measure, const char *what)
{
    int C = defects.cols, R = defects.rows;
    auto inner = [&](int r, int c) {
        return r >= 1 && r < R - 1 && c >= 1 && c < C - 1 && defects.at(r, c) < 255;
    };
    std::vector<int> component((size_t)C * R, -1);
    int ncomp = 0;
    std::vector<Entry> expected;
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            if (!inner(r, c))
                continue;
            expected.push_back({r, c, 0, measure.at(r, c)});
            if (component[(size_t)r * C + c] >= 0)
                continue;
            std::vector<std::pair<int, int>> stack{{r, c}};
            component[(size_t)r * C + c] = ncomp;
            while (!stack.empty()) {
                auto [pr, pc] = stack.back();
                stack.pop_back();
                for (int dr = -1; dr <= 1; dr++)
                    for (int dc = -1; dc <= 1; dc++) {
                        int qr = pr + dr, qc = pc + dc;
                        if (inner(qr, qc) && component[(size_t)qr * C + qc] < 0) {
                            component[(size_t)qr * C + qc] = ncomp;
                            stack.push_back({qr, qc});
                        }
                    }
            }
            ncomp++;
        }
    std::set<size_t> pixels;
    EXPECT_EQ(list.size(), expected.size()) << what;
    if (list.size() != expected.size())
        return pixels;
    std::map<int, int> comp_of_number, number_of_comp;
    for (size_t i = 0; i < list.size(); i++) {
        const Entry &e = list[i];
        if (e.row != expected[i].row || e.col != expected[i].col) {
            ADD_FAILURE() << what << " entry " << i << " is (" << e.row << ", " << e.col
                          << "), the picture gives (" << expected[i].row << ", "
                          << expected[i].col << ")";
            return {};
        }
        EXPECT_EQ(e.measure, expected[i].measure) << what << " entry " << i;
        int k = component[(size_t)e.row * C + e.col];
        auto a = comp_of_number.emplace(e.number, k).first;
        auto b = number_of_comp.emplace(k, e.number).first;
        EXPECT_EQ(a->second, k) << what << ": defect " << e.number << " spans two defects";
        EXPECT_EQ(b->second, e.number) << what << ": one defect has two numbers";
        pixels.insert((size_t)e.row * C + e.col);
    }
    EXPECT_EQ((int)comp_of_number.size(), ncomp) << what;
    return pixels;
}

RunResult RunStudy(const std::string &out, const std::string &cwd)
{
    return RunProgram("/bin/sh", {kExamples + "/study.sh", out, ZENTAK_EXE, DUALAN_EXE}, cwd);
}

const std::vector<std::string> kShipped = {"defect.tif", "disk.tif", "find-defects.txt",
                                           "start.tif", "weave.txt"};

TEST(ExampleStudy, EveryOutputAsWorkedOutAndTheScore)
{
    TempDir tmp;
    RunResult run = RunStudy(tmp / "out", tmp.path);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::string out = tmp / "out";

    // Exactly these files, no temporary file left behind.
    std::vector<std::string> names = kShipped;
    for (const char *n : {"closed.tif", "defective.tif", "disk.s", "dualan.res",
                          "find-defects.console", "found.lst", "found.tif", "reference.lst",
                          "score.val", "weave.console", "zentak.res"})
        names.push_back(n);
    for (int k = 1; k <= 8; k++)
        names.push_back("weave" + std::to_string(k) + ".tif");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListDir(out), names);

    // The texture, record by record, each record's output the next one's input.
    FieldFile field = ReadFieldFile(ReadFile(kExamples + "/weave.txt"));
    ASSERT_EQ(field.records.size(), 8u);
    Gray pic = Load(kExamples + "/start.tif");
    ASSERT_EQ(field.records[0].in, "start.tif");
    for (size_t k = 0; k < field.records.size(); k++) {
        if (k > 0) {
            ASSERT_EQ(field.records[k].in, field.records[k - 1].out);
        }
        pic = Sample(pic, field, field.records[k]);
        Gray got = Load(out + "/" + field.records[k].out);
        ASSERT_EQ(got.cols, pic.cols);
        ASSERT_EQ(got.rows, pic.rows);
        ASSERT_TRUE(got.px == pic.px) << field.records[k].out;
    }
    ASSERT_EQ(field.records.back().out, "weave8.tif");

    // The defects put in by MINIMUM.
    Gray defect = Load(kExamples + "/defect.tif");
    ASSERT_EQ(defect.cols, pic.cols);
    ASSERT_EQ(defect.rows, pic.rows);
    Gray defective = pic;
    for (size_t i = 0; i < pic.px.size(); i++)
        defective.px[i] = std::min(pic.px[i], defect.px[i]);
    EXPECT_TRUE(Load(out + "/defective.tif").px == defective.px);

    // The closing by the disk and the threshold at 127.
    std::vector<Point> disk = PointsOf(Load(kExamples + "/disk.tif"));
    ASSERT_EQ(disk.size(), 37u);  // rows of 3, 5, 7, 7, 7, 5, 3 pixels
    std::string s;
    for (auto &p : disk)
        s += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.v) + "\n";
    EXPECT_EQ(ReadFile(out + "/disk.s"), s);
    Gray closed = Closing(defective, disk);
    EXPECT_TRUE(Load(out + "/closed.tif").px == closed.px);
    Gray found = closed;
    for (auto &v : found.px)
        v = v > 127 ? 255 : 0;
    EXPECT_TRUE(Load(out + "/found.tif").px == found.px);

    // Both lists, by flood fill of the pictures they were segmented from.
    std::set<size_t> ref = CheckList(ReadList(ReadFile(out + "/reference.lst")), defect,
                                     defect, "reference.lst");
    std::set<size_t> got = CheckList(ReadList(ReadFile(out + "/found.lst")), found, closed,
                                     "found.lst");
    ASSERT_FALSE(ref.empty());

    // The score: 10000 x common / either, truncated.  Each defect is a union of
    // whole disks, so the closing keeps every one of its pixels: all of the
    // reference is found, and what lowers the score is only texture that touches
    // the defects.  The study must show the defects clearly found: above 9000.
    size_t common = 0;
    for (size_t p : ref)
        common += got.count(p);
    EXPECT_EQ(common, ref.size()) << "a reference pixel was not found";
    long score = (long)(10000 * common / (ref.size() + got.size() - common));
    char line[64];
    std::snprintf(line, sizeof line, "%e\n", (double)score);
    EXPECT_EQ(ReadFile(out + "/score.val"), line);
    EXPECT_GT(score, 9000);

    // The study names the score on its last line, and the tutorial quotes it.
    std::string score_text(line, strlen(line) - 1);
    EXPECT_NE(run.out.find("\nScore: " + score_text + " "), std::string::npos) << run.out;
    EXPECT_NE(ReadFile(std::string(SOURCE_DIR) + "/README.md").find(score_text),
              std::string::npos)
        << "README.md does not quote the study's score " << score_text;
}

TEST(ExampleStudy, TwoRunsAgreeByteForByteAndTheSourceTreeGainsNothing)
{
    std::vector<std::string> before = ListDir(kExamples);
    TempDir tmp;
    ASSERT_EQ(RunStudy(tmp / "a", tmp.path).status, 0);
    ASSERT_EQ(RunStudy("b", tmp.path).status, 0);  // a relative output directory
    std::vector<std::string> a = ListDir(tmp / "a"), b = ListDir(tmp / "b");
    ASSERT_EQ(a, b);
    for (const std::string &name : a)
        EXPECT_TRUE(ReadFile(tmp / "a/" + name) == ReadFile(tmp / "b/" + name)) << name;
    EXPECT_EQ(ListDir(kExamples), before);
    for (const std::string &name : a) {
        if (std::find(kShipped.begin(), kShipped.end(), name) == kShipped.end()) {
            EXPECT_FALSE(FileExists(kExamples + "/" + name)) << name;
        }
    }
}

TEST(ExampleStudy, RefusesAnOutputDirectoryThatIsNotEmpty)
{
    TempDir tmp;
    WriteFile(tmp / "keep.txt", "mine\n");
    RunResult run = RunStudy(tmp.path, tmp.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is not empty"), std::string::npos) << run.err;
    EXPECT_EQ(ListDir(tmp.path), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(ReadFile(tmp / "keep.txt"), "mine\n");
}

}  // namespace

#endif
