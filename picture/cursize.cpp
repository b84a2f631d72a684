// cursize.cpp - storage of the current picture size (see cursize.h).
#include "cursize.h"

int UC = 0;
int UR = 0;
int UC1 = -1;
int UR1 = -1;
int UC_reduced = 0;
int UR_reduced = 0;
int UC1_reduced = -1;
int UR1_reduced = -1;

bool CoversCurrentSize(const Tpic *pic)
{
    return pic && pic->row && pic->type == PIC_GRE && pic->ncols >= UC && pic->nrows >= UR;
}

void SetCurrentSize(int ncols, int nrows)
{
    UC = ncols;
    UR = nrows;
    UC1 = ncols - 1;
    UR1 = nrows - 1;
}
