// zentak_main.cpp - the program zentak: one run of the morphology batch
// processor (RunZentak, zentak.h) on the control file its argument names; a
// closed pipe or a file-size limit makes a write fail (IgnoreWriteSignals).
#include "progend.h"
#include "zentak.h"

int main(int argc, char **argv)
{
    IgnoreWriteSignals();
    return RunZentak(argc, argv);
}
