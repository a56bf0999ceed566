// SPDX-License-Identifier: Apache-2.0
// Bitmap records: creation, refusal of bad input, both memory kinds, copies, palettes,
// lookup tables and fills.
#include <gtest/gtest.h>

#include <climits>

#include "platform/kernel/bitmap.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Creates bitmap records, fills them, reads them back and checks who owns the pixels, palette,
// table and region afterwards. Most cases start from a TestBitmap, change it through kernel calls
// and then look at both the record's fields and its pixel values. Allocation sweeps rebuild a
// fresh state for a call that is made to fail, and require a record without half-made parts. The
// final tests follow a colour into the value stored at each kind of depth.
constexpr uint32_t kSize = sizeof(BitmapHandle);

// Rows are padded to a multiple of four bytes: 33 pixels of 1 bit need 5 bytes and take 8, while 8
// pixels of 12 bits fill exactly 12. An 8-bit bitmap in ORDER_BGR counts as gray because its
// default palette is a ramp.
TEST(Bitmap, CreatesEveryDepthWithPaddedRows) {
    struct Case { int bits, order, width, bytesPerLine; bool gray; };
    const Case cases[] = {
        {1, ORDER_BGR, 33, 8, false},  {4, ORDER_BGR, 9, 8, false},   {8, ORDER_GRAY, 7, 8, true},
        {8, ORDER_BGR, 5, 8, true},    {12, ORDER_GRAY, 3, 8, true},  {12, ORDER_GRAY, 8, 12, true},
        {16, ORDER_GRAY, 3, 8, true},  {24, ORDER_BGR, 5, 16, false}, {32, ORDER_RGB, 3, 12, false},
        {48, ORDER_BGR, 1, 8, false},  {64, ORDER_BGR, 3, 24, false}, {32, ORDER_GRAY, 2, 8, true},
    };
    for (const Case& c : cases) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, order " << c.order << ", kind " << kind);
            TestBitmap b({c.width, 4, c.bits, c.order, kind});
            EXPECT_EQ(b->StructSize, kSize);
            EXPECT_EQ(b->BytesPerLine, c.bytesPerLine);
            EXPECT_TRUE(b->Flags & BITMAP_ALLOCATED);
            // Rows-only memory has no direct pointer to the pixels; they have to be reached
            // through the row calls.
            EXPECT_EQ(b->Data != nullptr, kind == KERNEL_MEMORY_CONVENTIONAL);
            EXPECT_EQ(IsGrayBitmap(b.get()) != 0, c.gray);
            EXPECT_EQ(b->Palette != nullptr, c.bits <= 8);
            // The bit range is checked for ORDER_GRAY alone, which leaves out the 8-bit bitmap
            // that is gray by its palette.
            if (c.gray && c.order == ORDER_GRAY) {
                EXPECT_EQ(b->HighBit, c.bits - 1);
                EXPECT_EQ(b->LowBit, 0);
            }
        }
    }
}

