// SPDX-License-Identifier: Apache-2.0
// The call frame: order of checks, signed-data wrapper precedence, region detach, status
// suspension and the row loop.
#include <gtest/gtest.h>

#include "frame/frame.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "platform/kernel/fault_injection.h"

namespace qimg::test {
namespace {

// The handle is wrong in two ways at once, so the code that comes back shows which check ran
// first. Sizes one byte short and one byte long are both refused, which means the size must match
// exactly.
TEST(FrameChecks, StructSizeComesFirstThenOrder) {
    BitmapHandle b{};
    b.Order = ORDER_GRAY;
    b.BitsPerPixel = 32;  // refused order, and no pixel data
    for (uint32_t size : {uint32_t(sizeof(BitmapHandle) - 1), uint32_t(sizeof(BitmapHandle) + 1)}) {
        b.StructSize = size;
        EXPECT_EQ(frame::CallFrame::check(&b), ERR_WRONG_STRUCT_SIZE);
    }
    b.StructSize = sizeof(BitmapHandle);
    EXPECT_EQ(frame::CallFrame::check(&b), ERR_DATA_ORDER_NOT_SUPPORTED) << "even without pixel data";
    EXPECT_EQ(frame::CallFrame::check(nullptr), SUCCESS) << "null is left to the presence check";
    EXPECT_EQ(frame::CallFrame::presence(nullptr), ERR_NO_BITMAP);
}

// The two handles are treated differently: a wrong StructSize is an error in the source, while in
// the destination it is overwritten with the right size, here 5 becoming sizeof(BitmapHandle).
TEST(FrameChecks, TwoBitmapsCheckTheSourceAndSizeTheDestination) {
    TestBitmap source({2, 2, 16});
    BitmapHandle destination{};
    destination.StructSize = 5;
    EXPECT_EQ(frame::CallFrame::check_two(&destination, source.get()), SUCCESS);
    EXPECT_EQ(destination.StructSize, sizeof(BitmapHandle));

    source->StructSize = 169;
    destination.StructSize = 5;
    EXPECT_EQ(frame::CallFrame::check_two(&destination, source.get()), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(destination.StructSize, 5u) << "untouched when the source fails";
    // The source still has its bad size here, so its error is reported even when there is no
    // destination to fill in.
    EXPECT_EQ(frame::CallFrame::check_two(nullptr, source.get()), ERR_WRONG_STRUCT_SIZE);
    source->StructSize = sizeof(BitmapHandle);

    // With the source valid again, the refused order of the destination is what the call reports.
    destination.Order = ORDER_GRAY;
    destination.BitsPerPixel = 32;
    EXPECT_EQ(frame::CallFrame::check_two(&destination, source.get()), ERR_DATA_ORDER_NOT_SUPPORTED);
}

// Each case pairs a result of the work with a conversion back that succeeds or fails. An error
// from the work outranks one from the conversion, and a failed conversion leaves the data unsigned
// with BITMAP_SIGNED clear.
TEST(SignedDataGuard, ConvertsAroundTheWorkWithTheFramesPrecedence) {
    const std::vector<uint64_t> values = {twos(-3, 16), 0, 5, twos(-32768, 16)};
    struct Case { const char* name; int work; bool failBack; int expect; bool signedAfter; };
    const Case cases[] = {
        {"work succeeds", SUCCESS, false, SUCCESS, true},
        {"work fails", ERR_INVALID_PARAMETER, false, ERR_INVALID_PARAMETER, true},
        {"conversion back fails", SUCCESS, true, ERR_NO_MEMORY, false},
        {"both fail: the work wins", ERR_SIZE_MISMATCH, true, ERR_SIZE_MISMATCH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that are not addressable make the conversion allocate a row, which can fail.
        TestBitmap b({2, 2, 16, ORDER_GRAY, KERNEL_MEMORY_ROWS_ONLY});
        b.fill(values);
        b->Flags |= BITMAP_SIGNED;
        // begin() adds 32768 to 16-bit samples, so -3 reads as 32765 while the work runs.
        frame::SignedDataWrapper guard(*b);
        ASSERT_EQ(guard.begin(), SUCCESS);
        EXPECT_FALSE(b->Flags & BITMAP_SIGNED);
        EXPECT_EQ(b.at(0, 0), 32765u) << "unsigned form during the work";
        // The failure is armed after begin(), so it strikes the conversion back and not the first
        // one; the call with 0 disarms it before the next case.
        if (c.failBack) KernelFailAllocation(1);
        EXPECT_EQ(guard.finish(c.work), c.expect);
        KernelFailAllocation(0);
        EXPECT_EQ((b->Flags & BITMAP_SIGNED) != 0, c.signedAfter);
        if (c.signedAfter) {
            EXPECT_EQ(b.values(), values);
        }
    }
    TestBitmap plain({2, 2, 16});
    plain.fill({1, 2, 3, 4});
    frame::SignedDataWrapper guard(*plain);
    ASSERT_EQ(guard.begin(), SUCCESS);
    EXPECT_FALSE(guard.converted()) << "unsigned data is not converted";
    EXPECT_EQ(plain.at(0, 0), 1u);
}

// finish() is never called, so the conversion back has to come from the guard's destructor at the
// end of the inner block. The sample -1 must read 0xFFF again, its 12-bit two's complement form.
TEST(SignedDataGuard, AnEarlyReturnConvertsBack) {
    TestBitmap b({2, 1, 12});
    b.fill({twos(-1, 12), 1});
    b->Flags |= BITMAP_SIGNED;
    {
        frame::SignedDataWrapper guard(*b);
        ASSERT_EQ(guard.begin(), SUCCESS);
    }
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    EXPECT_EQ(b.at(0, 0), 0xFFFu);
}

TEST(RegionSaveRestoreGuard, PutsTheCallersRegionBackWhateverHappened) {
    TestBitmap b({6, 6, 8});
    attach_rects(b.get(), {{1, 1, 3, 3}});
    // Keeping the pointer lets the test prove that the very same region object returns, not an
    // equal copy.
    RegionData* original = b->Region;
    {
        frame::RegionSaveRestore detach(*b);
        EXPECT_FALSE(BitmapHasRegion(b.get()));
        attach_rects(b.get(), {{0, 0, 6, 6}});  // the work attaching its own
    }
    EXPECT_EQ(b->Region, original);
    EXPECT_EQ(region_bounds(b.get()).left, 1);
    EXPECT_EQ(region_bounds(b.get()).bottom, 3);
}

// Serves as a recognisable address for the comparisons below; its return value plays no part in
// them.
int quiet_callback(int, void*) { return SUCCESS; }

TEST(StatusSuspendGuard, SuspendsAndReinstates) {
    int user = 0;
    SetStatusCallback(&quiet_callback, &user, nullptr, nullptr);
    {
        // While this object lives no callback is registered; its destructor must bring back both
        // the function and its user data.
        frame::StatusSuspend quiet;
        EXPECT_EQ(GetStatusCallback(nullptr), nullptr);
    }
    void* data = nullptr;
    EXPECT_EQ(GetStatusCallback(&data), &quiet_callback);
    EXPECT_EQ(data, &user);
}

// The callback refuses row 3 before writing to it, so rows 0 to 2 hold 10, 11 and 12 in their
// first sample, row 3 stays zero and row 4 is never visited. Both memory kinds must give the same
// result.
TEST(RowLoop, VisitsRowsInOrderAndStopsAtTheFirstFailure) {
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        TestBitmap b({3, 5, 8, ORDER_GRAY, kind});
        std::vector<int> seen;
        int rc = frame::RowLoop(*b, "test", [&](void* row, int32_t y, const frame::RowShape& shape) {
            seen.push_back(y);
            EXPECT_EQ(shape.width, 3);
            EXPECT_EQ(shape.sampleBits, 8);
            if (y == 3) return ERR_INVALID_PARAMETER;
            static_cast<uint8_t*>(row)[0] = static_cast<uint8_t>(10 + y);
            return SUCCESS;
        });
        EXPECT_EQ(rc, ERR_INVALID_PARAMETER);
        EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(b.values(), (std::vector<uint64_t>{10, 0, 0, 11, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

}  // namespace
}  // namespace qimg::test
