// Bad input, end to end: for every program, every failure of its control file,
// pictures, names and outputs that the README lists ends the run with its
// message and status and leaves the directory as it was (an older output
// untouched, no partial or temporary file), apart from the log the program
// keeps.  One table row per case; every row runs in a fresh directory holding
// the same fixtures, listed before and after the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// Fixture names: a, b gray 7 x 5 (b = a / 2, so b <= a), c gray 4 x 3, d gray
// 1 x 1, w gray 32768 x 1, e 1-bit, e.tif the same, f colour, t a TIFF cut in
// half, n a text file, s a structuring function, L a defect list, sub a
// directory, o an older output, k the control file.
const std::string kOld = "older output";
// Used as a picture name, a keyword and a control-file argument. The expected messages show its
// first 20 characters followed by three dots.
const std::string kLong(80, 'n');  // one character too many for a name

// The pixels of fixture a, kept in a function because the test also compares ID outputs with them.
// The 35 values match 7 x 5 and rise by 6 from 20 to 224, so none wraps in a byte and no two are
// equal.
std::vector<uint8_t> RampA()
{
    std::vector<uint8_t> px(35);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint8_t)(20 + i * 6);
    return px;
}

void MakeFixtures(const TempDir &dir)
{
    // Halving gives values from 10 to 112, each below its pixel in a. Subtracting a from b
    // therefore goes below zero at every pixel, while b can stand as a marker under the mask a.
    std::vector<uint8_t> a = RampA(), b = a;
    for (uint8_t &p : b)
        p = (uint8_t)(p / 2);
    WriteGrayTiff(dir / "a", 7, 5, a);
    WriteGrayTiff(dir / "b", 7, 5, b);
    // Its 4 x 3 size differs from the 7 x 5 of a in both directions, which is what the rows about
    // differing sizes rely on.
    WriteGrayTiff(dir / "c", 4, 3, std::vector<uint8_t>(12, 9));
    WriteGrayTiff(dir / "d", 1, 1, {77});
    // Doubling 32768 columns gives 65536, one more than the 65535 a picture may have.
    WriteGrayTiff(dir / "w", 32768, 1, std::vector<uint8_t>(32768, 5));
    // Nine 1-bit pixels take two bytes a row, so three rows need the six bytes given here.
    WriteRawTiff(dir / "e", 9, 3, 1, 1, PHOTOMETRIC_MINISBLACK, std::vector<uint8_t>(6, 0xA5));
    // The same picture under a name ending in .tif: the table expects such a name, given as a
    // structuring function, to be read as a picture, whereas s and se are read as text.
    WriteRawTiff(dir / "e.tif", 9, 3, 1, 1, PHOTOMETRIC_MINISBLACK, std::vector<uint8_t>(6, 0xA5));
    WriteRawTiff(dir / "f", 3, 2, 8, 3, PHOTOMETRIC_RGB, std::vector<uint8_t>(18, 100));
    std::vector<uint8_t> big(40 * 30);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (uint8_t)(i * 7919 % 251);
    WriteGrayTiff(dir / "t", 40, 30, big, 4);
    // The picture is first written whole, then read back and replaced by the first half of its
    // bytes. The file thus begins as a real TIFF and fails for lack of data, unlike n, which is no
    // picture at all.
    std::string whole = ReadFile(dir / "t");
    WriteFile(dir / "t", whole.substr(0, whole.size() / 2));
    WriteFile(dir / "n", "this is not a picture\n");
    WriteFile(dir / "s", "0 0 0\n1 0 5\n");
    // One defect at row 1, column 1, numbered 1 with measure 10. EVALUATION rows name this file as
    // both lists, so that their failure comes from the value file or from the one list that is
    // missing.
    WriteFile(dir / "L", "\nRow    Column           Defect No     Defectiveness Measure\n\n"
                         "\n1        1               1                  10\n");
    // The content is text and not a picture, so an output that was never really replaced could not
    // pass as a finished one when the test reads it as a TIFF.
    WriteFile(dir / "o", kOld);
    // Rows name this directory as an input, as an output and as a structuring function. It starts
    // empty and the test expects it to stay empty.
    mkdir((dir / "sub").c_str(), 0755);
}

// Selects the executable in Exe and the log name in LogOf. A new program needs a branch in both,
// because their default branches would otherwise treat it as DUALAN in the one and as a program
// without a log in the other.
enum Prog { ZENTAK, FENNICK, TETRAN, DUALAN };

