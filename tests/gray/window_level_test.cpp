// SPDX-License-Identifier: Apache-2.0
// Window level (a display table baked into the pixels) and the colour count of display
// tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

// Runs Q_WindowLevelBitmap with hand-made or generated display tables and compares the pixels with
// table entries looked up independently, then does the same for the count and start that
// Q_CountLUTColors reports. gray_table builds most of the tables, TestBitmap holds the pixels, and
// the call under test changes its bitmap in place, so a conversion that succeeds needs a fresh
// bitmap for the next one. The TEST_P cases repeat for the memory kinds. The plain TEST cases
// cover refusals, their order, and what remains after an allocation failure or a stop.
constexpr uint32_t kSize = sizeof(BitmapHandle);

// Entry i gets g(i) in blue, green and red, which is what makes the table gray. The cast keeps the
// low eight bits, so g should stay within 0..255.
std::vector<DisplayEntry> gray_table(size_t n, std::function<int(size_t)> g) {
    std::vector<DisplayEntry> t(n);
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(g(i));
        t[i] = DisplayEntry{v, v, v, 0};
    }
    return t;
}

class WindowLevel : public MemoryKindTest {};
QIMG_MEMORY_KINDS(WindowLevel);

TEST_P(WindowLevel, GrayTableMakesEightBitGray) {
    TestBitmap b(shape(3, 2, 16));
    // Bits 12 to 15 are set in two of the values to show that they are masked off: 0xF0FF indexes
    // entry 0x0FF and shows 0x0F, and 0x1234 indexes 0x234 and shows 0x23.
    b.fill({0, 0x0100, 0x0FFF, 0xF0FF, 0x0800, 0x1234});
    // Set beforehand so the check below can see it cleared: the result is plain unsigned 8-bit
    // gray. The values are still indexed by their raw bits, 0x0800 giving entry 2048 and so 0x80.
    b->Flags |= BITMAP_SIGNED;
    attach_rects(b.get(), {{0, 0, 1, 1}});
    // Bits 0..11 index the table; entry i shows i / 16.
    const auto lut = gray_table(4096, [](size_t i) { return static_cast<int>(i / 16); });
    ASSERT_EQ(Q_WindowLevelBitmap(b.get(), 0, 11, lut.data(), 4096, 0), SUCCESS);
    EXPECT_EQ(b->BitsPerPixel, 8);
    EXPECT_EQ(b->Order, ORDER_GRAY);
    EXPECT_TRUE(IsGrayBitmap(b.get()));
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 0x10, 0xFF, 0x0F, 0x80, 0x23}))
        << "every pixel, bits above 11 ignored";
    EXPECT_FALSE(b->Flags & (BITMAP_SIGNED | BITMAP_USE_LUT));
    EXPECT_EQ(b->Lut, nullptr);
    EXPECT_EQ(b->HighBit, 7);
    EXPECT_EQ(b->MaxVal, 255);
    EXPECT_TRUE(BitmapHasRegion(b.get())) << "the region stays";
}

TEST_P(WindowLevel, EveryDepthAndWidthAgreesWithTheTable) {
    Rng rng(7);
    for (int bits : {8, 12, 16}) {
        for (int width : {1, 4, 5, 11, 64}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
            TestBitmap b(shape(width, 3, bits));
            std::vector<uint64_t> values;
            // The mask keeps each value inside the sample depth, for example 0xFFF at 12 bits.
            for (int i = 0; i < width * 3; ++i) values.push_back(rng.next() & ((1u << bits) - 1));
            b.fill(values);
            // Deeper samples drop their two lowest bits, so the shift by low is exercised too. At
            // 12 bits the range is 2..11, which takes 1024 entries; at 8 bits it is 0..7 with 256.
            const int high = bits - 1, low = bits > 8 ? 2 : 0;
            const size_t n = size_t{1} << (high - low + 1);
            // Neighbouring entries differ by 37 modulo 256, so an index that is off by one gives a
            // wrong gray. A smooth ramp could hide such a slip.
            const auto lut = gray_table(n, [&](size_t i) { return static_cast<int>((i * 37 + 11) & 0xFF); });
            ASSERT_EQ(Q_WindowLevelBitmap(b.get(), low, high, lut.data(), static_cast<unsigned>(n), 0), SUCCESS);
            std::vector<uint64_t> expect;
            // The expected lookup, written out plainly: for 12 bits and v = 0x123, the index is
            // 291 >> 2 = 72, and entry 72 is (72 * 37 + 11) & 0xFF = 115.
            for (uint64_t v : values) expect.push_back(lut[(v >> low) & (n - 1)].rgbRed);
            EXPECT_EQ(b.values(), expect);
        }
    }
}

