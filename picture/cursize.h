// cursize.h - the current picture size, set by a program's main part before
// each operator call and read by the operators instead of the pictures' own
// sizes.  Defined once in cursize.cpp.
#ifndef ZOV_CURSIZE_H
#define ZOV_CURSIZE_H

#include "picture.h"

extern int UC;           // columns of the current full-size picture
extern int UR;           // rows of the current full-size picture
extern int UC1;          // UC - 1, the last column
extern int UR1;          // UR - 1, the last row
extern int UC_reduced;   // columns of the half-size picture (resampling)
extern int UR_reduced;   // rows of the half-size picture
extern int UC1_reduced;  // UC_reduced - 1
extern int UR1_reduced;  // UR_reduced - 1

// Sets UC, UR, UC1 and UR1 from a column and a row count.
void SetCurrentSize(int ncols, int nrows);

// Whether pic is a filled 8-bit gray picture of at least the current size,
// so that an operator may address every pixel of rows 0..UR1, columns 0..UC1.
bool CoversCurrentSize(const Tpic *pic);

#endif
