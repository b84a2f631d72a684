// zentak_fnstep.cpp - the structuring-function step of zentak's morphology
// requests (StructuringFunctionIn): a text file of triples read into the run's
// funstr (ReadFnstr, fnstr.h), or a picture converted once into such a file
// beside it (ConvertFnstrPicture) and then read, with the messages of every
// failure.  Both are opened as every input is (OpenTextFile): regular files
// only, without waiting on a FIFO or a device.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fnstr.h"
#include "pzentak.h"
#include "textfile.h"

// Two statuses end a run here, and the difference is meant (README.md, "Exit
// statuses").  255 is for a request left without any structuring function: the
// text file named in the control file is not there to be read (it does not
// open, is no regular file, or its reading fails: NoStructuringFunction), or
// the text file of a picture cannot be made (NoPlace).  Every other failure is
// about a function that is there but cannot be used, and ends the run with 1
// as a bad input picture does: a picture too wide or not 8-bit gray, a
// picture's text file that is no regular file, cannot be opened again or read
// (made by zentak, it is an input of the request like any other), an
// ill-formed line, no memory.

// A structuring-function text file that does not open, is no regular file (a
// FIFO, a device, a directory) or cannot be read: its words on the console and
// in the log.
static int NoStructuringFunction(Trun *run)
{
    int st = Fail(run, 255, "\n The structuring function does not exist ");
    run->logrec += "\nSTRUCTURING FUNCTION: ";
    run->logrec += run->NamfunstrF;
    run->logrec += " Does not exist. End of sequence \n";
    return st;
}

static int NoPlace(Trun *run)
{
    return Fail(run, 255, "\nNo place for Structuring Function. ");
}

// Converts the picture run->NamfunstrF into the text file textname.  A picture
// whose points span more than 255 columns is refused before anything is
// written: the x offset 255 is no point's.
static int ConvertPicture(Trun *run, const std::string &textname)
{
    int width = 0;
    int rc = ConvertFnstrPicture(run->NamfunstrF, textname.c_str(), &width);
    switch (rc) {
    case 0: return 0;
    case FNSTR_NOPLACE: return NoPlace(run);
    case FNSTR_TOOWIDE:
        return Fail(run, 1,
                    "\nThe structuring function picture %s is too wide: its points span %d "
                    "columns, at most 255 are allowed",
                    run->NamfunstrF, width);
    case FNSTR_NOTGRAY: return Fail(run, 1, "\nError reading the input %s file", run->NamfunstrF);
    default: return ReadFailed(run, run->NamfunstrF, rc);
    }
}

int StructuringFunctionIn(Trun *run)
{
    fputs("\nType in the name of the structuring function: ", stdout);
    if (int st = ReadName(run, run->NamfunstrF, "the name of a structuring function"))
        return st;
    std::string textname = run->NamfunstrF;
    FILE *funstrF = nullptr;
    const char *tif = strstr(run->NamfunstrF, ".tif");
    if (tif) {
        // A picture: its text file is the name cut after the dot, plus "s".
        textname = std::string(run->NamfunstrF, (size_t)(tif - run->NamfunstrF) + 1) + "s";
        int why = 0;
        funstrF = OpenTextFile(textname.c_str(), &why);
        // A text file that is there but is no regular file (a FIFO, a device,
        // a directory) is not made again over it, nor waited on: it is one
        // that cannot be read.
        if (why == INPUT_NOTREGULAR)
            return Fail(run, 1, "\nError reading the structuring function %s", textname.c_str());
        if (!funstrF) {
            if (int st = ConvertPicture(run, textname))
                return st;
            funstrF = OpenTextFile(textname.c_str());
            if (!funstrF)
                return Fail(run, 1, "\nThe structuring function %s cannot be opened again",
                            textname.c_str());
        }
    } else {
        fputs(run->NamfunstrF, stdout);
        funstrF = OpenTextFile(run->NamfunstrF);
        if (!funstrF)
            return NoStructuringFunction(run);
    }
    fputs("\nReading the structuring function", stdout);
    const char *why = "";
    long long bad;
    try {
        bad = ReadFnstr(funstrF, &run->funstr, &why);
    } catch (const std::bad_alloc &) {
        run->funstr.clear();
        run->funstr.shrink_to_fit();
        return Fail(run, 1, "\nNo memory for the structuring function %s", textname.c_str());
    }
    if (bad < 0 && tif)
        return Fail(run, 1, "\nError reading the structuring function %s", textname.c_str());
    if (bad < 0)
        return NoStructuringFunction(run);
    if (bad)
        return Fail(run, 1, "\nThe structuring function %s: line %lld %s", textname.c_str(), bad,
                    why);
    run->logrec += "\nSTRUCTURING FUNCTION: ";
    run->logrec += run->NamfunstrF;
    run->logrec += ' ';
    return 0;
}
