// SPDX-License-Identifier: Apache-2.0
// The modality stage: sample tables and the linear rescale, on both memory kinds, with
// their failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks the modality stage, which rewrites gray samples in place through a lookup table or a
// slope and intercept, and brings the sign flag, the bit range and, on request, the stored minimum
// and maximum into line with the result. The tests set up samples and record fields, make one
// call, then compare both. The linear tests come first, then the table's index rule, region, sign,
// widening and eight-bit handling. After them come the return codes and the failure sweeps, which
// share ModalityState.
constexpr uint32_t kSize = sizeof(BitmapHandle);
constexpr uint32_t kDescriptor = sizeof(LutDescriptor);

class Modality : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Modality);

// Samples are filled and compared as raw bit patterns, so negative values go through two's
// complement of the given width: -1 at 12 bits is 0xFFF.
std::vector<uint64_t> signed_values(std::initializer_list<int64_t> v, int bits) {
    std::vector<uint64_t> out;
    for (int64_t x : v) out.push_back(twos(x, bits));
    return out;
}

// A CT-like 12-bit signed ramp through rescale slope 1, intercept -1024: HU = stored - 1024.
TEST_P(Modality, LinearRescaleOfSignedTwelveBitCtData) {
    TestBitmap b(shape(4, 2, 12));
    // The lowest value, -1000, becomes -2024, just inside the 12-bit signed limit of -2048. The
    // result therefore needs no wider range, and HighBit stays 11.
    b.fill(signed_values({-1000, 0, 24, 1024, 1064, 1224, 2047, 500}, 12));
    b->Flags |= BITMAP_SIGNED;
    ASSERT_EQ(Q_ApplyLinearModalityLUT(b.get(), -1024.0, 1.0, MODALITY_UPDATE_MINMAX), SUCCESS);
    EXPECT_EQ(b.values(), signed_values({-2024, -1024, -1000, 0, 40, 200, 1023, -524}, 12));
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED) << "outputs below zero stay signed";
    EXPECT_EQ(b->MinVal, -2024);
    EXPECT_EQ(b->MaxVal, 1023);
    EXPECT_EQ(b->LowBit, 0);
    EXPECT_EQ(b->HighBit, 11);
}

TEST_P(Modality, LinearIdentityLeavesSamplesAndSignAlone) {
    for (int bits : {12, 16}) {
        SCOPED_TRACE(bits);
        TestBitmap b(shape(8, 4, bits));
        // The step is rounded down, so at 12 bits the ramp ends at 31 * 132 = 4092. The last pixel
        // is then set to full scale, to cover the top value as well.
        const std::vector<uint64_t> values = ramp(32, 0, (int64_t{1} << bits) / 31, bits);
        b.fill(values);
        b.set(7, 3, (uint64_t{1} << bits) - 1);
        // Taken after the last pixel was changed, so the comparison covers the full-scale sample
        // too.
        const std::vector<uint64_t> before = b.values();
        ASSERT_EQ(Q_ApplyLinearModalityLUT(b.get(), 0.0, 1.0, 0), SUCCESS);
        EXPECT_EQ(b.values(), before);
        EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
    }
}

TEST_P(Modality, LinearRescaleWidensIntoSpareBits) {
    // 16-bit samples holding 12-bit values; slope 4 needs two more bits.
    TestBitmap b(shape(3, 1, 16));
    b.fill({0, 1000, 4095});
    // Leaves bits 12 to 15 free to widen into. The largest result, 4095 * 4 = 16380, is below
    // 16384 and so fits 14 bits, 0 to 13.
    b->HighBit = 11;
    ASSERT_EQ(Q_ApplyLinearModalityLUT(b.get(), 0.0, 4.0, MODALITY_WIDEN_BITS), SUCCESS);
    EXPECT_EQ(b->LowBit, 0);
    EXPECT_EQ(b->HighBit, 13) << "two bits added above";
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 4000, 16380}));
    EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
}

