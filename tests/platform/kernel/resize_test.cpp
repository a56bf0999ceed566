// SPDX-License-Identifier: Apache-2.0
// The kernel's resize engine: nearest neighbour on every depth, area averaging and the
// interpolations on sample data, 1-bit reductions that keep thin strokes, and the record
// around the new pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/resize.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

// Holds the resize engine against results worked out independently: a nearest-pixel formula,
// hand-computed averages, a block reference for 1-bit pictures, and the engine's own general or
// plain path beside its faster ones. Resizing happens in place, so tests that need the source
// again keep its values in a vector and refill the bitmap, restoring its size first where a loop
// goes on with it. The 1-bit tests draw and read pictures as text, with the dark palette entry at
// either index. The closing tests cover what the record keeps, which input is refused, and that a
// failed or stopped call changes nothing.
int nearest_index(int i, int from, int to) { return static_cast<int>((2LL * i + 1) * from / (2LL * to)); }

// A 1-bit picture from rows of '#' (dark) and '.' (light), with the dark entry at darkIndex.
void draw(TestBitmap& b, const std::vector<std::string>& art, int darkIndex) {
    // The light pixel gets the other index, 1 - darkIndex, so one text gives the same visible
    // picture under either palette order. picture() must be given the same index to read it back.
    for (int y = 0; y < static_cast<int>(art.size()); ++y)
        for (int x = 0; x < static_cast<int>(art[y].size()); ++x)
            b.set(x, y, art[y][x] == '#' ? darkIndex : 1 - darkIndex);
}
std::vector<std::string> picture(TestBitmap& b, int darkIndex) {
    std::vector<std::string> art;
    for (int y = 0; y < b->Height; ++y) {
        std::string row;
        for (int x = 0; x < b->Width; ++x) row += b.at(x, y) == static_cast<uint64_t>(darkIndex) ? '#' : '.';
        art.push_back(row);
    }
    return art;
}
// Puts the dark entry at index 1 (white, black) instead of the default black, white.
void white_first(TestBitmap& b) {
    const RGBQUAD entries[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(SetBitmapColors(b.get(), 0, 2, entries), 2);
}

// Parameterised by the memory kind, so each TEST_P below runs once for every kind. The plain TEST
// cases at the end choose their storage themselves.
class Resize : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Resize);

TEST_P(Resize, NearestNeighbourTakesThePixelUnderEachCentreAtEveryDepth) {
    struct Case { int bits; int order; };
    const Case cases[] = {{1, ORDER_BGR}, {4, ORDER_BGR}, {8, ORDER_BGR}, {8, ORDER_GRAY}, {12, ORDER_GRAY},
                          {16, ORDER_GRAY}, {24, ORDER_BGR}, {32, ORDER_BGR}, {32, ORDER_GRAY},
                          {48, ORDER_RGB}, {64, ORDER_BGR}};
    struct Size { int w, h; };
    for (const Case& c : cases) {
        // From 7 x 5 these reduce both axes, enlarge both, and keep the size.
        for (Size to : {Size{3, 2}, Size{11, 9}, Size{7, 5}}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, order " << c.order << " -> " << to.w << "x" << to.h);
            TestBitmap b(shape(7, 5, c.bits, c.order));
            Rng rng(static_cast<uint64_t>(c.bits));
            const int valueBits = c.bits > 32 ? 32 : c.bits;
            std::vector<uint64_t> start;
            // The shift binds tighter than the &, so it is the mask that moves: at 48 bits it is
            // 0xFFFFFFFF0000, keeping the upper 32 random bits in place and leaving the lower 16
            // zero. Limiting the mask to 32 bits also avoids shifting by 64.
            for (int i = 0; i < 35; ++i) start.push_back(rng.next() & ((uint64_t{1} << valueBits) - 1) << (c.bits - valueBits));
            b.fill(start);
            ASSERT_EQ(KernelResizeBitmap(b.get(), to.w, to.h, KERNEL_RESIZE_NEAREST), SUCCESS);
            ASSERT_EQ(b->Width, to.w);
            ASSERT_EQ(b->Height, to.h);
            EXPECT_EQ(b->BitsPerPixel, c.bits);
            EXPECT_EQ(b->Order, c.order);
            // Going from 7 columns to 3, nearest_index gives 7/6, 21/6 and 35/6 rounded down, so
            // columns 1, 3 and 5 are taken. For 5 rows to 2 it gives rows 1 and 3. The source is
            // stored row by row, hence the factor 7.
            for (int y = 0; y < to.h; ++y)
                for (int x = 0; x < to.w; ++x)
                    ASSERT_EQ(b.at(x, y), start[nearest_index(y, 5, to.h) * 7 + nearest_index(x, 7, to.w)])
                        << "pixel " << x << "," << y;
        }
    }
}

