// SPDX-License-Identifier: Apache-2.0
// Digital subtraction: live minus mask, centred or stretched.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "match/match_fixtures.hpp"
#include "platform/util/simd.hpp"
#include "qimg/match.h"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// An angiography-like pair in samples of `bits` (values 0..2^bits - 1): a smooth background
// with noise in both frames, vessels (dark branching lines) in the live frame only.
struct Angio {
    // The two frames are single-component planes of the same size; vessel holds one entry per
    // pixel in row order, index y * w + x, and is true where live was darkened.
    Plane mask, live;
    std::vector<bool> vessel;
    Angio(int w, int h, int bits, uint64_t seed = 3) : mask(w, h, 1), live(w, h, 1), vessel(size_t(w) * h) {
        const double top = double((1u << bits) - 1);
        // A fixed seed makes a given size, depth and seed produce the same pair again, so the
        // tests can rebuild their expected values from the planes.
        Rng rng(seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The level runs between 0.05 and 0.65 of the range and the noise adds at most 2
                // percent either way, so the background stays clear of both ends.
                const double level = 0.35 + 0.3 * std::sin(x * 0.07) * std::cos(y * 0.05);
                mask.at(x, y) = uint32_t(std::clamp(level * top + rng.uniform(-20, 20) * top / 1000.0, 0.0, top));
                // Live starts as an exact copy, noise included, so the difference is exactly 0
                // wherever no vessel is drawn.
                live.at(x, y) = mask.at(x, y);
            }
        for (int y = 0; y < h; ++y) {
            // Line a wavers by up to 6 pixels round the middle column, while b slopes one pixel
            // per two rows and meets a near y = h / 2. There the list of x repeats columns, and
            // such a pixel is darkened twice; it is still a vessel and still darker than the mask.
            const int a = w / 2 + int(6 * std::sin(y * 0.2)), b = a + (y - h / 2) / 2;
            for (int x : {a, a + 1, b, b + 1})
                if (x >= 0 && x < w && (x <= a + 1 || y > h / 2)) {
                    vessel[size_t(y) * w + x] = true;
                    // Vessels are darker in live and nothing is brighter, so no difference in the
                    // pair is positive. The tests below build on that.
                    live.at(x, y) = uint32_t(live.at(x, y) * 0.4);
                }
        }
    }
};

// The stored value of a plane value of `bits` as the 16-bit sample the work sees, and back.
uint32_t sample_of(uint32_t v, int bits) { return bits == 12 ? v << 4 : v; }
// 12-bit values sit in the upper bits of the sample: 4095 becomes 65520 and comes back as 4095.
// The four low bits are dropped on the way back; 8 and 16 bits pass through unchanged.
uint32_t value_of(uint32_t sample, int bits) { return bits == 12 ? sample >> 4 : sample; }

// The rules on one sample pair, in the samples the work sees.
uint32_t centred(uint32_t live, uint32_t mask, uint32_t top) { return (live - mask + top) >> 1; }

// Returning SUCCESS lets the call run to its end, so that having a callback set is the one thing
// that differs.
int keep_going(int, void*) { return SUCCESS; }

