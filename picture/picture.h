// picture.h - the picture record shared by every program of the toolkit.
//
// A Tpic is one block of pixel bytes plus a table of row pointers into it, so
// that pixel (r, c) of an 8-bit picture is row[r][c].  Defines the records Tpic
// and Twin and the storage operations InitPic, CountPic, AllocPic, AssignPic,
// AssignPictureData and FreePic (aloc.cpp); the result codes are in results.h.
#ifndef ZOV_PICTURE_H
#define ZOV_PICTURE_H

#include <cstdint>

#include "results.h"

// ---- Result codes of the picture core -------------------------------------
// PIC_OK, PIC_BADARG, PIC_NOMEM, PIC_BADROW, PIC_NOFILE and PIC_NOTTIFF are
// declared in results.h, with the output files' codes and the operators' own.

// Words for a picture-core code, for the programs' messages (ResultWords in
// results.h has words for every code).
const char *PicError(int code);

// ---- Picture types ---------------------------------------------------------
enum {
    PIC_BIN = 1,   // 1 bit per pixel
    PIC_BIT2 = 2,  // 2 bits per pixel
    PIC_CLR = 3,   // colour: three bytes per pixel
    PIC_BIT4 = 4,  // 4 bits per pixel
    PIC_GRE = 8    // 8-bit gray
};

// ---- The picture record ------------------------------------------------------
// Row layout: every row starts on a byte boundary, rows follow one another in
// one block (row[r] = row[0] + r * rowbytes).  In the packed types the first
// pixel of a byte sits in its least significant bits:
//   type 1: pixel c is bit (c mod 8) of byte c/8
//   type 2: pixel c is bits 2(c mod 4), 2(c mod 4)+1 of byte c/4
//   type 4: pixel c is the low half of byte c/2 for even c, the high half for odd c
//   type 8: pixel c is byte c
//   type 3: pixel c is bytes 3c, 3c+1, 3c+2 (red, green, blue)
// Bits after the last pixel of a row have no meaning.
struct Tpic {
    uint8_t type;         // 1, 2, 3, 4 or 8
    uint8_t own;          // 1: the block belongs to the picture; 0: to the caller
    int32_t ncols;        // width in pixels
    int32_t nrows;        // height in pixels
    int32_t reserved;     // 0 whenever the layout is computed
    int32_t spp;          // bytes per pixel group: 3 for colour, else 1
    int32_t rowbytes;     // bytes per row
    int64_t size;         // bytes in the block: rowbytes * nrows
    unsigned char **row;  // nrows row pointers; null while the picture is empty
};

// A rectangle of a picture: columns col0 .. col0+wcols-1, rows row0 .. row0+wrows-1.
struct Twin {
    int32_t col0;
    int32_t row0;
    int32_t wcols;
    int32_t wrows;
};

// The size an operator scans: columns 0 .. ncols-1 and rows 0 .. nrows-1 of its
// pictures (each at least that large).  Operators take it as an argument, so
// that calls on different pictures may run at once.
struct Tsize {
    int32_t ncols;
    int32_t nrows;
};

// ---- Storage -----------------------------------------------------------------
// Makes a record empty (row = null); call once before any other operation.
void InitPic(Tpic *pic);
// Lays out the record for a type and size without touching storage: 0 or -2.
int CountPic(Tpic *pic, int type, int ncols, int nrows);
// Releases what the picture held and gives it a fresh, uncleared block: 0, -2 or -3.
int AllocPic(Tpic *pic, int type, int ncols, int nrows);
// Releases what the picture held and makes it show the caller's data: 0, -2 or -3.
int AssignPic(Tpic *pic, unsigned char *data, int type, int ncols, int nrows);
// Builds the row table over the caller's data for a record laid out by CountPic: 0 or -3.
int AssignPictureData(Tpic *pic, unsigned char *data);
// Releases the row table and an owned block; the record becomes empty.
void FreePic(Tpic *pic);
// Whether pic is a filled 8-bit gray picture of at least size, so that an
// operator may address every pixel of rows 0 .. nrows - 1, columns
// 0 .. ncols - 1.
bool PicCovers(const Tpic *pic, Tsize size);

#endif
