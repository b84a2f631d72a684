// test_setall.cpp - the whole-picture and window fills: byte patterns of every
// type, windows on packed rows that share bytes with other pixels, padding
// bits, clipping of windows that leave the picture, and a comparison of every
// fill with a pixel-by-pixel model of the row layout on random windows.
#include "picture.h"
#include "setall.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A picture owned by the test.
struct Pic {
    Tpic p;
    Pic(int type, int cols, int rows)
    {
        InitPic(&p);
        // A fatal ASSERT cannot be used in a constructor, because it returns from the function. A
        // failed allocation is therefore reported, but the test carries on.
        EXPECT_EQ(AllocPic(&p, type, cols, rows), PIC_OK);
    }
    ~Pic() { FreePic(&p); }
    // A copy would share the pixel block, and both destructors would free it.
    Pic(const Pic &) = delete;
    Pic &operator=(const Pic &) = delete;
    // Reads `size` bytes from the first row on, so it relies on the rows forming one contiguous
    // block. Padding bits are part of the result.
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(p.row[0], p.row[0] + p.size); }
    // The length is not checked: `b` must not be longer than the picture's `size`.
    void Fill(const std::vector<uint8_t> &b) { std::copy(b.begin(), b.end(), p.row[0]); }
};

std::vector<uint8_t> RandomBytes(std::mt19937 &g, size_t n)
{
    std::vector<uint8_t> b(n);
    for (auto &x : b)
        x = (uint8_t)g();
    return b;
}

// Model of the row layout: sets pixel (r, c) of a block laid out like `p`.
void ModelSet(const Tpic &p, std::vector<uint8_t> &block, int r, int c, const uint8_t *value)
{
    uint8_t *row = block.data() + (size_t)r * p.rowbytes;
    switch (p.type) {
    case PIC_BIN: {
        // Column 0 is the lowest bit of a byte, so column 9 is bit 1 of byte 1. Any nonzero value
        // sets the bit.
        uint8_t bit = (uint8_t)(1u << (c % 8));
        row[c / 8] = value[0] ? (uint8_t)(row[c / 8] | bit) : (uint8_t)(row[c / 8] & ~bit);
        break;
    }
    case PIC_BIT2: {
        int sh = 2 * (c % 4);
        // The field is cleared before the new value is merged in, otherwise old bits would remain.
        // Column 5 is byte 1, shift 2. The value is masked to two bits so that it cannot spill
        // into neighbouring pixels.
        row[c / 4] = (uint8_t)((row[c / 4] & ~(3u << sh)) | ((value[0] & 3u) << sh));
        break;
    }
    case PIC_BIT4: {
        // Even columns take the low half of the byte, odd columns the high half.
        int sh = 4 * (c % 2);
        row[c / 2] = (uint8_t)((row[c / 2] & ~(15u << sh)) | ((value[0] & 15u) << sh));
        break;
    }
    case PIC_GRE: row[c] = value[0]; break;
    case PIC_CLR:
        row[3 * c] = value[0];
        row[3 * c + 1] = value[1];
        row[3 * c + 2] = value[2];
        break;
    }
}

TEST(SetAllPic, BytePatternsOfEveryType)
{
    // `byte` is what every byte of the block must hold afterwards. For two bits, 6 AND 3 is 2, and
    // binary 10 repeated four times is 170. For four bits, 0x3A keeps its low half A and gives
    // 0xAA.
    struct Case {
        int type;
        uint8_t value;
        uint8_t byte;
    } cases[] = {
        {PIC_BIT2, 6, 170},     {PIC_BIT2, 3, 255},  {PIC_BIT2, 0xFC, 0},
        {PIC_BIN, 2, 255},      {PIC_BIN, 128, 255}, {PIC_BIN, 0, 0},
        {PIC_BIT4, 0x3A, 0xAA}, {PIC_BIT4, 0xF0, 0}, {PIC_GRE, 77, 77},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " value " << (int)k.value);
        Pic pic(k.type, 9, 3);  // 9 columns: packed rows end in padding bits
        // 0x5C differs from every expected byte, so a byte the fill missed cannot pass unnoticed.
        pic.Fill(std::vector<uint8_t>(pic.p.size, 0x5C));
        ASSERT_EQ(SetAllPic(&pic.p, &k.value), PIC_OK);
        EXPECT_EQ(pic.Bytes(), std::vector<uint8_t>(pic.p.size, k.byte));
    }
}

TEST(SetAllPic, ColourWritesThreeBytesPerPixel)
{
    Pic pic(PIC_CLR, 4, 2);
    const uint8_t value[3] = {1, 2, 3};
    ASSERT_EQ(SetAllPic(&pic.p, value), PIC_OK);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 8; i++)
        expected.insert(expected.end(), {1, 2, 3});
    // The comparison also fixes the size: 8 pixels take exactly 24 bytes, with no padding between
    // rows.
    EXPECT_EQ(pic.Bytes(), expected);
}