// Compares each pixel with the centred rule worked out from the source planes, then checks
// separately that vessels lie below the middle and the rest exactly on it. The second check does
// not depend on the formula being copied correctly.
TEST(DigitalSubtract, VesselsRemainAndTheBackgroundGoesToTheMiddle) {
    // Plain and vector paths; rows written as they are done (no callback) and after all of
    // them (a callback that could stop the call).
    for (int bits : {8, 12, 16}) {
        for (int way = 0; way < 3; ++way) {
            const bool plain = way == 1, watched = way == 2;
            SCOPED_TRACE(testing::Message() << bits << " bits" << (plain ? ", plain paths" : "")
                                            << (watched ? ", with a callback" : ""));
            // Held by pointer so that the scope can exist conditionally and still last until the
            // end of this pass of the loop.
            std::unique_ptr<simd::PlainPathsScope> scope(plain ? new simd::PlainPathsScope : nullptr);
            if (watched) SetStatusCallback(keep_going, nullptr, nullptr, nullptr);
            const Angio a(70, 40, bits);
            TestBitmap live, mask;
            make_bitmap(live, a.live, bits);
            make_bitmap(mask, a.mask, bits);
            // The mask is input only, so its values are compared again after the call.
            const auto maskBefore = mask.values();
            ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), 0), SUCCESS);
            // 12-bit data is judged against 65535 rather than 4095, because the subtraction works
            // on the shifted 16-bit samples.
            const uint32_t top = bits == 8 ? 255 : 65535;
            // An equal pair gives top >> 1: 127 for 8 bits, 32767 for 16, and 32767 >> 4 = 2047
            // for 12.
            const uint32_t middle = value_of(top >> 1, bits);
            for (int y = 0; y < a.live.height; ++y)
                for (int x = 0; x < a.live.width; ++x) {
                    const uint32_t expect = value_of(
                        centred(sample_of(a.live.at(x, y), bits), sample_of(a.mask.at(x, y), bits), top), bits);
                    ASSERT_EQ(live.at(x, y), expect) << x << "," << y;
                    // Strictly below holds because a vessel loses about 60 percent of its value. A
                    // difference of just -1 would not show in 8 bits: (255 - 1) >> 1 is 127 again.
                    if (a.vessel[size_t(y) * a.live.width + x]) EXPECT_LT(live.at(x, y), middle);
                    else EXPECT_EQ(live.at(x, y), middle);
                }
            EXPECT_EQ(mask.values(), maskBefore);
            // Takes the callback away again, as the next pass is meant to run without one.
            SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
        }
    }
}

// Hand-worked 8-bit pairs, independent of centred(), for both ends of the range and the rounding
// beside the middle.
TEST(DigitalSubtract, ExtremesOfTheCentredDifference) {
    struct Case { uint32_t live, mask, expect; };
    // The sum is halved downwards: 128 - 0 gives 383 >> 1 = 191, and 0 - 1 gives 254 >> 1 = 127,
    // the same as an equal pair, while 1 - 0 gives 256 >> 1 = 128.
    const Case cases[] = {{255, 0, 255}, {0, 255, 0}, {7, 7, 127}, {128, 0, 191}, {0, 1, 127}, {1, 0, 128}};
    Plane l(6, 1, 1), m(6, 1, 1);
    for (int i = 0; i < 6; ++i) l.at(i, 0) = cases[i].live, m.at(i, 0) = cases[i].mask;
    TestBitmap live, mask;
    make_bitmap(live, l, 8);
    make_bitmap(mask, m, 8);
    ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), 0), SUCCESS);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(live.at(i, 0), cases[i].expect) << cases[i].live << " - " << cases[i].mask;
}

// Fixes the order of the two steps: the contrast rule is applied to the centred values, not to the
// live frame before subtraction.
TEST(DigitalSubtract, ContrastStepFollowsTheSubtraction) {
    // Centred 127, 255, 159, 0 then mid + (v - mid) x 3 / 2 (mid 128), clamped.
    for (bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "with a callback" : "without");
        if (watched) SetStatusCallback(keep_going, nullptr, nullptr, nullptr);
        TestBitmap live({4, 1, 8}), mask({4, 1, 8});
        live.fill({7, 255, 128, 0});
        mask.fill({7, 0, 64, 255});
        ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), DIGSUB_CONTRAST), SUCCESS);
        SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
        // 127 stays 127 because -1 x 3 / 2 truncates towards zero to -1. 159 becomes 128 + 46 =
        // 174, while 255 and 0 would go to 318 and -64 and are clamped.
        EXPECT_EQ(live.values(), (std::vector<uint64_t>{127, 255, 174, 0}));
    }
}

