// SPDX-License-Identifier: Apache-2.0
// Services on pixel lightness: thresholds inside the region, histograms, the normal form of
// 1-bit pages and of gray contrast, the bit-count table.
#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Runs the lightness services on small bitmaps whose results can be worked out by hand. The
// parameterized tests build their bitmaps through shape() and repeat for the memory kinds of the
// suite, so the way rows are stored must not change a result. Attached rectangles then show which
// pixels a call may count or write. The sweeps at the end make the same calls fail or stop
// part-way and compare the bitmap with the values saved at setup, with a looser rule for a stopped
// threshold.
const RGBQUAD kWhiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
constexpr COLORREF kWhite = 0xFFFFFF;

class Levels : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Levels);

TEST_P(Levels, ThresholdMakesTwoColoursInsideTheRegion) {
    TestBitmap b(shape(4, 2, 8));
    b.fill({0, 127, 128, 255, 10, 200, 130, 90});
    attach_rects(b.get(), {{0, 0, 4, 1}});
    // Levels within 128 to 255 take the first colour and the rest take the second, so swapping the
    // two colours gives the inverse form used below.
    ASSERT_EQ(UtilThresholdBitmap(b.get(), 128, 255, kWhite, 0, 0), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 0, 255, 255, 10, 200, 130, 90}))
        << "darker than 128 black, the rest white; the second row is outside the region";

    // The inverse form: light pixels black, dark ones white.
    TestBitmap c(shape(3, 1, 24, ORDER_BGR));
    // Pure green must reach lightness 150 to turn black. With the common weight 0.587 it comes to
    // 149.7, so it passes when rounded but not when cut off. The gray 0x808080 is 128 and stays
    // below the range.
    c.fill({0x00FF00, 0x000010, 0x808080});
    ASSERT_EQ(UtilThresholdBitmap(c.get(), 150, 255, 0, kWhite, 0), SUCCESS);
    EXPECT_EQ(c.values(), (std::vector<uint64_t>{0x000000, 0xFFFFFF, 0xFFFFFF}));

    // 16-bit gray compares its levels scaled to 0..255 and writes full-range levels.
    TestBitmap g(shape(3, 1, 16));
    // HighBit 11 makes 4095 the full level although the sample has 16 bits, so white is written as
    // 4095 and not 65535.
    g->HighBit = 11;
    g.fill({4095, 2056, 2040});  // lightness 255, 128, 127
    ASSERT_EQ(UtilThresholdBitmap(g.get(), 128, 255, kWhite, 0, 0), SUCCESS);
    EXPECT_EQ(g.values(), (std::vector<uint64_t>{4095, 4095, 0}));

    // A white, black 1-bit page takes the entry nearest each colour.
    TestBitmap page(shape(2, 1, 1, ORDER_BGR));
    // The palette puts white at entry 0 and black at entry 1, so the results are indexes, not
    // levels: pixel 1 is black, falls within 0 to 100 and becomes white, index 0, while pixel 0
    // becomes black, index 1.
    ASSERT_EQ(SetBitmapColors(page.get(), 0, 2, kWhiteBlack), 2);
    page.fill({0, 1});
    ASSERT_EQ(UtilThresholdBitmap(page.get(), 0, 100, kWhite, 0, 0), SUCCESS);
    EXPECT_EQ(page.values(), (std::vector<uint64_t>{1, 0})) << "black pixels (lightness 0) became white";
}

TEST_P(Levels, HistogramCountsLightnessInsideTheRegion) {
    TestBitmap b(shape(4, 3, 8));
    b.fill({5, 5, 7, 255, 0, 0, 0, 5, 9, 9, 9, 9});
    uint64_t h[256];
    ASSERT_EQ(GetGrayHistogram(b.get(), h, 256), SUCCESS);
    EXPECT_EQ(h[5], 3u);
    EXPECT_EQ(h[0], 3u);
    EXPECT_EQ(h[9], 4u);
    EXPECT_EQ(h[255], 1u);
    EXPECT_EQ(h[7], 1u);
    // The rectangle keeps columns 0 and 1 of the lower two rows: two 0s and two 9s. The array
    // still holds the first counts, so h[5] going from 3 to 0 shows that the call clears it before
    // counting.
    attach_rects(b.get(), {{0, 1, 2, 3}});
    ASSERT_EQ(GetGrayHistogram(b.get(), h, 256), SUCCESS);
    EXPECT_EQ(h[0], 2u);
    EXPECT_EQ(h[9], 2u);
    EXPECT_EQ(h[5], 0u);

    TestBitmap page(shape(10, 2, 1, ORDER_BGR));  // black, white
    // The four values repeat across the row end without starting again: zeros fall on pixels 0, 4,
    // 8, 12 and 16, which gives 5 black and 15 white.
    page.fill({0, 1, 1, 1});
    ASSERT_EQ(GetGrayHistogram(page.get(), h, 256), SUCCESS);
    EXPECT_EQ(h[0], 5u);
    EXPECT_EQ(h[255], 15u);
}

