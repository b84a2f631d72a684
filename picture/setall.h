// setall.h - filling whole pictures and windows with one value (setall.cpp).
//
// The fills honour the bit packing of every picture type and leave the other
// bits of shared bytes unchanged.  A window is clipped to the picture, so no
// fill ever writes outside it.
#ifndef ZOV_SETALL_H
#define ZOV_SETALL_H

#include "picture.h"

// Clears every byte of the block: 0, or -2 for an empty picture.
int ZeroPic(Tpic *pic);
// Fills the whole picture with the value (one byte, three for type 3), the bits
// after the last pixel of each row included: 0, or -2 for an empty picture or a
// type other than 1, 2, 3, 4, 8 (nothing changed then).
int SetAllPic(Tpic *pic, const unsigned char *value);
// Fills the window with the value by the fill of the picture's type (the first
// byte for the one-byte types): 0, or -2 for an empty picture or another type.
int SetAllWin(Tpic *pic, const Twin *win, const unsigned char *value);
// Window fills for one picture type each: a picture of another type, or an
// empty one, is left alone.
void SetWinBIN(Tpic *pic, const Twin *win, unsigned char value);
void SetWinBIT2(Tpic *pic, const Twin *win, unsigned char value);
void SetWinBIT4(Tpic *pic, const Twin *win, unsigned char value);
void SetWinGRE(Tpic *pic, const Twin *win, unsigned char value);
void SetWinCLR(Tpic *pic, const Twin *win, const unsigned char *value);

#endif