// Each entry breaks one argument and keeps the others valid, so the error names the fault that was
// put in. A row of INT_MAX pixels of 64 bits does not fit the row size and is a bad parameter.
// 2^30 bytes by INT_MAX rows has a valid row size, but needs about 2^61 bytes, so it fails as
// memory.
TEST(Bitmap, RefusesBadRecordsAndSizes) {
    BitmapHandle b{};
    struct Case { const char* name; uint32_t size; int width, height, bits, order, kind, view; int expect; };
    const Case cases[] = {
        {"struct size 167", kSize - 1, 4, 4, 8, ORDER_GRAY, 1, 1, ERR_WRONG_STRUCT_SIZE},
        {"struct size 169", kSize + 1, 4, 4, 8, ORDER_GRAY, 1, 1, ERR_WRONG_STRUCT_SIZE},
        {"width 0", kSize, 0, 4, 8, ORDER_GRAY, 1, 1, ERR_INVALID_PARAMETER},
        {"height -1", kSize, 4, -1, 8, ORDER_GRAY, 1, 1, ERR_INVALID_PARAMETER},
        {"depth 7", kSize, 4, 4, 7, ORDER_GRAY, 1, 1, ERR_INVALID_BITS_PER_PIXEL},
        {"row overflows", kSize, INT_MAX, 1, 64, ORDER_BGR, 1, 1, ERR_INVALID_PARAMETER},
        {"image too large", kSize, 1 << 30, INT_MAX, 8, ORDER_GRAY, 1, 1, ERR_NO_MEMORY},
        {"12 bits colour", kSize, 4, 4, 12, ORDER_BGR, 1, 1, ERR_INVALID_PARAMETER},
        {"24 bits gray", kSize, 4, 4, 24, ORDER_GRAY, 1, 1, ERR_INVALID_PARAMETER},
        {"1 bit gray", kSize, 4, 4, 1, ORDER_GRAY, 1, 1, ERR_INVALID_PARAMETER},
        {"memory kind 3", kSize, 4, 4, 8, ORDER_GRAY, 3, 1, ERR_INVALID_PARAMETER},
        {"view 9", kSize, 4, 4, 8, ORDER_GRAY, 1, 9, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // The call takes the memory kind before the dimensions, whereas the table lists it after
        // the order.
        EXPECT_EQ(KernelCreateBitmap(&b, c.size, c.kind, c.width, c.height, c.bits, c.order,
                                     nullptr, c.view, nullptr),
                  c.expect)
            << c.name;
    }
    EXPECT_EQ(KernelCreateBitmap(nullptr, kSize, 1, 4, 4, 8, ORDER_GRAY, nullptr, 1, nullptr),
              ERR_POINTER_NULL);
    EXPECT_EQ(FreeBitmap(nullptr), ERR_POINTER_NULL);
}

// The same values go through both memory kinds and must come back equal as pixels and as raw
// bytes, so code working on rows need not know which kind it has.
TEST(Bitmap, RowsReadBackTheSameThroughBothMemoryKinds) {
    for (int bits : {1, 4, 8, 12, 16, 24, 32, 48, 64}) {
        int order = (bits == 12 || bits == 16) ? ORDER_GRAY : ORDER_BGR;
        TestBitmap direct({13, 5, bits, order, KERNEL_MEMORY_CONVENTIONAL});
        TestBitmap rows({13, 5, bits, order, KERNEL_MEMORY_ROWS_ONLY});
        // At 64 bits the ramp is limited to 63 bits, which loses nothing: its largest value is 3 +
        // 64 x 977 = 62531.
        std::vector<uint64_t> v = ramp(13 * 5, 3, 977, bits >= 64 ? 63 : bits);
        direct.fill(v);
        rows.fill(v);
        EXPECT_EQ(direct.values(), v) << bits;
        EXPECT_EQ(rows.values(), v) << bits;
        EXPECT_EQ(direct.bytes(), rows.bytes()) << bits;
    }
    TestBitmap b({4, 2, 8});
    uint8_t row[4];
    // The bitmap has rows 0 and 1, so 2 is the first row past the end.
    EXPECT_EQ(GetBitmapRow(b.get(), row, 2, 4), ERR_INVALID_PARAMETER);
    EXPECT_EQ(GetBitmapRow(b.get(), row, -1, 4), ERR_INVALID_PARAMETER);
    EXPECT_EQ(GetBitmapRow(b.get(), nullptr, 0, 4), ERR_POINTER_NULL);
    // The size given is larger than the array behind it; the call stays in bounds because a row of
    // this bitmap is just 4 bytes.
    EXPECT_EQ(GetBitmapRow(b.get(), row, 0, 100), 4) << "copies one row at most";
}

TEST(Bitmap, DuplicateOwnsEverythingAndCopyRecordSharesIt) {
    TestBitmap source({6, 3, 16});
    source.fill(ramp(18, 0, 1000, 16));
    RGBQUAD lut[4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    ASSERT_EQ(SetBitmapLut(source.get(), 0, 11, lut, 4, 1), SUCCESS);
    attach_rects(source.get(), {{1, 1, 3, 2}});

    TestBitmap copy;
    // A duplicate has its own store, table and region, so either bitmap can be changed or freed
    // without touching the other.
    ASSERT_EQ(DuplicateBitmap(copy.get(), source.get(), kSize), SUCCESS);
    EXPECT_NE(copy->KernelStore, source->KernelStore);
    EXPECT_NE(copy->Lut, source->Lut);
    EXPECT_NE(copy->Region, source->Region);
    EXPECT_EQ(copy.values(), source.values());
    EXPECT_EQ(copy->Flags & BITMAP_USE_LUT, BITMAP_USE_LUT);
    copy.set(0, 0, 7);
    EXPECT_EQ(source.at(0, 0), 0u) << "the copy has its own pixels";

    // The view shares the source's store and is therefore not freed here; releasing it as well
    // would free the same pixels twice.
    BitmapHandle view{};
    ASSERT_EQ(CopyBitmapRecord(&view, source.get(), kSize), SUCCESS);
    EXPECT_EQ(view.KernelStore, source->KernelStore);
    EXPECT_EQ(CopyBitmapRecord(&view, source.get(), kSize + 1), ERR_WRONG_STRUCT_SIZE);
}

TEST(Bitmap, DuplicateFailsCleanlyAtEveryAllocation) {
    // The source gets a table and a region of two rectangles, so the sweep can fail in the copying
    // of each part, after earlier parts already exist.
    struct State {
        TestBitmap source{{5, 4, 8}};
        TestBitmap copy;
    };
    alloc_failure_sweep(
        [] {
            auto s = std::make_unique<State>();
            RGBQUAD lut[2] = {};
            SetBitmapLut(s->source.get(), 0, 7, lut, 2, 1);
            attach_rects(s->source.get(), {{0, 0, 2, 2}, {3, 1, 5, 4}});
            return s;
        },
        [](State& s) { return DuplicateBitmap(s.copy.get(), s.source.get(), kSize); },
        [](State& s, int) { EXPECT_FALSE(s.copy->Flags & BITMAP_ALLOCATED); });
}

// Making a bitmap, giving it pixels and attaching a table fail cleanly at every allocation,
// on both memory kinds: no half-made record, no block left.
TEST(Bitmap, CreationAllocationAndTablesFailCleanly) {
    const RGBQUAD palette[256] = {};  // the kernel reads 2^bits entries
    // The third kind adds the zeroing flag to conventional memory, so creation is swept with that
    // option too.
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY, KERNEL_MEMORY_CONVENTIONAL | KERNEL_MEMORY_ZEROED}) {
        for (int bits : {1, 4, 8, 12, 16, 24, 48}) {
            struct State { TestBitmap b; };
            auto fresh = [] { return std::make_unique<State>(); };
            alloc_failure_sweep(
                fresh,
                [&](State& s) {
                    return KernelCreateBitmap(s.b.get(), kSize, kind, 7, 5, bits, bits >= 12 && bits <= 16 ? ORDER_GRAY : ORDER_BGR,
                                              bits <= 8 ? palette : nullptr, TOP_LEFT, nullptr);
                },
                [](State& s, int) { EXPECT_FALSE(s.b->Flags & BITMAP_ALLOCATED); });
            // Here the record is described first and given its pixels in a second step. When that
            // step fails, the record must still be without a store, so that it can be discarded or
            // tried again.
            alloc_failure_sweep(
                [&] {
                    auto s = std::make_unique<State>();
                    EXPECT_EQ(InitBitmapHandle(s->b.get(), kSize, 9, 3, bits), SUCCESS);
                    return s;
                },
                [&](State& s) { return AllocateBitmapData(s.b.get(), kind); },
                [](State& s, int) {
                    EXPECT_FALSE(s.b->Flags & BITMAP_ALLOCATED);
                    EXPECT_EQ(s.b->KernelStore, nullptr);
                });
        }
        // The memory kind is passed through the constructor, because a local struct cannot use the
        // loop variable of the enclosing function.
        struct Gray {
            TestBitmap b;
            explicit Gray(int kind) : b(Shape{4, 4, 16, ORDER_GRAY, kind}) {}
        };
        alloc_failure_sweep(
            [&] { return std::make_unique<Gray>(kind); },
            [](Gray& g) {
                std::vector<RGBQUAD> table(4096, RGBQUAD{1, 2, 3, 0});
                // Bits 0 to 11 select 2^12 = 4096 entries, the length of the table passed in.
                return SetBitmapLut(g.b.get(), 0, 11, table.data(), 4096, 1);
            },
            [](Gray& g, int) {
                EXPECT_EQ(g.b->Lut, nullptr);
                EXPECT_FALSE(g.b->Flags & BITMAP_USE_LUT);
            });
    }
}

