// tetran.cpp - the four-level sampler: for every record of its control file it
// draws a picture of the gray levels 0, 85, 170 and 255 from a four-level
// Markov random field whose law at a pixel depends on a site parameter per
// level and on the cross and segment counts of each level in the input picture.
#include <cstdlib>

#include "progend.h"
#include "run.h"

static const char usage[] =
    "Usage: tetran CONTROL-FILE\n"
    "\n"
    "tetran draws four-level pictures (gray values 0, 85, 170, 255) from a Markov\n"
    "random field.  The control file holds one value at the start of each line\n"
    "(the rest of the line is ignored, blank lines are skipped): twelve parameters,\n"
    "alpha, beta-cross and beta-segment of the levels 0, 85, 170 and 255 in turn,\n"
    "then records of five lines: input picture, output picture and three seeds;\n"
    "the word FINISH in place of an input picture ends the run.  Every value is\n"
    "echoed on the console, and every picture name is appended to tetran.res in\n"
    "the working directory.\n";

int main(int argc, char **argv)
{
    IgnoreWriteSignals();
    SamplerRunInfo info;
    static char refusal[kEndMessage];
    if (ThreadsRefused(getenv("ZOV_THREADS"), &info.threads, refusal))
        info.refused = refusal;
    const SamplerProgram prog = {"tetran", 4, usage};
    return RunSampler(&prog, argc, argv, &info);
}
