// The samplers' module called from several threads at once: sample_plain_c,
// sample_fast_c and count_picture_c on different pictures, sizes, parameters
// and generators, the fast calls of one parameter set sharing its tables.
// Every result (output bytes, counts, the generator state left) must equal the
// result of the same call made alone.  Run it under ThreadSanitizer too: the
// calls share no mutable state.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "picture.h"
#include "sampler.h"

namespace {

enum Kind { PLAIN, FAST, COUNT };

// One call and what it gave.
struct Job {
    Kind kind;
    int cols, rows;
    const SamplerParams *par;
    const SamplerTable *tab;
    Trandom seeds;
    std::vector<uint8_t> in;  // row-major input pixels
    // Results.
    int rc = -99;
    std::vector<uint8_t> out;  // the sampled picture, row-major
    std::vector<int> n5, n3;   // the counts (COUNT)
    Trandom gen = {0, 0, 0};   // the generator state after the call
    bool input_kept = false;   // the input picture was left as it was
};

// Makes the call of the job and fills in its results.
void Perform(Job *job)
{
    const Tsize size = {job->cols, job->rows};
    Tpic in, out;
    InitPic(&in);
    InitPic(&out);
    if (AllocPic(&in, PIC_GRE, job->cols, job->rows) != 0 ||
        AllocPic(&out, PIC_GRE, job->cols, job->rows) != 0) {
        job->rc = PIC_NOMEM;
        FreePic(&in);
        FreePic(&out);
        return;
    }
    for (int r = 0; r < job->rows; r++)
        for (int c = 0; c < job->cols; c++) {
            in.row[r][c] = job->in[(size_t)r * job->cols + c];
            out.row[r][c] = 7;
        }
    job->gen = job->seeds;
    const size_t n = (size_t)job->cols * job->rows;
    switch (job->kind) {
    case PLAIN: job->rc = sample_plain_c(size, &in, &out, job->par, &job->gen); break;
    case FAST: job->rc = sample_fast_c(size, &in, &out, job->tab, &job->gen); break;
    case COUNT:
        job->n5.assign(n, -1);
        job->n3.assign(n, -1);
        job->rc = count_picture_c(size, &in, job->n5.data(), job->n3.data());
        break;
    }
    job->out.clear();
    job->input_kept = true;
    for (int r = 0; r < job->rows; r++)
        for (int c = 0; c < job->cols; c++) {
            job->out.push_back(out.row[r][c]);
            job->input_kept = job->input_kept && in.row[r][c] == job->in[(size_t)r * job->cols + c];
        }
    FreePic(&in);
    FreePic(&out);
}

SamplerParams RandomParams(std::mt19937 &rng, int nlevels)
{
    std::uniform_real_distribution<double> d(-2.0, 2.0);
    SamplerParams par{};
    par.nlevels = nlevels;
    for (int l = 0; l < 4; l++) {
        par.alpha[l] = d(rng);
        par.beta[l][0] = d(rng);
        par.beta[l][1] = d(rng);
    }
    return par;
}

// Pixels of the levels of nlevels, in runs, with other values among them.
std::vector<uint8_t> RandomPixels(std::mt19937 &rng, size_t n, int nlevels)
{
    static const uint8_t four[4] = {0, 85, 170, 255};
    std::vector<uint8_t> px(n);
    int current = 0;
    for (auto &v : px) {
        if (rng() % 5 == 0)
            current = (int)(rng() % 4);
        v = nlevels == 4 ? four[current] : (current >= 2 ? 255 : 0);
        if (rng() % 17 == 0)
            v = (uint8_t)(rng() % 256);
    }
    return px;
}

TEST(SamplersThreads, CallsAtOnceGiveTheirResultsAlone)
{
    std::mt19937 rng(2027);
    // Sizes under 3 x 3 (the fast path's narrow case), single and several strips.
    const int sizes[][2] = {{1, 1},  {2, 7},   {9, 2},     {3, 3},     {37, 23},
                            {64, 5}, {5, 300}, {257, 255}, {40, 2000}, {131, 97}};
    // Two parameter sets of each level count; the fast calls share their tables.
    std::vector<SamplerParams> params;
    for (int nlevels : {4, 2, 4, 2})
        params.push_back(RandomParams(rng, nlevels));
    std::vector<std::unique_ptr<SamplerTable>> tables;
    for (const SamplerParams &p : params) {
        tables.emplace_back(new SamplerTable);
        ASSERT_EQ(BuildSamplerTable(&p, tables.back().get()), 0);
    }
    std::vector<Job> jobs;
    for (int rep = 0; rep < 2; rep++)
        for (auto &s : sizes)
            for (Kind kind : {PLAIN, FAST, COUNT}) {
                const size_t p = rng() % params.size();
                Job j;
                j.kind = kind;
                j.cols = s[0];
                j.rows = s[1];
                j.par = &params[p];
                j.tab = tables[p].get();
                j.seeds = Trandom{1 + (int32_t)(rng() % 30268), 1 + (int32_t)(rng() % 30306),
                                  1 + (int32_t)(rng() % 30322)};
                if (rng() % 4 == 0)
                    j.seeds.z2 = -(int32_t)(rng() % 100000);  // out of range: stepped as defined
                j.in = RandomPixels(rng, (size_t)s[0] * s[1], params[p].nlevels);
                if (kind == COUNT)  // a two-valued picture, as the samplers count
                    for (auto &v : j.in)
                        v = v == 255 ? 255 : 0;
                jobs.push_back(j);
            }

    // Each call alone.
    std::vector<Job> alone = jobs;
    for (Job &j : alone) {
        Perform(&j);
        ASSERT_EQ(j.rc, 0);
        ASSERT_TRUE(j.input_kept);
    }
    // All calls at once, several threads each taking every k-th job, twice over
    // in different orders so that different calls meet.
    const int nthreads = 6;
    for (int round = 0; round < 2; round++) {
        std::vector<Job> together = jobs;
        std::vector<std::thread> threads;
        for (int t = 0; t < nthreads; t++)
            threads.emplace_back([&together, t, round] {
                const size_t n = together.size();
                for (size_t i = (size_t)t; i < n; i += nthreads)
                    Perform(&together[round ? n - 1 - i : i]);
            });
        for (std::thread &th : threads)
            th.join();
        for (size_t i = 0; i < jobs.size(); i++) {
            const Job &a = alone[i], &b = together[i];
            const char *what = a.kind == PLAIN ? "plain" : a.kind == FAST ? "fast" : "count";
            SCOPED_TRACE(testing::Message() << what << " " << a.cols << "x" << a.rows << " job "
                                            << i << " round " << round);
            EXPECT_EQ(b.rc, a.rc);
            EXPECT_TRUE(b.input_kept);
            EXPECT_EQ(b.out, a.out);
            EXPECT_EQ(b.n5, a.n5);
            EXPECT_EQ(b.n3, a.n3);
            EXPECT_EQ(b.gen.z1, a.gen.z1);
            EXPECT_EQ(b.gen.z2, a.gen.z2);
            EXPECT_EQ(b.gen.z3, a.gen.z3);
        }
    }
}

}  // namespace
