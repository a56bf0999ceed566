// SPDX-License-Identifier: Apache-2.0
// Q_SizeBitmapInterpolate: the checks and their order, hand-worked fixtures of the bilinear,
// Bresenham and kernel-filter rules, the kernel filter against a plain reference, every depth
// and method on both memory kinds, the edge sizes, region and ViewPerspective handling, and
// the failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qimg/qimg.h"
#include "resample/resize_engine.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

// The method numbers the resize accepts. The gaps at 1 and 3 are on purpose: ChecksComeInOrder
// expects ERR_INVALID_PARAMETER for both, and for -1 and 19, so a number added here must also be
// one the checks let through.
const int kAllMethods[] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

// A gray row (or column) of 8-bit samples resized by one method; the other axis is 1.
std::vector<uint64_t> resize_line(const std::vector<uint64_t>& line, int to, int flags, bool column,
                                  int bits = 8, bool isSigned = false) {
    // The line becomes an n x 1 or a 1 x n bitmap, and the other axis stays 1 before and after.
    // Only one of the two passes therefore changes the size, which lets a fixture pin down the row
    // rule and the column rule separately.
    const int n = static_cast<int>(line.size());
    TestBitmap b({column ? 1 : n, column ? n : 1, bits});
    if (isSigned) b->Flags |= BITMAP_SIGNED;
    b.fill(line);
    // EXPECT_ and not ASSERT_, because the fatal macros return without a value and so cannot be
    // used in a function that returns a vector.
    EXPECT_EQ(Q_SizeBitmapInterpolate(b.get(), column ? 1 : to, column ? to : 1, flags), SUCCESS);
    return b.values();
}

std::vector<uint64_t> u(std::initializer_list<int> v) { return {v.begin(), v.end()}; }
// Lets signed fixtures be written as plain numbers. The bitmap holds raw 16-bit patterns, so
// inputs and expected values are both turned into that form, -1 into 0xFFFF, and compare equal as
// unsigned values.
std::vector<uint64_t> s16(std::initializer_list<int> v) {
    std::vector<uint64_t> out;
    for (int x : v) out.push_back(twos(x, 16));
    return out;
}

// ---------------------------------------------------------------------------------------
// Checks

TEST(SizeBitmapInterpolate, ChecksComeInOrder) {
    // The variants below are copies of this bitmap's record with one field changed in each, so a
    // rejected row can be traced to one known defect.
    TestBitmap good({8, 8, 8});
    BitmapHandle wrong = *good;
    wrong.StructSize = sizeof(BitmapHandle) + 1;
    BitmapHandle small = *good;
    small.StructSize = sizeof(BitmapHandle) - 1;
    BitmapHandle empty = *good;
    empty.Flags &= ~BITMAP_ALLOCATED;
    // Several rows carry two errors at once, and the code they expect tells which check runs
    // first. A null bitmap with width 0 must report the bad size, so the sizes are tested before
    // the pointer. The unchanged size 8 x 8 with flags 99 must succeed, so that return comes
    // before the check of the method.
    struct Case {
        const char* what;
        BitmapHandle* b;
        int w, h, flags, rc;
    } cases[] = {
        {"struct size first, even with a bad size", &wrong, 0, 4, 2, ERR_WRONG_STRUCT_SIZE},
        {"struct size 167", &small, 4, 4, 17, ERR_WRONG_STRUCT_SIZE},
        {"width before presence", nullptr, 0, 4, 5, ERR_INVALID_PARAMETER},
        {"height before presence", &empty, 4, -1, 5, ERR_INVALID_PARAMETER},
        {"null bitmap", nullptr, 4, 4, 5, ERR_NO_BITMAP},
        {"no pixels", &empty, 4, 4, 5, ERR_NO_BITMAP},
        {"same size with any flags", good.get(), 8, 8, 99, SUCCESS},
        {"method 1", good.get(), 4, 4, 1, ERR_INVALID_PARAMETER},
        {"method 3", good.get(), 4, 4, 3, ERR_INVALID_PARAMETER},
        {"method -1", good.get(), 4, 4, -1, ERR_INVALID_PARAMETER},
        {"method 19", good.get(), 4, 4, 19, ERR_INVALID_PARAMETER},
        {"a product past 2^31 bytes is never allocated", good.get(), 1 << 16, 1 << 16, 17, ERR_INVALID_PARAMETER},
        {"past 2^31 bytes at 64 bits", good.get(), 1 << 14, 1 << 14, 5, ERR_INVALID_PARAMETER},
    };
    const std::vector<uint8_t> before = good.bytes();
    // Stands in for `good` in the 64-bit row. There 2^14 x 2^14 is 2^28 pixels of 8 bytes, which
    // is 2^31 bytes and refused; at 8 bits the same size would be only 2^28 bytes.
    TestBitmap deep({8, 8, 64, ORDER_BGR});
    for (const Case& c : cases) {
        const KernelCounters was = counters();
        BitmapHandle* target = c.b;
        // The row is picked by the words "64 bits" in its description. Rewording that text would
        // silently run the case on the 8-bit bitmap, and using the words in another row would
        // redirect that row too.
        if (std::string(c.what).find("64 bits") != std::string::npos) target = deep.get();
        EXPECT_EQ(Q_SizeBitmapInterpolate(target, c.w, c.h, c.flags), c.rc) << c.what;
        // Taken around each call, including the one that succeeds: neither a refused resize nor
        // one to the same size may leave the kernel counters changed.
        EXPECT_TRUE(same(was, counters())) << c.what;
    }
    EXPECT_EQ(good->Width, 8);
    // All the calls on `good` share one bitmap, so a single comparison at the end covers every row
    // that used it.
    EXPECT_EQ(good.bytes(), before);
}

TEST(SizeBitmapInterpolate, InvalidMethodLeavesRegionAndPerspective) {
    TestBitmap b({6, 4, 8});
    b->ViewPerspective = RIGHT_TOP;
    attach_rects(b.get(), {RECT{1, 1, 3, 2}});
    // The new size differs from 6 x 4, so the return for an unchanged size cannot hide the method
    // check. Region and perspective are set beforehand because they must not be scaled or turned
    // before the method has been accepted.
    EXPECT_EQ(Q_SizeBitmapInterpolate(b.get(), 10, 10, 3), ERR_INVALID_PARAMETER);
    const RECT r = region_bounds(b.get());
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(b->ViewPerspective, RIGHT_TOP);
    EXPECT_EQ(b->Width, 6);
}

// ---------------------------------------------------------------------------------------
// Bilinear and area average, on hand-worked lines

TEST(BilinearResize, HandWorkedLines) {
    // Rows and columns have separate expectations because enlarging rounds from opposite ends: a
    // row starts at the left sample and adds a floored step, a column starts at the lower sample
    // and does the same. On a rising ramp the column can come out one higher, as 19 and 20 show in
    // the first case. The reducing rules give the same result in both directions.
    struct Case {
        const char* what;
        std::vector<uint64_t> in;
        int to;
        std::vector<uint64_t> across, down;  // a row, a column
    } cases[] = {
        // g = 4.5: positions 0, 4.5, 9; columns weigh trunc((d - pos) * 1024 / g).
        {"3 to 10", u({0, 90, 180}), 10,
         u({0, 19, 39, 59, 79, 99, 119, 139, 159, 180}), u({0, 20, 40, 60, 80, 100, 120, 140, 160, 180})},
        // g = 7/3 summed: the last column weighs 1023, the last row is the source's.
        {"4 to 8", u({0, 0, 0, 200}), 8, u({0, 0, 0, 0, 0, 28, 114, 199}), u({0, 0, 0, 0, 0, 28, 114, 200})},
        {"3 to 2, shared middle pixel", u({100, 40, 250}), 2,
         u({(682 * 100 + 341 * 40 + 512) / 1024, (341 * 40 + 682 * 250 + 512) / 1024}),
         u({(682 * 100 + 341 * 40 + 512) / 1024, (341 * 40 + 682 * 250 + 512) / 1024})},
        {"4 to 2, block means", u({10, 13, 200, 201}), 2, u({12, 201}), u({12, 201})},
        {"7 to 3, blocks of 2, 2, 3", u({0, 3, 8, 9, 30, 31, 33}), 3, u({2, 9, 31}), u({2, 9, 31})},
        {"1 to 5 replicates", u({77}), 5, u({77, 77, 77, 77, 77}), u({77, 77, 77, 77, 77})},
        {"5 to 1, one block", u({1, 2, 3, 4, 6}), 1, u({3}), u({3})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resize_line(c.in, c.to, RESIZE_BILINEAR, false), c.across) << c.what;
        EXPECT_EQ(resize_line(c.in, c.to, RESIZE_BILINEAR, true), c.down) << c.what;
    }
}

