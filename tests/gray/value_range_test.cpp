// SPDX-License-Identifier: Apache-2.0
// The value-range and signed-data exports, on both memory kinds, with their failure sweeps.
#include <gtest/gtest.h>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

constexpr uint32_t kSize = sizeof(BitmapHandle);

class ValueRange : public testing::TestWithParam<int> {
protected:
    // Takes the memory kind from the test parameter, so each TEST_P that builds its bitmaps here
    // runs once on conventional memory and once on rows-only memory.
    Shape shape(int w, int h, int bits, int order = ORDER_GRAY) { return {w, h, bits, order, GetParam()}; }
};

INSTANTIATE_TEST_SUITE_P(MemoryKinds, ValueRange,
                         testing::Values(KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY),
                         [](const auto& info) { return info.param == KERNEL_MEMORY_CONVENTIONAL ? "Direct" : "RowsOnly"; });

TEST_P(ValueRange, ShiftZeroToNegativeMakesTwelveBitDataSigned) {
    TestBitmap b(shape(3, 2, 12));
    // Fewer values than pixels are repeated, so both rows hold 0, 4095, 100.
    b.fill({0, 4095, 100});
    b->MinVal = 0;
    b->MaxVal = 4095;
    // The region covers the single pixel (1, 0). The shift must still reach all six pixels and
    // leave the region in place afterwards.
    attach_rects(b.get(), {{1, 0, 2, 1}});
    ASSERT_EQ(Q_ShiftZeroToNegative(b.get(), 2048, 9, 9, 9, 9), SUCCESS);
    // Each sample loses 2048: 0 becomes -2048, 4095 becomes 2047 and 100 becomes -1948. twos gives
    // the 12-bit pattern in which a negative value is stored.
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{twos(-2048, 12), 2047, twos(-1948, 12),
                                                 twos(-2048, 12), 2047, twos(-1948, 12)}))
        << "every pixel, not only the region's";
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    EXPECT_EQ(b->MinVal, -2048);
    EXPECT_EQ(b->MaxVal, 2047);
    EXPECT_EQ(region_bounds(b.get()).left, 1) << "region attached again";
    EXPECT_EQ(region_bounds(b.get()).right, 2);
}

TEST_P(ValueRange, ShiftZeroToNegativeWrapsSixteenBitSamples) {
    TestBitmap b(shape(2, 1, 16));
    b.fill({0, 65535});
    ASSERT_EQ(Q_ShiftZeroToNegative(b.get(), -5, 0, 0, 0, 0), SUCCESS);
    // Subtracting -5 adds 5, and the result keeps 16 bits: 65535 + 5 = 65540, which wraps to 4.
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{5, 4}));
}

TEST_P(ValueRange, ShiftMinimumToZeroUndoesShiftZeroToNegative) {
    TestBitmap b(shape(4, 3, 12));
    // The ramp runs from 0 to 11 * 372 = 4092, which fits 12 bits. Since it starts at 0, the first
    // shift makes the minimum -2048 and the way back must report 2048.
    const std::vector<uint64_t> start = ramp(12, 0, 372, 12);
    b.fill(start);
    ASSERT_EQ(Q_ShiftZeroToNegative(b.get(), 2048, 0, 0, 0, 0), SUCCESS);
    // Read after the first shift, so the check below proves that the recorded minimum moves by the
    // same amount as the samples.
    const int minVal = b->MinVal;
    int shift = 0;
    ASSERT_EQ(Q_ShiftMinimumToZero(b.get(), &shift), SUCCESS);
    EXPECT_EQ(shift, 2048) << "the smallest sample was -2048";
    EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
    EXPECT_EQ(b->MinVal, minVal + 2048);
    EXPECT_EQ(b.values(), start);
    // A second round trip starts from the function's own output, which shows that the first one
    // left the flags and samples fit for another shift.
    ASSERT_EQ(Q_ShiftZeroToNegative(b.get(), 2048, 0, 0, 0, 0), SUCCESS);
    ASSERT_EQ(Q_ShiftMinimumToZero(b.get(), &shift), SUCCESS);
    EXPECT_EQ(b.values(), start);
}

