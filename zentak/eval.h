// eval.h - scoring of a defect list against a reference list (eval.cpp).
#ifndef ZOV_EVAL_H
#define ZOV_EVAL_H

// Result codes of eval besides 0.
enum {
    EVAL_NOFIRST = 1,   // the first list does not open
    EVAL_NOSECOND = 2,  // the second list does not open
    EVAL_NOVALUE = 3,   // the value file does not open for appending
    EVAL_NOMEM = 4      // out of memory
};

// Compares the list `first` with the reference `second`, prints the running
// trace "at=%d atu=%d au=%d" per pair of blocks on standard output, and appends
// the score (10000 x common / union) with "%e\n" to the file `valuefile`.
int eval(const char *first, const char *second, const char *valuefile);

#endif
