// SPDX-License-Identifier: Apache-2.0
// Thinning: the skeleton of seeded pictures against a plain reading of the two-subiteration
// thinning (every pixel judged in every subiteration), the level, and the failures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/util/thin.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

using Plane = std::vector<std::vector<int>>;  // 1 set, 0 clear

// The plain reading: each subiteration judges every pixel on the picture as it was when the
// subiteration began, then clears those it judged; until a whole iteration clears nothing;
// then the staircase corners, in reading order on the picture as it changes.
Plane plain_thinning(Plane p) {
    // The width is read from the first row, so a picture needs at least one row, and all rows must
    // have the same length.
    const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
    // Neighbours outside the picture count as clear, so edge pixels go through the same rules as
    // the others without a border.
    auto at = [&](int y, int x) { return y < 0 || x < 0 || y >= h || x >= w ? 0 : p[y][x]; };
    auto ring = [&](int y, int x, int n[8]) {  // T, TR, R, BR, B, BL, L, TL
        // The offsets run clockwise from the top: even indexes are the neighbours that share an
        // edge, odd ones the diagonals. The rules below depend on this order.
        const int dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, dx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
        for (int k = 0; k < 8; ++k) n[k] = at(y + dy[k], x + dx[k]);
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            // Pixels are only noted here and cleared after the scan. Clearing them at once would
            // change the neighbours that later pixels of the same subiteration are judged by.
            std::vector<std::pair<int, int>> clear;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!p[y][x]) continue;
                    int n[8], b = 0, a = 0;
                    ring(y, x, n);
                    // b counts the set neighbours, a the steps from clear to set going round the
                    // ring. T, TR and R set give b = 3, a = 1; T and B alone give b = 2, a = 2,
                    // and the pixel stays because it links the two.
                    for (int k = 0; k < 8; ++k) b += n[k], a += !n[k] && n[(k + 1) % 8];
                    if (b < 2 || b > 6 || a != 1) continue;
                    // The two passes take opposite sides, so a bar two pixels thick doesn't
                    // vanish. Inside it, a bottom pixel lacks B and goes in pass 0, while a top
                    // one has R, B and L and stays; afterwards that top pixel has only L and R, so
                    // a = 2 keeps it.
                    const bool keep = pass == 0 ? (n[0] && n[2] && n[4]) || (n[2] && n[4] && n[6])
                                                : (n[0] && n[2] && n[6]) || (n[0] && n[4] && n[6]);
                    if (!keep) clear.emplace_back(y, x);
                }
            for (auto [y, x] : clear) p[y][x] = 0;
            changed = changed || !clear.empty();
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each corner is cleared at once, since two touching pixels of a staircase can both be
            // corners. Clearing both from one snapshot would break the line.
            if (!p[y][x]) continue;
            int n[8];
            ring(y, x, n);
            // The two set neighbours meet at a diagonal, so they stay connected once the corner
            // between them is gone.
            const bool ne = n[0] && n[2] && !n[5] && !n[4] && !n[6] && !n[1];
            const bool se = n[2] && n[4] && !n[7] && !n[0] && !n[6] && !n[3];
            const bool sw = n[4] && n[6] && !n[1] && !n[0] && !n[2] && !n[5];
            const bool nw = n[6] && n[0] && !n[3] && !n[2] && !n[4] && !n[7];
            if (ne || se || sw || nw) p[y][x] = 0;
        }
    return p;
}

