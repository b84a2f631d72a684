// fuzz_fnstr.cpp - libFuzzer target: the structuring-function text reader
// (ReadFnstr, fnstr.h), then the operators on the function read.
//
// The reader must agree with a plain reading of the format: lines end at
// '\n'; a line of white space only is skipped; every other line holds exactly
// three white-space-separated decimal integers (an optional sign, digits, the
// value in the int range) with an x offset other than 255, else it is bad and
// reading stops there.  The table holds the triples of the good lines before
// the first bad one, then the terminator.  A function without a bad line is
// then applied to a small picture by every whole-picture operator, whose
// pixels must equal the single-pixel definitions.  Last, the writer: a small
// picture made of the input's bytes, written by WriteFnstr, reads back as its
// nonzero pixels.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "fnstr.h"
#include "fuzzutil.h"
#include "picture.h"
#include "setall.h"
#include "morphology.h"

static bool Space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal integer with an optional sign in the int range.
static bool PlainInt(const std::string &w, int *v)
{
    size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    if (i == w.size())
        return false;
    long long x = 0;
    for (size_t k = i; k < w.size(); k++) {
        if (w[k] < '0' || w[k] > '9')
            return false;
        x = x * 10 + (w[k] - '0');
        if (x > (long long)INT_MAX + 1)
            return false;
    }
    if (w[0] == '-')
        x = -x;
    if (x < INT_MIN || x > INT_MAX)
        return false;
    *v = (int)x;
    return true;
}

// The plain reading: the triples and the number of the first bad line (0: none).
static int PlainRead(const std::string &text, std::vector<int> *table)
{
    table->clear();
    size_t at = 0;
    int lineno = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        lineno++;
        std::vector<std::string> words;
        std::string w;
        for (char c : line) {
            if (Space(c)) {
                if (!w.empty())
                    words.push_back(w);
                w.clear();
            } else {
                w.push_back(c);
            }
        }
        if (!w.empty())
            words.push_back(w);
        if (words.empty())
            continue;
        int t[3];
        if (words.size() != 3 || !PlainInt(words[0], &t[0]) || !PlainInt(words[1], &t[1]) ||
            !PlainInt(words[2], &t[2]) || t[0] == FNSTR_END)
            return lineno;
        table->insert(table->end(), t, t + 3);
    }
    return 0;
}

// The whole-picture operators against the single-pixel definitions.
static void CheckOperators(const std::vector<int> &fs)
{
    const int cols = 5, rows = 4;
    const Tsize size{cols, rows};
    Tpic in[3], out[3];
    for (int k = 0; k < 3; k++) {
        InitPic(&in[k]);
        InitPic(&out[k]);
        FUZZ_CHECK(AllocPic(&in[k], PIC_GRE, cols, rows) == 0);
        FUZZ_CHECK(AllocPic(&out[k], PIC_GRE, cols, rows) == 0);
    }
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            in[XBASE].row[r][c] = (unsigned char)((r * 5 + c) * 37 % 256);
            if (c == 1)
                in[XBASE].row[r][c] = r % 2 ? 255 : 0;
            in[XLOW].row[r][c] = (unsigned char)(r * 40 + c);
            in[XHIGH].row[r][c] = (unsigned char)(200 - r * 30 - c);
        }
    dilation_c(size, &in[XBASE], &out[XBASE], fs.data());
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            FUZZ_CHECK(out[XBASE].row[r][c] == one_pixel_dil(size, c, r, &in[XBASE], fs.data()));
    erosion_c(size, &in[XBASE], &out[XBASE], fs.data());
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            FUZZ_CHECK(out[XBASE].row[r][c] == one_pixel_ero(size, c, r, &in[XBASE], fs.data()));
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < 3; k++)
            ZeroPic(&out[k]);
        if (pass == 0)
            f_dilation_c(size, in, out, fs.data());
        else
            f_erosion_c(size, in, out, fs.data());
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) {
                int a = pass == 0 ? f_one_pixel_dil(size, c, r, in, fs.data())
                                  : f_one_pixel_ero(size, c, r, in, fs.data());
                int base = out[XBASE].row[r][c];
                if (a <= 0)
                    FUZZ_CHECK(base == 0 &&
                               out[XLOW].row[r][c] == (unsigned char)(0u - (unsigned)a));
                else if (a >= 255)
                    FUZZ_CHECK(base == 255 &&
                               out[XHIGH].row[r][c] == (unsigned char)((unsigned)a - 255u));
                else
                    FUZZ_CHECK(base == a);
            }
    }
    FUZZ_CHECK(f_opening_c(size, in, out, fs.data()) == 0);
    FUZZ_CHECK(f_closing_c(size, in, out, fs.data()) == 0);
    // The 8-bit entries: the base plane of the same with the low and high planes 0.
    for (int k : {XLOW, XHIGH})
        ZeroPic(&in[k]);
    for (bool open : {true, false}) {
        FUZZ_CHECK((open ? f_opening_c(size, in, out, fs.data()) : f_closing_c(size, in, out, fs.data())) == 0);
        FUZZ_CHECK((open ? f_opening8_c(size, &in[XBASE], &out[XLOW], fs.data())
                         : f_closing8_c(size, &in[XBASE], &out[XLOW], fs.data())) == 0);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                FUZZ_CHECK(out[XLOW].row[r][c] == out[XBASE].row[r][c]);
    }
    FUZZ_CHECK(opening_c(size, &in[XBASE], &out[XBASE], fs.data()) == 0);
    FUZZ_CHECK(closing_c(size, &in[XBASE], &out[XBASE], fs.data()) == 0);
    for (int k = 0; k < 3; k++) {
        FreePic(&in[k]);
        FreePic(&out[k]);
    }
}

