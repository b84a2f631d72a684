// test_defects_threads.cpp - segm, segm_entries and eval_lists on several
// threads: for thread counts 1, 2, 3, 7 and 16 the list file, the entries, the
// labels, the pictures after the call, the trace and the score equal those of
// one thread and of the plain definitions (segm_plain, eval_plain), on random
// defect pictures of several densities, on defects that cross many bands
// (snakes, spirals, vertical lines, combs joined at the bottom, the full
// picture) and on pictures smaller than the number of bands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "defect_list.h"
#include "eval.h"
#include "picture.h"
#include "segm.h"
#include "testutil.h"

namespace {

const int kCounts[] = {1, 2, 3, 7, 16};

// A defect picture and its measures, as plain bytes.
struct Pictures {
    int cols, rows;
    std::vector<unsigned char> d, m;
};

struct Pic {
    Tpic p;
    Pic(int cols, int rows, const std::vector<unsigned char> &px)
    {
        InitPic(&p);
        EXPECT_EQ(AllocPic(&p, PIC_GRE, cols, rows), 0);
        for (int r = 0; r < rows; r++)
            memcpy(p.row[r], px.data() + (size_t)r * cols, (size_t)cols);
    }
    ~Pic() { FreePic(&p); }
    std::string Bytes() const
    {
        std::string s;
        for (int r = 0; r < p.nrows; r++)
            s.append((const char *)p.row[r], (size_t)p.ncols);
        return s;
    }
};

// The plain numbers of segm_plain.
std::vector<int> PlainNumbers(const Pictures &P)
{
    Pic d(P.cols, P.rows, P.d);
    std::vector<int> num((size_t)P.cols * P.rows, -1);
    EXPECT_EQ(segm_plain({P.cols, P.rows}, &d.p, num.data()), 0);
    return num;
}

std::vector<Ent> EntriesOf(const Pictures &P, const std::vector<int> &num)
{
    std::vector<Ent> e;
    for (int r = 0; r < P.rows; r++)
        for (int c = 0; c < P.cols; c++)
            if (int k = num[(size_t)r * P.cols + c])
                e.push_back({r, c, k, P.m[(size_t)r * P.cols + c]});
    return e;
}

// segm on copies of the pictures: the result, the list and the defect picture after.
struct SegmRun {
    int rc;
    std::string list, after;
};

SegmRun RunSegm(const Pictures &P, int threads)
{
    TempDir dir;
    Pic d(P.cols, P.rows, P.d), m(P.cols, P.rows, P.m);
    Tthreads th;
    th.count = threads;
    SegmRun r;
    r.rc = segm({P.cols, P.rows}, &d.p, &m.p, (dir / "l").c_str(), th);
    r.list = ReadFile(dir / "l");
    r.after = d.Bytes();
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"l"});
    return r;
}

struct EntriesRun {
    int rc;
    std::vector<Tdefectpixel> list;
    std::vector<int32_t> labels;
    std::string after;
};

EntriesRun RunEntries(const Pictures &P, int threads, bool labels)
{
    Pic d(P.cols, P.rows, P.d), m(P.cols, P.rows, P.m);
    Tthreads th;
    th.count = threads;
    EntriesRun r;
    if (labels)
        r.labels.assign((size_t)P.cols * P.rows, -7);
    r.list.push_back({-1, -2, -3, -4});  // entries are appended
    r.rc = segm_entries({P.cols, P.rows}, &d.p, &m.p, &r.list, labels ? r.labels.data() : nullptr,
                        th);
    EXPECT_EQ(r.list.at(0).def, -3);
    r.list.erase(r.list.begin());
    r.after = d.Bytes();
    return r;
}

// The entries of a list file, parsed.
std::vector<Ent> Parse(const std::string &text)
{
    std::vector<Ent> e;
    const char *p = text.c_str() + strlen(kHeader);
    Ent x;
    int n;
    while (sscanf(p, "%d %d %d %d%n", &x.row, &x.col, &x.num, &x.measure, &n) == 4) {
        e.push_back(x);
        p += n;
    }
    return e;
}

