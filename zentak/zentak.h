// zentak.h - the morphology batch processor as a library entry (zentak_lib).
//
// RunZentak carries out a whole run of the program zentak: the control file
// named by argv[1], the console dialogue, the log "zentak.res" in the working
// directory.  It returns the exit status instead of ending the process.
#ifndef ZOV_ZENTAK_H
#define ZOV_ZENTAK_H

// What a caller may give a run; every field has its default.
struct ZentakRunInfo {
    // The threads of every library call of the run (the pictures read and
    // written, the operators): 1 .. THREADS_MOST (threads.h), or 0 for
    // DefaultThreads().  The outputs, the transcript, the log and the status
    // are the same for every count.  A count given here is the run's: the
    // library reads no environment for it.
    int threads = 0;
    // The program's own check of ZOV_THREADS (zentak_main.cpp): the message
    // that refuses its value (ThreadsRefused, progend.h), or null.  A message
    // here ends the run with status 255 before anything else is done.
    const char *refused = nullptr;
};

// One run of zentak with the program's arguments; returns its exit status (0
// done, 1 a failure said on standard output, 255 no argument, a log that does
// not open, a structuring function that does not exist or has no place, or a
// refused ZOV_THREADS).  Each call has a run record of its own (no
// program-wide state): everything the run held is released when it returns,
// so the next call in the same process starts fresh.  info: the caller's, or
// null for the defaults (DefaultThreads(), which a caller that passes no
// count leaves to read ZOV_THREADS where it parses, else the CPUs of the
// affinity mask).
int RunZentak(int argc, char **argv, const ZentakRunInfo *info = nullptr);

#endif