// Flat runs are counted eight pixels at a time: rows of runs and seeded levels against a
// count pixel by pixel.
TEST_P(Levels, HistogramOfFlatRunsAndNoise) {
    const int w = 101, h = 4;
    TestBitmap b(shape(w, h, 8));
    Rng rng(256);
    std::vector<uint64_t> levels;
    // Each 37 pixels begin with a run of 20 equal ones, alternately 0 and 255, followed by 17
    // random levels. Neither 37 nor the width 101 is a multiple of eight, so runs start at
    // shifting offsets and each row ends with 5 pixels beyond its last group of eight.
    for (int i = 0; i < w * h; ++i) levels.push_back(i % 37 < 20 ? (i / 37) % 2 * 255 : static_cast<uint64_t>(rng.uniform(0, 255)));
    b.fill(levels);
    uint64_t got[256], want[256] = {};
    for (uint64_t v : levels) ++want[v];
    ASSERT_EQ(GetGrayHistogram(b.get(), got, 256), SUCCESS);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(got[v], want[v]) << v;
}

TEST_P(Levels, NormalFormOfOneBitPagesKeepsTheirLook) {
    TestBitmap page(shape(9, 2, 1, ORDER_BGR));  // black, white
    page.fill({0, 1, 1});
    // The normal form has white at entry 0 and black at entry 1. Bits and palette must change
    // together: inverting just one of them would turn the page into its negative.
    ASSERT_EQ(UtilNormalizeBitmap(page.get()), SUCCESS);
    EXPECT_EQ(page.values(), (std::vector<uint64_t>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}))
        << "ink in set bits";
    RGBQUAD p[2];
    ASSERT_EQ(GetBitmapColors(page.get(), 0, 2, p), 2);
    EXPECT_EQ(p[0].rgbRed, 255);
    EXPECT_EQ(p[1].rgbRed, 0);
    const std::vector<uint64_t> normal = page.values();
    // A second call must recognize the palette order and leave the bits alone rather than invert
    // them again.
    ASSERT_EQ(UtilNormalizeBitmap(page.get()), SUCCESS);
    EXPECT_EQ(page.values(), normal) << "already normal";
}

TEST_P(Levels, NormalFormOfGrayStretchesTheContrast) {
    TestBitmap b(shape(3, 1, 12));
    // The range 1000 to 3000 is stretched to 0 to 4095. The middle level gives 1000 * 4095 / 2000
    // = 2047.5, which must round up to 2048.
    b.fill({1000, 2000, 3000});
    ASSERT_EQ(UtilNormalizeBitmap(b.get()), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 2048, 4095}));
    EXPECT_EQ(b->MaxVal, 4095);

    TestBitmap s(shape(3, 1, 16));
    s->Flags |= BITMAP_SIGNED;
    // Signed samples stretch to -32768 to 32767. Zero lies 10 of 20 steps up, at 32767.5, which
    // rounds to 32768 and so lands on 0 again.
    s.fill({twos(-10, 16), twos(0, 16), twos(10, 16)});
    ASSERT_EQ(UtilNormalizeBitmap(s.get()), SUCCESS);
    EXPECT_EQ(s.values(), (std::vector<uint64_t>{twos(-32768, 16), twos(0, 16), twos(32767, 16)}));
    EXPECT_EQ(s->MinVal, -32768);

    TestBitmap flat(shape(2, 2, 8));
    // Equal pixels leave a range of zero to divide by, so a flat image has to keep its level.
    flat.fill({7});
    ASSERT_EQ(UtilNormalizeBitmap(flat.get()), SUCCESS);
    EXPECT_EQ(flat.values(), (std::vector<uint64_t>{7, 7, 7, 7}));
}

