// segm.cpp - segm (segm.h): a defect picture into a defect list.  Two raster
// passes over the inner pixels (rows 1 .. UR1-1, columns 1 .. UC1-1 of the size
// given, UR1 and UC1 its last row and column) with two
// rows of int labels: the first hands out provisional labels in raster order
// and joins those of touching pixels in a union-find forest whose roots are the
// smallest labels; the second repeats the labelling and writes each pixel's
// defect number into the list (through listout.h).  Defects seen whole in a
// small window around their first pixel (isolated pixels, short strokes)
// take no entry in the forest: both passes recognise them there.
#include "segm.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int segm(Tsize size, Tpic *defect, const Tpic *measure, const char *listname, const Tthreads &)
{
    if (size.ncols < 1 || size.nrows < 1 || !Covers(defect, size) || !Covers(measure, size) ||
        !listname)
        return PIC_BADARG;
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
