// run.h - the main part shared by the samplers tetran and dualan (run.cpp).
#ifndef ZOV_SAMPLER_RUN_H
#define ZOV_SAMPLER_RUN_H

#include "sampler.h"

// What tells the two programs apart.
struct SamplerProgram {
    const char *name;   // "tetran" or "dualan": the log is <name>.res
    int nlevels;        // 4 or 2
    const char *usage;  // printed for -h and --help, before the exit statuses
};

// Runs the program on its command line; returns the exit status:
// 1 at FINISH (or where the control file ends instead of a record), 2 on an
// error in a record or in the control file, when the control file does not
// open and when the log or standard output cannot be written, 255 without an
// argument, with more than one, or when the log does not open, 0 after -h,
// --help or --version.
// The run's files are closed and its pictures released when it returns, so a
// process may run again (one run at a time).
int RunSampler(const SamplerProgram *prog, int argc, char **argv);

// The number the runs that follow give the first line of a control file (1
// unless set): lets a test see the messages of lines past 2^31 and 2^32
// without a file of that many lines.
void SetSamplerFirstLine(long long line);

// The parameter block of the last run, into *par, when that run read it whole;
// false (and *par untouched) when it ended before.  For checks that sample
// again with a run's parameters.
bool LastSamplerParams(SamplerParams *par);

#endif
