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

// What a caller may give a run and learn from it; every field has its default.
struct SamplerRunInfo {
    // In: the number of the control file's first line (1 by default): lets a
    // test see the messages of lines past 2^31 and 2^32 without a file of
    // that many lines.
    long long first_line = 1;
    // In: the generator's state when the run starts (each record loads its
    // seeds before it draws); out: its state when the run ended.
    Trandom generator = {0, 0, 0};
    // Out: true when the run read its parameter block whole, which is then in
    // params; for checks that sample again with a run's parameters.
    bool params_read = false;
    SamplerParams params = {};
    // In: the threads that read and write the run's pictures, 1 ..
    // THREADS_MOST (threads.h), or 0 for DefaultThreads(); a count given here
    // is the run's, and the library reads no environment for it.  The
    // sampling itself is one sweep in raster order, whatever the count (each
    // draw takes the generator where the one before left it), so the pictures
    // are the same for every count.
    int threads = 0;
    // In: the program's own check of ZOV_THREADS (tetran.cpp, dualan.cpp): the
    // message that refuses its value (ThreadsRefused, progend.h), or null.  A
    // message here ends the run with status 255 before anything else is done.
    const char *refused = nullptr;
};

// Runs the program on its command line; returns the exit status:
// 1 at FINISH (or where the control file ends instead of a record), 2 on an
// error in a record or in the control file, when the control file does not
// open and when the log or standard output cannot be written, 255 without an
// argument, with more than one, when the log does not open, or for a refused
// ZOV_THREADS, 0 after -h, --help or --version.
// info: the caller's SamplerRunInfo, or null for the defaults.
// The run's files are closed and its pictures released when it returns, so a
// process may run again.  The run keeps all its state in its own record; it
// writes standard output and the log <name>.res of the working directory, so
// runs of one process that share those go one at a time.
int RunSampler(const SamplerProgram *prog, int argc, char **argv, SamplerRunInfo *info = nullptr);

#endif
