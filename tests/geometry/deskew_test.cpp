// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace qimg::test {
namespace {

// A page of text-like lines: rows of dark "words" of random lengths, lines 8 pixels high at
// irregular distances, in a margin of white. 1 bit (white, black) or 8-bit gray.
void text_page(TestBitmap& b, int w, int h, int bits, int kind, uint64_t seed) {
    const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), kind, w, h, bits, bits == 1 ? ORDER_BGR : ORDER_GRAY,
                                 bits == 1 ? palette : nullptr, TOP_LEFT, nullptr),
              SUCCESS);
    const uint64_t ink = bits == 1 ? 1 : 0, paper = bits == 1 ? 0 : 255;
    const int bpl = b->BytesPerLine;
    std::vector<uint8_t> row(static_cast<size_t>(bpl));
    std::vector<bool> inkRow(static_cast<size_t>(w));
    Rng rng(seed);
    int next = h / 10, lineEnd = -1;
    for (int y = 0; y < h; ++y) {
        if (y == next && y < h * 9 / 10) {
            lineEnd = y + 8;
            next = y + rng.uniform(22, 44);
            int x = w / 12;
            std::fill(inkRow.begin(), inkRow.end(), false);
            while (x < w * 11 / 12) {
                const int len = rng.uniform(10, 60);
                for (int i = x; i < std::min(x + len, w * 11 / 12); ++i) inkRow[static_cast<size_t>(i)] = true;
                x += len + rng.uniform(6, 14);
            }
        }
        for (int x = 0; x < w; ++x) store_pixel(row.data(), x, bits, y < lineEnd && inkRow[x] ? ink : paper);
        ASSERT_GE(PutBitmapRow(b.get(), row.data(), y, static_cast<uint32_t>(bpl)), 0);
    }
}

// The page skewed by `angle` (clockwise as viewed for positive angles).
void skewed_page(TestBitmap& b, int w, int h, int bits, int angle, int kind = KERNEL_MEMORY_CONVENTIONAL) {
    text_page(b, w, h, bits, kind, 11);
    ASSERT_EQ(KernelRotateBitmap(b.get(), angle, 0, RGB(255, 255, 255)), SUCCESS);
}

// One offset step of the measurement near the angle, in hundredths of a degree, and a little.
int step_at(int angle) {
    const double t = std::tan(std::abs(angle) * M_PI / 18000.0) * 256;
    return static_cast<int>(std::ceil((std::atan((t + 1) / 256) - std::atan(t / 256)) * 18000 / M_PI)) + 2;
}

struct SkewCase {
    int bits;
    int angle;
};

class DeskewAngles : public testing::TestWithParam<SkewCase> {};

TEST_P(DeskewAngles, MeasuresWithinOneStep) {
    const SkewCase c = GetParam();
    TestBitmap b;
    skewed_page(b, 1400, 900, c.bits, c.angle);
    const std::vector<uint64_t> before = b.values();
    int angle = 12345;
    ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, 0, DESKEW_DETECT_ONLY), SUCCESS);
    EXPECT_NEAR(angle, -c.angle, step_at(c.angle)) << c.bits << " bits, skew " << c.angle;
    EXPECT_EQ(b.values(), before);  // detect only: the page is unchanged
}

INSTANTIATE_TEST_SUITE_P(Table, DeskewAngles,
                         testing::Values(SkewCase{1, 30}, SkewCase{1, -200}, SkewCase{1, 450}, SkewCase{1, -900},
                                         SkewCase{1, 1500}, SkewCase{8, -30}, SkewCase{8, 200}, SkewCase{8, -700},
                                         SkewCase{8, 1200}),
                         [](const testing::TestParamInfo<SkewCase>& i) {
                             return std::to_string(i.param.bits) + "bit" + (i.param.angle < 0 ? "Minus" : "Plus") +
                                    std::to_string(std::abs(i.param.angle));
                         });

}  // namespace
}  // namespace qimg::test
