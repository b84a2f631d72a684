// results.cpp - ResultWords (results.h): the words for a result code.  The
// picture core's words stay with PicError (aloc.cpp) and the output codes'
// with OutputProblem (safefile.cpp); this adds the operators' own results.
#include "results.h"

#include "picture.h"
#include "safefile.h"

static const char kUnknown[] = "unknown result";

// mfsubtraction's own results.
static const char *MfsubWords(int code)
{
    switch (code) {
    case MFSUB_NEGATIVE: return "a pixel of the first picture is below the second's";
    case MFSUB_OVERFLOW: return "the magnified difference is outside 0..255";
    default: return kUnknown;
    }
}

// eval's own results.
static const char *EvalWords(int code)
{
    switch (code) {
    case EVAL_NOFIRST: return "the first list does not open or cannot be read";
    case EVAL_NOSECOND: return "the second list does not open or cannot be read";
    case EVAL_NOVALUE: return "the value file cannot be opened for appending";
    case EVAL_NOMEM: return "out of memory";
    case EVAL_WRITEFAIL: return "the score line could not be appended whole";
    default: return kUnknown;
    }
}

const char *ResultWords(int code, int of)
{
    if (code > 0) {
        switch (of) {
        case RESULT_OF_MFSUB: return MfsubWords(code);
        case RESULT_OF_EVAL: return EvalWords(code);
        default: return kUnknown;
        }
    }
    if (const char *out = OutputProblem(code))
        return out;
    switch (code) {
    case FNSTR_NOPLACE: return "the structuring function's text file cannot be made";
    case FNSTR_NOTGRAY: return "the structuring function's picture is not 8-bit gray";
    case FNSTR_TOOWIDE: return "the structuring function's points span more than 255 columns";
    case PIC_OK:
    case PIC_BADARG:
    case PIC_NOMEM:
    case PIC_BADROW:
    case PIC_NOFILE:
    case PIC_NOTTIFF:
    case PIC_STOPPED: return PicError(code);
    default: return kUnknown;
    }
}