// 1-bit rows are gathered a new byte at a time, from a lookup of the source bits when a new
// byte reads at most 8 successive source pixels: widths around every such limit, against the
// pixel under each centre.
TEST_P(Resize, OneBitNearestNeighbourOnWideRows) {
    TestBitmap b(shape(203, 9, 1, ORDER_BGR));
    Rng rng(203);
    std::vector<uint64_t> start;
    for (int i = 0; i < 203 * 9; ++i) start.push_back(rng.next() & 1);
    // 203 * 8 / 7 is exactly 232, so 232 and 233 stand at and just past that ratio. 29 is a
    // seventh of the width, 406 its double with 405 just below, and 1624 eight times the width.
    for (int w : {1, 29, 150, 203 * 8 / 7, 203 * 8 / 7 + 1, 405, 406, 409, 1019, 1624}) {
        SCOPED_TRACE(testing::Message() << "203 -> " << w);
        b.fill(start);
        ASSERT_EQ(b->Width, 203);
        // Enlargements with area averaging are nearest neighbour too.
        ASSERT_EQ(KernelResizeBitmap(b.get(), w, 17, w > 203 ? KERNEL_RESIZE_AREA : KERNEL_RESIZE_NEAREST), SUCCESS);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(b.at(x, y), start[nearest_index(y, 9, 17) * 203 + nearest_index(x, 203, w)]) << x << "," << y;
        // Only the size comes back here, not the pixels. The next round needs 203 x 9 again for
        // its fill and for the width check after it.
        ASSERT_EQ(KernelResizeBitmap(b.get(), 203, 9, KERNEL_RESIZE_NEAREST), SUCCESS);
    }
}

TEST_P(Resize, PaletteDataIsResizedByNearestNeighbourWhateverTheFlags) {
    TestBitmap b(shape(4, 1, 8, ORDER_BGR));
    RGBQUAD entries[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {9, 9, 9, 0}};
    ASSERT_EQ(SetBitmapColors(b.get(), 0, 4, entries), 4);  // no longer a gray ramp
    b.fill({0, 1, 2, 3});
    // The flags ask for averaging and cubic filtering, but an index is only a name for a colour,
    // so a mean of two indices could show an unrelated one. The centres of the two new pixels fall
    // on source pixels 1 and 3.
    ASSERT_EQ(KernelResizeBitmap(b.get(), 2, 1, KERNEL_RESIZE_AREA | KERNEL_RESIZE_BICUBIC), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{1, 3})) << "indices are never averaged";
}