// Checks every form on every thread count against the plain definition.
void CheckAll(const Pictures &P, const std::string &what)
{
    const std::vector<int> num = PlainNumbers(P);
    const std::vector<Ent> want = EntriesOf(P, num);
    const std::string wantlist = ListOf(want);
    const SegmRun one = RunSegm(P, 1);
    ASSERT_EQ(one.rc, 0) << what;
    ASSERT_EQ(one.list, wantlist) << what;
    ASSERT_EQ(Parse(one.list).size(), want.size()) << what;
    for (int t : kCounts) {
        SCOPED_TRACE(what + ", threads " + std::to_string(t));
        SegmRun s = RunSegm(P, t);
        ASSERT_EQ(s.rc, 0);
        ASSERT_EQ(s.list, wantlist);
        ASSERT_EQ(s.after, one.after);
        for (bool labels : {false, true}) {
            EntriesRun e = RunEntries(P, t, labels);
            ASSERT_EQ(e.rc, 0);
            ASSERT_EQ(e.after, one.after);
            ASSERT_EQ(e.list.size(), want.size());
            for (size_t k = 0; k < want.size(); k++) {
                const Tdefectpixel &x = e.list[k];
                ASSERT_TRUE(x.row == want[k].row && x.col == want[k].col && x.def == want[k].num &&
                            x.measure == want[k].measure)
                    << "entry " << k << ": " << x.row << " " << x.col << " " << x.def << " "
                    << x.measure;
            }
            if (labels) {
                ASSERT_EQ(std::vector<int>(e.labels.begin(), e.labels.end()), num);
            }
        }
    }
}

Pictures Blank(int cols, int rows, std::mt19937 &rng)
{
    Pictures P{cols, rows, std::vector<unsigned char>((size_t)cols * rows, 255),
               std::vector<unsigned char>((size_t)cols * rows)};
    for (unsigned char &v : P.m)
        v = (unsigned char)rng();
    return P;
}

void Set(Pictures *P, int r, int c, std::mt19937 &rng)
{
    if (r >= 0 && r < P->rows && c >= 0 && c < P->cols)
        P->d[(size_t)r * P->cols + c] = (unsigned char)(rng() % 255);
}

Pictures Random(int cols, int rows, int density, std::mt19937 &rng)
{
    Pictures P = Blank(cols, rows, rng);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            if ((int)(rng() % 100) < density)
                Set(&P, r, c, rng);
    return P;
}

// A snake: rows 1, 3, 5, ... full, joined alternately at the right and left end.
Pictures Snake(int cols, int rows, std::mt19937 &rng)
{
    Pictures P = Blank(cols, rows, rng);
    for (int r = 1; r < rows - 1; r += 2) {
        for (int c = 1; c < cols - 1; c++)
            Set(&P, r, c, rng);
        Set(&P, r + 1, (r / 2) % 2 ? 1 : cols - 2, rng);
    }
    return P;
}

// A spiral from the border inwards, one pixel wide with one pixel between turns.
Pictures Spiral(int cols, int rows, std::mt19937 &rng)
{
    Pictures P = Blank(cols, rows, rng);
    int top = 1, left = 1, bottom = rows - 2, right = cols - 2;
    while (top <= bottom && left <= right) {
        for (int c = left; c <= right; c++)
            Set(&P, top, c, rng);
        for (int r = top; r <= bottom; r++)
            Set(&P, r, right, rng);
        if (top + 2 <= bottom)
            for (int c = left; c <= right; c++)
                Set(&P, bottom, c, rng);
        if (left + 2 <= right)
            for (int r = top + 2; r <= bottom; r++)
                Set(&P, r, left, rng);
        top += 2;
        left += 2;
        bottom -= 2;
        right -= 2;
        Set(&P, top, left - 1, rng);  // the next turn's start, joined to this one's end
    }
    return P;
}

// Vertical lines, every other column, and combs whose teeth (started in the
// first rows, each a label of its own) are joined only by their back at the bottom.
Pictures Lines(int cols, int rows, bool combs, std::mt19937 &rng)
{
    Pictures P = Blank(cols, rows, rng);
    for (int c = 1; c < cols - 1; c += 2)
        for (int r = 1 + (combs ? c % 7 : 0); r < rows - 1; r++)
            Set(&P, r, c, rng);
    if (combs)
        for (int c = 1; c < cols - 1; c++)
            Set(&P, rows - 2, c, rng);
    return P;
}

