// SPDX-License-Identifier: Apache-2.0
// Combining bitmaps: copies with offsets (a bitmap with itself too), sums and differences per
// component, AND and OR of 1-bit pages, clipping, and the region limit.
#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks CombineBitmaps, which merges a rectangle of a source bitmap into a destination under an
// operation code, by filling small bitmaps with known pixels and comparing the destination
// afterwards. The parameterised tests run over the fixture's memory kinds, while the sweep loops
// over two kinds itself. Several tests pass one bitmap as both source and destination, so the
// result has to come from the pixels as they were before the call. Destination pixels outside the
// rectangle, or without a source pixel, must keep their value.
class Combine : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Combine);

// Source and destination overlap, so the copy must not read pixels it has already written. A plain
// left-to-right copy one column right would spread start[0] over the whole first row.
TEST_P(Combine, CopiesABitmapOntoItselfShifted) {
    for (int bits : {1, 4, 8, 12, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const int order = bits >= 12 && bits <= 16 ? ORDER_GRAY : ORDER_BGR;
        TestBitmap b(shape(5, 2, bits, order));
        const uint64_t top = bits == 1 ? 1 : (uint64_t{1} << bits) - 1;
        const std::vector<uint64_t> start = {1 % (top + 1), 0, top, 0, 1 % (top + 1), top, top, 0, 0, top};
        b.fill(start);
        ASSERT_EQ(CombineBitmaps(b.get(), 1, 0, 5, 2, b.get(), 0, 0, COMBINE_COPY), SUCCESS);
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{start[0], start[0], start[1], start[2], start[3],
                                                     start[5], start[5], start[6], start[7], start[8]}))
            << "one column right, the first kept";
        b.fill(start);
        // Reading from (1, 1) leaves four columns and one row: start[6] to start[9] land in row 0.
        // Column 4 and row 1 would need source pixels outside the bitmap.
        ASSERT_EQ(CombineBitmaps(b.get(), 0, 0, 5, 2, b.get(), 1, 1, COMBINE_COPY), SUCCESS);
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{start[6], start[7], start[8], start[9], start[4],
                                                     start[5], start[6], start[7], start[8], start[9]}))
            << "up and left: pixels without a source stay";
    }
}

TEST_P(Combine, OrAndAndOfOneBitPages) {
    TestBitmap a(shape(12, 1, 1, ORDER_BGR)), b(shape(12, 1, 1, ORDER_BGR));
    a.fill({1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1});
    b.fill({1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1});
    ASSERT_EQ(CombineBitmaps(a.get(), 0, 0, 12, 1, b.get(), 0, 0, COMBINE_OR), SUCCESS);
    EXPECT_EQ(a.values(), (std::vector<uint64_t>{1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1}));
    ASSERT_EQ(CombineBitmaps(a.get(), 0, 0, 12, 1, b.get(), 0, 0, COMBINE_AND), SUCCESS);
    EXPECT_EQ(a.values(), b.values());
    // Thickening a page by one column: OR with itself shifted right.
    TestBitmap page(shape(6, 1, 1, ORDER_BGR));
    page.fill({0, 1, 0, 0, 1, 0});
    // Each pixel is joined with the old value of its left neighbour. Reading results already
    // written would carry the 1 in column 1 to the end: 0, 1, 1, 1, 1, 1.
    ASSERT_EQ(CombineBitmaps(page.get(), 1, 0, 6, 1, page.get(), 0, 0, COMBINE_OR), SUCCESS);
    EXPECT_EQ(page.values(), (std::vector<uint64_t>{0, 1, 1, 0, 1, 1}));
}

TEST_P(Combine, OneBitSpansAtAnyBitOffsetMatchPixelByPixel) {
    Rng rng(7);
    const int ops[3] = {COMBINE_COPY, COMBINE_AND, COMBINE_OR};
    for (int round = 0; round < 40; ++round) {
        const int dw = rng.uniform(1, 70), sw = rng.uniform(1, 70);
        TestBitmap d(shape(dw, 2, 1, ORDER_BGR)), s(shape(sw, 2, 1, ORDER_BGR));
        std::vector<uint64_t> dv, sv;
        for (int i = 0; i < 2 * dw; ++i) dv.push_back(rng.next() & 1);
        for (int i = 0; i < 2 * sw; ++i) sv.push_back(rng.next() & 1);
        d.fill(dv);
        s.fill(sv);
        // x and sx can be negative, and w can be 0 or run past both bitmaps; the call must still
        // return SUCCESS.
        const int x = rng.uniform(-10, dw), w = rng.uniform(0, 80), sx = rng.uniform(-5, sw);
        const int op = ops[round % 3];
        ASSERT_EQ(CombineBitmaps(d.get(), x, 0, w, 2, s.get(), sx, 0, op), SUCCESS);
        for (int yy = 0; yy < 2; ++yy)
            for (int xx = 0; xx < dw; ++xx) {
                uint64_t want = dv[yy * dw + xx];
                // Clipping must not shift the pairing of pixels: with x = -3 and sx = 2,
                // destination column 0 reads source column 0 + 3 + 2 = 5.
                const int from = xx - x + sx;
                if (xx >= x && xx < x + w && from >= 0 && from < sw) {
                    const uint64_t src = sv[yy * sw + from];
                    want = op == COMBINE_COPY ? src : op == COMBINE_AND ? (want & src) : (want | src);
                }
                ASSERT_EQ(d.at(xx, yy), want) << "round " << round << ", pixel " << xx << "," << yy;
            }
    }
}