TEST_P(Modality, LinearRescaleDecidesSignAndBits) {
    // 12-bit values in 16-bit samples (HighBit 11, four spare bits).
    struct Case {
        const char* name; double intercept, slope; unsigned flags; std::vector<uint64_t> values;
        std::vector<int64_t> expect; bool isSigned; int highBit;
    };
    // The range of possible results decides sign and width. Negating 0..4095 reaches -4095, below
    // the 12-bit limit of -2048, so HighBit goes to 12. Shifting by -2048 gives -2048..2047, which
    // fits 12 signed bits, so HighBit is 11 with or without the widening flag. Fractions are cut
    // toward zero: 3 * -0.5 = -1.5 becomes -1, where rounding down would give -2.
    const std::vector<Case> cases = {
        {"negation needs a thirteenth bit", 0, -1, MODALITY_WIDEN_BITS | MODALITY_UPDATE_MINMAX,
         {0, 1, 4095}, {0, -1, -4095}, true, 12},
        {"centred on zero: widened for the work, bits put back", -2048, 1, MODALITY_WIDEN_BITS,
         {0, 2048, 4095}, {-2048, 0, 2047}, true, 11},
        {"centred on zero without widening", -2048, 1, 0, {0, 2048, 4095}, {-2048, 0, 2047}, true, 11},
        {"halving stays unsigned", 0, 0.5, 0, {1, 2048, 4095}, {0, 1024, 2047}, false, 11},
        {"truncation toward zero", 0.0, -0.5, MODALITY_WIDEN_BITS, {0, 1, 3, 4095}, {0, 0, -1, -2047}, true, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(shape(static_cast<int>(c.values.size()), 1, 16));
        b.fill(c.values);
        b->HighBit = 11;
        ASSERT_EQ(Q_ApplyLinearModalityLUT(b.get(), c.intercept, c.slope, c.flags), SUCCESS);
        EXPECT_EQ(bool(b->Flags & BITMAP_SIGNED), c.isSigned);
        EXPECT_EQ(b->HighBit, c.highBit);
        int lo = 0, hi = 0;
        ASSERT_EQ(Q_GetMinMaxVal(b.get(), &lo, &hi), SUCCESS);
        EXPECT_EQ(lo, *std::min_element(c.expect.begin(), c.expect.end()));
        EXPECT_EQ(hi, *std::max_element(c.expect.begin(), c.expect.end()));
        // Compares only the bits up to HighBit, 0x1FFF when it is 12. Bits above the field are
        // left out, since the expected patterns are built to the field's width.
        const uint64_t field = (uint64_t{1} << (c.highBit + 1)) - 1;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(b.at(static_cast<int>(i), 0) & field, twos(c.expect[i], c.highBit + 1)) << i;
        // The stored range is held against what Q_GetMinMaxVal measured, so the record and the
        // samples must agree.
        if (c.flags & MODALITY_UPDATE_MINMAX) {
            EXPECT_EQ(b->MinVal, lo);
            EXPECT_EQ(b->MaxVal, hi);
        }
    }
}

TEST_P(Modality, TableLookupRuleAtTheEdges) {
    TestBitmap b(shape(8, 1, 16));
    b.fill({0, 10, 11, 12, 13, 14, 15, 60000});
    const uint16_t table[] = {100, 200, 300, 400, 500};
    // Five entries, the first for value 10. Values below 10 take the first entry and values above
    // 14 the last: 12 reads index 2, or 300, while 0 reads 100 and 60000 reads 500.
    const LutDescriptor d{kDescriptor, 5, 10, 16};
    // An old value that the table cannot produce, so the update shows.
    b->MinVal = 5;
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), table, &d, MODALITY_UPDATE_MINMAX), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{100, 100, 200, 300, 400, 500, 500, 500}));
    EXPECT_EQ(b->MinVal, 100);
    EXPECT_EQ(b->MaxVal, 500);
}

TEST_P(Modality, TableOnTwelveBitDataInsideTheRegion) {
    TestBitmap b(shape(4, 2, 12));
    b.fill({0, 1, 2, 4095, 0, 1, 2, 4095});
    // Only the second row is in the region. Both rows hold the same samples, so the first shows
    // the input unchanged next to the inverted second.
    attach_rects(b.get(), {{0, 1, 4, 2}});
    std::vector<uint16_t> table(4096);
    for (int i = 0; i < 4096; ++i) table[i] = static_cast<uint16_t>(4095 - i);
    const LutDescriptor d{kDescriptor, 4096, 0, 12};
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), table.data(), &d, 0), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 1, 2, 4095, 4095, 4094, 4093, 0}));
}

