// ops_bench_samplers.cpp - the samplers' sampling of one record (tetran's four
// levels, dualan's two) timed in-process on the workload of bench.py: the
// first record of the program's control file, with the run's tables built once,
// untimed, as the program builds them once per run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ops_bench.h"
#include "sampler.h"

// Reads the first word of every non-blank line of a sampler control file.
static std::vector<std::string> ControlItems(const char *name)
{
    std::vector<std::string> items;
    std::string path = WorkPath(name);
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return items;
    char line[512], word[512];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "%511s", word) == 1)
            items.push_back(word);
    fclose(f);
    return items;
}

// Samples the first record of the control file (parameters, input picture and
// seeds as the program reads them) with the program's fast path; the run's
// tables are built once, untimed, as the program builds them once per run.
static void BM_Sampler(benchmark::State &state, int nlevels, const char *ctlname)
{
    std::vector<std::string> items = ControlItems(ctlname);
    int npar = nlevels == 4 ? 12 : 3;
    if ((int)items.size() < npar + 5) {
        state.SkipWithError(("short control file " + WorkPath(ctlname)).c_str());
        return;
    }
    SamplerParams par;
    memset(&par, 0, sizeof par);
    par.nlevels = nlevels;
    for (int k = 0; k < npar; k++) {
        double x = atof(items[k].c_str());
        int l = nlevels == 4 ? k / 3 : 1;  // dualan: the parameters of white
        int j = nlevels == 4 ? k % 3 : k;
        if (j == 0)
            par.alpha[l] = x;
        else
            par.beta[l][j - 1] = x;
    }
    int seed[3];
    for (int k = 0; k < 3; k++)
        seed[k] = atoi(items[npar + 2 + k].c_str());
    Tpic in, out;
    InitPic(&out);
    if (!LoadGray(state, &in, items[npar].c_str()))
        return;
    const Tsize size = {in.ncols, in.nrows};
    AllocPic(&out, PIC_GRE, in.ncols, in.nrows);
    SamplerTable *tab = (SamplerTable *)malloc(sizeof(SamplerTable));
    if (!tab || BuildSamplerTable(&par, tab) != 0) {
        state.SkipWithError("the sampler tables cannot be built");
        free(tab);
        FreePic(&in);
        FreePic(&out);
        return;
    }
    // One call before timing: the output's pages touched, the caches warm.
    Trandom gen = {seed[0], seed[1], seed[2]};
    sample_fast_c(size, &in, &out, tab, &gen);
    for (auto _ : state) {
        gen = Trandom{seed[0], seed[1], seed[2]};
        auto t0 = std::chrono::steady_clock::now();
        int rc = sample_fast_c(size, &in, &out, tab, &gen);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("the sampling failed");
            break;
        }
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["pixels"] = (double)in.ncols * in.nrows;
    free(tab);
    FreePic(&in);
    FreePic(&out);
}

ZOV_OP(BM_Sampler, TETRAN_4096, 4, "tetran.ctl");
ZOV_OP(BM_Sampler, DUALAN_4096, 2, "dualan.ctl");
