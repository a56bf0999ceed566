// SPDX-License-Identifier: Apache-2.0
// Bit selection: colour pictures of the pixels whose selected bits reach a threshold.
#include <gtest/gtest.h>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks the bit selection call, which paints the pixels whose field of bits low..high reaches the
// threshold and makes the others black, or adds the colour to the gray when combine is 1. The
// tests fill a gray source, some with a region or the sign flag, make the call and compare the
// whole 24-bit picture, then the source. A signed source is read in unsigned form and must come
// back signed. Return codes follow in their order of precedence, and a last sweep makes the call
// fail and looks at what is left.
constexpr uint32_t kSize = sizeof(BitmapHandle);

// A 24-bit pixel as read back: blue in the low byte.
constexpr uint64_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (uint64_t{r} << 16) | (g << 8) | b; }
constexpr uint32_t kRed = 0x0000FF;     // COLORREF-like: red in bits 0-7
constexpr uint32_t kTeal = 0x808000;    // blue 0x80, green 0x80

class Select : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Select);

TEST_P(Select, CasesOfBitsThresholdAndCombine) {
    struct Case {
        const char* name; int bits; std::vector<uint64_t> values; uint32_t color;
        int low, high, threshold, combine; std::vector<uint64_t> expect;
    };
    // The field is the value shifted down by low and cut off above bit high. For bits 4..7 with
    // threshold 3, 0x1234 gives 3 and turns red, while 0xFF2F gives 2 and stays black, so bits
    // above the field must not count. In the eight-bit case high 30 ends at bit 7: 0x7F >> 6 is 1,
    // below 2, and 0x80 >> 6 is 2. With combine, 0x9000 has gray 0x90; teal's 0x80 takes green and
    // blue past 255, where they stop, and red stays 0x90.
    const std::vector<Case> cases = {
        {"top bit of 16", 16, {0x8000, 0x7FFF, 0xFFFF, 0}, kRed, 15, 15, 1, 0,
         {rgb(255, 0, 0), 0, rgb(255, 0, 0), 0}},
        {"low bit past the sample: all black", 16, {0x8000, 0x7FFF, 0xFFFF, 0}, kRed, 16, 20, 9, 0,
         {0, 0, 0, 0}},
        {"field 4..7 at least 3", 16, {0x0030, 0x0020, 0xFF2F, 0x1234}, kRed, 4, 7, 3, 0,
         {rgb(255, 0, 0), 0, 0, rgb(255, 0, 0)}},
        {"high bit -1 is the top bit", 16, {0x0100, 0x0001, 0x8000, 0}, kRed, 8, -1, 1, 0,
         {rgb(255, 0, 0), 0, rgb(255, 0, 0), 0}},
        {"gray colour 0xFF00", 16, {1, 0, 1, 0}, SELECT_GRAY_COLOR | 0xFF00, 0, 0, 1, 0,
         {rgb(255, 255, 255), 0, rgb(255, 255, 255), 0}},
        {"combine adds to the gray, saturating", 16, {0x9000, 0x1000, 0xF000, 0x0000}, kTeal, 15, 15, 1, 1,
         {rgb(0x90, 0xFF, 0xFF), rgb(0x10, 0x10, 0x10), rgb(0xF0, 0xFF, 0xFF), 0}},
        {"twelve-bit values", 12, {0x800, 0x7FF, 0x0F0, 0x00F}, kRed, 4, 7, 15, 0,
         {0, rgb(255, 0, 0), rgb(255, 0, 0), 0}},
        {"eight bits in eight", 8, {0x80, 0x7F, 0xC0, 0x01}, kRed, 6, 30, 2, 0,
         {rgb(255, 0, 0), 0, rgb(255, 0, 0), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap source(shape(2, 2, c.bits));
        source.fill(c.values);
        TestBitmap out;
        ASSERT_EQ(Q_SelectBitmapData(out.get(), source.get(), c.color, c.low, c.high, c.threshold, c.combine), SUCCESS);
        EXPECT_EQ(out->BitsPerPixel, 24);
        EXPECT_EQ(out->Order, ORDER_BGR);
        EXPECT_EQ(out.values(), c.expect);
        EXPECT_EQ(source.values(), c.values) << "source untouched";
    }
}

TEST_P(Select, OutsideTheRegionPixelsShowTheirGray) {
    TestBitmap source(shape(4, 3, 16));
    // The region attached below covers columns 1 and 2 of row 1, its right and bottom edges
    // excluded. Row 0 has the top bit set and still shows white, its upper byte, so the bit test
    // is confined to the region. Inside it 0x8200 turns red and 0x0300 black.
    source.fill({0xFF00, 0xFF00, 0xFF00, 0xFF00, 0x8100, 0x8200, 0x0300, 0x8400, 0x1100, 0x1200, 0x1300, 0x1400});
    source->ViewPerspective = BOTTOM_RIGHT;
    attach_rects(source.get(), {{1, 1, 3, 2}});
    TestBitmap out;
    ASSERT_EQ(Q_SelectBitmapData(out.get(), source.get(), kRed, 15, 15, 1, 0), SUCCESS);
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{
                                rgb(0xFF, 0xFF, 0xFF), rgb(0xFF, 0xFF, 0xFF), rgb(0xFF, 0xFF, 0xFF), rgb(0xFF, 0xFF, 0xFF),
                                rgb(0x81, 0x81, 0x81), rgb(255, 0, 0), 0, rgb(0x84, 0x84, 0x84),
                                rgb(0x11, 0x11, 0x11), rgb(0x12, 0x12, 0x12), rgb(0x13, 0x13, 0x13), rgb(0x14, 0x14, 0x14)}));
    EXPECT_EQ(out->ViewPerspective, BOTTOM_RIGHT);
    ASSERT_TRUE(BitmapHasRegion(out.get()));
    EXPECT_EQ(region_bounds(out.get()), (RECT{1, 1, 3, 2}));
}

