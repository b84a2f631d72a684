// counting.cpp - the neighbour counts of the samplers, by their definitions.
//
// Defines struct_el0, struct_el1, one_pixel_ero0, one_pixel_ero1, erosion_c0,
// erosion_c1, count_ones and count_picture_c.  A placement of an element fits
// when all its pixels are 255; a pixel's count is the number of fitting
// placements that cover it, with the pixel set to 255.  The size scanned and
// the placement minima are the caller's.
#include "sampler.h"

const int struct_el0[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const int struct_el1[3][2] = {{0, 0}, {1, 0}, {-1, 0}};

// Smallest value of pic (of size) over the first n offsets of el placed at (c, r).
static int PlacementMinimum(Tsize size, Tpic *pic, const int (*el)[2], int n, int c, int r)
{
    int low = 255;
    for (int i = 0; i < n; i++) {
        int x = Wrap(c + el[i][0], size.ncols);
        int y = Wrap(r - el[i][1], size.nrows);
        int v = pic->row[y][x];
        if (v < low)
            low = v;
    }
    return low;
}

int one_pixel_ero0(Tsize size, Tpic *pic, int c, int r)
{
    return PlacementMinimum(size, pic, struct_el0, 5, c, r);
}

int one_pixel_ero1(Tsize size, Tpic *pic, int c, int r)
{
    return PlacementMinimum(size, pic, struct_el1, 3, c, r);
}

int erosion_c0(Tsize size, Tpic *pic, int c, int r, int *minimum)
{
    for (int i = 0; i < 5; i++)
        minimum[i] = one_pixel_ero0(size, pic, c - struct_el0[i][0], r + struct_el0[i][1]);
    return 0;
}

int erosion_c1(Tsize size, Tpic *pic, int c, int r, int *minimum)
{
    for (int i = 0; i < 3; i++)
        minimum[i] = one_pixel_ero1(size, pic, c - struct_el1[i][0], r + struct_el1[i][1]);
    return 0;
}

int count_ones(const int *minimum, int n)
{
    int count = 0;
    for (int i = 0; i < n; i++)
        if (minimum[i] == 255)
            count++;
    return count;
}

int count_picture_c(Tsize size, Tpic *pic, int *cross, int *segment)
{
    const int UC = size.ncols, UR = size.nrows;
    int minimum[5];  // the minima of the placements covering the pixel counted
    long long k = 0;
    for (int c = 0; c < UC; c++) {
        for (int r = 0; r < UR; r++, k++) {
            const int pixel_value = pic->row[r][c];  // saved while it is set to 255
            pic->row[r][c] = 255;
            erosion_c0(size, pic, c, r, minimum);
            cross[k] = count_ones(minimum, 5);
            erosion_c1(size, pic, c, r, minimum);
            segment[k] = count_ones(minimum, 3);
            pic->row[r][c] = (unsigned char)pixel_value;
        }
    }
    return 0;
}