struct Case {
    const char *label;
    Prog prog;
    std::string control;  // the contents of k
    std::string message;  // how the console transcript ends
    int status;
    std::vector<std::string> created = {};  // names the run adds to the directory
    std::vector<std::pair<std::string, std::string>> files = {};  // extra files of the case
    std::vector<std::string> args = {"k"};
    bool logdir = false;  // the log's name is taken by a directory
    // FIFOs of the case, made before the run (no writer ever comes).
    std::vector<std::string> fifos = {};
    // More fixtures made before the run; a reason to skip the case, or "".
    std::string (*prepare)(const TempDir &) = nullptr;
    // ZOV_THREADS of the run, or null to leave the environment as it is.
    const char *threads = nullptr;
};

// A case shows as its label in the messages of a failed check.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.label;
}

const char *Exe(Prog p)
{
    switch (p) {
    case ZENTAK: return ZENTAK_EXE;
    case FENNICK: return FENNICK_EXE;
    case TETRAN: return TETRAN_EXE;
    default: return DUALAN_EXE;
    }
}

// fennick keeps no log, hence the null pointer; a FENNICK row must therefore not set logdir, whose
// path is built from this result.
const char *LogOf(Prog p)
{
    switch (p) {
    case ZENTAK: return "zentak.res";
    case TETRAN: return "tetran.res";
    case DUALAN: return "dualan.res";
    default: return nullptr;
    }
}

const std::string P12 = "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";  // tetran's parameter block
const std::string P3 = "0\n0\n0\n";                              // dualan's

std::string Long20()
{
    // The messages cut an over-long word after 20 characters; the rows append the three dots
    // themselves.
    return kLong.substr(0, 20);
}

// A sticky world-writable directory st holding l, nobody's link to o.
std::string PlantLink(const TempDir &dir)
{
    if (geteuid() != 0)
        return "a link of another user needs root (lchown)";
    mkdir((dir / "st").c_str(), 0755);
    chmod((dir / "st").c_str(), 01777);
    if (symlink("../o", (dir / "st/l").c_str()) != 0 ||
        lchown((dir / "st/l").c_str(), 65534, 65534) != 0)
        return "no link of another user here";
    return "";
}

// Every temporary-file name of o taken by a directory.
std::string FillSlots(const TempDir &dir)
{
    for (int k = 0; k < 1000; k++)
        if (mkdir((dir / ("o.tmp." + std::to_string(k))).c_str(), 0755) != 0)
            return "no directories for the slots";
    return "";
}

