// recgray_cases.h - shared by the reconstruction tests: gray pictures as plain
// vectors, the reference reconstruction computed from its definition (the
// elementary 3 x 3 step repeated until stable) and generators of test pictures
// (random, plateaus, spirals, mazes, snakes, markers below their masks).
#ifndef ZOV_RECGRAY_CASES_H
#define ZOV_RECGRAY_CASES_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "picture.h"

// A gray picture, row-major.
struct Gray {
    int cols = 0, rows = 0;
    std::vector<uint8_t> px;
    uint8_t &at(int r, int c) { return px[(size_t)r * cols + c]; }
    uint8_t at(int r, int c) const { return px[(size_t)r * cols + c]; }
};

static inline Gray MakeGray(int cols, int rows, std::vector<uint8_t> px)
{
    Gray g;
    g.cols = cols;
    g.rows = rows;
    g.px = std::move(px);
    return g;
}

static inline Gray Filled(int cols, int rows, uint8_t v)
{
    return MakeGray(cols, rows, std::vector<uint8_t>((size_t)cols * rows, v));
}

// The top-left cols x rows corner of a picture, as a picture of its own.
static inline Gray Corner(const Gray &g, int cols, int rows)
{
    Gray k = Filled(cols, rows, 0);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            k.at(r, c) = g.at(r, c);
    return k;
}

// Fills a Tpic (allocated here) with the picture: true on success.
static inline bool ToPic(const Gray &g, Tpic *pic)
{
    if (AllocPic(pic, PIC_GRE, g.cols, g.rows) != PIC_OK)
        return false;
    for (int r = 0; r < g.rows; r++)
        for (int c = 0; c < g.cols; c++)
            pic->row[r][c] = g.at(r, c);
    return true;
}

// Fresh pictures *m and *j holding the mask and the marker: true on success.
static inline bool ToPics(const Gray &mask, const Gray &marker, Tpic *m, Tpic *j)
{
    InitPic(m);
    InitPic(j);
    return ToPic(mask, m) && ToPic(marker, j);
}

static inline Gray FromPic(const Tpic *pic)
{
    Gray g = Filled(pic->ncols, pic->nrows, 0);
    for (int r = 0; r < g.rows; r++)
        for (int c = 0; c < g.cols; c++)
            g.at(r, c) = pic->row[r][c];
    return g;
}

// The reconstruction by dilation with the 8-neighbourhood from its definition:
// start from min(J, I); replace every J(p), all at once, by min(I(p), max of J
// over the 3 x 3 neighbourhood of p inside the picture); repeat until nothing
// changes.  *steps receives the number of steps that changed something.
static inline Gray ReferenceReconstruction(const Gray &mask, const Gray &marker,
                                           int *steps = nullptr)
{
    Gray j = marker;
    for (size_t k = 0; k < j.px.size(); k++)
        j.px[k] = std::min(j.px[k], mask.px[k]);
    int n = 0;
    for (;;) {
        Gray next = j;
        for (int r = 0; r < j.rows; r++)
            for (int c = 0; c < j.cols; c++) {
                uint8_t m = 0;
                for (int rr = std::max(r - 1, 0); rr <= std::min(r + 1, j.rows - 1); rr++)
                    for (int cc = std::max(c - 1, 0); cc <= std::min(c + 1, j.cols - 1); cc++)
                        m = std::max(m, j.at(rr, cc));
                next.at(r, c) = std::min(m, mask.at(r, c));
            }
        if (next.px == j.px)
            break;
        j = next;
        n++;
    }
    if (steps)
        *steps = n;
    return j;
}

// Prints a picture as rows of numbers, for failure messages.
static inline std::string Show(const Gray &g)
{
    std::string s;
    for (int r = 0; r < g.rows; r++) {
        for (int c = 0; c < g.cols; c++)
            s += (c ? " " : "") + std::to_string(g.at(r, c));
        s += "\n";
    }
    return s;
}

// ---- Generators --------------------------------------------------------------

