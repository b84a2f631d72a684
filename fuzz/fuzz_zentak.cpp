// fuzz_zentak.cpp - libFuzzer target: the zentak interpreter on arbitrary
// control text.
//
// zentak.cpp is compiled into the target with main renamed and exit turned
// into an exception (FuzzExit), so every input runs in-process under the
// sanitizers and the fuzzer's coverage; what the run leaves in the program's
// static state is released after it.  An input is the control text, then
// optionally a zero byte and the contents of a file "x" that the text may name
// as a picture, a structuring function or a list.  The working directory holds
// the fixtures of fixtures.h and is restored before every run.
//
// Checks: the run ends with one of the documented statuses, leaves no
// temporary file behind, and every picture it wrote reads back.  Skipped:
// inputs with a '/' (nothing may be written outside the working directory),
// with more than two doubling requests, or whose "x" declares a picture above
// 4096 samples (huge pictures are valid requests for time and memory, not
// faults).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cursize.h"
#include "eval.h"
#include "fixtures.h"
#include "fuzzutil.h"
#include "io_tif.h"
#include "picture.h"
#include "recgray.h"
#include "safefile.h"
#include "segm.h"
#include "setall.h"
#include "zentakop.h"

#define main zentak_main
#define exit FuzzExit
#include "zentak.cpp"
#undef exit
#undef main

static std::vector<FixtureFile> fixtures;
static std::vector<std::string> keep;

// Releases what a run of the interpreter left in its static state.
static void ResetInterpreter()
{
    FreePic(&pic1);
    FreePic(&pic2);
    FreePic(&picr);
    for (int k = 0; k < 3; k++) {
        FreePic(&ipic[k]);
        FreePic(&opic[k]);
        FreePic(&wpic[k]);
    }
    FreePic(&ypic);
    funstr.clear();
    funstr.shrink_to_fit();
    logrec.clear();
    logrec.shrink_to_fit();
    controlF = nullptr;
    mesF = -1;
    mf = 0;
    thr = 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnterWorkDir("zovfuzz-zentak");
    SilenceStdout();
    fixtures = ZentakFixtures();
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
    int status = -1;
    try {
        status = zentak_main(2, argv);
    } catch (const ProgramExit &e) {
        status = e.status;
    }
    fflush(stdout);
    ResetInterpreter();
    FUZZ_CHECK(status == 0 || status == 1 || status == 255);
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
