// SPDX-License-Identifier: Apache-2.0
// The VOI stage: display tables from sample tables and linear windows, the min-max window,
// and a CT-like case through modality, VOI and window level.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

constexpr uint32_t kSize = sizeof(BitmapHandle);
// The StructSize for descriptors; some tests pass 0 instead, as Q_ApplyVOILUT does not check it.
constexpr uint32_t kDescriptor = sizeof(LutDescriptor);

// Looks up the display gray of a sample value, signed or not. The mask keeps the low bits, so
// negative values land in the upper half of the table: with 4096 entries, -1 reads entry 4095.
// This needs a LutLength that is a power of two. Each lookup also checks that the entry is a true
// gray with a zero reserved byte.
uint8_t gray_of(const BitmapHandle& b, int64_t v) {
    const uint32_t mask = b.LutLength - 1;
    const RGBQUAD& e = b.Lut[static_cast<uint32_t>(v) & mask];
    EXPECT_EQ(e.rgbRed, e.rgbGreen);
    EXPECT_EQ(e.rgbGreen, e.rgbBlue);
    EXPECT_EQ(e.rgbReserved, 0);
    return e.rgbRed;
}

// HU values of a CT-like 12-bit signed image, window center 40, width 400. By the window
// function: x <= 40 - 0.5 - 199.5 = -160 is black, x > 39.5 + 199.5 = 239 white, between
// trunc(((x - 39.5) / 399 + 0.5) * 255).
TEST(Voi, CtWindowFortyFourHundred) {
    TestBitmap b({4, 2, 12});
    b->Flags |= BITMAP_SIGNED;
    b->MinVal = -2048;
    b->MaxVal = 2047;
    ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), 40.0, 400.0, VOI_UPDATE_MINMAX), SUCCESS);
    ASSERT_EQ(b->LutLength, 4096u);
    EXPECT_TRUE(b->Flags & BITMAP_USE_LUT);
    // The points crowd around both edges, where an error of one shows. In between, HU 40 gives
    // (0.5 / 399 + 0.5) * 255 = 127.8, cut to 127, and HU 100 gives 166.2, cut to 166.
    struct Point { int64_t hu; int gray; };
    const Point points[] = {
        {-2048, 0}, {-1024, 0}, {-160, 0}, {-159, 0},  // 0.64 truncates to 0
        {-158, 1}, {-1, 101}, {0, 102}, {40, 127}, {100, 166}, {200, 230},
        {238, 254}, {239, 255}, {240, 255}, {1023, 255}, {2047, 255},
    };
    for (const Point& p : points) EXPECT_EQ(gray_of(*b, p.hu), p.gray) << "HU " << p.hu;
    EXPECT_EQ(b->Lut[3072].rgbRed, 0) << "-1024 sits in the upper half";
    // With VOI_UPDATE_MINMAX the record takes the two edges of the window, not the smallest and
    // largest sample.
    EXPECT_EQ(b->MinVal, -160);
    EXPECT_EQ(b->MaxVal, 239);
    EXPECT_EQ(b->PaintLowBit, 0);
    EXPECT_EQ(b->PaintHighBit, 11);

    unsigned count = 0;
    int first = 0;
    // The count runs over the ramp with its two ends: -160 and -159 are both black, so it starts
    // at -159 and reaches 239, which makes 239 + 159 + 1 = 399 values.
    ASSERT_EQ(Q_CountLUTColors(b->Lut, b->LutLength, &count, &first, COUNTLUT_SIGNED), SUCCESS);
    EXPECT_EQ(first, -159) << "the last black value";
    EXPECT_EQ(count, 399u) << "up to 239, the first white value";
}

TEST(Voi, CtPipelineStoredToDisplay) {
    // Stored signed samples; rescale to HU (slope 1, intercept -1024); window 40/400; bake.
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        SCOPED_TRACE(kind);
        TestBitmap b({4, 2, 12, ORDER_GRAY, kind});
        std::vector<uint64_t> stored;
        // Each stored value is the wanted HU plus 1024, so 864 stands for -160 and 1263 for 239,
        // the two window edges. The first and last give the range -1024 to 1023 checked below.
        for (int64_t s : {0, 24, 864, 1024, 1064, 1224, 1263, 2047}) stored.push_back(twos(s, 12));
        b.fill(stored);
        b->Flags |= BITMAP_SIGNED;
        ASSERT_EQ(Q_ApplyLinearModalityLUT(b.get(), -1024.0, 1.0, MODALITY_UPDATE_MINMAX), SUCCESS);
        EXPECT_EQ(b->MinVal, -1024);
        EXPECT_EQ(b->MaxVal, 1023);
        // The modality step must come first, because the window is given in HU and its table is
        // indexed by HU values.
        ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), 40.0, 400.0, 0), SUCCESS);
        // Window leveling writes the table's grays into the pixels, so the bitmap becomes 8 bits
        // deep and its values can be compared as display levels.
        ASSERT_EQ(Q_WindowLevelBitmap(b.get(), 0, 11, b->Lut, b->LutLength, 0), SUCCESS);
        EXPECT_EQ(b->BitsPerPixel, 8);
        // HU -1024, -1000, -160, 0, 40, 200, 239, 1023.
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 0, 0, 102, 127, 230, 255, 255}));
    }
}

