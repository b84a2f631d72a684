// zentak_main.cpp - the program zentak: the threads of the run from
// ZOV_THREADS (a value that is no whole number from 1 to 1024 refused before
// anything else), then one run of the morphology batch processor (RunZentak,
// zentak.h) on the control file its argument names; a closed pipe or a
// file-size limit makes a write fail (IgnoreWriteSignals).
#include <cstdlib>

#include "progend.h"
#include "zentak.h"

int main(int argc, char **argv)
{
    IgnoreWriteSignals();
    ZentakRunInfo info;
    static char refusal[kEndMessage];
    if (ThreadsRefused(getenv("ZOV_THREADS"), &info.threads, refusal))
        info.refused = refusal;
    return RunZentak(argc, argv, &info);
}