TEST_P(ValueRange, ShiftMinimumToZeroLeavesNonNegativeDataAlone) {
    TestBitmap b(shape(2, 2, 16));
    b.fill({7, 9, 300, 12});
    // The data is marked signed though no sample is negative: nothing has to move, yet the flag
    // must still be cleared. `shift` starts at 99 so that a written 0 can be told from an
    // untouched variable.
    b->Flags |= BITMAP_SIGNED;
    b->MinVal = 7;
    b->MaxVal = 300;
    int shift = 99;
    ASSERT_EQ(Q_ShiftMinimumToZero(b.get(), &shift), SUCCESS);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{7, 9, 300, 12}));
    EXPECT_EQ(b->MinVal, 7);
    EXPECT_EQ(b->MaxVal, 300);
    EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
}

TEST(ValueRangeChecks, ShiftsRefuseWhatTheyDoNotTake) {
    TestBitmap gray8({2, 2, 8});
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    TestBitmap gray32({2, 2, 32, ORDER_GRAY});
    TestBitmap ok({2, 2, 16});
    int shift = 0;
    // 8-bit gray and colour bitmaps give the general parameter error, while 32-bit gray below has
    // the code for an unsupported data order.
    for (BitmapHandle* b : {gray8.get(), colour.get()}) {
        EXPECT_EQ(Q_ShiftZeroToNegative(b, 1, 0, 0, 0, 0), ERR_INVALID_PARAMETER);
        EXPECT_EQ(Q_ShiftMinimumToZero(b, &shift), ERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(Q_ShiftZeroToNegative(gray32.get(), 1, 0, 0, 0, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    EXPECT_EQ(Q_ShiftZeroToNegative(nullptr, 1, 0, 0, 0, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ShiftMinimumToZero(nullptr, &shift), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ShiftMinimumToZero(ok.get(), nullptr), ERR_POINTER_NULL);
    ok->StructSize = kSize - 1;
    ok->Order = 77;  // also invalid, but the size is checked first
    EXPECT_EQ(Q_ShiftZeroToNegative(ok.get(), 1, 0, 0, 0, 0), ERR_WRONG_STRUCT_SIZE);
    // The null output pointer is a second error here, so the code shows that the size is checked
    // ahead of it.
    EXPECT_EQ(Q_ShiftMinimumToZero(ok.get(), nullptr), ERR_WRONG_STRUCT_SIZE);
    // The fields are restored so that the record is valid again when the bitmap is destroyed.
    ok->StructSize = kSize;
    ok->Order = ORDER_GRAY;
}

// A 12-bit bitmap with a region, for the sweeps of the shifts.
struct ShiftState {
    TestBitmap b{{5, 6, 12}};
    std::vector<uint64_t> values;
    ShiftState() {
        // 30 samples in steps of 97 end at -1500 + 29 * 97 = 1313, the MaxVal recorded below.
        b.fill(ramp(30, -1500, 97, 12));
        b->Flags |= BITMAP_SIGNED;
        b->MinVal = -1500;
        b->MaxVal = 1313;
        attach_rects(b.get(), {{1, 1, 4, 5}});
        values = b.values();
    }
    // Leaves the samples out on purpose: the stop sweep uses this check too and makes no promise
    // about them, whereas the allocation sweep compares them separately.
    void expect_record_unchanged() {
        EXPECT_EQ(b->MinVal, -1500);
        EXPECT_EQ(b->MaxVal, 1313);
        EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
        EXPECT_EQ(region_bounds(b.get()), (RECT{1, 1, 4, 5}));
    }
};

TEST(ValueRangeSweeps, ShiftsLeaveTheRecordAndRegionOnFailureAndStop) {
    auto setup = [] { return std::make_unique<ShiftState>(); };
    auto zero = [](ShiftState& s) { return Q_ShiftZeroToNegative(s.b.get(), 100, 0, 0, 0, 0); };
    auto minimum = [](ShiftState& s) {
        int shift = 0;
        return Q_ShiftMinimumToZero(s.b.get(), &shift);
    };
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two closures have different types and the braced list cannot be deduced.
    for (auto call : {+zero, +minimum}) {
        alloc_failure_sweep(setup, call, [](ShiftState& s, int) {
            s.expect_record_unchanged();
            EXPECT_EQ(s.b.values(), s.values) << "no row is reached before the buffers exist";
        });
        stop_sweep(setup, call, [](ShiftState& s, int) { s.expect_record_unchanged(); });
    }
}

TEST_P(ValueRange, GetMinMaxBitsFindsTheBitsInUse) {
    // The bits in use are those set in any sample: 16, 4080 and 32 together give 0xFF0, so 4 to
    // 11. HighBit caps the result but does not mask the samples: with HighBit 11, bit 15 of 0x8000
    // yields 11, not the 8 of the other sample. All-zero data gives 0 and 0.
    struct Case { const char* name; int bits; std::vector<uint64_t> values; int highBit; int low, high; };
    const std::vector<Case> cases = {
        {"all zero", 16, {0, 0, 0, 0}, 15, 0, 0},
        {"multiples of 16 below 4096", 16, {16, 4080, 32, 0}, 15, 4, 11},
        {"top bit", 16, {0x8000, 0x0002, 0, 0}, 15, 1, 15},
        {"limited by HighBit", 16, {0x8000, 0x0100, 0, 0}, 11, 8, 11},
        {"HighBit not set", 16, {0x8000, 0, 0, 0}, -1, 15, 15},
        {"packed 12 bits", 12, {0x0F0, 0x800, 0x010, 0}, 11, 4, 11},
        {"odd pixel of a pair", 12, {0, 0x003, 0, 0}, 11, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(shape(3, 3, c.bits));  // widths that leave a half pair
        b.fill(c.values);
        b->HighBit = c.highBit;
        // Both outputs start at a value the function cannot return, so an output left unwritten
        // would show.
        int low = -7, high = -7;
        ASSERT_EQ(Q_GetMinMaxBits(b.get(), &low, &high), SUCCESS);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

TEST_P(ValueRange, GetMinMaxBitsScansOnlyTheRegion) {
    TestBitmap b(shape(4, 3, 16));
    b.fill({0x8000, 0, 0, 0, 0, 0x0030, 0x0100, 0, 0, 0, 0, 0x0001});
    // The region holds row 1, columns 1 and 2, which are 0x0030 and 0x0100, so the bits run from 4
    // to 8. The 0x8000 in the first pixel would raise the top to 15 if it were scanned.
    attach_rects(b.get(), {{1, 1, 3, 2}});
    int low = 0, high = 0;
    ASSERT_EQ(Q_GetMinMaxBits(b.get(), &low, nullptr), SUCCESS);
    EXPECT_EQ(low, 4) << "a null highBit still gives lowBit";
    ASSERT_EQ(Q_GetMinMaxBits(b.get(), nullptr, &high), SUCCESS);
    EXPECT_EQ(high, 8);
}

TEST(ValueRangeChecks, GetMinMaxBitsCodesAndOutputs) {
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    TestBitmap gray8({2, 2, 8});
    // A valid 16-bit record without pixel data. The fields spoiled later each bring up a check
    // that runs earlier: the missing data first, then the data order, then the struct size.
    BitmapHandle empty{};
    empty.StructSize = kSize;
    empty.Order = ORDER_GRAY;
    empty.BitsPerPixel = 16;
    int low = 5, high = 5;
    // A null bitmap gives ERR_NO_BITMAP here, unlike Q_GetMinMaxVal, which answers
    // ERR_POINTER_NULL.
    EXPECT_EQ(Q_GetMinMaxBits(nullptr, &low, &high), ERR_NO_BITMAP);
    EXPECT_EQ(low, 0) << "outputs are written whatever the result";
    EXPECT_EQ(high, 0);
    EXPECT_EQ(Q_GetMinMaxBits(&empty, &low, &high), ERR_NO_BITMAP);
    EXPECT_EQ(Q_GetMinMaxBits(colour.get(), &low, &high), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_GetMinMaxBits(gray8.get(), &low, &high), ERR_INVALID_PARAMETER);
    empty.BitsPerPixel = 32;
    EXPECT_EQ(Q_GetMinMaxBits(&empty, &low, &high), ERR_DATA_ORDER_NOT_SUPPORTED);
    empty.StructSize = kSize + 1;
    EXPECT_EQ(Q_GetMinMaxBits(&empty, &low, &high), ERR_WRONG_STRUCT_SIZE);
}

TEST_P(ValueRange, GetMinMaxBitsAndValFailCleanly) {
    struct State {
        TestBitmap b;
        explicit State(int kind) : b(Shape{6, 5, 16, ORDER_GRAY, kind}) {}
    };
    const int kind = GetParam();
    auto setup = [kind] {
        auto s = std::make_unique<State>(kind);
        s->b.fill(ramp(30, 1, 333, 16));
        // Marking the rows-only run as signed lets the sweep cover signed and unsigned data
        // without another parameter.
        if (kind == KERNEL_MEMORY_ROWS_ONLY) s->b->Flags |= BITMAP_SIGNED;
        attach_rects(s->b.get(), {{0, 0, 3, 2}, {2, 3, 6, 5}});
        return s;
    };
    auto bits = [](State& s) {
        int low, high;
        return Q_GetMinMaxBits(s.b.get(), &low, &high);
    };
    auto vals = [](State& s) {
        int lo, hi;
        return Q_GetMinMaxVal(s.b.get(), &lo, &hi);
    };
    // Both calls only read, so the one thing at risk is the region, which must still be attached
    // after a failure or a stop.
    auto nothing = [](State& s, int) { EXPECT_TRUE(BitmapHasRegion(s.b.get())); };
    for (auto call : {+bits, +vals}) {
        alloc_failure_sweep(setup, call, nothing);
        stop_sweep(setup, call, nothing);
    }
}

TEST_P(ValueRange, GetMinMaxValReadsSignedData) {
    TestBitmap b(shape(3, 1, 16));
    // Read as unsigned, -300 would be 65236 and -1 would be 65535, and 20 would be the minimum
    // instead of the maximum.
    b.fill({twos(-300, 16), 20, twos(-1, 16)});
    b->Flags |= BITMAP_SIGNED;
    int lo = 0, hi = 0;
    ASSERT_EQ(Q_GetMinMaxVal(b.get(), &lo, &hi), SUCCESS);
    EXPECT_EQ(lo, -300);
    EXPECT_EQ(hi, 20);
    EXPECT_EQ(Q_GetMinMaxVal(nullptr, &lo, &hi), ERR_POINTER_NULL);
}

TEST_P(ValueRange, ShiftBitmapDataIntoANewBitmapOrInPlace) {
    TestBitmap source(shape(3, 2, 16));
    source.fill({0x0010, 0xFFF0, 0x1230});
    TestBitmap out;
    // The destination needs no valid size beforehand; the call fills it in.
    out->StructSize = 0;
    ASSERT_EQ(Q_ShiftBitmapData(out.get(), source.get(), 4, 15, 0, 0), SUCCESS);
    EXPECT_EQ(out->StructSize, kSize);
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{1, 0xFFF, 0x123, 1, 0xFFF, 0x123}));
    // Bits 4 to 15 move down by 4, so the top bit in use ends at 15 - 4 = 11.
    EXPECT_EQ(out->HighBit, 11);
    EXPECT_EQ(source.at(0, 0), 0x10u) << "source untouched";
    // A null destination means the source is changed in place. The 12 bits taken from 0xFFF0 are
    // all ones, which is -1 as a signed number and 0xFFFF once extended to 16 bits.
    ASSERT_EQ(Q_ShiftBitmapData(nullptr, source.get(), 4, 15, 0, SHIFT_DATA_SIGNED), SUCCESS);
    EXPECT_EQ(source.at(1, 0), 0xFFFFu) << "-1 sign-extended";
    EXPECT_EQ(source->MinVal, -1);
    EXPECT_EQ(source->MaxVal, 0x123);
}

TEST(ValueRangeChecks, ShiftBitmapDataChecksTheSourceThenBothOrders) {
    TestBitmap source({2, 2, 16});
    BitmapHandle destination{};
    source->StructSize = kSize + 1;
    EXPECT_EQ(Q_ShiftBitmapData(&destination, source.get(), -1, -1, 0, 0), ERR_WRONG_STRUCT_SIZE);
    // Still 0, so the source was refused before the destination was written.
    EXPECT_EQ(destination.StructSize, 0u);
    source->StructSize = kSize;
    destination.Order = ORDER_GRAY;
    destination.BitsPerPixel = 32;
    EXPECT_EQ(Q_ShiftBitmapData(&destination, source.get(), -1, -1, 0, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    EXPECT_EQ(destination.StructSize, kSize) << "set before the order checks";
    EXPECT_EQ(Q_ShiftBitmapData(nullptr, nullptr, -1, -1, 0, 0), ERR_POINTER_NULL);
}

TEST(ValueRangeSweeps, ShiftBitmapDataFailsCleanly) {
    struct State { TestBitmap source{{4, 4, 12}}; TestBitmap out; };
    auto setup = [] {
        auto s = std::make_unique<State>();
        s->source.fill(ramp(16, 0, 255, 12));
        return s;
    };
    auto call = [](State& s) { return Q_ShiftBitmapData(s.out.get(), s.source.get(), 4, 11, 0, 0); };
    // A failure or a stop may neither leave pixel memory in the output nor change the source.
    auto unchanged = [](State& s, int) {
        EXPECT_FALSE(s.out->Flags & BITMAP_ALLOCATED);
        EXPECT_EQ(s.source.values(), ramp(16, 0, 255, 12));
    };
    alloc_failure_sweep(setup, call, unchanged);
    stop_sweep(setup, call, unchanged);
}

TEST_P(ValueRange, ConversionExportsRoundTripAndReport) {
    TestBitmap b(shape(4, 4, 16));
    const std::vector<uint64_t> values = ramp(16, -8000, 1001, 16);
    b.fill(values);
    b->Flags |= BITMAP_SIGNED;
    StopProbe probe;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    ASSERT_EQ(Q_ConvertBitmapSignedToUnsigned(b.get(), 0), SUCCESS);
    EXPECT_EQ(probe.lastPercent, 100);
    // The conversion moves the zero point by half the 16-bit range, so -8000 becomes 24768.
    EXPECT_EQ(b.at(0, 0), 32768u - 8000u);
    // The other direction undoes the shift exactly, so the original signed patterns come back.
    ASSERT_EQ(Q_ConvertBitmapUnsignedToSigned(b.get(), CONVERT_NOTIFY), SUCCESS);
    EXPECT_EQ(b.values(), values);
    EXPECT_EQ(Q_ConvertBitmapUnsignedToSigned(b.get(), 2), ERR_INVALID_PARAMETER);
}

TEST_P(ValueRange, ConversionExportsFailCleanly) {
    struct State {
        TestBitmap b;
        explicit State(int kind) : b(Shape{3, 5, 16, ORDER_GRAY, kind}) {}
    };
    const int kind = GetParam();
    // The same bit patterns serve both directions; only the signed flag tells whether the first
    // one means -7 or 65529.
    for (bool fromSigned : {true, false}) {
        auto setup = [kind, fromSigned] {
            auto s = std::make_unique<State>(kind);
            s->b.fill(ramp(15, -7, 3, 16));
            if (fromSigned) s->b->Flags |= BITMAP_SIGNED;
            return s;
        };
        auto call = [fromSigned](State& s) {
            return fromSigned ? Q_ConvertBitmapSignedToUnsigned(s.b.get(), 0)
                              : Q_ConvertBitmapUnsignedToSigned(s.b.get(), 0);
        };
        // Stricter than the check for the zero shifts: even after a stop partway the samples must
        // all be the old ones and the flag must still match them.
        auto unchanged = [fromSigned](State& s, int) {
            EXPECT_EQ((s.b->Flags & BITMAP_SIGNED) != 0, fromSigned);
            EXPECT_EQ(s.b.values(), ramp(15, -7, 3, 16));
        };
        alloc_failure_sweep(setup, call, unchanged);
        stop_sweep(setup, call, unchanged);
    }
}

}  // namespace
}  // namespace qimg::test