static inline int Uniform(std::mt19937 &rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

static inline Gray RandomGray(std::mt19937 &rng, int cols, int rows, int lo = 0, int hi = 255)
{
    Gray g = Filled(cols, rows, 0);
    for (uint8_t &v : g.px)
        v = (uint8_t)Uniform(rng, lo, hi);
    return g;
}

// Rectangles of a few levels laid over one another: many plateaus.
static inline Gray Plateaus(std::mt19937 &rng, int cols, int rows, int levels)
{
    std::vector<uint8_t> level(levels);
    for (uint8_t &v : level)
        v = (uint8_t)Uniform(rng, 0, 255);
    Gray g = Filled(cols, rows, level[0]);
    int count = 1 + cols * rows / 16;
    for (int k = 0; k < count; k++) {
        int r0 = Uniform(rng, 0, rows - 1), c0 = Uniform(rng, 0, cols - 1);
        int r1 = std::min(rows - 1, r0 + Uniform(rng, 0, 6));
        int c1 = std::min(cols - 1, c0 + Uniform(rng, 0, 6));
        uint8_t v = level[Uniform(rng, 0, levels - 1)];
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++)
                g.at(r, c) = v;
    }
    return g;
}

// A square spiral corridor one pixel wide from the corner (0, 0) inwards, its
// walls one pixel wide, so that 8-connected paths follow the whole corridor.
// Corridor pixels get values in lo..hi, walls 0.
static inline Gray Spiral(std::mt19937 &rng, int cols, int rows, int lo, int hi)
{
    Gray g = Filled(cols, rows, 0);
    std::vector<char> path((size_t)cols * rows, 0);
    auto open = [&](int r, int c) {
        return r >= 0 && r < rows && c >= 0 && c < cols && path[(size_t)r * cols + c];
    };
    auto inside = [&](int r, int c) { return r >= 0 && r < rows && c >= 0 && c < cols; };
    static const int dr[4] = {0, 1, 0, -1}, dc[4] = {1, 0, -1, 0};
    int r = 0, c = 0, d = 0, turns = 0;
    path[0] = 1;
    while (turns < 2) {
        int nr = r + dr[d], nc = c + dc[d];
        // Step on while the next pixel is free and keeps a wall to the corridor beyond it.
        if (inside(nr, nc) && !open(nr, nc) && !open(nr + dr[d], nc + dc[d]) &&
            !open(nr + dr[d] + dr[(d + 1) % 4], nc + dc[d] + dc[(d + 1) % 4]) &&
            !open(nr + dr[d] + dr[(d + 3) % 4], nc + dc[d] + dc[(d + 3) % 4])) {
            r = nr;
            c = nc;
            path[(size_t)r * cols + c] = 1;
            turns = 0;
        } else {
            d = (d + 1) % 4;
            turns++;
        }
    }
    for (size_t k = 0; k < path.size(); k++)
        if (path[k])
            g.px[k] = (uint8_t)Uniform(rng, lo, hi);
    return g;
}

// A random maze (depth-first carving) of one-pixel corridors on the pixels of
// odd row and column and the passages between them, walls one pixel wide:
// its 8-connected paths are the maze's paths.  Corridors get lo..hi, walls 0.
static inline Gray Maze(std::mt19937 &rng, int cols, int rows, int lo, int hi)
{
    Gray g = Filled(cols, rows, 0);
    int cc = (cols - 1) / 2, cr = (rows - 1) / 2;  // cells at (2i + 1, 2k + 1)
    if (cc <= 0 || cr <= 0)
        return g;
    std::vector<char> seen((size_t)cc * cr, 0);
    std::vector<std::pair<int, int>> stack{{0, 0}};
    seen[0] = 1;
    g.at(1, 1) = 1;
    static const int dr[4] = {0, 1, 0, -1}, dc[4] = {1, 0, -1, 0};
    while (!stack.empty()) {
        auto [r, c] = stack.back();
        int options[4], n = 0;
        for (int d = 0; d < 4; d++) {
            int nr = r + dr[d], nc = c + dc[d];
            if (nr >= 0 && nr < cr && nc >= 0 && nc < cc && !seen[(size_t)nr * cc + nc])
                options[n++] = d;
        }
        if (n == 0) {
            stack.pop_back();
            continue;
        }
        int d = options[Uniform(rng, 0, n - 1)];
        int nr = r + dr[d], nc = c + dc[d];
        seen[(size_t)nr * cc + nc] = 1;
        g.at(2 * r + 1 + dr[d], 2 * c + 1 + dc[d]) = 1;
        g.at(2 * nr + 1, 2 * nc + 1) = 1;
        stack.push_back({nr, nc});
    }
    for (uint8_t &v : g.px)
        if (v)
            v = (uint8_t)Uniform(rng, lo, hi);
    return g;
}

