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
// Fills the whole picture with the value (one byte, three for type 3): 0 or -2.
int SetAllPic(Tpic *pic, const unsigned char *value);
// Fills the window with the value, chosen by the picture's type: 0 or -2.
int SetAllWin(Tpic *pic, const Twin *win, const unsigned char *value);
// Window fills for one picture type each.
void SetWinBIN(Tpic *pic, const Twin *win, unsigned char value);
void SetWinBIT2(Tpic *pic, const Twin *win, unsigned char value);
void SetWinBIT4(Tpic *pic, const Twin *win, unsigned char value);
void SetWinGRE(Tpic *pic, const Twin *win, unsigned char value);
void SetWinCLR(Tpic *pic, const Twin *win, const unsigned char *value);

#endif
