// segm.h - segmentation of a defect picture into a defect list: segm
// (segm.cpp), fast, and segm_plain (segm_plain.cpp), the plain definition of
// the numbers it lists.
#ifndef ZOV_SEGM_H
#define ZOV_SEGM_H

#include "picture.h"
#include "threads.h"

#include <vector>

// Groups the defect pixels (values 0..254) of `defect` into 8-connected
// defects over `size` (UC = size.ncols columns and UR = size.nrows rows of
// both pictures, each at least that large; UC1 = UC - 1, UR1 = UR - 1) and
// writes the defect list `listname`, with the measure picture's value for
// every pixel.  Calls on different pictures and lists may run at once.  Only
// inner pixels (rows 1 .. UR1-1, columns 1 .. UC1-1) are labelled: provisional
// labels 1, 2, ... go in raster order to each defect pixel whose left,
// upper-left, upper and upper-right neighbours are background, and every
// pixel of a defect is listed with the smallest provisional label of that
// defect (no limit on the number of defects).
//
// The list, in text: "\nRow    Column           Defect No     Defectiveness Measure\n\n",
// then "\n%d        %d               %d                  %d" (row, column,
// defect number, measure) per defect pixel in row-major order, then "\n".
//
// The defect picture's border is set to background (255): columns 0 and UC1
// of every row and every column of row 0; its other pixels are left as they
// were.  The measure picture is only read.
// Result: 0; -2 when `size` is empty or a picture is not 8-bit or smaller than `size`;
// -3 when the labels cannot be allocated; -11 when the list file cannot be
// created, -5 when it cannot be written, synced or put under its name (no list
// is left under its name then, and an old file of that name is kept).
// th: with th.count > 1 the inner rows are cut into bands (four per thread)
// labelled at once and merged where they meet, and every band's part of the
// list is made at once and written at its place in the file (the list is the
// same for every count; memory: two rows of ints per thread, the labels as on
// one thread, a buffer of LISTOUT_BUF bytes per thread).  PIC_STOPPED when
// th.stop was set (no list is left under its name then).
int segm(Tsize size, Tpic *defect, const Tpic *measure, const char *listname,
         const Tthreads &th = Tthreads());

// One listed pixel of a defect list: row, column, defect number, measure.
struct Tdefectpixel {
    int32_t row;
    int32_t col;
    int32_t def;
    int32_t measure;
};

// segm without a file: the entries segm lists, in its order, appended to
// *list; when `labels` is not null (size.ncols * size.nrows ints, row-major)
// it receives the defect number of every listed pixel and 0 elsewhere (as
// segm_plain's `number`).  The defect picture's border is set as segm sets it.
// Result: 0; -2 as segm (or list null); -3 when the labels or the list cannot
// be had; PIC_STOPPED when th.stop was set (list and labels incomplete).
// Shares segm's bands on th.count threads, on one for pictures of fewer than
// 65536 pixels; no memory per pixel but the entries (and labels when asked).
int segm_entries(Tsize size, Tpic *defect, const Tpic *measure, std::vector<Tdefectpixel> *list,
                 int32_t *labels, const Tthreads &th = Tthreads());

// The plain definition of the numbers that segm lists: number (UC * UR ints,
// row-major over `size`, as segm's) receives for every pixel the defect number
// segm lists it with, or 0 for a pixel that is not listed; segm lists exactly
// the pixels numbered here, in row-major order.  A defect is a set of inner
// defect pixels connected through their 8 neighbours, numbered with the
// smallest provisional label among its pixels.  The defect picture is only
// read.  Slow and simple: for tests.  Result: 0; -2 as segm; -3 when its
// working memory cannot be had.
int segm_plain(Tsize size, const Tpic *defect, int *number);

#endif