TEST(LevelsErrors, RefusesBadInput) {
    TestBitmap b({4, 4, 8});
    uint64_t h[256];
    EXPECT_EQ(UtilThresholdBitmap(nullptr, 0, 255, 0, 0, 0), ERR_POINTER_NULL);
    EXPECT_EQ(UtilThresholdBitmap(b.get(), 200, 100, 0, 0, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtilThresholdBitmap(b.get(), 0, 256, 0, 0, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtilThresholdBitmap(b.get(), 0, 255, 0, 0, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(GetGrayHistogram(b.get(), nullptr, 256), ERR_POINTER_NULL);
    EXPECT_EQ(GetGrayHistogram(b.get(), h, 255), ERR_INVALID_PARAMETER);
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    EXPECT_EQ(UtilNormalizeBitmap(colour.get()), ERR_INVALID_BITS_PER_PIXEL);
    TestBitmap empty;
    EXPECT_EQ(UtilNormalizeBitmap(empty.get()), ERR_NO_BITMAP);
    EXPECT_EQ(GetGrayHistogram(empty.get(), h, 256), ERR_NO_BITMAP);
    b->StructSize -= 1;
    EXPECT_EQ(UtilThresholdBitmap(b.get(), 0, 255, 0, 0, 0), ERR_WRONG_STRUCT_SIZE);
    b->StructSize += 1;
}

TEST(BitCountTable, CountsTheSetBitsOfEveryByte) {
    const uint8_t* t = GetBitCountTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[0xFF], 8);
    EXPECT_EQ(t[0x81], 2);
    // Going from i to 2 * i + 1 appends a set bit, so the count grows by one: 5 is binary 101 with
    // two set bits, and 11 is 1011 with three.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(t[2 * i + 1], t[i] + 1) << i;
}

TEST(LevelsSweeps, FailuresAndStopsAsDocumented) {
    struct State {
        TestBitmap b;
        std::vector<uint64_t> values;
        State(int bits, int order, int kind) : b({9, 6, bits, order, kind}) {
            b.fill(ramp(54, 5, 29, bits));
            attach_rects(b.get(), {{1, 1, 7, 5}});
            values = b.values();
        }
    };
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        auto unchanged = [](State& s, int) { EXPECT_EQ(s.b.values(), s.values); };
        auto gray = [&] { return std::make_unique<State>(8, ORDER_GRAY, kind); };
        auto threshold = [](State& s) { return UtilThresholdBitmap(s.b.get(), 100, 255, kWhite, 0, 0); };
        alloc_failure_sweep(gray, threshold, unchanged);
        // A stopped threshold may leave some pixels written and others not, so each one is either
        // its old value or one of the two new levels. After a failed allocation, by contrast,
        // nothing may have changed.
        stop_sweep(gray, threshold, [](State& s, int) {
            std::vector<uint64_t> v = s.b.values();
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i] != s.values[i]) {
                    EXPECT_TRUE(v[i] == 0 || v[i] == 255) << "a pixel written as a threshold";
                }
            }
        });
        uint64_t h[256];
        auto histogram = [&](State& s) { return GetGrayHistogram(s.b.get(), h, 256); };
        alloc_failure_sweep(gray, histogram, unchanged);
        stop_sweep(gray, histogram, unchanged);
        auto twelve = [&] { return std::make_unique<State>(12, ORDER_GRAY, kind); };
        auto normalize = [](State& s) { return UtilNormalizeBitmap(s.b.get()); };
        alloc_failure_sweep(twelve, normalize, unchanged);
        stop_sweep(twelve, normalize, unchanged);
        // This page starts with black at entry 0, so normalizing it has real work to do, and a
        // stop must still leave the old bits.
        auto page = [&] { return std::make_unique<State>(1, ORDER_BGR, kind); };
        alloc_failure_sweep(page, normalize, unchanged);
        stop_sweep(page, normalize, unchanged);
    }
}

}  // namespace
}  // namespace qimg::test
