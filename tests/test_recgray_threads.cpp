// test_recgray_threads.cpp - recgray and fennick on several threads, and
// recgray_bands with its choices given, against recgray_plain (the
// definition): random pictures, h-domes, snakes and spirals whose one path
// crosses the seams between bands many times, markers equal to the mask or
// zero, single rows and columns, sizes smaller than the pictures; the rounds
// and the finish on one thread; a stop flag before and during the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fennick.h"
#include "recgray.h"
#include "recgray_cases.h"

namespace {

const int kCounts[] = {1, 2, 3, 7, 16};

// A texture of smoothed noise: random values, each the mean of its 5 x 5
// neighbourhood (within the picture) twice over.
Gray Smooth(std::mt19937 &rng, int cols, int rows)
{
    Gray g = RandomGray(rng, cols, rows);
    for (int pass = 0; pass < 2; pass++) {
        Gray s = g;
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) {
                int sum = 0, n = 0;
                for (int rr = std::max(r - 2, 0); rr <= std::min(r + 2, rows - 1); rr++)
                    for (int cc = std::max(c - 2, 0); cc <= std::min(c + 2, cols - 1); cc++, n++)
                        sum += g.at(rr, cc);
                s.at(r, c) = (uint8_t)(sum / n);
            }
        g = s;
    }
    return g;
}

// The square spiral of recgray_cases.h entered at its outer end.
RecCase SpiralCase(std::mt19937 &rng, int cols, int rows)
{
    Gray m = Spiral(rng, cols, rows, 100, 255), j = Filled(cols, rows, 0);
    j.at(0, 0) = 255;
    return {"spiral " + std::to_string(cols) + "x" + std::to_string(rows), m, j};
}

RecCase SnakeCase(std::mt19937 &rng, int cols, int rows, bool vertical)
{
    Gray m = Snake(rng, cols, rows, vertical, 100, 255), j = Filled(cols, rows, 0);
    // Entered at the far end of the last corridor (every other line across is
    // one), against the sweeps.
    int last = ((vertical ? cols : rows) - 1) & ~1;
    (vertical ? j.at(rows - 1, last) : j.at(last, cols - 1)) = 250;
    return {std::string(vertical ? "vertical" : "horizontal") + " snake " + std::to_string(cols) +
                "x" + std::to_string(rows),
            m, j};
}

// The cases of the table: the shared random ones, and larger pictures that
// several threads split into bands (recgray bands from 16 rows).
std::vector<RecCase> Cases()
{
    std::vector<RecCase> cases = RandomCases(41, 35);
    std::mt19937 rng(97);
    static const int sizes[][2] = {{1, 1},   {1, 60},  {60, 1},  {2, 40},
                                   {23, 17}, {64, 48}, {37, 101}};
    for (const auto &sz : sizes) {
        int cols = sz[0], rows = sz[1];
        std::string size = std::to_string(cols) + "x" + std::to_string(rows);
        Gray t = Smooth(rng, cols, rows);
        cases.push_back({"h-dome " + size, t, Lowered(t, 20)});
        cases.push_back(
            {"random " + size, RandomGray(rng, cols, rows), RandomGray(rng, cols, rows)});
        cases.push_back({"marker equal to the mask " + size, t, t});
        cases.push_back({"marker zero " + size, t, Filled(cols, rows, 0)});
        cases.push_back({"marker 255 " + size, t, Filled(cols, rows, 255)});
        cases.push_back(SpiralCase(rng, cols, rows));
        cases.push_back(SnakeCase(rng, cols, rows, true));
        cases.push_back(SnakeCase(rng, cols, rows, false));
        Gray maze = Maze(rng, cols, rows, 1, 255);
        cases.push_back({"maze h-dome " + size, maze, Lowered(maze, 60)});
    }
    return cases;
}