TEST_P(Modality, SignedTableOutputsKeepTheirPattern) {
    // Unsigned 16-bit input, signed outputs; then signed input with unsigned outputs.
    TestBitmap b(shape(3, 1, 16));
    b.fill({0, 1, 2});
    const uint16_t table[] = {static_cast<uint16_t>(-32768), static_cast<uint16_t>(-1), 32767};
    const LutDescriptor d{kDescriptor, 3, 0, 16};
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), table, &d, MODALITY_SIGNED | MODALITY_UPDATE_MINMAX), SUCCESS);
    EXPECT_EQ(b.values(), signed_values({-32768, -1, 32767}, 16));
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    EXPECT_EQ(b->MinVal, -32768);
    EXPECT_EQ(b->MaxVal, 32767);

    const uint16_t back[] = {7, 40000, 9};
    // The first mapped value is negative, so the index is the sample plus 32768. The sample 5 lies
    // far past the three entries and takes the last one, 9.
    const LutDescriptor d2{kDescriptor, 3, -32768, 16};  // -32768 -> 7, -32767 -> 40000
    // The sign flag is still set from the first call, so these patterns are read as negative
    // numbers. The second call has no MODALITY_SIGNED and must clear the flag, or 40000 would read
    // as negative.
    b.fill(signed_values({-32768, -32767, 5}, 16));
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), back, &d2, 0), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{7, 40000, 9}));
    EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
}

TEST_P(Modality, SignedTwelveBitTableReachesBothEnds) {
    TestBitmap b(shape(4, 1, 12));
    b.fill(signed_values({-2048, -1, 0, 2047}, 12));
    b->Flags |= BITMAP_SIGNED;
    std::vector<uint16_t> table(4096);
    // Maps the 12-bit signed range onto itself: -2048 gives 2047 and 2047 gives -2048. Plain
    // negation would turn -2048 into 2048, which does not fit. The two ends also use the table's
    // first and last entries.
    for (int v = -2048; v < 2048; ++v) table[v + 2048] = static_cast<uint16_t>(-1 - v);  // negation - 1
    const LutDescriptor d{kDescriptor, 4096, -2048, 12};
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), table.data(), &d, MODALITY_SIGNED), SUCCESS);
    EXPECT_EQ(b.values(), signed_values({2047, 0, -1, -2048}, 12));
}

TEST_P(Modality, WidenAndWholeSixteenBits) {
    // Ten significant bits at 2..11; a 14-bit table widens them to 0..13, and the samples
    // are read in the widened range.
    TestBitmap b(shape(2, 1, 16));
    b.fill({3, 5});
    b->LowBit = 2;
    b->HighBit = 11;
    // Only entries 3 and 5 are nonzero, which shows how the samples were read. From bit 0 they are
    // 3 and 5 and give 16383 and 8191; from the old LowBit 2 they would be 0 and 1, and both
    // results would be 0.
    const uint16_t table[] = {0, 0, 0, 16383, 0, 8191};
    const LutDescriptor d{kDescriptor, 6, 0, 14};
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), table, &d, MODALITY_WIDEN_BITS), SUCCESS);
    EXPECT_EQ(b->LowBit, 0);
    EXPECT_EQ(b->HighBit, 13);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{16383, 8191}));

    // The whole 16 bits are worked on; the record keeps its range.
    b.fill({0x1234, 0xFFFF});
    // A narrow range that the flag must override: 0x1234 is inverted as a whole to 0xEDCB. Bits 4
    // to 9 alone would be read as 0x23.
    b->LowBit = 4;
    b->HighBit = 9;
    std::vector<uint16_t> invert(65536);
    for (int i = 0; i < 65536; ++i) invert[i] = static_cast<uint16_t>(65535 - i);
    const LutDescriptor d16{kDescriptor, 65536, 0, 16};
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), invert.data(), &d16, MODALITY_WHOLE_16_BITS), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0xEDCB, 0}));
    EXPECT_EQ(b->LowBit, 4);
    EXPECT_EQ(b->HighBit, 9);
}

TEST_P(Modality, EightBitPathClampsAndLeavesTheRecord) {
    TestBitmap b(shape(4, 1, 8));
    b.fill({0, 1, 2, 3});
    // Neither number is the smallest or largest result, 0 and 255, so an update of the range would
    // show. On eight-bit data MODALITY_UPDATE_MINMAX must leave both as they are.
    b->MinVal = 11;
    b->MaxVal = 22;
    b->Flags |= BITMAP_SIGNED;
    const uint32_t flags = b->Flags;
    // Entries are read as signed because of MODALITY_SIGNED, so the first is -5 and not 65531, and
    // is clamped to 0 rather than 255.
    const uint16_t table[] = {static_cast<uint16_t>(-5), 77, 300, 9};
    const LutDescriptor d{kDescriptor, 4, 0, 16};
    ASSERT_EQ(Q_ApplyModalityLUT(b.get(), table, &d, MODALITY_SIGNED | MODALITY_UPDATE_MINMAX), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0, 77, 255, 9})) << "-5 and 300 clamped";
    EXPECT_EQ(b->Flags, flags);
    EXPECT_EQ(b->MinVal, 11);
    EXPECT_EQ(b->MaxVal, 22);
    EXPECT_EQ(b->LowBit, 0);
    EXPECT_EQ(b->HighBit, 7);
}

