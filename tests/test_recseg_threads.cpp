// test_recseg_threads.cpp - the reconstruction and the defect libraries called
// from several threads at once: recgray, recgray_tuned, recgray_plain, fennick,
// segm (each thread its own list file), segm_plain and eval_lists, every call
// on pictures (or lists) and a size of its own, each result equal to the same
// call's result alone.  The sizes given are smaller than the pictures for some
// jobs, so that a call reading another call's size shows in its result.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eval.h"
#include "fennick.h"
#include "recgray.h"
#include "recgray_cases.h"
#include "segm.h"
#include "testutil.h"

namespace {

// Everything a job's call leaves, as bytes: the changed picture, the list, the
// numbers or the trace, after the call's result code.
using Outcome = std::string;

static std::string Bytes(const Tpic *pic)
{
    std::string s;
    for (int r = 0; r < pic->nrows; r++)
        s.append((const char *)pic->row[r], (size_t)pic->ncols);
    return s;
}

static std::string ReadAll(const std::string &name)
{
    std::string s;
    FILE *f = fopen(name.c_str(), "rb");
    if (!f)
        return "(no file)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

enum Kind { RECGRAY, TUNED, PLAIN, FENNICK, SEGM, SEGM_PLAIN, EVAL, KINDS };

// One job: a kind, its pictures and the size it passes.
struct Job {
    Kind kind;
    Tsize size;
    Gray a, b;         // mask and marker, or defect and measure
    std::string list;  // segm's list file
    std::vector<Tentry> first, second;  // eval's lists
};

// A defect picture: background 255 with blobs of defect pixels of random values.
static Gray Defects(std::mt19937 &rng, int cols, int rows)
{
    Gray g = Filled(cols, rows, 255);
    int density = Uniform(rng, 5, 60);
    for (uint8_t &v : g.px)
        if (Uniform(rng, 0, 99) < density)
            v = (uint8_t)Uniform(rng, 0, 254);
    return g;
}

static std::vector<Tentry> RandomList(std::mt19937 &rng, int n)
{
    std::vector<Tentry> list;
    for (int k = 0; k < n; k++)
        list.push_back({Uniform(rng, 0, 40), Uniform(rng, 0, 40), Uniform(rng, 1, 30)});
    return list;
}

static Job MakeJob(std::mt19937 &rng, Kind kind, const TempDir &dir, int index)
{
    Job j;
    j.kind = kind;
    // PLAIN repeats its sweeps until stable: kept smaller.
    int cols = kind == PLAIN ? Uniform(rng, 20, 70) : Uniform(rng, 60, 260);
    int rows = kind == PLAIN ? Uniform(rng, 20, 70) : Uniform(rng, 60, 220);
    // Every other job scans only a corner of its pictures.
    bool corner = index % 2 == 1;
    j.size = {corner ? cols - Uniform(rng, 1, 9) : cols, corner ? rows - Uniform(rng, 1, 9) : rows};
    switch (kind) {
    case RECGRAY:
    case TUNED:
    case PLAIN:
        j.a = index % 3 == 0 ? Maze(rng, cols, rows, 1, 255) : Plateaus(rng, cols, rows, 6);
        j.b = index % 3 == 0 ? Seeds(rng, cols, rows, 40) : Lowered(j.a, Uniform(rng, 5, 60));
        break;
    case FENNICK:
        // The marker larger than the mask; the size is the mask's.
        j.a = Spiral(rng, cols, rows, 10, 250);
        j.b = RandomGray(rng, cols + Uniform(rng, 0, 7), rows + Uniform(rng, 0, 7), 0, 120);
        j.size = {cols, rows};
        break;
    case SEGM:
    case SEGM_PLAIN:
        j.a = Defects(rng, cols, rows);
        j.b = RandomGray(rng, cols, rows);
        j.list = dir / ("list" + std::to_string(index));
        break;
    default:
        j.first = RandomList(rng, Uniform(rng, 200, 2000));
        j.second = RandomList(rng, Uniform(rng, 200, 2000));
        break;
    }
    return j;
}

// Runs the job on fresh copies of its inputs.
static Outcome RunJob(const Job &j)
{
    Outcome out;
    if (j.kind == EVAL) {
        std::vector<Tentry> first = j.first, second = j.second;
        char *text = nullptr;
        size_t len = 0;
        FILE *trace = open_memstream(&text, &len);
        if (!trace)
            return "(no stream)";
        long long score = -1;
        int rc = eval_lists(&first, &second, trace, &score);
        fclose(trace);
        out = std::to_string(rc) + " " + std::to_string(score) + " " + std::string(text, len);
        free(text);
        return out;
    }
    Tpic a, b;
    if (!ToPics(j.a, j.b, &a, &b))
        return "(no memory)";
    int rc = -100;
    switch (j.kind) {
    case RECGRAY: rc = recgray(j.size, &a, &b); break;
    case TUNED: rc = recgray_tuned(j.size, &a, &b, 512, 64); break;
    case PLAIN: rc = recgray_plain(j.size, &a, &b, nullptr); break;
    case FENNICK: rc = fennick(j.size, &a, &b); break;
    case SEGM:
        rc = segm(j.size, &a, &b, j.list.c_str());
        out = ReadAll(j.list);
        break;
    case SEGM_PLAIN: {
        std::vector<int> number((size_t)j.size.ncols * (size_t)j.size.nrows, -1);
        rc = segm_plain(j.size, &a, number.data());
        out.assign((const char *)number.data(), number.size() * sizeof(int));
        break;
    }
    default: break;
    }
    out = std::to_string(rc) + "|" + Bytes(&a) + "|" + Bytes(&b) + "|" + out;
    FreePic(&a);
    FreePic(&b);
    return out;
}

TEST(RecsegThreads, CallsAtOnceGiveTheirSingleThreadResults)
{
    TempDir dir;
    std::mt19937 rng(20240702);
    std::vector<Job> jobs;
    for (int k = 0; k < 2 * KINDS; k++)
        jobs.push_back(MakeJob(rng, (Kind)(k % KINDS), dir, k));

    std::vector<Outcome> alone;
    for (const Job &j : jobs) {
        alone.push_back(RunJob(j));
        ASSERT_EQ(alone.back().compare(0, 2, "0|") == 0 || j.kind == EVAL, true)
            << "job " << alone.size() - 1 << " failed alone: " << alone.back().substr(0, 40);
    }

    // All threads start together and run their job a few times each.
    const int rounds = 3;
    std::atomic<int> ready{0};
    std::vector<std::vector<Outcome>> got(jobs.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < jobs.size(); k++)
        threads.emplace_back([&, k] {
            ready.fetch_add(1);
            while (ready.load() < (int)jobs.size())
                std::this_thread::yield();
            for (int r = 0; r < rounds; r++)
                got[k].push_back(RunJob(jobs[k]));
        });
    for (std::thread &t : threads)
        t.join();

    for (size_t k = 0; k < jobs.size(); k++)
        for (int r = 0; r < rounds; r++)
            EXPECT_TRUE(got[k][(size_t)r] == alone[k])
                << "job " << k << " (kind " << jobs[k].kind << ", " << jobs[k].size.ncols << "x"
                << jobs[k].size.nrows << "), round " << r << ": differs from its result alone";
}

}  // namespace
