// eval_plain.cpp - eval_plain (eval.h), the evaluation as defined: the lists
// read word by word and converted with strtoll, the entries sorted by defect
// number with exchanges, and every pair of blocks compared entry by entry.
// Written for clarity, not speed; eval (eval.cpp) must give the same bytes.
#include "eval.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

#include "textfile.h"

// White space as the C locale's isspace has it.
static bool Space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The next white-space-separated word of f in *word; false at the end of the file.
static bool Word(FILE *f, std::string *word)
{
    word->clear();
    int c = getc(f);
    while (c != EOF && Space(c))
        c = getc(f);
    while (c != EOF && !Space(c)) {
        *word += (char)c;
        c = getc(f);
    }
    return !word->empty();
}

// The standard decimal conversion of a word, saturated to the int range.
static int Number(const std::string &word)
{
    long long v = strtoll(word.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

// The numbers of the list file `name` in *t: six words skipped, then every
// character up to the first digit, then one number per word.  False when the
// file does not open or cannot be read.
static bool Numbers(const char *name, std::vector<int> *t)
{
    FILE *f = OpenTextFile(name);
    if (!f)
        return false;
    std::string word;
    int skipped = 0;
    while (skipped < 6 && Word(f, &word))
        skipped++;
    if (skipped == 6) {
        int c;
        do
            c = getc(f);
        while (c != EOF && !(c >= '0' && c <= '9'));
        if (c != EOF)
            ungetc(c, f);
        while (Word(f, &word))
            t->push_back(Number(word));
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The start positions in t of the complete entries, sorted by defect number
// by exchanges: for each position a, for each later b, swapped when the
// defect number at a is greater than at b.
static std::vector<size_t> Sorted(const std::vector<int> &t)
{
    std::vector<size_t> tp;
    for (size_t k = 0; k + 4 <= t.size(); k += 4)
        tp.push_back(k);
    for (size_t a = 0; a < tp.size(); a++)
        for (size_t b = a + 1; b < tp.size(); b++)
            if (t[tp[a] + 2] > t[tp[b] + 2])
                std::swap(tp[a], tp[b]);
    return tp;
}

// The starts of the blocks (runs of one defect number) of the sorted
// positions tp, followed by the number of entries.
static std::vector<size_t> Blocks(const std::vector<int> &t, const std::vector<size_t> &tp)
{
    std::vector<size_t> s;
    for (size_t k = 0; k < tp.size(); k++)
        if (k == 0 || t[tp[k] + 2] != t[tp[k - 1] + 2])
            s.push_back(k);
    s.push_back(tp.size());
    return s;
}

// The evaluation of the read lists t (first) and u (reference).
static void Evaluate(const std::vector<int> &t, const std::vector<int> &u, std::string *trace,
                     std::string *line)
{
    std::vector<size_t> tp = Sorted(t), up = Sorted(u);
    std::vector<size_t> bt = Blocks(t, tp), bu = Blocks(u, up);
    long long at = 0, atu = 0, au = 0;
    char item[96];
    for (size_t i = 0; i + 1 < bt.size(); i++)
        for (size_t j = 0; j + 1 < bu.size(); j++) {
            long long unmatched = 0, matched = 0;
            for (size_t x = bt[i]; x < bt[i + 1]; x++) {
                bool found = false;
                for (size_t y = bu[j]; y < bu[j + 1] && !found; y++)
                    found = t[tp[x]] == u[up[y]] && t[tp[x] + 1] == u[up[y] + 1];
                if (found)
                    matched++;
                else
                    unmatched++;
            }
            at += unmatched;
            atu += matched;
            au += (long long)(bu[j + 1] - bu[j]) - matched;
            snprintf(item, sizeof item, "at=%lld atu=%lld au=%lld", at, atu, au);
            *trace += item;
        }
    long long divisor = (long long)tp.size() + (long long)up.size() - atu;
    long long score = divisor <= 0 ? 10000 : 10000 * atu / divisor;
    char text[64];
    snprintf(text, sizeof text, "%e\n", (double)score);
    *line = text;
}

int eval_plain(const char *first, const char *second, std::string *trace, std::string *line)
{
    trace->clear();
    line->clear();
    try {  // the vectors and strings say that they cannot grow only by throwing
        std::vector<int> t, u;
        if (!Numbers(first, &t))
            return EVAL_NOFIRST;
        if (!Numbers(second, &u))
            return EVAL_NOSECOND;
        Evaluate(t, u, trace, line);
    } catch (const std::bad_alloc &) {
        return EVAL_NOMEM;
    }
    return 0;
}