// Recomputes the stretch from the source planes: find the largest differences either way, derive a
// factor with 14 fractional bits, and compare each pixel exactly. Three small cases follow for the
// rounded factor at full range and for frames without any difference.
TEST(DigitalSubtract, StretchMapsTheDifferencesOverTheRange) {
    for (int bits : {8, 16}) {
        for (bool plain : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << " bits" << (plain ? ", plain paths" : ""));
            std::unique_ptr<simd::PlainPathsScope> scope(plain ? new simd::PlainPathsScope : nullptr);
            const Angio a(67, 30, bits, 9);
            // The runs that are not plain also get a callback, so the two settings change together
            // here.
            if (!plain) SetStatusCallback(keep_going, nullptr, nullptr, nullptr);
            TestBitmap live, mask;
            make_bitmap(live, a.live, bits);
            make_bitmap(mask, a.mask, bits);
            ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), DIGSUB_STRETCH), SUCCESS);
            SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
            const uint32_t top = bits == 8 ? 255 : 65535;
            // Both start at 0, so the range always includes a difference of 0 even if all
            // differences had the same sign. For this pair pos stays 0 and the untouched
            // background becomes the brightest value.
            int64_t pos = 0, neg = 0;
            for (size_t i = 0; i < a.live.v.size(); ++i) {
                // Widened to signed 64 bits first; in the planes' unsigned type a darker live
                // pixel would wrap to a huge value.
                const int64_t d = int64_t(a.live.v[i]) - a.mask.v[i];
                pos = std::max(pos, d);
                neg = std::max(neg, -d);
            }
            // Guards the division below, which needs pos + neg to be above 0.
            ASSERT_GT(neg, 0);
            // The factor is rounded to the nearest 1/16384. With top 255 and a total range of 51
            // it is 5 x 16384 = 81920.
            const int64_t scale = int64_t(std::trunc(double(top) / double(pos + neg) * 16384.0 + 0.5));
            bool sawZero = false, sawTop = false;
            for (size_t i = 0; i < a.live.v.size(); ++i) {
                const int64_t d = int64_t(a.live.v[i]) - a.mask.v[i];
                // Adding neg moves the lowest difference to 0, and 8192 is half a unit, so the
                // shift rounds to nearest. With neg 51 and factor 81920, d = -20 gives 31 x 5 =
                // 155 and d = 0 gives 255.
                const int64_t expect = std::min<int64_t>(top, ((neg + d) * scale + 8192) >> 14);
                const uint64_t got = live.at(int(i % a.live.width), int(i / a.live.width));
                ASSERT_EQ(got, uint64_t(expect)) << "sample " << i;
                sawZero = sawZero || got == 0;
                sawTop = sawTop || got == top;
            }
            EXPECT_TRUE(sawZero) << "the most negative difference becomes 0";
            EXPECT_TRUE(sawTop) << "the most positive difference becomes Max";
        }
    }
    // Differences -30000 .. 0: the factor rounds up (35791), and the top difference would
    // come out as 65536, one past the range; it stays at Max.
    {
        // Here neg is 30000 and pos is 0, so the equal pair is the top difference and the other
        // pair the bottom one.
        TestBitmap live({2, 1, 16}), mask({2, 1, 16});
        live.fill({30000, 5});
        mask.fill({60000, 5});
        ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), DIGSUB_STRETCH), SUCCESS);
        EXPECT_EQ(live.values(), (std::vector<uint64_t>{0, 65535}));
    }
    // Identical frames: no factor, 0 everywhere.
    TestBitmap live({5, 3, 8}), mask({5, 3, 8});
    // With pos + neg = 0 there is nothing to divide by. The expected result is 0, not the middle
    // value that the centred rule gives for equal frames.
    live.fill({9, 200, 31});
    mask.fill({9, 200, 31});
    ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), DIGSUB_STRETCH), SUCCESS);
    EXPECT_EQ(live.values(), std::vector<uint64_t>(15, 0));
}