TEST(SetAllPic, UnknownTypeAndEmptyPictureAnswerMinus2)
{
    Pic pic(PIC_GRE, 5, 2);
    pic.Fill(std::vector<uint8_t>(10, 9));
    // The type is changed after allocation to one the fills do not know. It has to be rejected
    // with and without a window, leaving the ten bytes as they were.
    pic.p.type = 5;
    const uint8_t v = 1;
    EXPECT_EQ(SetAllPic(&pic.p, &v), PIC_BADARG);
    EXPECT_EQ(SetAllWin(&pic.p, nullptr, &v), PIC_BADARG);
    Twin all = {0, 0, 5, 2};
    EXPECT_EQ(SetAllWin(&pic.p, &all, &v), PIC_BADARG);
    EXPECT_EQ(pic.Bytes(), std::vector<uint8_t>(10, 9));
    // Restores the real type before the destructor hands the picture to FreePic.
    pic.p.type = PIC_GRE;

    Tpic empty;
    InitPic(&empty);
    EXPECT_EQ(ZeroPic(&empty), PIC_BADARG);
    EXPECT_EQ(SetAllPic(&empty, &v), PIC_BADARG);
    EXPECT_EQ(SetAllWin(&empty, &all, &v), PIC_BADARG);
    SetWinGRE(&empty, &all, v);  // must not touch anything
}

TEST(ZeroPic, ClearsEveryByteWithThePadding)
{
    Pic pic(PIC_BIN, 9, 3);
    pic.Fill(std::vector<uint8_t>(pic.p.size, 0xFF));
    ASSERT_EQ(ZeroPic(&pic.p), PIC_OK);
    EXPECT_EQ(pic.Bytes(), std::vector<uint8_t>(pic.p.size, 0));
}

TEST(SetWin, OnePixelOfABinaryRowChangesOneBit)
{
    // Both backgrounds are needed: 0x00 shows a bit being set among clear neighbours, 0xFF one
    // being cleared among set ones.
    for (uint8_t before : {0x00, 0xFF}) {
        Pic pic(PIC_BIN, 16, 3);
        pic.Fill(std::vector<uint8_t>(pic.p.size, before));
        // Window fields are first column, first row, width and height, so this is column 9 of row
        // 1.
        Twin w = {9, 1, 1, 1};
        uint8_t value = before ? 0 : 5;  // the opposite of what the bit holds
        ASSERT_EQ(SetAllWin(&pic.p, &w, &value), PIC_OK);
        std::vector<uint8_t> expected(pic.p.size, before);
        expected[1 * 2 + 1] = (uint8_t)(before ^ 0x02);  // row 1, byte 1, bit 1
        EXPECT_EQ(pic.Bytes(), expected) << "before " << (int)before;
    }
}

TEST(SetWin, FourBitWindowAcrossTwoBytes)
{
    for (uint8_t before : {0x00, 0xFF}) {
        Pic pic(PIC_BIT4, 4, 2);
        pic.Fill(std::vector<uint8_t>(pic.p.size, before));
        Twin w = {1, 0, 2, 1};
        SetWinBIT4(&pic.p, &w, 7);
        std::vector<uint8_t> expected(pic.p.size, before);
        // Column 1 is the high half of byte 0 and column 2 the low half of byte 1. Starting from
        // 0xFF the two bytes become 0x7F and 0xF7, and the outer halves keep their old bits.
        expected[0] = (uint8_t)((before & 0x0F) | 0x70);
        expected[1] = (uint8_t)((before & 0xF0) | 0x07);
        EXPECT_EQ(pic.Bytes(), expected) << "before " << (int)before;
    }
}

TEST(SetWin, TwoBitValueIsCutToItsField)
{
    Pic pic(PIC_BIT2, 8, 1);
    pic.Fill({0x00, 0x00});
    Twin w = {1, 0, 5, 1};         // columns 1..5
    SetWinBIT2(&pic.p, &w, 0xFE);  // value AND 3 = 2
    // Columns 1 to 3 give 0x08 + 0x20 + 0x80 = 0xA8, and columns 4 and 5 give 0x02 + 0x08 = 0x0A.
    // Columns 0, 6 and 7 stay zero.
    EXPECT_EQ(pic.Bytes(), (std::vector<uint8_t>{0xA8, 0x0A}));
}

