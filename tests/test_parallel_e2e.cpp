// Parallel runs: many zentak runs start at the same moment in one directory,
// share structuring-function pictures whose text files none of them finds yet
// (so several make them at once) and share the log.  Every run must end well,
// every output must equal the dilation or erosion by the function that the
// picture defines (computed here from the definitions), the text files must
// hold exactly that function, no temporary file may be left, and the log must
// hold every request's record whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

#include "morph_reference.h"
#include "testutil.h"

namespace {

const std::string kZentak = ZENTAK_EXE;

// The function a picture stands for: its nonzero pixels, x columns right of
// and y rows above the bottom-left corner of their bounding box, v the value.
std::vector<Point> FunctionOf(const Gray &g)
{
    int bottom = -1, left = (int)g.w;
    for (int r = 0; r < (int)g.h; r++)
        for (int c = 0; c < (int)g.w; c++)
            if (g.at(r, c)) {
                bottom = std::max(bottom, r);
                left = std::min(left, c);
            }
    std::vector<Point> fs;
    for (int r = 0; r < (int)g.h; r++)
        for (int c = 0; c < (int)g.w; c++)
            if (g.at(r, c))
                fs.push_back({c - left, bottom - r, g.at(r, c)});
    std::sort(fs.begin(), fs.end());
    return fs;
}

// The triples of a structuring-function text file, sorted.
std::vector<Point> ParseFunction(const std::string &text)
{
    std::vector<Point> fs;
    std::istringstream in(text);
    Point p;
    while (in >> p.x >> p.y >> p.v)
        fs.push_back(p);
    std::sort(fs.begin(), fs.end());
    return fs;
}

Gray Picture(std::mt19937 &rng, uint32_t w, uint32_t h, int zeros_in)
{
    Gray g{w, h, std::vector<uint8_t>((size_t)w * h)};
    for (uint8_t &p : g.px)
        p = (uint8_t)(rng() % zeros_in == 0 ? 0 : rng() % 256);
    return g;
}

// A structuring-function picture: a margin of zeros round a block of random
// values (some zero) that has a nonzero pixel in its bottom row and left column.
Gray FunctionPicture(std::mt19937 &rng, uint32_t w, uint32_t h, uint32_t bw, uint32_t bh)
{
    Gray g{w, h, std::vector<uint8_t>((size_t)w * h, 0)};
    for (uint32_t r = 1; r <= bh; r++)
        for (uint32_t c = 1; c <= bw; c++)
            g.px[(size_t)r * w + c] = (uint8_t)(rng() % 3 == 0 ? 0 : 1 + rng() % 200);
    g.px[(size_t)bh * w + 2] = 40;
    g.px[(size_t)2 * w + 1] = 25;
    return g;
}

struct Request {
    const char *word;
    std::string in, out, se;
    bool dilate;
};

TEST(ParallelRuns, SharedStructuringPicturesAndLogStayWhole)
{
    const int runs = 16, rounds = 3;
    std::mt19937 rng(2024);
    for (int round = 0; round < rounds; round++) {
        TempDir dir, consoles;
        const Gray disk = FunctionPicture(rng, 8, 7, 5, 5), bar = FunctionPicture(rng, 10, 4, 7, 2);
        WriteGrayTiff(dir / "disk.tif", disk.w, disk.h, disk.px);
        WriteGrayTiff(dir / "bar.tif", bar.w, bar.h, bar.px);
        const std::vector<Point> fdisk = FunctionOf(disk), fbar = FunctionOf(bar);

        std::vector<Gray> inputs;
        std::vector<std::vector<Request>> plans;
        std::vector<std::string> records;
        for (int i = 0; i < runs; i++) {
            const std::string n = std::to_string(i);
            inputs.push_back(Picture(rng, 23 + i, 17 + i % 5, 7));
            WriteGrayTiff(dir / ("in" + n + ".tif"), inputs[i].w, inputs[i].h, inputs[i].px);
            // Half the runs ask for the disk first, half for the bar.
            const char *first = i % 2 ? "bar.tif" : "disk.tif",
                       *second = i % 2 ? "disk.tif" : "bar.tif";
            std::vector<Request> plan = {
                {"DILATION", "in" + n + ".tif", "d" + n + ".tif", first, true},
                {"EROSION", "in" + n + ".tif", "e" + n + ".tif", second, false},
                {"EROSION", "d" + n + ".tif", "de" + n + ".tif", first, false},
                {"DILATION", "in" + n + ".tif", "dd" + n + ".tif", second, true},
            };
            std::string control;
            for (const Request &q : plan) {
                control += std::string(q.word) + " " + q.in + " " + q.out + " " + q.se + "\n";
                records.push_back(std::string(q.word) + " " + q.in + " " + q.out +
                                  "\nSTRUCTURING FUNCTION: " + q.se + " \n");
            }
            WriteFile(dir / ("c" + n), control + "END\n");
            plans.push_back(plan);
        }

        // Every child waits on the pipe until all are forked, then all start.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> pids;
        for (int i = 0; i < runs; i++) {
            const std::string console = consoles / ("run" + std::to_string(i));
            pid_t pid = SpawnProgram(kZentak, {"c" + std::to_string(i)}, dir.path, [&] {
                close(gate[1]);
                char ch;
                (void)!read(gate[0], &ch, 1);
                int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out < 0)
                    _exit(127);
                dup2(out, 1);
                dup2(out, 2);
            });
            ASSERT_GT(pid, 0);
            pids.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (int i = 0; i < runs; i++) {
            int st = 0;
            ASSERT_EQ(waitpid(pids[i], &st, 0), pids[i]);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
                << "run " << i << ": " << ReadFile(consoles / ("run" + std::to_string(i)));
        }

        // The text files hold the functions of the pictures.
        EXPECT_EQ(ParseFunction(ReadFile(dir / "disk.s")), fdisk);
        EXPECT_EQ(ParseFunction(ReadFile(dir / "bar.s")), fbar);

        // Every output as defined.
        for (int i = 0; i < runs; i++) {
            const Gray &in = inputs[i];
            const Gray d = Plain(in, plans[i][0].se == "disk.tif" ? fdisk : fbar, true);
            const std::vector<std::pair<std::string, Gray>> want = {
                {plans[i][0].out, d},
                {plans[i][1].out, Plain(in, plans[i][1].se == "disk.tif" ? fdisk : fbar, false)},
                {plans[i][2].out, Plain(d, plans[i][2].se == "disk.tif" ? fdisk : fbar, false)},
                {plans[i][3].out, Plain(in, plans[i][3].se == "disk.tif" ? fdisk : fbar, true)},
            };
            for (const auto &wnt : want) {
                Gray got;
                ASSERT_TRUE(ReadGrayTiff(dir / wnt.first, &got.w, &got.h, &got.px)) << wnt.first;
                EXPECT_EQ(got.w, in.w);
                EXPECT_EQ(got.h, in.h);
                EXPECT_TRUE(got.px == wnt.second.px) << wnt.first << " differs from the definition";
            }
        }

        // No temporary file is left.
        for (const std::string &n : ListDir(dir.path))
            EXPECT_EQ(n.find(".tmp."), std::string::npos) << n;

        // The log: read from the start, it is a sequence of run starts "\n\n"
        // (one per run) and whole records, each expected record once.
        const std::string log = ReadFile(dir / "zentak.res");
        std::vector<std::string> left = records;
        int starts = 0;
        size_t at = 0;
        while (at < log.size()) {
            if (log.compare(at, 2, "\n\n") == 0) {
                starts++;
                at += 2;
                continue;
            }
            auto it = std::find_if(left.begin(), left.end(), [&](const std::string &rec) {
                return log.compare(at, rec.size(), rec) == 0;
            });
            ASSERT_NE(it, left.end())
                << "no whole record at byte " << at << ": " << log.substr(at, 80);
            at += it->size();
            left.erase(it);
        }
        EXPECT_EQ(starts, runs);
        EXPECT_TRUE(left.empty()) << left.size() << " records missing, first: " << left[0];
    }
}

}  // namespace