TEST(Voi, LinearWindowEdgeCases) {
    // Width 1 leaves no ramp, only a step at center - 0.5: for center 100 that is 99.5, so 99 is
    // black and 100 white; for 100.7 it is 100.2, so 100 is still black. The midpoint of a wide
    // window is cut, not rounded: for 2048/4096 the value 2047 gives 127.47, hence 127.
    struct Case { const char* name; double center, width; unsigned flags; bool isSigned; int64_t v; int gray; };
    const Case cases[] = {
        {"width 1: at trunc(center - 0.5)", 100.0, 1.0, 0, false, 99, 0},
        {"width 1: above it", 100.0, 1.0, 0, false, 100, 255},
        {"width 1, center 100.7: 100 is black", 100.7, 1.0, 0, false, 100, 0},
        {"width 1, center 100.7: 101 white", 100.7, 1.0, 0, false, 101, 255},
        {"reverse", 100.0, 1.0, VOI_REVERSE, false, 99, 255},
        {"wide window midpoint", 2048.0, 4096.0, 0, false, 2047, 127},
        {"signed midpoint", 0.5, 256.0, 0, true, 0, 127},
        {"signed low end", 0.5, 256.0, 0, true, -128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b({2, 2, 12});
        // The flag has to be set before the table is built, since it decides whether the upper
        // half of the entries stands for negative values.
        if (c.isSigned) b->Flags |= BITMAP_SIGNED;
        ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), c.center, c.width, c.flags), SUCCESS);
        EXPECT_EQ(gray_of(*b, c.v), c.gray);
    }
}

// The linear window against exact rational arithmetic at every input value. Centers and
// widths are multiples of 1/4, so with C = 4 * center - 2 and W = 4 * width - 4 (four times
// center - 0.5 and width - 1) the window is, in integers: black when 8v <= 2C - W, white when
// 8v > 2C + W, else floor(255 * (8v - 2C + W) / (2W)). Evaluated in doubles as
// ((v - c) / w + 0.5) * 255 the ramp fell one level short at 32 of the 256 values of 128/256
// (1, 41, 90 showed 0, 40, 89), at 1 of 4096 values of 2048/4096 and 32 of 65536 of
// 32768/65536; truncated edges moved a negative lower edge up (-11 at -10.25/2 showed 0).
TEST(Voi, LinearWindowIsExactAtEveryValue) {
    struct Case { double center, width; int bits; bool isSigned; };
    const Case cases[] = {
        {128, 256, 8, false},    {2048, 4096, 12, false}, {32768, 65536, 16, false},
        {-10.25, 2, 12, true},   {40, 400, 12, true},     {0.5, 256, 8, true},
        {100.75, 3.5, 8, false}, {-1000.5, 1501.25, 16, true}, {-0.25, 1.25, 8, true},
        {7, 1, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.center << "/" << c.width << " bits " << c.bits
                                          << (c.isSigned ? " signed" : ""));
        TestBitmap b({2, 2, c.bits});
        if (c.isSigned) b->Flags |= BITMAP_SIGNED;
        ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), c.center, c.width, 0), SUCCESS);
        // Checked before the loop because gray_of uses the length as its mask; a shorter table
        // would silently fold values onto each other.
        ASSERT_EQ(b->LutLength, 1u << c.bits);
        // For -10.25/2 this gives C = -43 and W = 4. At v = -11, 8v = -88 lies between -90 and
        // -82, and 255 * (-88 + 86 + 4) / 8 = 63.75 becomes 63.
        const int64_t C = std::llround(4 * c.center) - 2, W = std::llround(4 * c.width) - 4;
        // Signed data starts at minus half the range, for example -2048 at 12 bits, so the loop
        // meets each table entry exactly once.
        const int64_t start = c.isSigned ? -(int64_t{1} << (c.bits - 1)) : 0;
        int wrong = 0;
        for (int64_t v = start; v < start + (int64_t{1} << c.bits); ++v) {
            int64_t exact = 0;
            if (8 * v <= 2 * C - W) {
                exact = 0;
            } else if (8 * v > 2 * C + W) {
                exact = 255;
            } else {
                // Width 1 makes W zero, but then the two conditions above cover every v, so this
                // division is not reached. Inside the ramp the numerator is above 0, so integer
                // division is the floor the formula asks for.
                exact = std::min<int64_t>(255 * (8 * v - 2 * C + W) / (2 * W), 255);
            }
            // The increment runs only on a mismatch. Five are reported in detail, the rest are
            // only counted, which keeps the output readable when a whole ramp is off.
            if (gray_of(*b, v) != exact && ++wrong <= 5)
                ADD_FAILURE() << "v " << v << ": " << int(gray_of(*b, v)) << ", exactly " << exact;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Voi, LinearWindowNamedValues) {
    // Single values picked from the exact test, so a break names the value at once. For 128/256
    // the ramp is the identity, since its 255 steps cover 255 gray levels.
    struct Case { double center, width; bool isSigned; int64_t v; int gray; };
    const Case cases[] = {
        {128, 256, false, 1, 1},        {128, 256, false, 41, 41}, {128, 256, false, 90, 90},
        {128, 256, false, 255, 255},    {-10.25, 2, true, -12, 0}, {-10.25, 2, true, -11, 63},
        {-10.25, 2, true, -10, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.center << "/" << c.width << " at " << c.v);
        TestBitmap b({2, 2, 12});
        if (c.isSigned) b->Flags |= BITMAP_SIGNED;
        ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), c.center, c.width, VOI_UPDATE_MINMAX), SUCCESS);
        EXPECT_EQ(gray_of(*b, c.v), c.gray);
        // -10.25 is exact in binary, so comparing doubles for equality works. The edges are -10.75
        // - 0.5 = -11.25 and -10.75 + 0.5 = -10.25, floored to -12 and -11.
        if (c.center == -10.25) {
            EXPECT_EQ(b->MinVal, -12) << "the floored lower edge";
            EXPECT_EQ(b->MaxVal, -11);
        }
    }
}

