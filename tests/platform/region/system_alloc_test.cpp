// SPDX-License-Identifier: Apache-2.0
//
// The C allocator failing under the region services: pixman's own storage runs out at every
// allocation in turn, and every call answers a failure (or, where pixman absorbed it, the
// whole result), leaks nothing and leaves its inputs as documented.
#include <gtest/gtest.h>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// A region of many boxes (a comb), so that its storage lives on the heap.
HRGN comb(int teeth, int x0) {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    for (int i = 0; i < teeth; ++i) {
        HRGN tooth = CreateRectRgn(x0 + 3 * i, i % 5, x0 + 3 * i + 2, 20 + i % 7);
        CombineRgn(r, r, tooth, RGN_OR);
        DeleteObject(tooth);
    }
    return r;
}

TEST(SystemAllocations, CombiningRegionsFailsWithoutChangingTheDestination) {
    struct State {
        HRGN a = comb(40, 0), b = comb(40, 1), d = comb(3, 200);
        ~State() {
            DeleteObject(a);
            DeleteObject(b);
            DeleteObject(d);
        }
    };
    for (int mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF}) {
        system_alloc_failure_sweep(
            [] { return std::make_unique<State>(); },
            [mode](State& s) { return CombineRgn(s.d, s.a, s.b, mode) == RGN_ERROR ? ERR_NO_MEMORY : SUCCESS; },
            [](State& s, int) {
                HRGN expect = comb(3, 200);
                EXPECT_TRUE(EqualRgn(s.d, expect)) << "a failed combination changed the destination";
                DeleteObject(expect);
            },
            [mode](State& s, int k) {
                HRGN expect = CreateRectRgn(0, 0, 0, 0);
                ASSERT_NE(CombineRgn(expect, s.a, s.b, mode), RGN_ERROR);
                EXPECT_TRUE(EqualRgn(s.d, expect)) << "a combination that succeeded after failure " << k << " is not whole";
                DeleteObject(expect);
            });
    }
}

TEST(SystemAllocations, AttachingARegionFailsWithoutAHalfAttachedOne) {
    struct State {
        TestBitmap b{{64, 32, 1, ORDER_BGR}};
        HRGN r = comb(20, 2);
        ~State() { DeleteObject(r); }
    };
    system_alloc_failure_sweep(
        [] { return std::make_unique<State>(); },
        [](State& s) { return SetBitmapRegionHandle(s.b.get(), 0, s.r, REGION_SET); },
        [](State& s, int) { EXPECT_FALSE(BitmapHasRegion(s.b.get())); },
        [](State& s, int k) {
            HRGN attached = nullptr;
            ASSERT_EQ(GetBitmapRegionHandle(s.b.get(), 0, &attached), SUCCESS);
            EXPECT_TRUE(EqualRgn(attached, s.r)) << "attached after failure " << k << " but not whole";
            UntrackObject(TRACKED_REGION, attached, __LINE__, "test");
            DeleteObjectTracked(attached, __LINE__, "test");
        });
}

}  // namespace
}  // namespace qimg::test