TEST(BilinearResize, SignedSamplesAverageWithTheirSign) {
    // Block mean of -3 and -6 is ((-9 * 1024) / 2 + 512) / 1024 = -4 (truncating division);
    // interpolation keeps the sign with an arithmetic shift.
    EXPECT_EQ(resize_line(s16({-3, -6, 100, 300}), 2, RESIZE_BILINEAR, false, 16, true), s16({-4, 200}));
    // The gap between the two positions is 2, so the middle sample weighs 512: -100 + (512 * 200
    // >> 10) = 0. Read as unsigned, -100 would be 65436 and the middle would land at 32768.
    EXPECT_EQ(resize_line(s16({-100, 100}), 3, RESIZE_BILINEAR, false, 16, true), s16({-100, 0, 100}));
}

TEST(BilinearResize, TwoDimensionalBlocksRoundOnce) {
    // 4 x 4 to 2 x 2: each block mean rounded once, not row means rounded and then averaged.
    TestBitmap b({4, 4, 8});
    // The top left block tells the two ways apart. Its samples 0, 1, 0, 0 have the mean 1/4 and
    // give 0, but rounding by rows would make 1/2 into 1 first, and then the mean of 1 and 0 into
    // 1 again.
    b.fill(u({0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 9, 9, 1, 0, 9, 8}));
    ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), 2, 2, RESIZE_BILINEAR), SUCCESS);
    EXPECT_EQ(b.values(), u({0, 0, 1, 9}));  // 1/4 -> 0, 3/4 -> 1, 35/4 -> 9
}

TEST(BilinearResize, BlockMeansMatchPlainIntegerArithmetic) {
    // Both axes to half or less, on random signed and unsigned 16-bit samples and blocks of
    // several sizes: each new sample is ((sum * 1024) / count + 512) / 1024 in integers.
    Rng rng(7);
    // Each new size is at most M / 2 in integer division on both axes, 9 to 4 included. Above that
    // limit an axis shares pixels between neighbours by weight, and the plain block mean below
    // would no longer be the right reference.
    for (bool isSigned : {false, true})
        for (auto [W, H, w, h] : {std::array<int, 4>{13, 11, 3, 2}, {40, 9, 7, 4}, {9, 64, 2, 5}}) {
            TestBitmap b({W, H, 16});
            if (isSigned) b->Flags |= BITMAP_SIGNED;
            std::vector<uint64_t> v;
            for (int i = 0; i < W * H; ++i) v.push_back(rng.next() & 0xFFFF);
            b.fill(v);
            // The last source index of each block, from a running sum of M / N. For 13 to 3 the
            // sums less one are 3.33 and 7.67, so the blocks end at 3 and 7 and hold 4, 4 and 5
            // samples.
            auto lasts = [](int M, int N) {
                std::vector<int> last(N);
                double acc = 0;
                for (int i = 0; i < N - 1; ++i) acc += static_cast<double>(M) / N, last[i] = static_cast<int>(acc - 1.0);
                // The last block is pinned to the last source sample, so rounding in the running
                // sum can neither drop a sample nor read past the end.
                last[N - 1] = M - 1;
                return last;
            };
            const auto lx = lasts(W, w), ly = lasts(H, h);
            std::vector<uint64_t> want;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    // 64 bits are needed: 9 x 64 to 2 x 5 has blocks of 5 x 13 = 65 samples, and
                    // 65 * 65535 * 1024 is already more than 2^32.
                    int64_t sum = 0, count = 0;
                    for (int y = j ? ly[j - 1] + 1 : 0; y <= ly[j]; ++y)
                        for (int x = i ? lx[i - 1] + 1 : 0; x <= lx[i]; ++x, ++count)
                            sum += isSigned ? static_cast<int16_t>(v[y * W + x]) : static_cast<int64_t>(v[y * W + x]);
                    // Both divisions truncate towards zero, which matters for negative sums: -5
                    // over 4 samples gives -1280, then (-1280 + 512) / 1024 = 0. The result is
                    // turned back into its raw 16 bits to compare with values().
                    want.push_back(twos(((sum * 1024) / count + 512) / 1024, 16));
                }
            ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), w, h, RESIZE_BILINEAR), SUCCESS);
            EXPECT_EQ(b.values(), want) << W << "x" << H << (isSigned ? " signed" : "");
        }
}

TEST(BilinearResize, ColourHalvingAveragesEachComponent) {
    // 8 x 6 to 4 x 3 (2 x 2 blocks) and 8 x 4 to 4 x 1 (2 x 4 blocks) of 24- and 32-bit colour.
    Rng rng(11);
    for (int bits : {24, 32})
        for (int H : {6, 4}) {
            // The block height follows from the source height: 6 rows to 3 gives blocks of two
            // rows, 4 rows to 1 a block of four. C is the number of 8-bit components in a pixel.
            const int h = H == 6 ? 3 : 1, rows = H / h, C = bits / 8;
            TestBitmap b({8, H, bits, ORDER_BGR});
            std::vector<uint64_t> v;
            for (int i = 0; i < 8 * H; ++i) v.push_back(rng.next() & ((uint64_t{1} << bits) - 1));
            b.fill(v);
            std::vector<uint64_t> want;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < 4; ++i) {
                    uint64_t px = 0;
                    // Components are taken out of the packed pixel and averaged one by one. A mean
                    // of the packed numbers would let the remainder of one component run into the
                    // one below it.
                    for (int k = 0; k < C; ++k) {
                        int64_t sum = 0;
                        for (int y = j * rows; y < (j + 1) * rows; ++y)
                            for (int x = 2 * i; x < 2 * i + 2; ++x) sum += (v[y * 8 + x] >> (8 * k)) & 0xFF;
                        // A mean of 8-bit samples cannot exceed 255, as (255 * 1024 + 512) / 1024
                        // is 255, so no component spills into the next when they are packed again.
                        px |= static_cast<uint64_t>(((sum * 1024) / (2 * rows) + 512) / 1024) << (8 * k);
                    }
                    want.push_back(px);
                }
            ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), 4, h, RESIZE_BILINEAR), SUCCESS);
            EXPECT_EQ(b.values(), want) << bits << " bits, " << H << " rows";
        }
}

TEST(BilinearResize, DirectionCasesCombineTheAxes) {
    // Wide: a 2 x 4 picture to 3 x 2; rows widen linearly, pairs of rows average.
    TestBitmap wide({2, 4, 8});
    wide.fill(u({0, 100, 10, 110, 20, 120, 31, 131}));
    ASSERT_EQ(Q_SizeBitmapInterpolate(wide.get(), 3, 2, RESIZE_BILINEAR), SUCCESS);
    // The first two rows widen to 0, 50, 100 and 10, 60, 110 and average to 5, 55, 105. The last
    // two widen to 20, 70, 120 and 31, 81, 131, whose means of 25.5, 75.5 and 125.5 round up.
    EXPECT_EQ(wide.values(), u({5, 55, 105, 26, 76, 126}));
    // Tall: 4 x 2 to 2 x 3; rows reduce by blocks first, then interpolate down.
    TestBitmap tall({4, 2, 8});
    tall.fill(u({0, 2, 100, 102, 50, 52, 150, 152}));
    ASSERT_EQ(Q_SizeBitmapInterpolate(tall.get(), 2, 3, RESIZE_BILINEAR), SUCCESS);
    // The rows reduce to 1, 101 and 51, 151. The new middle row is halfway between them: 51 + (512
    // * (1 - 51) >> 10) = 26, and 126 in the same way.
    EXPECT_EQ(tall.values(), u({1, 101, 26, 126, 51, 151}));
}

// ---------------------------------------------------------------------------------------
// Bresenham

TEST(BresenhamResize, HandWorkedLines) {
    // One expected list serves both directions, since Bresenham picks and averages by the same
    // integer rule along rows and columns. Reductions copy source index k * M / N and average
    // nothing: 7 to 3 takes indices 0, 2 and 4.
    struct Case {
        const char* what;
        std::vector<uint64_t> in;
        int to;
        std::vector<uint64_t> out;
    } cases[] = {
        {"doubling averages the second copy", u({10, 20, 30}), 6, u({10, 15, 20, 25, 30, 30})},
        {"halving 5 keeps 0 and 2", u({1, 2, 3, 4, 5}), 2, u({1, 3})},
        {"7 to 3 drops", u({0, 1, 2, 3, 4, 5, 6}), 3, u({0, 2, 4})},
        {"a single sample repeats", u({9}), 4, u({9, 9, 9, 9})},
        {"3 to 4", u({0, 100, 200}), 4, u({0, 50, 150, 200})},
    };
    for (const Case& c : cases)
        for (bool column : {false, true})
            EXPECT_EQ(resize_line(c.in, c.to, RESIZE_BRESENHAM, column), c.out) << c.what << (column ? " down" : " across");
    // The average of -4 and -1 is -5 >> 1 = -3, rounded down; a division truncating towards zero
    // would give -2. The column run below holds the second pass to the same rounding.
    EXPECT_EQ(resize_line(s16({-4, -1}), 4, RESIZE_BRESENHAM, false, 16, true), s16({-4, -3, -1, -1}));
    EXPECT_EQ(resize_line(s16({-4, -1}), 4, RESIZE_BRESENHAM, true, 16, true), s16({-4, -3, -1, -1}));
}

