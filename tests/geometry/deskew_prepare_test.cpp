// SPDX-License-Identifier: Apache-2.0
// The measuring image of the skew measurements: any depth becomes 8-bit gray, ink 0 and paper
// 255 by lightness against the level, the optional margin made paper, the region kept.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/deskew_prepare.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "platform/kernel/fault_injection.h"

namespace qimg::test {
namespace {

class PrepareForDeskew : public MemoryKindTest {};
QIMG_MEMORY_KINDS(PrepareForDeskew);

// The prepared image must be 8-bit gray holding only 0 and 255.
void expect_measuring_image(BitmapHandle* b, const std::vector<uint64_t>& values, const std::vector<uint64_t>& want,
                            const char* what) {
    EXPECT_EQ(b->BitsPerPixel, 8) << what;
    EXPECT_TRUE(IsGrayBitmap(b)) << what;
    EXPECT_EQ(values, want) << what;
}

TEST_P(PrepareForDeskew, EveryDepthBecomesInkZeroPaperWhiteByLightness) {
    // Lightness just below the level is ink, the level itself paper.
    {
        TestBitmap g(shape(4, 1, 8));
        g.fill({0, 127, 128, 255});
        ASSERT_EQ(UtilPrepareForDeskew(g.get(), 128, kPrepareGray), SUCCESS);
        expect_measuring_image(g.get(), g.values(), {0, 0, 255, 255}, "8-bit gray");
    }
    {
        TestBitmap c(shape(4, 1, 24, ORDER_BGR));
        c.fill({0xFFFFFF, 0x000000, 0x0000FF, 0xC0C0C0});  // white, black, pure red (dark), light gray
        ASSERT_EQ(UtilPrepareForDeskew(c.get(), 128, kPrepareGray), SUCCESS);
        expect_measuring_image(c.get(), c.values(), {255, 0, 0, 255}, "24-bit colour");
    }
    {
        TestBitmap w(shape(3, 1, 16));
        w->HighBit = 11;
        w.fill({4095, 2040, 0});  // lightness 255, 127, 0
        ASSERT_EQ(UtilPrepareForDeskew(w.get(), 128, kPrepareGray), SUCCESS);
        expect_measuring_image(w.get(), w.values(), {255, 0, 0}, "12-bit gray in 16");
    }
    // 1-bit pages in both palette orders: black is ink whatever its index.
    const RGBQUAD whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    const RGBQUAD blackFirst[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    for (const RGBQUAD* palette : {whiteFirst, blackFirst}) {
        TestBitmap p(shape(4, 1, 1, ORDER_BGR));
        ASSERT_EQ(SetBitmapColors(p.get(), 0, 2, palette), 2);
        p.fill({0, 1, 1, 0});
        const uint64_t ink = palette == whiteFirst ? 1 : 0;
        std::vector<uint64_t> want;
        for (uint64_t v : std::vector<uint64_t>{0, 1, 1, 0}) want.push_back(v == ink ? 0 : 255);
        ASSERT_EQ(UtilPrepareForDeskew(p.get(), 128, kPrepareGray), SUCCESS);
        expect_measuring_image(p.get(), p.values(), want, palette == whiteFirst ? "1-bit white first" : "1-bit black first");
    }
}

TEST_P(PrepareForDeskew, TheMarginBecomesPaperAndTheRegionIsIgnoredButKept) {
    // A black 100 x 60 page: the margin is 2 columns (100 / 50) and 1 row (60 / 50).
    TestBitmap b(shape(100, 60, 8));
    b.fill({0});
    attach_rects(b.get(), {{10, 10, 20, 20}});
    ASSERT_EQ(UtilPrepareForDeskew(b.get(), 128, kPrepareGray | kPrepareMargin), SUCCESS);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool margin = x < 2 || x >= 98 || y < 1 || y >= 59;
            ASSERT_EQ(b.at(x, y), margin ? 255u : 0u) << x << "," << y << ": the region does not limit the work";
        }
    EXPECT_EQ(region_bounds(b.get()), (RECT{10, 10, 20, 20})) << "the region stays attached";

    TestBitmap plain(shape(100, 60, 8));
    plain.fill({0});
    ASSERT_EQ(UtilPrepareForDeskew(plain.get(), 128, kPrepareGray), SUCCESS);
    EXPECT_EQ(plain.at(0, 0), 0u) << "without the flag the edges stay ink";
}

TEST(PrepareForDeskewChecks, RefusesBadArgumentsAndFailsCleanly) {
    TestBitmap b({8, 4, 8});
    struct Case {
        int level, flags, code;
    } const cases[] = {
        {0, kPrepareGray, ERR_INVALID_PARAMETER},
        {256, kPrepareGray, ERR_INVALID_PARAMETER},
        {128, 0, ERR_INVALID_PARAMETER},
        {128, kPrepareMargin, ERR_INVALID_PARAMETER},
        {128, kPrepareGray | 0x4000, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UtilPrepareForDeskew(b.get(), c.level, c.flags), c.code) << c.level << " " << c.flags;
    EXPECT_EQ(UtilPrepareForDeskew(nullptr, 128, kPrepareGray), ERR_POINTER_NULL);
    BitmapHandle wrong{};
    wrong.StructSize = sizeof(BitmapHandle) + 1;
    EXPECT_EQ(UtilPrepareForDeskew(&wrong, 128, kPrepareGray), ERR_WRONG_STRUCT_SIZE);

    // A colour page needs a new 8-bit buffer. The service works in place on a measuring
    // copy, so a failure may leave the copy converted; it must answer ERR_NO_MEMORY, keep a
    // valid bitmap of its size and leave nothing behind once that copy is freed.
    for (int k = 1;; ++k) {
        const KernelCounters before = counters();
        int rc = 0;
        int64_t made = 0;
        {
            TestBitmap page({40, 30, 24, ORDER_BGR});
            page.fill({0x102030, 0xF0F0F0});
            KernelResetAllocationCount();
            KernelFailAllocation(k);
            rc = UtilPrepareForDeskew(page.get(), 128, kPrepareGray | kPrepareMargin);
            KernelFailAllocation(0);
            made = KernelAllocationCount();
            EXPECT_EQ(page->Width, 40) << k;
            EXPECT_EQ(page->Height, 30) << k;
            EXPECT_NE(page->KernelStore, nullptr) << k;
        }
        EXPECT_TRUE(same(before, counters())) << "leak after allocation " << k << " failed";
        if (made < k) {
            EXPECT_EQ(rc, SUCCESS) << k;
            EXPECT_GT(k, 1) << "the colour page is converted into a new buffer";
            break;
        }
        ASSERT_EQ(rc, ERR_NO_MEMORY) << k;
    }
}

}  // namespace
}  // namespace qimg::test
