// fnstr.cpp - the text form of structuring functions: ReadFnstr (a file of
// triples into a table), FnstrBoxWidth and WriteFnstr (a picture's nonzero
// pixels as triples) and ConvertFnstrPicture (a picture file into a text file,
// written under a temporary name and renamed into place when complete).
#include "fnstr.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io_tif.h"
#include "morphology.h"
#include "safefile.h"

// ---- Reading -----------------------------------------------------------------

// Parses one int of a line (white space before it, white space or the end
// after it); false if there is none or it leaves the int range.
static bool ParseInt(const char **p, int *value)
{
    const char *s = *p;
    while (*s && isspace((unsigned char)*s))
        s++;
    const char *start = s;
    if (*s == '+' || *s == '-')
        s++;
    if (!isdigit((unsigned char)*s))
        return false;
    while (isdigit((unsigned char)*s))
        s++;
    if (*s && !isspace((unsigned char)*s))
        return false;  // digits run into another character: no separate number
    errno = 0;
    long long v = strtoll(start, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *value = (int)v;
    *p = s;
    return true;
}

// The lines of ReadFnstr: the triples of the good lines into table, the number
// of the first bad line (0: none).
static long long ReadLines(FILE *funstrF, std::vector<int> *table, const char **why)
{
    std::string line;
    long long lineno = 0, bad = 0;
    int ch = 0;
    while (ch != EOF && !bad) {
        line.clear();
        while ((ch = getc(funstrF)) != EOF && ch != '\n' && line.size() <= FNSTR_LINE_MAX)
            line.push_back((char)ch);
        if (ch == EOF && line.empty())
            break;
        lineno++;
        if (line.size() > FNSTR_LINE_MAX) {
            bad = lineno;
            *why = "is longer than 4096 characters";
            break;
        }
        // A zero byte would end the text early: such a line is neither blank
        // nor a line of triples.
        bool nul = strlen(line.c_str()) != line.size();
        const char *p = line.c_str();
        while (*p && isspace((unsigned char)*p))
            p++;
        if (!*p && !nul)
            continue;
        int t[3];
        bool ok = !nul && ParseInt(&p, &t[0]) && ParseInt(&p, &t[1]) && ParseInt(&p, &t[2]);
        while (ok && *p && isspace((unsigned char)*p))
            p++;
        if (!ok || *p) {
            bad = lineno;
            *why = "does not hold three integers";
        } else if (t[0] == FNSTR_END) {
            bad = lineno;
            *why = "has the x offset 255, which no point may have";
        } else {
            table->insert(table->end(), t, t + 3);
        }
    }
    return bad;
}

long long ReadFnstr(FILE *funstrF, std::vector<int> *table, const char **why)
{
    table->clear();
    long long bad;
    try {
        bad = ReadLines(funstrF, table, why);
    } catch (...) {
        fclose(funstrF);
        throw;
    }
    bool failed = ferror(funstrF) != 0;  // a directory, or a read error
    fclose(funstrF);
    if (failed && !bad)
        return -1;
    table->insert(table->end(), {FNSTR_END, FNSTR_END, FNSTR_END});
    return bad;
}

// ---- Writing -------------------------------------------------------------------

static bool RowHasPoint(const Tpic *pic, int r)
{
    for (int c = 0; c < pic->ncols; c++)
        if (pic->row[r][c])
            return true;
    return false;
}

static bool ColumnHasPoint(const Tpic *pic, int c)
{
    for (int r = 0; r < pic->nrows; r++)
        if (pic->row[r][c])
            return true;
    return false;
}

int FnstrBoxWidth(const Tpic *pic)
{
    int left = -1, right = -1;
    for (int c = 0; c < pic->ncols && left < 0; c++)
        if (ColumnHasPoint(pic, c))
            left = c;
    for (int c = pic->ncols - 1; c >= 0 && right < 0; c--)
        if (ColumnHasPoint(pic, c))
            right = c;
    return left < 0 ? 0 : right - left + 1;
}

void WriteFnstr(const Tpic *pic, FILE *out)
{
    int top = 0, bottom = 0, left = 0;
    for (int r = 0; r < pic->nrows; r++)
        if (RowHasPoint(pic, r)) {
            top = r;
            break;
        }
    for (int r = pic->nrows - 1; r >= 1; r--)
        if (RowHasPoint(pic, r)) {
            bottom = r;
            break;
        }
    for (int c = 0; c < pic->ncols; c++)
        if (ColumnHasPoint(pic, c)) {
            left = c;
            break;
        }
    for (int r = bottom; r >= top; r--)
        for (int c = left; c < pic->ncols; c++) {
            int v = pic->row[r][c];
            if (v)
                fprintf(out, "%d %d %d\n", c - left, bottom - r, v);
        }
}

// ---- Converting a picture ------------------------------------------------------

int ConvertFnstrPicture(const char *picname, const char *textname, int *width)
{
    Toutput text;
    FILE *out = FopenOutput(textname, &text);
    if (!out)
        return FNSTR_NOPLACE;
    Tpic pic;
    InitPic(&pic);
    int rc = ReadTiffShort(&pic, picname);
    *width = 0;
    if (rc == 0 && pic.type != PIC_GRE)
        rc = FNSTR_NOTGRAY;
    if (rc == 0) {
        *width = FnstrBoxWidth(&pic);
        if (*width > FNSTR_END)
            rc = FNSTR_TOOWIDE;
    }
    if (rc != 0) {
        DropStream(out, &text);
        FreePic(&pic);
        return rc;
    }
    WriteFnstr(&pic, out);
    FreePic(&pic);
    return CommitStream(out, &text) == 0 ? 0 : FNSTR_NOPLACE;
}