// ---------------------------------------------------------------------------------------
// Kernel filter

TEST(KernelFilterResize, HandWorkedLines) {
    // Each pass divides by the sum of the weights it used, so a row and a column of the same
    // samples must agree. For the second new sample of the doubling that is (0 * 768 + 100 * 256)
    // / 1024 = 25.
    struct Case {
        const char* what;
        int flags;
        std::vector<uint64_t> in;
        int to;
        std::vector<uint64_t> out;
    } cases[] = {
        // s = 2: weights 768 | 768, 256 | 256, 768 | 768, divided by their sums, truncated.
        {"triangle doubling", RESIZE_TRIANGLE, u({0, 100}), 4, u({0, 25, 75, 100})},
        {"triangle at the same size copies", RESIZE_TRIANGLE, u({3, 200, 7}), 3, u({3, 200, 7})},
        {"box halving", RESIZE_BOX, u({10, 20, 200, 0}), 2, u({15, 100})},
    };
    for (const Case& c : cases)
        for (bool column : {false, true})
            EXPECT_EQ(resize_line(c.in, c.to, c.flags, column), c.out) << c.what;
}

TEST(KernelFilterResize, OvershootIsClampedNotWrapped) {
    // A sharp edge: the negative lobes undershoot on the dark side and overshoot on the light
    // side; stored as low bits those would wrap to the other end of the range.
    std::vector<uint64_t> edge(24, 0);
    // The step lies between source samples 11 and 12, which is between 23 and 24 after doubling,
    // and 12 flat samples on either side give the ends room.
    std::fill(edge.begin() + 12, edge.end(), 255);
    for (int flags : {RESIZE_LANCZOS3, RESIZE_MITCHELL, RESIZE_CATMULLROM, RESIZE_QUADRATIC, RESIZE_CUBIC6}) {
        const auto out = resize_line(edge, 48, flags, false);
        for (int d = 0; d < 48; ++d) {
            // Samples 22 to 25 sit on the step itself and are left unchecked. Elsewhere wrapping
            // would show at once: an undershoot of -5 kept as low bits reads 251, an overshoot of
            // 260 reads 4.
            if (d < 22) {
                EXPECT_LT(out[d], 64u) << "flags " << flags << " at " << d;
            } else if (d >= 26) {
                EXPECT_GT(out[d], 192u) << "flags " << flags << " at " << d;
            }
        }
        // At the ends only equal samples are weighed, and dividing by the sum of the same weights
        // returns that value exactly, with no rounding loss.
        EXPECT_EQ(out.front(), 0u);
        EXPECT_EQ(out.back(), 255u);
    }
}

TEST(KernelFilterResize, SignedSamplesClampToTheirRange) {
    // The step spans the whole signed range, so an overshoot on either side has no room left.
    // Without clamping it would come back with the opposite sign.
    const auto out = resize_line(s16({-32768, -32768, -32768, 32767, 32767, 32767}), 11, RESIZE_CATMULLROM, false, 16, true);
    for (uint64_t v : out) {
        const auto x = static_cast<int16_t>(v);
        EXPECT_TRUE(x == -32768 || x == 32767 || (x > -32768 && x < 32767));
    }
    EXPECT_EQ(static_cast<int16_t>(out.front()), -32768);
    EXPECT_EQ(static_cast<int16_t>(out.back()), 32767);
    // A signed edge is resampled by value: the middle of -1000 and 1000 is near 0, not 32768.
    const auto mid = resize_line(s16({-1000, 1000}), 3, RESIZE_TRIANGLE, false, 16, true);
    // The middle pixel has its centre at 1.5 / 1.5 = 1, half a sample from both sources, so the
    // two weigh the same and cancel. The bound leaves some slack but rules out an unsigned
    // reading.
    EXPECT_LT(std::abs(static_cast<int16_t>(mid[1])), 100);
}

// The Part's engine written plainly: weights per pixel, rows across, then down.
struct Picture {
    // Width, height and samples per pixel. The samples of one pixel lie next to each other, the
    // one from the lowest bits first.
    int w = 0, h = 0, c = 1;
    // 64-bit and signed, so that one type holds unsigned 16-bit and signed samples alike, and
    // products with the weights fit as well.
    std::vector<int64_t> v;  // samples row after row
    // There is no bounds check: callers pass only indices that have been cut to the picture. The
    // cast keeps the offset from being computed in int.
    int64_t at(int x, int y, int k) const { return v[(static_cast<size_t>(y) * w + x) * c + k]; }
};

// Returns source indices with their weights for new pixel i, and their total in *sum. Callers
// divide by that total, so at least one weight must be nonzero. For 2 to 4 and i = 1 the centre is
// 0.75, the distances are 0.25 and -0.75, and the triangle weighs 768 and 256.
std::vector<std::pair<int, int>> plain_weights(int flags, int from, int to, int i, int* sum) {
    const double s = static_cast<double>(to) / from;
    // When reducing, the kernel is stretched by 1 / s so that it spans every source pixel merged
    // into the new one. When enlarging it keeps its own width.
    const double w = s < 1 ? resize::filter_support(flags) / s : resize::filter_support(flags);
    const double c = (i + 0.5) / s;
    // Indices outside the picture are cut off, not replaced by repeated border pixels. Border
    // pixels therefore have a smaller sum: in a triangle doubling the first new pixel has one
    // weight, 768, and is divided by 768.
    const int first = std::max(0, static_cast<int>(std::floor(c - w)));
    const int last = std::min(from - 1, static_cast<int>(std::ceil(c + w)));
    std::vector<std::pair<int, int>> out;
    *sum = 0;
    for (int j = first; j <= last; ++j) {
        // The distance from the new centre to the centre of source pixel j. For a reduction it is
        // scaled by s, the counterpart of the widened support above; the two have to change
        // together.
        const double x = s <= 1 ? (c - j - 0.5) * s : c - j - 0.5;
        // Weights are integers in 1/1024 steps, truncated towards zero for negative lobes too.
        // Rounding them instead would change results by a step here and there, and the comparisons
        // are exact.
        const int wt = static_cast<int>(resize::filter_kernel(flags, x) * 1024.0);
        // Weights that truncate to zero add nothing to the sum or to the product, so leaving them
        // out cannot change a result.
        if (wt != 0) out.push_back({j, wt}), *sum += wt;
    }
    return out;
}

int64_t plain_store(int64_t v, bool clamp, int64_t lo, int64_t hi, int bits, bool isSigned) {
    // The two ways differ only outside the sample range: 260 in 8 bits becomes 255 when clamped
    // and 4 when its low bits are kept.
    if (clamp) return std::clamp(v, lo, hi);
    const int64_t mask = (int64_t{1} << bits) - 1;
    int64_t low = v & mask;
    // A value above hi has its top bit set and stands for a negative number: 40000 in signed 16
    // bits reads back as 40000 - 65536 = -25536.
    if (isSigned && low > hi) low -= mask + 1;
    return low;
}

Picture plain_filter(const Picture& in, int W, int H, int flags, int bits, bool isSigned) {
    // The numbers from 11 up clamp, and those below keep the low bits. EdgeSizesStayInsideAndSane
    // skips its range check for 11 to 16, the same methods, because of their lobes.
    const bool clamp = flags >= 11;
    const int64_t lo = isSigned ? -(int64_t{1} << (bits - 1)) : 0;
    const int64_t hi = isSigned ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
    // The result of the row pass, already W wide but still in.h high. Its samples are divided and
    // stored before the second pass reads them, so the rounding and clamping of the first pass are
    // part of the expected result and the order of the passes cannot be swapped.
    Picture mid{W, in.h, in.c, std::vector<int64_t>(static_cast<size_t>(W) * in.h * in.c)};
    for (int y = 0; y < in.h; ++y)
        for (int i = 0; i < W; ++i) {
            int sum;
            // Depends only on i and could be computed once per column; working it out for every
            // row keeps the reference free of tables that could go wrong in the same way as the
            // engine's.
            const auto ws = plain_weights(flags, in.w, W, i, &sum);
            for (int k = 0; k < in.c; ++k) {
                int64_t t = 0;
                for (auto [j, wt] : ws) t += in.at(j, y, k) * wt;
                // An integer division that truncates towards zero, with no half added, unlike the
                // bilinear rules further down.
                mid.v[(static_cast<size_t>(y) * W + i) * in.c + k] = plain_store(t / sum, clamp, lo, hi, bits, isSigned);
            }
        }
    Picture out{W, H, in.c, std::vector<int64_t>(static_cast<size_t>(W) * H * in.c)};
    for (int yy = 0; yy < H; ++yy) {
        int sum;
        // The column weights come from the old and new heights and apply to whole rows of `mid`,
        // never to `in`, whose rows still have the old width.
        const auto ws = plain_weights(flags, in.h, H, yy, &sum);
        for (int i = 0; i < W; ++i)
            for (int k = 0; k < in.c; ++k) {
                int64_t t = 0;
                for (auto [j, wt] : ws) t += mid.at(i, j, k) * wt;
                out.v[(static_cast<size_t>(yy) * W + i) * in.c + k] = plain_store(t / sum, clamp, lo, hi, bits, isSigned);
            }
    }
    return out;
}

