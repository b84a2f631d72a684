// zov_module.cpp - the Python module zov: the toolkit's TIFF files,
// structuring functions and operators on numpy uint8 arrays, byte for byte
// as the programs compute them.
#include "zov_common.h"

PYBIND11_MODULE(zov, m)
{
    m.doc() = R"(The toolkit's grayscale morphology on numpy arrays.

Pictures are 2-D numpy uint8 arrays, row 0 at the top as in the TIFF files;
arrays of any strides are taken (and read only), and so is anything else
numpy.asarray takes whose values are integers 0..255 (a list of rows); results
are new arrays.  Paths are str, bytes or os.PathLike, as open() takes them.  Every
result is the one the programs (zentak, fennick) write for the same inputs.
Structuring functions are StructuringFunction objects: points (x, y, value), x to
the right, y upward.

Calls from several threads run at once: the GIL is released while an operator
runs and while a file is opened, read or written, and the operators keep no
state between calls (an input array must not be changed meanwhile by another
thread).  A Sampler's draws change its seeds: draws on one Sampler from several
threads take turns on its own lock, draws on different Samplers run at once.
Errors raise ValueError (bad arguments naming the value given: a float or an
out-of-range number where an integer is due, a path holding a NUL; sizes that
differ, a failing mfsubtraction), MemoryError, or OSError naming the file;
nothing is printed.

Example:
    import numpy, zov
    a = zov.read_tiff("start.tif")
    disk = zov.StructuringFunction.from_picture(zov.read_tiff("disk.tif"))
    zov.write_tiff("closed.tif", zov.closing(a, disk)))";
    m.attr("__version__") = ZOV_VERSION;
    DefineTiff(m);
    DefineFnstr(m);
    DefineOperators(m);
    DefineLists(m);
    DefineSamplers(m);
    DefineTesting(m);
    DefineChunks(m);
}
