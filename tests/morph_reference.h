// morph_reference.h - plain re-statements of the morphology for the end-to-end
// tests: gray pictures as row-major vectors, structuring-function points, and
// dilation, erosion, the extended-range passes (values -255..510 in three
// planes with the mod-256 wrap) and opening and closing worked out pixel by
// pixel from their definitions, independent of the toolkit's code.
#ifndef ZOV_MORPH_REFERENCE_H
#define ZOV_MORPH_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

struct Gray {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    int at(int r, int c) const { return px[(size_t)r * w + c]; }
};

struct Point {
    int x, y, v;
    bool operator<(const Point &o) const { return std::tie(x, y, v) < std::tie(o.x, o.y, o.v); }
    bool operator==(const Point &o) const { return x == o.x && y == o.y && v == o.v; }
};

// Plain dilation and erosion as defined: sources outside the picture skipped,
// dilation max(0, s + v) cut to 255, erosion min(255, s - v) raised to 0.
static inline Gray Plain(const Gray &in, const std::vector<Point> &fs, bool dilate)
{
    Gray out = in;
    for (int r = 0; r < (int)in.h; r++)
        for (int c = 0; c < (int)in.w; c++) {
            int m = dilate ? 0 : 255;
            for (const Point &p : fs) {
                int rr = dilate ? r + p.y : r - p.y, cc = dilate ? c - p.x : c + p.x;
                if (rr < 0 || rr >= (int)in.h || cc < 0 || cc >= (int)in.w)
                    continue;
                int cand = dilate ? in.at(rr, cc) + p.v : in.at(rr, cc) - p.v;
                m = dilate ? std::max(m, cand) : std::min(m, cand);
            }
            out.px[(size_t)r * in.w + c] = (uint8_t)std::clamp(m, 0, 255);
        }
    return out;
}

// Extended range: three planes, values -255..510, written with the mod-256 wrap.
struct Ext {
    std::vector<uint8_t> low, base, high;
    int value(size_t i) const
    {
        return base[i] == 0 ? -low[i] : base[i] == 255 ? 255 + high[i] : base[i];
    }
    void store(size_t i, int a)
    {
        if (a <= 0) {
            base[i] = 0;
            low[i] = (uint8_t)(((-a) % 256 + 256) % 256);
        } else if (a >= 255) {
            base[i] = 255;
            high[i] = (uint8_t)((a - 255) % 256);
        } else {
            base[i] = (uint8_t)a;
        }
    }
};

static inline Ext ExtPass(const Ext &in, int w, int h, const std::vector<Point> &fs, bool dilate)
{
    Ext out{std::vector<uint8_t>(in.base.size(), 0), std::vector<uint8_t>(in.base.size(), 0),
            std::vector<uint8_t>(in.base.size(), 0)};
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            int a = dilate ? -255 : 511;
            for (const Point &p : fs) {
                int rr = dilate ? r + p.y : r - p.y, cc = dilate ? c - p.x : c + p.x;
                if (rr < 0 || rr >= h || cc < 0 || cc >= w)
                    continue;
                int v = in.value((size_t)rr * w + cc);
                a = dilate ? std::max(a, v + p.v) : std::min(a, v - p.v);
            }
            out.store((size_t)r * w + c, a);
        }
    return out;
}

// Opening (open) or closing of an 8-bit picture: the two passes chained in
// the extended range, the base plane kept.
static inline Gray OpenClose(const Gray &in, const std::vector<Point> &fs, bool open)
{
    Ext x{std::vector<uint8_t>(in.px.size(), 0), in.px, std::vector<uint8_t>(in.px.size(), 0)};
    Ext mid = ExtPass(x, in.w, in.h, fs, !open);
    Ext fin = ExtPass(mid, in.w, in.h, fs, open);
    Gray out = in;
    out.px = fin.base;
    return out;
}

#endif