// Samples of a test bitmap (8-bit gray, signed or unsigned 16-bit gray, 24- or 48-bit colour).
Picture samples_of(TestBitmap& b, int bits, int c, bool isSigned) {
    Picture p{b->Width, b->Height, c, {}};
    // Each value is one packed pixel. It is split from the lowest bits up, the order in which
    // random_pixels and the kernel test pack their samples.
    for (uint64_t raw : b.values())
        for (int k = 0; k < c; ++k) {
            int64_t s = static_cast<int64_t>((raw >> (k * bits)) & ((uint64_t{1} << bits) - 1));
            // Puts the sign back: with 16 bits, 0x8000 and above have 65536 taken off, so 0xFFFF
            // becomes -1.
            if (isSigned && s >= (int64_t{1} << (bits - 1))) s -= int64_t{1} << bits;
            p.v.push_back(s);
        }
    return p;
}

TEST(KernelFilterResize, MatchesThePlainFilterOnEveryKernelAndLayout) {
    struct Layout {
        // bitsPerPixel must equal sampleBits * samples, because samples_of cuts each packed pixel
        // by these two numbers.
        int bitsPerPixel, order, sampleBits, samples;
        bool isSigned;
    } layouts[] = {{8, ORDER_GRAY, 8, 1, false}, {16, ORDER_GRAY, 16, 1, false}, {16, ORDER_GRAY, 16, 1, true},
                   {24, ORDER_BGR, 8, 3, false}, {48, ORDER_BGR, 16, 3, false}};
    // Small sizes, then sizes past the eight-row blocks, the eight-sample turns and the
    // 32-sample runs of the 8-bit passes, with their tails: reductions, enlargements, wide
    // and tall; exact halvings, which the box takes as pair means, and an exact doubling,
    // whose triangle sums are 1024 (a shift) inside and not at the borders. 400 to 3: sums past 32
    // bits for 16-bit samples; 700 to 2: sums of 8-bit samples past what floats hold exactly.
    const int sizes[][4] = {{9, 7, 4, 3},     {5, 6, 13, 17},   {11, 3, 23, 2},   {4, 12, 2, 29},
                            {17, 1, 5, 1},    {1, 9, 3, 2},     {400, 2, 3, 5},   {700, 3, 2, 2},
                            {70, 45, 37, 19}, {33, 17, 70, 41}, {50, 20, 101, 9}, {64, 11, 21, 30},
                            {66, 34, 33, 17}, {2, 2, 1, 1},     {40, 18, 20, 10}, {24, 16, 48, 32}};
    // A constant seed, so that a failing size and method can be run again on the same samples.
    Rng rng(19);
    for (const Layout& l : layouts)
        for (const auto& sz : sizes)
            for (int flags = 5; flags <= 16; ++flags) {
                TestBitmap b({sz[0], sz[1], l.bitsPerPixel, l.order});
                if (l.isSigned) b->Flags |= BITMAP_SIGNED;
                std::vector<uint64_t> values;
                for (int i = 0; i < sz[0] * sz[1]; ++i) {
                    // Sharp edges make the negative lobes overshoot.
                    uint64_t v = 0;
                    for (int k = 0; k < l.samples; ++k) {
                        const uint64_t top = (uint64_t{1} << l.sampleBits) - 1;
                        // Part of the samples are random and the rest sit at 0 or at the top of
                        // the range, which puts full-height steps next to each other.
                        const uint64_t s = rng.uniform(0, 3) == 0 ? rng.next() & top : (rng.uniform(0, 1) ? top : 0);
                        v |= s << (k * l.sampleBits);
                    }
                    values.push_back(v);
                }
                b.fill(values);
                // Computed once, from the bitmap as stored and before either path runs, so both
                // paths are held to one result that owes nothing to them.
                const Picture want = plain_filter(samples_of(b, l.sampleBits, l.samples, l.isSigned), sz[2], sz[3],
                                                  flags, l.sampleBits, l.isSigned);
                on_both_paths([&] {
                    // The resize works in place, so each path needs its own copy; `b` has to keep
                    // the source picture for the second run.
                    TestBitmap copy;
                    ASSERT_EQ(DuplicateBitmap(copy.get(), b.get(), sizeof(BitmapHandle)), SUCCESS);
                    ASSERT_EQ(Q_SizeBitmapInterpolate(copy.get(), sz[2], sz[3], flags), SUCCESS);
                    const Picture got = samples_of(copy, l.sampleBits, l.samples, l.isSigned);
                    // A fatal assertion inside the lambda leaves only the lambda. The loops go on,
                    // so one run can report mismatches for several layouts, sizes and methods.
                    ASSERT_EQ(got.v, want.v) << "flags " << flags << ", " << l.bitsPerPixel << " bits"
                                             << (l.isSigned ? " signed" : "") << ", " << sz[0] << "x" << sz[1]
                                             << " to " << sz[2] << "x" << sz[3];
                });
            }
}

TEST(KernelFilterResize, VectorPathGivesThePlainPathsPicturesAtEveryDepth) {
    // Pages, palettes and four-sample colour reach the passes through their row conversions;
    // the vector passes must leave the same bitmap as the plain ones, on both memory kinds.
    struct Depth {
        int bits, order;
    } depths[] = {{1, ORDER_BGR}, {4, ORDER_BGR}, {8, ORDER_BGR}, {8, ORDER_GRAY}, {12, ORDER_GRAY},
                  {24, ORDER_BGR}, {32, ORDER_BGR}};
    const int sizes[][4] = {{37, 29, 70, 13}, {64, 48, 21, 50}, {45, 40, 15, 12}};
    Rng rng(23);
    for (const Depth& d : depths)
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY})
            for (const auto& sz : sizes)
                for (int flags : {RESIZE_TRIANGLE, RESIZE_BOX, RESIZE_LANCZOS3, RESIZE_CATMULLROM, RESIZE_CUBIC6}) {
                    TestBitmap b(Shape{sz[0], sz[1], d.bits, d.order, kind});
                    // Palette bitmaps get a coloured table in place of a gray ramp, so they have
                    // to pass through colours and back to indices. The values stay below 1 << bits
                    // and thus name entries set here.
                    if (d.bits == 4 || (d.bits == 8 && d.order != ORDER_GRAY)) {
                        RGBQUAD colours[256];
                        for (int i = 0; i < 256; ++i)
                            colours[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
                        SetBitmapColors(b.get(), 0, 1 << d.bits, colours);
                    }
                    std::vector<uint64_t> values;
                    for (int i = 0; i < sz[0] * sz[1]; ++i)
                        values.push_back(rng.next() & ((d.bits == 32 ? 0xFFFFFFFFull : (uint64_t{1} << d.bits) - 1)));
                    b.fill(values);
                    // One entry for each path. Here there is no plain reference: the two results
                    // are only compared with each other, as stored bytes.
                    std::vector<std::vector<uint8_t>> results;
                    on_both_paths([&] {
                        TestBitmap copy;
                        ASSERT_EQ(DuplicateBitmap(copy.get(), b.get(), sizeof(BitmapHandle)), SUCCESS);
                        ASSERT_EQ(Q_SizeBitmapInterpolate(copy.get(), sz[2], sz[3], flags), SUCCESS);
                        results.push_back(copy.bytes());
                    });
                    // Guards the indexing below. If an assertion in the lambda failed, that run
                    // pushed nothing, and results[1] would not exist.
                    ASSERT_EQ(results.size(), 2u);
                    EXPECT_EQ(results[0], results[1]) << d.bits << " bits, kind " << kind << ", flags " << flags << ", "
                                                      << sz[0] << "x" << sz[1] << " to " << sz[2] << "x" << sz[3];
                }
}

// ---------------------------------------------------------------------------------------
// The sample layouts of the bilinear and Bresenham engines, and pictures of random samples.

struct SampleLayout {
    // As in the kernel test, bitsPerPixel is sampleBits * samples, and isSigned sets BITMAP_SIGNED
    // on the bitmaps built from the layout.
    int bitsPerPixel, order, sampleBits, samples;
    bool isSigned;
};
const SampleLayout kSampleLayouts[] = {{8, ORDER_GRAY, 8, 1, false}, {16, ORDER_GRAY, 16, 1, false},
                                       {16, ORDER_GRAY, 16, 1, true}, {24, ORDER_BGR, 8, 3, false},
                                       {48, ORDER_BGR, 16, 3, false}};

