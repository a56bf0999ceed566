// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "match/match_fixtures.hpp"
#include "qimg/gray.h"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// A CT-like slice: soft tissue around `tissue`, two discs of known values, noise of +-noise.
struct Slice {
    struct Disc {
        int cx, cy, r;
        int value;
        // The rim counts as inside: for the bone, radius 9 at (20, 20), the pixel (29, 20) gives
        // 81 <= 81 and belongs, while (29, 19) gives 82 and does not.
        bool holds(int x, int y) const { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }
    };
    // `w` and `h` must stay declared before `plane`, since members are initialised in declaration
    // order and the constructor sizes `plane` from them.
    int w = 64, h = 56;
    Disc bone{20, 20, 9, 0}, organ{44, 36, 11, 0};
    Plane plane;
    Slice(int tissue, int boneValue, int organValue, int noise, uint64_t seed) : plane(w, h, 1) {
        bone.value = boneValue, organ.value = organValue;
        Rng rng(seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The discs cannot meet: their centers are about 28.8 apart and their radii add up
                // to 20, so tissue separates them and a region grown in one has to cross it to
                // reach the other.
                const int base = bone.holds(x, y) ? boneValue : organ.holds(x, y) ? organValue : tissue;
                // The sum has to stay at or above 0, because the cast would turn a negative sample
                // into a huge one; callers keep the smallest value well above the noise.
                plane.at(x, y) = static_cast<uint32_t>(base + rng.uniform(-noise, noise));
            }
    }
};

// The region of the bitmap as a mask, row after row.
std::vector<int> region_mask(BitmapHandle* b) {
    // IsPointInBitmapRegion takes the row first, then the column, the reverse of the x, y order in
    // which Q_SetTunedRgnBitmap takes its seed.
    std::vector<int> m;
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) m.push_back(IsPointInBitmapRegion(b, y, x));
    return m;
}

// Builds the expected mask in the same row-major order and with the same 0 and 1 entries as
// region_mask, so the two vectors compare directly.
std::vector<int> disc_mask(const Slice& s, const Slice::Disc& d) {
    std::vector<int> m;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) m.push_back(d.holds(x, y));
    return m;
}

TEST(TunedRegion, SeedInADiscSelectsThatDiscOnCtSlices) {
    // Each tolerance lies between the noise inside a disc and the gap to the tissue. For the first
    // case two organ pixels differ by at most 60, within 120, while organ and tissue stay at least
    // 1300 - 30 - (1040 + 30) = 200 apart.
    struct Case {
        int bits;
        bool window;
        int tissue, bone, organ, noise, tolerance;
    };
    const Case cases[] = {
        {12, false, 1040, 2400, 1300, 30, 120},
        {16, false, 33000, 52000, 38000, 400, 2000},
        {16, true, 33000, 52000, 38000, 400, 2000},
        {8, false, 90, 220, 140, 6, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits" << (c.window ? ", VOI window" : ""));
        const Slice s(c.tissue, c.bone, c.organ, c.noise, 11);
        TestBitmap b;
        make_bitmap(b, s.plane, c.bits);
        int low = 0, high = c.bits == 12 ? 4095 : c.bits == 16 ? 65535 : 255;
        if (c.window) {
            ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), 40000, 30000, 0), SUCCESS);
            // The window read back is turned into the low and high passed below. A min-max window
            // over samples 32600 to 52400 has center 42500.5 and width 19801, so low becomes
            // 32600.5, cut to 32600.
            double center = 0, width = 0;
            ASSERT_EQ(Q_GetLinearVOILUT(b.get(), &center, &width, 0), SUCCESS);
            // The data's window is the range: asking for all of it stretches nothing.
            low = static_cast<int>(std::trunc(center + 0.5 - width / 2));
            high = static_cast<int>(std::trunc(center + 0.5 + width / 2 + 0.5));
        }
        // Growing a region may change the region only; the samples are compared with this copy
        // after both discs have been grown.
        const auto before = b.values();
        for (const Slice::Disc* d : {&s.bone, &s.organ}) {
            // The window is measured inside the bitmap's region: the last grown one goes.
            ASSERT_EQ(FreeBitmapRegion(b.get()), SUCCESS);
            unsigned area = 0;
            // The seed sits off the center but well inside: (22, 19) for the bone and (46, 35) for
            // the organ. REGION_SET makes the result the grown disc alone, so the mask and the
            // area can be checked against the disc itself.
            ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 0, low, high, c.tolerance, d->cx + 2, d->cy - 1, 0, &area,
                                          REGION_SET),
                      SUCCESS);
            const std::vector<int> want = disc_mask(s, *d);
            EXPECT_EQ(region_mask(b.get()), want);
            EXPECT_EQ(area, static_cast<unsigned>(std::count(want.begin(), want.end(), 1)));
        }
        EXPECT_EQ(b.values(), before);
    }
}