// Gives the three components different ranges, so that one factor shared between them would
// produce wrong values.
TEST(DigitalSubtract, ColourComponentsAreStretchedEachOnItsOwn) {
    Plane l(4, 1, 3), m(4, 1, 3);
    // Blue differences 0..40, green -10..10, red all equal.
    const int blue[4] = {0, 10, 20, 40}, green[4] = {-10, 0, 5, 10};
    for (int x = 0; x < 4; ++x) {
        // Component 0 is blue, 1 green and 2 red in the planes, the reverse of the stored order
        // read back below.
        m.at(x, 0, 0) = 100, m.at(x, 0, 1) = 100, m.at(x, 0, 2) = 60;
        l.at(x, 0, 0) = uint32_t(100 + blue[x]), l.at(x, 0, 1) = uint32_t(100 + green[x]), l.at(x, 0, 2) = 60;
    }
    TestBitmap live, mask;
    make_bitmap(live, l, 24, ORDER_RGB);
    make_bitmap(mask, m, 24, ORDER_RGB);
    ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), DIGSUB_STRETCH), SUCCESS);
    // Stored red, green, blue from the low byte on.
    auto pixel = [&](int x) {
        const uint64_t v = live.at(x, 0);
        return std::vector<uint64_t>{v & 0xFF, (v >> 8) & 0xFF, v >> 16};  // red, green, blue
    };
    // Pixel 0 has the lowest difference in blue and green and so becomes 0 there; red has no range
    // at all and stays 0 in each pixel.
    EXPECT_EQ(pixel(0), (std::vector<uint64_t>{0, 0, 0}));
    EXPECT_EQ(pixel(3), (std::vector<uint64_t>{0, 255, 255}));
    // The factor is 12.75 x 16384 = 208896; ten times that plus 8192 is 2097152, and shifted right
    // by 14 it is exactly 128, so 127.5 rounds up.
    EXPECT_EQ(pixel(1)[1], 128u);  // green: (10 + 0) x round(255 / 20 x 16384) rounded
}

// A region on either frame limits the change, and regions on both add up. Pixels outside must keep
// their live value rather than become the middle.
TEST(DigitalSubtract, RegionsLimitTheChange) {
    const Angio a(30, 20, 8);
    struct Case { const char* name; std::vector<RECT> live, mask; RECT changed; };
    const Case cases[] = {
        {"mask only", {}, {{4, 3, 12, 9}}, {4, 3, 12, 9}},
        {"live only", {{10, 5, 20, 15}}, {}, {10, 5, 20, 15}},
        {"both: the union", {{0, 0, 5, 5}}, {{20, 10, 25, 20}}, {0, 0, 25, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap live, mask;
        make_bitmap(live, a.live, 8);
        make_bitmap(mask, a.mask, 8);
        for (const RECT& r : c.live) attach_rects(live.get(), {r});
        for (const RECT& r : c.mask) attach_rects(mask.get(), {r});
        ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), 0), SUCCESS);
        // Right and bottom edges are exclusive: {4, 3, 12, 9} covers columns 4 to 11 and rows 3 to
        // 8.
        auto inside = [](const std::vector<RECT>& rs, int x, int y) {
            for (const RECT& r : rs)
                if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
            return false;
        };
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                // Tests each rectangle by itself, not the box round both. In the union case (10,
                // 7) lies inside that box but in neither rectangle, so it must stay as it was.
                const bool in = inside(c.live, x, y) || inside(c.mask, x, y);
                const uint32_t expect = in ? centred(a.live.at(x, y), a.mask.at(x, y), 255) : a.live.at(x, y);
                ASSERT_EQ(live.at(x, y), expect) << x << "," << y;
            }
        // A mask region takes part in the work but must not be left behind on a live frame that
        // had none.
        EXPECT_EQ(bool(BitmapHasRegion(live.get())), !c.live.empty()) << "the live bitmap keeps its own region";
        if (!c.live.empty()) {
            EXPECT_EQ(region_bounds(live.get()), c.live[0]);
        }
    }
}

