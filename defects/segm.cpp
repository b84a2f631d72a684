// segm.cpp - segm (segm.h): a defect picture into a defect list.  Two raster
// passes over the inner pixels (rows 1 .. UR1-1, columns 1 .. UC1-1 of the size
// given, UR1 and UC1 its last row and column) with two
// rows of int labels: the first hands out provisional labels in raster order
// and joins those of touching pixels in a union-find forest whose roots are the
// smallest labels; the second repeats the labelling and writes each pixel's
// defect number into the list (through listout.h).  Defects seen whole in a
// small window around their first pixel (isolated pixels, short strokes)
// take no entry in the forest: both passes recognise them there.  On several
// threads, and for segm_entries (the entries without a file), the same
// passes run over bands of rows (below).
#include "segm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "listout.h"
#include "safefile.h"

// ---- Labels ----------------------------------------------------------------------
// parent[l] <= l for every label l handed out (index 0 is unused); a root is
// the smallest label of its set.
struct Forest {
    int *parent;
    int count;     // labels handed out
    int capacity;  // entries of parent
};

// Hands out the next label as a set of its own; 0 when no memory is left.
static int NewLabel(Forest *f)
{
    if (f->count + 1 >= f->capacity) {
        if (f->capacity > INT_MAX / 2)
            return 0;
        int cap = f->capacity * 2;
        int *p = (int *)realloc(f->parent, (size_t)cap * sizeof(int));
        if (!p)
            return 0;
        f->parent = p;
        f->capacity = cap;
    }
    int l = ++f->count;
    f->parent[l] = l;
    return l;
}

static int Root(int *parent, int l)
{
    while (parent[l] != l) {
        parent[l] = parent[parent[l]];  // path halving
        l = parent[l];
    }
    return l;
}