TEST(SetWin, FillOfAnotherTypeChangesNothing)
{
    Pic pic(PIC_BIN, 9, 2);
    pic.Fill(std::vector<uint8_t>(pic.p.size, 0x33));
    // The window covers the whole picture, so a fill that ignored the type would have something to
    // write.
    Twin w = {0, 0, 9, 2};
    const uint8_t v[3] = {1, 2, 3};
    SetWinGRE(&pic.p, &w, 0);
    SetWinCLR(&pic.p, &w, v);
    SetWinBIT2(&pic.p, &w, 1);
    SetWinBIT4(&pic.p, &w, 1);
    EXPECT_EQ(pic.Bytes(), std::vector<uint8_t>(pic.p.size, 0x33));
}

TEST(SetWin, WindowsLeavingThePictureAreClipped)
{
    // The expected ranges are half open, and 0, 0 means that nothing changes. Columns -3 to 1 clip
    // to 0..2. Start plus width can exceed an int, as with INT_MAX + INT_MAX, so the sum needs a
    // wider type or a check beforehand.
    struct Case {
        Twin w;
        int c0, c1, r0, r1;  // the pixels expected to change
    } cases[] = {
        {{-3, -2, 5, 4}, 0, 2, 0, 2},
        {{4, 2, 100, 100}, 4, 7, 2, 3},
        {{-5, 0, INT_MAX, INT_MAX}, 0, 7, 0, 3},
        {{INT_MAX, 0, INT_MAX, 1}, 0, 0, 0, 0},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, 0, 0},
        {{2, 1, 0, 5}, 0, 0, 0, 0},
        {{2, 1, 3, -1}, 0, 0, 0, 0},
        {{7, 0, 1, 1}, 0, 0, 0, 0},
        {{0, 3, 1, 1}, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "window " << k.w.col0 << "," << k.w.row0 << ","
                                        << k.w.wcols << "," << k.w.wrows);
        Pic pic(PIC_GRE, 7, 3);
        pic.Fill(std::vector<uint8_t>(21, 1));
        SetWinGRE(&pic.p, &k.w, 9);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 7; c++) {
                bool in = c >= k.c0 && c < k.c1 && r >= k.r0 && r < k.r1;
                EXPECT_EQ(pic.p.row[r][c], in ? 9 : 1) << "pixel " << r << "," << c;
            }
    }
}

// Every type, random sizes, prefilled blocks and windows (many reaching past
// the picture): the block must equal the model, padding bits included.
TEST(SetWin, RandomWindowsMatchThePixelModel)
{
    // The fixed seed makes every run produce the same trials, so a failure can be repeated.
    std::mt19937 g(20261220);
    const int types[] = {PIC_BIN, PIC_BIT2, PIC_BIT4, PIC_GRE, PIC_CLR};
    for (int trial = 0; trial < 4000; trial++) {
        int type = types[trial % 5];
        int cols = 1 + (int)(g() % 21), rows = 1 + (int)(g() % 4);
        Pic pic(type, cols, rows);
        std::vector<uint8_t> before = RandomBytes(g, (size_t)pic.p.size);
        pic.Fill(before);
        Twin w;
        // The cast to int comes before the subtraction, which would otherwise wrap in unsigned
        // arithmetic. Starts range from -3 to cols + 2 and widths from -1 to cols + 3, so empty
        // windows and windows wholly outside occur too.
        w.col0 = (int)(g() % (cols + 6)) - 3;
        w.row0 = (int)(g() % (rows + 4)) - 2;
        w.wcols = (int)(g() % (cols + 5)) - 1;
        w.wrows = (int)(g() % (rows + 3)) - 1;
        uint8_t value[3] = {(uint8_t)g(), (uint8_t)g(), (uint8_t)g()};
        // A random byte is rarely 0, so clearing binary pixels would hardly be tried. As 5 and 7
        // share no factor, the forced zeros reach every type.
        if (trial % 7 == 0)
            value[0] = 0;
        SCOPED_TRACE(testing::Message() << "type " << type << " size " << cols << "x" << rows
                                        << " window " << w.col0 << "," << w.row0 << "," << w.wcols
                                        << "," << w.wrows << " value " << (int)value[0]);
        // A window that covers no pixel still has to answer PIC_OK.
        ASSERT_EQ(SetAllWin(&pic.p, &w, value), PIC_OK);
        std::vector<uint8_t> expected = before;
        // The loops visit only real pixels, so the model clips without any clipping code of its
        // own to get wrong. It starts from the old bytes, which keeps padding and outside pixels
        // as they were.
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                if (c >= w.col0 && (long long)c < (long long)w.col0 + w.wcols && r >= w.row0 &&
                    (long long)r < (long long)w.row0 + w.wrows)
                    ModelSet(pic.p, expected, r, c, value);
        ASSERT_EQ(pic.Bytes(), expected);
    }
}

}  // namespace
