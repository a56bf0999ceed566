// SPDX-License-Identifier: Apache-2.0
// Grown regions: SetBitmapRegionMagicWand and a RegionGrower's growths one after another
// against a plain flood fill, on both memory kinds; the failures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/region/region.hpp"
#include "platform/region/region_grow.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

using Levels = std::vector<std::vector<int>>;

// The pixels 8-connected to the seed whose level lies within [seed - below, seed + above].
std::vector<std::vector<bool>> plain_fill(const Levels& p, int x, int y, int below, int above) {
    const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
    std::vector<std::vector<bool>> in(static_cast<size_t>(h), std::vector<bool>(static_cast<size_t>(w)));
    // The limits come from the seed's level and stay fixed during the fill. They do not follow the
    // neighbour: with a seed of 50 and a tolerance of 25, levels 25 to 75 are taken, however
    // gradual the way to 80 is.
    const int lo = p[y][x] - below, hi = p[y][x] + above;
    std::vector<std::pair<int, int>> todo{{x, y}};
    // A pixel is marked when it is put on the list, not when it is taken off, so it enters the
    // list once and the loop ends.
    in[y][x] = true;
    while (!todo.empty()) {
        auto [cx, cy] = todo.back();
        todo.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = cx + dx, ny = cy + dy;
                // The range checks come first because in[ny][nx] may be read only for a pixel
                // inside the picture. The centre, dx = dy = 0, is dropped here too, as it is
                // already marked.
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || in[ny][nx]) continue;
                if (p[ny][nx] < lo || p[ny][nx] > hi) continue;
                in[ny][nx] = true;
                todo.emplace_back(nx, ny);
            }
    }
    return in;
}

// Blobs of a few levels on a ramp, touching each other and the edges.
Levels random_levels(uint64_t seed, int w, int h) {
    Rng rng(seed);
    Levels p(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
    // Neighbours on the ramp differ by 3 across and 1 down, until the remainder wraps from 39 to
    // 0. Small tolerances thus cut it into many narrow areas.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y][x] = (x * 3 + y) % 40;
    for (int i = 0; i < 25; ++i) {
        // Starting points may be negative, so some blobs are cut off by the left or top edge.
        const int x = rng.uniform(-4, w - 1), y = rng.uniform(-4, h - 1), bw = rng.uniform(0, 12), bh = rng.uniform(0, 12);
        // Multiples of 50 up to 250 fit into 8 bits. With a tolerance of 50 neighbouring levels
        // merge, with 25 they stay apart.
        const int level = rng.uniform(0, 5) * 50;
        // Both ends are inclusive, so a blob with bw and bh of 0 is still one pixel. Later blobs
        // overwrite earlier ones.
        for (int yy = std::max(y, 0); yy <= std::min(y + bh, h - 1); ++yy)
            for (int xx = std::max(x, 0); xx <= std::min(x + bw, w - 1); ++xx) p[yy][xx] = level;
    }
    return p;
}

void fill_bitmap(TestBitmap& b, const Levels& p) {
    for (size_t y = 0; y < p.size(); ++y)
        for (size_t x = 0; x < p[0].size(); ++x) b.set(int(x), int(y), static_cast<uint64_t>(p[y][x]));
}

void expect_region(TestBitmap& b, const std::vector<std::vector<bool>>& in) {
    // IsPointInBitmapRegion takes the row before the column, the reverse of TestBitmap::set.
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x)
            ASSERT_EQ(IsPointInBitmapRegion(b.get(), y, x) != 0, in[y][x]) << "pixel " << x << "," << y;
}

TEST(RegionGrow, MagicWandAndSuccessiveGrowthsAgreeWithAPlainFill) {
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", memory kind " << kind);
            // The sizes change with the seed, for example 28 x 20 for seed 1, so that row widths
            // are not all multiples of one unit.
            const int w = 23 + static_cast<int>(seed * 5 % 17), h = 17 + static_cast<int>(seed * 3 % 13);
            Levels p = random_levels(seed, w, h);
            TestBitmap b(Shape{w, h, 8, ORDER_GRAY, kind});
            fill_bitmap(b, p);
            Rng rng(seed + 100);
            // Cycles through 25, 50 and 0 for seeds 1, 2 and 3.
            const int tolerance = static_cast<int>(seed % 3) * 25;
            const int x0 = rng.uniform(0, w - 1), y0 = rng.uniform(0, h - 1);
            const COLORREF t = RGB(tolerance, tolerance, tolerance);
            // Connectivity is left at its default, which must join corners to agree with the
            // 8-connected plain fill.
            ASSERT_EQ(SetBitmapRegionMagicWand(b.get(), x0, y0, t, t, REGION_SET), SUCCESS);
            expect_region(b, plain_fill(p, x0, y0, tolerance, tolerance));

            // One grower: each grown region is blacked out (its rows read again) before the
            // next growth, as the mark search does, and the next growth sees the change.
            RegionGrower grower(*b.get());
            for (int step = 0; step < 6; ++step) {
                const int x = rng.uniform(0, w - 1), y = rng.uniform(0, h - 1);
                ASSERT_EQ(grower.grow(x, y, t, t), SUCCESS);
                const auto in = plain_fill(p, x, y, tolerance, tolerance);
                // Compared with this growth alone, so pixels of the previous step's region must
                // not remain.
                expect_region(b, in);
                RECT box{};
                // The box is fetched while the grown region is still attached; it tells the grower
                // which rows have changed.
                GetBitmapRegionBounds(b.get(), 0, &box);
                // The fill is limited to the attached region, which is why the model below clears
                // just the pixels of `in`.
                ASSERT_EQ(FillBitmap(b.get(), 0), SUCCESS);
                // Has to follow the fill and precede the next growth, or the grower would go on
                // with the levels from before the change.
                grower.reread(box);
                for (int yy = 0; yy < h; ++yy)
                    for (int xx = 0; xx < w; ++xx)
                        if (in[yy][xx]) p[yy][xx] = 0;
            }
        }
    }
}

TEST(RegionGrow, RefusesBadSeedsAndFailsCleanly) {
    TestBitmap b(Shape{12, 9, 8});
    EXPECT_EQ(SetBitmapRegionMagicWand(nullptr, 0, 0, 0, 0, REGION_SET), ERR_POINTER_NULL);
    // Columns run from 0 to 11, so 12 is the first one outside.
    EXPECT_EQ(SetBitmapRegionMagicWand(b.get(), 12, 0, 0, 0, REGION_SET), ERR_INVALID_PARAMETER);
    EXPECT_EQ(SetBitmapRegionMagicWand(b.get(), 0, -1, 0, 0, REGION_SET), ERR_INVALID_PARAMETER);
    // The seed is valid here, so the refusal is due to the mode.
    EXPECT_EQ(SetBitmapRegionMagicWand(b.get(), 0, 0, 0, 0, REGION_SET + 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(b->Region, nullptr) << "a refused growth attaches nothing";
    auto setup = [] {
        auto t = std::make_unique<TestBitmap>(Shape{12, 9, 8});
        fill_bitmap(*t, random_levels(3, 12, 9));
        return t;
    };
    // The bitmap starts without a region, so after a failed growth the pointer must still be null.
    alloc_failure_sweep(
        setup, [](TestBitmap& t) { return SetBitmapRegionMagicWand(t.get(), 4, 4, 0x101010, 0x101010, REGION_SET); },
        [](TestBitmap& t, int) { EXPECT_EQ(t->Region, nullptr) << "the region is as it was"; });
}

}  // namespace
}  // namespace qimg::test