TEST_P(Resize, AreaAverageWeighsEachSourcePixelByTheAreaItCovers) {
    struct Case { const char* name; int bits; int order; int w, h, toW, toH; std::vector<uint64_t> in, out; };
    // Expected values are plain means, rounded to nearest. In the first case the left block is (10
    // + 20 + 30 + 40) / 4 = 25 and the right one 301 / 4 = 75.25, giving 75. Colour pixels are
    // averaged one component at a time: 0x0000FF with 0x02FE01 gives 01, 7F and 80, with no carry
    // between the bytes.
    const std::vector<Case> cases = {
        {"halves, 8-bit gray", 8, ORDER_GRAY, 4, 2, 2, 1, {10, 20, 100, 200, 30, 40, 0, 1}, {25, 75}},
        {"rounds half up", 8, ORDER_GRAY, 2, 1, 1, 1, {10, 11}, {11}},
        {"three to two", 8, ORDER_GRAY, 3, 1, 2, 1, {0, 90, 210}, {30, 170}},  // (2a+b)/3, (b+2c)/3
        {"16-bit gray", 16, ORDER_GRAY, 2, 2, 1, 1, {0, 65535, 65535, 65535}, {49151}},
        {"12-bit gray", 12, ORDER_GRAY, 4, 1, 1, 1, {4095, 4095, 0, 1}, {2048}},
        {"24-bit per component", 24, ORDER_BGR, 2, 1, 1, 1, {0x0000FF, 0x02FE01}, {0x017F80}},
        {"48-bit per component", 48, ORDER_BGR, 2, 1, 1, 1, {0xFFFF00000000ull, 0x000000020000ull}, {0x800000010000ull}},
        {"32-bit, four components", 32, ORDER_BGR, 1, 2, 1, 1, {0xFF000000u, 0x01000000u}, {0x80000000u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(shape(c.w, c.h, c.bits, c.order));
        b.fill(c.in);
        ASSERT_EQ(KernelResizeBitmap(b.get(), c.toW, c.toH, KERNEL_RESIZE_AREA), SUCCESS);
        EXPECT_EQ(b.values(), c.out);
    }
}

TEST_P(Resize, InterpolationsMatchPixelCentresAndStayInRange) {
    TestBitmap line(shape(2, 1, 8));
    line.fill({0, 200});
    ASSERT_EQ(KernelResizeBitmap(line.get(), 4, 1, KERNEL_RESIZE_BILINEAR), SUCCESS);
    // The new centres lie at -0.25, 0.25, 0.75 and 1.25 in source pixels. The inner two mix 0 and
    // 200 by a quarter and three quarters; the outer two lie beyond the last source centres and
    // take the edge values.
    EXPECT_EQ(line.values(), (std::vector<uint64_t>{0, 50, 150, 200}));

    // A step: Catmull-Rom overshoots on both sides, the result is clamped.
    TestBitmap step(shape(4, 1, 16));
    // Only 12 of the 16 bits are significant, so the overshoot must be cut at 4095. A clamp to the
    // full 16 bits would let larger values through.
    step->HighBit = 11;
    step.fill({0, 0, 4095, 4095});
    ASSERT_EQ(KernelResizeBitmap(step.get(), 16, 3, KERNEL_RESIZE_BICUBIC), SUCCESS);
    const std::vector<uint64_t> v = step.values();
    for (int x = 0; x < 16; ++x) {
        EXPECT_LE(v[x], 4095u) << "clamped to the significant bits";
        // The new image is 16 x 3, so index 32 + x is the third row, compared here with the first.
        EXPECT_EQ(v[x], v[32 + x]) << "every row alike";
    }
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[15], 4095u);
    // New pixels 7 and 8 lie at 1.375 and 1.625 in source pixels, on either side of the step's
    // middle at 1.5.
    EXPECT_GT(v[8], v[7]);

    // A flat image stays flat under every filter, reducing or growing.
    for (int flags : {KERNEL_RESIZE_BILINEAR, KERNEL_RESIZE_BICUBIC, KERNEL_RESIZE_AREA | KERNEL_RESIZE_BICUBIC}) {
        // The height is 20 - to, so the sizes are 3 x 17 and 17 x 3: each resize of the 9 x 9
        // source reduces one axis and enlarges the other. Filter weights that did not add up to
        // one would shift the colour.
        for (int to : {3, 17}) {
            TestBitmap flat(shape(9, 9, 24, ORDER_BGR));
            flat.fill({0x336699});
            ASSERT_EQ(KernelResizeBitmap(flat.get(), to, 20 - to, flags), SUCCESS);
            EXPECT_EQ(flat.values(), std::vector<uint64_t>(static_cast<size_t>(to * (20 - to)), 0x336699))
                << "flags " << flags << ", size " << to;
        }
    }
}

TEST_P(Resize, ExtremeFactorsAverageOrSpreadTheWholeRow) {
    TestBitmap row(shape(1000, 2, 8));
    row.fill(ramp(1000, 0, 1, 8));  // 0..255 four times less 24 values
    uint64_t sum = 0;
    for (uint64_t v : row.values()) sum += v;
    // Both rows are alike, so half the sum belongs to one row, and adding 500 before the division
    // rounds to nearest. A row sums to 3 * 32640 + 26796 = 124716, which gives 125.
    const uint64_t mean = (sum / 2 + 500) / 1000;
    ASSERT_EQ(KernelResizeBitmap(row.get(), 1, 1, KERNEL_RESIZE_AREA), SUCCESS);
    // A difference of one level is allowed, as a thousand small weights cannot all be represented
    // exactly.
    EXPECT_NEAR(static_cast<double>(row.at(0, 0)), static_cast<double>(mean), 1.0);
    TestBitmap spread(shape(2, 1, 8));
    spread.fill({10, 250});
    ASSERT_EQ(KernelResizeBitmap(spread.get(), 999, 3, KERNEL_RESIZE_BILINEAR), SUCCESS);
    const std::vector<uint64_t> v = spread.values();
    EXPECT_EQ(v.front(), 10u);
    EXPECT_EQ(v[998], 250u);
    // Stops at 999 because the next value starts the second row and falls back to 10.
    for (size_t i = 1; i < 999; ++i) ASSERT_GE(v[i], v[i - 1]) << "monotone between the two pixels";
}

TEST_P(Resize, SignedGrayIsFilteredByValue) {
    TestBitmap b(shape(2, 1, 16));
    b->Flags |= BITMAP_SIGNED;
    // The mean of -100 and 60 is -20. Averaged as unsigned words they would be 65436 and 60, with
    // a mean of 32748, so the filter has to extend the sign before it adds.
    b.fill({twos(-100, 16), twos(60, 16)});
    ASSERT_EQ(KernelResizeBitmap(b.get(), 1, 1, KERNEL_RESIZE_AREA), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{twos(-20, 16)}));
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);

    TestBitmap e(shape(3, 1, 8));
    e->Flags |= BITMAP_SIGNED;
    e.fill({twos(-128, 8), twos(127, 8), twos(-1, 8)});
    ASSERT_EQ(KernelResizeBitmap(e.get(), 1, 1, KERNEL_RESIZE_AREA), SUCCESS);
    EXPECT_EQ(e.values(), (std::vector<uint64_t>{twos(-1, 8)})) << "(-128 + 127 - 1) / 3 rounded";

    TestBitmap p(shape(2, 1, 12));
    p->Flags |= BITMAP_SIGNED;
    // Here the sign is bit 11 rather than the top bit of a 16-bit word: (-2048 - 2) / 2 = -1025,
    // stored again as a 12-bit pattern.
    p.fill({twos(-2048, 12), twos(-2, 12)});
    ASSERT_EQ(KernelResizeBitmap(p.get(), 1, 1, KERNEL_RESIZE_AREA), SUCCESS);
    EXPECT_EQ(p.values(), (std::vector<uint64_t>{twos(-1025, 12)}));
}

