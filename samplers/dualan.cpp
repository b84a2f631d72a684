// dualan.cpp - the two-level sampler: for every record of its control file it
// draws a picture of the values 0 and 255 from a two-level Markov random field
// whose law at a pixel depends on a site parameter and on the cross and segment
// counts of the white (255) pixels of the input picture around it.
#include <cstdlib>

#include "progend.h"
#include "run.h"

static const char usage[] =
    "Usage: dualan CONTROL-FILE\n"
    "\n"
    "dualan draws two-level pictures (values 0 and 255) from a Markov random\n"
    "field.  The control file holds one value at the start of each line (the rest\n"
    "of the line is ignored, blank lines are skipped): three parameters, alpha,\n"
    "beta-cross and beta-segment of the white level, then records of five lines:\n"
    "input picture, output picture and three seeds; the word FINISH in place of an\n"
    "input picture ends the run.  Every value is echoed on the console, and every\n"
    "picture name is appended to dualan.res in the working directory.\n";

int main(int argc, char **argv)
{
    IgnoreWriteSignals();
    SamplerRunInfo info;
    static char refusal[kEndMessage];
    if (ThreadsRefused(getenv("ZOV_THREADS"), &info.threads, refusal))
        info.refused = refusal;
    const SamplerProgram prog = {"dualan", 2, usage};
    return RunSampler(&prog, argc, argv, &info);
}
