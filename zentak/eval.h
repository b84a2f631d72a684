// eval.h - scoring of a defect list against a reference list (eval.cpp).
#ifndef ZOV_EVAL_H
#define ZOV_EVAL_H

// Result codes of eval besides 0.
enum {
    EVAL_NOFIRST = 1,   // the first list does not open, or cannot be read
    EVAL_NOSECOND = 2,  // the second list does not open, or cannot be read
    EVAL_NOVALUE = 3,   // the value file cannot be opened (or created) for appending
    EVAL_NOMEM = 4,     // out of memory
    EVAL_WRITEFAIL = 5  // the score line could not be appended to the value file
                        // whole (the file keeps its old bytes)
};

// Compares the list `first` with the reference `second` and appends the score
// to the file `valuefile`.  The three files are opened in this order before
// anything is printed or appended.
//
// A list is read as: six words (the header, whatever they are), anything up
// to the first digit, then white-space-separated words, each converted like
// strtol in base 10 (sign and digits; no leading digits give 0; values beyond
// an int saturate at INT_MAX / INT_MIN); every four numbers are one entry
// (row, column, defect number, measure), and a short last group is dropped.
//
// For every defect number A of the first list and, within it, every defect
// number B of the reference (both ascending), the entries of A whose pixel
// (row, column) occurs among the entries of B count as matched, the others of
// A as unmatched, and the entries of B less matched as the rest; the running
// totals are printed on standard output as "at=%d atu=%d au=%d" (unmatched,
// matched, rest), with no line end.  The score is 10000 * atu / (entries of
// the first + entries of the reference - atu), truncated; 10000 when that
// divisor is 0 or less.  It is appended with "%e\n" in one write.  A write that
// fails or stops short (a full disk, a file-size limit) is undone by cutting the
// file back to its old length and gives EVAL_WRITEFAIL; so does a failed close.
int eval(const char *first, const char *second, const char *valuefile);

#endif