// Reference: a new pixel is dark when at least an eighth of its k x k block is dark.
std::vector<std::string> reduce_reference(const std::vector<std::string>& art, int k) {
    std::vector<std::string> out;
    // Only whole blocks yield a pixel; rows and columns left over at the bottom and right are
    // dropped by the integer division.
    for (size_t j = 0; j + 1 <= art.size() / k; ++j) {
        std::string row;
        for (size_t i = 0; i < art[0].size() / k; ++i) {
            int dark = 0;
            for (int dy = 0; dy < k; ++dy)
                for (int dx = 0; dx < k; ++dx) dark += art[j * k + dy][i * k + dx] == '#';
            // Multiplying by 8 keeps the comparison in integers. For k = 2 one dark pixel is
            // enough (8 >= 4); for k = 4 two are needed (16 >= 16), since one gives only 8.
            row += 8 * dark >= k * k ? '#' : '.';
        }
        out.push_back(row);
    }
    return out;
}

TEST_P(Resize, OneBitAreaReductionsKeepThinStrokes) {
    const std::vector<std::string> text = {
        "................",
        "..#.....######..",
        "..#.....#.......",
        "..#.....#.......",
        "..#.....####....",
        "..#.....#.......",
        "..#.....#.......",
        "................",
        "................",
        "############....",
        "................",
        "...............#",
    };
    // Both palette orders must give the same picture, because the rule favours dark pixels, not a
    // certain bit value. Code that simply combined set bits would thicken the light areas for one
    // of the two.
    for (int dark : {0, 1}) {
        TestBitmap half(shape(16, 12, 1, ORDER_BGR));
        if (dark == 1) white_first(half);
        draw(half, text, dark);
        ASSERT_EQ(KernelResizeBitmap(half.get(), 8, 6, KERNEL_RESIZE_AREA), SUCCESS);
        EXPECT_EQ(picture(half, dark), (std::vector<std::string>{
                                           ".#..###.",
                                           ".#..#...",
                                           ".#..##..",
                                           ".#..#...",
                                           "######..",
                                           ".......#"}))
            << "dark entry " << dark << ": one dark pixel of four darkens the new pixel";
        TestBitmap quarter(shape(16, 12, 1, ORDER_BGR));
        if (dark == 1) white_first(quarter);
        draw(quarter, text, dark);
        ASSERT_EQ(KernelResizeBitmap(quarter.get(), 4, 3, KERNEL_RESIZE_AREA), SUCCESS);
        // The top right block holds just the last two pixels of the long bar, exactly an eighth,
        // and turns dark. The bottom right block has the single speck, one of sixteen, and stays
        // light.
        EXPECT_EQ(picture(quarter, dark), (std::vector<std::string>{"#.##", "#.#.", "###."}))
            << "two dark pixels of sixteen darken the new pixel, the lone speck at the end does not";
        EXPECT_EQ(quarter->BitsPerPixel, 1);
    }
}

