// fuzz_sampler.cpp - libFuzzer target: the samplers' control-file reader and
// record loop (RunSampler, which returns its status) on arbitrary control
// text, as tetran (inputs of even length) or dualan (odd length), every input
// in the same process.
//
// An input is the control text, then optionally a zero byte and the contents
// of a file "x" that a record may name as its input picture.  The working
// directory holds the fixtures of fixtures.h and is restored before every run.
// Checks: the run ends with a documented status and leaves no temporary file;
// when the parameter block was read (SamplerRunInfo), the fast sampler gives
// the bytes of the plain definition on every fixture picture with the run's
// parameters and its last seeds.  Skipped: inputs with a '/', and an "x" that declares a picture
// above 4096 samples.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "fuzzutil.h"
#include "io_tif.h"
#include "picture.h"
#include "run.h"
#include "sampler.h"

static std::vector<FixtureFile> fixtures;
static SamplerRunInfo info;  // what the last run read and left
static SamplerTable table;   // the tables of its parameters

// The fast path against the definition on one picture.
static void CheckSampling(const char *name, int nlevels, const SamplerParams *params, Trandom seeds)
{
    Tpic in, plain, fast;
    InitPic(&in);
    InitPic(&plain);
    InitPic(&fast);
    FUZZ_CHECK(ReadTiffShort(&in, name) == 0);
    const Tsize size = {in.ncols, in.nrows};
    const int UC = size.ncols, UR = size.nrows;
    FUZZ_CHECK(AllocPic(&plain, PIC_GRE, UC, UR) == 0 && AllocPic(&fast, PIC_GRE, UC, UR) == 0);
    Trandom gen_plain = seeds, gen_fast = seeds;
    FUZZ_CHECK(sample_plain_c(size, &in, &plain, params, &gen_plain) == 0);
    FUZZ_CHECK(sample_fast_c(size, &in, &fast, &table, &gen_fast) == 0);
    FUZZ_CHECK(gen_plain.z1 == gen_fast.z1 && gen_plain.z2 == gen_fast.z2 &&
               gen_plain.z3 == gen_fast.z3);
    for (int r = 0; r < UR; r++)
        FUZZ_CHECK(memcmp(plain.row[r], fast.row[r], (size_t)UC) == 0);
    for (int r = 0; r < UR; r++)
        for (int c = 0; c < UC; c++)
            FUZZ_CHECK(nlevels == 4 ? plain.row[r][c] % 85 == 0
                                    : (plain.row[r][c] == 0 || plain.row[r][c] == 255));
    FreePic(&in);
    FreePic(&plain);
    FreePic(&fast);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnterWorkDir("zovfuzz-sampler");
    SilenceStdout();
    fixtures = SamplerFixtures();
    LeaveSignalsToTheFuzzer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text = ControlText(data, size);
    if (text.find('/') != std::string::npos)
        return 0;
    if (!LayOutInput(data, size, text, fixtures))
        return 0;

    static const char tetran_usage[] = "tetran usage\n", dualan_usage[] = "dualan usage\n";
    const SamplerProgram prog = size % 2 ? SamplerProgram{"dualan", 2, dualan_usage}
                                         : SamplerProgram{"tetran", 4, tetran_usage};
    char arg0[] = "sampler", arg1[] = "k";
    char *argv[] = {arg0, arg1, nullptr};
    info = SamplerRunInfo{};
    info.generator = Trandom{1, 1, 1};
    int status = RunSampler(&prog, 2, argv, &info);
    fflush(stdout);
    FUZZ_CHECK(status == 1 || status == 2);
    for (const std::string &n : ListWorkDir())
        FUZZ_CHECK(!IsOwnTemp(n) || text.find(n) != std::string::npos);
    if (info.params_read) {
        FUZZ_CHECK(info.params.nlevels == prog.nlevels);
        FUZZ_CHECK(BuildSamplerTable(&info.params, &table) == 0);
        for (const char *name : {"a", "b", "c", "g"})
            CheckSampling(name, prog.nlevels, &info.params, info.generator);
    }
    return 0;
}
