// SPDX-License-Identifier: Apache-2.0
// Bit counts over packed rows, through the vector build and the plain one, against a count bit
// by bit, on seeded random rows of several shapes: whole vectors and tails, masks on a whole
// vector's last word and on a tail word, and rows of more than 31 vectors (the byte sums are
// folded within a row) or many short rows (folded across rows).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/util/bit_count.hpp"
#include "support/fixtures.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

uint64_t plain_and_count(const uint64_t* a, const uint64_t* b, ptrdiff_t stride, size_t rows, size_t words,
                         uint64_t lastMask) {
    uint64_t n = 0;
    for (size_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < words; ++i) {
            uint64_t v = a[r * stride + i] & b[r * stride + i];
            if (i + 1 == words) v &= lastMask;
            for (int k = 0; k < 64; ++k) n += (v >> k) & 1;
        }
    return n;
}

TEST(BitCount, AndCountOfRowsMatchesACountBitByBit) {
    Rng rng(41);
    auto next = [&rng] { return rng.next(); };
    struct Shape {
        size_t rows, words;
        ptrdiff_t stride;
        uint64_t mask;
    };
    const Shape shapes[] = {{1, 1, 1, ~uint64_t{0}},          {3, 5, 7, 0x00FF00FF00FF00FFull},
                            {17, 16, 21, ~uint64_t{0}},       {40, 33, 33, 0x7FFFFFFFFFFFFFFFull},
                            {3, 130, 131, ~uint64_t{0}},      {9, 4, 6, 0},
                            {5, 0, 3, ~uint64_t{0}},          {70, 8, 8, 0xFFFFFFFF00000000ull},
                            {2, 127, 127, 0x8000000000000001ull}};
    on_both_paths([&] {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(testing::Message() << s.rows << " rows of " << s.words << " words");
            std::vector<uint64_t> a(s.rows * s.stride + s.words), b(a.size());
            for (auto& v : a) v = next();
            for (auto& v : b) v = next() | next();
            const uint64_t want = plain_and_count(a.data(), b.data(), s.stride, s.rows, s.words, s.mask);
            EXPECT_EQ(and_count_rows(a.data(), b.data(), s.stride, s.rows, s.words, s.mask), want);
            if (s.words > 0) {
                EXPECT_GT(want, 0u) << "the rows have common bits";
            }
        }
    });
}

}  // namespace
}  // namespace qimg::test