// Seeded figures: filled boxes, thick strokes, rings and specks, some touching the edges.
Plane random_figures(uint64_t seed, int w, int h) {
    Rng rng(seed);
    Plane p(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w), 0));
    auto box = [&](int x1, int y1, int x2, int y2, int v) {
        for (int y = std::max(y1, 0); y <= std::min(y2, h - 1); ++y)
            for (int x = std::max(x1, 0); x <= std::min(x2, w - 1); ++x) p[y][x] = v;
    };
    for (int i = 0; i < 8; ++i) {
        const int x = rng.uniform(-3, w - 1), y = rng.uniform(-3, h - 1);
        // Both ends of a box are drawn, so bh from 0 to 6 gives strokes 1 to 7 pixels thick.
        const int bw = rng.uniform(0, w / 2), bh = rng.uniform(0, 6);
        if (rng.uniform(0, 1)) box(x, y, x + bw, y + bh, 1); else box(x, y, x + bh, y + bw, 1);
    }
    for (int i = 0; i < 3; ++i) {  // rings
        // With s at most 11 and the origin at most w - 12, a ring stays inside the picture. This
        // needs a width and height of at least 12.
        const int x = rng.uniform(0, w - 12), y = rng.uniform(0, h - 12), s = rng.uniform(6, 11);
        box(x, y, x + s, y + s, 1);
        box(x + 2, y + 2, x + s - 2, y + s - 2, 0);
    }
    for (int i = 0; i < 20; ++i) {  // specks
        const int x = rng.uniform(0, w - 1), y = rng.uniform(0, h - 1);
        p[y][x] = 1;
    }
    return p;
}

// Draws the set pixels at setLevel, thins at the given level and turns the result back into 0 and
// 1, so that it compares directly with plain_thinning.
Plane thinned(const Plane& p, int level, int setLevel) {
    const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
    TestBitmap b(Shape{w, h, 8});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.set(x, y, p[y][x] ? static_cast<uint64_t>(setLevel) : 0u);
    EXPECT_EQ(ThinBitmap(b.get(), level), SUCCESS);
    Plane out(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w), 0));
    const std::vector<uint64_t> v = b.values();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint64_t s = v[static_cast<size_t>(y) * w + x];
            EXPECT_TRUE(s == 0 || s == 255) << "the skeleton is 255 on 0";
            out[y][x] = s == 255;
        }
    return out;
}

TEST(ThinBitmap, AgreesWithAPlainReadingOnSeededFigures) {
    int changedPictures = 0;
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Seed 1 gives 27 x 20, seed 9 wraps round to 22 x 17. No two of the 24 seeds share a
        // width or a height.
        const int w = 20 + static_cast<int>(seed * 7 % 61), h = 15 + static_cast<int>(seed * 5 % 43);
        const Plane pic = random_figures(seed, w, h);
        const Plane expect = plain_thinning(pic);
        changedPictures += expect != pic;
        EXPECT_EQ(thinned(pic, 200, 255), expect);
    }
    EXPECT_GE(changedPictures, 20) << "most pictures have figures to thin";
}

TEST(ThinBitmap, SetPixelsAreThoseFromTheLevelOn) {
    // A bar 5 pixels thick at level 120: set from level 120 on, clear above it.
    Plane bar(9, std::vector<int>(30, 0));
    for (int y = 2; y <= 6; ++y)
        for (int x = 3; x <= 26; ++x) bar[y][x] = 1;
    const Plane skeleton = plain_thinning(bar);
    // If the bar were its own skeleton, the next check would pass without any thinning.
    ASSERT_NE(skeleton, bar);
    EXPECT_EQ(thinned(bar, 120, 120), skeleton);
    EXPECT_EQ(thinned(bar, 121, 120), Plane(9, std::vector<int>(30, 0))) << "below the level: nothing is set";
}

TEST(ThinBitmap, RefusesBadArgumentsAndFailsCleanly) {
    TestBitmap bad(Shape{12, 9, 8});
    EXPECT_EQ(ThinBitmap(nullptr, 200), ERR_POINTER_NULL);
    EXPECT_EQ(ThinBitmap(bad.get(), 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(ThinBitmap(bad.get(), 256), ERR_INVALID_PARAMETER);
    auto setup = [] {
        auto b = std::make_unique<TestBitmap>(Shape{12, 9, 8});
        for (int y = 2; y <= 6; ++y)
            for (int x = 1; x <= 10; ++x) b->set(x, y, 255);
        return b;
    };
    // The setup draws the same box on each call, so one copy of its pixels serves every run of the
    // sweep.
    const std::vector<uint64_t> before = setup()->values();
    alloc_failure_sweep(
        setup, [](TestBitmap& b) { return ThinBitmap(b.get(), 200); },
        [&](TestBitmap& b, int) { EXPECT_EQ(b.values(), before) << "a failed thinning leaves the pixels"; });
}

}  // namespace
}  // namespace qimg::test