TEST(ModalityChecks, CodesInTheirOrder) {
    TestBitmap b({2, 2, 16});
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    const uint16_t table[] = {1, 2};
    const LutDescriptor d{kDescriptor, 2, 0, 16};
    LutDescriptor bad = d;
    bad.StructSize = kDescriptor + 1;
    // Two faults at once: the bitmap's wrong size is reported before the missing descriptor. With
    // the size restored, the null descriptor is the one found.
    b->StructSize = kSize + 1;
    EXPECT_EQ(Q_ApplyModalityLUT(b.get(), table, nullptr, 0), ERR_WRONG_STRUCT_SIZE);
    b->StructSize = kSize;
    EXPECT_EQ(Q_ApplyModalityLUT(b.get(), table, nullptr, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ApplyModalityLUT(b.get(), table, &bad, 0), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(Q_ApplyModalityLUT(nullptr, table, &d, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ApplyModalityLUT(b.get(), nullptr, &d, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_ApplyModalityLUT(colour.get(), table, &d, 0), ERR_INVALID_PARAMETER);

    struct Case { const char* name; LutDescriptor d; int low, high; unsigned flags; int rc; };
    // The first four rows have a bad descriptor and a good bit range, the last two a good
    // descriptor and a bad range, so each code has one cause.
    const Case cases[] = {
        {"no entries", {kDescriptor, 0, 0, 16}, 0, 15, 0, ERR_INVALID_PARAMETER},
        {"negative count", {kDescriptor, -3, 0, 16}, 0, 15, 0, ERR_INVALID_PARAMETER},
        {"entry bits 0", {kDescriptor, 2, 0, 0}, 0, 15, 0, ERR_INVALID_PARAMETER},
        {"entry bits 17", {kDescriptor, 2, 0, 17}, 0, 15, 0, ERR_INVALID_PARAMETER},
        {"high bit past the sample", d, 0, 16, 0, ERR_INVALID_PARAMETER},
        {"low above high", d, 9, 3, 0, ERR_INVALID_PARAMETER},
    };
    b.fill({1, 2, 3, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->LowBit = c.low;
        b->HighBit = c.high;
        EXPECT_EQ(Q_ApplyModalityLUT(b.get(), table, &c.d, c.flags), c.rc);
        // A refused call must not touch the samples, nor replace the LowBit it was given.
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{1, 2, 3, 4}));
        EXPECT_EQ(b->LowBit, c.low);
    }
    TestBitmap gray32({2, 2, 32, ORDER_GRAY});
    EXPECT_EQ(Q_ApplyModalityLUT(gray32.get(), table, &d, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    b->LowBit = 0;
    // A HighBit of -1 stands for the top bit of the sample. It is accepted, and after the call the
    // record holds the actual number, 15.
    b->HighBit = -1;
    EXPECT_EQ(Q_ApplyModalityLUT(b.get(), table, &d, 0), SUCCESS);
    EXPECT_EQ(b->HighBit, 15) << "HighBit default kept";

    // Twelve-bit data cannot be worked on as sixteen bits; the record's bits come back.
    TestBitmap b12({2, 1, 12});
    // Set off zero, so that a working range starting at bit 0 and left in the record would show.
    b12->LowBit = 1;
    EXPECT_EQ(Q_ApplyModalityLUT(b12.get(), table, &d, MODALITY_WHOLE_16_BITS), ERR_INVALID_PARAMETER);
    EXPECT_EQ(b12->LowBit, 1);
    EXPECT_EQ(b12->HighBit, 11);
}

TEST(ModalityChecks, LinearCodes) {
    BitmapHandle empty{};
    empty.StructSize = kSize;
    // The linear call reports a null bitmap as an invalid parameter, where the table call has
    // ERR_POINTER_NULL. A record with a good size but no image gets the same code.
    EXPECT_EQ(Q_ApplyLinearModalityLUT(nullptr, 0, 1, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_ApplyLinearModalityLUT(&empty, 0, 1, 0), ERR_INVALID_PARAMETER);
    TestBitmap colour({2, 2, 24, ORDER_BGR});
    EXPECT_EQ(Q_ApplyLinearModalityLUT(colour.get(), 0, 1, 0), ERR_INVALID_PARAMETER);
    TestBitmap b({2, 2, 16});
    EXPECT_EQ(Q_ApplyLinearModalityLUT(b.get(), 0, std::nan(""), 0), ERR_INVALID_PARAMETER);
    b->StructSize = kSize - 1;
    EXPECT_EQ(Q_ApplyLinearModalityLUT(b.get(), 0, 1, 0), ERR_WRONG_STRUCT_SIZE);
    // Restores the size before b goes out of scope and is destroyed.
    b->StructSize = kSize;
}

struct ModalityState {
    TestBitmap b;
    std::vector<uint64_t> values;
    explicit ModalityState(int kind, int bits = 12) : b({5, 4, bits, ORDER_GRAY, kind}) {
        // Twenty values from -900 to 1589, which are also the MinVal and MaxVal set below, so at
        // 12 bits the record starts out true. At 8 bits the patterns are cut to the low byte and
        // the two fields serve only as marks.
        b.fill(ramp(20, -900, 131, bits));
        b->Flags |= BITMAP_SIGNED;
        b->MinVal = -900;
        b->MaxVal = 1589;
        attach_rects(b.get(), {{1, 0, 4, 3}});
        values = b.values();
    }
    // Asks for the record as the constructor left it. Samples are not part of this, and a caller
    // that needs them compares with values.
    void expect_record_kept() {
        EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
        EXPECT_EQ(b->MinVal, -900);
        EXPECT_EQ(b->MaxVal, 1589);
        EXPECT_EQ(b->LowBit, 0);
        EXPECT_EQ(b->HighBit, b->BitsPerPixel - 1);
        EXPECT_TRUE(BitmapHasRegion(b.get()));
    }
};

TEST(ModalitySweeps, TableAndLinearFailCleanly) {
    std::vector<uint16_t> table(4096);
    for (int i = 0; i < 4096; ++i) table[i] = static_cast<uint16_t>(i * 3);
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        SCOPED_TRACE(kind);
        // A factory, because the calls work in place: a state that has been through one cannot
        // serve as the start of another.
        auto setup = [kind] { return std::make_unique<ModalityState>(kind); };
        auto byTable = [&](ModalityState& s) {
            const LutDescriptor d{kDescriptor, 4096, -2048, 12};
            return Q_ApplyModalityLUT(s.b.get(), table.data(), &d, MODALITY_UPDATE_MINMAX);
        };
        auto linear = [](ModalityState& s) {
            return Q_ApplyLinearModalityLUT(s.b.get(), -100.0, 0.5, MODALITY_UPDATE_MINMAX);
        };
        // The two lambdas have different types, so std::function is what lets one loop run both.
        for (auto call : std::vector<std::function<int(ModalityState&)>>{byTable, linear}) {
            alloc_failure_sweep(setup, call, [](ModalityState& s, int) {
                // A failure of the final measurement comes after the rows changed; the
                // measured range is then not written.
                EXPECT_EQ(s.b->MinVal, -900);
                EXPECT_EQ(s.b->MaxVal, 1589);
                EXPECT_TRUE(BitmapHasRegion(s.b.get()));
            });
            // A stop is held to more than a failed allocation: sign flag and bit range must also
            // be as before, not just the stored minimum, maximum and region.
            stop_sweep(setup, call, [](ModalityState& s, int) { s.expect_record_kept(); });
        }
        // Eight-bit path.
        auto setup8 = [kind] {
            auto s = std::make_unique<ModalityState>(kind, 8);
            // The constructor marks its data as signed, and the eight-bit runs need it unsigned.
            s->b->Flags &= ~BITMAP_SIGNED;
            return s;
        };
        auto call8 = [&](ModalityState& s) {
            // With 256 entries from 0 on, each eight-bit value has its own entry and none is
            // clamped to an end of the table.
            const LutDescriptor d{kDescriptor, 256, 0, 8};
            return Q_ApplyModalityLUT(s.b.get(), table.data(), &d, 0);
        };
        auto kept8 = [](ModalityState& s, int) {
            EXPECT_EQ(s.b->MinVal, -900);
            EXPECT_TRUE(BitmapHasRegion(s.b.get()));
        };
        // Here a failed allocation must leave the samples untouched, unlike the 12-bit runs above.
        // No range update is asked for, so no measurement is due after the rows are written.
        alloc_failure_sweep(setup8, call8, [](ModalityState& s, int k) {
            EXPECT_EQ(s.b.values(), s.values) << k;
        });
        // After a stop only the stored minimum and the region are checked, so this says nothing
        // about how many rows were already mapped.
        stop_sweep(setup8, call8, kept8);
    }
}

}  // namespace
}  // namespace qimg::test
