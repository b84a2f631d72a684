// zov_fnstr.h - the StructuringFunction class of the Python module zov: a
// list of points (x to the right, y upward, value) with the table the
// operators take (morphology.h: triples closed by the x offset 255).
#ifndef ZOV_PY_FNSTR_H
#define ZOV_PY_FNSTR_H

#include <vector>

#include "zov_common.h"

struct PyFnstr {
    std::vector<int> points;  // x, y, v of every point, in order
    // The operators' table: the points and the terminator 255 255 255.
    std::vector<int> Table() const
    {
        std::vector<int> t = points;
        t.insert(t.end(), {255, 255, 255});
        return t;
    }
};

// The structuring function of an operator's call: `footprint` (positional or
// by that name) or `fs` (the older keyword), one of them and not both
// (TypeError).  A StructuringFunction is taken as it is (weights must then be
// None); a numpy array is a footprint read as StructuringFunction.from_footprint
// reads it, with `weights` (None: a flat function, every value 0); anything
// else raises TypeError.  `fn` names the operator in the messages.
PyFnstr FnstrArg(const py::object &footprint, const py::object &fs, const py::object &weights,
                 const char *fn);

#endif
