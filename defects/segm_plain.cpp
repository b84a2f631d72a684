// segm_plain.cpp - segm_plain (segm.h), the defect numbers of the segmentation
// as defined: provisional labels handed out in one raster pass over the inner
// pixels, then every 8-connected defect found by a flood fill and numbered with
// the smallest provisional label among its pixels.  Written for clarity, not
// speed; segm (segm.cpp) must list the same numbers.
#include "segm.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Whether (r, c) is a defect pixel that is labelled: an inner pixel (rows
// 1 .. UR1-1, columns 1 .. UC1-1, UR1 and UC1 the last row and column) of a
// value other than 255.
static bool Labelled(const Tpic *defect, int r, int c, int UC1, int UR1)
{
    return r >= 1 && r < UR1 && c >= 1 && c < UC1 && defect->row[r][c] != 255;
}

// Whether pic is a filled 8-bit gray picture of at least `size`.
static bool Covers(const Tpic *pic, Tsize size)
{
    return pic && pic->row && pic->type == PIC_GRE && pic->ncols >= size.ncols &&
           pic->nrows >= size.nrows;
}

int segm_plain(Tsize size, const Tpic *defect, int *number)
{
    if (size.ncols < 1 || size.nrows < 1 || !Covers(defect, size) || !number)
        return PIC_BADARG;
    const int UC = size.ncols, UR = size.nrows, UC1 = UC - 1, UR1 = UR - 1;
    size_t n = (size_t)UC * (size_t)UR;
    int *prov = (int *)calloc(n, sizeof(int));             // provisional labels, 0: none
    size_t *queue = (size_t *)malloc(n * sizeof(size_t));  // pixels of one defect
    if (!prov || !queue) {
        free(prov);
        free(queue);
        return PIC_NOMEM;
    }

    // Provisional labels: in raster order, the smallest label among the left,
    // upper-left, upper and upper-right neighbours, or the next new label
    // when none of them has one.
    int counter = 0;
    for (int r = 1; r < UR1; r++)
        for (int c = 1; c < UC1; c++) {
            if (!Labelled(defect, r, c, UC1, UR1))
                continue;
            size_t p = (size_t)r * UC + c;
            const int nb[4] = {prov[p - 1], prov[p - UC - 1], prov[p - UC], prov[p - UC + 1]};
            int m = 0;
            for (int x : nb)
                if (x && (!m || x < m))
                    m = x;
            prov[p] = m ? m : ++counter;
        }

    // Defects: a pixel that is reached is marked -1 until its defect is
    // complete, which then takes the smallest of its provisional labels.
    memset(number, 0, n * sizeof(int));
    for (size_t start = 0; start < n; start++) {
        if (!prov[start] || number[start])
            continue;
        size_t head = 0, tail = 0;
        queue[tail++] = start;
        number[start] = -1;
        int smallest = prov[start];
        while (head < tail) {
            size_t p = queue[head++];
            int r = (int)(p / UC), c = (int)(p % UC);
            if (prov[p] < smallest)
                smallest = prov[p];
            for (int dr = -1; dr <= 1; dr++)
                for (int dc = -1; dc <= 1; dc++) {
                    int rr = r + dr, cc = c + dc;
                    if (!Labelled(defect, rr, cc, UC1, UR1))
                        continue;
                    size_t q = (size_t)rr * UC + cc;
                    if (!number[q]) {
                        number[q] = -1;
                        queue[tail++] = q;
                    }
                }
        }
        for (size_t k = 0; k < tail; k++)
            number[queue[k]] = smallest;
    }
    free(prov);
    free(queue);
    return PIC_OK;
}

// The first form of segm_entries: the plain numbering, then the pixels it
// numbers in row-major order.
int segm_entries(Tsize size, Tpic *defect, const Tpic *measure, std::vector<Tdefectpixel> *list,
                 int32_t *labels, const Tthreads &th)
{
    if (!list || !measure || !measure->row || measure->type != PIC_GRE || !PicCovers(measure, size))
        return PIC_BADARG;
    std::vector<int> number;
    try {
        number.resize((size_t)size.ncols * (size_t)(size.nrows > 0 ? size.nrows : 0));
    } catch (const std::bad_alloc &) {
        return PIC_NOMEM;
    }
    int rc = segm_plain(size, defect, number.data());
    if (rc != 0)
        return rc;
    for (int32_t r = 0; r < size.nrows; r++) {
        if (Stopped(th))
            return PIC_STOPPED;
        for (int32_t c = 0; c < size.ncols; c++) {
            int n = number[(size_t)r * size.ncols + c];
            if (labels)
                labels[(size_t)r * size.ncols + c] = n;
            if (n != 0) {
                try {
                    list->push_back(Tdefectpixel{r, c, n, measure->row[r][c]});
                } catch (const std::bad_alloc &) {
                    return PIC_NOMEM;
                }
            }
        }
    }
    // segm's border: columns 0 and ncols-1 of every row, and row 0, background.
    for (int32_t r = 0; r < size.nrows; r++) {
        defect->row[r][0] = 255;
        defect->row[r][size.ncols - 1] = 255;
    }
    for (int32_t c = 0; c < size.ncols; c++)
        defect->row[0][c] = 255;
    return 0;
}
