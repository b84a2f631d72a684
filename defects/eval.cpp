// eval.cpp - ReadDefectList, eval and eval_lists (eval.h): scoring of a defect list
// against a reference.  Both lists are read whole and sorted by defect number,
// then pixel, into blocks.  Each distinct pixel of a first-list block is looked
// up once in a hash of the reference's pixels and adds its multiplicity to
// every reference block that lists it: memory linear in the lists, work
// n log n plus one step per printed pair.
#include "eval.h"

#include "listout.h"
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
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- Reading a list ----------------------------------------------------------------
enum { INBUF = 1 << 16 };

struct Reader {
    FILE *f;
    char *buf;  // INBUF bytes
    size_t pos;
    size_t len;
    bool error;  // a read of the file failed
};

static int Get(Reader *r)
{
    if (r->pos == r->len) {
        r->pos = 0;
        r->len = fread(r->buf, 1, INBUF, r->f);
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

// Reads the entries into *list as ReadDefectList does: 0 or PIC_BADROW; throws
// std::bad_alloc when *list cannot grow.
static int ReadEntries(Reader *r, std::vector<Tentry> *list)
{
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
            list->push_back(Tentry{num[0], num[1], num[2]});
            have = 0;
        }
        while (c != EOF && IsSpace(c))
            c = Get(r);
    }
    return r->error ? PIC_BADROW : PIC_OK;
}

int ReadDefectList(FILE *f, std::vector<Tentry> *list)
{
    Reader reader{f, (char *)malloc(INBUF), 0, 0, false};
    if (!reader.buf)
        return PIC_NOMEM;
    int rc;
    try {  // a std::vector says that it cannot grow only by throwing
        rc = ReadEntries(&reader, list);
    } catch (const std::bad_alloc &) {
        rc = PIC_NOMEM;
    }
    free(reader.buf);
    return rc;
}

// ---- Blocks and their pixel counts -------------------------------------------------