Pictures Full(int cols, int rows, std::mt19937 &rng)
{
    Pictures P = Blank(cols, rows, rng);
    for (unsigned char &v : P.d)
        v = (unsigned char)(rng() % 255);
    return P;
}

// Small shapes of 1..5 rows scattered over the picture: many are seen whole
// around their first pixel, and many cross a band's edge.
Pictures Shapes(int cols, int rows, std::mt19937 &rng)
{
    Pictures P = Blank(cols, rows, rng);
    int shapes = 1 + (int)(rng() % (1 + cols * rows / 10));
    for (int s = 0; s < shapes; s++) {
        int h = 1 + (int)(rng() % 5), w = 1 + (int)(rng() % 9);
        int r0 = (int)(rng() % rows), c0 = (int)(rng() % cols);
        for (int r = r0; r < r0 + h; r++)
            for (int c = c0; c < c0 + w; c++)
                if (rng() % 100 < 60)
                    Set(&P, r, c, rng);
    }
    return P;
}

TEST(DefectsThreads, TinyPictures)
{
    std::mt19937 rng(11);
    const int sizes[][2] = {{1, 1},  {2, 2},  {3, 3}, {1, 40}, {40, 1}, {2, 30}, {30, 2},
                            {3, 41}, {41, 3}, {3, 5}, {4, 4},  {5, 19}, {19, 5}};
    for (const auto &s : sizes)
        for (int density : {0, 50, 100}) {
            CheckAll(Random(s[0], s[1], density, rng), std::to_string(s[0]) + " x " +
                                                           std::to_string(s[1]) + ", density " +
                                                           std::to_string(density));
        }
}

TEST(DefectsThreads, RandomPicturesOfSeveralDensities)
{
    std::mt19937 rng(2027);
    for (int round = 0; round < 60; round++) {
        int cols = 1 + (int)(rng() % 60), rows = 1 + (int)(rng() % 90);
        const int densities[] = {2, 10, 30, 45, 55, 70, 90, 100};
        int density = densities[round % 8];
        CheckAll(Random(cols, rows, density, rng),
                 "round " + std::to_string(round) + ": " + std::to_string(cols) + " x " +
                     std::to_string(rows) + ", density " + std::to_string(density));
    }
}

TEST(DefectsThreads, DefectsAcrossManyBands)
{
    std::mt19937 rng(5);
    const int sizes[][2] = {{3, 70}, {9, 9}, {23, 71}, {64, 130}, {5, 200}};
    for (const auto &s : sizes) {
        const std::string at = " " + std::to_string(s[0]) + " x " + std::to_string(s[1]);
        CheckAll(Snake(s[0], s[1], rng), "snake" + at);
        CheckAll(Spiral(s[0], s[1], rng), "spiral" + at);
        CheckAll(Lines(s[0], s[1], false, rng), "lines" + at);
        CheckAll(Lines(s[0], s[1], true, rng), "combs" + at);
        CheckAll(Full(s[0], s[1], rng), "full" + at);
        CheckAll(Shapes(s[0], s[1], rng), "shapes" + at);
    }
}

// segm_entries shares a picture of fewer than 65536 pixels among no threads:
// these are large enough for its bands.
TEST(DefectsThreads, LargePicturesOfEntries)
{
    std::mt19937 rng(99);
    CheckAll(Random(300, 260, 45, rng), "random 300 x 260");
#ifndef ZOV_TEST_EMULATED  // (minutes under an emulator: one picture there)
    CheckAll(Random(257, 301, 60, rng), "random 257 x 301");
    CheckAll(Snake(256, 257, rng), "snake 256 x 257");
    CheckAll(Spiral(270, 255, rng), "spiral 270 x 255");
    CheckAll(Lines(255, 270, true, rng), "combs 255 x 270");
    CheckAll(Shapes(280, 240, rng), "shapes 280 x 240");
    CheckAll(Random(3, 30000, 70, rng), "random 3 x 30000");
    CheckAll(Full(70000, 3, rng), "full 70000 x 3");
#endif
}

