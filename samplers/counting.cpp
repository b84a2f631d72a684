// counting.cpp - the neighbour counts of the samplers, by their definitions.
//
// Defines struct_el0, struct_el1, minimum, pixel_value, one_pixel_ero0,
// one_pixel_ero1, erosion_c0, erosion_c1, count_ones and count_picture_c.  A
// placement of an element fits when all its pixels are 255; a pixel's count is
// the number of fitting placements that cover it, with the pixel set to 255.
#include "cursize.h"
#include "sampler.h"

const int struct_el0[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const int struct_el1[3][2] = {{0, 0}, {1, 0}, {-1, 0}};

int minimum[5];
int pixel_value;

// Smallest value of pic over the first n offsets of el placed at (c, r).
static int PlacementMinimum(Tpic *pic, const int (*el)[2], int n, int c, int r)
{
    int low = 255;
    for (int i = 0; i < n; i++) {
        int x = Wrap(c + el[i][0], UC);
        int y = Wrap(r - el[i][1], UR);
        int v = pic->row[y][x];
        if (v < low)
            low = v;
    }
    return low;
}

int one_pixel_ero0(Tpic *pic, int c, int r)
{
    return PlacementMinimum(pic, struct_el0, 5, c, r);
}

int one_pixel_ero1(Tpic *pic, int c, int r)
{
    return PlacementMinimum(pic, struct_el1, 3, c, r);
}

int erosion_c0(Tpic *pic, int c, int r)
{
    for (int i = 0; i < 5; i++)
        minimum[i] = one_pixel_ero0(pic, c - struct_el0[i][0], r + struct_el0[i][1]);
    return 0;
}

int erosion_c1(Tpic *pic, int c, int r)
{
    for (int i = 0; i < 3; i++)
        minimum[i] = one_pixel_ero1(pic, c - struct_el1[i][0], r + struct_el1[i][1]);
    return 0;
}

int count_ones(int n)
{
    int count = 0;
    for (int i = 0; i < n; i++)
        if (minimum[i] == 255)
            count++;
    return count;
}

int count_picture_c(Tpic *pic, int *cross, int *segment)
{
    long long k = 0;
    for (int c = 0; c < UC; c++) {
        for (int r = 0; r < UR; r++, k++) {
            pixel_value = pic->row[r][c];
            pic->row[r][c] = 255;
            erosion_c0(pic, c, r);
            cross[k] = count_ones(5);
            erosion_c1(pic, c, r);
            segment[k] = count_ones(3);
            pic->row[r][c] = (unsigned char)pixel_value;
        }
    }
    return 0;
}
