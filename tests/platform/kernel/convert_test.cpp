// SPDX-License-Identifier: Apache-2.0
// Depth conversions: grayscale of every depth from every source, 1-bit thresholds and error
// diffusion, palettes kept, fixed or given, palette objects, and the record around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"
#include "platform/kernel/fault_injection.h"

namespace qimg::test {
namespace {

// Checks ConvertToGrayscale and ConvertBitmapColorRes, and the palette objects that can carry a
// palette from one conversion to the next. The tests fill a bitmap with known samples, convert it,
// mostly onto itself, and compare the pixels and often the record too: depth, order, sample range,
// palette, lookup table and region. Colours are weighed by luminance, so the same 8-bit figures
// (red 76, green 150, blue 29) return in several tests. A conversion that fails or is stopped must
// leave the bitmap as it was, which the sweeps at the end check for two memory kinds.
constexpr uint32_t kSize = sizeof(BitmapHandle);
// RGBQUAD lists blue, green, red. Entry 0 is white here, so a 0 bit is light and a 1 bit dark, the
// reverse of the fixed palette.
const RGBQUAD kWhiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

class Convert : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Convert);

TEST_P(Convert, GrayscaleFromEverySource) {
    struct Case {
        const char* name; int bits; int order; int highBit; bool isSigned; int to;
        std::vector<uint64_t> in, out;
    };
    // Colours become 0.299 red + 0.587 green + 0.114 blue. In BGR order blue is the low byte, so
    // 0x0000FF gives 29; in RGB order the same value is red and gives 76. Widening repeats the
    // high bits in the low ones, so full scale stays full scale: 8-bit 1 becomes 257, and 12-bit
    // 2048 becomes 2048 * 16 + 8 = 32776. Signed samples are first moved up by half the range: -1
    // of 12 bits becomes 2047, then 127.
    const std::vector<Case> cases = {
        {"24-bit luminance", 24, ORDER_BGR, -1, false, 8, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}, {29, 150, 76, 255}},
        {"24-bit red, green, blue order", 24, ORDER_RGB, -1, false, 8, {0x0000FF, 0xFF0000}, {76, 29, 76, 29}},
        {"48-bit to 16", 48, ORDER_BGR, -1, false, 16, {0xFFFF00000000ull, 0x0000FFFF0000ull}, {19595, 38469, 19595, 38469}},
        {"12 significant bits to 8", 16, ORDER_GRAY, 11, false, 8, {4095, 2048, 0, 8}, {255, 128, 0, 0}},
        {"8 to 16", 8, ORDER_GRAY, -1, false, 16, {255, 1, 0, 128}, {65535, 257, 0, 32896}},
        {"packed 12 to 16", 12, ORDER_GRAY, -1, false, 16, {4095, 1, 0, 2048}, {65535, 16, 0, 32776}},
        {"signed 12 to 8", 12, ORDER_GRAY, -1, true, 8, {twos(-2048, 12), twos(2047, 12), 0, twos(-1, 12)}, {0, 255, 128, 127}},
        {"1-bit black, white", 1, ORDER_BGR, -1, false, 8, {0, 1, 1, 0}, {0, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(shape(2, 2, c.bits, c.order));
        b->HighBit = c.highBit;
        if (c.isSigned) b->Flags |= BITMAP_SIGNED;
        b.fill(c.in);
        attach_rects(b.get(), {{0, 0, 1, 1}});
        ASSERT_EQ(ConvertToGrayscale(b.get(), c.to), SUCCESS);
        EXPECT_EQ(b.values(), c.out) << "every pixel, not only the region's";
        EXPECT_EQ(b->BitsPerPixel, c.to);
        EXPECT_EQ(b->Order, ORDER_GRAY);
        EXPECT_TRUE(IsGrayBitmap(b.get()));
        // The range follows the new depth, whatever HighBit the source had: 8 bits give HighBit 7
        // and MaxVal 255. The signed flag must go because the samples now start at 0.
        EXPECT_EQ(b->HighBit, c.to - 1);
        EXPECT_EQ(b->MaxVal, (1 << c.to) - 1);
        EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
        EXPECT_TRUE(BitmapHasRegion(b.get()));
    }
}

TEST_P(Convert, GrayscaleGoesThroughALookupTableInForce) {
    TestBitmap b(shape(4, 1, 12));
    std::vector<RGBQUAD> table(3);
    table[0] = {0, 0, 0, 0};
    table[1] = {255, 255, 255, 0};
    table[2] = {0, 0, 255, 0};  // red
    // Three entries serve 12-bit samples, so 2 and 4000 both read the last one, red, whose
    // luminance is 76.
    ASSERT_EQ(SetBitmapLut(b.get(), 0, 11, table.data(), 3, 1), SUCCESS);
    b.fill({0, 1, 2, 4000});
    ASSERT_EQ(ConvertToGrayscale(b.get(), 8), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 255, 76, 76})) << "samples past the table take its last entry";
    // The samples are gray levels now; a table left in force would be applied to them a second
    // time.
    EXPECT_FALSE(b->Flags & BITMAP_USE_LUT);
    EXPECT_EQ(b->Lut, nullptr);

