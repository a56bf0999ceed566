// SPDX-License-Identifier: Apache-2.0
//
// Records whose HighBit lies outside their samples (set by a caller, or left from another
// format): every service and export that turns colours into gray levels, or sizes a table by
// the bit range, refuses them with ERR_INVALID_PARAMETER and leaves the pixels as they were.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"

namespace qimg::test {
namespace {

TEST(BitRange, HighBitsOutsideTheSampleAreRefused) {
    struct Call {
        const char* name;
        std::function<int(BitmapHandle*)> run;
    } const calls[] = {
        {"FillBitmap", [](BitmapHandle* b) { return FillBitmap(b, RGB(10, 20, 30)); }},
        {"KernelRotateBitmap", [](BitmapHandle* b) { return KernelRotateBitmap(b, 1000, 0, RGB(255, 255, 255)); }},
        {"UtilThresholdBitmap",
         [](BitmapHandle* b) { return UtilThresholdBitmap(b, 128, 255, RGB(255, 255, 255), RGB(0, 0, 0), 0); }},
        {"Q_BlankPageDetectorBitmap",
         [](BitmapHandle* b) {
             int blank = 0, accuracy = 0;
             return Q_BlankPageDetectorBitmap(b, &blank, &accuracy, nullptr, 0);
         }},
        {"Q_ApplyLinearModalityLUT", [](BitmapHandle* b) { return Q_ApplyLinearModalityLUT(b, -1024, 1, 0); }},
    };
    for (int bits : {12, 16}) {
        for (int high : {bits, 94, 1000, INT_MAX}) {
            for (const Call& call : calls) {
                TestBitmap b({9, 7, bits});
                const std::vector<uint64_t> start = {1, 2, 300, 4000, 7, 0};
                b.fill(start);
                const auto before = b.values();
                b->HighBit = high;
                EXPECT_EQ(call.run(b.get()), ERR_INVALID_PARAMETER) << call.name << " " << bits << "-bit HighBit " << high;
                EXPECT_EQ(b.values(), before) << call.name;
            }
        }
    }
}

// A HighBit below -1 passes an unsigned comparison with LowBit; the display table it would size
// has no bits at all.
TEST(BitRange, NegativeHighBitsGiveNoDisplayTable) {
    TestBitmap b({5, 3, 16});
    b->HighBit = -2;
    b->LowBit = 15;
    const uint16_t table[4] = {0, 100, 200, 300};
    const LutDescriptor d{sizeof(LutDescriptor), 4, 0, 16};
    EXPECT_EQ(Q_ApplyVOILUT(b.get(), table, &d, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(b->Lut, nullptr);
}

}  // namespace
}  // namespace qimg::test