// One row a line: the table reads best as it stands.
// clang-format off
std::vector<Case> Cases()
{
    const std::string zres = "zentak.res", tres = "tetran.res", dres = "dualan.res";
    std::vector<Case> c = {
        // zentak: pictures that cannot be read or have the wrong type or size.
        {"zentak missing picture", ZENTAK, "ID nosuch o END", "\nError reading the input nosuch file", 1, {zres}},
        {"zentak text as picture", ZENTAK, "ID n o END", "\nError reading the input n file", 1, {zres}},
        {"zentak truncated picture", ZENTAK, "COMPLEMENT t o END", "\nError reading the input t file", 1, {zres}},
        {"zentak directory as picture", ZENTAK, "ID sub o END", "\nError reading the input sub file", 1, {zres}},
        {"zentak 1-bit for gray", ZENTAK, "COMPLEMENT e o END", "\nThe input e file is not an 8-bit gray picture", 1, {zres}},
        {"zentak colour for gray", ZENTAK, "DILATION f o s END", "\nThe input f file is not an 8-bit gray picture", 1, {zres}},
        {"zentak second input 1-bit", ZENTAK, "RECGRAY a e o END", "\nThe input e file is not an 8-bit gray picture", 1, {zres}},
        {"zentak sizes differ", ZENTAK, "MAXIMUM a c o END",
         "\nThe input c file (4 x 3) differs in size from the first input (7 x 5)", 1, {zres}},
        {"zentak sizes differ, segmentation", ZENTAK, "SEGMENTATION c a o END",
         "\nThe input a file (7 x 5) differs in size from the first input (4 x 3)", 1, {zres}},
        // zentak: control files that end inside a request.
        {"zentak ends at a name", ZENTAK, "COMPLEMENT a", "\nThe control file k ends where a file name is due", 1, {zres}},
        {"zentak ends at a threshold", ZENTAK, "THRESHOLD a o", "\nThe control file k ends where threshold value is due", 1, {zres}},
        {"zentak ends at a factor", ZENTAK, "MFSUBTRACTION a b o\n",
         "\nThe control file k ends where magnification factor is due", 1, {zres}},
        {"zentak ends at a structuring function", ZENTAK, "DILATION a o ",
         "\nThe control file k ends where the name of a structuring function is due", 1, {zres}},
        // zentak: numbers.
        {"zentak threshold not a number", ZENTAK, "THRESHOLD a o 12x END", "\nThe threshold value 12x is not a decimal integer", 1, {zres}},
        {"zentak threshold a sign alone", ZENTAK, "THRESHOLD a o - END", "\nThe threshold value - is not a decimal integer", 1, {zres}},
        {"zentak threshold beyond 32 bits", ZENTAK, "THRESHOLD a o 2147483648 END",
         "\nThe threshold value 2147483648 is not a decimal integer", 1, {zres}},
        {"zentak factor beyond 32 bits", ZENTAK, "MFSUBTRACTION a b o -99999999999 END",
         "\nThe magnification factor -99999999999 is not a decimal integer", 1, {zres}},
        {"zentak factor, long word", ZENTAK, "MFSUBTRACTION a b o 1234567890123456789012345 END",
         "\nThe magnification factor 12345678901234567890... is not a decimal integer", 1, {zres}},
        // zentak: over-long names and words.
        {"zentak long output name", ZENTAK, "ID a " + kLong + " END",
         "\nThe word " + Long20() + "... is longer than 79 characters", 1, {zres}},
        {"zentak long keyword", ZENTAK, kLong, "\nThe word " + Long20() + "... is longer than 79 characters", 1, {zres}},
        {"zentak long number", ZENTAK, "THRESHOLD a o " + std::string(80, '0') + " END",
         "\nThe word " + std::string(20, '0') + "... is longer than 79 characters", 1, {zres}},
        {"zentak long control-file name", ZENTAK, "END",
         "\nThe control-file name " + Long20() + "... is longer than 79 characters", 1, {}, {}, {kLong}},
        // zentak: outputs that cannot be written.
        {"zentak output in no directory", ZENTAK, "ID a nodir/o END", "\nError writing the output nodir/o file", 1, {zres}},
        {"zentak output is a directory", ZENTAK, "COMPLEMENT a sub END", "\nType in the name of the output image: sub\nThe output sub is not a regular file", 1, {zres}},
        {"zentak list in no directory", ZENTAK, "SEGMENTATION a b nodir/l END", "\nThe output file does not exist. ", 1, {zres}},
        {"zentak list is a directory", ZENTAK, "SEGMENTATION a b sub END", "\nType in the name of the output image: sub\nThe output sub is not a regular file", 1, {zres}},
        {"zentak value file in no directory", ZENTAK, "EVALUATION L L nodir/v END",
         "\nThe maximum defectiveness output file does not exist. ", 1, {zres}},
        {"zentak value file is a directory", ZENTAK, "EVALUATION L L sub END",
         "\nType in the name of the output value file: sub\nThe output sub is not a regular file", 1, {zres}},
        {"zentak missing first list", ZENTAK, "EVALUATION nosuch L v END", "\n  No first input list !", 1, {zres}},
        {"zentak missing second list", ZENTAK, "EVALUATION L nosuch v END", "\n  No second input list !", 1, {zres}},
        {"zentak log is a directory", ZENTAK, "ID a o END", "\nThe information file cannot be opened. ", 255, {}, {}, {"k"}, true},
        {"zentak missing control file", ZENTAK, "", "\nnosuch - WRONG CONTROL FILE", 1, {}, {}, {"nosuch"}},
        {"zentak no argument", ZENTAK, "", "", 255, {}, {}, {}},
        {"zentak two control files", ZENTAK, "ID a o2 END", "(man zentak) for the control-file language, the file formats\nand the exit statuses.\n", 255, {}, {}, {"k", "k"}},
        // zentak: operators that refuse their pictures.
        {"zentak subtraction below zero", ZENTAK, "MFSUBTRACTION b a o 1 END", "\n Incorrect subtraction of images\n", 1, {zres}},
        {"zentak factor too high", ZENTAK, "MFSUBTRACTION a b o 100 END", "\n Magnification factor is too high\n", 1, {zres}},
        {"zentak halving 1 x 1", ZENTAK, "SAMPLING d o END",
         "\nThe input d file has fewer than two columns or rows and cannot be halved", 1, {zres}},
        {"zentak doubling too wide", ZENTAK, "BLOCKING w o END",
         "\nThe input w file is too large to be doubled: a picture has at most 65535 columns and rows", 1, {zres}},
        // zentak: structuring functions.
        {"zentak missing structuring function", ZENTAK, "DILATION a o nosuch END", "\n The structuring function does not exist ", 255, {zres}},
        {"zentak structuring function, two numbers", ZENTAK, "EROSION a o se END",
         "\nThe structuring function se: line 2 does not hold three integers", 1, {zres}, {{"se", "0 0 0\n1 2\n"}}},
        {"zentak structuring function, four numbers", ZENTAK, "EROSION a o se END",
         "\nThe structuring function se: line 3 does not hold three integers", 1, {zres}, {{"se", "0 0 0\n \n1 2 3 4\n"}}},
        {"zentak structuring function, x offset 255", ZENTAK, "OPENING a o se END",
         "\nThe structuring function se: line 1 has the x offset 255, which no point may have", 1, {zres}, {{"se", "255 0 0\n"}}},
        {"zentak structuring function, beyond an int", ZENTAK, "CLOSING a o se END",
         "\nThe structuring function se: line 1 does not hold three integers", 1, {zres}, {{"se", "1 2 99999999999\n"}}},
        {"zentak structuring function, zero byte after a triple", ZENTAK, "DILATION a o se END",
         "\nThe structuring function se: line 2 does not hold three integers", 1, {zres},
         {{"se", std::string("0 0 0\n7 -7 100\0\0\0\n", 19)}}},
        {"zentak structuring function, zero bytes alone", ZENTAK, "DILATION a o se END",
         "\nThe structuring function se: line 1 does not hold three integers", 1, {zres},
         {{"se", std::string("\0\0\b\n0 0 0\n", 10)}}},
        {"zentak structuring function, digits run into a sign", ZENTAK, "DILATION a o se END",
         "\nThe structuring function se: line 1 does not hold three integers", 1, {zres}, {{"se", "1-2 3\n"}}},
        {"zentak structuring function a directory", ZENTAK, "DILATION a o sub END", "\n The structuring function does not exist ", 255, {zres}},
        {"zentak structuring function, line too long", ZENTAK, "DILATION a o se END",
         "\nThe structuring function se: line 1 is longer than 4096 characters", 1, {zres}, {{"se", std::string(4097, ' ') + "\n"}}},
        {"zentak structuring picture missing", ZENTAK, "DILATION a o q.tif END", "\nError reading the input q.tif file", 1, {zres}},
        {"zentak structuring picture 1-bit", ZENTAK, "DILATION a o e.tif END", "\nError reading the input e.tif file", 1, {zres}},
        {"zentak structuring text cannot be made", ZENTAK, "DILATION a o nodir/q.tif END",
         "\nNo place for Structuring Function. ", 255, {zres}},
        // zentak: an error after a finished request keeps that request's output.
        {"zentak error after a finished request", ZENTAK, "ID a o2 THRESHOLD a o x END",
         "\nThe threshold value x is not a decimal integer", 1, {zres, "o2"}},
        {"zentak unknown word", ZENTAK, "ID a o2 FOO ID a o", "\nFOO operation does not exist", 1, {zres, "o2"}},
        {"zentak end where a keyword is due", ZENTAK, "ID a o", "\nSaving the output image", 0, {zres, "o"}},

        // fennick.
        {"fennick no argument", FENNICK, "", "", 255, {}, {}, {}},
        {"fennick two control files", FENNICK, "a b o2", "(man fennick) for the control file and the exit statuses.\n", 255, {}, {}, {"k", "k"}},
        {"fennick missing control file", FENNICK, "", "\nnosuch - WRONG SEQUENCE", 1, {}, {}, {"nosuch"}},
        {"fennick long control-file name", FENNICK, "", "\nThe name " + Long20() + "... is longer than 79 characters", 1, {}, {}, {kLong}},
        {"fennick no names", FENNICK, "", "\nThe control file k ends before the name of the first input image", 1, {}},
        {"fennick one name", FENNICK, "a\n", "\nThe control file k ends before the name of the second input image", 1, {}},
        {"fennick two names", FENNICK, "a b", "\nThe control file k ends before the name of the output image", 1, {}},
        {"fennick missing mask", FENNICK, "nosuch b o", "\nError reading the input nosuch file", 1, {}},
        {"fennick text as marker", FENNICK, "a n o", "\nError reading the input n file", 1, {}},
        {"fennick truncated mask", FENNICK, "t b o", "\nError reading the input t file", 1, {}},
        {"fennick 1-bit mask", FENNICK, "e b o", "\nThe input e file is not an 8-bit gray picture", 1, {}},
        {"fennick colour marker", FENNICK, "a f o", "\nThe input f file is not an 8-bit gray picture", 1, {}},
        {"fennick marker smaller", FENNICK, "a c o", "\nThe marker c is smaller than the mask a", 1, {}},
        {"fennick long name", FENNICK, "a " + kLong + " o", "\nThe name " + Long20() + "... is longer than 79 characters", 1, {}},
        {"fennick output in no directory", FENNICK, "a b nodir/o", "\nError writing the output nodir/o file", 1, {}},
        {"fennick output is a directory", FENNICK, "a b sub", "\nType in the name of the output image: sub\nThe output sub is not a regular file", 1, {}},

        // tetran.
        {"tetran no argument", TETRAN, "", "", 255, {}, {}, {}},
        {"tetran missing control file", TETRAN, "", "\nnosuch - WRONG CONTROL FILE", 2, {}, {}, {"nosuch"}},
        {"tetran two control files", TETRAN, P12 + "a\no2\n1\n1\n1\nFINISH\n", "(man tetran) for the control file, the log and the exit statuses.\n", 255, {}, {}, {"k", "k"}},
        {"tetran long control-file name", TETRAN, "",
         "\nThe control-file name " + Long20() + "... is longer than 79 characters", 2, {}, {}, {kLong}},
        {"tetran log is a directory", TETRAN, P12 + "FINISH\n", "\nThe information file cannot be opened. ", 255, {}, {}, {"k"}, true},
        {"tetran ends in the parameters", TETRAN, "1\n2\n", "\nThe control file k ends inside the parameter block", 2, {tres}},
        {"tetran parameter not a number", TETRAN, "0\n0\nzz\n",
         "\nError in line 3 of the control file k: \"zz\" is not a number", 2, {tres}},
        {"tetran parameter nan", TETRAN, "nan\n", "\nError in line 1 of the control file k: \"nan\" is not a number", 2, {tres}},
        {"tetran seed not a number", TETRAN, P12 + "a\no\n1\nzz\n1\n",
         "\nError in line 16 of the control file k: \"zz\" is not a number", 2, {tres}},
        {"tetran seed out of range", TETRAN, P12 + "a\no\n1\n2\n99999999999\n",
         "\nError in line 17 of the control file k: the seed 99999999999 is out of range", 2, {tres}},
        {"tetran ends in a record", TETRAN, P12 + "a\no\n1\n", "\nThe control file k ends inside the record of a", 2, {tres}},
        {"tetran missing picture", TETRAN, P12 + "nosuch\no\n1\n1\n1\n", "\nError reading the input nosuch file", 2, {tres}},
        {"tetran text as picture", TETRAN, P12 + "n\no\n1\n1\n1\n", "\nError reading the input n file", 2, {tres}},
        {"tetran 1-bit picture", TETRAN, P12 + "e\no\n1\n1\n1\n",
         "\nError reading the input e file: a binary (1-bit) picture, not 8-bit gray", 2, {tres}},
        {"tetran colour picture", TETRAN, P12 + "f\no\n1\n1\n1\n",
         "\nError reading the input f file: a colour picture, not 8-bit gray", 2, {tres}},
        {"tetran long name", TETRAN, P12 + kLong + "\n",
         "\nError in line 13 of the control file k: the name " + Long20() + "... is longer than 79 characters", 2, {tres}},
        {"tetran output in no directory", TETRAN, P12 + "a\nnodir/o\n1\n1\n1\n", "\nError writing the output nodir/o file", 2, {tres}},
        {"tetran output is a directory", TETRAN, P12 + "a\nsub\n1\n1\n1\n", "\nType in the name of the output image: sub\nThe output sub is not a regular file", 2, {tres}},
        {"tetran ends where a record is due", TETRAN, P12, "\n0.000000", 1, {tres}},

        // dualan.
        {"dualan no argument", DUALAN, "", "", 255, {}, {}, {}},
        {"dualan missing control file", DUALAN, "", "\nnosuch - WRONG CONTROL FILE", 2, {}, {}, {"nosuch"}},
        {"dualan two control files", DUALAN, P3 + "a\no2\n1\n1\n1\nFINISH\n", "(man dualan) for the control file, the log and the exit statuses.\n", 255, {}, {}, {"k", "k"}},
        {"dualan log is a directory", DUALAN, P3 + "FINISH\n", "\nThe information file cannot be opened. ", 255, {}, {}, {"k"}, true},
        {"dualan ends in the parameters", DUALAN, "1\n\n\n", "\nThe control file k ends inside the parameter block", 2, {dres}},
        {"dualan parameter not a number", DUALAN, "0\nx1\n",
         "\nError in line 2 of the control file k: \"x1\" is not a number", 2, {dres}},
        {"dualan seed a word", DUALAN, P3 + "a\no\nseed\n",
         "\nError in line 6 of the control file k: \"seed\" is not a number", 2, {dres}},
        {"dualan ends in a record", DUALAN, P3 + "a\n", "\nThe control file k ends inside the record of a", 2, {dres}},
        {"dualan missing picture", DUALAN, P3 + "nosuch\no\n1\n1\n1\n", "\nError reading the input nosuch file", 2, {dres}},
        {"dualan truncated picture", DUALAN, P3 + "t\no\n1\n1\n1\n", "\nError reading the input t file", 2, {dres}},
        {"dualan 1-bit picture", DUALAN, P3 + "e\no\n1\n1\n1\n",
         "\nError reading the input e file: a binary (1-bit) picture, not 8-bit gray", 2, {dres}},
        {"dualan long output name", DUALAN, P3 + "a\n" + kLong + "\n",
         "\nError in line 5 of the control file k: the name " + Long20() + "... is longer than 79 characters", 2, {dres}},
        {"dualan output in no directory", DUALAN, P3 + "a\nnodir/o\n1\n1\n1\n", "\nError writing the output nodir/o file", 2, {dres}},
        {"dualan output is a directory", DUALAN, P3 + "a\nsub\n1\n1\n1\n", "\nType in the name of the output image: sub\nThe output sub is not a regular file", 2, {dres}},
        {"dualan error after a finished record", DUALAN, P3 + "a\no2\n1\n1\n1\nnosuch\n",
         "\nError reading the input nosuch file", 2, {dres, "o2"}},

        // Every program: an output that is another user's link in a sticky
        // world-writable directory; an output whose temporary files cannot be had.
        {"zentak output a link that may not be followed", ZENTAK, "ID a st/l END", "\nType in the name of the output image: st/l\nThe output st/l is a symbolic link that may not be followed", 1, {zres}, {}, {"k"}, false, {}, PlantLink},
        {"zentak value file a link that may not be followed", ZENTAK, "EVALUATION L L st/l END", "\nType in the name of the output value file: st/l\nThe output st/l is a symbolic link that may not be followed", 1, {zres}, {}, {"k"}, false, {}, PlantLink},
        {"fennick output a link that may not be followed", FENNICK, "a b st/l", "\nType in the name of the output image: st/l\nThe output st/l is a symbolic link that may not be followed", 1, {}, {}, {"k"}, false, {}, PlantLink},
        {"tetran output a link that may not be followed", TETRAN, P12 + "a\nst/l\n1\n1\n1\n", "\nType in the name of the output image: st/l\nThe output st/l is a symbolic link that may not be followed", 2, {tres}, {}, {"k"}, false, {}, PlantLink},
        {"dualan output a link that may not be followed", DUALAN, P3 + "a\nst/l\n1\n1\n1\n", "\nType in the name of the output image: st/l\nThe output st/l is a symbolic link that may not be followed", 2, {dres}, {}, {"k"}, false, {}, PlantLink},
        {"zentak no temporary file beside the output", ZENTAK, "ID a o END", "\nType in the name of the output image: o\nThe output o cannot be written: no temporary file can be made beside it", 1, {zres}, {}, {"k"}, false, {}, FillSlots},
        {"fennick no temporary file beside the output", FENNICK, "a b o", "\nType in the name of the output image: o\nThe output o cannot be written: no temporary file can be made beside it", 1, {}, {}, {"k"}, false, {}, FillSlots},
        {"tetran no temporary file beside the output", TETRAN, P12 + "a\no\n1\n1\n1\n", "\nType in the name of the output image: o\nThe output o cannot be written: no temporary file can be made beside it", 2, {tres}, {}, {"k"}, false, {}, FillSlots},
        {"dualan no temporary file beside the output", DUALAN, P3 + "a\no\n1\n1\n1\n", "\nType in the name of the output image: o\nThe output o cannot be written: no temporary file can be made beside it", 2, {dres}, {}, {"k"}, false, {}, FillSlots},
        // zentak: text inputs that are no regular file, refused at once (a FIFO without a writer would block).
        {"zentak structuring function a FIFO", ZENTAK, "DILATION a o q END", "\n The structuring function does not exist ", 255, {zres}, {}, {"k"}, false, {"q"}},
        {"zentak structuring function a device", ZENTAK, "DILATION a o /dev/null END", "\n The structuring function does not exist ", 255, {zres}},
        {"zentak structuring text of a picture a FIFO", ZENTAK, "DILATION a o q.tif END", "\nError reading the structuring function q.s", 1, {zres}, {}, {"k"}, false, {"q.s"}},
        {"zentak first list a FIFO", ZENTAK, "EVALUATION q L v END", "\n  No first input list !", 1, {zres}, {}, {"k"}, false, {"q"}},
        {"zentak second list a FIFO", ZENTAK, "EVALUATION L q v END", "\n  No second input list !", 1, {zres}, {}, {"k"}, false, {"q"}},
        {"zentak first list a directory", ZENTAK, "EVALUATION sub L v END", "\n  No first input list !", 1, {zres}},
        // ZOV_THREADS that is no whole number from 1 to 1024: refused before anything is done
        // (no log, no output, the control file unread), whatever the arguments.
        {"zentak ZOV_THREADS a word", ZENTAK, "ID a o2 END", "\nZOV_THREADS must be a whole number from 1 to 1024, not \"abc\"", 255, {}, {}, {"k"}, false, {}, nullptr, "abc"},
        {"zentak ZOV_THREADS empty", ZENTAK, "ID a o2 END", "\nZOV_THREADS must be a whole number from 1 to 1024, not \"\"", 255, {}, {}, {"k"}, false, {}, nullptr, ""},
        {"zentak ZOV_THREADS before the options", ZENTAK, "ID a o2 END", "\nZOV_THREADS must be a whole number from 1 to 1024, not \"0\"", 255, {}, {}, {"--help"}, false, {}, nullptr, "0"},
        {"fennick ZOV_THREADS too many", FENNICK, "a b o2", "\nZOV_THREADS must be a whole number from 1 to 1024, not \"1025\"", 255, {}, {}, {"k"}, false, {}, nullptr, "1025"},
        {"tetran ZOV_THREADS signed", TETRAN, P12 + "a\no2\n1\n1\n1\n", "\nZOV_THREADS must be a whole number from 1 to 1024, not \"+4\"", 255, {}, {}, {"k"}, false, {}, nullptr, "+4"},
        {"dualan ZOV_THREADS long", DUALAN, P3 + "a\no2\n1\n1\n1\n", "\nZOV_THREADS must be a whole number from 1 to 1024, not \"0000000000000000000?...\"", 255, {}, {}, {"k"}, false, {}, nullptr, "0000000000000000000\n8"},
    };
    return c;
}
// clang-format on