    TestBitmap palette(shape(3, 1, 8, ORDER_BGR));
    const RGBQUAD entries[3] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    ASSERT_EQ(SetBitmapColors(palette.get(), 0, 3, entries), 3);
    palette.fill({0, 1, 2});
    ASSERT_EQ(ConvertToGrayscale(palette.get(), 8), SUCCESS);
    EXPECT_EQ(palette.values(), (std::vector<uint64_t>{29, 150, 76}));
    EXPECT_TRUE(IsGrayBitmap(palette.get()));
}

TEST_P(Convert, GrayscaleLeavesGrayDataOfThatDepthAlone) {
    TestBitmap b(shape(3, 1, 16));
    b.fill({1, 2, 60000});
    const KernelCounters before = counters();
    // Reset after the bitmap has been made and filled, so the count covers the conversion alone.
    KernelResetAllocationCount();
    ASSERT_EQ(ConvertToGrayscale(b.get(), 16), SUCCESS);
    EXPECT_EQ(KernelAllocationCount(), 0);
    EXPECT_TRUE(same(before, counters()));
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{1, 2, 60000}));
}

TEST_P(Convert, OneBitByThresholdWithTheRightPalette) {
    TestBitmap gray(shape(4, 1, 8));
    gray.fill({0, 127, 128, 255});
    ASSERT_EQ(ConvertBitmapColorRes(gray.get(), gray.get(), kSize, 1, KERNEL_CONVERT_FIXED_PALETTE, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(gray->BitsPerPixel, 1);
    EXPECT_EQ(gray.values(), (std::vector<uint64_t>{0, 0, 1, 1})) << "black, white: light at 128 and above";
    RGBQUAD p[2];
    ASSERT_EQ(GetBitmapColors(gray.get(), 0, 2, p), 2);
    EXPECT_EQ(p[0].rgbRed, 0);
    EXPECT_EQ(p[1].rgbRed, 255);

    // A white, black page stays white, black unless the fixed palette is asked for.
    TestBitmap page(shape(3, 1, 1, ORDER_BGR));
    ASSERT_EQ(SetBitmapColors(page.get(), 0, 2, kWhiteBlack), 2);
    page.fill({0, 1, 0});  // white, black, white
    ASSERT_EQ(ConvertBitmapColorRes(page.get(), page.get(), kSize, 1, 0, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(page.values(), (std::vector<uint64_t>{0, 1, 0}));
    // Under a black, white palette index 0 means the opposite, so the bits have to flip for the
    // page to look the same.
    ASSERT_EQ(ConvertBitmapColorRes(page.get(), page.get(), kSize, 1, KERNEL_CONVERT_FIXED_PALETTE, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(page.values(), (std::vector<uint64_t>{1, 0, 1})) << "same look, black, white palette";
    ASSERT_EQ(GetBitmapColors(page.get(), 0, 2, p), 2);
    EXPECT_EQ(p[0].rgbGreen, 0);

    // Colour pixels by luminance: pure green is light, pure blue dark.
    TestBitmap colour(shape(2, 1, 24, ORDER_BGR));
    // Their luminances are 150 and 76, on either side of the limit of 128.
    colour.fill({0x00FF00, 0xFF0000});
    ASSERT_EQ(ConvertBitmapColorRes(colour.get(), colour.get(), kSize, 1, 1, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(colour.values(), (std::vector<uint64_t>{1, 0}));
}

// Rows long enough for eight pixels at a time, of seeded levels and flat runs, against the
// threshold pixel by pixel (light at 128 and above), in both palette orders.
TEST_P(Convert, OneBitByThresholdOnWideRows) {
    // 77 is nine groups of eight and five pixels more, so the end of a row is tested as well as
    // the groups.
    const int w = 77, h = 5;
    TestBitmap gray(shape(w, h, 8));
    Rng rng(128);
    std::vector<uint64_t> levels;
    // Nine pixels of 255, then ten random levels. The pattern repeats after 19 pixels and 77 is 4
    // * 19 + 1, so the flat runs start one column earlier in each row and meet the groups of eight
    // at different places.
    for (int i = 0; i < w * h; ++i) levels.push_back(i % 19 < 9 ? 255 : static_cast<uint64_t>(rng.uniform(0, 255)));
    for (const RGBQUAD* palette : {static_cast<const RGBQUAD*>(nullptr), kWhiteBlack}) {
        gray.fill(levels);
        const int flags = palette ? KERNEL_CONVERT_USE_PALETTE : KERNEL_CONVERT_FIXED_PALETTE;
        ASSERT_EQ(ConvertBitmapColorRes(gray.get(), gray.get(), kSize, 1, flags, palette, nullptr, 2, nullptr, nullptr), SUCCESS);
        std::vector<uint64_t> want;
        // A light pixel is 1 under black, white and 0 under white, black: for v = 200 with
        // kWhiteBlack, true == false gives 0.
        for (uint64_t v : levels) want.push_back((v >= 128) == (palette == nullptr) ? 1 : 0);
        EXPECT_EQ(gray.values(), want) << (palette ? "white, black" : "black, white");
        // Back to 8 bits, because the next pass fills the same bitmap with 8-bit levels again.
        ASSERT_EQ(ConvertBitmapColorRes(gray.get(), gray.get(), kSize, 8, 0, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    }
}

TEST_P(Convert, OneBitToGrayAndBackThroughAPaletteObject) {
    TestBitmap page(shape(4, 2, 1, ORDER_BGR));
    ASSERT_EQ(SetBitmapColors(page.get(), 0, 2, kWhiteBlack), 2);
    page.fill({0, 1, 1, 0, 1, 0, 0, 0});
    const std::vector<uint64_t> start = page.values();
    PaletteHandle palette = nullptr;
    // Taken before the page goes to 8 bits, since that conversion replaces the white, black
    // palette with gray levels.
    ASSERT_EQ(CreateBitmapPaletteHandle(page.get(), &palette), SUCCESS);
    ASSERT_EQ(ConvertBitmapColorRes(page.get(), page.get(), kSize, 8, KERNEL_CONVERT_BGR, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(page->BitsPerPixel, 8);
    EXPECT_TRUE(IsGrayBitmap(page.get()));
    EXPECT_EQ(page.values(), (std::vector<uint64_t>{255, 0, 0, 255, 0, 255, 255, 255}));
    // The object stands in for the RGBQUAD table, which is null here. With white at entry 0 again,
    // 255 maps back to 0 and the starting bits return.
    ASSERT_EQ(ConvertBitmapColorRes(page.get(), page.get(), kSize, 1, KERNEL_CONVERT_USE_PALETTE, nullptr, palette, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(page.values(), start);
    RGBQUAD p[2];
    ASSERT_EQ(GetBitmapColors(page.get(), 0, 2, p), 2);
    EXPECT_EQ(p[0].rgbBlue, 255) << "the palette it had before";
    RGBQUAD held[2];
    EXPECT_EQ(GetPaletteHandleEntries(palette, 0, 2, held), 2);
    // Two entries from position 1 would run past the two in the object; the request is refused,
    // not shortened.
    EXPECT_EQ(GetPaletteHandleEntries(palette, 1, 2, held), ERR_INVALID_PARAMETER);
    DeletePaletteHandle(palette);
}

TEST_P(Convert, TwentyFourBitsInEitherOrderFromGrayAndPaletteData) {
    TestBitmap gray(shape(2, 1, 16));
    gray->HighBit = 11;
    gray.fill({4095, 2048});
    TestBitmap out;
    ASSERT_EQ(ConvertBitmapColorRes(out.get(), gray.get(), kSize, 24, 0, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(out->Order, ORDER_RGB);
    // Twelve significant bits shrink to eight, 2048 to 0x80, and the level is repeated in all
    // three components.
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{0xFFFFFF, 0x808080}));
    EXPECT_EQ(gray.values(), (std::vector<uint64_t>{4095, 2048})) << "the source is left alone";
    EXPECT_EQ(gray->BitsPerPixel, 16);

    TestBitmap palette(shape(2, 1, 4, ORDER_BGR));
    // Entry 0 is blue 0x10, green 0x20, red 0x30. Its luminance, 0.299 * 48 + 0.587 * 32 + 0.114 *
    // 16 = 34.96, gives the 35 expected further down.
    const RGBQUAD entries[2] = {{0x10, 0x20, 0x30, 0}, {0xFF, 0, 0, 0}};
    ASSERT_EQ(SetBitmapColors(palette.get(), 0, 2, entries), 2);
    palette.fill({0, 1});
    ASSERT_EQ(ConvertBitmapColorRes(palette.get(), palette.get(), kSize, 24, KERNEL_CONVERT_BGR, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(palette->Order, ORDER_BGR);
    EXPECT_EQ(palette.values(), (std::vector<uint64_t>{0x302010, 0x0000FF})) << "blue in the first byte";
    ASSERT_EQ(ConvertBitmapColorRes(palette.get(), palette.get(), kSize, 8, 0, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(palette.values(), (std::vector<uint64_t>{35, 29}));

    TestBitmap deep(shape(3, 1, 48, ORDER_BGR));
    deep.fill({0xFFFF00000000ull, 0x000080000000ull, 0xFFFFFFFFFFFFull});  // red, half green, white
    ASSERT_EQ(ConvertBitmapColorRes(deep.get(), deep.get(), kSize, 8, 0, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(deep.values(), (std::vector<uint64_t>{76, 75, 255})) << "luminance of the 16-bit components";
    EXPECT_TRUE(IsGrayBitmap(deep.get()));
}

// A pixel turned dark passes on its whole level as error, one turned light its level minus 255, so
// 144 passes on -111. Shares that would fall outside the bitmap are dropped.
TEST_P(Convert, ErrorDiffusionPassesSevenSixteenthsRightAndTheRestDown) {
    TestBitmap b(shape(4, 2, 8));
    b.fill({100});
    // The last two pixels of row 1 in full: 100 + (-111 + 5 * 51 + 3 * 122 - 7 * 126 + 8) / 16,
    // rounded down, is 77; 100 + (51 + 5 * 122 + 7 * 77 + 8) / 16 is 175.
    ASSERT_EQ(ConvertBitmapColorRes(b.get(), b.get(), sizeof(BitmapHandle), 1, KERNEL_CONVERT_DITHER, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
    // Row 0: 100 dark (error 100); 100 + 700/16 = 144 light (-111); 100 - 769/16 -> 51 dark;
    // 100 + 365/16 -> 122 dark. Row 1 receives 3/16 below left, 5/16 below, 1/16 below right:
    // 100 + (5 * 100 + 3 * -111 + 8) / 16 = 110 dark; 100 + (100 - 555 + 153 + 7 * 110 + 8) / 16
    // = 129 light; 77 dark; 175 light.
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 1, 0, 0, 0, 1, 0, 1}));
}

TEST_P(Convert, ErrorDiffusionKeepsTheMeanLevel) {
    for (int level : {0, 64, 128, 200, 255}) {
        TestBitmap b(shape(32, 32, 8));
        b.fill({static_cast<uint64_t>(level)});
        ASSERT_EQ(ConvertBitmapColorRes(b.get(), b.get(), kSize, 1, KERNEL_CONVERT_DITHER, nullptr, nullptr, 0, nullptr, nullptr), SUCCESS);
        int light = 0;
        for (uint64_t v : b.values()) light += static_cast<int>(v);
        // Of 1024 pixels, level / 255 should be light: 257 for level 64, 803 for level 200. The 12
        // leave room for error lost at the edges.
        EXPECT_NEAR(light, level * 1024 / 255, 12) << "level " << level;
    }
}

// Without a callback, addressable pixels of more than 8 bits become their 8-bit lightness over
// their own rows; with one, on a new store. Both give the same bytes (padding included) and the
// same record, for every depth and form that narrows, on both builds of the vector code.
TEST(ConvertInPlace, EightBitGrayOverItsOwnRowsEqualsTheConversionOnANewStore) {
    struct Case {
        const char* name;
        int bits, order, highBit;
        bool isSigned;
        int lut;  // 0 none, 1 a gray window over bits 0..15 (computed), 2 a coloured table over 0..11
    };
    const Case cases[] = {
        {"packed 12", 12, ORDER_GRAY, -1, false, 0},
        {"packed 12, signed", 12, ORDER_GRAY, -1, true, 0},
        {"packed 12, coloured table", 12, ORDER_GRAY, -1, false, 2},
        {"16, HighBit 11", 16, ORDER_GRAY, 11, false, 0},
        {"16, signed", 16, ORDER_GRAY, -1, true, 0},
        {"16, gray window", 16, ORDER_GRAY, -1, false, 1},
        {"16, coloured table", 16, ORDER_GRAY, -1, false, 2},
        {"24", 24, ORDER_BGR, -1, false, 0},
        {"32", 32, ORDER_RGB, -1, false, 0},
        {"48", 48, ORDER_BGR, -1, false, 0},
        {"64", 64, ORDER_BGR, -1, false, 0},
    };
    std::vector<RGBQUAD> window(65536), coloured(4096);
    for (size_t v = 0; v < window.size(); ++v) {
        // Levels up to 20000 are black and those from 45000 white; between them 32500 gives 12500
        // * 255 / 25000 = 127.
        const auto g = static_cast<uint8_t>(std::clamp((static_cast<int>(v) - 20000) * 255 / 25000, 0, 255));
        window[v] = RGBQUAD{g, g, g, 0};
    }
    // The components grow at different rates, so the entries are coloured: entry 300, cut to
    // bytes, is blue 44, green 18, red 52.
    for (size_t v = 0; v < coloured.size(); ++v)
        coloured[v] = RGBQUAD{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 4), static_cast<uint8_t>(v * 7), 0};
    Rng rng(23);
    for (const Case& c : cases) {
        // Odd widths make packed 12-bit rows end in the middle of a byte: 5 pixels take 60 bits,
        // or 7.5 bytes.
        for (int width : {1, 5, 37}) {
            SCOPED_TRACE(testing::Message() << c.name << ", width " << width);
            const int height = 4;
            std::vector<uint64_t> values;
            for (int i = 0; i < width * height; ++i) {
                const uint64_t r = (uint64_t{rng.next()} << 32) | rng.next();
                // Shifting a 64-bit 1 by 64 places is undefined, so 64-bit pixels take r whole.
                values.push_back(c.bits == 64 ? r : r & ((uint64_t{1} << c.bits) - 1));
            }
            // A failed ASSERT in here returns from the lambda, not from the test body.
            on_both_paths([&] {
                TestBitmap narrowed({width, height, c.bits, c.order}), copied({width, height, c.bits, c.order});
                for (TestBitmap* b : {&narrowed, &copied}) {
                    b->fill(values);
                    (*b)->HighBit = c.highBit;
                    if (c.isSigned) (*b)->Flags |= BITMAP_SIGNED;
                    if (c.lut == 1) {
                        ASSERT_EQ(SetBitmapLut(b->get(), 0, 15, window.data(), 65536, 1), SUCCESS);
                    } else if (c.lut == 2) {
                        ASSERT_EQ(SetBitmapLut(b->get(), 0, 11, coloured.data(), 4096, 1), SUCCESS);
                    }
                    attach_rects(b->get(), {{0, 1, 1, 2}});
                }
                ASSERT_EQ(ConvertToGrayscale(narrowed.get(), 8), SUCCESS);
                {
                    // The callback is in force while this object lives, and the block ends it
                    // after the second conversion. The first conversion has to run before it
                    // exists; otherwise both would use a new store and the comparison would prove
                    // nothing.
                    ContinuingCallback callback;
                    ASSERT_EQ(ConvertToGrayscale(copied.get(), 8), SUCCESS);
                }
                EXPECT_EQ(narrowed.bytes(), copied.bytes());
                const BitmapHandle &n = *narrowed, &k = *copied;
                EXPECT_EQ(n.BitsPerPixel, 8);
                EXPECT_EQ(n.BytesPerLine, k.BytesPerLine);
                EXPECT_EQ(n.Order, k.Order);
                EXPECT_EQ(n.Flags, k.Flags);
                EXPECT_EQ(std::vector<int32_t>({n.LowBit, n.HighBit, n.PaintLowBit, n.PaintHighBit, n.MinVal, n.MaxVal}),
                          std::vector<int32_t>({k.LowBit, k.HighBit, k.PaintLowBit, k.PaintHighBit, k.MinVal, k.MaxVal}));
                ASSERT_EQ(n.ColorCount, 256);
                ASSERT_NE(n.Palette, nullptr);
                EXPECT_EQ(std::memcmp(n.Palette, k.Palette, 256 * sizeof(RGBQUAD)), 0);
                EXPECT_EQ(n.Lut, nullptr);
                EXPECT_EQ(n.LutLength, 0u);
                EXPECT_TRUE(BitmapHasRegion(narrowed.get()));
            });
        }
    }
}

TEST(ConvertErrors, RefusesBadInput) {
    TestBitmap b({4, 4, 8});
    EXPECT_EQ(ConvertToGrayscale(nullptr, 8), ERR_POINTER_NULL);
    EXPECT_EQ(ConvertToGrayscale(b.get(), 10), ERR_INVALID_BITS_PER_PIXEL);
    EXPECT_EQ(ConvertBitmapColorRes(nullptr, b.get(), kSize, 1, 0, nullptr, nullptr, 0, nullptr, nullptr), ERR_POINTER_NULL);
    EXPECT_EQ(ConvertBitmapColorRes(b.get(), b.get(), kSize + 1, 1, 0, nullptr, nullptr, 0, nullptr, nullptr), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(ConvertBitmapColorRes(b.get(), b.get(), kSize, 4, 0, nullptr, nullptr, 0, nullptr, nullptr), ERR_INVALID_BITS_PER_PIXEL);
    EXPECT_EQ(ConvertBitmapColorRes(b.get(), b.get(), kSize, 1, 0x10, nullptr, nullptr, 0, nullptr, nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(ConvertBitmapColorRes(b.get(), b.get(), kSize, 1, 0x101, kWhiteBlack, nullptr, 0, nullptr, nullptr), ERR_INVALID_PARAMETER);
    EXPECT_EQ(ConvertBitmapColorRes(b.get(), b.get(), kSize, 1, KERNEL_CONVERT_USE_PALETTE, nullptr, nullptr, 0, nullptr, nullptr), ERR_INVALID_PARAMETER);
    TestBitmap empty;
    EXPECT_EQ(ConvertToGrayscale(empty.get(), 8), ERR_NO_BITMAP);
    EXPECT_EQ(ConvertBitmapColorRes(empty.get(), empty.get(), kSize, 1, 0, nullptr, nullptr, 0, nullptr, nullptr), ERR_NO_BITMAP);
    // The non-null start value is a marker: it shows that the failed call sets the handle to null.
    PaletteHandle palette = reinterpret_cast<PaletteHandle>(1);
    EXPECT_EQ(CreateBitmapPaletteHandle(empty.get(), &palette), ERR_NO_BITMAP);
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(CreateBitmapPaletteHandle(b.get(), nullptr), ERR_POINTER_NULL);
    // This bitmap has pixels but, at 24 bits, no palette, and gets the same error as an empty one.
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    EXPECT_EQ(CreateBitmapPaletteHandle(colour.get(), &palette), ERR_NO_BITMAP);
    EXPECT_EQ(b->BitsPerPixel, 8);
}

// A stop counts like a failure here: the old pixels and the region must still be there, with no
// rows left half converted.
TEST(ConvertSweeps, FailuresAndStopsLeaveTheBitmapAsItWas) {
    struct State {
        TestBitmap b;
        std::vector<uint64_t> values;
        State(int bits, int order, int kind) : b({9, 6, bits, order, kind}) {
            b.fill(ramp(54, 5, 41, bits));
            attach_rects(b.get(), {{1, 1, 4, 4}});
            values = b.values();
        }
    };
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        auto unchanged = [](State& s, int) {
            EXPECT_EQ(s.b.values(), s.values);
            EXPECT_TRUE(BitmapHasRegion(s.b.get()));
        };
        auto gray = [&] { return std::make_unique<State>(24, ORDER_BGR, kind); };
        auto toGray = [](State& s) { return ConvertToGrayscale(s.b.get(), 12); };
        alloc_failure_sweep(gray, toGray, unchanged);
        stop_sweep(gray, toGray, unchanged);
        // To 8 bits: over the bitmap's own rows without a callback, on a new store with one.
        auto deep = [&] { return std::make_unique<State>(16, ORDER_GRAY, kind); };
        // Samples narrowed over their own rows cannot be brought back, so whatever can fail in
        // that form has to happen before the first row is overwritten.
        auto toEight = [](State& s) { return ConvertToGrayscale(s.b.get(), 8); };
        alloc_failure_sweep(deep, toEight, unchanged);
        stop_sweep(deep, toEight, unchanged);
        auto eight = [&] { return std::make_unique<State>(8, ORDER_GRAY, kind); };
        auto toBits = [](State& s) {
            return ConvertBitmapColorRes(s.b.get(), s.b.get(), kSize, 1, KERNEL_CONVERT_DITHER, nullptr, nullptr, 0, nullptr, nullptr);
        };
        alloc_failure_sweep(eight, toBits, unchanged);
        stop_sweep(eight, toBits, unchanged);
        auto page = [&] { return std::make_unique<State>(1, ORDER_BGR, kind); };
        auto palette = [](State& s) {
            PaletteHandle p = nullptr;
            // rc is kept so that the sweep sees the result of creating the object, while the
            // handle is released on success and failure alike.
            const int rc = CreateBitmapPaletteHandle(s.b.get(), &p);
            DeletePaletteHandle(p);
            return rc;
        };
        alloc_failure_sweep(page, palette, unchanged);
    }
}

}  // namespace
}  // namespace qimg::test