// Checks the values, the signed flags and the untouched mask after a success, then the same state
// after a refused call.
TEST(DigitalSubtract, SignedFramesAreSubtractedUnsignedAndComeBackSigned) {
    // Signed 16-bit: unsigned form v + 32768. Live -100 and mask -300 give 200 + 65535 >> 1
    // = 32867 unsigned, 99 signed.
    TestBitmap live({2, 1, 16}), mask({2, 1, 16});
    live.fill({twos(-100, 16), twos(5, 16)});
    mask.fill({twos(-300, 16), twos(5, 16)});
    live->Flags |= BITMAP_SIGNED;
    mask->Flags |= BITMAP_SIGNED;
    ASSERT_EQ(Q_DigitalSubtractBitmap(live.get(), mask.get(), 0), SUCCESS);
    // The equal pair gives 65535 >> 1 = 32767 unsigned, which is -1 signed: the middle lies just
    // below zero.
    EXPECT_EQ(live.values(), (std::vector<uint64_t>{twos(99, 16), twos(-1, 16)}));
    EXPECT_TRUE(live->Flags & BITMAP_SIGNED);
    EXPECT_TRUE(mask->Flags & BITMAP_SIGNED);
    EXPECT_EQ(mask.values(), (std::vector<uint64_t>{twos(-300, 16), twos(5, 16)}));

    // The subtraction fails (sizes): both are still converted back.
    TestBitmap other({3, 1, 16});
    other->Flags |= BITMAP_SIGNED;
    // Live is 2 pixels wide and other is 3. Both frames must come back signed, with live still
    // holding the result of the first call.
    EXPECT_EQ(Q_DigitalSubtractBitmap(live.get(), other.get(), 0), ERR_SIZE_MISMATCH);
    EXPECT_TRUE(live->Flags & BITMAP_SIGNED);
    EXPECT_TRUE(other->Flags & BITMAP_SIGNED);
    EXPECT_EQ(live.values(), (std::vector<uint64_t>{twos(99, 16), twos(-1, 16)}));
}

// Several cases carry two faults at once, and the code returned shows which check comes first.
TEST(DigitalSubtract, BadInputInItsOrder) {
    TestBitmap live({6, 4, 8}), mask({6, 4, 8}), wide({6, 4, 16}), narrow({5, 4, 8}), colour({6, 4, 24, ORDER_BGR}),
        unallocated;
    // Copies of the live handle with one field changed each, so that the altered field is the
    // reason for the refusal.
    BitmapHandle wrongSize = *live;
    wrongSize.StructSize = sizeof(BitmapHandle) - 1;
    BitmapHandle gray32 = *live;
    gray32.BitsPerPixel = 32;
    struct Case { const char* name; BitmapHandle* live; BitmapHandle* mask; int expect; };
    // A bad live struct size wins over a null mask, and a bad live order over a bad mask struct
    // size. A null live frame gives ERR_NO_BITMAP, whereas a null mask gives ERR_POINTER_NULL.
    const Case cases[] = {
        {"live struct size", &wrongSize, nullptr, ERR_WRONG_STRUCT_SIZE},
        {"live order", &gray32, &wrongSize, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"mask struct size", live.get(), &wrongSize, ERR_WRONG_STRUCT_SIZE},
        {"mask order", live.get(), &gray32, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"live null", nullptr, mask.get(), ERR_NO_BITMAP},
        {"live without pixels", unallocated.get(), mask.get(), ERR_NO_BITMAP},
        {"mask null", live.get(), nullptr, ERR_POINTER_NULL},
        {"mask without pixels", live.get(), unallocated.get(), ERR_NO_BITMAP},
        {"sizes differ", live.get(), narrow.get(), ERR_SIZE_MISMATCH},
        {"8 against 16 bits", live.get(), wide.get(), ERR_SAMPLE_FORMAT},
        {"gray against colour", live.get(), colour.get(), ERR_SAMPLE_FORMAT},
    };
    const auto before = live.values();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Q_DigitalSubtractBitmap(c.live, c.mask, 0), c.expect);
        // A refused call must not have written to the live pixels, whichever check stopped it.
        EXPECT_EQ(live.values(), before);
    }
}