TEST(Voi, LinearWindowChecksLeaveTheRecord) {
    TestBitmap b({2, 2, 16});
    b->MinVal = 3;
    b->MaxVal = 9;
    // Each row has one fault. In the last two the window itself is valid and the record's own bits
    // or range are out of order.
    struct Case { const char* name; double center, width; int low, high, minVal, maxVal; int rc; };
    const Case cases[] = {
        {"width 0.5", 10, 0.5, 0, 15, 3, 9, ERR_INVALID_PARAMETER},
        {"width nan", 10, std::nan(""), 0, 15, 3, 9, ERR_INVALID_PARAMETER},
        {"width infinite", 10, INFINITY, 0, 15, 3, 9, ERR_INVALID_PARAMETER},
        {"center infinite", INFINITY, 10, 0, 15, 3, 9, ERR_INVALID_PARAMETER},
        {"low above high", 10, 10, 12, 11, 3, 9, ERR_INVALID_PARAMETER},
        {"min above max", 10, 10, 0, 15, 9, 3, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->LowBit = c.low;
        b->HighBit = c.high;
        b->MinVal = c.minVal;
        b->MaxVal = c.maxVal;
        // The update flag is set so that a MinVal written before the checks are done would show up
        // below.
        EXPECT_EQ(Q_ApplyLinearVOILUT(b.get(), c.center, c.width, VOI_UPDATE_MINMAX), c.rc);
        EXPECT_EQ(b->Lut, nullptr);
        EXPECT_EQ(b->MinVal, c.minVal);
    }
    // -1 marks both bits as not set; for 16-bit data they are taken as 0 and 15.
    b->LowBit = -1;
    b->HighBit = -1;
    b->MinVal = 0;
    b->MaxVal = 1;
    ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), 10, 10, VOI_UPDATE_MINMAX), SUCCESS);
    EXPECT_EQ(b->LowBit, 0) << "a LowBit below 0 counts as 0";
    EXPECT_EQ(b->HighBit, 15);
    EXPECT_EQ(b->LutLength, 65536u);
    // The window 10/10 has its edges at 9.5 - 4.5 = 5 and 9.5 + 4.5 = 14.
    EXPECT_EQ(b->MinVal, 5);
    EXPECT_EQ(b->MaxVal, 14);
    EXPECT_EQ(Q_ApplyLinearVOILUT(nullptr, 1, 1, 0), ERR_POINTER_NULL);
    b->StructSize = kSize + 1;
    EXPECT_EQ(Q_ApplyLinearVOILUT(b.get(), 1, 1, 0), ERR_WRONG_STRUCT_SIZE);
    b->StructSize = kSize;
    TestBitmap gray32({2, 2, 32, ORDER_GRAY});
    EXPECT_EQ(Q_ApplyLinearVOILUT(gray32.get(), 1, 1, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
}

TEST(Voi, TableOnSignedTwelveBitData) {
    TestBitmap b({2, 2, 12});
    b->Flags |= BITMAP_SIGNED;
    // Values -2..2 map to entries 0..4 (FirstValue -2); top is 1023 for a largest entry 1000.
    const uint16_t table[] = {0, 250, 500, 750, 1000};
    const LutDescriptor d{0, 5, -2, 10};  // StructSize is not checked here
    ASSERT_EQ(Q_ApplyVOILUT(b.get(), table, &d, VOI_UPDATE_MINMAX), SUCCESS);
    ASSERT_EQ(b->LutLength, 4096u);
    // Values outside -2 to 2 take the nearest end of the table: -2048 shows the first entry and
    // 2047 the last.
    EXPECT_EQ(gray_of(*b, -2048), 0);
    EXPECT_EQ(gray_of(*b, -1), 250 * 255 / 1023);
    EXPECT_EQ(b->Lut[4095].rgbRed, 250 * 255 / 1023) << "-1 is the last entry";
    EXPECT_EQ(gray_of(*b, 0), 500 * 255 / 1023);
    EXPECT_EQ(gray_of(*b, 2047), 1000 * 255 / 1023);
    // The range recorded for a table is that of its entries, 0 to 1000, not that of the input
    // values.
    EXPECT_EQ(b->MinVal, 0);
    EXPECT_EQ(b->MaxVal, 1000);
    EXPECT_EQ(b->PaintHighBit, 11);

    ASSERT_EQ(Q_ApplyVOILUT(b.get(), table, &d, VOI_REVERSE), SUCCESS);
    // Reversal is applied to the finished level: 1000 * 255 / 1023 is cut to 249 first, then 255 -
    // 249 = 6.
    EXPECT_EQ(gray_of(*b, 2047), 255 - 1000 * 255 / 1023);
}

TEST(Voi, TableOnEightBitDataSetsThePalette) {
    TestBitmap b({2, 2, 8});
    const uint16_t table[] = {0, 1};  // top 1: 0 -> black, 1 and above -> white
    const LutDescriptor d{kDescriptor, 2, 0, 1};
    ASSERT_EQ(Q_ApplyVOILUT(b.get(), table, &d, 0), SUCCESS);
    // 8-bit data gets its grays in the bitmap's palette and no separate table, so gray_of, which
    // reads Lut, cannot be used here.
    EXPECT_EQ(b->Lut, nullptr);
    EXPECT_EQ(b->Palette[0].rgbRed, 0);
    EXPECT_EQ(b->Palette[1].rgbRed, 255);
    EXPECT_EQ(b->Palette[255].rgbGreen, 255);
}

TEST(Voi, TableChecks) {
    TestBitmap b({2, 2, 16});
    const uint16_t table[] = {1};
    const LutDescriptor d{kDescriptor, 1, 0, 16};
    const LutDescriptor empty{kDescriptor, 0, 0, 16};
    EXPECT_EQ(Q_ApplyVOILUT(nullptr, table, &d, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ApplyVOILUT(b.get(), nullptr, &d, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ApplyVOILUT(b.get(), table, nullptr, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ApplyVOILUT(b.get(), table, &empty, 0), ERR_INVALID_PARAMETER);
    // Unlike the linear window, which counts a LowBit below 0 as 0, the table form refuses it.
    b->LowBit = -1;
    EXPECT_EQ(Q_ApplyVOILUT(b.get(), table, &d, 0), ERR_INVALID_PARAMETER) << "-1 is above HighBit unsigned";
    b->LowBit = 0;
    // A HighBit of -1 is no error. With the wrong size it stays hidden behind the size check; once
    // the size is right the call succeeds and sets it to 15.
    b->HighBit = -1;
    b->StructSize = kSize + 1;
    EXPECT_EQ(Q_ApplyVOILUT(b.get(), table, &d, 0), ERR_WRONG_STRUCT_SIZE);
    b->StructSize = kSize;
    EXPECT_EQ(Q_ApplyVOILUT(b.get(), table, &d, 0), SUCCESS);
    EXPECT_EQ(b->HighBit, 15);
    // White is scaled from the largest entry, not from the 16 bits in the descriptor; measured
    // against 65535, an entry of 1 would come out black.
    EXPECT_EQ(b->Lut[0].rgbRed, 255) << "a table of one entry 1 shows white";
}

TEST(Voi, MinMaxWindowShowsTheWholeRange) {
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        TestBitmap b({3, 2, 16, ORDER_GRAY, kind});
        b.fill({twos(-300, 16), 20, twos(-1, 16), 900, 0, 5});
        b->Flags |= BITMAP_SIGNED;
        // Only the first row is measured, so the 900 in the second row must not widen the window.
        attach_rects(b.get(), {{0, 0, 3, 1}});  // -300, 20, -1
        double center = 0, width = 0;
        ASSERT_EQ(Q_GetLinearVOILUT(b.get(), &center, &width, 77), SUCCESS);
        // The window counts both ends: the width is 20 + 300 + 1 = 321 and the center (-300 + 20 +
        // 1) / 2 = -139.5. The ramp then runs from -140 - 160 = -300 to -140 + 160 = 20.
        EXPECT_DOUBLE_EQ(center, -139.5);
        EXPECT_DOUBLE_EQ(width, 321.0);
        ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), center, width, 0), SUCCESS);
        EXPECT_EQ(gray_of(*b, -300), 0);
        EXPECT_EQ(gray_of(*b, -299), 0);
        // One step inside the white end: (159 / 320 + 0.5) * 255 = 254.2, cut to 254.
        EXPECT_EQ(gray_of(*b, 19), 254);
        EXPECT_EQ(gray_of(*b, 20), 255);
        EXPECT_EQ(Q_GetLinearVOILUT(b.get(), nullptr, &width, 0), ERR_POINTER_NULL);
        EXPECT_EQ(Q_GetLinearVOILUT(nullptr, &center, &width, 0), ERR_POINTER_NULL);
    }
}

