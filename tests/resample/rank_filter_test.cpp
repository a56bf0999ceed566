// SPDX-License-Identifier: Apache-2.0
// Median, minimum and maximum filters against a slow reference that counts every window
// position, on both memory kinds, with their failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>

#include "qimg/qimg.h"
#include "resample/rank_filter.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

enum class Rank { Median, Min, Max };

const char* name_of(Rank r) { return r == Rank::Median ? "median" : r == Rank::Min ? "min" : "max"; }

int run(Rank r, BitmapHandle* b, unsigned dim) {
    switch (r) {
    case Rank::Median: return Q_MedianFilterBitmap(b, dim);
    case Rank::Min: return Q_MinFilterBitmap(b, dim);
    case Rank::Max: return Q_MaxFilterBitmap(b, dim);
    }
    return 0;
}

// Samples of a stored pixel: (count, bits per sample).
std::pair<int, int> layout(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 24: return {3, 8};
    case 32: return {3, 8};   // the fourth byte is kept
    case 48: return {3, 16};
    case 64: return {3, 16};  // the fourth word is kept
    default: return {1, bitsPerPixel};
    }
}

// How many positions of the window [x - before, x + after] land on each index of 0 .. n - 1
// when positions are clamped to the line. Counted position by position for windows up to a
// few thousand, from the edge distances beyond.
std::map<int, uint64_t> weights(int64_t x, uint64_t dim, int n) {
    const int64_t before = static_cast<int64_t>((dim - 1) / 2);
    const int64_t after = static_cast<int64_t>(dim - 1) - before;
    std::map<int, uint64_t> w;
    if (dim <= 5000) {
        for (int64_t p = x - before; p <= x + after; ++p) ++w[static_cast<int>(std::clamp<int64_t>(p, 0, n - 1))];
        return w;
    }
    // Large windows reach past both edges of these small test lines.
    EXPECT_TRUE(x - before < 0 && x + after > n - 1);
    if (n == 1) {
        w[0] = dim;
        return w;
    }
    w[0] = static_cast<uint64_t>(0 - (x - before) + 1);
    for (int i = 1; i < n - 1; ++i) w[i] = 1;
    w[n - 1] = static_cast<uint64_t>(x + after - (n - 1) + 1);
    return w;
}

// The expected bitmap values after the filter: every sample in `inside` replaced by its
// window's rank value. Signed samples (signedBit >= 0) compare as signed numbers.
std::vector<uint64_t> reference(const std::vector<uint64_t>& raw, int w, int h, int bitsPerPixel,
                                uint64_t dim, Rank rank, int signedBit,
                                const std::vector<bool>& inside) {
    const int spp = layout(bitsPerPixel).first, bits = layout(bitsPerPixel).second;  // named, for the lambda below
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    auto sample = [&](int x, int y, int c) -> int64_t {
        uint64_t v = (raw[static_cast<size_t>(y) * w + x] >> (bits * c)) & mask;
        if (signedBit >= 0 && (v >> signedBit) & 1) return static_cast<int64_t>(v | ~((uint64_t{1} << signedBit) - 1));
        return static_cast<int64_t>(v);
    };
    std::vector<uint64_t> out = raw;
    const uint64_t total = dim * dim;  // fits: dim < 2^32
    const uint64_t t = total / 2 - (dim % 2 == 0 ? 1 : 0);
    for (int y = 0; y < h; ++y) {
        const auto wy = weights(y, dim, h);
        for (int x = 0; x < w; ++x) {
            if (!inside[static_cast<size_t>(y) * w + x]) continue;
            const auto wx = weights(x, dim, w);
            const int used = spp * bits;
            uint64_t pixel = used < bitsPerPixel ? raw[static_cast<size_t>(y) * w + x] & ~((uint64_t{1} << used) - 1) : 0;
            for (int c = 0; c < spp; ++c) {
                std::vector<std::pair<int64_t, uint64_t>> counts;  // (value, positions)
                for (auto [yy, a] : wy)
                    for (auto [xx, b] : wx) counts.emplace_back(sample(xx, yy, c), a * b);
                std::sort(counts.begin(), counts.end());
                int64_t v = 0;
                if (rank == Rank::Min) {
                    v = counts.front().first;
                } else if (rank == Rank::Max) {
                    v = counts.back().first;
                } else {
                    uint64_t seen = 0;
                    for (auto [value, n] : counts) {
                        seen += n;
                        if (seen > t) {
                            v = value;
                            break;
                        }
                    }
                }
                pixel |= (static_cast<uint64_t>(v) & mask) << (bits * c);
            }
            out[static_cast<size_t>(y) * w + x] = pixel;
        }
    }
    return out;
}

