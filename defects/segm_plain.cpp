// segm_plain.cpp - segm_plain (segm.h), the defect numbers of the segmentation
// as defined: provisional labels handed out in one raster pass over the inner
// pixels, then every 8-connected defect found by a flood fill and numbered with
// the smallest provisional label among its pixels.  Written for clarity, not
// speed; segm (segm.cpp) must list the same numbers.
#include "segm.h"

#include <cstdlib>
#include <cstring>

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
