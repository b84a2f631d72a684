// fuzz_zentak.cpp - libFuzzer target: the zentak interpreter on arbitrary
// control text.
//
// The target calls the interpreter's library entry RunZentak (zentak_lib's
// sources compiled in), so every input runs in-process under the sanitizers
// and the fuzzer's coverage, each run after the last in the same process.  An
// input is the control text, then
// optionally a zero byte and the contents of a file "x" that the text may name
// as a picture, a structuring function or a list.  The working directory holds
// the fixtures of fixtures.h and is restored before every run.
//
// Checks: the run ends with one of the documented statuses, leaves no file
// open and no temporary file behind, and every picture it wrote reads back.  Skipped:
// inputs with a '/' (nothing may be written outside the working directory),
// with more than two doubling requests, or whose "x" declares a picture above
// 4096 samples (huge pictures are valid requests for time and memory, not
// faults).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "fixtures.h"
#include "fuzzutil.h"
#include "io_tif.h"
#include "picture.h"
#include "zentak.h"

static std::vector<FixtureFile> fixtures;
static std::vector<std::string> keep;

// Descriptors the process has open.
static int OpenDescriptors()
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            n++;
    closedir(d);
    return n;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnterWorkDir("zovfuzz-zentak");
    SilenceStdout();
    fixtures = ZentakFixtures();
    LeaveSignalsToTheFuzzer();
    keep = FixtureNames(fixtures, {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text = ControlText(data, size);
    if (text.find('/') != std::string::npos ||
        CountOf(text, "BLOCKING") + CountOf(text, "RECONSTRUCTION") > 2)
        return 0;
    if (!LayOutInput(data, size, text, fixtures))
        return 0;

    char arg0[] = "zentak", arg1[] = "k";
    char *argv[] = {arg0, arg1, nullptr};
    int fds = OpenDescriptors();
    // Three threads, so that the threaded forms of the reader, the writer and
    // the operators meet every input too (the results are those of one).
    ZentakRunInfo info;
    info.threads = 3;
    int status = RunZentak(2, argv, &info);
    fflush(stdout);
    FUZZ_CHECK(status == 0 || status == 1 || status == 255);
    FUZZ_CHECK(OpenDescriptors() == fds);
    // Every picture the run wrote is whole: a file that starts like a TIFF
    // file and is neither a fixture nor "x" reads back.
    for (const std::string &n : ListWorkDir()) {
        FUZZ_CHECK(!IsOwnTemp(n) || text.find(n) != std::string::npos);
        if (n == "x" || std::find(keep.begin(), keep.end(), n) != keep.end())
            continue;
        std::string head = GetFile(n.c_str()).substr(0, 4);
        if (head == std::string("II*\0", 4)) {
            Tpic back;
            InitPic(&back);
            FUZZ_CHECK(ReadTiffShort(&back, n.c_str()) == 0);
            FreePic(&back);
        }
    }
    return 0;
}