std::vector<bool> inside_of(TestBitmap& b) {
    std::vector<bool> in;
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) in.push_back(IsPointInBitmapRegion(b.get(), y, x) != 0);
    return in;
}

// Random pixels; `spread` limits each sample to a few values around `base` so that windows
// hold many ties.
std::vector<uint64_t> random_pixels(Rng& rng, int count, int bitsPerPixel, int spread, uint64_t base) {
    const auto [spp, bits] = layout(bitsPerPixel);
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    std::vector<uint64_t> v;
    for (int i = 0; i < count; ++i) {
        uint64_t p = 0;
        for (int c = 0; c < spp; ++c) {
            uint64_t s = spread ? (base + rng.next() % spread) & mask : rng.next() & mask;
            p |= s << (bits * c);
        }
        if (spp * bits < bitsPerPixel) p |= (rng.next() & mask) << (spp * bits);  // a fourth component
        v.push_back(p);
    }
    return v;
}

int order_of(int bitsPerPixel) { return bitsPerPixel >= 24 ? ORDER_BGR : ORDER_GRAY; }

class RankFilter : public testing::TestWithParam<int> {
protected:
    Shape shape(int w, int h, int bits) { return {w, h, bits, order_of(bits), GetParam()}; }
};

INSTANTIATE_TEST_SUITE_P(MemoryKinds, RankFilter,
                         testing::Values(KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY),
                         [](const auto& info) { return info.param == KERNEL_MEMORY_CONVENTIONAL ? "Direct" : "RowsOnly"; });

TEST_P(RankFilter, MatchesTheReferenceOnRandomImages) {
    on_both_paths([&] {
        struct Region { const char* name; std::vector<RECT> rects; };
        const std::vector<Region> regions = {
            {"no region", {}},
            {"rectangle", {{2, 1, 7, 5}}},
            {"two pieces", {{0, 0, 3, 2}, {4, 3, 9, 7}}},
        };
        const std::vector<unsigned> dims = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17};
        const std::vector<int> depths = {8, 12, 16, 24, 48};
        Rng rng(7);
        for (int bits : depths) {
            for (unsigned dim : dims) {
                for (const Region& region : regions) {
                    for (bool signedData : {false, true}) {
                        if (signedData && (bits == 24 || bits == 48)) continue;
                        const int w = rng.uniform(9, 12), h = rng.uniform(7, 9);
                        const int spread = rng.uniform(0, 1) ? 0 : 6;
                        const auto [spp, sampleBits] = layout(bits);
                        const uint64_t base = sampleBits == 16 ? 0x01FC : 0x7D;  // across 0x200, 0x80
                        const auto pixels = random_pixels(rng, w * h, bits, spread, base);
                        for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
                            SCOPED_TRACE(testing::Message() << name_of(rank) << " " << bits << " bits, dim " << dim
                                                            << ", " << region.name << (signedData ? ", signed" : "")
                                                            << (spread ? ", ties" : "") << ", " << w << "x" << h);
                            TestBitmap b(shape(w, h, bits));
                            b.fill(pixels);
                            if (signedData) b->Flags |= BITMAP_SIGNED;
                            if (!region.rects.empty()) {
                                HRGN all = CreateRectRgn(0, 0, 0, 0);
                                for (const RECT& r : region.rects) {
                                    HRGN one = CreateRectRgnIndirect(&r);
                                    CombineRgn(all, all, one, RGN_OR);
                                    DeleteObject(one);
                                }
                                ASSERT_EQ(SetBitmapRegionHandle(b.get(), 0, all, REGION_SET), SUCCESS);
                                DeleteObject(all);
                            }
                            const auto expected = reference(pixels, w, h, bits, dim, rank,
                                                            signedData ? bits - 1 : -1, inside_of(b));
                            ASSERT_EQ(run(rank, b.get(), dim), SUCCESS);
                            ASSERT_EQ(b.values(), expected);
                            EXPECT_EQ((b->Flags & BITMAP_SIGNED) != 0, signedData) << "sign kept";
                            EXPECT_EQ(BitmapHasRegion(b.get()) != 0, !region.rects.empty());
                        }
                    }
                }
            }
        }
    });
}