// Every 16-bit value through windows of the linear VOI table (computed where the window rises
// one level at a time, else looked up clamped to the stretch between the flat ends) and through
// tables changed at the stretch's edge or inside it, against the table entry of each value; on
// both builds of the vector code.
TEST_P(WindowLevel, WindowsOfEverySixteenBitValueAgreeWithTheTable) {
    struct Case {
        const char* name;
        double center, width;
        unsigned flags;
        int defect;  // an entry of the window's table moved by one, or -1
    };
    const Case cases[] = {
        {"wide window", 32768, 20000, 0, -1},
        {"window at the bottom", 300, 700, 0, -1},
        {"window at the top", 64000, 3000, 0, -1},
        {"whole range", 32768, 65536, 0, -1},
        {"steps of many levels", 5000, 40, 0, -1},
        {"reversed", 32768, 20000, VOI_REVERSE, -1},
        {"one entry off inside the window", 32768, 20000, 0, 30001},
        {"the first entry past the black end moved up", 300, 700, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(shape(256, 256, 16));
        std::vector<uint64_t> values(65536);
        // The factor is odd, so multiplying modulo 65536 is a permutation: the 65536 pixels hold
        // each 16-bit value exactly once, in scattered order rather than as a run of neighbours.
        for (size_t i = 0; i < values.size(); ++i) values[i] = (i * 40503u) & 0xFFFF;
        b.fill(values);
        ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), c.center, c.width, c.flags), SUCCESS);
        // Copied out so that an entry can be changed below without touching the table that belongs
        // to b.
        std::vector<DisplayEntry> lut(b->Lut, b->Lut + b->LutLength);
        ASSERT_EQ(lut.size(), 65536u);
        if (c.defect >= 0) {
            // The first entry that leaves the black end, or the given one, one level up.
            size_t at = static_cast<size_t>(c.defect);
            // Walks from entry 0 to the last entry equal to it. With reds 0, 0, 0, 1 it stops at
            // index 2, so the changed entry sits right at the end of the flat stretch.
            if (at == 0)
                while (at + 1 < lut.size() && lut[at + 1].rgbRed == lut[at].rgbRed) ++at;
            // The clamp keeps a white entry at 255, where a plain increment cast to eight bits
            // would wrap to 0.
            const auto g = static_cast<uint8_t>(std::min(lut[at].rgbRed + 1, 255));
            lut[at] = DisplayEntry{g, g, g, 0};
        }
        on_both_paths([&] {
            // A new 16-bit bitmap for each run, because the call leaves an 8-bit one behind.
            TestBitmap work(shape(256, 256, 16));
            work.fill(values);
            ASSERT_EQ(Q_WindowLevelBitmap(work.get(), 0, 15, lut.data(), 65536, 0), SUCCESS);
            ASSERT_EQ(work->BitsPerPixel, 8);
            std::vector<uint64_t> expect;
            // With the range 0..15 the index is the whole value, so no shift or mask is needed
            // here.
            for (uint64_t v : values) expect.push_back(lut[v].rgbRed);
            EXPECT_EQ(work.values(), expect);
        });
    }
}

TEST_P(WindowLevel, ColouredTableMakesTwentyFourBits) {
    TestBitmap b(shape(2, 1, 12));
    b.fill({1, 4094});
    // Black apart from the two entries the pixels use. Those have unequal channels, and a table
    // that is not gray throughout leads to 24 bits instead of 8.
    std::vector<DisplayEntry> lut(4096, DisplayEntry{0, 0, 0, 0});
    lut[1] = DisplayEntry{10, 20, 30, 0};      // blue, green, red
    lut[4094] = DisplayEntry{200, 100, 50, 0};
    for (int order : {1, 0}) {
        SCOPED_TRACE(order);
        TestBitmap c(shape(2, 1, 12));
        c.fill({1, 4094});
        ASSERT_EQ(Q_WindowLevelBitmap(c.get(), 0, 11, lut.data(), 4096, order), SUCCESS);
        EXPECT_EQ(c->BitsPerPixel, 24);
        EXPECT_EQ(c->Order, order == 1 ? ORDER_BGR : ORDER_RGB);
        // at() gives the first byte of the pixel as the lowest: bytes 0x0A, 0x14, 0x1E in blue,
        // green, red order read as 0x1E140A, and in red, green, blue order as 0x0A141E.
        const uint64_t first = order == 1 ? 0x1E140Au : 0x0A141Eu;  // bytes b,g,r or r,g,b
        EXPECT_EQ(c.at(0, 0), first);
        EXPECT_EQ(c.at(1, 0), order == 1 ? 0x3264C8u : 0xC86432u);
    }
}

