// zentak.h - the morphology batch processor as a library entry (zentak_lib).
//
// RunZentak carries out a whole run of the program zentak: the control file
// named by argv[1], the console dialogue, the log "zentak.res" in the working
// directory.  It returns the exit status instead of ending the process.
#ifndef ZOV_ZENTAK_H
#define ZOV_ZENTAK_H

// One run of zentak with the program's arguments; returns its exit status (0
// done, 1 a failure said on standard output, 255 no argument, a log that does
// not open, or a structuring function that does not exist or has no place).
// Each call has a run record of its own (no program-wide state): everything
// the run held is released when it returns, so the next call in the same
// process starts fresh.
int RunZentak(int argc, char **argv);

#endif