TEST_P(RankFilter, WindowsFarBeyondTheBitmap) {
    // Edge samples count once for every position they stand for, also when the window is
    // thousands of times the bitmap and dim * dim no longer fits 32 bits.
    on_both_paths([&] {
        Rng rng(11);
        for (int bits : {8, 16, 24}) {
            for (unsigned dim : {9u, 10u, 4999u, 5000u, 70001u, 70002u, UINT_MAX - 1, UINT_MAX}) {
                const int w = 4, h = 3;
                const auto pixels = random_pixels(rng, w * h, bits, 0, 0);
                for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
                    SCOPED_TRACE(testing::Message() << name_of(rank) << " " << bits << " bits, dim " << dim);
                    TestBitmap b(shape(w, h, bits));
                    b.fill(pixels);
                    const auto expected = reference(pixels, w, h, bits, dim, rank, -1, inside_of(b));
                    ASSERT_EQ(run(rank, b.get(), dim), SUCCESS);
                    EXPECT_EQ(b.values(), expected);
                }
            }
        }
    });
}

TEST_P(RankFilter, LongWindowsOnWiderRows) {
    // Windows longer than the short cases of the row passes, on rows that hold several of
    // them, with a region that starts inside the row.
    on_both_paths([&] {
        Rng rng(13);
        for (int bits : {8, 16, 24}) {
            for (unsigned dim : {16u, 17u, 33u}) {
                const int w = 45, h = 4;
                const auto pixels = random_pixels(rng, w * h, bits, bits == 16 ? 0 : 40, 100);
                for (bool region : {false, true}) {
                    for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
                        SCOPED_TRACE(testing::Message() << name_of(rank) << " " << bits << " bits, dim " << dim
                                                        << (region ? ", region" : ""));
                        TestBitmap b(shape(w, h, bits));
                        b.fill(pixels);
                        if (region) attach_rects(b.get(), {{21, 1, 40, 3}});
                        const auto expected = reference(pixels, w, h, bits, dim, rank, -1, inside_of(b));
                        ASSERT_EQ(run(rank, b.get(), dim), SUCCESS);
                        EXPECT_EQ(b.values(), expected);
                    }
                }
            }
        }
    });
}

TEST_P(RankFilter, RowsLongerThanTheVectorsAndTallerThanTheWindows) {
    // Full vectors of samples along the rows, windows that fit the columns with room to
    // spare, and region pieces that start and end between vectors.
    on_both_paths([&] {
        Rng rng(17);
        for (int bits : {8, 16, 24}) {
            for (unsigned dim : {2u, 3u, 4u, 5u, 7u, 8u, 9u}) {
                const int w = 40, h = 14;
                const auto pixels = random_pixels(rng, w * h, bits, 0, 0);
                for (bool region : {dim % 2 == 0}) {
                    for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
                        SCOPED_TRACE(testing::Message() << name_of(rank) << " " << bits << " bits, dim " << dim
                                                        << (region ? ", region" : ""));
                        TestBitmap b(shape(w, h, bits));
                        b.fill(pixels);
                        if (region) attach_rects(b.get(), {{3, 2, 37, 7}, {20, 7, 39, 12}});
                        const auto expected = reference(pixels, w, h, bits, dim, rank, -1, inside_of(b));
                        ASSERT_EQ(run(rank, b.get(), dim), SUCCESS);
                        EXPECT_EQ(b.values(), expected);
                    }
                }
            }
        }
    });
}