TEST_P(Resize, OneBitBlockReductionsAgreeWithTheFilterAndTheReference) {
    for (int k : {2, 4}) {
        for (int seed = 1; seed <= 4; ++seed) {  // pages of part of a word to several words
            // New rows are 8, 32, 72 and 128 pixels wide for seeds 1 to 4. The height always has
            // one row too many for whole blocks, and seed 3 adds k - 1 extra columns; neither may
            // influence the result, as reduce_reference ignores them.
            const int w = 8 * k * seed * seed + (seed == 3 ? k - 1 : 0), h = 3 * k * seed + 1;  // odd leftovers
            Rng rng(static_cast<uint64_t>(seed * 10 + k));
            std::vector<std::string> art(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
            // About a fifth of the pixels are dark, near enough to the threshold of an eighth for
            // both dark and light results to occur.
            for (auto& row : art)
                for (char& c : row) c = rng.uniform(0, 9) < 2 ? '#' : '.';
            for (int dark : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "k " << k << ", " << w << "x" << h << ", dark " << dark);
                TestBitmap fast(shape(w, h, 1, ORDER_BGR));
                if (dark) white_first(fast);
                draw(fast, art, dark);
                ASSERT_EQ(KernelResizeBitmap(fast.get(), w / k, h / k, KERNEL_RESIZE_AREA), SUCCESS);
                EXPECT_EQ(picture(fast, dark), reduce_reference(art, k));
                std::vector<uint8_t> bytes = fast.bytes();
                const int valid = (w / k) % 8;
                if (valid) {
                    EXPECT_EQ(bytes[(w / k) / 8] & (0xFF >> valid), 0) << "padding bits clear";
                }

                if (w % k || h % k) continue;  // the filter reads the leftover pixels too
                TestBitmap general(shape(w, h, 1, ORDER_BGR));
                if (dark) white_first(general);
                draw(general, art, dark);
                ASSERT_EQ(resize_bitmap(general.get(), w / k, h / k, KERNEL_RESIZE_AREA, kResizeGeneralPath), SUCCESS);
                EXPECT_EQ(general.values(), fast.values());
            }
        }
    }
}