// Stored values of w x h pixels: random samples, with extremes (0 and the top) mixed in.
std::vector<uint64_t> random_pixels(Rng& rng, const SampleLayout& l, int count) {
    std::vector<uint64_t> values;
    // The top of the unsigned range. For the signed layout the same bits read as -1, and its own
    // extremes come only from the random picks.
    const uint64_t top = (uint64_t{1} << l.sampleBits) - 1;
    for (int i = 0; i < count; ++i) {
        uint64_t v = 0;
        for (int k = 0; k < l.samples; ++k) {
            // The extremes are mixed in because rounding and overflow show there first; plain
            // random 16-bit samples would hardly ever hit 0 or the top.
            const int pick = rng.uniform(0, 5);
            const uint64_t sample = pick == 0 ? 0 : pick == 1 ? top : rng.next() & top;
            v |= sample << (k * l.sampleBits);
        }
        values.push_back(v);
    }
    return values;
}

// Resizes a bitmap of these values by `flags` on both paths, each time against `want`.
void expect_on_both_paths(const SampleLayout& l, int W, int H, const std::vector<uint64_t>& values, int w, int h,
                          int flags, const Picture& want) {
    on_both_paths([&] {
        // Built anew inside the lambda, since the first path's resize overwrites its bitmap.
        TestBitmap b({W, H, l.bitsPerPixel, l.order});
        if (l.isSigned) b->Flags |= BITMAP_SIGNED;
        b.fill(values);
        ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), w, h, flags), SUCCESS);
        EXPECT_EQ(samples_of(b, l.sampleBits, l.samples, l.isSigned).v, want.v);
    });
}

Picture picture_of(const SampleLayout& l, int W, int H, const std::vector<uint64_t>& values) {
    // The samples go through a real bitmap and samples_of, the same way the engine's output is
    // read later, so sign and component order cannot differ between reference and result.
    TestBitmap b({W, H, l.bitsPerPixel, l.order});
    if (l.isSigned) b->Flags |= BITMAP_SIGNED;
    b.fill(values);
    return samples_of(b, l.sampleBits, l.samples, l.isSigned);
}

// ---------------------------------------------------------------------------------------
// The bilinear and area-average engine against its rules written plainly: per axis the
// positions or the walk in doubles, per sample the weights applied one at a time, rows
// across first and rounded, then combined down; both axes to half or less as one block mean.

enum class PlainRule { Copy, Linear, Fraction, Block };

// How one axis goes from M samples to N: Copy when equal, Linear when growing, Fraction when N is
// above M / 2 in integer division, Block otherwise. From 7 samples, 4 to 6 are Fraction and 1 to 3
// are Block.
struct PlainAxis {
    PlainRule rule = PlainRule::Copy;
    int M = 0, N = 0;
    // Where each source sample lands on the new axis, with 0 for the first and N - 1 for the last.
    std::vector<double> pos;                    // Linear
    // `last` is the final source index of each new pixel. `wsrc` is indexed by source and `wcarry`
    // by destination: a source pixel split between two new ones gives the first its wsrc share and
    // the second that pixel's wcarry.
    std::vector<int> last, wsrc, wcarry;        // Fraction, Block
};

PlainAxis plain_axis(int M, int N) {
    PlainAxis a;
    a.M = M;
    a.N = N;
    if (N == M) return a;
    if (N > M) {
        a.rule = PlainRule::Linear;
        // With one source sample there is no gap to divide by; the 1.0 only avoids a division by
        // zero, as plain_line then returns that sample directly.
        const double g = M == 1 ? 1.0 : static_cast<double>(N - 1) / (M - 1);
        a.pos.assign(M + 1, 0.0);
        // A running sum and not k * g: the two can differ in their last bits, and the weights cut
        // from these positions are truncated, so such a bit can move a weight by one.
        for (int k = 1; k < M; ++k) a.pos[k] = a.pos[k - 1] + g;
        // Pins the last source sample to the last new one whatever the sum drifted to. For M = 1
        // the index is 1, inside the M + 1 entries, and pos[0] stays 0.
        a.pos[std::max(M - 1, 1)] = N - 1;
        return a;
    }
    a.last.assign(static_cast<size_t>(N) + M + 2, 0);  // room for a walk that closes pixels early
    if (N > M / 2) {
        a.rule = PlainRule::Fraction;
        a.wsrc.assign(M, 0);
        a.wcarry.assign(static_cast<size_t>(N) + M + 2, 0);
        const double s = static_cast<double>(N) / M;
        double acc = 0, carry = 0, prev = 0;
        int i = 0, j = 0;
        // Each source pixel brings s units and each new pixel takes 1. For 4 to 3, s is 0.75:
        // source 0 weighs 768, source 1 is split into 256 and 512, source 2 into 512 and 256, and
        // source 3 weighs 768. As s is below 1, no source pixel can reach beyond two new ones.
        while (j < M) {
            if (carry != 0) {
                // The remainder of source pixel j, split on the previous turn, opens new pixel i.
                // j moves on only now, because both shares come from the same source pixel.
                a.wcarry[i] = static_cast<int>(carry * 1024);
                acc = carry;
                prev = acc;
                carry = 0;
                ++j;
            } else {
                acc += s;
                if (acc >= 1.0) {
                    a.last[i] = j;
                    // The closing pixel gives only what was still needed to reach 1. In 4 to 3,
                    // source 1 finds 0.75 filled and gives 0.25, which is 256.
                    a.wsrc[j] = static_cast<int>((1.0 - prev) * 1024);
                    // A sum from 1.0 to just under 1.0001 counts as an exact fit, so a trace of
                    // rounding error is not passed on as a share of its own. Otherwise j stays put
                    // and the carry branch takes the rest.
                    if (static_cast<int>(acc * 10000) == 10000) ++j;
                    else carry = s - (1.0 - prev);
                    acc = 0;
                    ++i;
                } else {
                    a.wsrc[j] = static_cast<int>(s * 1024);
                    prev = acc;
                    ++j;
                }
            }
        }
    } else {
        a.rule = PlainRule::Block;
        const double r = static_cast<double>(M) / N;
        double acc = 0;
        for (int i = 0; i + 1 < N; ++i) {
            // For 7 to 3 the sums are 2.33 and 4.67; less one and truncated they end the blocks at
            // 1 and 3, and the last block takes 4 to 6.
            acc += r;
            a.last[i] = static_cast<int>(acc - 1.0);
        }
    }
    // Holds for Fraction and Block alike: the last new pixel runs to the end of the source even if
    // the sums in doubles fell just short of closing it.
    a.last[N - 1] = M - 1;
    return a;
}

// The source run of destination i under Fraction or Block, with the weight of each member.
std::vector<std::pair<int, int>> plain_run(const PlainAxis& a, int i) {
    std::vector<std::pair<int, int>> run;
    // A carry so small that it truncates to weight 0 does not count as shared, and the run then
    // starts one pixel later.
    const bool shared = a.rule == PlainRule::Fraction && i > 0 && a.wcarry[i] != 0;
    // A shared pixel belongs to two runs, so this run starts on the previous run's last index. For
    // 4 to 3, new pixel 1 covers sources 1 and 2 with weights 512 and 512.
    const int first = i == 0 ? 0 : shared ? a.last[i - 1] : a.last[i - 1] + 1;
    // Only the first member of a shared run takes the carry weight; its wsrc entry is the share
    // already given to the previous new pixel. Block members count 1 each, since the mean divides
    // by their number.
    for (int j = first; j <= a.last[i]; ++j)
        run.push_back({j, a.rule == PlainRule::Block ? 1 : (shared && j == first ? a.wcarry[i] : a.wsrc[j])});
    return run;
}

// The scaling by 1024 comes before the division, which keeps ten bits of fraction for the
// rounding. A sum of 94 over 3 samples gives 32085, and (32085 + 512) / 1024 = 31. The count must
// not be 0.
int64_t plain_block_mean(int64_t sum, int64_t count) { return ((sum * 1024) / count + 512) / 1024; }

// One line of samples (sample(j) for source index j) to new index d by an axis rule.
template <class Sample>
int64_t plain_line(const PlainAxis& a, int d, bool down, Sample sample) {
    switch (a.rule) {
    case PlainRule::Copy: return sample(d);
    case PlainRule::Linear: {
        if (a.M == 1) return sample(0);
        // Finds the interval whose right end is the first position not left of d. The loop stops
        // at M - 1, so k is a valid source index even for the last d.
        int k = 1;
        while (k < a.M - 1 && d > static_cast<int>(a.pos[k])) ++k;
        const double g = static_cast<double>(a.N - 1) / (a.M - 1);
        const int64_t lo = sample(k - 1), hi = sample(k);
        if (down) {
            const auto wp = static_cast<int64_t>((a.pos[k] - d) * 1024 / g);
            // Going down, the weight is measured from the lower sample. For 0, 90, 180 to 10
            // samples at d = 1 it is trunc(3.5 * 1024 / 4.5) = 796, and 90 + floor(796 * -90 /
            // 1024) = 20. The floor equals an arithmetic shift by ten bits.
            return hi + static_cast<int64_t>(std::floor(static_cast<double>(wp * (lo - hi)) / 1024));
        }
        const auto wn = static_cast<int64_t>((d - a.pos[k - 1]) * 1024 / g);
        // Going across, it is measured from the left sample: the same d = 1 weighs trunc(1024 /
        // 4.5) = 227 and gives 0 + floor(227 * 90 / 1024) = 19. The two forms cannot be merged
        // without changing one direction.
        return lo + static_cast<int64_t>(std::floor(static_cast<double>(wn * (hi - lo)) / 1024));
    }
    case PlainRule::Fraction: {
        int64_t sum = 0;
        for (auto [j, w] : plain_run(a, d)) sum += w * sample(j);
        // The division is by 1024 and not by the sum of the weights, which truncation may leave at
        // 1023, as with 682 and 341 for 3 to 2. Large samples can therefore come out slightly low.
        return (sum + 512) / 1024;
    }
    case PlainRule::Block: {
        int64_t sum = 0;
        const auto run = plain_run(a, d);
        for (auto [j, w] : run) sum += sample(j);
        return plain_block_mean(sum, static_cast<int64_t>(run.size()));
    }
    }
    // Each rule returns from its own case; this only gives the function a value after the switch.
    return 0;
}

