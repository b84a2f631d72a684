// rows.cpp - the row conversions between TIFF packing and picture packing.
//
// Defines TiffRowToPic, TiffRowToPicPlain, PicRowToTiff and PicRowToTiffPlain.
// TIFF rows hold the first pixel of a byte in its high bits, picture rows in its
// low bits: the fast forms turn packed gray rows around a byte at a time through
// bit-reversal tables; the plain pixel-by-pixel forms beside them are their definition.
#include "io_tif.h"

#include <cstring>

#include "io_tif_private.h"

// ---- Byte tables -----------------------------------------------------------------
// A byte of 8/bits fields of `bits` bits with the order of its fields reversed:
// the field that is first in TIFF order (highest bits) becomes the lowest.
// Each table is its own inverse.
struct ByteTable {
    unsigned char v[256];
};

static constexpr ByteTable MakeFieldReversal(int bits)
{
    ByteTable t{};
    int fields = 8 / bits, mask = (1 << bits) - 1;
    for (int x = 0; x < 256; x++) {
        int y = 0;
        for (int f = 0; f < fields; f++)
            y |= ((x >> (f * bits)) & mask) << (8 - bits - f * bits);
        t.v[x] = (unsigned char)y;
    }
    return t;
}

static constexpr ByteTable kReverse1 = MakeFieldReversal(1);
static constexpr ByteTable kReverse2 = MakeFieldReversal(2);
static constexpr ByteTable kReverse4 = MakeFieldReversal(4);

static const unsigned char *ReversalFor(int bits)
{
    switch (bits) {
    case 1: return kReverse1.v;
    case 2: return kReverse2.v;
    default: return kReverse4.v;
    }
}

// ---- Reading conversions ---------------------------------------------------------
// Packed gray row: every byte through the reversal table, then the padding bits
// of the last byte (the high bits in picture order) cleared.
static void GrayPackedToPic(int bits, const unsigned char *src, int32_t ncols, unsigned char *dst)
{
    const unsigned char *tab = ReversalFor(bits);
    int64_t nbytes = PackedBytes(ncols, bits);
    for (int64_t i = 0; i < nbytes; i++)
        dst[i] = tab[src[i]];
    int used = (int)((int64_t)ncols * bits - (nbytes - 1) * 8);
    if (used < 8)
        dst[nbytes - 1] &= (unsigned char)((1 << used) - 1);
}

void TiffRowToPic(int form, int sample, const unsigned char *src, int32_t ncols, unsigned char *dst)
{
    int64_t n = ncols;
    switch (form) {
    case TIFROW_GRAY1:
    case TIFROW_GRAY2:
    case TIFROW_GRAY4: GrayPackedToPic(form, src, ncols, dst); break;
    case TIFROW_GRAY8: memcpy(dst, src, (size_t)n); break;
    case TIFROW_RGB8: memcpy(dst, src, (size_t)(3 * n)); break;
    case TIFROW_RGB4: {
        // The 3n samples are a sequence of 4-bit fields, high half first.
        int64_t nsamples = 3 * n, whole = nsamples / 2;
        for (int64_t i = 0; i < whole; i++) {
            dst[2 * i] = (unsigned char)(src[i] >> 4);
            dst[2 * i + 1] = (unsigned char)(src[i] & 15);
        }
        if (nsamples & 1)
            dst[nsamples - 1] = (unsigned char)(src[whole] >> 4);
        break;
    }
    case TIFROW_PLANE8:
        for (int64_t c = 0; c < n; c++)
            dst[3 * c + sample] = src[c];
        break;
    case TIFROW_PLANE4: {
        int64_t whole = n / 2;
        for (int64_t j = 0; j < whole; j++) {
            dst[6 * j + sample] = (unsigned char)(src[j] >> 4);
            dst[6 * j + 3 + sample] = (unsigned char)(src[j] & 15);
        }
        if (n & 1)
            dst[6 * whole + sample] = (unsigned char)(src[whole] >> 4);
        break;
    }
    default: break;
    }
}

