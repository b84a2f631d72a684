// fixtures.h - small pictures, structuring functions and lists that the
// interpreter fuzz targets find in their working directory (fixtures.cpp).
#ifndef ZOV_FUZZ_FIXTURES_H
#define ZOV_FUZZ_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FixtureFile {
    std::string name;
    std::string bytes;
};

// The files of the zentak target: gray pictures a (7 x 5), b (7 x 5, at most
// a everywhere), c (4 x 3), d (1 x 1), a 1-bit picture e, a colour picture f,
// a structuring function s, a structuring-function picture p.tif and two
// defect lists L and M.
std::vector<FixtureFile> ZentakFixtures();

// The files of the sampler target: four-level pictures a (6 x 5), b (1 x 1),
// c (2 x 7), a gray picture g (3 x 4) and a colour picture r.
std::vector<FixtureFile> SamplerFixtures();

// Writes the files (again) into the working directory.
void PutFixtures(const std::vector<FixtureFile> &files);

// An interpreter fuzz input is control text, then optionally a zero byte and
// the bytes of a file "x".  The control text of an input:
std::string ControlText(const uint8_t *data, size_t size);

// Restores the working directory for an input: the fixtures, the control text
// as "k" and the file "x".  False when x declares more than 4096 bytes of
// samples (a valid demand for memory, not a fault: the input is skipped).
bool LayOutInput(const uint8_t *data, size_t size, const std::string &text,
                 const std::vector<FixtureFile> &fixtures);

// Their names, with the extra ones given.
std::vector<std::string> FixtureNames(const std::vector<FixtureFile> &files,
                                      const std::vector<std::string> &extra);

#endif