// WriteFnstr on a small picture made of the input's bytes, read back by
// ReadFnstr: every nonzero pixel comes back once, at its offset from the
// bottom-left corner of the box of the points, and nothing else does.
static void CheckWriter(const uint8_t *data, size_t size)
{
    const int cols = 9, rows = 6;
    Tpic pic;
    InitPic(&pic);
    FUZZ_CHECK(AllocPic(&pic, PIC_GRE, cols, rows) == 0);
    int points = 0, top = rows, bottom = 0, left = cols, right = -1;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            size_t at = (size_t)(r * cols + c);
            // Mostly zeros, so that the box moves about.
            int v = at < size && data[at] % 3 == 0 ? data[at] / 3 : 0;
            pic.row[r][c] = (unsigned char)v;
            if (v) {
                points++;
                top = std::min(top, r);
                bottom = std::max(bottom, r);
                left = std::min(left, c);
                right = std::max(right, c);
            }
        }
    FILE *f = fopen("pe", "w");
    FUZZ_CHECK(f != nullptr);
    WriteFnstr(&pic, f);
    FUZZ_CHECK(fclose(f) == 0);
    FUZZ_CHECK(FnstrBoxWidth(&pic) == (points ? right - left + 1 : 0));
    f = fopen("pe", "r");
    FUZZ_CHECK(f != nullptr);
    std::vector<int> table;
    const char *why = "";
    FUZZ_CHECK(ReadFnstr(f, &table, &why) == 0);
    FUZZ_CHECK(table.size() == 3 * (size_t)points + 3);
    std::vector<bool> seen(rows * cols, false);
    for (size_t k = 0; k + 3 < table.size(); k += 3) {
        int r = bottom - table[k + 1], c = left + table[k];
        FUZZ_CHECK(r >= top && r <= bottom && c >= left && c < cols);
        FUZZ_CHECK(table[k + 2] == pic.row[r][c] && table[k + 2] != 0 && !seen[r * cols + c]);
        seen[r * cols + c] = true;
    }
    FreePic(&pic);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnterWorkDir("zovfuzz-fnstr");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    PutFile("se", data, size);
    FILE *f = fopen("se", "r");
    FUZZ_CHECK(f != nullptr);
    std::vector<int> table;
    const char *why = "";
    int bad = ReadFnstr(f, &table, &why);

    std::vector<int> plain;
    int plainbad = PlainRead(text, &plain);
    FUZZ_CHECK(bad == plainbad);
    FUZZ_CHECK(table.size() >= 3);
    FUZZ_CHECK(table[table.size() - 3] == FNSTR_END && table[table.size() - 2] == FNSTR_END &&
               table[table.size() - 1] == FNSTR_END);
    FUZZ_CHECK(std::vector<int>(table.begin(), table.end() - 3) == plain);
    if (!bad) {
        if (plain.size() <= 3 * 200)
            CheckOperators(table);
    }
    CheckWriter(data, size);
    return 0;
}
