// SPDX-License-Identifier: Apache-2.0
// Grayscale utilities: signed conversions (order kept, exact round trip, undone on a stop),
// value range over the region, bit-field shifts.
#include <gtest/gtest.h>

#include <array>

#include "platform/util/gray_util.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks gray conversions on small bitmaps whose samples are known beforehand, comparing the
// pixels and the handle fields that describe them. The signed round trip fills a bitmap with two's
// complement samples, sets BITMAP_SIGNED by hand, converts to unsigned and back, and expects the
// first contents again. The other tests cover refused arguments, the value range under a region,
// and bit fields moved in place. Where a call is stopped part-way, a State object carries the
// bitmap from the setup through the call to the check.
TEST(SignedConversion, KeepsOrderAndRoundTripsExactly) {
    struct Case { int bits, highBit; };
    for (Case c : {Case{8, 7}, Case{12, 11}, Case{16, 15}, Case{16, 11}, Case{12, -1}}) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, HighBit " << c.highBit << ", kind " << kind);
            // A negative HighBit stands for the top bit of the sample, so {12, -1} must behave as
            // {12, 11}. Both also seed the generator with 1211 and so convert the same samples.
            const int h = c.highBit < 0 ? c.bits - 1 : c.highBit;
            TestBitmap b({7, 5, c.bits, ORDER_GRAY, kind});
            b->HighBit = c.highBit;
            Rng rng(static_cast<uint64_t>(c.bits * 100 + h));
            std::vector<int64_t> signedValues;
            std::vector<uint64_t> stored;
            for (int i = 0; i < 35; ++i) {
                int64_t v = rng.uniform(-(1 << h), (1 << h) - 1);
                signedValues.push_back(v);
                stored.push_back(twos(v, c.bits));  // sign copies above HighBit
            }
            b.fill(stored);
            b->Flags |= BITMAP_SIGNED;
            b->MinVal = -(1 << h);
            b->MaxVal = (1 << h) - 1;

            ASSERT_EQ(ConvertSignedToUnsigned(b.get(), 0, 0), SUCCESS);
            EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
            EXPECT_EQ(b->MinVal, 0);
            EXPECT_EQ(b->MaxVal, (2 << h) - 1);
            std::vector<uint64_t> u = b.values();
            // The conversion adds 1 << h, which keeps the order: with HighBit 11, -2048 becomes 0,
            // 0 becomes 2048 and 2047 becomes 4095. In 16 bits the sign copies must go as well,
            // since -2048 is stored as 0xF800.
            for (size_t i = 0; i < u.size(); ++i)
                ASSERT_EQ(static_cast<int64_t>(u[i]), signedValues[i] + (1 << h)) << "sample " << i;

            ASSERT_EQ(ConvertUnsignedToSigned(b.get(), CONVERT_NOTIFY, 0), SUCCESS);
            EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
            // With 16 bits and HighBit 11 this also needs bits 12 to 15 filled with the sign
            // again, not just the 12 value bits restored.
            EXPECT_EQ(b.values(), stored);
            EXPECT_EQ(b->MinVal, -(1 << h));
        }
    }
}

