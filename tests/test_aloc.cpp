// Layout and storage of picture records: the row-byte table, the result codes
// and the empty/filled lifecycle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "picture.h"

// One row of the table below: the type and column count handed to CountPic, then the bytes per row
// and samples per pixel it must store. The row count is not part of it, since the test uses 7
// throughout.
struct LayoutCase {
    int type, ncols;
    int rowbytes, spp;
};

TEST(CountPic, RowBytesByTypeAndWidth)
{
    // Types 1, 2, 4 and 8 act as bits per pixel and type 3 as three bytes per pixel, each row
    // rounded up to whole bytes. Nine columns of type 2 are 18 bits, so 3 bytes; 8 columns of type
    // 1 fill one byte exactly and 17 need a third.
    const LayoutCase cases[] = {
        {1, 9, 2, 1}, {2, 9, 3, 1}, {4, 9, 5, 1},  {8, 9, 9, 1},         {3, 9, 27, 3},
        {1, 1, 1, 1}, {1, 8, 1, 1}, {1, 16, 2, 1}, {1, 17, 3, 1},        {2, 4, 1, 1},
        {2, 5, 2, 1}, {4, 2, 1, 1}, {4, 3, 2, 1},  {8, 65535, 65535, 1}, {3, 65535, 196605, 3},
    };
    for (const LayoutCase &k : cases) {
        Tpic p;
        InitPic(&p);
        ASSERT_EQ(CountPic(&p, k.type, k.ncols, 7), 0) << "type " << k.type;
        EXPECT_EQ(p.rowbytes, k.rowbytes) << "type " << k.type << " cols " << k.ncols;
        EXPECT_EQ(p.spp, k.spp);
        EXPECT_EQ(p.size, (int64_t)k.rowbytes * 7);
        EXPECT_EQ(p.reserved, 0);
        // Laying out a record gives it no storage: the row pointers stay null until AllocPic,
        // AssignPic or AssignPictureData supplies them.
        EXPECT_EQ(p.row, nullptr);
    }
}

TEST(CountPic, FullSizeBlockDoesNotOverflow)
{
    Tpic p;
    InitPic(&p);
    ASSERT_EQ(CountPic(&p, 3, 65535, 65535), 0);
    // The product is 12884508675, beyond 32 bits, so the cast has to come before the
    // multiplication here as well.
    EXPECT_EQ(p.size, (int64_t)196605 * 65535);
}