TEST(Bitmap, GrayNeedsARampPaletteAtEightBitsOutsideOrderGray) {
    TestBitmap b({2, 2, 8, ORDER_BGR});
    EXPECT_TRUE(IsGrayBitmap(b.get()));
    RGBQUAD red{0, 0, 255, 0};
    // One entry off the ramp is enough to make the palette a colour palette, even though no pixel
    // uses it.
    ASSERT_EQ(SetBitmapColors(b.get(), 7, 1, &red), 1);
    EXPECT_FALSE(IsGrayBitmap(b.get()));
    RGBQUAD out[2];
    EXPECT_EQ(GetBitmapColors(b.get(), 7, 1, out), 1);
    EXPECT_EQ(out[0].rgbRed, 255);
    // Entry 255 is the last one, so a count of two from there runs past the palette.
    EXPECT_EQ(GetBitmapColors(b.get(), 255, 2, out), ERR_INVALID_PARAMETER);
    EXPECT_EQ(SetBitmapColors(b.get(), -1, 1, &red), ERR_INVALID_PARAMETER);
    // A null record is answered with false, since the function has no error code to return.
    EXPECT_FALSE(IsGrayBitmap(nullptr));
}

TEST(Bitmap, LutIsCopiedAndRemoved) {
    TestBitmap b({2, 2, 12});
    std::vector<RGBQUAD> table(4096, RGBQUAD{9, 9, 9, 0});
    ASSERT_EQ(SetBitmapLut(b.get(), 0, 11, table.data(), 4096, 1), SUCCESS);
    // The caller's table is changed after the call; the attached one still holds 9, which shows it
    // is a copy.
    table[0].rgbBlue = 1;
    EXPECT_EQ(b->Lut[0].rgbBlue, 9);
    EXPECT_EQ(b->LutLength, 4096u);
    EXPECT_TRUE(b->Flags & BITMAP_USE_LUT);
    // A null table of length 0 removes the attached one and clears its flag, so no record claims a
    // table it does not have.
    ASSERT_EQ(SetBitmapLut(b.get(), 0, 11, nullptr, 0, 0), SUCCESS);
    EXPECT_EQ(b->Lut, nullptr);
    EXPECT_FALSE(b->Flags & BITMAP_USE_LUT);
    EXPECT_EQ(SetBitmapLut(b.get(), 0, 11, table.data(), 1, 2), ERR_INVALID_PARAMETER);
    // Flags 0 attaches the table and leaves BITMAP_USE_LUT as it was, set or clear.
    for (bool inForce : {false, true}) {
        b->Flags = inForce ? (b->Flags | BITMAP_USE_LUT) : (b->Flags & ~BITMAP_USE_LUT);
        // Bits 2 to 9 are eight bits, hence 256 entries; a table already attached from the
        // previous round is replaced.
        ASSERT_EQ(SetBitmapLut(b.get(), 2, 9, table.data(), 256, 0), SUCCESS);
        EXPECT_EQ(b->LutLength, 256u);
        EXPECT_EQ((b->Flags & BITMAP_USE_LUT) != 0, inForce);
        EXPECT_EQ(b->LowBit, 2);
        EXPECT_EQ(b->HighBit, 9);
    }
}