TEST_P(RankFilter, TheWaysToTheMedianAgree) {
    // The column histograms and the networks against the sliding histogram,
    // on rows wide enough for several strips of columns and tall enough for several bands of
    // rows, with regions that start and end inside them, for every window up to 35 and the
    // largest the column histograms serve (255) and the first beyond.
    on_both_paths([&] {
        struct Region { const char* name; std::vector<RECT> rects; };
        const std::vector<Region> regions = {
            {"no region", {}},
            {"two pieces", {{5, 3, 380, 20}, {200, 20, 409, 41}}},
        };
        std::vector<unsigned> dims;
        for (unsigned d = 1; d <= 35; ++d) dims.push_back(d);
        for (unsigned d : {64u, 255u, 256u}) dims.push_back(d);
        Rng rng(23);
        for (int bits : {8, 12, 16, 24, 48}) {
            for (unsigned dim : dims) {
                const Region& region = regions[dim % regions.size()];
                const int w = 2 * rng.uniform(190, 210) + 1, h = rng.uniform(37, 45);
                const auto [spp, sampleBits] = layout(bits);
                const uint64_t mask = (uint64_t{1} << sampleBits) - 1;
                // Spread over the whole range, a few values across a high-byte boundary, or
                // many low bytes under a few high bytes.
                const int spreads[] = {0, 6, 700};
                const int spread = spreads[rng.uniform(0, 2)];
                const uint64_t base = (sampleBits == 8 ? 0x7D : sampleBits == 12 ? 0x7FC : 0x01FC) & mask;
                const auto pixels = random_pixels(rng, w * h, bits, spread, base);
                SCOPED_TRACE(testing::Message() << bits << " bits, dim " << dim << ", " << region.name << ", spread "
                                                << spread << ", " << w << "x" << h);
                auto filtered = [&](MedianWay way, std::vector<uint64_t>& out) {
                    TestBitmap b(shape(w, h, bits));
                    b.fill(pixels);
                    if (!region.rects.empty()) {
                        for (const RECT& r : region.rects) ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &r, REGION_OR), SUCCESS);
                    }
                    ASSERT_EQ(MedianFilterBy(*b.get(), dim, way), SUCCESS);
                    out = b.values();
                };
                std::vector<uint64_t> sliding, other;
                filtered(MedianWay::Sliding, sliding);
                if (dim > 1) {
                    ASSERT_NE(sliding, pixels) << "the filter changes the image";
                }
                for (MedianWay way : {MedianWay::Constant, MedianWay::Sorting, MedianWay::Auto}) {
                    // Ways that do not serve the case would repeat Auto's.
                    if (way == MedianWay::Sorting && dim > 9) continue;
                    filtered(way, other);
                    ASSERT_EQ(other, sliding) << "way " << static_cast<int>(way);
                }
            }
        }
    });
}

TEST_P(RankFilter, ColumnHistogramsAcrossBandsOfRows) {
    // Images taller than the bands of rows that the column histograms take at a time (those
    // of 16-bit samples counted anew for each band), regions that start and end inside bands,
    // windows clamped at the top and bottom of the bitmap.
    on_both_paths([&] {
        Rng rng(29);
        for (int bits : {8, 16, 48}) {
            for (unsigned dim : {8u, 20u, 33u}) {
                const int w = 23, h = 530;
                const auto pixels = random_pixels(rng, w * h, bits, bits == 16 ? 700 : 0, 0x01FC);
                for (bool region : {false, true}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, dim " << dim << (region ? ", region" : ""));
                    auto filtered = [&](MedianWay way, std::vector<uint64_t>& out) {
                        TestBitmap b(shape(w, h, bits));
                        b.fill(pixels);
                        if (region) attach_rects(b.get(), {{2, 30, 21, 250}, {0, 260, 15, 513}});
                        ASSERT_EQ(MedianFilterBy(*b.get(), dim, way), SUCCESS);
                        out = b.values();
                    };
                    std::vector<uint64_t> sliding, constant;
                    filtered(MedianWay::Sliding, sliding);
                    filtered(MedianWay::Constant, constant);
                    ASSERT_NE(sliding, pixels);
                    EXPECT_EQ(constant, sliding);
                }
            }
        }
    });
}