TEST(CountPic, BadSizeChangesNothing)
{
    Tpic p;
    InitPic(&p);
    ASSERT_EQ(CountPic(&p, 8, 4, 5), 0);
    // The snapshot holds a valid 4 x 5 layout, so a field stored by either refused call before its
    // size check would show in the byte comparison.
    Tpic before = p;
    EXPECT_EQ(CountPic(&p, 8, 0, 5), PIC_BADARG);
    EXPECT_EQ(CountPic(&p, 8, 3, -1), PIC_BADARG);
    EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

TEST(CountPic, BadTypeKeepsTheNewFieldsButNotTheRowBytes)
{
    for (int type : {0, 5, 6, 7, 9, 16}) {
        Tpic p;
        InitPic(&p);
        ASSERT_EQ(CountPic(&p, 8, 4, 5), 0);
        // Planted values: finding 1 and 0 afterwards proves that the failing call itself wrote
        // these two fields. The row bytes 4 and the size 20 still belong to the earlier 4 x 5
        // layout.
        p.spp = 99;
        p.reserved = 42;
        EXPECT_EQ(CountPic(&p, type, 11, 13), PIC_BADARG);
        EXPECT_EQ(p.ncols, 11);
        EXPECT_EQ(p.nrows, 13);
        EXPECT_EQ(p.type, type);
        EXPECT_EQ(p.spp, 1);
        EXPECT_EQ(p.reserved, 0);
        EXPECT_EQ(p.rowbytes, 4);
        EXPECT_EQ(p.size, 20);
    }
}

TEST(AllocPic, RowsLieInOneBlock)
{
    Tpic p;
    InitPic(&p);
    // Nine 4-bit pixels are 36 bits, hence rows of 5 bytes that follow one another without
    // padding.
    ASSERT_EQ(AllocPic(&p, 4, 9, 6), 0);
    EXPECT_EQ(p.own, 1);
    for (int r = 0; r < 6; r++)
        EXPECT_EQ(p.row[r], p.row[0] + r * 5);
    std::memset(p.row[0], 0xA5, (size_t)p.size);  // the whole block is writable
    FreePic(&p);
    EXPECT_EQ(p.row, nullptr);
    FreePic(&p);  // a second release does nothing
    EXPECT_EQ(p.row, nullptr);
}

// Blocks of 4 MiB and more start on a huge-page boundary (what makes the
// kernel's huge pages usable for them); smaller ones come from malloc.  Both
// kinds are written end to end and released by FreePic (the sanitizer build
// reports a mismatched release or a leak).
TEST(AllocPic, LargeBlocksStartOnAHugePageBoundary)
{
    // The sizes straddle the limit: 4096 x 1024 is exactly 4 MiB, while 2048 x 2047 falls 2048
    // bytes short of it.
    const struct { int ncols, nrows; bool huge; } cases[] = {
        {4096, 1024, true}, {3, 1500000, true}, {65535, 65, true}, {2048, 2047, false}, {1, 1, false}};
    for (const auto &c : cases) {
        Tpic p;
        InitPic(&p);
        ASSERT_EQ(AllocPic(&p, 8, c.ncols, c.nrows), 0);
        std::memset(p.row[0], 0x5A, (size_t)p.size);
        EXPECT_EQ(p.row[c.nrows - 1][c.ncols - 1], 0x5A);
#if defined(__linux__)
        if (c.huge) {
            // The boundary is 2 MiB (2 << 20), checked on Linux alone and only for the rows marked
            // huge.
            EXPECT_EQ((uintptr_t)p.row[0] % ((uintptr_t)2 << 20), 0u) << c.ncols << " x " << c.nrows;
        }
#endif
        FreePic(&p);
        EXPECT_EQ(p.row, nullptr);
    }
}

TEST(AllocPic, RefillingReleasesTheOldBlockAndBadSizesLeaveItEmpty)
{
    Tpic p;
    InitPic(&p);
    ASSERT_EQ(AllocPic(&p, 8, 100, 100), 0);
    ASSERT_EQ(AllocPic(&p, 1, 3, 2), 0);  // the sanitizer build reports a leak otherwise
    EXPECT_EQ(p.rowbytes, 1);
    // A refused type must not leave the previous rows reachable; the next call then fails on a
    // record that is already empty.
    EXPECT_EQ(AllocPic(&p, 5, 3, 2), PIC_BADARG);
    EXPECT_EQ(p.row, nullptr);
    EXPECT_EQ(AllocPic(&p, 8, 0, 2), PIC_BADARG);
    EXPECT_EQ(p.row, nullptr);
}

TEST(AssignPic, ShowsTheCallersDataAndLeavesItAlone)
{
    std::vector<unsigned char> data(3 * 4 * 2, 7);
    Tpic p;
    InitPic(&p);
    ASSERT_EQ(AssignPic(&p, data.data(), 3, 4, 2), 0);
    EXPECT_EQ(p.own, 0);
    EXPECT_EQ(p.row[1], data.data() + 12);
    // Row 1 starts at byte 12, so this is byte 23, the last of the caller's 24. The write goes
    // straight to the vector and must outlive FreePic, because own is 0.
    p.row[1][11] = 9;
    FreePic(&p);
    EXPECT_EQ(p.row, nullptr);
    EXPECT_EQ(data[23], 9);
    EXPECT_EQ(data[0], 7);
}

TEST(AssignPic, NullDataAnswersMinus3WithTheLayoutStored)
{
    Tpic p;
    InitPic(&p);
    ASSERT_EQ(AllocPic(&p, 8, 5, 5), 0);
    // The record owns a 5 x 5 block at this point, so the call has to drop those rows and clear
    // own even though it fails. Nine 2-bit pixels give the 3 row bytes.
    EXPECT_EQ(AssignPic(&p, nullptr, 2, 9, 3), PIC_NOMEM);
    EXPECT_EQ(p.row, nullptr);
    EXPECT_EQ(p.ncols, 9);
    EXPECT_EQ(p.rowbytes, 3);
    EXPECT_EQ(p.own, 0);
}

TEST(AssignPictureData, BuildsRowsForALaidOutRecord)
{
    std::vector<unsigned char> data(2 * 5);
    Tpic p;
    InitPic(&p);
    ASSERT_EQ(CountPic(&p, 1, 9, 5), 0);
    // The null attempt comes first to show that it leaves the layout usable: the next call
    // succeeds without a new CountPic.
    EXPECT_EQ(AssignPictureData(&p, nullptr), PIC_NOMEM);
    EXPECT_EQ(p.row, nullptr);
    ASSERT_EQ(AssignPictureData(&p, data.data()), 0);
    EXPECT_EQ(p.own, 0);
    EXPECT_EQ(p.row[4], data.data() + 8);
    FreePic(&p);
}

TEST(PicError, NamesEveryCode)
{
    // 12345 is none of the listed codes, so each of them needs a text of its own instead of the
    // one an unknown code gets.
    for (int code : {PIC_OK, PIC_BADARG, PIC_NOMEM, PIC_BADROW, PIC_NOFILE, PIC_NOTTIFF})
        EXPECT_STRNE(PicError(code), PicError(12345)) << code;
}