TEST_P(Combine, SumsAndDifferencesPerComponent) {
    // highBit is set on the destination alone. With 11 in a 16-bit sample the ceiling is 4095, so
    // 4000 + 200 ends there; -1 leaves the full depth.
    struct Case { const char* name; int bits; int order; int highBit; int op; std::vector<uint64_t> d, s, out; };
    // Components must not carry into each other: in 0x10F080 + 0x0120A0, 10 + 01 is 11, while F0 +
    // 20 and 80 + A0 each stop at FF. EXCESS is source minus destination, stopped at 0: 30 over
    // 100 gives 0, 80 over 50 gives 30.
    const std::vector<Case> cases = {
        {"add saturates", 8, ORDER_GRAY, -1, COMBINE_ADD, {100, 200}, {100, 100}, {200, 255}},
        {"subtract stops at 0", 8, ORDER_GRAY, -1, COMBINE_SUBTRACT, {100, 50}, {30, 80}, {70, 0}},
        {"difference", 8, ORDER_GRAY, -1, COMBINE_DIFFERENCE, {100, 50}, {30, 80}, {70, 30}},
        {"excess of the source", 8, ORDER_GRAY, -1, COMBINE_EXCESS, {100, 50}, {30, 80}, {0, 30}},
        {"significant bits", 16, ORDER_GRAY, 11, COMBINE_ADD, {4000, 10}, {200, 20}, {4095, 30}},
        {"packed 12 bits", 12, ORDER_GRAY, -1, COMBINE_DIFFERENCE, {4095, 7}, {1, 9}, {4094, 2}},
        {"colour components", 24, ORDER_BGR, -1, COMBINE_ADD, {0x10F080, 0}, {0x0120A0, 5}, {0x11FFFF, 5}},
        {"48-bit components", 48, ORDER_BGR, -1, COMBINE_SUBTRACT, {0x000100020003ull, 0}, {0x000200010001ull, 0}, {0x000000010002ull, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap d(shape(2, 1, c.bits, c.order)), s(shape(2, 1, c.bits, c.order));
        d->HighBit = c.highBit;
        d.fill(c.d);
        s.fill(c.s);
        ASSERT_EQ(CombineBitmaps(d.get(), 0, 0, 2, 1, s.get(), 0, 0, c.op), SUCCESS);
        EXPECT_EQ(d.values(), c.out);
        EXPECT_EQ(s.values(), c.s);
    }
}

// With A the target and E the start, up becomes max(A - E, 0) and down max(E - A, 0). E + up is
// the larger of the two, so the sum cannot saturate, and taking down away leaves A. For A = 10 and
// E = 30: 30 + 0 - 20 = 10.
TEST_P(Combine, TheTwoExcessesRebuildTheImage) {
    for (int bits : {8, 16, 48}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const int order = bits == 48 ? ORDER_BGR : ORDER_GRAY;
        Rng rng(static_cast<uint64_t>(bits));
        std::vector<uint64_t> a, e;
        for (int i = 0; i < 30; ++i) {
            a.push_back(rng.next() & ((uint64_t{1} << bits) - 1));
            e.push_back(rng.next() & ((uint64_t{1} << bits) - 1));
        }
        TestBitmap image(shape(6, 5, bits, order)), original(shape(6, 5, bits, order));
        TestBitmap up(shape(6, 5, bits, order)), down(shape(6, 5, bits, order));
        image.fill(e);
        original.fill(a);
        up.fill(e);
        down.fill(a);
        ASSERT_EQ(CombineBitmaps(up.get(), 0, 0, 6, 5, original.get(), 0, 0, COMBINE_EXCESS), SUCCESS);  // A over E
        // Has to run while image still holds E; the next call overwrites it.
        ASSERT_EQ(CombineBitmaps(down.get(), 0, 0, 6, 5, image.get(), 0, 0, COMBINE_EXCESS), SUCCESS);   // E over A
        ASSERT_EQ(CombineBitmaps(image.get(), 0, 0, 6, 5, up.get(), 0, 0, COMBINE_ADD), SUCCESS);
        ASSERT_EQ(CombineBitmaps(image.get(), 0, 0, 6, 5, down.get(), 0, 0, COMBINE_SUBTRACT), SUCCESS);
        EXPECT_EQ(image.values(), a);
    }
}

TEST_P(Combine, ClipsAndKeepsToTheRegionWhenAsked) {
    TestBitmap d(shape(4, 3, 8)), s(shape(2, 2, 8));
    d.fill({0});
    s.fill({1, 2, 3, 4});
    ASSERT_EQ(CombineBitmaps(d.get(), 3, 2, 10, 10, s.get(), 0, 0, COMBINE_COPY), SUCCESS);
    EXPECT_EQ(d.values(), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // The source moves with the rectangle: pixel (0, 0) takes source (1, 1), which is 4. Pixel (1,
    // 1) would need source (2, 2), past the end, and stays 0.
    ASSERT_EQ(CombineBitmaps(d.get(), -1, -1, 3, 3, s.get(), 0, 0, COMBINE_COPY), SUCCESS);
    EXPECT_EQ(d.values(), (std::vector<uint64_t>{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // The region starts at column 1, so the next call leaves 4 and 0 in column 0 and writes 2 and
    // 4 into column 1.
    attach_rects(d.get(), {{1, 0, 2, 3}});
    ASSERT_EQ(CombineBitmaps(d.get(), 0, 0, 2, 2, s.get(), 0, 0, COMBINE_COPY | COMBINE_IN_REGION), SUCCESS);
    EXPECT_EQ(d.values(), (std::vector<uint64_t>{4, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 1}));
    ASSERT_EQ(CombineBitmaps(d.get(), 0, 0, 2, 2, s.get(), 0, 0, COMBINE_COPY), SUCCESS);
    EXPECT_EQ(d.values(), (std::vector<uint64_t>{1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 1})) << "the region limits only on request";
}

TEST(CombineErrors, RefusesBadInput) {
    TestBitmap g({4, 4, 8}), c({4, 4, 24, ORDER_BGR}), p({4, 4, 1, ORDER_BGR}), s16({4, 4, 16});
    EXPECT_EQ(CombineBitmaps(nullptr, 0, 0, 1, 1, g.get(), 0, 0, COMBINE_COPY), ERR_POINTER_NULL);
    EXPECT_EQ(CombineBitmaps(g.get(), 0, 0, 1, 1, nullptr, 0, 0, COMBINE_COPY), ERR_POINTER_NULL);
    EXPECT_EQ(CombineBitmaps(g.get(), 0, 0, 1, 1, c.get(), 0, 0, COMBINE_COPY), ERR_SAMPLE_FORMAT);
    EXPECT_EQ(CombineBitmaps(g.get(), 0, 0, 1, 1, g.get(), 0, 0, 0x200), ERR_INVALID_PARAMETER);
    EXPECT_EQ(CombineBitmaps(g.get(), 0, 0, -1, 1, g.get(), 0, 0, COMBINE_COPY), ERR_INVALID_PARAMETER);
    EXPECT_EQ(CombineBitmaps(p.get(), 0, 0, 1, 1, p.get(), 0, 0, COMBINE_ADD), ERR_INVALID_PARAMETER);
    // The signed flag rules out a difference but not a copy, which moves samples without computing
    // on them.
    s16->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(CombineBitmaps(s16.get(), 0, 0, 1, 1, s16.get(), 0, 0, COMBINE_DIFFERENCE), ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(CombineBitmaps(s16.get(), 0, 0, 1, 1, s16.get(), 0, 0, COMBINE_COPY), SUCCESS);
    TestBitmap empty;
    EXPECT_EQ(CombineBitmaps(empty.get(), 0, 0, 1, 1, g.get(), 0, 0, COMBINE_COPY), ERR_NO_BITMAP);
}

TEST(CombineSweeps, FailuresChangeNothingAndStopsOnlyRowsBefore) {
    struct State {
        TestBitmap b;
        std::vector<uint64_t> values;
        explicit State(int kind) : b({7, 6, 8, ORDER_GRAY, kind}) {
            b.fill(ramp(42, 1, 5, 8));
            values = b.values();
        }
    };
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        auto setup = [kind] { return std::make_unique<State>(kind); };
        // Row 0 and column 0 lie outside the rectangle. Each row written is also the source of the
        // row below, so its old pixels must be kept until that row has been summed.
        auto call = [](State& s) { return CombineBitmaps(s.b.get(), 1, 1, 7, 6, s.b.get(), 0, 0, COMBINE_ADD); };
        alloc_failure_sweep(setup, call, [](State& s, int) { EXPECT_EQ(s.b.values(), s.values); });
        stop_sweep(setup, call, [](State& s, int) {
            const std::vector<uint64_t> v = s.b.values();
            for (int x = 0; x < 7; ++x) EXPECT_EQ(v[x], s.values[x]) << "the first row is outside the rectangle";
            for (int y = 1; y < 6; ++y) {
                // Column 3 stands for its row. Row y + 1 may differ only if row y does too, so a
                // stop leaves finished rows above untouched ones.
                const bool changed = v[y * 7 + 3] != s.values[y * 7 + 3];
                const bool next = y < 5 && v[(y + 1) * 7 + 3] != s.values[(y + 1) * 7 + 3];
                EXPECT_TRUE(changed || !next) << "rows change top to bottom";
            }
        });
    }
}

}  // namespace
}  // namespace qimg::test
