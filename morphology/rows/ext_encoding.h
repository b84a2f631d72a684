// rows/ext_encoding.h - the extended-range encoding of the operators, private to
// morphology/, written once for single values and for vector lanes alike:
// ExtDecode (plane bytes to value), ExtEncode (value to plane bytes), and
// ReadExt / WriteExt for one pixel of a three-plane picture.
//
// The planes: value -low under base 0, 255 + high under base 255, else base.
#ifndef ZOV_MORPHOLOGY_EXT_ENCODING_H
#define ZOV_MORPHOLOGY_EXT_ENCODING_H

#include "morphology.h"

#define EXT_INLINE inline __attribute__((always_inline))

// All ones where c holds, else 0: from a comparison of single values (a bool)
// or of vectors (already all ones per lane).
template <class V>
EXT_INLINE V AllOnesWhere(bool c)
{
    return (V) - (V)c;
}

template <class V>
EXT_INLINE V AllOnesWhere(const V &c)
{
    return c;
}

// The value of the plane bytes low, base, high, given in the lane type B (a
// vector, or a single integer; zero and full hold 0 and 255 in every lane):
// -255 .. 510 in the type V, B itself by default.  Branch-free, so that the
// loops over it vectorise; the masks are taken in B, so that loops over bytes
// widen once.
template <class V, class B = V>
EXT_INLINE V ExtDecode(const B &low, const B &base, const B &high, const B &zero, const B &full)
{
    return (V)((V)base + (V)(high & AllOnesWhere<B>(base == full)) -
               (V)(low & AllOnesWhere<B>(base == zero)));
}

// The plane bytes of the value a, widened (the caller keeps the low byte of
// each lane): a <= 0 gives base 0, low (-a) mod 256; a >= 255 gives base 255,
// high (a - 255) mod 256; otherwise base a.  *low and *high come in holding
// the planes' old bytes and keep them where the encoding does not name them.
// V must hold -a and a - 255.
template <class V>
EXT_INLINE void ExtEncode(const V &a, V *low, V *base, V *high, const V &zero, const V &full)
{
    const V ml = AllOnesWhere<V>(a <= zero), mh = AllOnesWhere<V>(a >= full);
    *low = (V)(((V)(zero - a) & ml) | (*low & ~ml));
    *high = (V)(((V)(a - full) & mh) | (*high & ~mh));
    const V b = a < zero ? zero : a;
    *base = b > full ? full : b;
}

// The value of pixel (r, c) of the extended-range picture x.
EXT_INLINE int ReadExt(const Tpic *x, long long r, long long c)
{
    return ExtDecode<int, int>(x[XLOW].row[r][c], x[XBASE].row[r][c], x[XHIGH].row[r][c], 0, 255);
}

// Writes any int value a into pixel (r, c) of the extended-range picture x
// (values beyond the range wrap mod 256); a plane that the encoding does not
// name keeps its byte.
EXT_INLINE void WriteExt(Tpic *x, int r, int c, int a)
{
    long long lo = x[XLOW].row[r][c], ba = 0, hi = x[XHIGH].row[r][c];
    ExtEncode<long long>(a, &lo, &ba, &hi, 0, 255);
    x[XLOW].row[r][c] = (unsigned char)lo;
    x[XBASE].row[r][c] = (unsigned char)ba;
    x[XHIGH].row[r][c] = (unsigned char)hi;
}

#endif
