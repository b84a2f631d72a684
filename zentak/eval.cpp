// eval.cpp - scoring of a defect list against a reference list.
//
// Defines eval (eval.h).  Both lists are read whole and sorted by defect
// number, then pixel, into blocks of one defect number each.  A block pair
// (a, b) is scored by the number of entries of a whose pixel occurs in b: each
// distinct pixel of a is looked up once in a hash of the reference's pixels and
// adds its multiplicity to every reference block that lists it, so memory is
// linear in the lists and the work n log n plus one step per printed pair.
#include "eval.h"

#include "textfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// One complete list entry; the defectiveness measure plays no part.
struct Entry {
    int row;
    int col;
    int def;  // defect number
};

// ---- Reading a list ----------------------------------------------------------------
enum { INBUF = 1 << 16 };

struct Reader {
    FILE *f;
    std::vector<char> buf;
    size_t pos;
    size_t len;
    bool error;  // a read of the file failed
};

static int Get(Reader *r)
{
    if (r->pos == r->len) {
        r->pos = 0;
        r->len = fread(r->buf.data(), 1, INBUF, r->f);
        if (r->len == 0) {
            if (ferror(r->f))
                r->error = true;
            return EOF;
        }
    }
    return (unsigned char)r->buf[r->pos++];
}

// White space as the C locale's isspace has it.
static inline bool IsSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static inline bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads the list of the open file f into *list: six words skipped (the
// header, whatever its words are), then every character up to the first
// digit, then white-space-separated words, each converted as the standard
// decimal conversion does (a sign, digits; no leading digits give 0; values
// beyond an int saturate at INT_MAX or INT_MIN); every four numbers make an
// entry, and one to three numbers left at the end are dropped.
// Result: 0, or -1 when the file could not be read; throws std::bad_alloc.
static int ReadList(FILE *f, std::vector<Entry> *list)
{
    Reader reader{f, std::vector<char>(INBUF), 0, 0, false};
    Reader *r = &reader;
    int c = Get(r);
    for (int w = 0; w < 6 && c != EOF; w++) {
        while (c != EOF && IsSpace(c))
            c = Get(r);
        while (c != EOF && !IsSpace(c))
            c = Get(r);
    }
    while (c != EOF && !IsDigit(c))
        c = Get(r);
    int num[4];
    int have = 0;
    while (c != EOF) {
        bool neg = false;
        if (c == '+' || c == '-') {
            neg = c == '-';
            c = Get(r);
        }
        long long v = 0;
        for (; IsDigit(c); c = Get(r))
            if (v <= 1LL << 40)  // beyond any int already: keep v bounded
                v = v * 10 + (c - '0');
        while (c != EOF && !IsSpace(c))
            c = Get(r);
        if (neg)
            v = -v < INT_MIN ? INT_MIN : -v;
        else if (v > INT_MAX)
            v = INT_MAX;
        num[have++] = (int)v;
        if (have == 4) {
            list->push_back(Entry{num[0], num[1], num[2]});
            have = 0;
        }
        while (c != EOF && IsSpace(c))
            c = Get(r);
    }
    return r->error ? -1 : 0;
}

// ---- Blocks and their pixel counts -------------------------------------------------

// Sorts the list by defect number, and within a defect number by pixel (so
// that the entries of one pixel stand together), and returns the start of
// every block followed by the list's length.
static std::vector<int> Blocks(std::vector<Entry> *list)
{
    std::sort(list->begin(), list->end(), [](const Entry &x, const Entry &y) {
        if (x.def != y.def)
            return x.def < y.def;
        return x.row != y.row ? x.row < y.row : x.col < y.col;
    });
    std::vector<int> start;
    for (size_t k = 0; k < list->size(); k++)
        if (k == 0 || (*list)[k].def != (*list)[k - 1].def)
            start.push_back((int)k);
    start.push_back((int)list->size());
    return start;
}

static inline uint64_t Key(const Entry &e)
{
    return (uint64_t)(uint32_t)e.row << 32 | (uint32_t)e.col;
}

// Pixels of the reference: an open-addressing table from a pixel to the chain
// of the distinct blocks that list it.
struct PixelTable {
    int bits;
    std::vector<uint64_t> key;
    std::vector<int> head;       // first chain node of a slot, -1: empty slot
    std::vector<int> nodeblock;  // block of a chain node
    std::vector<int> nodenext;   // next node of the chain, -1 at its end
};

static inline size_t Slot(const PixelTable &t, uint64_t key)
{
    return (size_t)((key * 0x9E3779B97F4A7C15ULL) >> (64 - t.bits));
}

// Finds the slot of key: the one holding it or the empty one where it belongs.
static inline size_t Find(const PixelTable &t, uint64_t key)
{
    size_t mask = ((size_t)1 << t.bits) - 1;
    size_t s = Slot(t, key);
    while (t.head[s] >= 0 && t.key[s] != key)
        s = (s + 1) & mask;
    return s;
}

static void BuildTable(const std::vector<Entry> &list, const std::vector<int> &start,
                       PixelTable *t)
{
    t->bits = 1;
    while (((size_t)1 << t->bits) < 2 * list.size())
        t->bits++;
    t->key.assign((size_t)1 << t->bits, 0);
    t->head.assign((size_t)1 << t->bits, -1);
    for (size_t b = 0; b + 1 < start.size(); b++)
        for (int k = start[b]; k < start[b + 1]; k++) {
            uint64_t key = Key(list[k]);
            size_t s = Find(*t, key);
            if (t->head[s] >= 0 && t->nodeblock[t->head[s]] == (int)b)
                continue;  // the pixel listed twice in one block
            t->key[s] = key;
            t->nodeblock.push_back((int)b);
            t->nodenext.push_back(t->head[s]);
            t->head[s] = (int)t->nodeblock.size() - 1;
        }
}

// ---- The trace ----------------------------------------------------------------------
enum { OUTBUF = 1 << 20 };

static char *PutNumber(char *p, long long v)
{
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    if (v < 0)
        *p++ = '-';
    char t[24];
    int n = 0;
    do {
        t[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n)
        *p++ = t[--n];
    return p;
}

// A running total with its decimal digits kept up to date by decimal
// addition, which costs a few steps for the small increments of the trace
// instead of a full conversion per item.  The digits are valid while the
// total is not negative.
struct Total {
    long long v;
    char d[48];  // the digits are d[start .. 23]; d[24 ..] lets 24 bytes be copied
    int start;
    bool valid;
};

static void SetTotal(Total *t, long long v)
{
    t->v = v;
    t->valid = v >= 0;
    if (!t->valid)
        return;
    t->start = 24;
    do {
        t->d[--t->start] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
}

static inline void AddTotal(Total *t, long long delta)
{
    if (delta == 0)
        return;
    if (delta < 0 || !t->valid) {
        SetTotal(t, t->v + delta);
        return;
    }
    t->v += delta;
    for (int i = 23; delta; i--) {
        int s = (int)(delta % 10) + (i >= t->start ? t->d[i] - '0' : 0);
        delta /= 10;
        if (s >= 10) {
            s -= 10;
            delta++;
        }
        t->d[i] = (char)('0' + s);
        if (i < t->start)
            t->start = i;
    }
}

static inline char *PutTotal(char *p, const Total *t)
{
    if (!t->valid)
        return PutNumber(p, t->v);
    memcpy(p, t->d + t->start, 24);  // a fixed size: the output has room
    return p + 24 - t->start;
}

// Prints the trace and returns the total of matched entries.
static long long Trace(const std::vector<Entry> &first, const std::vector<int> &fstart,
                       const std::vector<Entry> &second, const std::vector<int> &sstart)
{
    size_t nfirst = fstart.size() - 1, nsecond = sstart.size() - 1;
    if (nfirst == 0 || nsecond == 0)
        return 0;
    Total at{}, atu{}, au{};
    SetTotal(&at, 0);
    SetTotal(&atu, 0);
    SetTotal(&au, 0);
    PixelTable table;
    BuildTable(second, sstart, &table);
    std::vector<char> out(OUTBUF);
    size_t len = 0;
    // matched[b]: entries of the current first-list block whose pixel block b lists
    std::vector<long long> matched(nsecond, 0);
    for (size_t a = 0; a < nfirst; a++) {
        for (int k = fstart[a]; k < fstart[a + 1];) {
            // The entries k .. next-1 share one pixel (the block is sorted by pixel).
            uint64_t key = Key(first[k]);
            int next = k + 1;
            while (next < fstart[a + 1] && Key(first[next]) == key)
                next++;
            size_t s = Find(table, key);
            for (int n = table.head[s]; n >= 0; n = table.nodenext[n])
                matched[(size_t)table.nodeblock[n]] += next - k;
            k = next;
        }
        long long size = fstart[a + 1] - fstart[a];
        for (size_t b = 0; b < nsecond; b++) {
            long long m = matched[b];
            matched[b] = 0;
            AddTotal(&at, size - m);
            AddTotal(&atu, m);
            AddTotal(&au, (sstart[b + 1] - sstart[b]) - m);
            if (len + 128 > OUTBUF) {  // an item writes fewer than 128 bytes
                fwrite(out.data(), 1, len, stdout);
                len = 0;
            }
            char *p = out.data() + len;
            memcpy(p, "at=", 3);
            p = PutTotal(p + 3, &at);
            memcpy(p, " atu=", 5);
            p = PutTotal(p + 5, &atu);
            memcpy(p, " au=", 4);
            p = PutTotal(p + 4, &au);
            len = (size_t)(p - out.data());
        }
    }
    fwrite(out.data(), 1, len, stdout);
    return atu.v;
}

// ---- eval ---------------------------------------------------------------------------

int eval(const char *first, const char *second, const char *valuefile)
{
    FILE *f1 = fopen(first, "r");
    if (!f1)
        return EVAL_NOFIRST;
    FILE *f2 = fopen(second, "r");
    if (!f2) {
        fclose(f1);
        return EVAL_NOSECOND;
    }
    // As fopen(valuefile, "a") opens it, but written with one write per line.
    int fv = open(valuefile, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fv < 0) {
        fclose(f1);
        fclose(f2);
        return EVAL_NOVALUE;
    }

    int rc = 0;
    long long score = 0;
    try {
        std::vector<Entry> l1, l2;
        if (ReadList(f1, &l1) != 0)
            rc = EVAL_NOFIRST;
        else if (ReadList(f2, &l2) != 0)
            rc = EVAL_NOSECOND;
        if (rc == 0) {
            std::vector<int> s1 = Blocks(&l1);
            std::vector<int> s2 = Blocks(&l2);
            long long atu = Trace(l1, s1, l2, s2);
            long long divisor = (long long)l1.size() + (long long)l2.size() - atu;
            if (divisor <= 0)
                score = 10000;  // two empty lists agree perfectly
            else  // 10000 * atu / divisor without overflow, truncated
                score = atu / divisor * 10000 + atu % divisor * 10000 / divisor;
        }
    } catch (const std::bad_alloc &) {
        rc = EVAL_NOMEM;
    }
    fclose(f1);
    fclose(f2);

    if (rc == 0) {
        char line[64];
        int n = snprintf(line, sizeof line, "%e\n", (double)score);
        if (AppendWhole(fv, line, (size_t)n) != 0)
            rc = EVAL_WRITEFAIL;
    }
    if (close(fv) != 0 && rc == 0)
        rc = EVAL_WRITEFAIL;
    return rc;
}
