// openings.cpp - opening and closing of zentak in both families: f_opening_c
// and f_closing_c (extended range, scratch wpic), opening_c and closing_c
// (plain, scratch ypic through Pypic).  Each runs two passes of dilation and
// erosion (passes.h) by one list of reaching points, through its scratch
// picture, which owns no storage between calls.
#include "zentakop.h"

#include "cursize.h"
#include "fnform.h"
#include "passes.h"

#include <vector>

Tpic wpic[3];
Tpic ypic;
Tpic *Pypic = &ypic;

// Allocates the three planes of wpic at the current size, low, base, high; on a
// failure releases what was allocated and passes the answer back.
static int AllocScratchPlanes()
{
    for (int k = 0; k < 3; k++) {
        int rc = AllocPic(&wpic[k], PIC_GRE, UC, UR);
        if (rc != PIC_OK) {
            for (int j = 0; j < 3; j++)
                FreePic(&wpic[j]);
            return rc;
        }
    }
    return PIC_OK;
}

static void FreeScratchPlanes()
{
    for (int k = 0; k < 3; k++)
        FreePic(&wpic[k]);
}

// The two passes of an opening or closing share one list of reaching points.

int f_opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    int rc = AllocScratchPlanes();
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    ExtAnyPass(in, wpic, pts, false);
    ExtAnyPass(wpic, out, pts, true);
    FreeScratchPlanes();
    return 0;
}

int f_closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    int rc = AllocScratchPlanes();
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    ExtAnyPass(in, wpic, pts, true);
    ExtAnyPass(wpic, out, pts, false);
    FreeScratchPlanes();
    return 0;
}

int opening_c(const Tpic *in, Tpic *out, const int *fs)
{
    Pypic = &ypic;
    int rc = AllocPic(Pypic, PIC_GRE, UC, UR);
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    PlainPass(in, Pypic, pts, false);
    PlainPass(Pypic, out, pts, true);
    FreePic(Pypic);
    return 0;
}

int closing_c(const Tpic *in, Tpic *out, const int *fs)
{
    Pypic = &ypic;
    int rc = AllocPic(Pypic, PIC_GRE, UC, UR);
    if (rc != PIC_OK)
        return rc;
    std::vector<int> keep;
    const int *pts = Decisive(fs, keep);
    PlainPass(in, Pypic, pts, true);
    PlainPass(Pypic, out, pts, false);
    FreePic(Pypic);
    return 0;
}