TEST(TunedRegion, ToleranceIsInTheBitmapsUnitsAndTheWindowStretches) {
    // A 12-bit ramp rising by 1 per column: tolerance 10 admits the 21 columns around the seed.
    TestBitmap b(Shape{60, 4, 12});
    b.fill(ramp(60, 1000, 1, 12));
    // Every row gets the same 60 values, so the grown region spans the full height and only its
    // columns depend on the tolerance.
    std::vector<uint64_t> v;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 60; ++x) v.push_back(1000 + x);
    b.fill(v);
    unsigned area = 0;
    ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 1, 0, 4095, 10, 30, 2, 0, &area, REGION_SET), SUCCESS);
    EXPECT_EQ(area, 21u * 4);
    // The seed in column 30 holds 1030, so 1020 to 1040 are admitted, which is columns 20 to 40.
    // The right and bottom edges of a RECT are exclusive, hence 41 and 4.
    EXPECT_EQ(region_bounds(b.get()), (RECT{20, 0, 41, 4}));
    // The window 1000..1059 stretched over 0..4095: each column is about 69 levels apart, so
    // the same tolerance keeps the seed's column alone.
    ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 1, 1000, 1059, 10, 30, 2, 0, &area, REGION_SET), SUCCESS);
    EXPECT_EQ(region_bounds(b.get()), (RECT{30, 0, 31, 4}));
}