TEST(DefectsThreads, SizeSmallerThanThePictures)
{
    // Only the size given is scanned and set; the rest of the pictures is left.
    std::mt19937 rng(3);
    Pictures P = Random(40, 50, 50, rng);
    std::vector<int> num((size_t)31 * 37);
    {
        Pic d(40, 50, P.d);
        ASSERT_EQ(segm_plain({31, 37}, &d.p, num.data()), 0);
    }
    std::vector<Ent> want;
    for (int r = 0; r < 37; r++)
        for (int c = 0; c < 31; c++)
            if (int k = num[(size_t)r * 31 + c])
                want.push_back({r, c, k, P.m[(size_t)r * 40 + c]});
    std::string after1;
    for (int t : kCounts) {
        TempDir dir;
        Pic d(40, 50, P.d), m(40, 50, P.m);
        Tthreads th;
        th.count = t;
        ASSERT_EQ(segm({31, 37}, &d.p, &m.p, (dir / "l").c_str(), th), 0);
        EXPECT_EQ(ReadFile(dir / "l"), ListOf(want)) << t;
        if (t == 1)
            after1 = d.Bytes();
        EXPECT_EQ(d.Bytes(), after1) << t;
    }
}

TEST(DefectsThreads, Refusals)
{
    std::mt19937 rng(1);
    Pictures P = Random(6, 6, 50, rng);
    Pic d(6, 6, P.d), m(6, 6, P.m), small(5, 6, P.d);
    std::vector<Tdefectpixel> list;
    Tthreads th;
    th.count = 4;
    EXPECT_EQ(segm_entries({6, 6}, &d.p, &m.p, nullptr, nullptr, th), PIC_BADARG);
    EXPECT_EQ(segm_entries({6, 6}, &small.p, &m.p, &list, nullptr, th), PIC_BADARG);
    EXPECT_EQ(segm_entries({6, 6}, &d.p, &small.p, &list, nullptr, th), PIC_BADARG);
    EXPECT_EQ(segm_entries({0, 6}, &d.p, &m.p, &list, nullptr, th), PIC_BADARG);
    TempDir dir;
    EXPECT_EQ(segm({6, 6}, &small.p, &m.p, (dir / "l").c_str(), th), PIC_BADARG);
    EXPECT_EQ(segm({6, 6}, &d.p, &m.p, (dir / "no/l").c_str(), th), PIC_NOFILE);
    EXPECT_TRUE(ListDir(dir.path).empty());
    EXPECT_TRUE(list.empty());
}

TEST(DefectsThreads, StopFlagStopsTheCall)
{
    std::mt19937 rng(8);
    Pictures P = Random(300, 300, 40, rng);
    std::atomic<bool> stop{true};
    for (int t : kCounts) {
        Pic d(300, 300, P.d), m(300, 300, P.m);
        Tthreads th;
        th.count = t;
        th.stop = &stop;
        std::vector<Tdefectpixel> list;
        EXPECT_EQ(segm_entries({300, 300}, &d.p, &m.p, &list, nullptr, th), PIC_STOPPED) << t;
        if (t > 1) {
            TempDir dir;
            EXPECT_EQ(segm({300, 300}, &d.p, &m.p, (dir / "l").c_str(), th), PIC_STOPPED) << t;
            EXPECT_TRUE(ListDir(dir.path).empty());
        }
    }
}

// ---- Memory ---------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOV_NO_AS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOV_NO_AS_LIMIT 1
#endif
#endif

#if !defined(ZOV_NO_AS_LIMIT) && !defined(ZOV_TEST_EMULATED)
// Runs f in a child whose address space leaves only 4 MiB beyond what it holds;
// the child's status is f's result (0: as wanted).
int WithLittleMemory(const std::function<int()> &f)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        FILE *s = fopen("/proc/self/statm", "r");
        if (!s || fscanf(s, "%ld", &pages) != 1)
            _exit(2);
        fclose(s);
        rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (4u << 20);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(3);
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
#endif