TEST_P(Select, SignedSourceIsReadUnsignedAndComesBackSigned) {
    TestBitmap source(shape(4, 1, 16));
    // Flipping the sign bit gives the unsigned form: -1 (0xFFFF) is read as 0x7FFF and shows gray
    // 0x7F, while 0 is read as 0x8000 and is selected.
    const std::vector<uint64_t> values = {twos(-32768, 16), twos(-1, 16), 0, 32767};
    source.fill(values);
    source->Flags |= BITMAP_SIGNED;
    TestBitmap out;
    // Unsigned forms 0, 0x7FFF, 0x8000, 0xFFFF: the top bit marks the values from 0 on.
    ASSERT_EQ(Q_SelectBitmapData(out.get(), source.get(), kRed, 15, 15, 1, 1), SUCCESS);
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{0, rgb(0x7F, 0x7F, 0x7F), rgb(255, 0x80, 0x80), rgb(255, 255, 255)}));
    EXPECT_EQ(source.values(), values);
    EXPECT_TRUE(source->Flags & BITMAP_SIGNED);
}

// A signed 12-bit field (HighBit 11) in 16-bit samples whose upper bits carry an overlay: the
// picture reads the field's values, and the source, overlay bits included, is not written.
TEST_P(Select, SignedSourceWithOverlayBitsIsOnlyRead) {
    TestBitmap source(shape(4, 1, 16));
    const uint64_t overlay = 0x5000;  // bits 12 and 14, above HighBit
    const std::vector<uint64_t> values = {overlay | 0x800, overlay | 0xFFF, 0x000, overlay | 0x7FF};  // -2048, -1, 0, 2047
    source.fill(values);
    source->Flags |= BITMAP_SIGNED;
    // Puts the sign at bit 11: 0x57FF is cut to 0x7FF and flipped to 0xFFF, which is selected.
    // With the sign taken at bit 15, its bit 11 would stay clear and the pixel black.
    source->HighBit = 11;
    TestBitmap out;
    // Unsigned forms 0, 0x7FF, 0x800, 0xFFF; bit 11 marks the values from 0 on.
    ASSERT_EQ(Q_SelectBitmapData(out.get(), source.get(), kRed, 11, 11, 1, 0), SUCCESS);
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{0, 0, rgb(255, 0, 0), rgb(255, 0, 0)}));
    EXPECT_EQ(source.values(), values);
    EXPECT_TRUE(source->Flags & BITMAP_SIGNED);
}

