// SPDX-License-Identifier: Apache-2.0
// Bitmaps made like others: what is carried at the same depth and at another, the memory
// kind, replacing the source itself, and storage expansion.
#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Builds a source bitmap, gives it a table, flags or a region, then calls CreateBitmapLike and
// compares the new record with the source. At an equal depth the record's display settings come
// along; at another depth the new bitmap starts from that depth's defaults. Pixels and region are
// left behind in both uses shown with a region. Kernel block counters show what is freed when
// source and target are the same record, and an allocation sweep shows that a failed call leaves
// no allocated target.
constexpr uint32_t kSize = sizeof(BitmapHandle);

class BitmapLike : public MemoryKindTest {};
QIMG_MEMORY_KINDS(BitmapLike);

// The source is set up with values unlike the defaults, so a field that was not carried over shows
// up as a difference.
TEST_P(BitmapLike, SameDepthCarriesPaletteRangeTableAndFlags) {
    TestBitmap source(shape(5, 4, 12));
    source.fill({77});
    source->XResolution = 150;
    source->YResolution = 75;
    source->ViewPerspective = LEFT_BOTTOM;
    source->Flags |= BITMAP_SIGNED | 0x100u;
    const RGBQUAD table[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    ASSERT_EQ(SetBitmapLut(source.get(), 2, 9, table, 2, 1), SUCCESS);
    source->MinVal = -3;
    attach_rects(source.get(), {{0, 0, 2, 2}});

    TestBitmap made;
    ASSERT_EQ(CreateBitmapLike(made.get(), source.get(), kSize, 9, 3, 12, 11), SUCCESS);
    EXPECT_EQ(made->Width, 9);
    EXPECT_EQ(made->Height, 3);
    // 9 pixels of 12 bits are 108 bits, 14 bytes when rounded up, and 16 after padding to a
    // multiple of four.
    EXPECT_EQ(made->BytesPerLine, 16);
    EXPECT_EQ(made->Order, ORDER_GRAY);
    EXPECT_EQ(made->XResolution, 150);
    EXPECT_EQ(made->YResolution, 75);
    EXPECT_EQ(made->ViewPerspective, LEFT_BOTTOM);
    EXPECT_EQ(made->LowBit, 2);
    EXPECT_EQ(made->HighBit, 9);
    EXPECT_EQ(made->MinVal, -3);
    EXPECT_EQ(made->Flags & (BITMAP_SIGNED | BITMAP_USE_LUT | 0x100u), BITMAP_SIGNED | BITMAP_USE_LUT | 0x100u);
    ASSERT_EQ(made->LutLength, 2u);
    EXPECT_NE(made->Lut, source->Lut) << "a table of its own";
    EXPECT_EQ(made->Lut[1].rgbGreen, 5);
    // The source has a region, but the new bitmap has another size (9 x 3 against 5 x 4) and
    // starts without one.
    EXPECT_FALSE(BitmapHasRegion(made.get()));
    EXPECT_EQ(static_cast<int>(made->Flags & BITMAP_MEMORY_ADDRESSABLE) != 0, GetParam() == KERNEL_MEMORY_CONVENTIONAL);
    // 27 is 9 x 3: the source was filled with 77, so zeros mean that no pixels were copied.
    EXPECT_EQ(made.values(), std::vector<uint64_t>(27, 0));

    // White is put at entry 0 here, the reverse of the default two-colour palette, so a 255 read
    // back from entry 0 can only come from the source.
    TestBitmap page(shape(3, 3, 1, ORDER_BGR));
    const RGBQUAD whiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(SetBitmapColors(page.get(), 0, 2, whiteBlack), 2);
    TestBitmap pageLike;
    ASSERT_EQ(CreateBitmapLike(pageLike.get(), page.get(), kSize, 40, 2, 1, 1), SUCCESS);
    RGBQUAD p[2];
    ASSERT_EQ(GetBitmapColors(pageLike.get(), 0, 2, p), 2);
    EXPECT_EQ(p[0].rgbRed, 255) << "the palette is copied";
}

// A 24-bit RGB source made into 8 bits keeps its order yet counts as gray, because the default
// 8-bit palette is a gray ramp. Gray to 1 bit changes the order to ORDER_BGR, since 1-bit gray
// does not exist.
TEST_P(BitmapLike, OtherDepthsTakeTheirOwnDefaults) {
    struct Case { int bits; int order; int to; int order_out; bool gray; };
    const Case cases[] = {
        {16, ORDER_GRAY, 1, ORDER_BGR, false}, {16, ORDER_GRAY, 8, ORDER_GRAY, true},
        {24, ORDER_RGB, 8, ORDER_RGB, true},   {8, ORDER_GRAY, 16, ORDER_GRAY, true},
        {1, ORDER_BGR, 24, ORDER_BGR, false},  {24, ORDER_RGB, 48, ORDER_RGB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " -> " << c.to);
        TestBitmap source(shape(4, 4, c.bits, c.order));
        // Only gray sources are marked signed, so the check that the flag is dropped has force for
        // the gray rows of the table.
        source->Flags |= (c.order == ORDER_GRAY ? BITMAP_SIGNED : 0);
        TestBitmap made;
        ASSERT_EQ(CreateBitmapLike(made.get(), source.get(), kSize, 4, 4, c.to, 0), SUCCESS);
        EXPECT_EQ(made->BitsPerPixel, c.to);
        EXPECT_EQ(made->Order, c.order_out);
        EXPECT_EQ(IsGrayBitmap(made.get()) != 0, c.gray);
        EXPECT_FALSE(made->Flags & BITMAP_SIGNED) << "signed only at the same depth";
        if (c.to <= 8) {
            EXPECT_NE(made->Palette, nullptr);
        }
    }
}

TEST_P(BitmapLike, ReplacingTheSourceFreesItsDataAfterTheNewExists) {
    TestBitmap b(shape(6, 6, 8));
    attach_rects(b.get(), {{0, 0, 3, 3}});
    const KernelCounters before = counters();
    // Source and target are one record, so the old size, pixels and region must be read before
    // they are released. The counters compare the blocks held before and after: two bitmap blocks
    // go and one comes, as 24 bits need no palette, which gives the -1.
    ASSERT_EQ(CreateBitmapLike(b.get(), b.get(), kSize, 2, 2, 24, 0), SUCCESS);
    EXPECT_EQ(b->BitsPerPixel, 24);
    EXPECT_EQ(b->Width, 2);
    const KernelCounters after = counters();
    EXPECT_EQ(after.BitmapBlocks, before.BitmapBlocks - 1) << "the old pixels and palette gone, the new pixels there";
    EXPECT_EQ(after.SharedBlocks, before.SharedBlocks - 3) << "and the old region";
}

TEST(BitmapLikeErrors, RefusesBadInputAndLeaksNothingOnFailure) {
    TestBitmap source({4, 4, 8});
    TestBitmap made;
    EXPECT_EQ(CreateBitmapLike(nullptr, source.get(), kSize, 2, 2, 8, 0), ERR_POINTER_NULL);
    EXPECT_EQ(CreateBitmapLike(made.get(), nullptr, kSize, 2, 2, 8, 0), ERR_POINTER_NULL);
    EXPECT_EQ(CreateBitmapLike(made.get(), source.get(), kSize - 1, 2, 2, 8, 0), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(CreateBitmapLike(made.get(), source.get(), kSize, 0, 2, 8, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(CreateBitmapLike(made.get(), source.get(), kSize, 2, 2, 7, 0), ERR_INVALID_BITS_PER_PIXEL);
    // A record without pixels is refused as a source, although its own structure is valid.
    TestBitmap empty;
    EXPECT_EQ(CreateBitmapLike(made.get(), empty.get(), kSize, 2, 2, 8, 0), ERR_NO_BITMAP);
    EXPECT_EQ(ExpandBitmapStorage(empty.get(), 0), ERR_NO_BITMAP);
    EXPECT_EQ(ExpandBitmapStorage(source.get(), 1), ERR_INVALID_PARAMETER);

    // The source carries a one-entry table, so the sweep also reaches the allocation of the
    // table's copy and not just that of the pixels.
    struct State {
        TestBitmap source{{5, 5, 8}};
        TestBitmap made;
        State() {
            const RGBQUAD table[1] = {{1, 1, 1, 0}};
            SetBitmapLut(source.get(), 0, 7, table, 1, 1);
        }
    };
    alloc_failure_sweep([] { return std::make_unique<State>(); },
                        [](State& s) { return CreateBitmapLike(s.made.get(), s.source.get(), kSize, 3, 3, 8, 0); },
                        [](State& s, int) { EXPECT_FALSE(s.made->Flags & BITMAP_ALLOCATED); });
}

TEST(ExpandStorage, ClearsTheStorageKindAndKeepsThePixels) {
    TestBitmap b({3, 1, 8});
    b.fill({1, 2, 3});
    // The signed flag is set next to the storage bits to show that clearing those bits leaves
    // other flags alone.
    b->Flags |= BITMAP_STORAGE_KIND | BITMAP_SIGNED;
    ASSERT_EQ(ExpandBitmapStorage(b.get(), 0), SUCCESS);
    EXPECT_EQ(b->Flags & BITMAP_STORAGE_KIND, 0u);
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace qimg::test