TEST(TunedRegion, FilterRefineWorkCopyAndCombineModes) {
    Slice s(90, 220, 140, 4, 5);
    // The speck has the tissue's value, about 130 below the bone and far beyond the tolerance of
    // 20. Bone pixels surround it on all sides, so a 3 x 3 median sees eight bone values against
    // one.
    s.plane.at(20, 20) = 90;  // a speck inside the bone
    TestBitmap b;
    make_bitmap(b, s.plane, 8);
    unsigned area = 0;
    const std::vector<int> boneMask = disc_mask(s, s.bone);
    const unsigned disc = static_cast<unsigned>(std::count(boneMask.begin(), boneMask.end(), 1));
    // Unfiltered the speck is a hole; a 3 x 3 median or the refinement closes it.
    ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 1, 0, 255, 20, 22, 18, 0, &area, REGION_SET), SUCCESS);
    EXPECT_EQ(area, disc - 1);
    EXPECT_FALSE(IsPointInBitmapRegion(b.get(), 20, 20));
    ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 3, 0, 255, 20, 22, 18, 0, &area, REGION_SET), SUCCESS);
    // Only the speck is checked here, not the area, because a median also trims the rim: around
    // the tip (29, 20) just 4 of the 9 pixels are bone, so the tip takes the tissue's value.
    EXPECT_TRUE(IsPointInBitmapRegion(b.get(), 20, 20));
    ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 1, 0, 255, 20, 22, 18, 1, &area, REGION_SET), SUCCESS);
    // Refinement fills the hole without touching the rim, so the area is that of the exact disc.
    EXPECT_EQ(area, disc);

    // The prepared copy is handed over with the grown region; the caller frees it.
    {
        TestBitmap work;
        // A null area pointer is accepted. With filter size 1 and the full range 0 to 255 the
        // preparation changes no sample, which is why the copy must equal the source below.
        ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), work.get(), 1, 0, 255, 20, 22, 18, 0, nullptr, REGION_SET), SUCCESS);
        EXPECT_EQ(work->Width, 64);
        EXPECT_EQ(work.values(), b.values());
        EXPECT_FALSE(IsPointInBitmapRegion(work.get(), 20, 20));
        // This is row 22, column 18, another point inside the bone and not the seed, which lies at
        // x 22, y 18.
        EXPECT_TRUE(IsPointInBitmapRegion(work.get(), 22, 18));
    }

    // Combine modes act on the caller's region as the region services do.
    struct Mode {
        int mode;
        unsigned want;
    };
    const RECT left{0, 0, 20, 56};  // holds the bone's left part
    unsigned grown = 0, leftPart = 0;
    // The reference uses the same filter, seed and tolerance as the calls in the loop; the
    // expected counts below hold only while these settings agree.
    ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 3, 0, 255, 20, 22, 18, 0, &grown, REGION_SET), SUCCESS);
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 20; ++x) leftPart += IsPointInBitmapRegion(b.get(), y, x);
    // Guards the arithmetic below: with little or no overlap the combine modes would hardly differ
    // and the counts would prove nothing.
    ASSERT_GT(leftPart, 50u);
    // The rectangle has 20 * 56 = 1120 pixels. OR counts the overlap once, XOR leaves it out of
    // both sides, and DIFF takes the grown region away from the existing one, not the other way
    // round.
    for (const Mode m : {Mode{REGION_OR, 20 * 56 + grown - leftPart}, Mode{REGION_AND, leftPart},
                         Mode{REGION_DIFF, 20 * 56 - leftPart}, Mode{REGION_XOR, 20 * 56 + grown - 2 * leftPart}}) {
        // The rectangle is set again for each mode because the previous pass left its combined
        // region behind. The reported area is that of the combination, not of the newly grown
        // part.
        ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &left, REGION_SET), SUCCESS);
        ASSERT_EQ(Q_SetTunedRgnBitmap(b.get(), nullptr, 3, 0, 255, 20, 22, 18, 0, &area, m.mode), SUCCESS);
        EXPECT_EQ(area, m.want) << "mode " << m.mode;
    }
}

