// eval.h - scoring of a defect list against a reference list: eval and the
// list reader ReadDefectList (eval.cpp), fast; eval_plain (eval_plain.cpp), the
// plain definition they must match.
#ifndef ZOV_EVAL_H
#define ZOV_EVAL_H

#include <cstdio>
#include <string>
#include <vector>

#include "results.h"
#include "threads.h"

// Result codes of eval besides 0: EVAL_NOFIRST, EVAL_NOSECOND, EVAL_NOVALUE,
// EVAL_NOMEM and EVAL_WRITEFAIL (results.h).

// ---- Reading a list -------------------------------------------------------------
// One complete entry of a defect list; the defectiveness measure plays no part.
struct Tentry {
    int row;
    int col;
    int def;  // defect number
};

// Reads the list of the open file f into *list as eval reads its lists (the
// format below), appending the entries in file order.  0; PIC_BADROW when the
// file could not be read; PIC_NOMEM when the list does not fit in memory.
int ReadDefectList(FILE *f, std::vector<Tentry> *list);

// ---- The evaluation ---------------------------------------------------------------
// Compares the list `first` with the reference `second` and appends the score
// to the file `valuefile`.  The three files are opened in this order before
// anything is printed or appended; a list is opened as every input is
// (OpenTextFile, textfile.h): a list that is no regular file (a FIFO, a
// device, a directory) is one that does not open, refused without waiting.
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
int eval(const char *first, const char *second, const char *valuefile,
         const Tthreads &th = Tthreads());

// The evaluation of two lists read by ReadDefectList, which it sorts into
// their blocks: the trace that eval prints goes to the stream `trace`, the
// score (in 1/10000) to *score.  0, or EVAL_NOMEM (nothing printed then).
// th: the sorting and matching are shared among up to th.count threads (the
// same trace and score for every count): a list sorted in pieces then merged
// when it has 65536 entries or more; the trace made in pieces at once when it
// has 32768 pairs (plus entries of the first list) or more and the reference
// at most 16384 defect numbers (a thread's piece of text stays a few MiB);
// else on one thread.  th.stop is not read: the evaluation runs to its end.
int eval_lists(std::vector<Tentry> *first, std::vector<Tentry> *second, FILE *trace,
               long long *score, const Tthreads &th = Tthreads());

// The plain definition that eval must match byte for byte: reads both lists
// word by word (as above), sorts the entries of each by defect number with
// exchanges, and compares every block of the first with every block of the
// reference entry by entry, counting an entry of A as matched when some entry
// of B has its row and column.  *trace receives the trace eval prints, *line
// the line it appends.  Quadratic in the lists: for tests and fuzzing.
// Result: 0; EVAL_NOFIRST or EVAL_NOSECOND when that list does not open (as
// eval opens it) or cannot be read; EVAL_NOMEM.
int eval_plain(const char *first, const char *second, std::string *trace, std::string *line);

#endif