// A sample as the engine stores it: its low bits, read back with the sign for signed data.
int64_t plain_sample(int64_t v, int bits, bool isSigned) {
    const int64_t mask = (int64_t{1} << bits) - 1;
    // Masking comes first, so a value outside the range would wrap, not clamp, and the sign is
    // then read from the top bit that is left.
    int64_t low = v & mask;
    if (isSigned && low >= (int64_t{1} << (bits - 1))) low -= mask + 1;
    return low;
}

Picture plain_bilinear(const Picture& in, int W, int H, int bits, bool isSigned) {
    // The axes are classified independently, so any pair of rules can meet, such as Linear across
    // with Block down.
    const PlainAxis ax = plain_axis(in.w, W), ay = plain_axis(in.h, H);
    Picture out{W, H, in.c, std::vector<int64_t>(static_cast<size_t>(W) * H * in.c)};
    auto put = [&](int x, int y, int k, int64_t v) {
        out.v[(static_cast<size_t>(y) * W + x) * in.c + k] = plain_sample(v, bits, isSigned);
    };
    // Only when both axes are Block is the rectangle averaged in one step with a single rounding.
    // Every other pair rounds after the row pass, and sending this pair that way would change
    // results, as TwoDimensionalBlocksRoundOnce shows.
    if (ax.rule == PlainRule::Block && ay.rule == PlainRule::Block) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < in.c; ++k) {
                    const auto rows = plain_run(ay, y), cols = plain_run(ax, x);
                    int64_t sum = 0;
                    for (auto [j, wj] : rows)
                        for (auto [i, wi] : cols) sum += in.at(i, j, k);
                    // The count is that of the whole rectangle, rows times columns; the weights in
                    // both runs are 1 and are not used.
                    put(x, y, k, plain_block_mean(sum, static_cast<int64_t>(rows.size() * cols.size())));
                }
        return out;
    }
    // Rows across with their new width and the old height, rounded to whole samples. The column
    // pass below reads only this picture.
    Picture across{W, in.h, in.c, std::vector<int64_t>(static_cast<size_t>(W) * in.h * in.c)};
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < in.c; ++k)
                across.v[(static_cast<size_t>(y) * W + x) * in.c + k] =
                    plain_sample(plain_line(ax, x, false, [&](int j) { return in.at(j, y, k); }), bits, isSigned);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < in.c; ++k) put(x, y, k, plain_line(ay, y, true, [&](int j) { return across.at(x, j, k); }));
    return out;
}

TEST(BilinearResize, MatchesThePlainRulesOnEveryLayoutAndPath) {
    struct Size {
        // Source size first, then the new one. Together the rows reach all four rules, on matching
        // and on mixed axes, and include sources of a single row or column.
        const char* what;
        int W, H, w, h;
    } sizes[] = {
        {"halved, rows wide enough for whole vectors", 200, 6, 100, 3},
        {"halved, odd source", 131, 9, 65, 4},
        {"0.3: blocks of 3 and 4", 170, 20, 51, 6},
        {"0.75: shared pixels", 96, 16, 72, 12},
        {"0.6 across, 0.3 down", 90, 30, 54, 9},
        {"0.3 across, 0.6 down", 90, 30, 27, 18},
        {"doubled", 100, 5, 200, 10},
        {"1.5x", 90, 6, 135, 9},
        {"3 to 10 and 4 to 8", 3, 4, 10, 8},
        {"wide: width grows, height shrinks", 70, 12, 150, 5},
        {"tall: width shrinks, height grows", 150, 5, 61, 13},
        {"kept width, halved height", 40, 8, 40, 4},
        {"kept height, doubled width", 45, 3, 90, 3},
        {"one column grows", 1, 9, 1, 30},
        {"one row grows both ways", 37, 1, 111, 4},
        {"one row shrinks", 45, 1, 20, 1},
        {"to one pixel", 33, 17, 1, 1},
        {"strip of one column from a wide row", 64, 2, 1, 5},
    };
    Rng rng(29);
    for (const SampleLayout& l : kSampleLayouts)
        for (const Size& sz : sizes) {
            // The comparison sits in a helper that knows neither the size's description nor its
            // place in the table, so the trace adds them to a failure message.
            SCOPED_TRACE(testing::Message() << l.bitsPerPixel << " bits" << (l.isSigned ? " signed, " : ", ") << sz.what
                                            << ": " << sz.W << "x" << sz.H << " to " << sz.w << "x" << sz.h);
            // The same values feed the reference and both engine runs; drawing them again would
            // compare different pictures.
            const std::vector<uint64_t> values = random_pixels(rng, l, sz.W * sz.H);
            const Picture want = plain_bilinear(picture_of(l, sz.W, sz.H, values), sz.w, sz.h, l.sampleBits, l.isSigned);
            expect_on_both_paths(l, sz.W, sz.H, values, sz.w, sz.h, RESIZE_BILINEAR, want);
        }
}

// The Bresenham engine against its rules written plainly, one line at a time: across each
// row, then down each column of the rows across.

// The new line of N samples from M (sample(j) for source index j).
template <class Sample>
std::vector<int64_t> plain_bresenham_line(int M, int N, Sample sample) {
    std::vector<int64_t> out(N);
    // An equal length takes this branch too and copies, since k * M / N is then k.
    if (N <= M) {
        // The product is formed in 64 bits before the division. For 5 to 2 the indices are 0 and 5
        // / 2 = 2.
        for (int k = 0; k < N; ++k) out[k] = sample(static_cast<int>(int64_t{k} * M / N));
        return out;
    }
    const int half = N / 2;
    int e = 0, c = 0, loaded = -1;
    bool mayAverage = false;
    int64_t v = 0;
    for (int k = 0; k + 1 < N; ++k) {
        // Loading a new source sample allows one average for it. Once made, the average is kept
        // for the later copies: 10, 20 to 8 samples starts 10, 10, 15, 15. Averaging again would
        // bring the fourth to 17.
        if (c != loaded) {
            v = sample(c);
            loaded = c;
            mayAverage = true;
        }
        // The copies in the second half of a step are blended with the next source sample. For 0,
        // 100, 200 to 4 samples, e is 0, 3 and 2 against a half of 2, so the output is 0, then 50,
        // then 150. At the last source sample the neighbour is that sample itself.
        if (e >= half && mayAverage) {
            v = (v + sample(std::min(c + 1, M - 1))) >> 1;  // floor, also below zero
            mayAverage = false;
        }
        out[k] = v;
        e += M;
        // M is less than N here, so one subtraction is enough and c moves by at most one source
        // sample per new sample.
        if (e >= N) {
            e -= N;
            ++c;
        }
    }
    // After N - 1 steps c has reached M - 1, so the line ends on the last source sample itself,
    // not on an average.
    out[N - 1] = sample(c);
    return out;
}

Picture plain_bresenham(const Picture& in, int W, int H) {
    // The row results, with their averages already floored, are the input of the column pass. No
    // masking is needed, as the mean of two samples lies between them.
    Picture across{W, in.h, in.c, std::vector<int64_t>(static_cast<size_t>(W) * in.h * in.c)};
    for (int y = 0; y < in.h; ++y)
        for (int k = 0; k < in.c; ++k) {
            const auto line = plain_bresenham_line(in.w, W, [&](int j) { return in.at(j, y, k); });
            for (int x = 0; x < W; ++x) across.v[(static_cast<size_t>(y) * W + x) * in.c + k] = line[x];
        }
    Picture out{W, H, in.c, std::vector<int64_t>(static_cast<size_t>(W) * H * in.c)};
    for (int x = 0; x < W; ++x)
        for (int k = 0; k < in.c; ++k) {
            const auto line = plain_bresenham_line(in.h, H, [&](int j) { return across.at(x, j, k); });
            for (int y = 0; y < H; ++y) out.v[(static_cast<size_t>(y) * W + x) * in.c + k] = line[y];
        }
    return out;
}