TEST(DefectsThreads, IsolatedPixelsNeedNoPictureOfLabels)
{
#if defined(ZOV_NO_AS_LIMIT) || defined(ZOV_TEST_EMULATED)
    GTEST_SKIP() << "address-space limits do not work under the sanitizers or an emulator";
#else
    // 1500 x 1500 separate pixels: the entries alone (room made for them
    // before) and a few megabytes, no int per pixel; segm on several threads
    // needs no more than on one (thread stacks beyond the limit are not
    // started: the caller does the work).
    const int n = 3001;
    std::mt19937 rng(4);
    Pictures P = Blank(n, n, rng);
    size_t count = 0;
    for (int r = 1; r < n - 2; r += 2)
        for (int c = 1; c < n - 1; c += 2, count++)
            Set(&P, r, c, rng);
    Pic d(n, n, P.d), m(n, n, P.m);
    for (int t : {1, 4}) {
        std::vector<Tdefectpixel> list;
        list.reserve(count);
        Tthreads th;
        th.count = t;
        int status = WithLittleMemory([&] {
            if (segm_entries({n, n}, &d.p, &m.p, &list, nullptr, th) != 0)
                return 1;
            return list.size() == count ? 0 : 4;
        });
        EXPECT_EQ(status, 0) << "segm_entries, threads " << t;
        TempDir dir;
        status = WithLittleMemory([&] {
            return segm({n, n}, &d.p, &m.p, (dir / "l").c_str(), th) == 0 ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "segm, threads " << t;
    }
#endif
}

// ---- eval_lists -----------------------------------------------------------------------

std::vector<Tentry> RandomEntries(std::mt19937 &rng, int n, int span, int defects)
{
    std::vector<Tentry> l;
    for (int k = 0; k < n; k++)
        l.push_back({(int)(rng() % span), (int)(rng() % span), 1 + (int)(rng() % defects)});
    return l;
}

// eval_lists on copies of the lists: the trace and the score.
std::string RunEvalLists(std::vector<Tentry> a, std::vector<Tentry> b, int threads,
                         long long *score)
{
    TempDir dir;
    FILE *f = fopen((dir / "t").c_str(), "w+");
    EXPECT_TRUE(f);
    Tthreads th;
    th.count = threads;
    EXPECT_EQ(eval_lists(&a, &b, f, score, th), 0);
    fclose(f);
    return ReadFile(dir / "t");
}

std::string ListText(const std::vector<Tentry> &l)
{
    std::vector<Ent> e;
    for (const Tentry &x : l)
        e.push_back({x.row, x.col, x.def, 0});
    return ListOf(e);
}

TEST(DefectsThreads, EvalListsMatchOneThreadAndThePlainEvaluation)
{
    std::mt19937 rng(31);
    struct Shape {
        int n1, n2, span, defects;
    };
    const Shape shapes[] = {{0, 0, 5, 1},
                            {0, 50, 5, 3},
                            {40, 0, 5, 3},
                            {1, 1, 2, 1},
                            {200, 300, 8, 5},
                            {3000, 2000, 30, 40},
                            {20000, 30000, 200, 300},
                            {50000, 40000, 60, 400},
                            {70000, 70000, 1000, 30}};
    for (const Shape &s : shapes) {
        std::vector<Tentry> a = RandomEntries(rng, s.n1, s.span, s.defects);
        std::vector<Tentry> b = RandomEntries(rng, s.n2, s.span, s.defects);
        long long score1 = -1;
        const std::string trace1 = RunEvalLists(a, b, 1, &score1);
        if ((long long)s.n1 + s.n2 <= 6000) {  // the plain evaluation is quadratic
            TempDir dir;
            WriteFile(dir / "a", ListText(a));
            WriteFile(dir / "b", ListText(b));
            std::string trace, line;
            ASSERT_EQ(eval_plain((dir / "a").c_str(), (dir / "b").c_str(), &trace, &line), 0);
            char want[64];
            snprintf(want, sizeof want, "%e\n", (double)score1);
            EXPECT_EQ(trace1, trace) << s.n1 << " " << s.n2;
            EXPECT_EQ(line, want) << s.n1 << " " << s.n2;
        }
        for (int t : kCounts) {
            long long score = -1;
            EXPECT_EQ(RunEvalLists(a, b, t, &score), trace1) << s.n1 << " " << s.n2 << ", " << t;
            EXPECT_EQ(score, score1) << s.n1 << " " << s.n2 << ", " << t;
        }
    }
}

}  // namespace