// A snake: corridors one pixel wide along the columns (vertical) or the rows,
// walls one pixel wide between them, joined alternately at the far and the
// near end, so that the one path runs along every corridor in turn.  Along
// columns it crosses every row seam once per corridor.  Corridors get
// lo..hi, walls 0.
static inline Gray Snake(std::mt19937 &rng, int cols, int rows, bool vertical, int lo, int hi)
{
    Gray g = Filled(cols, rows, 0);
    const int across = vertical ? cols : rows, along = vertical ? rows : cols;
    for (int a = 0; a < across; a++)
        for (int b = 0; b < along; b++) {
            bool open = a % 2 == 0 || (a % 4 == 1 ? b == along - 1 : b == 0);
            if (open)
                (vertical ? g.at(b, a) : g.at(a, b)) = (uint8_t)Uniform(rng, lo, hi);
        }
    return g;
}

// A marker below the mask by h (an h-dome marker), clamped at 0.
static inline Gray Lowered(const Gray &mask, int h)
{
    Gray g = mask;
    for (uint8_t &v : g.px)
        v = (uint8_t)std::max(0, v - h);
    return g;
}

// A marker 0 except for a few seeds of random value (which may exceed the mask).
static inline Gray Seeds(std::mt19937 &rng, int cols, int rows, int count)
{
    Gray g = Filled(cols, rows, 0);
    for (int k = 0; k < count; k++)
        g.at(Uniform(rng, 0, rows - 1), Uniform(rng, 0, cols - 1)) = (uint8_t)Uniform(rng, 1, 255);
    return g;
}

// A labelled pair of mask and marker.
struct RecCase {
    std::string name;
    Gray mask, marker;
};

// Pairs of every generator at odd sizes from 1 x 1 up, deterministic for a seed.
static inline std::vector<RecCase> RandomCases(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    std::vector<RecCase> cases;
    static const int fixed[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 3}, {5, 3}, {3, 7}};
    for (int k = 0; k < count; k++) {
        int cols, rows;
        if (k < (int)(sizeof fixed / sizeof fixed[0])) {
            cols = fixed[k][0];
            rows = fixed[k][1];
        } else {
            cols = 2 * Uniform(rng, 0, 30) + 1;
            rows = 2 * Uniform(rng, 0, 30) + 1;
        }
        std::string size = std::to_string(cols) + "x" + std::to_string(rows);
        int kind = k % 7;
        RecCase rc;
        switch (kind) {
        case 0:
            rc = {"random " + size, RandomGray(rng, cols, rows), RandomGray(rng, cols, rows)};
            break;
        case 1:
            rc = {"random seeds " + size, RandomGray(rng, cols, rows),
                  Seeds(rng, cols, rows, 1 + cols * rows / 50)};
            break;
        case 2: {
            Gray m = Plateaus(rng, cols, rows, 3);
            rc = {"plateaus h-dome " + size, m, Lowered(m, Uniform(rng, 1, 80))};
            break;
        }
        case 3:
            rc = {"plateaus " + size, Plateaus(rng, cols, rows, 4), Plateaus(rng, cols, rows, 2)};
            break;
        case 4: {
            Gray m = Spiral(rng, cols, rows, 1, 255);
            Gray j = Filled(cols, rows, 0);
            j.at(0, 0) = 255;
            rc = {"spiral " + size, m, j};
            break;
        }
        case 5: {
            Gray m = Maze(rng, cols, rows, 100, 255);
            rc = {"maze seeds " + size, m, Seeds(rng, cols, rows, 2)};
            break;
        }
        default: {
            Gray m = Maze(rng, cols, rows, 1, 255);
            rc = {"maze h-dome " + size, m, Lowered(m, Uniform(rng, 1, 120))};
            break;
        }
        }
        cases.push_back(rc);
    }
    return cases;
}

#endif