TEST_P(WindowLevel, WithoutATableTheTopEightBitsOfTheRangeRemain) {
    TestBitmap b(shape(3, 1, 16));
    // The range 0..11 is cut to its upper eight bits by a shift of 4. 0x0123 gives 0x12, and
    // 0xF800 first loses its top four bits and then gives 0x80.
    b.fill({0x0FFF, 0x0123, 0xF800});
    ASSERT_EQ(Q_WindowLevelBitmap(b.get(), 0, 11, nullptr, 0, 0), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0xFF, 0x12, 0x80}));
}

TEST(WindowLevelChecks, CodesLeaveTheBitmap) {
    TestBitmap b({2, 2, 16});
    const auto lut = gray_table(65536, [](size_t i) { return static_cast<int>(i >> 8); });
    BitmapHandle empty{};
    empty.StructSize = kSize + 1;  // presence is checked before the size
    EXPECT_EQ(Q_WindowLevelBitmap(nullptr, 0, 15, lut.data(), 65536, 0), ERR_NO_BITMAP);
    EXPECT_EQ(Q_WindowLevelBitmap(&empty, 0, 15, lut.data(), 65536, 0), ERR_NO_BITMAP);
    // Each row departs from a valid call in its range, table length or order, so the code can be
    // tied to that argument. The range 0..15 needs 65536 entries, and 65535 is one short.
    struct Case { const char* name; int low, high; unsigned length; int order; int rc; };
    const Case cases[] = {
        {"order 2", 0, 15, 65536, 2, ERR_INVALID_PARAMETER},
        {"table too short", 0, 15, 65535, 0, ERR_INVALID_PARAMETER},
        {"high past the sample", 0, 16, 65536, 0, ERR_INVALID_PARAMETER},
        {"low above high", 5, 4, 65536, 0, ERR_INVALID_PARAMETER},
        {"negative low", -1, 4, 65536, 0, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Q_WindowLevelBitmap(b.get(), c.low, c.high, lut.data(), c.length, c.order), c.rc);
        // A refusal must come before any conversion, so one bitmap can serve all the rows.
        EXPECT_EQ(b->BitsPerPixel, 16);
        EXPECT_EQ(b->Lut, nullptr);
    }
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    // The range and length fit an 8-bit channel here, so it is the colour bitmap that is refused.
    // The 32-bit gray one below gets a different code.
    EXPECT_EQ(Q_WindowLevelBitmap(colour.get(), 0, 7, lut.data(), 256, 0), ERR_INVALID_PARAMETER);
    TestBitmap gray32({2, 2, 32, ORDER_GRAY});
    EXPECT_EQ(Q_WindowLevelBitmap(gray32.get(), 0, 15, lut.data(), 65536, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    // Both fields are spoiled together to show the order: the size is checked before HighBit is
    // resolved.
    b->StructSize = kSize - 1;
    b->HighBit = -1;
    EXPECT_EQ(Q_WindowLevelBitmap(b.get(), 0, 15, lut.data(), 65536, 0), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(b->HighBit, -1) << "a refused record is not touched";
    b->StructSize = kSize;
    // Past the size check a HighBit of -1 is settled first, and a later refusal keeps it.
    EXPECT_EQ(Q_WindowLevelBitmap(b.get(), 0, 15, lut.data(), 65536, 2), ERR_INVALID_PARAMETER);
    // For 16 bits per pixel, -1 resolves to the top bit, 15.
    EXPECT_EQ(b->HighBit, 15);
    EXPECT_EQ(b->BitsPerPixel, 16);
}

TEST(WindowLevelSweeps, FailsCleanlyOnBothKinds) {
    const std::vector<DisplayEntry> gray = gray_table(4096, [](size_t i) { return static_cast<int>(i & 0xFF); });
    std::vector<DisplayEntry> modified = gray;
    // Entry 7 was 7, 7, 7. Changing one channel makes the table coloured, so the second round of
    // the sweeps goes through the 24-bit result.
    modified[7].rgbRed = 1;
    const std::vector<DisplayEntry> colour = modified;
    struct State {
        TestBitmap b;
        std::vector<uint64_t> values;
        explicit State(int kind) : b({5, 4, 12, ORDER_GRAY, kind}) {}
    };
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        for (const std::vector<DisplayEntry>* lut : {&gray, &colour}) {
            // Builds a bitmap with pixels, a region and a table of its own, so that a failed call
            // has something of each kind to lose. The pixels are recorded last, just before the
            // call under test.
            auto setup = [kind] {
                auto s = std::make_unique<State>(kind);
                s->b.fill(ramp(20, 3, 201, 12));
                attach_rects(s->b.get(), {{0, 0, 2, 2}});
                // Value 0 lies below the window of width 50 around 100. Reversal makes that end
                // white, which is why kept expects 255 in entry 0.
                EXPECT_EQ(Q_ApplyLinearVOILUT(s->b.get(), 100, 50, VOI_REVERSE), SUCCESS);
                s->values = s->b.values();
                return s;
            };
            auto call = [lut](State& s) { return Q_WindowLevelBitmap(s.b.get(), 0, 11, lut->data(), 4096, 1); };
            // Whatever the error code, the bitmap must look as setup left it: depth, own table,
            // flag, pixels and region.
            auto kept = [](State& s, int) {
                EXPECT_EQ(s.b->BitsPerPixel, 12);
                ASSERT_NE(s.b->Lut, nullptr) << "the bitmap's own table comes back";
                EXPECT_EQ(s.b->LutLength, 4096u);
                EXPECT_EQ(s.b->Lut[0].rgbRed, 255);
                EXPECT_TRUE(s.b->Flags & BITMAP_USE_LUT);
                EXPECT_EQ(s.b.values(), s.values);
                EXPECT_TRUE(BitmapHasRegion(s.b.get()));
            };
            alloc_failure_sweep(setup, call, kept);
            stop_sweep(setup, call, kept);
        }
    }
}

// The count runs from the last entry of the leading flat stretch to the first entry of the
// trailing one, both included. In the ramp these are 99 and 199, which makes 101 entries starting
// at 99.
TEST(CountLutColors, StretchBetweenFlatEnds) {
    // Black up to 99, a ramp reaching white at 199, white after it.
    const auto ramp3 = gray_table(256, [](size_t i) {
        // The ramp climbs 2.55 levels an entry, so no two neighbours inside it are equal: entry
        // 100 shows 2 and entry 101 shows 5.
        return i <= 99 ? 0 : i >= 199 ? 255 : static_cast<int>((i - 99) * 255 / 100);
    });
    const auto flat = gray_table(16, [](size_t) { return 77; });
    // Signed 8-entry table by value -4..3: black up to -2, then 10, 20, 30, white from 2.
    const auto signed8 = gray_table(8, [](size_t i) {
        // Signed tables are stored by the value's bit pattern, so indexes 4..7 stand for -4..-1.
        // In value order the grays are 0, 0, 0, 10, 20, 30, 255, 255: the stretch goes from -2 to
        // 2, five entries.
        const int v = i >= 4 ? static_cast<int>(i) - 8 : static_cast<int>(i);
        return v <= -2 ? 0 : v >= 2 ? 255 : (v + 2) * 10;
    });
    // Only the wrap from -1 (index 7) to 0 changes.
    const auto wrap = gray_table(8, [](size_t i) { return i < 4 ? 9 : 0; });
    // A table of one colour counts 1 in both modes, but the reported start differs: the last index
    // when unsigned, 0 when signed.
    struct Case { const char* name; const std::vector<DisplayEntry>* lut; unsigned length; int mode; unsigned count; int first; };
    const Case cases[] = {
        {"black, ramp, white", &ramp3, 256, COUNTLUT_UNSIGNED, 101, 99},
        {"one colour unsigned", &flat, 16, COUNTLUT_UNSIGNED, 1, 15},
        {"one colour signed", &flat, 16, COUNTLUT_SIGNED, 1, 0},
        {"one entry", &flat, 1, COUNTLUT_SIGNED, 1, 0},
        {"signed value order", &signed8, 8, COUNTLUT_SIGNED, 5, -2},
        {"only the wrap changes", &wrap, 8, COUNTLUT_SIGNED, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned count = 0;
        int first = 99;
        ASSERT_EQ(Q_CountLUTColors(c.lut->data(), c.length, &count, &first, c.mode), SUCCESS);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(first, c.first);
    }
    unsigned count = 0;
    int first = 0;
    // The two entries differ just in the reserved byte, so they must count as one colour.
    DisplayEntry reservedOnly[2] = {{1, 2, 3, 0}, {1, 2, 3, 99}};
    ASSERT_EQ(Q_CountLUTColors(reservedOnly, 2, &count, &first, COUNTLUT_UNSIGNED), SUCCESS);
    EXPECT_EQ(count, 1u) << "the fourth byte is ignored";
    EXPECT_EQ(Q_CountLUTColors(nullptr, 2, &count, &first, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_CountLUTColors(reservedOnly, 0, &count, &first, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_CountLUTColors(reservedOnly, 2, nullptr, &first, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_CountLUTColors(reservedOnly, 2, &count, nullptr, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_CountLUTColors(reservedOnly, 2, &count, &first, 3), ERR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace qimg::test