// Joins the sets of a and b under the smaller of their roots.
static void Join(int *parent, int a, int b)
{
    a = Root(parent, a);
    b = Root(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// Label of the inner pixel j of the current row, from the labels of the row
// above (up) and of the current row so far (cur); 0 stands for background.
// Every defect neighbour already visited is in the set of the label chosen
// (joined here or earlier), and a new label is handed out exactly when the
// left, upper-left, upper and upper-right neighbours are all background.
// Returns -1 when a new label is needed; *join is set to a label to be joined
// with the result, or 0.
static inline int Neighbour(const int *up, const int *cur, int j, int *join)
{
    *join = 0;
    if (up[j])  // the upper pixel touches the three others: all in its set
        return up[j];
    int l = cur[j - 1] ? cur[j - 1] : up[j - 1];  // left and upper left touch
    if (l) {
        *join = up[j + 1];  // the upper right touches neither of them
        return l;
    }
    if (up[j + 1])
        return up[j + 1];
    return -1;
}

// Neighbour for labels that may be negative (the ghosts of a band, below):
// returns 0 when a new label is needed.
static inline int NeighbourAny(const int *up, const int *cur, int j, int *join)
{
    *join = 0;
    if (up[j])
        return up[j];
    int l = cur[j - 1] ? cur[j - 1] : up[j - 1];
    if (l) {
        *join = up[j + 1];
        return l;
    }
    return up[j + 1];
}

// ---- Defects seen whole in a window ------------------------------------------------
// A new label's pixel (i, j) starts a defect that is "small" when, within rows
// i .. i+2 and columns j-3 .. j+4, its pixels form the whole defect (no
// labelled pixel outside the window touches them) and no other of them starts a
// label.  Such a defect is numbered with this label whatever comes later, so it
// needs no set in the forest: both passes find it from the picture alone.
// Rows of the window as bit masks: bit b is column j-4+b, masks 0 and 4 are the
// rows i-1 and i+3 around it; the window is bits 1..8 of masks 1..3.
enum { WIN_COLS = 0x1FE };

static inline unsigned Spread(unsigned m)
{
    return m | m << 1 | m >> 1;
}

// Bit b set for each of the 8 bytes p[b] other than 255.
static inline unsigned NotBackground8(const unsigned char *p)
{
    uint64_t x;
    memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);  // p[0] in the low byte
#endif
    uint64_t y = ~x;  // a byte of y is 0 where p holds 255
    uint64_t hi = (((y & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | y) &
                  0x8080808080808080ULL;
    return (unsigned)(((hi >> 7) * 0x0102040810204080ULL) >> 56);  // byte b's bit to bit b
}

static bool SmallDefect(const Tpic *defect, int i, int j, int UC1, int UR1)
{
    // The common case first: no labelled pixel right of it or below it (the
    // others around it are background, as it starts a label).  Column UC1 is
    // background; row UR1 is not labelled.
    const unsigned char *d0 = defect->row[i];
    if (d0[j + 1] == 255 &&
        (i + 1 >= UR1 || (defect->row[i + 1][j - 1] == 255 && defect->row[i + 1][j] == 255 &&
                          defect->row[i + 1][j + 1] == 255)))
        return true;
    unsigned lab[5];
    bool inside = j >= 4 && j + 5 <= UC1;  // columns 0 and UC1 are background
    int c0 = j - 4 < 1 ? 1 : j - 4, c1 = j + 5 > UC1 - 1 ? UC1 - 1 : j + 5;
    for (int k = 0; k < 5; k++) {
        int r = i - 1 + k;
        unsigned m = 0;
        if (r >= 1 && r < UR1) {
            const unsigned char *d = defect->row[r];
            if (inside) {
                m = NotBackground8(d + j - 4) | (unsigned)(d[j + 4] != 255) << 8 |
                    (unsigned)(d[j + 5] != 255) << 9;
            } else {
                for (int c = c0; c <= c1; c++)
                    m |= (unsigned)(d[c] != 255) << (c - (j - 4));
            }
        }
        lab[k] = m;
    }
    // Grow the defect inside the window; it is not small as soon as a
    // labelled pixel outside the window touches it.
    unsigned comp[5] = {0, 1u << 4, 0, 0, 0};
    for (bool grew = true; grew;) {
        grew = false;
        unsigned s1 = Spread(comp[1]), s2 = Spread(comp[2]), s3 = Spread(comp[3]);
        const unsigned near[5] = {s1, s1 | s2, s1 | s2 | s3, s2 | s3, s3};
        const unsigned ring = ~(unsigned)WIN_COLS;
        if ((near[0] & lab[0]) | (near[1] & lab[1] & ring) | (near[2] & lab[2] & ring) |
            (near[3] & lab[3] & ring) | (near[4] & lab[4]))
            return false;
        for (int k = 1; k <= 3; k++) {
            unsigned g = near[k] & lab[k];
            if (g != comp[k]) {
                comp[k] = g;
                grew = true;
            }
        }
    }
    // Pixels starting a label: none of the left, upper-left, upper and
    // upper-right neighbours in the defect.  Only (i, j) may.
    for (int k = 1; k <= 3; k++) {
        unsigned starts = comp[k] & ~(comp[k] << 1) & ~Spread(comp[k - 1]);
        if (starts != (k == 1 ? 1u << 4 : 0u))
            return false;
    }
    return true;
}

// One bit per label handed out, in order: whether its defect is small (the
// first pass finds it, the second reads it).
struct Bits {
    uint64_t *word;
    size_t count;     // bits held
    size_t capacity;  // words of word
};

// Appends the bit v; false when no memory is left.
static bool PushBit(Bits *b, bool v)
{
    if (b->count / 64 >= b->capacity) {
        size_t cap = b->capacity ? 2 * b->capacity : 256;
        uint64_t *w = (uint64_t *)realloc(b->word, cap * sizeof(uint64_t));
        if (!w)
            return false;
        b->word = w;
        b->capacity = cap;
    }
    uint64_t m = 1ULL << (b->count % 64);
    if (b->count % 64 == 0)
        b->word[b->count / 64] = 0;
    if (v)
        b->word[b->count / 64] |= m;
    b->count++;
    return true;
}

static inline bool BitAt(const Bits *b, size_t k)
{
    return b->word[k / 64] >> (k % 64) & 1;
}

// The label the first pass gives the pixels of a small defect (never joined:
// all the labelled neighbours of its pixels are its own).
static const int SMALL = INT_MAX;

// ---- The list file ------------------------------------------------------------------
static const char header[] = "\nRow    Column           Defect No     Defectiveness Measure\n\n";
static const char gap1[] = "        ";            // between row and column
static const char gap2[] = "               ";     // between column and defect number
static const char gap3[] = "                  ";  // between defect number and measure

// ---- segm -----------------------------------------------------------------------------

// Whether pic is a filled 8-bit gray picture of at least `size`.
static bool Covers(const Tpic *pic, Tsize size)
{
    return pic && pic->row && pic->type == PIC_GRE && pic->ncols >= size.ncols &&
           pic->nrows >= size.nrows;
}

// segm on one thread: the two passes over the whole picture.
static int SegmOne(Tsize size, Tpic *defect, const Tpic *measure, const char *listname)
{
    const int UC = size.ncols, UC1 = UC - 1, UR1 = size.nrows - 1;

    Forest forest;
    forest.capacity = 1024;
    forest.count = 0;
    forest.parent = (int *)malloc((size_t)forest.capacity * sizeof(int));
    int *up = (int *)calloc((size_t)UC, sizeof(int));
    int *cur = (int *)calloc((size_t)UC, sizeof(int));
    Tlistout out;
    int bufrc = OpenListOut(&out, nullptr);
    if (!forest.parent || !up || !cur || bufrc != PIC_OK) {
        free(forest.parent);
        free(up);
        free(cur);
        FreeListOut(&out);
        return PIC_NOMEM;
    }
    int rc = PIC_OK;
    Toutput list;
    Bits small = {nullptr, 0, 0};

    // The border is background: column 0 and UC1 of every row, all of row 0.
    for (int i = 0; i <= UR1; i++) {
        defect->row[i][0] = 255;
        defect->row[i][UC1] = 255;
    }
    memset(defect->row[0], 255, (size_t)UC);

    // First pass: provisional labels and the joining of touching labels.
    for (int i = 1; i < UR1 && rc == PIC_OK; i++) {
        const unsigned char *d = defect->row[i];
        for (int j = 1; j < UC1; j++) {
            if (d[j] == 255) {
                cur[j] = 0;
                continue;
            }
            int join;
            int l = Neighbour(up, cur, j, &join);
            if (l < 0) {
                bool is_small = SmallDefect(defect, i, j, UC1, UR1);
                l = is_small ? SMALL : NewLabel(&forest);
                if (!l || !PushBit(&small, is_small)) {
                    rc = PIC_NOMEM;
                    break;
                }
            } else if (join && join != l) {
                Join(forest.parent, l, join);
            }
            cur[j] = l;
        }
        int *t = up;
        up = cur;
        cur = t;
    }

    if (rc == PIC_OK) {
        // Every label's entry becomes the smallest label of its defect.
        int *parent = forest.parent;
        for (int l = 1; l <= forest.count; l++)
            parent[l] = parent[parent[l]];

        out.f = FopenOutput(listname, &list);
        if (!out.f)
            rc = PIC_NOFILE;
    }

    if (rc == PIC_OK) {
        // Second pass: the same labelling, now with the final numbers (the
        // neighbours' numbers are final already), and the list entries.  The
        // forest's entries are turned into numbers as their roots are met: a
        // root's entry becomes its defect's number (it was itself), the other
        // entries name their root, met before them.
        int *final_ = forest.parent;
        int handed = 0;  // labels handed out so far (the listed numbers)
        int sets = 0;    // of them, labels with an entry in the forest
        char measure_txt[256][4];
        size_t measure_len[256];
        for (int v = 0; v < 256; v++)
            measure_len[v] = (size_t)(PutDecimal(measure_txt[v], v) - measure_txt[v]);
        memset(up, 0, (size_t)UC * sizeof(int));
        ListPut(&out, header, sizeof header - 1);
        for (int i = 1; i < UR1; i++) {
            const unsigned char *d = defect->row[i];
            const unsigned char *m = measure->row[i];
            char rowtxt[24];
            size_t rowlen = 0;
            rowtxt[rowlen++] = '\n';
            rowlen = (size_t)(PutDecimal(rowtxt + rowlen, i) - rowtxt);
            memcpy(rowtxt + rowlen, gap1, sizeof gap1 - 1);
            rowlen += sizeof gap1 - 1;
            for (int j = 1; j < UC1; j++) {
                if (d[j] == 255) {
                    cur[j] = 0;
                    continue;
                }
                int join;
                int l = Neighbour(up, cur, j, &join);
                if (l < 0) {
                    if (BitAt(&small, (size_t)handed++)) {
                        l = handed;  // its own number
                    } else {
                        int k = ++sets;
                        if (final_[k] == k)
                            final_[k] = l = handed;
                        else
                            l = final_[final_[k]];
                    }
                }
                cur[j] = l;
                // One entry: at most 24 + 10 + 15 + 10 + 18 + 3 characters.
                char *p = ListRoom(&out, 96);
                memcpy(p, rowtxt, rowlen);
                p += rowlen;
                p = PutDecimal(p, j);
                memcpy(p, gap2, sizeof gap2 - 1);
                p += sizeof gap2 - 1;
                p = PutDecimal(p, l);
                memcpy(p, gap3, sizeof gap3 - 1);
                p += sizeof gap3 - 1;
                memcpy(p, measure_txt[m[j]], measure_len[m[j]]);
                p += measure_len[m[j]];
                ListWritten(&out, p);
            }
            int *t = up;
            up = cur;
            cur = t;
        }
        ListPut(&out, "\n", 1);
        if (FlushListOut(&out) != 0) {
            DropStream(out.f, &list);
            rc = PIC_BADROW;
        } else if (CommitStream(out.f, &list) != 0) {
            rc = PIC_BADROW;
        }
    }

    free(forest.parent);
    free(small.word);
    free(up);
    free(cur);
    FreeListOut(&out);
    return rc;
}

// ---- Bands of rows, on several threads ----------------------------------------------
// The inner rows are cut into bands, each labelled by one task with a forest
// and bits of its own.  A band's first row looks at the row above it (the
// band above's last row, already in the picture): each run of defect pixels
// there is a "ghost", a label of the band's own that stands for whatever the
// band above calls that run, so that the band hands out new labels exactly
// where the whole-picture pass does.  Ghosts are negative labels; a set that
// holds a real label has a real label for its root (a ghost joined to a set
// points at it), so roots stay the smallest real label of their set.  Small
// defects take SMALL_TAG + their opener's ordinal in the band, so that the
// band's last row names them.
//
// The merge, on one thread, joins every ghost with what the band above calls
// its run (the runs of a band's last row are its lower neighbour's ghosts, in
// order); only the sets that meet a band's first or last row, the
// "participants", take part.  Then every band turns its forest into numbers
// (the smallest provisional label of each defect, its provisional labels
// counted from the openers of the bands above) and a second pass over the band
// repeats the labelling with those numbers, which is what is listed.
enum : int { SMALL_TAG = 1 << 30 };
// The most pixels in a band: its openers (at most half its pixels) stay below
// SMALL_TAG / 2, so that sets and small labels never meet.
static const long long BAND_PIXELS = 1LL << 30;
// Bands per thread: enough for the threads to share uneven bands.
static const int BANDS_PER_THREAD = 4;

struct Band {
    int r0 = 0, r1 = 0;  // its rows r0 .. r1-1
    Forest forest{nullptr, 0, 0};
    Bits small{nullptr, 0, 0};
    int ghosts = 0;
    int *gp = nullptr;    // ghost g's parent: -h another ghost (-g: a root), k > 0 a set
    int *ggid = nullptr;  // a ghost root's participant (1-based), 0: none
    int *gnum = nullptr;  // ghost g's defect number, after the merge
    int runs = 0;
    int *lastrun = nullptr;  // the root, or small label, of every run of its last row
    int parts = 0;           // participants
    int *pord = nullptr;     // a participant's ordinal (its root set's opener), 0: a ghost
    long long entries = 0;   // its listed pixels
    long long base = 0;      // openers of the bands above
    long long goff = 0;      // participants of the bands above
    long long textlen = 0;   // bytes of its part of the list (segm)
    int rc = PIC_OK;
};

static void FreeBand(Band *b)
{
    free(b->forest.parent);
    free(b->small.word);
    free(b->gp);
    free(b->ggid);
    free(b->gnum);
    free(b->lastrun);
    free(b->pord);
    *b = Band();
}

static inline int FindAny(Band *b, int l)
{
    int *parent = b->forest.parent;
    if (l > 0)
        return Root(parent, l);
    int *gp = b->gp;
    int g = -l;
    for (;;) {
        int p = gp[g];
        if (p > 0)
            return gp[g] = Root(parent, p);
        if (p == -g)
            return p;
        int q = gp[-p];  // halving: g skips its parent
        gp[g] = q;
        if (q > 0)
            return gp[g] = Root(parent, q);
        if (q == p)
            return p;
        g = -q;
    }
}

static void JoinAny(Band *b, int x, int y)
{
    x = FindAny(b, x);
    y = FindAny(b, y);
    if (x == y)
        return;
    if (x > 0 && y > 0) {
        if (x < y)
            b->forest.parent[y] = x;
        else
            b->forest.parent[x] = y;
    } else if (x < 0 && y > 0) {
        b->gp[-x] = y;
    } else if (x > 0) {
        b->gp[-y] = x;
    } else if (x > y) {  // two ghosts: the later one points at the earlier
        b->gp[-y] = x;
    } else {
        b->gp[-x] = y;
    }
}

// Runs of defect pixels in the inner columns of row d (column 0 is background).
static int CountRuns(const unsigned char *d, int UC1)
{
    int n = 0;
    for (int j = 1; j < UC1; j++)
        n += d[j] != 255 && d[j - 1] == 255;
    return n;
}

// The participant (0-based, within the band) of a root.
static inline int PartOf(const Band *b, int root)
{
    return root > 0 ? -b->forest.parent[root] - 1 : b->ggid[-root] - 1;
}

// The first pass over a band (up and cur: UC ints each): labels, ghosts, the
// roots of its last row's runs, its participants and their ordinals.
static int LabelBand(const Tpic *defect, int UC, int UR1, Band *b, int *up, int *cur)
{
    const int UC1 = UC - 1;
    memset(up, 0, (size_t)UC * sizeof(int));
    memset(cur, 0, (size_t)UC * sizeof(int));
    b->forest.capacity = 1024;
    b->forest.parent = (int *)malloc((size_t)b->forest.capacity * sizeof(int));
    if (!b->forest.parent)
        return PIC_NOMEM;
    if (b->r0 > 1) {
        const unsigned char *d = defect->row[b->r0 - 1];
        b->ghosts = CountRuns(d, UC1);
        b->gp = (int *)malloc((size_t)(b->ghosts + 1) * sizeof(int));
        b->ggid = (int *)calloc((size_t)(b->ghosts + 1), sizeof(int));
        b->gnum = (int *)malloc((size_t)(b->ghosts + 1) * sizeof(int));
        if (!b->gp || !b->ggid || !b->gnum)
            return PIC_NOMEM;
        int g = 0;
        for (int j = 1; j < UC1; j++)
            if (d[j] != 255) {
                if (d[j - 1] == 255) {
                    g++;
                    b->gp[g] = -g;
                }
                up[j] = -g;
            }
    }
    int handed = 0;
    long long entries = 0;
    for (int i = b->r0; i < b->r1; i++) {
        const unsigned char *d = defect->row[i];
        for (int j = 1; j < UC1; j++) {
            if (d[j] == 255) {
                cur[j] = 0;
                continue;
            }
            entries++;
            int join;
            int l = NeighbourAny(up, cur, j, &join);
            if (l == 0) {
                bool is_small = SmallDefect(defect, i, j, UC1, UR1);
                if (!PushBit(&b->small, is_small))
                    return PIC_NOMEM;
                handed++;
                l = is_small ? SMALL_TAG + handed : NewLabel(&b->forest);
                if (!l)
                    return PIC_NOMEM;
            } else if (join && join != l) {
                JoinAny(b, l, join);
            }
            cur[j] = l;
        }
        int *t = up;
        up = cur;
        cur = t;
    }
    b->entries = entries;

    // Every set's entry names its root; every ghost its root (a set or a ghost).
    int *parent = b->forest.parent;
    for (int l = 1; l <= b->forest.count; l++)
        parent[l] = parent[parent[l]];
    for (int g = 1; g <= b->ghosts; g++)
        b->gp[g] = FindAny(b, -g);

    // The runs of the last row (up holds its labels), by their roots.
    const unsigned char *last = defect->row[b->r1 - 1];
    b->runs = CountRuns(last, UC1);
    b->lastrun = (int *)malloc((size_t)(b->runs + 1) * sizeof(int));
    if (!b->lastrun)
        return PIC_NOMEM;
    for (int j = 1, x = 0; j < UC1; j++)
        if (last[j] != 255 && last[j - 1] == 255) {
            int l = up[j];
            b->lastrun[x++] = l >= SMALL_TAG ? l : l > 0 ? parent[l] : b->gp[-l];
        }

    // The participants: a set root's entry becomes -(its participant), a
    // ghost root's is kept in ggid.
    auto mark = [b, parent](int r) {
        if (r > 0) {
            if (parent[r] > 0)
                parent[r] = -(++b->parts);
        } else if (!b->ggid[-r]) {
            b->ggid[-r] = ++b->parts;
        }
    };
    for (int g = 1; g <= b->ghosts; g++)
        mark(b->gp[g]);
    for (int x = 0; x < b->runs; x++)
        if (b->lastrun[x] < SMALL_TAG)
            mark(b->lastrun[x]);
    if (b->parts) {
        b->pord = (int *)calloc((size_t)b->parts, sizeof(int));
        if (!b->pord)
            return PIC_NOMEM;
        size_t p = 0;
        for (int k = 1; k <= b->forest.count; k++) {
            while (BitAt(&b->small, p))
                p++;
            p++;  // the k-th set's opener is the p-th
            if (parent[k] < 0)
                b->pord[-parent[k] - 1] = (int)p;
        }
    }
    return PIC_OK;
}

// After the merge (number: the defect number of every participant of every
// band): every set's entry becomes its defect's number, and so does every
// ghost's.
static void NumberBand(Band *b, const long long *number)
{
    int *parent = b->forest.parent;
    size_t p = 0;
    for (int k = 1; k <= b->forest.count; k++) {
        while (BitAt(&b->small, p))
            p++;
        p++;
        int v = parent[k];
        if (v == k)  // a root within the band: its own provisional label
            parent[k] = (int)(b->base + (long long)p);
        else if (v < 0)
            parent[k] = (int)number[b->goff - v - 1];
        else  // a root met before it, already a number
            parent[k] = parent[v];
    }
    for (int g = 1; g <= b->ghosts; g++) {
        int r = b->gp[g];
        b->gnum[g] = r > 0 ? parent[r] : (int)number[b->goff + b->ggid[-r] - 1];
    }
}

// The second pass over a band: the same labelling with the defect numbers,
// emit.Row(i) at every row, emit.Pixel(j, number) at every listed pixel.
template <class Emit>
static void ReplayBand(const Tpic *defect, int UC, const Band *b, int *up, int *cur, Emit &emit)
{
    const int UC1 = UC - 1;
    memset(up, 0, (size_t)UC * sizeof(int));
    memset(cur, 0, (size_t)UC * sizeof(int));
    if (b->r0 > 1) {
        const unsigned char *d = defect->row[b->r0 - 1];
        for (int j = 1, g = 0; j < UC1; j++)
            if (d[j] != 255) {
                g += d[j - 1] == 255;
                up[j] = b->gnum[g];
            }
    }
    const int *num = b->forest.parent;
    int handed = 0, sets = 0;
    for (int i = b->r0; i < b->r1; i++) {
        emit.Row(i);
        const unsigned char *d = defect->row[i];
        for (int j = 1; j < UC1; j++) {
            if (d[j] == 255) {
                cur[j] = 0;
                continue;
            }
            int join;
            int l = NeighbourAny(up, cur, j, &join);
            if (l == 0) {
                size_t h = (size_t)handed++;
                l = BitAt(&b->small, h) ? (int)(b->base + handed) : num[++sets];
            }
            cur[j] = l;
            emit.Pixel(j, l);
        }
        int *t = up;
        up = cur;
        cur = t;
    }
}

// The bands of one call and their working rows.
struct Bands {
    std::vector<Band> band;
    int workers = 0;
    int *rows = nullptr;  // 2 * UC ints per worker
    ~Bands()
    {
        for (Band &b : band)
            FreeBand(&b);
        free(rows);
    }
};

static void SetBorder(Tsize size, Tpic *defect)
{
    const int UC1 = size.ncols - 1, UR1 = size.nrows - 1;
    for (int i = 0; i <= UR1; i++) {
        defect->row[i][0] = 255;
        defect->row[i][UC1] = 255;
    }
    memset(defect->row[0], 255, (size_t)size.ncols);
}

// Cuts the inner rows into bands for `threads` threads, labels them, merges
// them and gives every band its numbers (the border is set already).
static int PrepareBands(Tsize size, const Tpic *defect, int threads, const Tthreads &th, Bands *bs)
{
    const int UC = size.ncols, UR1 = size.nrows - 1;
    const int inner = UC >= 3 && UR1 >= 2 ? UR1 - 1 : 0;
    if (inner == 0)
        return Stopped(th) ? PIC_STOPPED : PIC_OK;
    long long nb = threads <= 1 ? 1 : (long long)threads * BANDS_PER_THREAD;
    long long most_rows = BAND_PIXELS / UC > 0 ? BAND_PIXELS / UC : 1;
    if (nb < (inner + most_rows - 1) / most_rows)
        nb = (inner + most_rows - 1) / most_rows;
    if (nb > inner)
        nb = inner;
    try {
        bs->band.resize((size_t)nb);
    } catch (const std::bad_alloc &) {
        return PIC_NOMEM;
    }
    for (long long k = 0; k < nb; k++) {
        bs->band[(size_t)k].r0 = 1 + (int)(inner * k / nb);
        bs->band[(size_t)k].r1 = 1 + (int)(inner * (k + 1) / nb);
    }
    bs->workers = threads < 1 ? 1 : threads > nb ? (int)nb : threads;
    bs->rows = (int *)malloc((size_t)bs->workers * 2 * (size_t)UC * sizeof(int));
    if (!bs->rows)
        return PIC_NOMEM;
    Tthreads t = th;
    t.count = bs->workers;
    int *rows = bs->rows;
    Band *band = bs->band.data();
    bool all = ParallelFor(t, nb, [&](int64_t k, int w) {
        int *up = rows + (size_t)w * 2 * (size_t)UC;
        band[k].rc = LabelBand(defect, UC, UR1, &band[k], up, up + UC);
    });
    if (!all)
        return PIC_STOPPED;
    for (long long k = 0; k < nb; k++)
        if (band[k].rc != PIC_OK)
            return band[k].rc;

    // The merge.
    long long openers = 0, parts = 0;
    for (long long k = 0; k < nb; k++) {
        band[k].base = openers;
        band[k].goff = parts;
        openers += (long long)band[k].small.count;
        parts += band[k].parts;
    }
    if (openers > INT_MAX)
        return PIC_NOMEM;  // more defects than a number can name
    std::vector<long long> number;
    std::vector<int64_t> up_;
    try {
        number.resize((size_t)parts);
        up_.resize((size_t)parts);
    } catch (const std::bad_alloc &) {
        return PIC_NOMEM;
    }
    const long long NONE = LLONG_MAX;
    int64_t *par = up_.data();
    auto find = [par](int64_t x) {
        while (par[x] != x) {
            par[x] = par[par[x]];
            x = par[x];
        }
        return x;
    };
    for (long long k = 0; k < nb; k++)
        for (int p = 0; p < band[k].parts; p++) {
            int64_t x = band[k].goff + p;
            par[x] = x;
            number[(size_t)x] = band[k].pord[p] ? band[k].base + band[k].pord[p] : NONE;
        }
    for (long long k = 1; k < nb; k++) {
        Band &b = band[k], &a = band[k - 1];
        if (b.ghosts != a.runs)
            return PIC_BADARG;  // cannot happen: the same row seen twice
        for (int g = 1; g <= b.ghosts; g++) {
            int64_t x = find(b.goff + PartOf(&b, b.gp[g]));
            int l = a.lastrun[g - 1];
            if (l >= SMALL_TAG) {  // a small defect of the band above: its own label
                long long v = a.base + (l - SMALL_TAG);
                if (v < number[(size_t)x])
                    number[(size_t)x] = v;
                continue;
            }
            int64_t y = find(a.goff + PartOf(&a, l));
            if (x == y)
                continue;
            if (x > y)
                std::swap(x, y);
            par[y] = x;
            if (number[(size_t)y] < number[(size_t)x])
                number[(size_t)x] = number[(size_t)y];
        }
    }
    for (int64_t x = 0; x < parts; x++)
        number[(size_t)x] = number[(size_t)find(x)];
    all = ParallelFor(t, nb, [&](int64_t k, int) { NumberBand(&band[k], number.data()); });
    return all ? PIC_OK : PIC_STOPPED;
}

// ---- segm and segm_entries over the bands ---------------------------------------------

static inline int Digits(long long v)
{
    int n = 1;
    for (; v >= 10; v /= 10)
        n++;
    return n;
}

// The decimal texts of the measures 0 .. 255.
struct MeasureText {
    char txt[256][4];
    unsigned char len[256];
    MeasureText()
    {
        for (int v = 0; v < 256; v++)
            len[v] = (unsigned char)(PutDecimal(txt[v], v) - txt[v]);
    }
};

// The bytes of a band's part of the list.
struct LengthEmit {
    const Tpic *measure;
    const MeasureText *mt;
    const unsigned char *m = nullptr;
    long long rowlen = 0;
    long long total = 0;
    void Row(int i)
    {
        m = measure->row[i];
        rowlen = 1 + Digits(i) + (long long)(sizeof gap1 - 1) + (long long)(sizeof gap2 - 1) +
                 (long long)(sizeof gap3 - 1);
    }
    void Pixel(int j, int l) { total += rowlen + Digits(j) + Digits(l) + mt->len[m[j]]; }
};

// Writes n bytes at offset off of fd: false when a write fails or falls short.
static bool WriteAt(int fd, const char *p, size_t n, long long off)
{
    while (n) {
        ssize_t w = pwrite(fd, p, n, (off_t)off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
        off += w;
    }
    return true;
}

// A band's part of the list, written at its place in the file through a
// buffer of LISTOUT_BUF bytes.
struct TextEmit {
    const Tpic *measure;
    const MeasureText *mt;
    int fd;
    std::atomic<bool> *failed;
    char *buf;
    long long off;  // where buf goes in the file
    size_t len = 0;
    const unsigned char *m = nullptr;
    char rowtxt[24] = {};
    size_t rowlen = 0;
    void Drain()
    {
        if (len && !failed->load(std::memory_order_relaxed) && !WriteAt(fd, buf, len, off))
            failed->store(true);
        off += (long long)len;
        len = 0;
    }
    void Row(int i)
    {
        m = measure->row[i];
        rowlen = 0;
        rowtxt[rowlen++] = '\n';
        rowlen = (size_t)(PutDecimal(rowtxt + rowlen, i) - rowtxt);
        memcpy(rowtxt + rowlen, gap1, sizeof gap1 - 1);
        rowlen += sizeof gap1 - 1;
    }
    void Pixel(int j, int l)
    {
        if (len + 96 > LISTOUT_BUF)
            Drain();
        char *p = buf + len;
        memcpy(p, rowtxt, rowlen);
        p += rowlen;
        p = PutDecimal(p, j);
        memcpy(p, gap2, sizeof gap2 - 1);
        p += sizeof gap2 - 1;
        p = PutDecimal(p, l);
        memcpy(p, gap3, sizeof gap3 - 1);
        p += sizeof gap3 - 1;
        memcpy(p, mt->txt[m[j]], mt->len[m[j]]);
        p += mt->len[m[j]];
        len = (size_t)(p - buf);
    }
};

// segm on several threads: the bands, the length of every band's part of the
// list, then the parts written at their places.
static int SegmBands(Tsize size, Tpic *defect, const Tpic *measure, const char *listname,
                     const Tthreads &th)
{
    const int UC = size.ncols;
    SetBorder(size, defect);
    Bands bs;
    int rc = PrepareBands(size, defect, th.count, th, &bs);
    if (rc != PIC_OK)
        return rc;
    const long long nb = (long long)bs.band.size();
    char *bufs = nullptr;
    if (nb > 0) {
        bufs = (char *)malloc((size_t)bs.workers * LISTOUT_BUF);
        if (!bufs)
            return PIC_NOMEM;
    }
    static const MeasureText mt;
    Tthreads t = th;
    t.count = bs.workers;
    Band *band = bs.band.data();
    int *rows = bs.rows;
    bool all = ParallelFor(t, nb, [&](int64_t k, int w) {
        int *up = rows + (size_t)w * 2 * (size_t)UC;
        LengthEmit e{measure, &mt};
        ReplayBand(defect, UC, &band[k], up, up + UC, e);
        band[k].textlen = e.total;
    });
    if (!all) {
        free(bufs);
        return PIC_STOPPED;
    }
    long long end = (long long)sizeof header - 1;
    for (long long k = 0; k < nb; k++) {
        long long len = band[k].textlen;
        band[k].textlen = end;  // from here on: where the part starts
        end += len;
    }

    Toutput list;
    FILE *f = FopenOutput(listname, &list);
    if (!f) {
        free(bufs);
        return PIC_NOFILE;
    }
    const int fd = fileno(f);  // nothing goes through the stream's buffer
    std::atomic<bool> failed{!WriteAt(fd, header, sizeof header - 1, 0)};
    all = ParallelFor(t, nb, [&](int64_t k, int w) {
        int *up = rows + (size_t)w * 2 * (size_t)UC;
        TextEmit e{measure, &mt, fd, &failed, bufs + (size_t)w * LISTOUT_BUF, band[k].textlen};
        ReplayBand(defect, UC, &band[k], up, up + UC, e);
        e.Drain();
    });
    free(bufs);
    if (!failed.load() && !WriteAt(fd, "\n", 1, end))
        failed.store(true);
    if (!all) {
        DropStream(f, &list);
        return PIC_STOPPED;
    }
    if (failed.load()) {
        DropStream(f, &list);
        return PIC_BADROW;
    }
    return CommitStream(f, &list) != 0 ? PIC_BADROW : PIC_OK;
}

int segm(Tsize size, Tpic *defect, const Tpic *measure, const char *listname, const Tthreads &th)
{
    if (size.ncols < 1 || size.nrows < 1 || !Covers(defect, size) || !Covers(measure, size) ||
        !listname)
        return PIC_BADARG;
    if (th.count <= 1)
        return SegmOne(size, defect, measure, listname);
    return SegmBands(size, defect, measure, listname, th);
}

// segm_entries on pictures of fewer pixels runs on one thread: the threads
// would cost more than they save.
static const long long ENTRIES_ONE_THREAD = 1 << 16;

// The entries (and labels) of a band.
struct EntryEmit {
    const Tpic *measure;
    Tdefectpixel *e;  // the band's first entry
    int32_t *labels;  // or null
    int UC;
    const unsigned char *m = nullptr;
    int32_t *lab = nullptr;
    int row = 0;
    void Row(int i)
    {
        row = i;
        m = measure->row[i];
        if (labels) {
            lab = labels + (size_t)i * (size_t)UC;
            memset(lab, 0, (size_t)UC * sizeof(int32_t));
        }
    }
    void Pixel(int j, int l)
    {
        *e++ = Tdefectpixel{row, j, l, m[j]};
        if (lab)
            lab[j] = l;
    }
};

int segm_entries(Tsize size, Tpic *defect, const Tpic *measure, std::vector<Tdefectpixel> *list,
                 int32_t *labels, const Tthreads &th)
{
    if (size.ncols < 1 || size.nrows < 1 || !Covers(defect, size) || !Covers(measure, size) ||
        !list)
        return PIC_BADARG;
    const int UC = size.ncols, UR = size.nrows;
    int threads = th.count < 1 ? 1 : th.count;
    if ((long long)UC * UR < ENTRIES_ONE_THREAD)
        threads = 1;
    SetBorder(size, defect);
    Bands bs;
    int rc = PrepareBands(size, defect, threads, th, &bs);
    if (rc != PIC_OK)
        return rc;
    const long long nb = (long long)bs.band.size();
    const size_t old = list->size();
    long long total = 0;
    for (Band &b : bs.band) {
        long long n = b.entries;
        b.entries = total;  // from here on: the band's first entry
        total += n;
    }
    try {
        list->resize(old + (size_t)total);
    } catch (const std::bad_alloc &) {
        return PIC_NOMEM;
    } catch (const std::length_error &) {
        return PIC_NOMEM;
    }
    if (labels) {  // the rows no band numbers
        const size_t rowbytes = (size_t)UC * sizeof(int32_t);
        if (nb == 0) {
            memset(labels, 0, rowbytes * (size_t)UR);
        } else {
            memset(labels, 0, rowbytes);
            memset(labels + (size_t)(UR - 1) * (size_t)UC, 0, rowbytes);
        }
    }
    Tthreads t = th;
    t.count = bs.workers;
    Band *band = bs.band.data();
    int *rows = bs.rows;
    Tdefectpixel *first = list->data() + old;
    bool all = ParallelFor(t, nb, [&](int64_t k, int w) {
        int *up = rows + (size_t)w * 2 * (size_t)UC;
        EntryEmit e{measure, first + band[k].entries, labels, UC};
        ReplayBand(defect, UC, &band[k], up, up + UC, e);
    });
    return all ? PIC_OK : PIC_STOPPED;
}