TEST(Bitmap, FillStaysInsideTheRegionAndPicksTheNearestColour) {
    TestBitmap gray({4, 3, 16});
    // Right and bottom are exclusive, so the region is columns 1 and 2 of row 1, which are values
    // 5 and 6 in rows of four.
    attach_rects(gray.get(), {{1, 1, 3, 2}});
    ASSERT_EQ(FillBitmap(gray.get(), RGB(255, 255, 255)), SUCCESS);
    const std::vector<uint64_t> expect = {0, 0, 0, 0, 0, 65535, 65535, 0, 0, 0, 0, 0};
    EXPECT_EQ(gray.values(), expect);

    TestBitmap bw({9, 1, 1, ORDER_BGR, KERNEL_MEMORY_ROWS_ONLY});
    // The colour is not in the two-entry palette; white is the nearer entry, so index 1 is stored.
    ASSERT_EQ(FillBitmap(bw.get(), RGB(250, 240, 250)), SUCCESS);
    EXPECT_EQ(bw.values(), std::vector<uint64_t>(9, 1)) << "white is entry 1";

    TestBitmap bgr({1, 1, 24, ORDER_BGR});
    ASSERT_EQ(FillBitmap(bgr.get(), RGB(1, 2, 3)), SUCCESS);
    // RGB(1, 2, 3) has blue 3, which is stored first and so becomes the low byte of the value
    // read.
    EXPECT_EQ(bgr.at(0, 0), 0x010203u) << "stored blue, green, red";
}

// Pure red: deep grayscale takes its luminance (76 of 255), 8-bit grayscale the entry of its
// gray ramp nearest to the colour (85).
TEST(Bitmap, FillGivesDeepGrayTheLuminanceAndEightBitsTheNearestEntry) {
    TestBitmap deep({1, 1, 16});
    ASSERT_EQ(FillBitmap(deep.get(), RGB(255, 0, 0)), SUCCESS);
    // The luminance is scaled from 0..255 to 0..65535, with 127 added to round to nearest: 76 x
    // 257 = 19532.
    EXPECT_EQ(deep.at(0, 0), (76u * 65535 + 127) / 255);
    TestBitmap gray({1, 1, 8, ORDER_GRAY});
    ASSERT_EQ(FillBitmap(gray.get(), RGB(255, 0, 0)), SUCCESS);
    // The squared distance from (255, 0, 0) to a gray g is (255 - g)^2 + 2g^2, which is smallest
    // at g = 255 / 3 = 85.
    EXPECT_EQ(gray.at(0, 0), 85u);
    // The record is copied by value, so clearing the palette pointer affects the copy and the
    // fixture can still free its own palette.
    BitmapHandle bare = *gray;
    bare.Palette = nullptr;  // a record copy without its palette
    EXPECT_EQ(FillBitmap(&bare, RGB(255, 0, 0)), ERR_NO_BITMAP);
}

}  // namespace
}  // namespace qimg::test