TEST(SelectChecks, CodesInTheirOrder) {
    TestBitmap source({2, 2, 16});
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    BitmapHandle out{};
    source->StructSize = kSize + 1;
    EXPECT_EQ(Q_SelectBitmapData(&out, source.get(), kRed, 0, -1, 1, 0), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(out.StructSize, 0u) << "the destination is not touched before the source's size";
    source->StructSize = kSize;
    // A destination that already describes 32-bit gray is refused for that format, but only after
    // its StructSize has been filled in.
    out.Order = ORDER_GRAY;
    out.BitsPerPixel = 32;
    EXPECT_EQ(Q_SelectBitmapData(&out, source.get(), kRed, 0, -1, 1, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    EXPECT_EQ(out.StructSize, kSize);
    // Without this reset the leftover format would hide the codes checked next. The flag is then
    // set with no memory behind it, and must be dropped even though the source is refused.
    out = BitmapHandle{};
    out.Flags = BITMAP_ALLOCATED;
    EXPECT_EQ(Q_SelectBitmapData(&out, colour.get(), kRed, 0, -1, 1, 0), ERR_SAMPLE_FORMAT);
    EXPECT_FALSE(out.Flags & BITMAP_ALLOCATED) << "cleared before the work";
    EXPECT_EQ(Q_SelectBitmapData(&out, source.get(), kRed, 5, 4, 1, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_SelectBitmapData(&out, source.get(), kRed, -1, -1, 1, 0), ERR_INVALID_PARAMETER)
        << "-1 is above the top bit as unsigned";
    EXPECT_EQ(Q_SelectBitmapData(nullptr, source.get(), kRed, 0, -1, 1, 0), ERR_NO_BITMAP);
    EXPECT_EQ(Q_SelectBitmapData(&out, nullptr, kRed, 0, -1, 1, 0), ERR_POINTER_NULL);
    TestBitmap gray32({2, 2, 32, ORDER_GRAY});
    EXPECT_EQ(Q_SelectBitmapData(&out, gray32.get(), kRed, 0, -1, 1, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    EXPECT_FALSE(out.Flags & BITMAP_ALLOCATED);
}

TEST(SelectSweeps, FailsCleanlyOnBothKindsAndSignedData) {
    struct State {
        TestBitmap source;
        TestBitmap out;
        std::vector<uint64_t> values;
        State(int kind, bool isSigned) : source({5, 4, 12, ORDER_GRAY, kind}) {
            // Twenty 12-bit patterns from -2000 to 2009, so the signed runs have values on both
            // sides of zero.
            source.fill(ramp(20, -2000, 211, 12));
            if (isSigned) source->Flags |= BITMAP_SIGNED;
            attach_rects(source.get(), {{1, 1, 4, 3}});
            values = source.values();
        }
    };
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        for (bool isSigned : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind << (isSigned ? " signed" : ""));
            auto setup = [=] { return std::make_unique<State>(kind, isSigned); };
            auto call = [](State& s) { return Q_SelectBitmapData(s.out.get(), s.source.get(), kRed, 2, 9, 5, 1); };
            auto kept = [isSigned](State& s, int) {
                EXPECT_FALSE(s.out->Flags & BITMAP_ALLOCATED);
                EXPECT_TRUE(BitmapHasRegion(s.source.get()));
                // With the sign flag as it was set up, the samples must match exactly. A signed
                // source that has lost its flag takes the other path below.
                if (!isSigned || (s.source->Flags & BITMAP_SIGNED)) {
                    EXPECT_EQ(s.source.values(), s.values);
                    EXPECT_EQ(bool(s.source->Flags & BITMAP_SIGNED), isSigned);
                    return;
                }
                // The conversion back to signed failed: the samples stay in unsigned form.
                std::vector<uint64_t> unsignedForm;
                // Flipping bit 11 adds 2048 to a 12-bit signed value: -2000 is 0x830 and becomes
                // 0x030, or 48.
                for (uint64_t v : s.values) unsignedForm.push_back(v ^ 0x800);
                EXPECT_EQ(s.source.values(), unsignedForm);
            };
            alloc_failure_sweep(setup, call, kept);
            stop_sweep(setup, call, kept);
        }
    }
}

}  // namespace
}  // namespace qimg::test