TEST(VoiSweeps, EveryVoiExportFailsCleanly) {
    struct State {
        TestBitmap b;
        explicit State(int kind) : b({4, 3, 12, ORDER_GRAY, kind}) {
            b.fill(ramp(12, 0, 300, 12));
            attach_rects(b.get(), {{1, 1, 3, 3}});
            // 1 and 2 are not what a successful call would write; the window 40/400 would record
            // -160 and 239. An update made before the failure would therefore show.
            b->MinVal = 1;
            b->MaxVal = 2;
        }
    };
    const uint16_t table[] = {0, 100, 4000};
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        auto setup = [kind] { return std::make_unique<State>(kind); };
        // Shared by all three exports: the builders must not attach a table or raise
        // BITMAP_USE_LUT before everything has succeeded, and the region has to survive in each
        // case.
        auto unchanged = [](State& s, int) {
            EXPECT_EQ(s.b->Lut, nullptr);
            EXPECT_FALSE(s.b->Flags & BITMAP_USE_LUT);
            EXPECT_EQ(s.b->MinVal, 1);
            EXPECT_EQ(s.b->MaxVal, 2);
            EXPECT_TRUE(BitmapHasRegion(s.b.get()));
        };
        // This lambda captures the table, so it cannot become a function pointer as in other
        // sweeps; the loops hold the calls in std::function instead.
        auto byTable = [&](State& s) {
            const LutDescriptor d{kDescriptor, 3, 0, 12};
            return Q_ApplyVOILUT(s.b.get(), table, &d, VOI_UPDATE_MINMAX);
        };
        auto linear = [](State& s) { return Q_ApplyLinearVOILUT(s.b.get(), 40, 400, VOI_UPDATE_MINMAX); };
        auto query = [](State& s) {
            double c, w;
            return Q_GetLinearVOILUT(s.b.get(), &c, &w, 0);
        };
        for (auto call : std::vector<std::function<int(State&)>>{byTable, linear, query})
            alloc_failure_sweep(setup, call, unchanged);
        // Only the window query scans pixels and so reports progress; the table builders
        // never call the callback.
        stop_sweep(setup, query, unchanged);
        for (auto call : std::vector<std::function<int(State&)>>{byTable, linear}) {
            auto s = setup();
            StopProbe probe;
            // The probe would stop the work at its very first report, so a plain SUCCESS together
            // with zero reports shows that the builders never asked it.
            probe.stopAt = 1;
            SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
            EXPECT_EQ(call(*s), SUCCESS);
            // Removed while the probe still exists, as it goes out of scope with each pass of the
            // loop.
            SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(probe.reports, 0);
        }
    }
}

}  // namespace
}  // namespace qimg::test