void TiffRowToPicPlain(int form, int sample, const unsigned char *src, int32_t ncols,
                       unsigned char *dst)
{
    int64_t n = ncols;
    switch (form) {
    case TIFROW_GRAY1:
        memset(dst, 0, (size_t)PackedBytes(n, 1));
        for (int64_t c = 0; c < n; c++) {
            int bit = (src[c / 8] >> (7 - c % 8)) & 1;
            dst[c / 8] = (unsigned char)((dst[c / 8] & ~(1 << (c % 8))) | (bit << (c % 8)));
        }
        break;
    case TIFROW_GRAY2:
        memset(dst, 0, (size_t)PackedBytes(n, 2));
        for (int64_t c = 0; c < n; c++) {
            int v = (src[c / 4] >> (6 - 2 * (c % 4))) & 3;
            int sh = (int)(2 * (c % 4));
            dst[c / 4] = (unsigned char)((dst[c / 4] & ~(3 << sh)) | (v << sh));
        }
        break;
    case TIFROW_GRAY4:
        memset(dst, 0, (size_t)PackedBytes(n, 4));
        for (int64_t c = 0; c < n; c++) {
            int v = (c % 2 == 0) ? (src[c / 2] >> 4) : (src[c / 2] & 15);
            if (c % 2 == 0)
                dst[c / 2] = (unsigned char)((dst[c / 2] & 0xF0) | v);
            else
                dst[c / 2] = (unsigned char)((dst[c / 2] & 0x0F) | (v << 4));
        }
        break;
    case TIFROW_GRAY8:
        for (int64_t c = 0; c < n; c++)
            dst[c] = src[c];
        break;
    case TIFROW_RGB8:
        for (int64_t c = 0; c < n; c++) {
            dst[3 * c] = src[3 * c];
            dst[3 * c + 1] = src[3 * c + 1];
            dst[3 * c + 2] = src[3 * c + 2];
        }
        break;
    case TIFROW_RGB4: {
        // Two pixels in every three bytes; the scanline holds ceil(12n/8) bytes.
        int64_t scan = PackedBytes(3 * n, 4);
        for (int64_t o = 0; o < scan; o += 3) {
            int64_t k = 2 * o / 3;
            dst[3 * k] = (unsigned char)(src[o] >> 4);
            dst[3 * k + 1] = (unsigned char)(src[o] & 15);
            dst[3 * k + 2] = (unsigned char)(src[o + 1] >> 4);
            if (k + 1 < n) {
                dst[3 * k + 3] = (unsigned char)(src[o + 1] & 15);
                dst[3 * k + 4] = (unsigned char)(src[o + 2] >> 4);
                dst[3 * k + 5] = (unsigned char)(src[o + 2] & 15);
            }
        }
        break;
    }
    case TIFROW_PLANE8:
        for (int64_t c = 0; c < n; c++)
            dst[3 * c + sample] = src[c];
        break;
    case TIFROW_PLANE4: {
        int64_t scan = PackedBytes(n, 4);
        for (int64_t j = 0; j < scan; j++) {
            dst[3 * (2 * j) + sample] = (unsigned char)(src[j] >> 4);
            if (2 * j + 1 < n)
                dst[3 * (2 * j + 1) + sample] = (unsigned char)(src[j] & 15);
        }
        break;
    }
    default: break;
    }
}

// ---- Writing conversions ---------------------------------------------------------
// Packed gray picture columns col0 .. col0+ncols-1 into a TIFF row: the fields
// are gathered a byte at a time (two source bytes when col0 is not on a byte
// boundary) and reversed through the table; padding bits of the last byte 0.
static void GrayPackedToTiff(int bits, const unsigned char *src, int32_t col0, int32_t ncols,
                             unsigned char *dst)
{
    const unsigned char *tab = ReversalFor(bits);
    int perbyte = 8 / bits;
    int64_t base = col0 / perbyte;
    int sh = (col0 % perbyte) * bits;
    int64_t nout = PackedBytes(ncols, bits);
    int64_t last = ((int64_t)col0 + ncols - 1) / perbyte;  // last source byte needed
    if (sh == 0) {
        for (int64_t j = 0; j < nout; j++)
            dst[j] = tab[src[base + j]];
    } else {
        for (int64_t j = 0; j + 1 < nout; j++)
            dst[j] = tab[((src[base + j] >> sh) | (src[base + j + 1] << (8 - sh))) & 0xFF];
        int64_t j = nout - 1;
        int v = src[base + j] >> sh;
        if (base + j + 1 <= last)
            v |= src[base + j + 1] << (8 - sh);
        dst[j] = tab[v & 0xFF];
    }
    int used = (int)((int64_t)ncols * bits - (nout - 1) * 8);
    if (used < 8)
        dst[nout - 1] &= (unsigned char)(0xFF << (8 - used));
}

void PicRowToTiff(int type, const unsigned char *src, int32_t col0, int32_t ncols,
                  unsigned char *dst)
{
    switch (type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4: GrayPackedToTiff(type, src, col0, ncols, dst); break;
    case PIC_GRE: memcpy(dst, src + col0, (size_t)ncols); break;
    case PIC_CLR: memcpy(dst, src + 3 * (int64_t)col0, (size_t)(3 * (int64_t)ncols)); break;
    default: break;
    }
}

void PicRowToTiffPlain(int type, const unsigned char *src, int32_t col0, int32_t ncols,
                       unsigned char *dst)
{
    switch (type) {
    case PIC_BIN:
    case PIC_BIT2:
    case PIC_BIT4: {
        int bits = type, mask = (1 << bits) - 1;
        memset(dst, 0, (size_t)PackedBytes(ncols, bits));
        for (int64_t j = 0; j < ncols; j++) {
            int64_t at = ((int64_t)col0 + j) * bits;  // bit position in the picture row
            int v = (src[at / 8] >> (at % 8)) & mask;
            int64_t to = j * bits;  // bit position in the TIFF row
            dst[to / 8] = (unsigned char)(dst[to / 8] | (v << (8 - bits - to % 8)));
        }
        break;
    }
    case PIC_GRE:
        for (int64_t j = 0; j < ncols; j++)
            dst[j] = src[col0 + j];
        break;
    case PIC_CLR:
        for (int64_t j = 0; j < ncols; j++)
            for (int s = 0; s < 3; s++)
                dst[3 * j + s] = src[3 * (col0 + j) + s];
        break;
    default: break;
    }
}
