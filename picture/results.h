// results.h - the result codes of the toolkit's libraries, in one set, and
// ResultWords (results.cpp), which turns a code into words.
//
// 0 is success everywhere, and a negative code means the same whichever
// function gives it.  A positive code is an operator's own further result
// (mfsubtraction, eval), so its words depend on whose result it is.
#ifndef ZOV_RESULTS_H
#define ZOV_RESULTS_H

// ---- The picture core (every library) ------------------------------------------
enum {
    PIC_OK = 0,         // success
    PIC_BADARG = -2,    // bad argument: size, type, window or parameter
    PIC_NOMEM = -3,     // out of memory, or missing data
    PIC_BADROW = -5,    // a row could not be read from, or written to, a file
    PIC_NOFILE = -11,   // the file does not open
    PIC_NOTTIFF = -12,  // not a TIFF file, or an image variant that is not accepted
    PIC_STOPPED = -13   // the call was asked to stop (Tthreads::stop, threads.h); its
                        // output is incomplete
};

// ---- Output files (safefile.h) -------------------------------------------------
// Beside PIC_NOFILE (-11): the temporary file of an output cannot be made,
// written, synced or put under the target's name.
enum {
    OUT_NOTREGULAR = -21,     // the output names a directory, device, FIFO or socket
    OUT_NOTWRITABLE = -22,    // the output is a file that this user may not write
    OUT_LINKLOOP = -23,       // the output is a loop or a chain of over 40 symbolic links
    OUT_LINKFORBIDDEN = -24,  // a symbolic link on the way that may not be followed
                              // (another user's, in a sticky world-writable directory)
    OUT_NOSLOT = -25          // no temporary file can be made beside the output (every
                              // one held by other writers, or none may be made there)
};

// ---- Structuring-function pictures converted into text (fnstr.h) --------------
enum {
    FNSTR_NOPLACE = -31,  // the text file cannot be made, written or put under its name
    FNSTR_NOTGRAY = -32,  // the picture is not 8-bit gray
    FNSTR_TOOWIDE = -33   // its points span more than 255 columns (no x offset may be 255)
};

// ---- mfsubtraction's own results (morphology.h) ---------------------------------
enum {
    MFSUB_NEGATIVE = 1,  // a pixel of the first picture is below the second's (a < b)
    MFSUB_OVERFLOW = 2   // factor * (a - b) is outside 0..255 at a pixel
};

// ---- eval's own results (eval.h) ----------------------------------------------
enum {
    EVAL_NOFIRST = 1,   // the first list does not open, or cannot be read
    EVAL_NOSECOND = 2,  // the second list does not open, or cannot be read
    EVAL_NOVALUE = 3,   // the value file cannot be opened (or created) for appending
    EVAL_NOMEM = 4,     // out of memory
    EVAL_WRITEFAIL = 5  // the score line could not be appended to the value file
                        // whole (the file keeps its old bytes)
};

// ---- Words ---------------------------------------------------------------------
// Whose result a positive code is.
enum {
    RESULT_OF_ANY = 0,    // 0 and the negative codes only
    RESULT_OF_MFSUB = 1,  // mfsubtraction: MFSUB_ codes
    RESULT_OF_EVAL = 2    // eval: EVAL_ codes
};

// Words for a result code, for the programs' messages: the picture core's
// words of PicError (picture.h), for an OUT_ code the words that complete
// "The output NAME ..." (OutputProblem, safefile.h), the words of a FNSTR_
// code, and for a positive code
// of the operator `of` its own words.  "unknown result" for any other code.
const char *ResultWords(int code, int of = RESULT_OF_ANY);

#endif
