// The shipped defect-detection study (examples/study.sh) end to end: it runs
// against the built dualan, tetran, zentak and fennick, and every picture, list
// and score are worked out here independently from the shipped pictures and
// control files (both fields' draws from the congruential definition, the
// closings from the dilation and erosion formulas, the hysteresis from the
// plain definition of the reconstruction, the lists by a plain flood fill).  Two
// runs must agree byte for byte, and the source tree must gain nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "refgen.h"
#include "testutil.h"

#if defined(ZENTAK_EXE) && defined(DUALAN_EXE) && defined(TETRAN_EXE) && defined(FENNICK_EXE)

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

// ---- The two fields, from their definitions --------------------------------------

struct Record {
    std::string in, out;
    int z1, z2, z3;
};

// The parameters of one level: its alpha and the weights of its cross and
// segment counts.  The two-level sampler has one (white), the four-level one four.
struct Level {
    double alpha, beta5, beta3;
};

struct FieldFile {
    std::vector<Level> levels;
    std::vector<Record> records;
};

// The first word of every non-blank line: three parameters per level, then
// five-line records up to FINISH.
FieldFile ReadFieldFile(const std::string &text, int nlevels)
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
    size_t i = 0;
    EXPECT_GE(v.size(), 3u * nlevels + 1);
    for (int l = 0; l < nlevels && i + 3 <= v.size(); l++, i += 3)
        f.levels.push_back({std::stod(v[i]), std::stod(v[i + 1]), std::stod(v[i + 2])});
    while (i < v.size() && v[i] != "FINISH") {
        EXPECT_LE(i + 5, v.size());
        if (i + 5 > v.size())
            break;
        f.records.push_back(
            {v[i], v[i + 1], std::stoi(v[i + 2]), std::stoi(v[i + 3]), std::stoi(v[i + 4])});
        i += 5;
    }
    return f;
}

