// zentak_main.cpp - the program zentak: one run of the morphology batch
// processor (RunZentak, zentak.h) on the control file its argument names.
#include "zentak.h"

int main(int argc, char **argv)
{
    return RunZentak(argc, argv);
}