TEST_P(Resize, BlockReductionsOfByteComponentsAgreeWithTheFilter) {
    struct Case { int bits; int order; int k; };
    for (Case c : {Case{8, ORDER_GRAY, 2}, Case{8, ORDER_GRAY, 4}, Case{24, ORDER_BGR, 2}, Case{32, ORDER_BGR, 4}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, k " << c.k);
        Rng rng(static_cast<uint64_t>(c.bits * c.k));
        std::vector<uint64_t> start;
        // 37 new pixels a row: whole vectors and a tail.
        const int w = 37 * c.k, h = 5 * c.k;
        for (int i = 0; i < w * h; ++i) start.push_back(rng.next() & ((uint64_t{1} << c.bits) - 1));
        TestBitmap fast(shape(w, h, c.bits, c.order)), general(shape(w, h, c.bits, c.order));
        general.fill(start);
        // kResizeGeneralPath asks for the general filter, whose result serves as the reference for
        // the block reduction below.
        ASSERT_EQ(resize_bitmap(general.get(), w / c.k, h / c.k, KERNEL_RESIZE_AREA, kResizeGeneralPath), SUCCESS);
        on_both_paths([&] {
            // The body may run more than once on the same bitmap, and each run overwrites the
            // pixels, so it starts with a refill and ends by restoring the w x h size that the
            // refill needs.
            fast.fill(start);
            ASSERT_EQ(KernelResizeBitmap(fast.get(), w / c.k, h / c.k, KERNEL_RESIZE_AREA), SUCCESS);
            EXPECT_EQ(fast.values(), general.values());
            ASSERT_EQ(KernelResizeBitmap(fast.get(), w, h, KERNEL_RESIZE_NEAREST), SUCCESS);
        });
        // Only at 8 bits is a whole pixel one sample, so that pixel values can be summed directly;
        // the wider cases pack several components into each value.
        if (c.bits == 8) {
            uint64_t total = 0;
            for (int y = 0; y < c.k; ++y)
                for (int x = 0; x < c.k; ++x) total += start[static_cast<size_t>(y * w + x)];
            // fast has been enlarged again by nearest neighbour, but its pixel (0, 0) still
            // repeats the first reduced pixel. Adding k * k / 2 before dividing rounds the mean: 2
            // is added for blocks of 4 pixels, 8 for blocks of 16.
            EXPECT_EQ(fast.at(0, 0), (total + c.k * c.k / 2) / (c.k * c.k)) << "the rounded block mean";
        }
    }
}

// The filter's vector pass across (byte components, blocks of 8 new samples whose taps fit a
// window of 16 values) against its plain loop: enlargements by 2 and 1.5, reductions whose
// windows fit and whose windows do not, narrow rows that only the plain loop can take, one,
// three and four components, and the layouts that take the plain loop on both paths.
TEST_P(Resize, FilterGivesTheSameOnBothPaths) {
    struct Case { int bits, order, w, h, toW, toH, flags; };
    const Case cases[] = {
        {8, ORDER_GRAY, 100, 7, 200, 14, KERNEL_RESIZE_BILINEAR},  {8, ORDER_GRAY, 90, 6, 135, 9, KERNEL_RESIZE_BILINEAR},
        {8, ORDER_GRAY, 90, 9, 60, 6, KERNEL_RESIZE_BILINEAR},     {8, ORDER_GRAY, 100, 8, 50, 4, KERNEL_RESIZE_BILINEAR},
        {8, ORDER_GRAY, 99, 8, 30, 3, KERNEL_RESIZE_BILINEAR},     {8, ORDER_GRAY, 60, 5, 90, 8, KERNEL_RESIZE_BICUBIC},
        {8, ORDER_GRAY, 90, 9, 60, 7, KERNEL_RESIZE_BICUBIC},      {8, ORDER_GRAY, 90, 9, 61, 7, KERNEL_RESIZE_AREA},
        {8, ORDER_GRAY, 90, 9, 181, 7, KERNEL_RESIZE_AREA | KERNEL_RESIZE_BICUBIC},
        {8, ORDER_GRAY, 9, 3, 40, 5, KERNEL_RESIZE_BILINEAR},      {8, ORDER_GRAY, 17, 3, 23, 3, KERNEL_RESIZE_BICUBIC},
        {16, ORDER_GRAY, 50, 6, 100, 11, KERNEL_RESIZE_BILINEAR},  {24, ORDER_BGR, 40, 6, 60, 4, KERNEL_RESIZE_BICUBIC},
        {24, ORDER_BGR, 64, 5, 128, 9, KERNEL_RESIZE_BILINEAR},    {24, ORDER_BGR, 64, 5, 43, 9, KERNEL_RESIZE_BILINEAR},
        {32, ORDER_BGR, 30, 4, 45, 6, KERNEL_RESIZE_BILINEAR},
        {1, ORDER_BGR, 70, 8, 140, 16, KERNEL_RESIZE_BILINEAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.w << "x" << c.h << " to " << c.toW << "x" << c.toH
                                        << ", flags " << c.flags);
        // The seed comes from the case itself, so a failure can be repeated while different sizes
        // get different pixels.
        Rng rng(static_cast<uint64_t>(c.w * 131 + c.toW));
        std::vector<uint64_t> start;
        for (int i = 0; i < c.w * c.h; ++i) {
            // Steps between the extremes make the cubic overshoot and the clamp act.
            const uint64_t top = (uint64_t{1} << std::min(c.bits, 32)) - 1;
            // Zeros and full values turn up often beside random ones; random values alone would
            // seldom put the two extremes next to each other.
            const int pick = rng.uniform(0, 3);
            start.push_back(pick == 0 ? 0 : pick == 1 ? top : rng.next() & top);
        }
        TestBitmap plain(shape(c.w, c.h, c.bits, c.order));
        plain.fill(start);
        {
            // The scope has to end before the second resize. If it reached further, both bitmaps
            // would take the plain loop and the comparison would prove nothing.
            simd::PlainPathsScope off;
            ASSERT_EQ(KernelResizeBitmap(plain.get(), c.toW, c.toH, c.flags), SUCCESS);
        }
        TestBitmap vectors(shape(c.w, c.h, c.bits, c.order));
        vectors.fill(start);
        ASSERT_EQ(KernelResizeBitmap(vectors.get(), c.toW, c.toH, c.flags), SUCCESS);
        EXPECT_EQ(vectors.values(), plain.values());
    }
}

// The new image's store is not zeroed before the paths write it: every byte of each new row,
// padding included, must be written. Each case first frees a bitmap of the new geometry whose
// store was filled with 0xA5, so that the allocator likely hands that memory back; the result
// must hold the same bytes as the same resize on a fresh copy.
TEST_P(Resize, EveryPathWritesWholeRowsWithTheirPadding) {
    struct Case { const char* path; int bits, order, w, h, toW, toH, flags; };
    // The new widths are chosen to leave something unused at the row end: 29 gray bytes are no
    // multiple of 4, 7 samples of 12 bits fill 10.5 bytes, and 25 one-bit pixels leave 7 bits of
    // their fourth byte.
    const Case cases[] = {
        {"gray bytes halved", 8, ORDER_GRAY, 58, 6, 29, 3, KERNEL_RESIZE_AREA},
        {"colour bytes quartered", 24, ORDER_BGR, 36, 8, 9, 2, KERNEL_RESIZE_AREA},
        {"filter on bytes", 8, ORDER_GRAY, 40, 5, 61, 7, KERNEL_RESIZE_BILINEAR},
        {"filter on 12-bit samples, odd width", 12, ORDER_GRAY, 10, 4, 7, 3, KERNEL_RESIZE_BICUBIC},
        {"filter on signed words", 16, ORDER_GRAY, 9, 4, 5, 3, KERNEL_RESIZE_BILINEAR},
        {"filter on 1-bit rows", 1, ORDER_BGR, 40, 8, 13, 3, KERNEL_RESIZE_BILINEAR},
        {"1-bit halved", 1, ORDER_BGR, 50, 8, 25, 4, KERNEL_RESIZE_AREA},
        {"nearest", 24, ORDER_BGR, 9, 4, 5, 6, KERNEL_RESIZE_NEAREST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint64_t> start;
        Rng rng(static_cast<uint64_t>(c.w * 7 + c.bits));
        for (int i = 0; i < c.w * c.h; ++i) start.push_back(rng.next() & ((uint64_t{1} << std::min(c.bits, 32)) - 1));
        TestBitmap clean(shape(c.w, c.h, c.bits, c.order));
        // The signed flag selects how samples are read, so it must be set on both copies, or they
        // would differ for a reason unrelated to padding.
        if (c.bits == 16) clean->Flags |= BITMAP_SIGNED;
        clean.fill(start);
        ASSERT_EQ(KernelResizeBitmap(clean.get(), c.toW, c.toH, c.flags), SUCCESS);
        TestBitmap b(shape(c.w, c.h, c.bits, c.order));
        if (c.bits == 16) b->Flags |= BITMAP_SIGNED;
        b.fill(start);
        {
            // Declared in its own block so that it is freed just before the resize under test. b
            // already exists by then, so its own store cannot take the freed memory.
            TestBitmap dirty(shape(c.toW, c.toH, c.bits, c.order));
            // BytesPerLine includes the padding, so the filler reaches the bytes after the last
            // pixel too.
            const std::vector<uint8_t> mess(static_cast<size_t>(dirty->BytesPerLine), 0xA5);
            for (int y = 0; y < c.toH; ++y) PutBitmapRow(dirty.get(), mess.data(), y, static_cast<uint32_t>(mess.size()));
        }
        ASSERT_EQ(KernelResizeBitmap(b.get(), c.toW, c.toH, c.flags), SUCCESS);
        // Compares stored bytes rather than pixel values, because pixel values would not show
        // leftovers in the padding.
        EXPECT_EQ(b.bytes(), clean.bytes());
    }
}

TEST_P(Resize, OneBitInterpolationThresholdsAtHalfTheLightness) {
    TestBitmap b(shape(4, 1, 1, ORDER_BGR));
    draw(b, {"##.."}, 0);
    ASSERT_EQ(KernelResizeBitmap(b.get(), 8, 1, KERNEL_RESIZE_BILINEAR), SUCCESS);
    // New pixels 3 and 4 lie at 1.25 and 1.75 in source pixels, so they are a quarter and three
    // quarters light. Cutting at one half makes the first dark and the second light, leaving four
    // of each.
    EXPECT_EQ(picture(b, 0), (std::vector<std::string>{"####...."})) << "the edge stays in the middle";
    TestBitmap grow(shape(3, 2, 1, ORDER_BGR));
    draw(grow, {"#..", ".#."}, 0);
    ASSERT_EQ(KernelResizeBitmap(grow.get(), 6, 4, KERNEL_RESIZE_AREA), SUCCESS);
    EXPECT_EQ(picture(grow, 0), (std::vector<std::string>{"##....", "##....", "..##..", "..##.."}))
        << "growing with the area flag alone repeats pixels";
}

TEST_P(Resize, KeepsTheRecordButDropsTheRegion) {
    TestBitmap b(shape(6, 4, 8));
    b->XResolution = 200;
    b->YResolution = 100;
    // A perspective other than the default, and two unequal resolutions, so that a record reset or
    // swapped by the resize would be noticed.
    b->ViewPerspective = RIGHT_TOP;
    b.fill(ramp(24, 0, 10, 8));
    attach_rects(b.get(), {{1, 1, 3, 3}});
    ASSERT_EQ(KernelResizeBitmap(b.get(), 3, 8, KERNEL_RESIZE_AREA | KERNEL_RESIZE_BILINEAR), SUCCESS);
    EXPECT_EQ(b->XResolution, 200);
    EXPECT_EQ(b->YResolution, 100);
    EXPECT_EQ(b->ViewPerspective, RIGHT_TOP);
    EXPECT_TRUE(IsGrayBitmap(b.get()));
    EXPECT_FALSE(BitmapHasRegion(b.get()));
    // Three 8-bit pixels need 3 bytes, and the row is padded to 4.
    EXPECT_EQ(b->BytesPerLine, 4);
    EXPECT_EQ(static_cast<int>(b->Flags & BITMAP_MEMORY_ADDRESSABLE) != 0, GetParam() == KERNEL_MEMORY_CONVENTIONAL);

    TestBitmap same(shape(5, 5, 24, ORDER_BGR));
    same.fill(ramp(25, 1, 777, 24));
    attach_rects(same.get(), {{0, 0, 2, 2}});
    const std::vector<uint64_t> before = same.values();
    // Resizing to the present size is a success that leaves the region attached, unlike a real
    // change of size, after which the region is gone.
    ASSERT_EQ(KernelResizeBitmap(same.get(), 5, 5, KERNEL_RESIZE_BICUBIC), SUCCESS);
    EXPECT_EQ(same.values(), before);
    EXPECT_TRUE(BitmapHasRegion(same.get())) << "the same size changes nothing";
}

TEST(ResizeErrors, RefusesBadInput) {
    TestBitmap b({4, 4, 8});
    EXPECT_EQ(KernelResizeBitmap(nullptr, 2, 2, 0), ERR_POINTER_NULL);
    // Put back right after the check, because the later calls need a valid record to reach the
    // checks of their own arguments.
    b->StructSize += 1;
    EXPECT_EQ(KernelResizeBitmap(b.get(), 2, 2, 0), ERR_WRONG_STRUCT_SIZE);
    b->StructSize -= 1;
    for (int flags : {8, 6, 7, -1}) EXPECT_EQ(KernelResizeBitmap(b.get(), 2, 2, flags), ERR_INVALID_PARAMETER) << flags;
    EXPECT_EQ(KernelResizeBitmap(b.get(), 0, 2, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(KernelResizeBitmap(b.get(), 2, -1, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(KernelResizeBitmap(b.get(), INT32_MAX, 1, 0), ERR_INVALID_PARAMETER) << "rows too long";
    // One row of 2^30 bytes passes the length check, but 2^30 such rows make 2^60 bytes. The
    // answer is therefore a lack of memory, not a bad parameter.
    EXPECT_EQ(KernelResizeBitmap(b.get(), 1 << 30, 1 << 30, 0), ERR_NO_MEMORY);
    TestBitmap empty;
    EXPECT_EQ(KernelResizeBitmap(empty.get(), 2, 2, 0), ERR_NO_BITMAP);
    // None of the refused calls may have touched the bitmap.
    EXPECT_EQ(b->Width, 4);
}

TEST(ResizeSweeps, FailuresAndStopsLeaveTheBitmapAsItWas) {
    struct Case { int bits; int order; int kind; int toW, toH; int flags; };
    // The targets steer the 16 x 8 source into different paths: 8 x 4 and 4 x 2 are exact halves
    // and quarters, while 5 x 3 and 5 x 7 do not divide it evenly.
    const Case cases[] = {
        {8, ORDER_GRAY, KERNEL_MEMORY_ROWS_ONLY, 5, 7, KERNEL_RESIZE_AREA | KERNEL_RESIZE_BICUBIC},
        {12, ORDER_GRAY, KERNEL_MEMORY_CONVENTIONAL, 3, 3, KERNEL_RESIZE_BILINEAR},
        {1, ORDER_BGR, KERNEL_MEMORY_ROWS_ONLY, 8, 4, KERNEL_RESIZE_AREA},
        {1, ORDER_BGR, KERNEL_MEMORY_CONVENTIONAL, 5, 3, KERNEL_RESIZE_AREA},
        {24, ORDER_BGR, KERNEL_MEMORY_ROWS_ONLY, 20, 3, KERNEL_RESIZE_NEAREST},
        {8, ORDER_GRAY, KERNEL_MEMORY_ROWS_ONLY, 8, 4, KERNEL_RESIZE_AREA},
        {1, ORDER_BGR, KERNEL_MEMORY_CONVENTIONAL, 4, 2, KERNEL_RESIZE_AREA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, flags " << c.flags);
        struct State {
            TestBitmap b;
            std::vector<uint64_t> values;
            explicit State(const Case& c) : b({16, 8, c.bits, c.order, c.kind}) {
                b.fill(ramp(128, 3, 37, c.bits));
                attach_rects(b.get(), {{2, 2, 5, 6}});
                values = b.values();
            }
        };
        // Every run starts from a new State, since a successful resize replaces the pixels and
        // drops the region.
        auto setup = [&] { return std::make_unique<State>(c); };
        auto call = [&](State& s) { return KernelResizeBitmap(s.b.get(), c.toW, c.toH, c.flags); };
        auto unchanged = [](State& s, int) {
            EXPECT_EQ(s.b->Width, 16);
            EXPECT_EQ(s.b->Height, 8);
            EXPECT_EQ(s.b.values(), s.values);
            // A completed resize drops the region, so finding it still attached shows that the old
            // record was not partly replaced.
            EXPECT_TRUE(BitmapHasRegion(s.b.get()));
        };
        // Unlike the sweep for the quarter turn, this one takes no second check for allocation
        // failures that the call absorbs.
        alloc_failure_sweep(setup, call, unchanged);
        stop_sweep(setup, call, unchanged);
    }
}

}  // namespace
}  // namespace qimg::test