// The definition's result, from recgray_plain.
Gray Plain(const RecCase &rc)
{
    Tpic m, j;
    EXPECT_TRUE(ToPics(rc.mask, rc.marker, &m, &j));
    EXPECT_EQ(recgray_plain(Tsize{rc.mask.cols, rc.mask.rows}, &m, &j, nullptr), 0);
    Gray out = FromPic(&j);
    FreePic(&m);
    FreePic(&j);
    return out;
}

// recgray (bands 0) or recgray_bands on copies; the result code in *rc.
Gray Reconstruct(const RecCase &rc, int count, int bands, int round_limit, int *status,
                 Trecrounds *rounds = nullptr)
{
    Tpic m, j;
    EXPECT_TRUE(ToPics(rc.mask, rc.marker, &m, &j));
    Tthreads th;
    th.count = count;
    const Tsize size = {rc.mask.cols, rc.mask.rows};
    *status = bands ? recgray_bands(size, &m, &j, th, bands, round_limit, rounds)
                    : recgray(size, &m, &j, th);
    Gray out = FromPic(&j);
    EXPECT_EQ(FromPic(&m).px, rc.mask.px) << rc.name << ": the mask was written";
    FreePic(&m);
    FreePic(&j);
    return out;
}

TEST(RecgrayThreads, EveryCountGivesThePlainResult)
{
    for (const RecCase &rc : Cases()) {
        Gray want = Plain(rc);
        for (int count : kCounts) {
            int status = -100;
            Gray got = Reconstruct(rc, count, 0, 0, &status);
            ASSERT_EQ(status, 0) << rc.name << ", " << count << " threads";
            ASSERT_EQ(got.px, want.px) << rc.name << ", " << count << " threads\nmask\n"
                                       << Show(rc.mask) << "marker\n"
                                       << Show(rc.marker);
        }
    }
}

// The bands themselves, whatever the threads: bands of one row, bands that do
// not divide the rows, more bands than rows, and more threads than bands.
// The rounds run to the end (no finish on one thread), or stop after one or
// two and leave the rest to one thread.
TEST(RecgrayThreads, EveryBandingGivesThePlainResult)
{
    static const int bandings[] = {1, 2, 3, 5, 16, 1000};
    static const int limits[] = {1000000, 1, 2};
    for (const RecCase &rc : Cases()) {
        Gray want = Plain(rc);
        for (int bands : bandings)
            for (int limit : limits)
                for (int count : {1, 3, 16}) {
                    int status = -100;
                    Trecrounds rounds;
                    Gray got = Reconstruct(rc, count, bands, limit, &status, &rounds);
                    ASSERT_EQ(status, 0) << rc.name;
                    ASSERT_EQ(got.px, want.px) << rc.name << ", " << bands << " bands, round limit "
                                               << limit << ", " << count << " threads\n"
                                               << Show(got);
                    ASSERT_LE(rounds.rounds, limit) << rc.name;
                    ASSERT_GE(rounds.rounds, 1) << rc.name;
                }
    }
}

// A value crosses one seam per round: the first round runs every band, each
// later one carries the path across one more seam, and the band that got it
// last raises its own boundary row, which its neighbour looks at once more.
// So a path crossing the seams k times one after another takes k + 1 or
// k + 2 rounds.  A snake along the columns of 41 x 40 in 4 bands of 10 rows,
// entered at the bottom of its last corridor, crosses the 3 seams along each
// of its 21 corridors; along the rows (20 corridors, entered in the last
// band) it crosses each seam once.  A marker that raises nothing takes one
// round.  The rounds do not depend on the threads.
TEST(RecgrayThreads, RoundsFollowTheSeamCrossings)
{
    std::mt19937 rng(5);
    const int cols = 41, rows = 40, bands = 4;
    struct {
        RecCase rc;
        int least, most;
    } cases[] = {
        {SnakeCase(rng, cols, rows, true), 21 * 3 + 1, 21 * 3 + 2},
        {SnakeCase(rng, cols, rows, false), 3 + 1, 3 + 2},
        {{"marker equal to the mask", Smooth(rng, cols, rows), Gray()}, 1, 1},
    };
    cases[2].rc.marker = cases[2].rc.mask;
    for (auto &c : cases) {
        Gray want = Plain(c.rc);
        int first = -1;
        for (int count : {1, 4, 16}) {
            int status = -100;
            Trecrounds rounds;
            Gray got = Reconstruct(c.rc, count, bands, 1000000, &status, &rounds);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(got.px, want.px) << c.rc.name;
            EXPECT_FALSE(rounds.finished_alone) << c.rc.name;
            EXPECT_GE(rounds.rounds, c.least) << c.rc.name;
            EXPECT_LE(rounds.rounds, c.most) << c.rc.name;
            if (first < 0)
                first = rounds.rounds;
            EXPECT_EQ(rounds.rounds, first) << c.rc.name << ", " << count << " threads";
        }
        // The default limit: the vertical snake's rounds pass it, and one thread ends the work.
        int status = -100;
        Trecrounds rounds;
        Gray got = Reconstruct(c.rc, 4, bands, 0, &status, &rounds);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(got.px, want.px) << c.rc.name;
        EXPECT_EQ(rounds.finished_alone, c.least > 4 * bands + 16) << c.rc.name;
    }
}

