// defect_list.h - defect lists as the segmentation writes them, made from
// entries for the segmentation and evaluation tests: the header, then one line
// per entry in the order given.
#ifndef ZOV_DEFECT_LIST_H
#define ZOV_DEFECT_LIST_H

#include <cstdio>
#include <string>
#include <vector>

static const char kHeader[] = "\nRow    Column           Defect No     Defectiveness Measure\n\n";

// One entry: the position of a defect's pixel, the defect's number, its measure.
struct Ent {
    int row, col, num, measure;
};

static inline std::string ListOf(const std::vector<Ent> &entries)
{
    std::string s = kHeader;
    char line[128];
    for (const Ent &e : entries) {
        snprintf(line, sizeof line, "\n%d        %d               %d                  %d", e.row,
                 e.col, e.num, e.measure);
        s += line;
    }
    return s + "\n";
}

#endif
