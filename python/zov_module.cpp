// zov_module.cpp - the Python module zov: the toolkit's TIFF files,
// structuring functions and operators on numpy uint8 arrays, byte for byte
// as the programs compute them.
#include "zov_common.h"

// Fills in the module object m when Python first imports zov: the docstring and version are set
// here, then m goes to one Define function after another, and those add the callable parts. The
// name given to the macro must match the extension's file name, since Python looks up PyInit_zov.
// A C++ exception thrown in this body makes the import fail with ImportError, so a half-filled
// module is not handed out.
PYBIND11_MODULE(zov, m)
{
    // The raw literal reaches help(zov) verbatim and ends at the first closing parenthesis
    // followed directly by a double quote, so the text must not contain that pair. The operators'
    // own docstrings refer here for the default of threads=.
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

Every function that computes, reads or writes pictures (the operators,
read_tiff, write_tiff, recgray, fennick, segment, evaluate) takes the keyword
threads=None: the number of threads the call uses, the calling one among
them.  None is the default: ZOV_THREADS when it holds a number 1..1024 (as for
the programs), else the CPUs the process may run on (its affinity mask); an
integer 1..1024 sets it; anything else (0, a negative number, more than 1024,
a bool, a float, a str) raises ValueError.  Results never depend on the count.
A call made from the main thread answers Ctrl-C: once a signal handler raises
(KeyboardInterrupt), the call is asked to stop, its work is waited for, and the
exception is raised with no result (inputs are never changed).  Calls from
other threads, which receive no signals, run to their end.

Example:
    import numpy, zov
    a = zov.read_tiff("start.tif")
    disk = zov.StructuringFunction.from_picture(zov.read_tiff("disk.tif"))
    zov.write_tiff("closed.tif", zov.closing(a, disk)))";
    m.attr("__version__") = ZOV_VERSION;
    DefineTiff(m);
    // pybind11 converts default arguments and writes signatures at definition time, so a class
    // must be registered before any function that uses it in either.
    DefineFnstr(m);
    // Pictures and footprints are bound as plain objects and converted on each call, before the
    // GIL is released. A flat 3 x 3 footprint has 3 distinct rows, so FnWork gives a dilation 2 *
    // 1 * 3 = 6 units a pixel and an opening 2 * 2 * 3 = 12; with unequal values the opening adds
    // its 9 points, making 21.
    DefineOperators(m);
    DefineLists(m);
    DefineSamplers(m);
    DefineTesting(m);
    DefineCalls(m);
    DefineChunks(m);
}