TEST(BresenhamResize, MatchesThePlainRulesOnEveryLayoutAndPath) {
    // Each entry is the old width and height, then the new ones. 17 x 4 to 18 x 4 grows by a
    // single column and leaves the rows alone.
    const int sizes[][4] = {{100, 5, 200, 10}, {90, 6, 135, 9}, {64, 9, 32, 4}, {100, 10, 30, 3}, {70, 12, 150, 5},
                            {150, 5, 61, 13}, {1, 9, 1, 30}, {37, 1, 111, 4}, {45, 1, 20, 1}, {33, 17, 1, 1},
                            {17, 4, 18, 4}};
    Rng rng(31);
    for (const SampleLayout& l : kSampleLayouts)
        for (const auto& sz : sizes) {
            SCOPED_TRACE(testing::Message() << l.bitsPerPixel << " bits" << (l.isSigned ? " signed, " : ", ") << sz[0]
                                            << "x" << sz[1] << " to " << sz[2] << "x" << sz[3]);
            const std::vector<uint64_t> values = random_pixels(rng, l, sz[0] * sz[1]);
            const Picture want = plain_bresenham(picture_of(l, sz[0], sz[1], values), sz[2], sz[3]);
            expect_on_both_paths(l, sz[0], sz[1], values, sz[2], sz[3], RESIZE_BRESENHAM, want);
        }
}

// ---------------------------------------------------------------------------------------
// Every depth and method

struct Depth {
    // The name appears only in failure messages; the other fields choose the bitmap and its flat
    // value.
    const char* name;
    int bits, order;
    bool isSigned;
};
const Depth kDepths[] = {
    {"1 bit", 1, ORDER_BGR, false},      {"4-bit palette", 4, ORDER_BGR, false}, {"8-bit palette", 8, ORDER_BGR, false},
    {"8-bit gray", 8, ORDER_GRAY, false}, {"12-bit gray", 12, ORDER_GRAY, false}, {"16-bit gray", 16, ORDER_GRAY, false},
    {"16-bit signed", 16, ORDER_GRAY, true}, {"24-bit", 24, ORDER_BGR, false}, {"32-bit", 32, ORDER_BGR, false},
    {"48-bit", 48, ORDER_BGR, false},     {"64-bit", 64, ORDER_BGR, false},
};

// A bitmap of one stored value everywhere (a palette index, a gray level, a colour).
uint64_t flat_value(const Depth& d) {
    // The values must fit their depth, and for the palette bitmaps they are indices, not colours.
    // In the two deepest formats the lowest component is 0x8000, which the tolerance in the
    // flat-picture test relies on.
    switch (d.bits) {
    case 1: return 1;
    case 4: return 9;
    case 8: return d.order == ORDER_GRAY ? 200 : 77;
    case 12: return 0xABC;
    case 16: return d.isSigned ? twos(-1234, 16) : 54321;
    case 24: return 0x10C080;
    case 32: return 0x7F10C080;
    case 48: return 0x1234C0008000ull;
    default: return 0x7FFF1234C0008000ull;
    }
}

// Its tests run once for each kernel memory kind; GetParam() is the kind handed to
// KernelCreateBitmap.
class ResizeDepths : public MemoryKindTest {};

TEST_P(ResizeDepths, EveryMethodKeepsAFlatPictureAndTheRecord) {
    const int sizes[][2] = {{7, 5}, {20, 11}, {23, 3}, {3, 14}, {7, 6}, {1, 1}};  // same, enlarge, wide, tall...
    for (const Depth& d : kDepths)
        for (int flags : kAllMethods)
            for (const auto& to : sizes) {
                TestBitmap b(shape(7, 5, d.bits, d.order));
                if (d.isSigned) b->Flags |= BITMAP_SIGNED;
                if (d.bits == 4 || (d.bits == 8 && d.order != ORDER_GRAY)) {  // not a gray ramp
                    RGBQUAD colours[256];
                    // No two entries are equal, since 255 - i differs for each i. A flat colour
                    // therefore matches exactly one entry, and the check that the index comes back
                    // unchanged is meaningful.
                    for (int i = 0; i < 256; ++i)
                        colours[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
                    SetBitmapColors(b.get(), 0, 1 << d.bits, colours);
                    ASSERT_FALSE(IsGrayBitmap(b.get()));
                }
                b->XResolution = 200;
                b->YResolution = 100;
                b.fill({flat_value(d)});
                // Taken after the bitmap is set up, so only the resize is measured. It replaces
                // the picture, yet the counters must read as before once it returns.
                const KernelCounters was = counters();
                // Copies the record to compare depth, order, flags and colour count later. The
                // pixels are not compared with it, as they belong to the new size.
                const BitmapHandle before = *b;
                ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), to[0], to[1], flags), SUCCESS) << d.name << ", flags " << flags;
                EXPECT_TRUE(same(was, counters())) << d.name << ", flags " << flags;
                EXPECT_EQ(b->Width, to[0]);
                EXPECT_EQ(b->Height, to[1]);
                EXPECT_EQ(b->BitsPerPixel, before.BitsPerPixel);
                EXPECT_EQ(b->Order, before.Order);
                EXPECT_EQ(b->Flags, before.Flags) << d.name;
                EXPECT_EQ(b->XResolution, 200);
                EXPECT_EQ(b->ColorCount, before.ColorCount);
                const auto values = b.values();
                // The 10-bit fractional weights of one new pixel may add up to 1023.
                for (uint64_t v : values) {
                    // With weights adding up to 1023, 54321 becomes (54321 * 1023 + 512) / 1024 =
                    // 54268, so the deep formats get a tolerance or no value check. An 8-bit
                    // sample loses less than a quarter, which the rounding restores: 200 stays
                    // 200. The mask looks at the lowest component only.
                    if (flags == RESIZE_BILINEAR && d.bits >= 48) {
                        EXPECT_LE(std::abs(static_cast<int64_t>(v & 0xFFFF) - 0x8000), 64) << d.name;
                    } else if (!(flags == RESIZE_BILINEAR && (d.bits == 12 || d.bits == 16))) {
                        ASSERT_EQ(v, flat_value(d)) << d.name << ", flags " << flags << " to " << to[0] << "x" << to[1];
                    }
                }
            }
}

TEST_P(ResizeDepths, AFourthComponentIsResampledToo) {
    TestBitmap b(shape(2, 1, 32, ORDER_BGR));
    b.fill({0x00000000, 0xC8000000});
    ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), 4, 1, RESIZE_TRIANGLE), SUCCESS);
    // The fourth byte goes from 0 to 200 and must take the steps of the triangle doubling: 0, 50,
    // 150, 200, or 0x32, 0x96 and 0xC8 in hex.
    EXPECT_EQ(b.values(), std::vector<uint64_t>({0, 0x32000000, 0x96000000, 0xC8000000}));
}

TEST_P(ResizeDepths, PagesAndPalettesKeepTheirEntries) {
    // A 1-bit page with white as entry 0 keeps its palette; a black stroke two pixels wide
    // stays a stroke four pixels wide when doubled.
    const RGBQUAD whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    BitmapHandle page{};
    ASSERT_EQ(KernelCreateBitmap(&page, sizeof page, GetParam(), 8, 2, 1, ORDER_BGR, whiteFirst, TOP_LEFT, nullptr), SUCCESS);
    // Frees the page when an assertion leaves the test early as well as at its end.
    std::unique_ptr<BitmapHandle, int (*)(BitmapHandle*)> owner(&page, FreeBitmap);
    // 0x18 sets columns 3 and 4. Rows are four bytes long although 8 pixels fill only the first
    // one; the rest is padding.
    const uint8_t rows[2][4] = {{0x18, 0, 0, 0}, {0x18, 0, 0, 0}};
    for (int y = 0; y < 2; ++y) PutBitmapRow(&page, rows[y], y, 4);
    // Bresenham's half steps between a dark and a light pixel are 127, dark.
    for (int flags : {RESIZE_TRIANGLE, RESIZE_LANCZOS3, RESIZE_BILINEAR, RESIZE_BRESENHAM}) {
        BitmapHandle copy{};
        ASSERT_EQ(DuplicateBitmap(&copy, &page, sizeof copy), SUCCESS);
        ASSERT_EQ(Q_SizeBitmapInterpolate(&copy, 16, 4, flags), SUCCESS);
        EXPECT_EQ(copy.Palette[0].rgbRed, 255);
        uint8_t row[4];
        GetBitmapRow(&copy, row, 1, 4);
        // Doubled, the stroke covers columns 6 to 9: the last two bits of the first byte and the
        // first two of the next. Bresenham also averages the second copy of column 2 with the
        // stroke, and (255 + 0) >> 1 = 127 counts as dark, so column 5 joins it.
        EXPECT_EQ(row[0], flags == RESIZE_BRESENHAM ? 0x07 : 0x03) << flags;
        EXPECT_EQ(row[1], 0xC0) << flags;
        FreeBitmap(&copy);
    }
}

// TEST_P bodies run only for an instantiated suite, so this has to follow the class it names.
QIMG_MEMORY_KINDS(ResizeDepths);