// Sorts the list by defect number, and within a defect number by pixel (so
// that the entries of one pixel stand together), and returns the start of
// every block followed by the list's length.
static std::vector<int> Blocks(std::vector<Tentry> *list)
{
    std::sort(list->begin(), list->end(), [](const Tentry &x, const Tentry &y) {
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

static inline uint64_t Key(const Tentry &e)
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

static void BuildTable(const std::vector<Tentry> &list, const std::vector<int> &start,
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
        return PutDecimal(p, t->v);
    memcpy(p, t->d + t->start, 24);  // a fixed size: the output has room
    return p + 24 - t->start;
}

// The matches of block a of the first list: matched[b] for every reference
// block b (matched all 0 before), and their sum.
static long long MatchBlock(const std::vector<Tentry> &first, const std::vector<int> &fstart,
                            const PixelTable &table, size_t a, long long *matched)
{
    long long sum = 0;
    for (int k = fstart[a]; k < fstart[a + 1];) {
        // The entries k .. next-1 share one pixel (the block is sorted by pixel).
        uint64_t key = Key(first[k]);
        int next = k + 1;
        while (next < fstart[a + 1] && Key(first[next]) == key)
            next++;
        size_t s = Find(table, key);
        for (int n = table.head[s]; n >= 0; n = table.nodenext[n]) {
            if (matched)
                matched[(size_t)table.nodeblock[n]] += next - k;
            sum += next - k;
        }
        k = next;
    }
    return sum;
}

// Prints the trace on `to` and gives the total of matched entries in *total: 0, or
// PIC_NOMEM when the output buffer cannot be had (nothing printed then);
// throws std::bad_alloc when the pixel table cannot be built.
static int Trace(const std::vector<Tentry> &first, const std::vector<int> &fstart,
                 const std::vector<Tentry> &second, const std::vector<int> &sstart, FILE *to,
                 long long *total)
{
    *total = 0;
    size_t nfirst = fstart.size() - 1, nsecond = sstart.size() - 1;
    if (nfirst == 0 || nsecond == 0)
        return PIC_OK;
    Total at{}, atu{}, au{};
    SetTotal(&at, 0);
    SetTotal(&atu, 0);
    SetTotal(&au, 0);
    PixelTable table;
    BuildTable(second, sstart, &table);
    // matched[b]: entries of the current first-list block whose pixel block b lists
    std::vector<long long> matched(nsecond, 0);
    Tlistout out;  // nothing below throws, so that its buffer is always freed
    if (OpenListOut(&out, to) != PIC_OK)
        return PIC_NOMEM;
    for (size_t a = 0; a < nfirst; a++) {
        MatchBlock(first, fstart, table, a, matched.data());
        long long size = fstart[a + 1] - fstart[a];
        for (size_t b = 0; b < nsecond; b++) {
            long long m = matched[b];
            matched[b] = 0;
            AddTotal(&at, size - m);
            AddTotal(&atu, m);
            AddTotal(&au, (sstart[b + 1] - sstart[b]) - m);
            char *p = ListRoom(&out, 128);  // an item writes fewer than 128 bytes
            memcpy(p, "at=", 3);
            p = PutTotal(p + 3, &at);
            memcpy(p, " atu=", 5);
            p = PutTotal(p + 5, &atu);
            memcpy(p, " au=", 4);
            p = PutTotal(p + 4, &au);
            ListWritten(&out, p);
        }
    }
    FlushListOut(&out);  // a console that cannot be written is the program's to report
    FreeListOut(&out);
    *total = atu.v;
    return PIC_OK;
}

// ---- On several threads ---------------------------------------------------------------
// Lists shorter than this are sorted on one thread, and a trace of fewer
// pairs (plus entries of the first list) is printed on one: below them the
// threads cost more than they save.
static const size_t SORT_ONE_THREAD = 1 << 16;
static const long long TRACE_ONE_THREAD = 1 << 15;
// The trace's pieces: consecutive blocks of the first list of about this many
// pairs; a reference of more blocks is printed on one thread (a piece would
// hold too long a text).
static const long long PIECE_PAIRS = 1 << 14;

static bool EntryLess(const Tentry &x, const Tentry &y)
{
    if (x.def != y.def)
        return x.def < y.def;
    return x.row != y.row ? x.row < y.row : x.col < y.col;
}

// Blocks, with the sorting shared among the threads: pieces sorted at once,
// then merged pairwise, round after round (entries that compare equal are
// equal, so the order is the one std::sort gives).
static std::vector<int> BlocksShared(std::vector<Tentry> *list, const Tthreads &th)
{
    const size_t n = list->size();
    if (th.count <= 1 || n < SORT_ONE_THREAD)
        return Blocks(list);
    size_t pieces = (size_t)th.count;
    std::vector<size_t> cut(pieces + 1);
    for (size_t k = 0; k <= pieces; k++)
        cut[k] = n * k / pieces;
    Tentry *e = list->data();
    ParallelFor(th, (int64_t)pieces, [&](int64_t k, int) {
        std::sort(e + cut[(size_t)k], e + cut[(size_t)k + 1], EntryLess);
    });
    for (size_t width = 1; width < pieces; width *= 2) {
        const size_t pairs = (pieces + 2 * width - 1) / (2 * width);
        ParallelFor(th, (int64_t)pairs, [&](int64_t p, int) {
            size_t lo = (size_t)p * 2 * width, mid = lo + width, hi = mid + width;
            if (mid >= pieces)
                return;
            if (hi > pieces)
                hi = pieces;
            std::inplace_merge(e + cut[lo], e + cut[mid], e + cut[hi], EntryLess);
        });
    }
    std::vector<int> start;
    for (size_t k = 0; k < n; k++)
        if (k == 0 || e[k].def != e[k - 1].def)
            start.push_back((int)k);
    start.push_back((int)n);
    return start;
}

// Trace on several threads: the matches of every block of the first list
// summed at once, so that every block knows the totals it starts from; then
// the blocks' parts of the trace made at once, a round of consecutive pieces
// at a time, and printed in order.  Same bytes as Trace.
static int TraceShared(const std::vector<Tentry> &first, const std::vector<int> &fstart,
                       const std::vector<Tentry> &second, const std::vector<int> &sstart, FILE *to,
                       long long *total, const Tthreads &th)
{
    *total = 0;
    const size_t nfirst = fstart.size() - 1, nsecond = sstart.size() - 1;
    if (nfirst == 0 || nsecond == 0)
        return PIC_OK;
    PixelTable table;
    BuildTable(second, sstart, &table);
    // The totals before every block of the first list.
    std::vector<long long> sum(nfirst);
    ParallelFor(th, (int64_t)nfirst, [&](int64_t a, int) {
        sum[(size_t)a] = MatchBlock(first, fstart, table, (size_t)a, nullptr);
    });
    const long long nsec = (long long)nsecond, all2 = (long long)second.size();
    std::vector<long long> at0(nfirst + 1), atu0(nfirst + 1), au0(nfirst + 1);
    for (size_t a = 0; a < nfirst; a++) {
        long long size = fstart[a + 1] - fstart[a];
        at0[a + 1] = at0[a] + nsec * size - sum[a];
        atu0[a + 1] = atu0[a] + sum[a];
        au0[a + 1] = au0[a] + all2 - sum[a];
    }
    // Pieces of consecutive blocks of about PIECE_PAIRS pairs each (a block at least).
    std::vector<size_t> piece{0};
    for (size_t a = 0, pairs = 0; a < nfirst; a++) {
        pairs += nsecond;
        if ((long long)pairs >= PIECE_PAIRS || a + 1 == nfirst) {
            piece.push_back(a + 1);
            pairs = 0;
        }
    }
    // Everything had before anything is printed: a worker's text has room
    // for its longest piece (an item is at most 72 bytes).
    size_t longest = 0;
    for (size_t p = 0; p + 1 < piece.size(); p++)
        longest = std::max(longest, (piece[p + 1] - piece[p]) * nsecond);
    const size_t pieces = piece.size() - 1;
    const int workers = (int)std::min((size_t)th.count, pieces);
    std::vector<std::vector<long long>> matched((size_t)workers,
                                                std::vector<long long>(nsecond, 0));
    std::vector<std::string> text((size_t)workers);
    for (std::string &t : text)
        t.reserve(longest * 72);
    for (size_t round = 0; round < pieces; round += (size_t)workers) {
        const size_t here = std::min((size_t)workers, pieces - round);
        ParallelFor(th, (int64_t)here, [&](int64_t k, int) {
            const size_t p = round + (size_t)k;
            std::string &out = text[(size_t)k];  // appended within its room: no allocation
            long long *m = matched[(size_t)k].data();
            out.clear();
            Total at{}, atu{}, au{};
            SetTotal(&at, at0[piece[p]]);
            SetTotal(&atu, atu0[piece[p]]);
            SetTotal(&au, au0[piece[p]]);
            char item[128];
            for (size_t a = piece[p]; a < piece[p + 1]; a++) {
                MatchBlock(first, fstart, table, a, m);
                long long size = fstart[a + 1] - fstart[a];
                for (size_t b = 0; b < nsecond; b++) {
                    long long mb = m[b];
                    m[b] = 0;
                    AddTotal(&at, size - mb);
                    AddTotal(&atu, mb);
                    AddTotal(&au, (sstart[b + 1] - sstart[b]) - mb);
                    char *q = item;
                    memcpy(q, "at=", 3);
                    q = PutTotal(q + 3, &at);
                    memcpy(q, " atu=", 5);
                    q = PutTotal(q + 5, &atu);
                    memcpy(q, " au=", 4);
                    q = PutTotal(q + 4, &au);
                    out.append(item, (size_t)(q - item));
                }
            }
        });
        // A console that cannot be written is the program's to report.
        for (size_t k = 0; k < here; k++)
            fwrite(text[k].data(), 1, text[k].size(), to);
    }
    *total = atu0[nfirst];
    return PIC_OK;
}

// ---- eval ---------------------------------------------------------------------------

int eval_lists(std::vector<Tentry> *l1, std::vector<Tentry> *l2, FILE *trace, long long *score,
               const Tthreads &threads)
{
    // The evaluation always runs to its end: its stop flag plays no part.
    Tthreads th;
    th.count = threads.count < 1 ? 1 : threads.count;
    // The block starts and the pixel table are std::vectors, which say that
    // they cannot grow only by throwing.
    try {
        std::vector<int> s1 = BlocksShared(l1, th);
        std::vector<int> s2 = BlocksShared(l2, th);
        long long atu = 0;
        const long long work = (long long)l1->size() +
                               (long long)(s1.size() - 1) * (long long)(s2.size() - 1);
        int rc = th.count > 1 && work >= TRACE_ONE_THREAD && (long long)s2.size() - 1 <= PIECE_PAIRS
                     ? TraceShared(*l1, s1, *l2, s2, trace, &atu, th)
                     : Trace(*l1, s1, *l2, s2, trace, &atu);
        if (rc != PIC_OK)
            return EVAL_NOMEM;
        long long divisor = (long long)l1->size() + (long long)l2->size() - atu;
        if (divisor <= 0)
            *score = 10000;  // two empty lists agree perfectly
        else                 // 10000 * atu / divisor without overflow, truncated
            *score = atu / divisor * 10000 + atu % divisor * 10000 / divisor;
        return 0;
    } catch (const std::bad_alloc &) {
        return EVAL_NOMEM;
    }
}

int eval(const char *first, const char *second, const char *valuefile, const Tthreads &th)
{
    FILE *f1 = OpenTextFile(first);
    if (!f1)
        return EVAL_NOFIRST;
    FILE *f2 = OpenTextFile(second);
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
    std::vector<Tentry> l1, l2;
    int r1 = ReadDefectList(f1, &l1);
    int r2 = r1 == PIC_OK ? ReadDefectList(f2, &l2) : PIC_OK;
    if (r1 == PIC_NOMEM || r2 == PIC_NOMEM)
        rc = EVAL_NOMEM;
    else if (r1 != PIC_OK)
        rc = EVAL_NOFIRST;
    else if (r2 != PIC_OK)
        rc = EVAL_NOSECOND;
    if (rc == 0)
        rc = eval_lists(&l1, &l2, stdout, &score, th);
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
