// SPDX-License-Identifier: Apache-2.0
// Side masks between view and stored rows, the perspective-independent quarter turn and the
// white fill.
#include <gtest/gtest.h>

#include "binary/turn.hpp"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// The four flags fill the low four bits, so each mask from 0 to 15 is a valid set of sides.
constexpr uint32_t L = BORDER_LEFT, R = BORDER_RIGHT, T = BORDER_TOP, B = BORDER_BOTTOM;

// The side mappings need no pixels: a zeroed record with its size and perspective filled in is
// enough.
BitmapHandle record_with_view(int vp) {
    BitmapHandle b{};
    b.StructSize = sizeof b;
    b.ViewPerspective = vp;
    return b;
}

TEST(MapSidesForView, FollowsThePerspectiveTable) {
    struct Row { int vp; int toStored; uint32_t l, r, t, b; };
    // Only perspectives 6 and 8 are listed in both directions, because the others are their own
    // inverse. For 6, left goes to bottom on the way to stored rows, but left goes to top on the
    // way back.
    const Row table[] = {
        {1, 1, L, R, T, B}, {2, 1, R, L, T, B}, {3, 1, R, L, B, T}, {4, 1, L, R, B, T},
        {5, 1, T, B, L, R}, {6, 1, B, T, L, R}, {6, 0, T, B, R, L}, {7, 1, B, T, R, L},
        {8, 1, T, B, R, L}, {8, 0, B, T, L, R},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << "perspective " << row.vp << ", toStored " << row.toStored);
        BitmapHandle b = record_with_view(row.vp);
        EXPECT_EQ(MapSidesForView(&b, L, row.toStored), row.l);
        EXPECT_EQ(MapSidesForView(&b, R, row.toStored), row.r);
        EXPECT_EQ(MapSidesForView(&b, T, row.toStored), row.t);
        EXPECT_EQ(MapSidesForView(&b, B, row.toStored), row.b);
    }
    // Mapping to stored and back must return each mask unchanged, including the empty one and all
    // combinations.
    for (int vp = 1; vp <= 8; ++vp) {
        BitmapHandle b = record_with_view(vp);
        for (uint32_t sides = 0; sides < 16; ++sides)
            EXPECT_EQ(MapSidesForView(&b, MapSidesForView(&b, sides, 1), 0), sides) << "round trip, perspective " << vp;
    }
    BitmapHandle six = record_with_view(6);
    // Sides map one by one and are joined again: left gives bottom and top gives left.
    EXPECT_EQ(MapSidesForView(&six, L | T, 1), B | L);
    EXPECT_EQ(MapSidesForView(&six, B | L, 0), L | T);
    // Perspectives run from 1 to 8; outside that range the result is an empty mask.
    BitmapHandle bad = record_with_view(0);
    EXPECT_EQ(MapSidesForView(&bad, L, 1), 0u);
}

TEST(MapSidesForQuarterTurn, RelatesStoredTopAndBottomToTurnedLeftAndRight) {
    for (int vp = 1; vp <= 8; ++vp) {
        BitmapHandle b = record_with_view(vp);
        // For these four perspectives the turn swaps the ends, so stored top lands on the right
        // instead of the left.
        const bool mirrored = vp == 2 || vp == 4 || vp == 5 || vp == 7;
        EXPECT_EQ(MapSidesForQuarterTurn(&b, T, 1), mirrored ? R : L) << vp;
        EXPECT_EQ(MapSidesForQuarterTurn(&b, B | L | R, 1), mirrored ? L : R) << "only T and B are read";
        // With 0 the mapping runs backwards and reads only left and right, so the extra T on the
        // next line has no effect.
        EXPECT_EQ(MapSidesForQuarterTurn(&b, L, 0), mirrored ? B : T);
        EXPECT_EQ(MapSidesForQuarterTurn(&b, R | T, 0), mirrored ? T : B);
    }
    BitmapHandle bad = record_with_view(9);
    EXPECT_EQ(MapSidesForQuarterTurn(&bad, T, 1), 0u);
}

class FillWhite : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, FillWhite, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(FillWhite, WhitensTheRegionWithTheCallbackSuspended) {
    TestBitmap b;
    make_picture(b, {"###", "###"}, GetParam());
    // The region covers columns 0 and 1 of both rows, so column 2 must stay black.
    attach_rects(b.get(), {{0, 0, 2, 2}});
    StopProbe probe;
    probe.stopAt = 1;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    EXPECT_EQ(FillBitmapWhite(b.get()), SUCCESS);
    // The callback has to be registered again after the fill, while the zero report count below
    // shows that it was not called during it.
    EXPECT_EQ(GetStatusCallback(nullptr), &StopProbe::callback);
    // The probe is a local, so the callback must be removed before it goes out of scope. The
    // checks above are non-fatal, so this line runs even when they fail.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(probe.reports, 0);
    EXPECT_EQ(picture_of(b), (Picture{"..#", "..#"}));
}

}  // namespace
}  // namespace qimg::test