TEST(SizeBitmapInterpolate, EdgeSizesStayInsideAndSane) {
    // 1x1, a strip, one pixel more or less, 100x, down to 1x1: no read outside the source
    // (the sanitizers watch), and no value outside the source's range for the methods
    // without negative lobes.
    const int cases[][4] = {{1, 1, 9, 7}, {1, 1, 100, 100}, {1, 40, 1, 3}, {40, 1, 3, 1}, {1, 40, 5, 80},
                            {9, 9, 10, 8}, {9, 9, 8, 10}, {3, 2, 300, 200}, {64, 48, 1, 1}, {64, 48, 1, 48}};
    for (const auto& c : cases)
        for (int bits : {8, 24})
            for (int flags : kAllMethods) {
                TestBitmap b({c[0], c[1], bits, bits == 8 ? ORDER_GRAY : ORDER_BGR});
                b.fill(ramp(c[0] * c[1], 40, 37, 7));  // values 0..127 with 40 offset... wrapped to 7 bits
                // The range is taken from the bitmap before the resize and from the low byte only,
                // the component the checks below read in the 24-bit case too.
                uint64_t lo = ~0ull, hi = 0;
                for (uint64_t v : b.values()) lo = std::min(lo, v & 0xFF), hi = std::max(hi, v & 0xFF);
                ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), c[2], c[3], flags), SUCCESS) << flags;
                ASSERT_EQ(b->Width, c[2]);
                // These methods may pass the source's range near an edge, so only their return
                // code and new width are checked here.
                if ((flags >= 11 && flags <= 16) || flags == RESIZE_KERNEL_BICUBIC) continue;  // lobes
                for (uint64_t v : b.values()) {
                    ASSERT_GE(v & 0xFF, lo) << "flags " << flags;
                    ASSERT_LE(v & 0xFF, hi) << "flags " << flags;
                }
            }
}

// ---------------------------------------------------------------------------------------
// Region and ViewPerspective

TEST(SizeBitmapInterpolate, RegionFollowsThePicture) {
    for (int flags : {RESIZE_KERNEL_BILINEAR, RESIZE_MITCHELL, RESIZE_BILINEAR, RESIZE_BRESENHAM}) {
        TestBitmap b({10, 8, 8});
        // The width doubles and the height halves, so columns 2 to 6 become 4 to 12 and rows 2 to
        // 4 become 1 to 2. Different factors on the axes would expose a swap.
        attach_rects(b.get(), {RECT{2, 2, 6, 4}});
        ASSERT_EQ(Q_SizeBitmapInterpolate(b.get(), 20, 4, flags), SUCCESS);
        const RECT r = region_bounds(b.get());
        EXPECT_EQ(r.left, 4) << flags;
        EXPECT_EQ(r.right, 12);
        EXPECT_EQ(r.top, 1);
        EXPECT_EQ(r.bottom, 2);
        // The arguments are row, then column. Column 11 is the last one inside, because the right
        // edge at 12 is exclusive.
        EXPECT_TRUE(IsPointInBitmapRegion(b.get(), 1, 11));
        EXPECT_FALSE(IsPointInBitmapRegion(b.get(), 1, 12));
    }
}

TEST(SizeBitmapInterpolate, PictureIsResizedAsSeenAndKeepsItsPerspective) {
    // The viewed picture: a 5 x 3 ramp. Stored in each ViewPerspective, resized to 9 x 4 as
    // seen, it must equal the upright picture resized and stored the same way.
    for (int vp = 2; vp <= 8; ++vp)
        for (int flags : {RESIZE_KERNEL_BICUBIC, RESIZE_CUBIC6, RESIZE_BILINEAR, RESIZE_BRESENHAM}) {
            TestBitmap upright({5, 3, 8});
            upright.fill(ramp(15, 0, 17, 8));
            // A small rectangle in one corner has no symmetry, so a wrong flip or turn of the
            // region would move it.
            attach_rects(upright.get(), {RECT{0, 0, 2, 1}});
            TestBitmap stored;
            // Must come before the upright picture is resized, as it makes the second copy from
            // the 5 x 3 original, region included.
            ASSERT_EQ(ReorientBitmap(stored.get(), upright.get(), sizeof(BitmapHandle), vp, 0), SUCCESS);
            ASSERT_EQ(Q_SizeBitmapInterpolate(upright.get(), 9, 4, flags), SUCCESS);
            // The same 9 x 4 is passed for every perspective, because the size is given as the
            // viewer sees it, also where the stored rows are the viewed columns.
            ASSERT_EQ(Q_SizeBitmapInterpolate(stored.get(), 9, 4, flags), SUCCESS);
            EXPECT_EQ(stored->ViewPerspective, vp);
            TestBitmap seen;
            ASSERT_EQ(ReorientBitmap(seen.get(), stored.get(), sizeof(BitmapHandle), TOP_LEFT, 0), SUCCESS);
            EXPECT_EQ(seen->Width, 9);
            // The match is exact, and bilinear rounds differently across and down, so the passes
            // have to follow the viewed axes and not the stored ones.
            EXPECT_EQ(seen.values(), upright.values()) << "view " << vp << ", flags " << flags;
            const RECT a = region_bounds(seen.get()), b = region_bounds(upright.get());
            EXPECT_TRUE(a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom) << vp;
        }
}

// ---------------------------------------------------------------------------------------
// Failure sweeps

struct Subject {
    // A bitmap together with a snapshot of its bytes, built in the same way for each run of a
    // sweep.
    TestBitmap b;
    std::vector<uint8_t> bytes;
    explicit Subject(const Shape& s, int vp) : b(s) {
        // The ramp is limited to 16 bits, also for deeper pixels, so 24-bit subjects vary only in
        // their low bits.
        b.fill(ramp(s.width * s.height, 3, 29, std::min(s.bitsPerPixel, 16)));
        b->ViewPerspective = vp;
        attach_rects(b.get(), {RECT{1, 1, 4, 3}});
        // Taken last, when pixels, perspective and region are all in place.
        bytes = b.bytes();
    }
};

void expect_unchanged(Subject& s, int k) {
    // The 6 and the rectangle below repeat the shape used by both sweeps and the region set in
    // Subject, so they must change together. Each sweep asks for a width other than 6, so a resize
    // that went through would be noticed. k only labels the message.
    EXPECT_EQ(s.b->Width, 6) << k;
    EXPECT_EQ(s.b.bytes(), s.bytes) << k;
    const RECT r = region_bounds(s.b.get());
    EXPECT_TRUE(r.left == 1 && r.top == 1 && r.right == 4 && r.bottom == 3) << k;
}

TEST(SizeBitmapInterpolate, AllocationFailuresLeaveTheBitmap) {
    struct Case {
        // The rows are chosen to take different routes through the resize: each engine, gray,
        // colour, palette and 1-bit pixels, and upright as well as turned or flipped views, since
        // each may allocate different buffers.
        int bits, order, vp, flags, w, h;
    } cases[] = {{8, ORDER_GRAY, TOP_LEFT, RESIZE_LANCZOS3, 9, 3},  {24, ORDER_BGR, TOP_LEFT, RESIZE_BILINEAR, 3, 9},
                 {16, ORDER_GRAY, LEFT_BOTTOM, RESIZE_BRESENHAM, 12, 12}, {1, ORDER_BGR, TOP_LEFT, RESIZE_TRIANGLE, 13, 2},
                 {4, ORDER_BGR, BOTTOM_RIGHT, RESIZE_BILINEAR, 3, 3}, {8, ORDER_GRAY, TOP_LEFT, RESIZE_KERNEL_BILINEAR, 3, 2},
                 {8, ORDER_GRAY, TOP_LEFT, RESIZE_BILINEAR, 2, 2}};
    for (const Case& c : cases)
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, flags " << c.flags << ", kind " << kind);
            // The sweep gets a function that builds a Subject, not a finished one, so a run need
            // not start from a bitmap an earlier run has touched.
            alloc_failure_sweep([&] { return std::make_unique<Subject>(Shape{6, 5, c.bits, c.order, kind}, c.vp); },
                                [&](Subject& s) { return Q_SizeBitmapInterpolate(s.b.get(), c.w, c.h, c.flags); },
                                expect_unchanged);
        }
}

TEST(SizeBitmapInterpolate, StopsOfTheKernelResizeLeaveTheBitmap) {
    // Covers the three methods named after the kernel, each on an upright and on a turned view.
    // After a stop the bitmap must still have its old size, bytes and region.
    for (int flags : {RESIZE_KERNEL_NEAREST, RESIZE_KERNEL_BILINEAR, RESIZE_KERNEL_BICUBIC})
        for (int vp : {TOP_LEFT, RIGHT_TOP})
            stop_sweep([&] { return std::make_unique<Subject>(Shape{6, 5, 8}, vp); },
                       [&](Subject& s) { return Q_SizeBitmapInterpolate(s.b.get(), 12, 9, flags); }, expect_unchanged);
}

}  // namespace
}  // namespace qimg::test