TEST(SignedConversion, LeavesDataAlreadyInFormAndRefusesOtherBitmaps) {
    TestBitmap b({3, 3, 16});
    b.fill({1, 2, 3});
    // Without BITMAP_SIGNED the data counts as unsigned already, so the call succeeds and changes
    // no sample instead of adding an offset.
    ASSERT_EQ(ConvertSignedToUnsigned(b.get(), 0, 1), SUCCESS);
    EXPECT_EQ(b.at(0, 0), 1u);
    TestBitmap colour({3, 3, 24, ORDER_BGR});
    EXPECT_EQ(ConvertUnsignedToSigned(colour.get(), 0, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(ConvertUnsignedToSigned(b.get(), 4, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(ConvertUnsignedToSigned(nullptr, 0, 0), ERR_POINTER_NULL);
}

TEST(SignedConversion, AStopUndoesTheRowsAlreadyConverted) {
    struct State { TestBitmap b{{4, 6, 12}}; std::vector<uint64_t> before; };
    stop_sweep(
        [] {
            auto s = std::make_unique<State>();
            s->b.fill(ramp(24, -2048, 171, 12));
            s->b->Flags |= BITMAP_SIGNED;
            s->before = s->b.values();
            return s;
        },
        [](State& s) { return ConvertSignedToUnsigned(s.b.get(), 0, 1); },
        [](State& s, int) {
            // Pixels and flag must come back together: the restored sample 0x800 means -2048 with
            // BITMAP_SIGNED but 2048 without it.
            EXPECT_EQ(s.b.values(), s.before);
            EXPECT_TRUE(s.b->Flags & BITMAP_SIGNED);
        });
}

TEST(GetMinMaxVal, ReadsSignedValuesAndOnlyTheRegion) {
    TestBitmap b({4, 2, 12, ORDER_GRAY, KERNEL_MEMORY_ROWS_ONLY});
    b.fill({twos(-5, 12), 7, twos(-2048, 12), 2047, 0, 1, 2, 3});
    b->Flags |= BITMAP_SIGNED;
    int lo = 0, hi = 0;
    ASSERT_EQ(UtilGetMinMaxVal(b.get(), &lo, &hi), SUCCESS);
    EXPECT_EQ(lo, -2048);
    EXPECT_EQ(hi, 2047);
    // Right and bottom edges are exclusive, so the region holds -5 and 7 from the first row and 3
    // from the second. The extremes -2048 and 2047 now lie outside. Either output pointer may be
    // null.
    attach_rects(b.get(), {{0, 0, 2, 1}, {3, 1, 4, 2}});
    ASSERT_EQ(UtilGetMinMaxVal(b.get(), &lo, nullptr), SUCCESS);
    EXPECT_EQ(lo, -5);
    ASSERT_EQ(UtilGetMinMaxVal(b.get(), nullptr, &hi), SUCCESS);
    EXPECT_EQ(hi, 7);
    // The region stays attached. Read as unsigned, the 12-bit pattern of -5 is 4096 - 5 = 4091, so
    // the range becomes 3 to 4091.
    b->Flags &= ~BITMAP_SIGNED;
    ASSERT_EQ(UtilGetMinMaxVal(b.get(), &lo, &hi), SUCCESS);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 4091);
}

TEST(ShiftBitmapData, MovesAFieldAndDescribesTheResult) {
    // Bits lo to hi of raw move so that the lowest lands on bit to; the fields from expect onwards
    // describe the bitmap afterwards. In the signed case bits 4 to 15 of 0xFFB0 are 0xFFB, which
    // is -5 in 12 bits, and the sign is copied up to give 0xFFFB.
    struct Case { const char* name; int bits; uint64_t raw; int lo, hi, to, flags; uint64_t expect; int low, high, value; bool isSigned; };
    const Case cases[] = {
        {"upper 12 of 16 down", 16, 0xABC0, 4, 15, 0, 0, 0x0ABC, 0, 11, 0xABC, false},
        {"low byte up", 16, 0x12F0, 0, 7, 8, 0, 0xF000, 8, 15, 0xF000, false},
        {"signed field", 16, 0xFFB0, 4, 15, 0, SHIFT_DATA_SIGNED, 0xFFFB, 0, 11, -5, true},
        {"12 bits, keep", 12, 0x0FFF, 0, 11, 0, 0, 0x0FFF, 0, 11, 4095, false},
        {"8 bits nibble", 8, 0xA5, 4, 7, 0, 0, 0x0A, 0, 3, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b({2, 1, c.bits});
        b.fill({c.raw});
        ASSERT_EQ(UtilShiftBitmapData(nullptr, b.get(), c.lo, c.hi, c.to, c.flags), SUCCESS);
        EXPECT_EQ(b.at(1, 0), c.expect);
        EXPECT_EQ(b->LowBit, c.low);
        EXPECT_EQ(b->HighBit, c.high);
        // One value fills the bitmap, so minimum and maximum agree. They describe the whole
        // sample, including the zero bits below the field: the low byte 0xF0 moved up counts as
        // 0xF000.
        EXPECT_EQ(b->MinVal, c.value);
        EXPECT_EQ(b->MaxVal, c.value);
        EXPECT_EQ((b->Flags & BITMAP_SIGNED) != 0, c.isSigned);
    }
}

TEST(ShiftBitmapData, RefusesFieldsThatDoNotFitAndLeavesTheSourceOnStop) {
    TestBitmap b({2, 2, 12});
    // In order: low bit above high bit, high bit past bit 11, a 12-bit field moved up by one, a
    // negative low bit, a negative target and a refused flag value.
    for (auto args : {std::array<int, 4>{5, 4, 0, 0}, {0, 12, 0, 0}, {0, 11, 1, 0}, {-2, 3, 0, 0},
                      {0, 3, -1, 0}, {0, 3, 0, 2}}) {
        EXPECT_EQ(UtilShiftBitmapData(nullptr, b.get(), args[0], args[1], args[2], args[3]),
                  ERR_INVALID_PARAMETER);
    }
    struct State { TestBitmap b{{3, 5, 16}}; TestBitmap out; };
    stop_sweep(
        [] {
            auto s = std::make_unique<State>();
            // The check builds this ramp again instead of keeping a copy, so both calls must keep
            // the same arguments.
            s->b.fill(ramp(15, 0x1234, 0x0101, 16));
            return s;
        },
        [](State& s) { return UtilShiftBitmapData(nullptr, s.b.get(), 8, 15, 0, 0); },
        [](State& s, int) { EXPECT_EQ(s.b.values(), ramp(15, 0x1234, 0x0101, 16)); });
}

}  // namespace
}  // namespace qimg::test