// What a run says on stderr: nothing when it finished (status 0, or 1 for the
// samplers); for a failed run the usage alone without an argument (the
// console stays empty); one line "PROGRAM: ..." otherwise, after more than one
// argument that they are too many, else the last line of the console
// transcript (the message the run ended with) without the blanks around it.
std::string StderrOf(const Case &k, const std::string &out)
{
    std::string prog = Exe(k.prog);
    prog = prog.substr(prog.rfind('/') + 1);
    if (k.status == 0 || (k.status == 1 && (k.prog == TETRAN || k.prog == DUALAN)))
        return "";  // a finished run
    if (k.args.empty()) {
        RunResult help = RunProgram(Exe(k.prog), {"--help"}, "/");
        EXPECT_TRUE(out.empty()) << out;
        return help.out;
    }
    if (k.args.size() > 1)
        return prog + ": more than one argument\n";
    size_t end = out.find_last_not_of(" \n") + 1;
    size_t start = out.rfind('\n', end - 1) + 1;  // 0 when the transcript is one line
    start = out.find_first_not_of(' ', start);
    return prog + ": " + out.substr(start, end - start) + "\n";
}

class BadInput : public ::testing::TestWithParam<Case> {};

TEST_P(BadInput, GivesItsMessageAndStatusAndLeavesNothingBehind)
{
    const Case &k = GetParam();
    TempDir dir;
    MakeFixtures(dir);
    for (const auto &f : k.files)
        WriteFile(dir / f.first, f.second);
    if (k.args == std::vector<std::string>{"k"} || k.control.size())
        WriteFile(dir / "k", k.control);
    if (k.logdir)
        mkdir((dir / LogOf(k.prog)).c_str(), 0755);
    for (const std::string &f : k.fifos)
        ASSERT_EQ(mkfifo((dir / f).c_str(), 0644), 0) << f;
    if (k.prepare) {
        std::string skip = k.prepare(dir);
        if (!skip.empty())
            GTEST_SKIP() << skip;
    }
    std::vector<std::string> before = ListDir(dir.path);

    // The alarm is a guard: a run that waits on an input ends (status -1)
    // instead of the test.
    RunResult r = RunProgram(Exe(k.prog), k.args, dir.path, [&k] {
        alarm(60);
        if (k.threads)
            setenv("ZOV_THREADS", k.threads, 1);
    });
    EXPECT_EQ(r.status, k.status) << r.out;
    ASSERT_GE(r.out.size(), k.message.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - k.message.size()), k.message) << r.out;
    EXPECT_EQ(r.err, StderrOf(k, r.out));

    std::vector<std::string> want = before;
    for (const std::string &n : k.created)
        if (std::find(want.begin(), want.end(), n) == want.end())
            want.push_back(n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ListDir(dir.path), want);
    EXPECT_TRUE(ListDir(dir / "sub").empty());

    // The older output is untouched unless the run was to replace it; every
    // output the run made is a whole picture of the input's size.
    bool replaced = std::find(k.created.begin(), k.created.end(), "o") != k.created.end();
    if (!replaced) {
        EXPECT_EQ(ReadFile(dir / "o"), kOld);
    }
    for (const std::string &n : k.created) {
        if (n[0] != 'o')
            continue;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(ReadGrayTiff(dir / n, &w, &h, &px)) << n;
        EXPECT_EQ(w, 7u);
        EXPECT_EQ(h, 5u);
        if (k.prog == ZENTAK) {
            EXPECT_EQ(px, RampA()) << n;  // the outputs of these cases are ID copies of a
        }
    }
}