// Only the size given takes part, at every count: pixels beyond it are neither
// read nor written.  fennick's marker may be larger than its mask.
TEST(RecgrayThreads, SizeSmallerThanThePictures)
{
    std::mt19937 rng(13);
    for (int trial = 0; trial < 12; trial++) {
        int uc = Uniform(rng, 1, 50), ur = Uniform(rng, 1, 70);
        int cols = uc + Uniform(rng, 0, 5), rows = ur + Uniform(rng, 0, 5);
        Gray mask = trial % 2 ? Smooth(rng, cols, rows) : Snake(rng, cols, rows, true, 1, 255);
        Gray marker = trial % 2 ? Lowered(mask, 20) : Seeds(rng, cols, rows, 3);
        marker = Corner(marker, cols, rows);
        Gray big = RandomGray(rng, cols + 3, rows + 4);  // fennick's larger marker
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                big.at(r, c) = marker.at(r, c);
        RecCase corner = {"corner", Corner(mask, uc, ur), Corner(marker, uc, ur)};
        Gray want = Plain(corner);
        for (int count : kCounts) {
            Tthreads th;
            th.count = count;
            for (int which = 0; which < 3; which++) {
                Tpic m, j;
                const Gray &start = which == 2 ? big : marker;
                ASSERT_TRUE(ToPics(mask, start, &m, &j));
                int status = which == 0 ? recgray(Tsize{uc, ur}, &m, &j, th)
                             : which == 1
                                 ? recgray_bands(Tsize{uc, ur}, &m, &j, th, count, 0, nullptr)
                                 : fennick(Tsize{uc, ur}, &m, &j, th);
                ASSERT_EQ(status, 0);
                Gray out = FromPic(&j);
                for (int r = 0; r < start.rows; r++)
                    for (int c = 0; c < start.cols; c++) {
                        int expected = r < ur && c < uc ? want.at(r, c) : start.at(r, c);
                        ASSERT_EQ(out.at(r, c), expected)
                            << "pixel " << r << "," << c << " of " << uc << "x" << ur << " in "
                            << start.cols << "x" << start.rows << ", " << count << " threads, call "
                            << which;
                    }
                EXPECT_EQ(FromPic(&m).px, mask.px);
                FreePic(&m);
                FreePic(&j);
            }
        }
    }
}

