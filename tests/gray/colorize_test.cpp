// SPDX-License-Identifier: Apache-2.0
// Colorize gray: false colours from value ranges or the default colour cube.
#include <gtest/gtest.h>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks the colorizing call, which turns gray samples into a 24-bit picture, either through the
// caller's table of value ranges or, with a null table, through a default cube of colour levels.
// The tests compare whole pictures for several depths, signs and HighBit settings, then check that
// pixels outside a region keep their gray. Later tests pin down which error is reported first and
// what a failed call leaves behind. The source is only read, so its samples and sign flag must
// survive failure too.
constexpr uint32_t kSize = sizeof(BitmapHandle);
constexpr uint32_t kEntry = sizeof(ColorizeEntry);

constexpr uint64_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (uint64_t{r} << 16) | (g << 8) | b; }
// Takes the channels as red, green, blue and stores them in RGBQUAD's order of blue, green, red.
// The end belongs to the entry's own range.
ColorizeEntry entry(uint8_t r, uint8_t g, uint8_t b, int32_t end) { return ColorizeEntry{kEntry, RGBQUAD{b, g, r, 0}, end}; }

class Colorize : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Colorize);

TEST_P(Colorize, DefaultColourCube) {
    struct Case { const char* name; int bits; bool isSigned; int highBit; std::vector<uint64_t> values; std::vector<uint64_t> expect; };
    // The value is split into digits, blue changing fastest, then green, then red. At 12 bits a
    // channel has 17 levels: 17 is one green step, and 4095 = 14 * 289 + 2 * 17 + 15, so red is 14
    // * 255 / 16, rounded to 223. Signed data is first moved up by half the range: at 16 bits 0
    // becomes 32768, which is levels 18, 24 and 8 of a 42-level cube, and -1 differs from it by
    // one blue step.
    const std::vector<Case> cases = {
        {"8 bits: 0, 63, 64, 255", 8, false, 7, {0, 63, 64, 255},
         {0, rgb(0, 255, 255), rgb(36, 0, 0), rgb(109, 255, 255)}},  // 255: levels 3, 7, 7 of 7
        {"12 bits: 0, 1, 17, 4095", 12, false, 11, {0, 1, 17, 4095},
         {0, rgb(0, 0, 16), rgb(0, 16, 0), rgb(223, 32, 239)}},
        {"signed 16 bits: -32768, 0, -1, 32767", 16, true, 15,
         {twos(-32768, 16), 0, twos(-1, 16), 32767},
         {0, rgb(112, 149, 50), rgb(112, 149, 44), rgb(230, 37, 93)}},  // 65535: levels 37, 6, 15
        // A HighBit past the depth reads the sixteen bits there are.
        {"signed 16 bits with HighBit 59", 16, true, 59,
         {twos(-32768, 16), 0, twos(-1, 16), 32767},
         {0, rgb(112, 149, 50), rgb(112, 149, 44), rgb(230, 37, 93)}},
        // 0x10 and 0x11 >> 4 = 1 (blue level 1 of 41), 0xFFFF >> 4 = 4095 (levels 2, 13, 21).
        {"16 bits with HighBit 11 shift down by 4", 16, false, 11, {0x0010, 0x0011, 0xFFFF, 0x000F},
         {rgb(0, 0, 6), rgb(0, 0, 6), rgb(12, 81, 131), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap source(shape(2, 2, c.bits));
        source.fill(c.values);
        source->HighBit = c.highBit;
        if (c.isSigned) source->Flags |= BITMAP_SIGNED;
        TestBitmap out;
        ASSERT_EQ(Q_ColorizeGrayBitmap(out.get(), source.get(), nullptr, 0), SUCCESS);
        EXPECT_EQ(out->BitsPerPixel, 24);
        EXPECT_EQ(out->Order, ORDER_BGR);
        EXPECT_EQ(out.values(), c.expect);
        EXPECT_EQ(source.values(), c.values);
    }
}

TEST_P(Colorize, CallersRanges) {
    struct Case { const char* name; int bits; bool isSigned; std::vector<ColorizeEntry> table; std::vector<uint64_t> values; std::vector<uint64_t> expect; };
    // A value takes the first entry whose end is not below it, and one past the last end takes the
    // last entry. With ends 100, 2000 and -1 on unsigned data, 100 is red, 101 green and 3000
    // blue. On signed data the end -1 keeps its sign, so -2048 and -1 take the first entry and 0
    // the second.
    const std::vector<Case> cases = {
        {"one entry paints all", 12, false, {entry(1, 2, 3, 0)}, {0, 7, 4095, 100},
         {rgb(1, 2, 3), rgb(1, 2, 3), rgb(1, 2, 3), rgb(1, 2, 3)}},
        {"all ends below the data: last entry", 16, false, {entry(9, 0, 0, 1), entry(0, 9, 0, 5)}, {6, 7, 60000, 100},
         {rgb(0, 9, 0), rgb(0, 9, 0), rgb(0, 9, 0), rgb(0, 9, 0)}},
        {"unsigned: -1 is the largest end", 12, false,
         {entry(255, 0, 0, 100), entry(0, 255, 0, 2000), entry(0, 0, 255, -1)}, {5, 100, 101, 3000},
         {rgb(255, 0, 0), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)}},
        {"signed: compared as signed", 12, true, {entry(1, 1, 1, -1), entry(2, 2, 2, 100)},
         {twos(-2048, 12), twos(-1, 12), 0, 2047},
         {rgb(1, 1, 1), rgb(1, 1, 1), rgb(2, 2, 2), rgb(2, 2, 2)}},
        {"eight bits", 8, false, {entry(5, 5, 5, 10), entry(6, 6, 6, 20)}, {10, 11, 20, 255},
         {rgb(5, 5, 5), rgb(6, 6, 6), rgb(6, 6, 6), rgb(6, 6, 6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap source(shape(2, 2, c.bits));
        source.fill(c.values);
        if (c.isSigned) source->Flags |= BITMAP_SIGNED;
        TestBitmap out;
        ASSERT_EQ(Q_ColorizeGrayBitmap(out.get(), source.get(), c.table.data(), static_cast<unsigned>(c.table.size())),
                  SUCCESS);
        EXPECT_EQ(out.values(), c.expect);
    }
}

TEST_P(Colorize, OutsideTheRegionPixelsKeepTheirGray) {
    TestBitmap source(shape(3, 2, 16));
    source.fill({0x1234, 0xABCD, 0x8000, 0x0100, 0x0200, 0xFF00});
    // Two separate rectangles of one pixel each, so the region is not a single block: only 0xABCD
    // and 0x0100 are painted.
    attach_rects(source.get(), {{1, 0, 2, 1}, {0, 1, 1, 2}});
    const ColorizeEntry table[] = {entry(10, 20, 30, 70000)};
    TestBitmap out;
    ASSERT_EQ(Q_ColorizeGrayBitmap(out.get(), source.get(), table, 1), SUCCESS);
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{rgb(0x12, 0x12, 0x12), rgb(10, 20, 30), rgb(0x80, 0x80, 0x80),
                                                   rgb(10, 20, 30), rgb(2, 2, 2), rgb(0xFF, 0xFF, 0xFF)}));
    EXPECT_TRUE(BitmapHasRegion(out.get()));
}

TEST(ColorizeChecks, CodesInTheirOrder) {
    TestBitmap source({2, 2, 12});
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    ColorizeEntry table[] = {entry(1, 1, 1, 5)};
    BitmapHandle out{};
    source->StructSize = kSize - 1;
    EXPECT_EQ(Q_ColorizeGrayBitmap(&out, source.get(), table, 1), ERR_WRONG_STRUCT_SIZE);
    source->StructSize = kSize;
    // Here the entry size and the destination are both wrong, and the size is reported. Once it is
    // put right, the missing destination shows.
    table[0].StructSize = kEntry + 1;
    EXPECT_EQ(Q_ColorizeGrayBitmap(nullptr, source.get(), table, 1), ERR_WRONG_STRUCT_SIZE);
    table[0].StructSize = kEntry;
    EXPECT_EQ(Q_ColorizeGrayBitmap(nullptr, source.get(), table, 1), ERR_NO_BITMAP);
    // A table with no entries is an error, not a request for the default cube.
    EXPECT_EQ(Q_ColorizeGrayBitmap(&out, source.get(), table, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_ColorizeGrayBitmap(&out, colour.get(), nullptr, 0), ERR_SAMPLE_FORMAT);
    EXPECT_EQ(Q_ColorizeGrayBitmap(&out, nullptr, nullptr, 0), ERR_POINTER_NULL);
    EXPECT_FALSE(out.Flags & BITMAP_ALLOCATED);
    EXPECT_EQ(out.StructSize, kSize);
}

TEST(ColorizeSweeps, FailsCleanlyWithAndWithoutATable) {
    struct State {
        TestBitmap source;
        TestBitmap out;
        explicit State(int kind) : source({5, 4, 16, ORDER_GRAY, kind}) {
            source.fill(ramp(20, -30000, 3001, 16));
            source->Flags |= BITMAP_SIGNED;
            attach_rects(source.get(), {{0, 1, 3, 4}});
        }
    };
    const ColorizeEntry table[] = {entry(1, 2, 3, -100), entry(4, 5, 6, 100)};
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        // The cast gives both list elements one type, which the loop needs. The count 2 goes with
        // the null table as well, unlike the null and 0 of the cube test.
        for (const ColorizeEntry* t : {static_cast<const ColorizeEntry*>(nullptr), &table[0]}) {
            auto setup = [kind] { return std::make_unique<State>(kind); };
            auto call = [t](State& s) { return Q_ColorizeGrayBitmap(s.out.get(), s.source.get(), t, 2); };
            auto kept = [](State& s, int) {
                EXPECT_FALSE(s.out->Flags & BITMAP_ALLOCATED);
                // The ramp repeats the arguments of the State constructor, so the two have to
                // change together.
                EXPECT_EQ(s.source.values(), ramp(20, -30000, 3001, 16));
                EXPECT_TRUE(s.source->Flags & BITMAP_SIGNED);
            };
            alloc_failure_sweep(setup, call, kept);
            stop_sweep(setup, call, kept);
        }
    }
}

}  // namespace
}  // namespace qimg::test
