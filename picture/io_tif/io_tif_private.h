// io_tif_private.h - what the files of io_tif/ share (rows.cpp, read.cpp,
// write.cpp): the size of a packed row, the switching off of libtiff's own
// error and warning output, and the tests' band size.  Included only inside this folder.
#ifndef ZOV_IO_TIF_PRIVATE_H
#define ZOV_IO_TIF_PRIVATE_H

#include <cstdint>
#include <tiffio.h>

// Bytes of a packed row of n fields of `bits` bits.
static inline int64_t PackedBytes(int64_t n, int bits)
{
    return (n * bits + 7) / 8;
}

// Switches libtiff's error and warning output off (nothing of libtiff's may
// reach the console); called before every open.
static inline void SilenceTiff()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
}

// The band size in strips that the tests set (TiffBandStripsForTests), 0 if none.
int32_t TiffTestBandStrips();

#endif