// Makes the call fail or stop part way and checks that the live frame keeps its region and its old
// values, apart from the one unsigned outcome that kept allows.
TEST(DigitalSubtract, SweepsLeaveTheLiveFrameAsItWas) {
    struct State {
        TestBitmap live, mask;
        std::vector<uint64_t> values;
        State(int bits, int kind, bool isSigned) {
            // Signed frames are drawn with 15 bits, so values stay within 0 to 32767 and none
            // turns negative when the flag is set.
            const Angio a(40, 12, bits == 16 && isSigned ? 15 : bits);
            make_bitmap(live, a.live, bits, -1, kind);
            make_bitmap(mask, a.mask, bits, -1, kind);
            if (isSigned) live->Flags |= BITMAP_SIGNED, mask->Flags |= BITMAP_SIGNED;
            // Two overlapping but different regions bring the combining of regions into the swept
            // work as well.
            attach_rects(live.get(), {{2, 2, 30, 10}});
            attach_rects(mask.get(), {{20, 0, 40, 5}});
            // Taken last, as the state that a failed call must restore.
            values = live.values();
        }
    };
    for (int bits : {8, 16})
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY})
            for (uint32_t flags : {0u, uint32_t{DIGSUB_STRETCH | DIGSUB_CONTRAST}}) {
                // Of the four pairings of depth and memory kind, just 16 bits on rows-only memory
                // runs signed.
                const bool isSigned = bits == 16 && kind == KERNEL_MEMORY_ROWS_ONLY;
                SCOPED_TRACE(testing::Message() << bits << " bits, kind " << kind << ", flags " << flags);
                // The call changes its frames in place, so setup builds a new State each time
                // instead of sharing one.
                auto setup = [=] { return std::make_unique<State>(bits, kind, isSigned); };
                auto call = [=](State& s) { return Q_DigitalSubtractBitmap(s.live.get(), s.mask.get(), flags); };
                // A successful run; when only the conversion back to signed fails, the result
                // stays in its unsigned form.
                State done(bits, kind, isSigned);
                ASSERT_EQ(call(done), SUCCESS);
                std::vector<uint64_t> doneUnsigned = done.live.values();
                // Flipping the top bit turns a signed 16-bit value into its unsigned form, v +
                // 32768: 99 becomes 32867. The list is used for signed runs only.
                for (uint64_t& v : doneUnsigned) v ^= 0x8000;
                auto kept = [=](State& s, int k) {
                    EXPECT_EQ(region_bounds(s.live.get()), (RECT{2, 2, 30, 10}));
                    // A live frame that lost its signed flag must hold the complete result in
                    // unsigned form; a half-done result or the old values would fail here. With
                    // the flag still set, the old values are required.
                    if (isSigned && !(s.live->Flags & BITMAP_SIGNED)) {
                        EXPECT_EQ(s.live.values(), doneUnsigned) << "k = " << k;
                        return;
                    }
                    EXPECT_EQ(s.live.values(), s.values) << "k = " << k;
                };
                // Signed frames are converted to unsigned and back around the work, and the way
                // back needs a row buffer on rows-only memory: with memory that stays short the
                // frames cannot be put back, so this sweep fails one allocation at a time.
                if (isSigned)
                    alloc_failure_sweep_once(setup, call, kept);
                else
                    alloc_failure_sweep(setup, call, kept);
                // Stopping is swept in the same way for signed and unsigned frames, with the same
                // conditions on what is left.
                stop_sweep(setup, call, kept);
            }
}

}  // namespace
}  // namespace qimg::test