TEST_P(RankFilter, FourComponentPixelsKeepTheirFourth) {
    on_both_paths([&] {
        Rng rng(17);
        for (int bits : {32, 64}) {
            for (unsigned dim : {2u, 3u, 5u, 9u}) {
                const auto pixels = random_pixels(rng, 8 * 5, bits, 0, 0);
                for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
                    SCOPED_TRACE(testing::Message() << name_of(rank) << " " << bits << " bits, dim " << dim);
                    TestBitmap b(shape(8, 5, bits));
                    b.fill(pixels);
                    ASSERT_EQ(run(rank, b.get(), dim), SUCCESS);
                    EXPECT_EQ(b.values(), reference(pixels, 8, 5, bits, dim, rank, -1, inside_of(b)));
                }
            }
        }
    });
}

TEST_P(RankFilter, ThinBitmapsAndTheNetworkEdges) {
    // One row, one column, one pixel: every window position is an edge.
    on_both_paths([&] {
        Rng rng(5);
        for (auto [w, h] : {std::pair{1, 1}, {1, 6}, {7, 1}, {2, 2}, {33, 3}}) {
            for (int bits : {8, 16, 24, 48}) {
                for (unsigned dim : {2u, 3u, 5u}) {
                    const auto pixels = random_pixels(rng, w * h, bits, 0, 0);
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " " << bits << " bits, dim " << dim);
                    TestBitmap b(shape(w, h, bits));
                    b.fill(pixels);
                    ASSERT_EQ(Q_MedianFilterBitmap(b.get(), dim), SUCCESS);
                    EXPECT_EQ(b.values(), reference(pixels, w, h, bits, dim, Rank::Median, -1, inside_of(b)));
                }
            }
        }
    });
}

TEST_P(RankFilter, DimOneChangesNothing) {
    TestBitmap b(shape(5, 4, 16));
    const auto start = ramp(20, 3, 4111, 16);
    b.fill(start);
    for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
        ASSERT_EQ(run(rank, b.get(), 1), SUCCESS);
        EXPECT_EQ(b.values(), start) << name_of(rank);
    }
    // Signed 12-bit values in 16-bit samples with overlay bits above HighBit: kept too.
    TestBitmap s(shape(4, 1, 16));
    const std::vector<uint64_t> overlaid = {0x5800, 0x4FFF, 0x1000, 0x77FF};
    s.fill(overlaid);
    s->Flags |= BITMAP_SIGNED;
    s->HighBit = 11;
    for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
        ASSERT_EQ(run(rank, s.get(), 1), SUCCESS);
        EXPECT_EQ(s.values(), overlaid) << name_of(rank);
        EXPECT_TRUE(s->Flags & BITMAP_SIGNED);
    }
}

TEST_P(RankFilter, EvenWindowsReachRightAndDown) {
    // dim 2: the window is the pixel, its right neighbour, and the two below; at the right
    // and bottom edges the edge samples count twice. The lower middle value wins.
    TestBitmap b(shape(3, 2, 8));
    b.fill({10, 40, 20,
            30, 50, 60});
    ASSERT_EQ(Q_MedianFilterBitmap(b.get(), 2), SUCCESS);
    // (0,0): 10 40 30 50 -> 30; (1,0): 40 20 50 60 -> 40; (2,0): 20 20 60 60 -> 20;
    // (0,1): 30 50 30 50 -> 30; (1,1): 50 60 50 60 -> 50; (2,1): 60 x4 -> 60.
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{30, 40, 20, 30, 50, 60}));
}

