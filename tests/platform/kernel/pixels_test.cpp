// SPDX-License-Identifier: Apache-2.0
// Stored pixels: a span filled at once against the same span stored pixel by pixel.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/pixels.hpp"
#include "support/fixtures.hpp"

namespace qimg::test {
namespace {

TEST(FillPixels, AgreesWithPixelByPixelStoresOnEverySpan) {
    // Spans that start and end inside bytes, cover whole bytes or none, over a row of random
    // bytes: the pixels of the span take the value, every other bit stays.
    Rng rng(9);
    for (int bits : {1, 4, 8, 12, 16, 24, 32, 48, 64}) {
        const int32_t width = 40;
        const size_t bytes = static_cast<size_t>((width * bits + 7) / 8) + 2;
        std::vector<uint8_t> background(bytes);
        for (uint8_t& v : background) v = static_cast<uint8_t>(rng.next());
        const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
        for (uint64_t value : {uint64_t{0}, mask, rng.next() & mask}) {
            for (int32_t x1 = 0; x1 <= width; ++x1)
                for (int32_t x2 = x1; x2 <= width; ++x2) {
                    std::vector<uint8_t> expect = background, row = background;
                    for (int32_t x = x1; x < x2; ++x) store_pixel(expect.data(), x, bits, value);
                    fill_pixels(row.data(), x1, x2, bits, value);
                    ASSERT_EQ(row, expect) << bits << " bits, value " << value << ", pixels " << x1 << " to " << x2;
                }
        }
    }
}

}  // namespace
}  // namespace qimg::test