// Refused arguments come before the stop flag, and nothing changes.
TEST(RecgrayThreads, RefusalsAtEveryCount)
{
    Gray mask = Filled(5, 40, 9), marker = Filled(5, 40, 3);
    Tpic m, j;
    ASSERT_TRUE(ToPics(mask, marker, &m, &j));
    std::atomic<bool> stop{true};
    for (int count : kCounts)
        for (bool stopped : {false, true}) {
            Tthreads th;
            th.count = count;
            th.stop = stopped ? &stop : nullptr;
            EXPECT_EQ(recgray(Tsize{6, 40}, &m, &j, th), PIC_BADARG);
            EXPECT_EQ(recgray(Tsize{5, 41}, &m, &j, th), PIC_BADARG);
            EXPECT_EQ(recgray(Tsize{0, 40}, &m, &j, th), PIC_BADARG);
            EXPECT_EQ(recgray_bands(Tsize{5, 41}, &m, &j, th, 4, 0, nullptr), PIC_BADARG);
            EXPECT_EQ(fennick(Tsize{5, 41}, &m, &j, th), PIC_BADARG);
            EXPECT_EQ(FromPic(&j).px, marker.px);
        }
    FreePic(&m);
    FreePic(&j);
}

// A stop flag set before the call: PIC_STOPPED and the marker unchanged, at
// every count, even where the marker is above its mask.
TEST(RecgrayThreads, StopBeforeTheCallChangesNothing)
{
    std::mt19937 rng(3);
    std::atomic<bool> stop{true};
    for (const auto &sz : {std::pair<int, int>{1, 1}, {30, 1}, {1, 30}, {50, 64}}) {
        Gray mask = RandomGray(rng, sz.first, sz.second),
             marker = RandomGray(rng, sz.first, sz.second);
        for (int count : kCounts) {
            Tthreads th;
            th.count = count;
            th.stop = &stop;
            for (int which = 0; which < 3; which++) {
                Tpic m, j;
                ASSERT_TRUE(ToPics(mask, marker, &m, &j));
                const Tsize size = {sz.first, sz.second};
                int status = which == 0   ? recgray(size, &m, &j, th)
                             : which == 1 ? recgray_bands(size, &m, &j, th, 7, 0, nullptr)
                                          : fennick(size, &m, &j, th);
                EXPECT_EQ(status, PIC_STOPPED) << count << " threads, call " << which;
                EXPECT_EQ(FromPic(&j).px, marker.px) << count << " threads, call " << which;
                FreePic(&m);
                FreePic(&j);
            }
        }
    }
}

// A stop flag set while the bands run, from another thread at a moment the
// test does not choose: either the call finished (0, the reconstruction), or
// PIC_STOPPED with every pixel at its entry value or between min(entry, mask)
// and the reconstruction.  Which of the two happens is not checked.
TEST(RecgrayThreads, StopWhileRunningLeavesTheMarkerBetween)
{
    std::mt19937 rng(8);
    const int cols = 61, rows = 80;
    for (int trial = 0; trial < 6; trial++) {
        RecCase rc = trial % 2 ? SnakeCase(rng, cols, rows, true)
                               : RecCase{"random", RandomGray(rng, cols, rows),
                                         RandomGray(rng, cols, rows)};
        Gray want = Plain(rc);
        Tpic m, j;
        ASSERT_TRUE(ToPics(rc.mask, rc.marker, &m, &j));
        std::atomic<bool> stop{false};
        Tthreads th;
        th.count = 3;
        th.stop = &stop;
        std::thread setter([&] {
            for (int k = 0; k < trial * 2000; k++)
                std::this_thread::yield();
            stop.store(true);
        });
        int status = recgray_bands(Tsize{cols, rows}, &m, &j, th, 8, 1000000, nullptr);
        setter.join();
        Gray got = FromPic(&j);
        FreePic(&m);
        FreePic(&j);
        if (status == 0) {
            EXPECT_EQ(got.px, want.px) << rc.name;
            continue;
        }
        ASSERT_EQ(status, PIC_STOPPED);
        for (size_t p = 0; p < got.px.size(); p++) {
            int entry = rc.marker.px[p], cut = std::min(entry, (int)rc.mask.px[p]);
            ASSERT_TRUE(got.px[p] == entry || (got.px[p] >= cut && got.px[p] <= want.px[p]))
                << rc.name << ", pixel " << p << ": " << (int)got.px[p] << " from " << entry
                << ", mask " << (int)rc.mask.px[p] << ", reconstruction " << (int)want.px[p];
        }
    }
}

}  // namespace
