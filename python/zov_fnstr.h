// zov_fnstr.h - the StructuringFunction class of the Python module zov: a
// list of points (x to the right, y upward, value) with the table the
// operators take (zentakop.h: triples closed by the x offset 255).
#ifndef ZOV_PY_FNSTR_H
#define ZOV_PY_FNSTR_H

#include <vector>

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

#endif