TEST_P(RankFilter, SaltAndPepperDotsVanish) {
    TestBitmap b(shape(12, 10, 8));
    std::vector<uint64_t> page(120, 200);
    for (int i : {13, 26, 40, 55, 69, 90, 104}) page[static_cast<size_t>(i)] = i % 2 ? 0 : 255;
    b.fill(page);
    ASSERT_EQ(Q_MedianFilterBitmap(b.get(), 3), SUCCESS);
    EXPECT_EQ(b.values(), std::vector<uint64_t>(120, 200));
}

TEST_P(RankFilter, SixteenBitBucketsStayOrdered) {
    // 0x01FF and 0x0200 fall in different buckets of the high byte.
    on_both_paths([&] {
        TestBitmap b(shape(3, 3, 16));
        b.fill({0x0200, 0x01FF, 0x0200, 0x01FF, 0x0200, 0x01FF, 0x0200, 0x01FF, 0x01FF});
        ASSERT_EQ(Q_MedianFilterBitmap(b.get(), 4), SUCCESS);  // the generic path for 16 bits
        auto v = b.values();
        ASSERT_EQ(v, reference({0x0200, 0x01FF, 0x0200, 0x01FF, 0x0200, 0x01FF, 0x0200, 0x01FF, 0x01FF}, 3, 3, 16, 4,
                               Rank::Median, -1, std::vector<bool>(9, true)));
        // Pixel (0, 0): 7 of its 16 window positions hold 0x01FF, so the 8th smallest, the lower
        // middle value, is 0x0200; pixel (2, 2): 15 of 16 hold 0x01FF.
        EXPECT_EQ(v[0], 0x0200u);
        EXPECT_EQ(v[8], 0x01FFu);
    });
}

TEST_P(RankFilter, SignedSixteenBitKeepsItsSign) {
    TestBitmap b(shape(3, 1, 16));
    b.fill({twos(-500, 16), twos(-20, 16), twos(300, 16)});
    b->Flags |= BITMAP_SIGNED;
    ASSERT_EQ(Q_MedianFilterBitmap(b.get(), 3), SUCCESS);
    // Each window holds its row three times: (-500 -500 -20), (-500 -20 300), (-20 300 300).
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{twos(-500, 16), twos(-20, 16), twos(300, 16)}));
    ASSERT_EQ(Q_MinFilterBitmap(b.get(), 3), SUCCESS);
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{twos(-500, 16), twos(-500, 16), twos(-20, 16)}));
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
}

TEST(RankFilterChecks, BadInputGetsItsCode) {
    TestBitmap ok({4, 4, 8});
    TestBitmap gray32({2, 2, 32, ORDER_GRAY});
    TestBitmap oneBit({8, 2, 1, ORDER_BGR});
    TestBitmap colour({3, 3, 24, ORDER_BGR});
    colour->Flags |= BITMAP_SIGNED;
    BitmapHandle empty{};
    empty.StructSize = sizeof(BitmapHandle);
    empty.BitsPerPixel = 8;
    empty.Order = ORDER_GRAY;
    for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
        SCOPED_TRACE(name_of(rank));
        EXPECT_EQ(run(rank, nullptr, 3), ERR_POINTER_NULL);
        EXPECT_EQ(run(rank, ok.get(), 0), ERR_INVALID_PARAMETER);
        EXPECT_EQ(run(rank, gray32.get(), 3), ERR_DATA_ORDER_NOT_SUPPORTED);
        EXPECT_EQ(run(rank, &empty, 3), ERR_NO_BITMAP);
        EXPECT_EQ(run(rank, oneBit.get(), 3), ERR_INVALID_BITS_PER_PIXEL);
        EXPECT_EQ(run(rank, colour.get(), 3), ERR_INVALID_PARAMETER) << "signed colour data";
        ok->StructSize = sizeof(BitmapHandle) + 1;
        EXPECT_EQ(run(rank, ok.get(), 0), ERR_WRONG_STRUCT_SIZE) << "before the dim check";
        ok->StructSize = sizeof(BitmapHandle) - 1;
        ok->Order = ORDER_GRAY;
        ok->BitsPerPixel = 32;
        EXPECT_EQ(run(rank, ok.get(), 3), ERR_WRONG_STRUCT_SIZE) << "before the order check";
        ok->StructSize = sizeof(BitmapHandle);
        ok->BitsPerPixel = 8;
        gray32->Flags |= BITMAP_SIGNED;
        EXPECT_EQ(run(rank, gray32.get(), 0), ERR_DATA_ORDER_NOT_SUPPORTED) << "nothing converted";
        gray32->Flags &= ~BITMAP_SIGNED;
    }
}