TEST(TunedRegion, RefusesBadInputInOrder) {
    TestBitmap b8(Shape{16, 16, 8});
    TestBitmap b12(Shape{16, 16, 12});
    unsigned area = 0;
    struct Case {
        const char* what;
        BitmapHandle* b;
        int low, high, tolerance, want;
    };
    // The rows sit on both sides of each limit: the tolerance may reach the largest sample value,
    // 255 or 4095, and high must exceed low by at least 2.
    const Case cases[] = {
        {"tolerance -1", b8.get(), 0, 255, -1, ERR_INVALID_PARAMETER},
        {"8 bits, tolerance 256", b8.get(), 0, 255, 256, ERR_INVALID_PARAMETER},
        {"8 bits, tolerance 255", b8.get(), 0, 255, 255, SUCCESS},
        {"high - low = 1", b8.get(), 10, 11, 5, ERR_INVALID_PARAMETER},
        {"high - low = 2", b8.get(), 10, 12, 5, SUCCESS},
        {"high above the range", b8.get(), 0, 256, 5, ERR_INVALID_PARAMETER},
        {"low above the range", b12.get(), 4096, 4095, 5, ERR_INVALID_PARAMETER},
        {"12 bits, tolerance 4095", b12.get(), 0, 4095, 4095, SUCCESS},
        {"12 bits, tolerance 4096", b12.get(), 0, 4095, 4096, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Q_SetTunedRgnBitmap(c.b, nullptr, 0, c.low, c.high, c.tolerance, 3, 3, 0, &area, REGION_SET), c.want)
            << c.what;
    // Column 16 is the first one outside a bitmap 16 pixels wide.
    EXPECT_EQ(Q_SetTunedRgnBitmap(b8.get(), nullptr, 0, 0, 255, 5, 16, 3, 0, &area, REGION_SET), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_SetTunedRgnBitmap(nullptr, nullptr, 0, 0, 255, 5, 3, 3, 0, &area, REGION_SET), ERR_POINTER_NULL);
    BitmapHandle wrong = *b8;
    wrong.StructSize += 1;
    // The tolerance of -1 is invalid as well, so the code returned proves that the size check
    // comes before the parameter checks. The next two calls use the same device for the data order
    // and the work bitmap.
    EXPECT_EQ(Q_SetTunedRgnBitmap(&wrong, nullptr, 0, 0, 255, -1, 3, 3, 0, &area, REGION_SET), ERR_WRONG_STRUCT_SIZE);
    BitmapHandle order = *b8;
    order.BitsPerPixel = 32, order.Order = ORDER_GRAY;
    EXPECT_EQ(Q_SetTunedRgnBitmap(&order, nullptr, 0, 0, 255, -1, 3, 3, 0, &area, REGION_SET),
              ERR_DATA_ORDER_NOT_SUPPORTED);
    BitmapHandle work{};
    work.StructSize = sizeof(BitmapHandle) - 1;
    EXPECT_EQ(Q_SetTunedRgnBitmap(b8.get(), &work, 0, 0, 255, -1, 3, 3, 0, &area, REGION_SET), ERR_WRONG_STRUCT_SIZE);
    BitmapHandle empty = *b8;
    empty.Flags &= ~BITMAP_ALLOCATED;
    // Here every other argument is valid, so the cleared BITMAP_ALLOCATED flag alone causes the
    // refusal.
    EXPECT_EQ(Q_SetTunedRgnBitmap(&empty, nullptr, 0, 0, 255, 5, 3, 3, 0, &area, REGION_SET), ERR_NO_BITMAP);
}

TEST(TunedRegion, FailuresLeaveTheRegionAndReportNothing) {
    struct State {
        TestBitmap b, work;
        std::vector<uint64_t> values;
        State() {
            const Slice s(1040, 2400, 1300, 30, 3);
            make_bitmap(b, s.plane, 12);
            attach_rects(b.get(), {{1, 2, 30, 40}});
            values = b.values();
        }
    };
    for (bool withWork : {false, true}) {
        auto setup = [] { return std::make_unique<State>(); };
        // The filter, a narrowed range, the refinement and REGION_OR are all requested, so an
        // allocation failure can strike in any of those stages. The seed is the bone's center.
        auto call = [=](State& s) {
            unsigned area = 0;
            return Q_SetTunedRgnBitmap(s.b.get(), withWork ? s.work.get() : nullptr, 3, 500, 3000, 120, 20, 20, 1,
                                       &area, REGION_OR);
        };
        // After a failure the old region, the samples and the work bitmap must be as before; a
        // half-prepared copy must not be handed out through `work`.
        auto kept = [](State& s, int k) {
            EXPECT_EQ(region_bounds(s.b.get()), (RECT{1, 2, 30, 40})) << "k = " << k;
            EXPECT_EQ(s.b.values(), s.values);
            EXPECT_FALSE(s.work->Flags & BITMAP_ALLOCATED);
        };
        alloc_failure_sweep(setup, call, kept);
    }
    // The inner steps run with the callback suspended; the caller's callback comes back.
    State s;
    StopProbe probe;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    unsigned area = 0;
    EXPECT_EQ(Q_SetTunedRgnBitmap(s.b.get(), nullptr, 3, 500, 3000, 120, 20, 20, 1, &area, REGION_SET), SUCCESS);
    EXPECT_EQ(GetStatusCallback(nullptr), &StopProbe::callback);
    // The probe is a local variable, so the callback has to be removed before the test returns, or
    // later tests would report into a dead object.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(probe.reports, 0);
}

}  // namespace
}  // namespace qimg::test