// Makes a test name from the label, as GoogleTest accepts only letters, digits and underscores
// there: "zentak halving 1 x 1" becomes zentak_halving_1_x_1. The cast matters because isalnum is
// undefined for negative char values.
std::string Name(const ::testing::TestParamInfo<Case> &info)
{
    std::string s;
    for (const char *p = info.param.label; *p; p++)
        s += isalnum((unsigned char)*p) ? *p : '_';
    return s;
}

// A single row can be run by filtering on its label in the form Name gives it, which stands after
// the last slash of the test name.
INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(Cases()), Name);

// More than one argument: every program prints exactly its -h text and ends
// with 255 before it opens anything, so a control file that would run (k, or
// the second name) runs no request and no log is made.
TEST(ExtraArguments, PrintTheUsageAndRunNothing)
{
    const struct {
        Prog prog;
        std::string control;  // a control file that would run and write o2
    } progs[] = {
        {ZENTAK, "ID a o2 END"},
        {FENNICK, "a b o2"},
        {TETRAN, P12 + "a\no2\n1\n1\n1\nFINISH\n"},
        {DUALAN, P3 + "a\no2\n1\n1\n1\nFINISH\n"},
    };
    const std::vector<std::vector<std::string>> argss = {{"k", "k"},      {"k", "nosuch"},
                                                         {"nosuch", "k"}, {"k", "-"},
                                                         {"k", "k", "k"}, {"k", ""}};
    for (const auto &p : progs) {
        TempDir dir;
        MakeFixtures(dir);
        WriteFile(dir / "k", p.control);
        RunResult help = RunProgram(Exe(p.prog), {"--help"}, dir.path);
        ASSERT_EQ(help.status, 0);
        ASSERT_EQ(help.out.rfind("Usage: ", 0), 0u) << help.out;
        const std::vector<std::string> before = ListDir(dir.path);
        for (const auto &args : argss) {
            std::string shown = Exe(p.prog);
            for (const std::string &a : args)
                shown += " '" + a + "'";
            RunResult r = RunProgram(Exe(p.prog), args, dir.path);
            EXPECT_EQ(r.status, 255) << shown;
            EXPECT_EQ(r.out, help.out) << shown;
            EXPECT_EQ(r.err,
                      std::string(strrchr(Exe(p.prog), '/') + 1) + ": more than one argument\n")
                << shown;
            EXPECT_EQ(ListDir(dir.path), before) << shown;
        }
        // An option counts wherever it stands: its text, status 0, nothing run.
        RunResult version = RunProgram(Exe(p.prog), {"--version"}, dir.path);
        ASSERT_EQ(version.status, 0);
        const struct {
            std::vector<std::string> args;
            const std::string &out;
        } options[] = {{{"k", "--help"}, help.out},
                       {{"k", "k", "-h"}, help.out},
                       {{"--help", "k"}, help.out},
                       {{"k", "--version"}, version.out},
                       {{"k", "--version", "-h"}, version.out}};
        for (const auto &o : options) {
            RunResult r = RunProgram(Exe(p.prog), o.args, dir.path);
            EXPECT_EQ(r.status, 0) << Exe(p.prog) << " " << o.args[1];
            EXPECT_EQ(r.out, o.out) << Exe(p.prog) << " " << o.args[1];
            EXPECT_EQ(ListDir(dir.path), before) << Exe(p.prog) << " " << o.args[1];
        }
        // The control file runs when it is the only argument.
        RunResult one = RunProgram(Exe(p.prog), {"k"}, dir.path);
        EXPECT_EQ(one.status, p.prog == TETRAN || p.prog == DUALAN ? 1 : 0) << one.out;
        EXPECT_TRUE(FileExists(dir / "o2")) << Exe(p.prog);
    }
}

}  // namespace