TEST(RankFilterChecks, DimZeroLeavesSignedDataUntouched) {
    TestBitmap b({3, 2, 16});
    const auto start = ramp(6, -3, 1000, 16);
    b.fill(start);
    b->Flags |= BITMAP_SIGNED;
    b->MinVal = -3;
    for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
        EXPECT_EQ(run(rank, b.get(), 0), ERR_INVALID_PARAMETER);
        EXPECT_EQ(b.values(), start);
        EXPECT_EQ(b->MinVal, -3);
        EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    }
}

// A signed 16-bit bitmap with a region, and its filtered form, for the sweeps.
struct SweepState {
    TestBitmap b;
    std::vector<uint64_t> start;
    explicit SweepState(int bits) : b({11, 9, bits, order_of(bits)}) {
        Rng rng(3);
        start = random_pixels(rng, 99, bits, 0, 0);
        b.fill(start);
        if (bits == 16) b->Flags |= BITMAP_SIGNED;
        attach_rects(b.get(), {{1, 1, 6, 8}, {7, 2, 10, 9}});
    }
    void expect_record_kept(int bits) {
        EXPECT_EQ((b->Flags & BITMAP_SIGNED) != 0, bits == 16);
        EXPECT_EQ(region_bounds(b.get()), (RECT{1, 1, 10, 9}));
    }
};

TEST(RankFilterSweeps, FailuresAndStopsLeaveRowsWholeAndTheRecordKept) {
    for (int bits : {16, 24}) {
        for (Rank rank : {Rank::Median, Rank::Min, Rank::Max}) {
            for (unsigned dim : {3u, 4u, 9u, 20u}) {  // 9, 20: the column histograms for 24, 16 bits
                SCOPED_TRACE(testing::Message() << name_of(rank) << " " << bits << " bits, dim " << dim);
                SweepState probe(bits);
                const auto filtered = reference(probe.start, 11, 9, bits, dim, rank, bits == 16 ? 15 : -1,
                                                inside_of(probe.b));
                auto setup = [bits] { return std::make_unique<SweepState>(bits); };
                auto call = [rank, dim](SweepState& s) { return run(rank, s.b.get(), dim); };
                alloc_failure_sweep(setup, call, [&](SweepState& s, int) {
                    s.expect_record_kept(bits);
                    EXPECT_EQ(s.b.values(), s.start) << "nothing written before the buffers exist";
                });
                stop_sweep(setup, call, [&](SweepState& s, int k) {
                    s.expect_record_kept(bits);
                    // Each row is either filtered or untouched, filtered rows first.
                    const auto v = s.b.values();
                    bool untouchedSeen = false;
                    for (int y = 0; y < 9; ++y) {
                        auto row = [&](const std::vector<uint64_t>& of) {
                            return std::vector<uint64_t>(of.begin() + y * 11, of.begin() + (y + 1) * 11);
                        };
                        const bool isFiltered = row(v) == row(filtered), isStart = row(v) == row(s.start);
                        EXPECT_TRUE(isFiltered || isStart) << "row " << y << " after a stop at " << k;
                        if (!isFiltered) untouchedSeen = true;
                        if (untouchedSeen && !isStart) ADD_FAILURE() << "filtered row " << y << " after an untouched one";
                    }
                });
            }
        }
    }
}

}  // namespace
}  // namespace qimg::test