// Cross and segment counts at (c, r) of the pixels whose value satisfies `in`,
// on the torus, the pixel (c, r) itself counted as satisfying it.
template <class In>
void Counts(const Gray &pic, In in, int c, int r, int *n5, int *n3)
{
    int C = pic.cols, R = pic.rows;
    auto set = [&](int x, int y) {
        x = (x + C) % C;
        y = (y + R) % R;
        return (x == c && y == r) || in(pic.at(y, x));
    };
    const int centres[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    *n5 = *n3 = 0;
    for (auto &q : centres) {
        int x = c + q[0], y = r + q[1];
        *n5 += set(x, y) && set(x - 1, y) && set(x + 1, y) && set(x, y - 1) && set(x, y + 1);
    }
    for (int d = -1; d <= 1; d++)
        *n3 += set(c + d - 1, r) && set(c + d, r) && set(c + d + 1, r);
}

// One record of the two-level field: every pixel, in column-major order, is
// black with probability 1 / (1 + exp(beta5 N5 + alpha + beta3 N3)), the counts
// taken among the white (255) pixels of the input.
Gray SampleTwo(const Gray &in, const FieldFile &f, const Record &rec)
{
    const Level &w = f.levels[0];
    Gray out = in;
    RefGen g{rec.z1, rec.z2, rec.z3};
    for (int c = 0; c < (int)in.cols; c++)
        for (int r = 0; r < (int)in.rows; r++) {
            int n5, n3;
            Counts(
                in, [](int v) { return v == 255; }, c, r, &n5, &n3);
            double e = w.beta5 * n5 + w.alpha + w.beta3 * n3;
            double p0 = 1 / (1 + std::exp(e));
            out.px[(size_t)r * in.cols + c] = g.Next() < p0 ? 0 : 255;
        }
    return out;
}

// One record of the four-level field: level l (value 85 l; values other than 0,
// 85 and 170 are level 3) weighs w_l = exp(beta5_l N5_l + alpha_l + beta3_l N3_l)
// with the counts of the input's level-l pixels; S = w0 + w1 + w2 + w3,
// C0 = w0 / S, C_l = w_l / S + C_(l-1); one draw u per pixel in column-major
// order, the first level with u < C_l (strictly), else level 3.
Gray SampleFour(const Gray &in, const FieldFile &f, const Record &rec)
{
    auto level = [](int v) { return v == 0 ? 0 : v == 85 ? 1 : v == 170 ? 2 : 3; };
    Gray out = in;
    RefGen g{rec.z1, rec.z2, rec.z3};
    for (int c = 0; c < (int)in.cols; c++)
        for (int r = 0; r < (int)in.rows; r++) {
            double w[4];
            for (int l = 0; l < 4; l++) {
                int n5, n3;
                Counts(
                    in, [&](int v) { return level(v) == l; }, c, r, &n5, &n3);
                const Level &p = f.levels[l];
                w[l] = std::exp(p.beta5 * n5 + p.alpha + p.beta3 * n3);
            }
            double S = w[0] + w[1] + w[2] + w[3];
            double C0 = w[0] / S, C1 = w[1] / S + C0, C2 = w[2] / S + C1;
            double u = g.Next();
            out.px[(size_t)r * in.cols + c] = u < C0 ? 0 : u < C1 ? 85 : u < C2 ? 170 : 255;
        }
    return out;
}

// Draws every record of a sampler's control file from `start` and checks each
// output picture of the study against it: the records form a chain, each
// reading the picture the one before wrote.  Returns the last picture.
template <class Sampler>
Gray CheckRecords(const FieldFile &field, Gray pic, const std::string &out, Sampler sample)
{
    for (size_t k = 0; k < field.records.size(); k++) {
        if (k > 0) {
            EXPECT_EQ(field.records[k].in, field.records[k - 1].out);
        }
        pic = sample(pic, field, field.records[k]);
        Gray got = Load(out + "/" + field.records[k].out);
        EXPECT_EQ(got.cols, pic.cols);
        EXPECT_EQ(got.rows, pic.rows);
        EXPECT_TRUE(got.px == pic.px) << field.records[k].out;
    }
    return pic;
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

// ---- Pixelwise requests and the reconstruction -------------------------------------

// THRESHOLD: 255 above t, else 0.
Gray Threshold(Gray g, int t)
{
    for (auto &v : g.px)
        v = v > t ? 255 : 0;
    return g;
}

// COMPLEMENT: 255 - v.
Gray Complement(Gray g)
{
    for (auto &v : g.px)
        v = (uint8_t)(255 - v);
    return g;
}

// The reconstruction by dilation of the marker J under the mask I with the
// 8-neighbourhood: from min(J, I), every pixel becomes the smaller of I and the
// largest J over its 3 x 3 neighbourhood (inside the picture), all pixels at
// once, until nothing changes.
Gray Reconstruct(const Gray &mask, Gray j)
{
    int C = mask.cols, R = mask.rows;
    for (size_t k = 0; k < j.px.size(); k++)
        j.px[k] = std::min(j.px[k], mask.px[k]);
    for (bool changed = true; changed;) {
        changed = false;
        Gray next = j;
        for (int r = 0; r < R; r++)
            for (int c = 0; c < C; c++) {
                int m = 0;
                for (int dr = -1; dr <= 1; dr++)
                    for (int dc = -1; dc <= 1; dc++)
                        if (r + dr >= 0 && r + dr < R && c + dc >= 0 && c + dc < C)
                            m = std::max(m, j.at(r + dr, c + dc));
                uint8_t v = (uint8_t)std::min(m, mask.at(r, c));
                changed = changed || v != j.at(r, c);
                next.px[(size_t)r * C + c] = v;
            }
        j = next;
    }
    return j;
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
std::set<size_t> CheckList(const std::vector<Entry> &list, const Gray &defects, const Gray &measure,
                           const char *what)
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
                          << "), the picture gives (" << expected[i].row << ", " << expected[i].col
                          << ")";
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
    return RunProgram("/bin/sh",
                      {kExamples + "/study.sh", out, ZENTAK_EXE, DUALAN_EXE, TETRAN_EXE,
                       FENNICK_EXE},
                      cwd);
}

const std::vector<std::string> kShipped = {"defect.tif",     "disk.tif",       "find-defects.txt",
                                           "find-gray.txt",  "gray-weave.txt", "hysteresis.txt",
                                           "score-gray.txt", "start.tif",      "weave.txt"};

// What a found list scores against the reference: 10000 x common / either,
// truncated, written as the value file writes it.
struct Score {
    long value;
    size_t common;
    std::string text;  // "%e"
};

Score ScoreOf(const std::set<size_t> &found, const std::set<size_t> &ref)
{
    Score s{0, 0, ""};
    for (size_t p : found)
        s.common += ref.count(p);
    size_t either = found.size() + ref.size() - s.common;
    s.value = either ? (long)(10000 * s.common / either) : 0;
    char line[64];
    std::snprintf(line, sizeof line, "%e", (double)s.value);
    s.text = line;
    return s;
}

// The study's summary line for one search: defects found, pixels, score.
std::string Summary(const std::vector<Entry> &list, const Score &s)
{
    std::set<int> numbers;
    for (const Entry &e : list)
        numbers.insert(e.number);
    return std::to_string(numbers.size()) + " found (" + std::to_string(list.size()) +
           " pixels), score " + s.text + "\n";
}

TEST(ExampleStudy, EveryOutputAsWorkedOutAndTheScore)
{
    TempDir tmp;
    RunResult run = RunStudy(tmp / "out", tmp.path);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::string out = tmp / "out";

    // Exactly these files, no temporary file left behind.
    std::vector<std::string> names = kShipped;
    for (const char *n : {"closed.tif",
                          "defective.tif",
                          "disk.s",
                          "dualan.res",
                          "find-defects.console",
                          "find-gray.console",
                          "found.lst",
                          "found.tif",
                          "gray-closed.tif",
                          "gray-dark.tif",
                          "gray-defective.tif",
                          "gray-found.lst",
                          "gray-found.tif",
                          "gray-plain.lst",
                          "gray-plain.tif",
                          "gray-plain.val",
                          "gray-score.val",
                          "gray-weave.console",
                          "hysteresis.console",
                          "kept.tif",
                          "reference.lst",
                          "score-gray.console",
                          "score.val",
                          "strong.tif",
                          "tetran.res",
                          "weak.tif",
                          "weave.console",
                          "zentak.res"})
        names.push_back(n);
    for (int k = 1; k <= 8; k++) {
        names.push_back("weave" + std::to_string(k) + ".tif");
        names.push_back("gray" + std::to_string(k) + ".tif");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListDir(out), names);

    // Both cloths, record by record from the shipped noise.
    Gray start = Load(kExamples + "/start.tif");
    FieldFile two = ReadFieldFile(ReadFile(kExamples + "/weave.txt"), 1);
    ASSERT_EQ(two.records.size(), 8u);
    ASSERT_EQ(two.records[0].in, "start.tif");
    ASSERT_EQ(two.records.back().out, "weave8.tif");
    Gray weave = CheckRecords(two, start, out, SampleTwo);
    FieldFile four = ReadFieldFile(ReadFile(kExamples + "/gray-weave.txt"), 4);
    ASSERT_EQ(four.records.size(), 8u);
    ASSERT_EQ(four.records[0].in, "start.tif");
    ASSERT_EQ(four.records.back().out, "gray8.tif");
    Gray gray = CheckRecords(four, start, out, SampleFour);
    ASSERT_FALSE(HasFailure());
    // The four-level cloth holds all four levels.
    for (int v : {0, 85, 170, 255})
        EXPECT_NE(std::count(gray.px.begin(), gray.px.end(), v), 0) << "level " << v;

    // The defects put in by MINIMUM, into each cloth.
    Gray defect = Load(kExamples + "/defect.tif");
    ASSERT_EQ(defect.cols, start.cols);
    ASSERT_EQ(defect.rows, start.rows);
    Gray defective = weave, gray_defective = gray;
    for (size_t i = 0; i < weave.px.size(); i++) {
        defective.px[i] = std::min(weave.px[i], defect.px[i]);
        gray_defective.px[i] = std::min(gray.px[i], defect.px[i]);
    }
    EXPECT_TRUE(Load(out + "/defective.tif").px == defective.px);
    EXPECT_TRUE(Load(out + "/gray-defective.tif").px == gray_defective.px);

    // The closings by the disk.
    std::vector<Point> disk = PointsOf(Load(kExamples + "/disk.tif"));
    ASSERT_EQ(disk.size(), 37u);  // rows of 3, 5, 7, 7, 7, 5, 3 pixels
    std::string s;
    for (auto &p : disk)
        s += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.v) + "\n";
    EXPECT_EQ(ReadFile(out + "/disk.s"), s);
    Gray closed = Closing(defective, disk);
    EXPECT_TRUE(Load(out + "/closed.tif").px == closed.px);
    Gray gray_closed = Closing(gray_defective, disk);
    EXPECT_TRUE(Load(out + "/gray-closed.tif").px == gray_closed.px);

    // The two-level search: the threshold at 127.
    Gray found = Threshold(closed, 127);
    EXPECT_TRUE(Load(out + "/found.tif").px == found.px);

    // The four-level searches: the plain threshold at 127, and the hysteresis:
    // the darkness (the complement of the closing), strong pixels above 200 in
    // it, weak ones above 127, the weak regions reconstructed from the strong
    // pixels, turned back into black defects on white.
    Gray gray_plain = Threshold(gray_closed, 127);
    EXPECT_TRUE(Load(out + "/gray-plain.tif").px == gray_plain.px);
    Gray dark = Complement(gray_closed);
    EXPECT_TRUE(Load(out + "/gray-dark.tif").px == dark.px);
    Gray strong = Threshold(dark, 200), weak = Threshold(dark, 127);
    EXPECT_TRUE(Load(out + "/strong.tif").px == strong.px);
    EXPECT_TRUE(Load(out + "/weak.tif").px == weak.px);
    Gray kept = Reconstruct(weak, strong);
    EXPECT_TRUE(Load(out + "/kept.tif").px == kept.px);
    Gray gray_found = Complement(kept);
    EXPECT_TRUE(Load(out + "/gray-found.tif").px == gray_found.px);
    // The hysteresis drops weak pixels: otherwise it would be the plain threshold.
    EXPECT_LT(std::count(gray_found.px.begin(), gray_found.px.end(), 0),
              std::count(gray_plain.px.begin(), gray_plain.px.end(), 0));

    // Every list, by flood fill of the picture it was segmented from.
    std::vector<Entry> ref_list = ReadList(ReadFile(out + "/reference.lst"));
    std::vector<Entry> found_list = ReadList(ReadFile(out + "/found.lst"));
    std::vector<Entry> plain_list = ReadList(ReadFile(out + "/gray-plain.lst"));
    std::vector<Entry> gray_list = ReadList(ReadFile(out + "/gray-found.lst"));
    std::set<size_t> ref = CheckList(ref_list, defect, defect, "reference.lst");
    std::set<size_t> got = CheckList(found_list, found, closed, "found.lst");
    std::set<size_t> got_plain = CheckList(plain_list, gray_plain, gray_closed, "gray-plain.lst");
    std::set<size_t> got_gray = CheckList(gray_list, gray_found, gray_closed, "gray-found.lst");
    ASSERT_FALSE(ref.empty());

    // The scores.  Each defect is a union of whole disks whose values are at
    // most 85, so the closing keeps every one of its pixels at 85 or below: all
    // of the reference is found by the threshold at 127 on either cloth, and by
    // the hysteresis as long as each defect's deep part (a union of disks of 0)
    // gives it a strong pixel.  What lowers the scores is texture that touches a
    // defect, or false defects.  The two-level study and the hysteresis must show
    // the defects clearly found: above 9000, and the hysteresis above the plain
    // threshold on the same cloth, for that is why the study makes it.
    Score score = ScoreOf(got, ref), plain = ScoreOf(got_plain, ref), hyst = ScoreOf(got_gray, ref);
    EXPECT_EQ(score.common, ref.size()) << "a reference pixel was not found";
    EXPECT_EQ(plain.common, ref.size()) << "a reference pixel was not found";
    EXPECT_EQ(hyst.common, ref.size()) << "a reference pixel was not found";
    EXPECT_EQ(ReadFile(out + "/score.val"), score.text + "\n");
    EXPECT_EQ(ReadFile(out + "/gray-plain.val"), plain.text + "\n");
    EXPECT_EQ(ReadFile(out + "/gray-score.val"), hyst.text + "\n");
    EXPECT_GT(score.value, 9000);
    EXPECT_GT(hyst.value, 9000);
    EXPECT_GT(hyst.value, plain.value);

    // The study's summary, and the tutorial quotes the scores.
    std::set<int> ref_numbers;
    for (const Entry &e : ref_list)
        ref_numbers.insert(e.number);
    for (const std::string &line :
         {"\nReference: " + std::to_string(ref_numbers.size()) + " defects (" +
              std::to_string(ref_list.size()) + " pixels)\n",
          "\n  two-level cloth, threshold:             " + Summary(found_list, score),
          "\n  four-level cloth, plain threshold:      " + Summary(plain_list, plain),
          "\n  four-level cloth, hysteresis (fennick): " + Summary(gray_list, hyst),
          "\nScore: " + score.text + " two-level, " + hyst.text + " four-level ("})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nnot in\n" << run.out;
    std::string readme = ReadFile(std::string(SOURCE_DIR) + "/README.md");
    for (const Score *sc : {&score, &plain, &hyst})
        EXPECT_NE(readme.find(sc->text), std::string::npos)
            << "README.md does not quote the study's score " << sc->text;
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

// A program that fails, or is missing, stops the study with status 1 and a
// message that names the step; the wrong number of arguments gives the usage.
TEST(ExampleStudy, StopsAtTheFirstFailingStep)
{
    struct Case {
        int which;  // argument replaced: 0 zentak, 1 dualan, 2 tetran, 3 fennick
        const char *program;
        const char *message;  // after "study: "; {out} stands for the output directory
    } cases[] = {
        {1, "/bin/true", "true ended with status 0; see {out}/weave.console"},
        {2, "/bin/false", "gray8.tif was not written; see {out}/gray-weave.console"},
        {3, "/bin/false", "false ended with status 1; see {out}/hysteresis.console"},
        {0, "/no/such/zentak", "no program /no/such/zentak"},
    };
    for (const Case &c : cases) {
        TempDir tmp;
        std::vector<std::string> args = {
            kExamples + "/study.sh", tmp / "out", ZENTAK_EXE, DUALAN_EXE, TETRAN_EXE, FENNICK_EXE};
        args[2 + c.which] = c.program;
        RunResult run = RunProgram("/bin/sh", args, tmp.path);
        std::string message = c.message;
        size_t at = message.find("{out}");
        if (at != std::string::npos)
            message.replace(at, 5, tmp / "out");
        EXPECT_EQ(run.status, 1) << c.program;
        EXPECT_EQ(run.err, "study: " + message + "\n") << c.program;
        EXPECT_EQ(run.out, "") << c.program;
    }
    TempDir tmp;
    RunResult run = RunProgram("/bin/sh",
                               {kExamples + "/study.sh", tmp / "out", ZENTAK_EXE, DUALAN_EXE},
                               tmp.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage: sh "), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(tmp / "out"));
}

}  // namespace

#endif
