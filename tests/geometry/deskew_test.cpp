// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/deskew.hpp"
#include "platform/kernel/bitmap_like.hpp"

#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"
#include "qimg/kernel.h"
#include "qimg/qimg.h"

namespace qimg::test {
namespace {

// A page of text-like lines: rows of dark "words" of random lengths, lines 8 pixels high at
// irregular distances, in a margin of white. 1 bit (white, black) or 8-bit gray.
void text_page(TestBitmap& b, int w, int h, int bits, int kind, uint64_t seed) {
    // Index 0 is white and index 1 black, so a 1-bit page has ink 1 while a gray page has ink 0.
    const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), kind, w, h, bits, bits == 1 ? ORDER_BGR : ORDER_GRAY,
                                 bits == 1 ? palette : nullptr, TOP_LEFT, nullptr),
              SUCCESS);
    const uint64_t ink = bits == 1 ? 1 : 0, paper = bits == 1 ? 0 : 255;
    const int bpl = b->BytesPerLine;
    std::vector<uint8_t> row(static_cast<size_t>(bpl));
    std::vector<bool> inkRow(static_cast<size_t>(w));
    // The seed fixes word lengths and gaps, so the same arguments give the same page on each run
    // and the tolerances can be tight.
    Rng rng(seed);
    // The first line starts a tenth of the way down. A lineEnd of -1 keeps y < lineEnd false until
    // then, which leaves the top margin white.
    int next = h / 10, lineEnd = -1;
    for (int y = 0; y < h; ++y) {
        // Starts a new text line and draws its words once; the next 8 rows reuse the same inkRow.
        // The following line begins at least 22 rows further down, so lines cannot overlap, and
        // none starts in the bottom tenth.
        if (y == next && y < h * 9 / 10) {
            lineEnd = y + 8;
            next = y + rng.uniform(22, 44);
            int x = w / 12;
            std::fill(inkRow.begin(), inkRow.end(), false);
            while (x < w * 11 / 12) {
                const int len = rng.uniform(10, 60);
                // The last word is cut at the right margin, which also keeps the index inside
                // inkRow.
                for (int i = x; i < std::min(x + len, w * 11 / 12); ++i) inkRow[static_cast<size_t>(i)] = true;
                x += len + rng.uniform(6, 14);
            }
        }
        // The whole row is rewritten for each y, so the gaps between lines come out as paper
        // without clearing the buffer.
        for (int x = 0; x < w; ++x) store_pixel(row.data(), x, bits, y < lineEnd && inkRow[x] ? ink : paper);
        ASSERT_GE(PutBitmapRow(b.get(), row.data(), y, static_cast<uint32_t>(bpl)), 0);
    }
}

// The page skewed by `angle` (clockwise as viewed for positive angles).
void skewed_page(TestBitmap& b, int w, int h, int bits, int angle, int kind = KERNEL_MEMORY_CONVENTIONAL) {
    text_page(b, w, h, bits, kind, 11);
    // Angles are in hundredths of a degree, so 500 is 5 degrees. The corners uncovered by the turn
    // are filled white to read as paper, and the page keeps its width and height, which later
    // checks rely on.
    ASSERT_EQ(KernelRotateBitmap(b.get(), angle, 0, RGB(255, 255, 255)), SUCCESS);
}

// The page of the failure sweeps and the check that a failed run left it as it was.
struct SweepPage {
    TestBitmap b;
    std::vector<uint8_t> before;
};
// Makes a new page for each run of a sweep. It is small because the sweep repeats the whole deskew
// for each allocation, and it is skewed by 5 degrees so that there is something to measure and
// correct.
std::unique_ptr<SweepPage> sweep_page() {
    auto s = std::make_unique<SweepPage>();
    skewed_page(s->b, 320, 200, 1, 500, KERNEL_MEMORY_ROWS_ONLY);
    s->before = s->b.bytes();
    return s;
}
// The unnamed int is there to fit the signature the sweeps call. Comparing all the bytes means
// that a correction must not reach the page until nothing can fail any more.
void page_unchanged(SweepPage& s, int) {
    EXPECT_EQ(s.b->Width, 320);
    EXPECT_EQ(s.b.bytes(), s.before);
}

// One offset step of the measurement near the angle, in hundredths of a degree, and a little.
int step_at(int angle) {
    // The slope is expressed in steps of 1/256, the offset grid of the measurement.
    const double t = std::tan(std::abs(angle) * M_PI / 18000.0) * 256;
    // The angle between offset t and t + 1, rounded up, plus 2 for rounding elsewhere. At angle 0
    // it is atan(1 / 256) = 0.2238 degree, so 22.38 becomes 23 and then 25, the tolerance used
    // below for pages that should be level. Steps shrink as the angle grows.
    return static_cast<int>(std::ceil((std::atan((t + 1) / 256) - std::atan(t / 256)) * 18000 / M_PI)) + 2;
}

// Measures a page skewed by `skew` through `detect(bitmap, &angle)`, which must leave the
// page as it was.
template <class Detect>
int detect_on_skewed(int bits, int skew, Detect detect) {
    TestBitmap b;
    skewed_page(b, 1300, 700, bits, skew);
    const std::vector<uint8_t> before = b.bytes();
    // Lies far outside any angle the tests accept, so a detector that reports success without
    // writing the angle is caught by the caller's EXPECT_NEAR.
    int angle = 12345;
    EXPECT_EQ(detect(b.get(), &angle), SUCCESS);
    EXPECT_EQ(b.bytes(), before);
    return angle;
}

// The angle is the skew put into the page in hundredths of a degree; the measurement is expected
// to report its negative.
struct SkewCase {
    int bits;
    int angle;
};

class DeskewAngles : public testing::TestWithParam<SkewCase> {};

// The reported angle is the turn that would level the page, not the skew itself: a page turned by
// 450 has to give about -450.
TEST_P(DeskewAngles, MeasuresWithinOneStep) {
    const SkewCase c = GetParam();
    const int angle = detect_on_skewed(c.bits, c.angle, [](BitmapHandle* b, int* a) {
        return Q_DeskewBitmap(b, a, 0, DESKEW_DETECT_ONLY);
    });
    EXPECT_NEAR(angle, -c.angle, step_at(c.angle)) << c.bits << " bits, skew " << c.angle;
}

INSTANTIATE_TEST_SUITE_P(Table, DeskewAngles,
                         testing::Values(SkewCase{1, 30}, SkewCase{1, -200}, SkewCase{1, 450}, SkewCase{1, -900},
                                         SkewCase{1, 1500}, SkewCase{8, -30}, SkewCase{8, 200}, SkewCase{8, -700},
                                         SkewCase{8, 1200}),
                         [](const testing::TestParamInfo<SkewCase>& i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // sign is spelled out and the number taken absolute. {1, -200}
                             // becomes 1bitMinus200.
                             return std::to_string(i.param.bits) + "bit" + (i.param.angle < 0 ? "Minus" : "Plus") +
                                    std::to_string(std::abs(i.param.angle));
                         });

// Measures through the check function and leaves the page alone, so it can also judge a page that
// Q_DeskewBitmap has just corrected. The 99999 would fail any comparison if the angle were not
// written.
int measure(TestBitmap& b) {
    int angle = 99999;
    EXPECT_EQ(Q_DeskewCheckBitmap(b.get(), &angle, 0, DESKEW_DETECT_ONLY), SUCCESS);
    return angle;
}

// One correction method together with the depth and memory kind it runs on. The table spreads the
// kinds over the methods instead of crossing them all.
struct CorrectCase {
    int bits;
    unsigned flags;
    int memoryKind;
};

class DeskewCorrects : public testing::TestWithParam<CorrectCase> {};

TEST_P(DeskewCorrects, LinesComeOutLevel) {
    const CorrectCase c = GetParam();
    // One skew in each direction, so an error in the sign of the correction would double the skew
    // rather than cancel it.
    for (int skew : {-400, 250}) {
        TestBitmap b;
        skewed_page(b, 1300, 700, c.bits, skew, c.memoryKind);
        int angle = 0;
        ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, RGB(255, 255, 255), c.flags), SUCCESS);
        // A correcting call reports the angle it measured on the page as it came in, not what is
        // left afterwards.
        EXPECT_NEAR(angle, -skew, step_at(skew));
        EXPECT_EQ(b->BitsPerPixel, c.bits);
        EXPECT_EQ(b->Width, 1300);
        // The corrected page is measured again. 25 is step_at(0), one offset step around level, so
        // this is as close to level as the measurement can tell.
        EXPECT_LE(std::abs(measure(b)), 25) << skew;
    }
}

INSTANTIATE_TEST_SUITE_P(Rotations, DeskewCorrects,
                         testing::Values(CorrectCase{1, DESKEW_ROTATE, KERNEL_MEMORY_CONVENTIONAL},
                                         CorrectCase{1, DESKEW_FAST_ROTATE, KERNEL_MEMORY_ROWS_ONLY},
                                         CorrectCase{1, DESKEW_ROTATE_QUALITY_1, KERNEL_MEMORY_ROWS_ONLY},
                                         CorrectCase{8, DESKEW_ROTATE_QUALITY_2, KERNEL_MEMORY_ROWS_ONLY},
                                         CorrectCase{1, DESKEW_BLOB_METHOD, KERNEL_MEMORY_CONVENTIONAL}));

TEST(Deskew, MirroredPerspectiveMeasuresTheOtherWay) {
    // Stored rows falling to the right look rising to the right in ViewPerspective 4.
    TestBitmap b;
    skewed_page(b, 1300, 700, 1, 500);
    // Set after the turn, so the stored rows stay as they are and only the way they are viewed
    // changes. The expected sign flips from -500 to +500 for this reason.
    b->ViewPerspective = 4;
    const int angle = measure(b);
    EXPECT_NEAR(angle, 500, step_at(500));
    // A null angle pointer is allowed when only the correction is wanted. The second measurement
    // proves that the turn, too, follows the viewed direction.
    ASSERT_EQ(Q_DeskewBitmap(b.get(), nullptr, RGB(255, 255, 255), DESKEW_ROTATE), SUCCESS);
    EXPECT_LE(std::abs(measure(b)), 25);
}

// With no ink there is no angle to find, and the answer has to be level rather than an error.
TEST(Deskew, BlankPageIsLeftAlone) {
    for (int bits : {1, 8}) {
        TestBitmap b;
        ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, 400, 300, bits,
                                     bits == 1 ? ORDER_BGR : ORDER_GRAY, nullptr, TOP_LEFT, nullptr),
                  SUCCESS);
        ASSERT_EQ(FillBitmap(b.get(), RGB(255, 255, 255)), SUCCESS);
        const std::vector<uint8_t> before = b.bytes();
        int angle = 777;
        // The fill colour is black on purpose: if the page were turned even slightly, black
        // corners would appear and the byte comparison would fail.
        ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, 0, DESKEW_ROTATE), SUCCESS);
        EXPECT_EQ(angle, 0);
        EXPECT_EQ(b.bytes(), before);
    }
}

// Strips far longer than wide (a 2 x 540 column of bars, one page of a slicing job) would need
// a measuring copy hundreds of times the working size: they read as level and stay as they are.
TEST(Deskew, LongNarrowStripsReadAsLevel) {
    // Covers a narrow column, a narrow row and a strip of 8 columns, so neither orientation may
    // reach the costly path.
    for (auto [w, h] : {std::pair{2, 540}, std::pair{540, 2}, std::pair{8, 3300}}) {
        TestBitmap b;
        ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, w, h, 1, ORDER_BGR,
                                     nullptr, TOP_LEFT, nullptr),
                  SUCCESS);
        ASSERT_EQ(FillBitmap(b.get(), RGB(255, 255, 255)), SUCCESS);
        // Bars 20 pixels long alternate along the longer side, starting with paper. In the 2 x 540
        // strip there are 27 of them, and the 13 with odd numbers are ink. The strip is therefore
        // not blank, and the angle of 0 comes from its shape.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((w > h ? x : y) / 20 % 2) b.set(x, y, 1);
        const std::vector<uint8_t> before = b.bytes();
        int angle = 777;
        ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, 0, DESKEW_ROTATE), SUCCESS) << w << " x " << h;
        EXPECT_EQ(angle, 0) << w << " x " << h;
        EXPECT_EQ(b.bytes(), before) << w << " x " << h;
    }
}

// The skew of 25 degrees lies outside what the search covers. No particular angle is expected,
// only that a wrong guess stays within 19.77 degrees either way.
TEST(Deskew, BeyondTheRangeNeverTurnsFar) {
    TestBitmap b;
    skewed_page(b, 1300, 700, 1, 2500);
    const int angle = measure(b);
    EXPECT_LE(std::abs(angle), 1977);
}

TEST(Deskew, NegligibleAnglesAreSkipped) {
    // A 1000 x 1400 page skewed by 0.3 degree: tan x 1000 / 1400 is below 0.005.
    TestBitmap b;
    // tan 0.3 degree is 0.00524, and times 1000 / 1400 that gives 0.0037, under the limit. A tall
    // page is used because the ratio of width to height lowers the value.
    skewed_page(b, 1000, 1400, 1, 30);
    const std::vector<uint8_t> before = b.bytes();
    int angle = 0;
    ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, RGB(255, 255, 255), DESKEW_SKIP_NEGLIGIBLE), SUCCESS);
    // The turn is skipped but the measurement is not: the angle is still reported, with the sign
    // opposite to the skew.
    EXPECT_LT(angle, 0);
    EXPECT_EQ(b.bytes(), before);
    ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, RGB(255, 255, 255), DESKEW_ROTATE), SUCCESS);
    // The counterpart without the skip flag. It turns the same page, which shows that the flag,
    // not a failed measurement, kept the bytes the same above.
    EXPECT_NE(b.bytes(), before);
}

// Both calls pass black as the fill colour. DESKEW_COLOR_FILL has to use it, while
// DESKEW_BACKGROUND_FILL has to ignore it and take the paper's gray of 200 from the page.
TEST(Deskew, BackgroundFillTakesThePaper) {
    for (unsigned flags : {DESKEW_COLOR_FILL, DESKEW_BACKGROUND_FILL}) {
        TestBitmap b;
        skewed_page(b, 1300, 700, 8, 0);
        // Paper at 200 and the page skewed with paper-coloured corners.
        ASSERT_EQ(UtilThresholdBitmap(b.get(), 128, 255, RGB(200, 200, 200), RGB(0, 0, 0), 0), SUCCESS);
        // The corners are filled with the same 200 as the paper, so they hold no black before the
        // deskew. Any 0 found there afterwards comes from the correcting turn.
        ASSERT_EQ(KernelRotateBitmap(b.get(), 600, 0, RGB(200, 200, 200)), SUCCESS);
        ASSERT_EQ(Q_DeskewBitmap(b.get(), nullptr, RGB(0, 0, 0), flags), SUCCESS);
        // Opposite corners are checked because the turn uncovers them whatever its direction.
        EXPECT_EQ(b.at(0, 0), flags == DESKEW_BACKGROUND_FILL ? 200u : 0u);
        EXPECT_EQ(b.at(1299, 699), flags == DESKEW_BACKGROUND_FILL ? 200u : 0u);
    }
}

TEST(Deskew, Checks) {
    TestBitmap b;
    text_page(b, 300, 200, 8, KERNEL_MEMORY_CONVENTIONAL, 1);
    // Both functions share one signature and must refuse the same faults, so the list runs once
    // for each. Changes to b are undone inside the loop, as the second pass needs the same
    // starting state.
    for (auto fn : {&Q_DeskewBitmap, &Q_DeskewCheckBitmap}) {
        EXPECT_EQ(fn(nullptr, nullptr, 0, 0), ERR_POINTER_NULL);
        EXPECT_EQ(fn(b.get(), nullptr, 0, 2), ERR_INVALID_PARAMETER);
        EXPECT_EQ(fn(b.get(), nullptr, 0, 0x20), ERR_INVALID_PARAMETER);
        b->StructSize += 1;
        EXPECT_EQ(fn(b.get(), nullptr, 0, 0), ERR_WRONG_STRUCT_SIZE);
        b->StructSize -= 1;
        b->HighBit = -1;
        EXPECT_EQ(fn(b.get(), nullptr, 0, 2), ERR_INVALID_PARAMETER);
        // 7 is BitsPerPixel - 1 for this 8-bit page. Unlike the extended function, these two write
        // the default even when they go on to refuse the flags.
        EXPECT_EQ(b->HighBit, 7) << "settled before the flags are refused";
        b->HighBit = -1;
        int angle = 5;
        EXPECT_EQ(fn(b.get(), &angle, 0, DESKEW_DETECT_ONLY), SUCCESS);
        EXPECT_EQ(b->HighBit, 7);
        // Has a valid struct size but no pixel data, so it gets past the earlier checks.
        TestBitmap none;
        EXPECT_EQ(fn(none.get(), nullptr, 0, 0), ERR_NO_BITMAP);
    }
    TestBitmap wide(Shape{8, 8, 32, ORDER_GRAY});
    EXPECT_EQ(Q_DeskewBitmap(wide.get(), nullptr, 0, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    TestBitmap s(Shape{300, 200, 16});
    s->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_DeskewBitmap(s.get(), nullptr, 0, 0), ERR_SIGNED_DATA_NOT_SUPPORTED);
    // Flag 2 alone would give ERR_INVALID_PARAMETER, so this answer shows that signed data is
    // checked before the flags.
    EXPECT_EQ(Q_DeskewBitmap(s.get(), nullptr, 0, 2), ERR_SIGNED_DATA_NOT_SUPPORTED);
}

TEST(Deskew, Sweeps) {
    using State = SweepPage;
    auto setup = sweep_page;
    auto unchanged = page_unchanged;
    // One entry per route through the function: a plain turn with the fill taken from the page,
    // the fast turn, and the blob and line methods of measuring.
    for (unsigned flags : {DESKEW_ROTATE | DESKEW_BACKGROUND_FILL, DESKEW_FAST_ROTATE, DESKEW_BLOB_METHOD,
                           DESKEW_LINE_METHOD}) {
        auto call = [flags](State& s) {
            int angle = 0;
            return Q_DeskewBitmap(s.b.get(), &angle, 0, flags);
        };
        // Fails the allocations one after another. Each failed run has to leave the 320 x 200 page
        // byte for byte as it was.
        alloc_failure_sweep(setup, call, unchanged);
        // The same demand when the status callback asks to stop: a stopped call must not leave a
        // half-turned page.
        stop_sweep(setup, call, unchanged);
        // The check function gets only the allocation sweep. It makes no reports, as the probe
        // below confirms, so there would be no point at which to stop it.
        auto check = [flags](State& s) { return Q_DeskewCheckBitmap(s.b.get(), nullptr, 0, flags); };
        alloc_failure_sweep(setup, check, unchanged);
    }
    // The prefiltered measurement works on gray samples, the slowest path: allocations only.
    alloc_failure_sweep(setup, [](State& s) {
        return Q_DeskewBitmap(s.b.get(), nullptr, 0, DESKEW_PREFILTER | DESKEW_ROTATE_QUALITY_1);
    }, unchanged);
    // The check reports nothing and leaves the callback in place.
    auto s = setup();
    StopProbe probe;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    EXPECT_EQ(Q_DeskewCheckBitmap(s->b.get(), nullptr, 0, DESKEW_ROTATE), SUCCESS);
    // Read before the callback is cleared below, which would otherwise hide whether the check had
    // left it registered.
    EXPECT_EQ(GetStatusCallback(nullptr), &StopProbe::callback);
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(probe.reports, 0);
}

}  // namespace
}  // namespace qimg::test

namespace qimg::test {
namespace {

// Adds the flags to the depth and skew, because the extended function measures either a smeared
// copy or, with DESKEW_BLOB_METHOD, the page directly.
struct ExtCase {
    int bits;
    int angle;
    unsigned flags;
};

class DeskewExtAngles : public testing::TestWithParam<ExtCase> {};

TEST_P(DeskewExtAngles, MeasuresWithinATenthOfADegree) {
    const ExtCase c = GetParam();
    const int angle = detect_on_skewed(c.bits, c.angle, [&c](BitmapHandle* b, int* a) {
        // The range is given in hundredths of a degree and the step in tenths, so 1000 and 1
        // search 10 degrees either way in steps of 0.1. All the skews in the table lie inside that
        // range.
        return Q_DeskewBitmapExt(b, a, 1000, 1, 0, DESKEW_DETECT_ONLY | c.flags);
    });
    // The tolerance of 10 hundredths is exactly one search step.
    EXPECT_NEAR(angle, -c.angle, 10) << c.bits << " bits, skew " << c.angle;
}

INSTANTIATE_TEST_SUITE_P(Table, DeskewExtAngles,
                         testing::Values(ExtCase{1, 30, 0}, ExtCase{1, -270, 0}, ExtCase{1, 640, DESKEW_BLOB_METHOD},
                                         ExtCase{1, -900, 0}, ExtCase{8, 350, 0}, ExtCase{8, -120, 0}),
                         [](const testing::TestParamInfo<ExtCase>& i) {
                             // The suffix tells the two measuring routes apart; {1, 640,
                             // DESKEW_BLOB_METHOD} is named 1bitPlus640Direct.
                             return std::to_string(i.param.bits) + "bit" + (i.param.angle < 0 ? "Minus" : "Plus") +
                                    std::to_string(std::abs(i.param.angle)) + (i.param.flags ? "Direct" : "Smeared");
                         });

TEST(DeskewExt, DirectGrayPageAndOneBitThroughGray) {
    for (int bits : {8, 1}) {
        TestBitmap b;
        skewed_page(b, 1300, 700, bits, -300, KERNEL_MEMORY_ROWS_ONLY);
        int angle = 0;
        // Searches 6 degrees either way in steps of half a degree, so the skew of 3 degrees is
        // well inside and the tolerance of 50 is one step.
        ASSERT_EQ(Q_DeskewBitmapExt(b.get(), &angle, 600, 5, RGB(255, 255, 255), DESKEW_BLOB_METHOD), SUCCESS);
        EXPECT_NEAR(angle, 300, 50) << bits;
        EXPECT_EQ(b->BitsPerPixel, bits);
        // A 1-bit page that passes through gray on the way must come back as 1-bit with the
        // entries in their old order; swapped entries would turn ink into paper.
        if (bits == 1) {
            ASSERT_NE(b->Palette, nullptr);
            EXPECT_EQ(b->Palette[0].rgbRed, 255);  // the palette it had: white, black
            EXPECT_EQ(b->Palette[1].rgbRed, 0);
        }
        EXPECT_LE(std::abs(measure(b)), 25) << bits;
    }
}

// The packed rows of the extended scores against the rows packed pixel by pixel: seeded rows,
// widths and shifts around word and byte edges, either palette order.
TEST(DeskewExt, PackedRowsMatchAPixelByPixelPacking) {
    Rng rng(573);
    for (int32_t width : {1, 63, 64, 65, 300, 640, 1001}) {
        for (int32_t shift : {1, 7, 63, 64, 129, 573}) {
            for (bool whiteIsOne : {false, true}) {
                SCOPED_TRACE(testing::Message() << width << " wide, shift " << shift << ", white " << whiteIsOne);
                // The random bytes also fill the unused bits after the last pixel, so a packing
                // that let them through would differ from the expected words.
                std::vector<uint8_t> row(static_cast<size_t>(width + 7) / 8);
                for (auto& v : row) v = static_cast<uint8_t>(rng.next());
                // n is the number of pixels that have a partner shift columns to the right. With
                // width 65 and shift 63 it is 2; once the shift reaches the width it is 0, and
                // both results have to be all zero. One spare word is kept past the end to show
                // stray writes.
                const int32_t n = std::max(0, width - shift), words = (width + 63) / 64 + 1;
                std::vector<uint64_t> plain(static_cast<size_t>(words)), shifted(plain.size());
                std::vector<uint64_t> wantPlain(plain.size()), wantShifted(plain.size());
                // Working space for the function, one word longer than the results; its content is
                // not checked.
                std::vector<uint64_t> whole(static_cast<size_t>(words) + 1);
                // The leftmost pixel is the highest bit of its byte. Comparing with whiteIsOne
                // makes a set bit in the result mean white in either palette order.
                auto white = [&](int32_t x) { return (((row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1) != 0) == whiteIsOne; };
                for (int32_t x = 0; x < n; ++x) {
                    // Packed words run from the top bit down as well: pixel 0 is bit 63 of word 0,
                    // and pixel 64 is bit 63 of word 1.
                    if (white(x)) wantPlain[static_cast<size_t>(x >> 6)] |= uint64_t{1} << (63 - (x & 63));
                    if (white(x + shift)) wantShifted[static_cast<size_t>(x >> 6)] |= uint64_t{1} << (63 - (x & 63));
                }
                PackComparedRow(row.data(), width, shift, whiteIsOne, whole.data(), plain.data(), shifted.data());
                EXPECT_EQ(plain, wantPlain);
                EXPECT_EQ(shifted, wantShifted);
            }
        }
    }
}

// The peak found from as few scores as the step bounds allow against the peak of all the
// scores smoothed: seeded score curves (flat, with plateaus and ties, noisy, with one or two
// peaks, falling towards either end), bounds from exact to loose, lengths from 1 on.
TEST(DeskewExt, BoundedPeakIsThePeakOfEveryScore) {
    Rng rng(1905);
    for (int round = 0; round < 400; ++round) {
        // The first six rounds take the lengths 1 to 6, where the smoothing meets both ends of the
        // curve at once. Random lengths would seldom reach them.
        const int32_t count = round < 6 ? round + 1 : rng.uniform(2, 400);
        const int shape = rng.uniform(0, 4);
        std::vector<int64_t> raw(static_cast<size_t>(count));
        const int32_t top = rng.uniform(0, count - 1), second = rng.uniform(0, count - 1);
        for (int32_t i = 0; i < count; ++i) {
            int64_t v = 1000000;
            switch (shape) {
            case 0: break;                                                            // flat
            case 1: v -= 3000 * std::abs(i - top); break;                             // one peak
            case 2: v -= std::min(4000 * std::abs(i - top), 5000 * std::abs(i - second)); break;  // two
            case 3: v -= 2000 * (std::abs(i - top) / 5); break;                      // plateaus
            default: v -= 50 * i; break;                                             // a slope
            }
            // Random bumps upset the clean shapes now and then. The clamp keeps scores from going
            // negative: one peak falls by 3000 a step, so on a long curve it would pass below zero
            // after 333 steps and now gives a flat tail of ties instead.
            raw[static_cast<size_t>(i)] = std::max<int64_t>(0, v + (rng.uniform(0, 3) == 0 ? rng.uniform(0, 9000) : 0));
        }
        std::vector<int64_t> rise(static_cast<size_t>(count)), fall(static_cast<size_t>(count));
        // Zero slack makes the bounds exact, the case that allows the most pruning. Larger slack
        // makes them loose, and the search must still find the same peak.
        const int slack = rng.uniform(0, 2) == 0 ? 0 : rng.uniform(1, 20000);
        for (int32_t i = 0; i + 1 < count; ++i) {
            const int64_t step = raw[static_cast<size_t>(i) + 1] - raw[static_cast<size_t>(i)];
            // rise[i] bounds how far the score can climb from i to i + 1, and fall[i] how far it
            // can drop. From 100 to 40 the step is -60, so rise is at least 0 and fall at least
            // 60. The last entry has no neighbour and stays 0.
            rise[static_cast<size_t>(i)] = std::max<int64_t>(step, 0) + rng.uniform(0, slack);
            fall[static_cast<size_t>(i)] = std::max<int64_t>(-step, 0) + rng.uniform(0, slack);
        }
        std::vector<int> asked(static_cast<size_t>(count), 0);
        auto score = [&](int32_t i, int64_t* out) {
            EXPECT_TRUE(i >= 0 && i < count) << i;
            // EXPECT does not end the callback, so the index is refused here as well, before it
            // could read outside raw.
            if (i < 0 || i >= count) return ERR_INVALID_PARAMETER;
            ++asked[static_cast<size_t>(i)];
            *out = raw[static_cast<size_t>(i)];
            return SUCCESS;
        };
        int32_t peak = -1;
        ASSERT_EQ(BoundedSmoothedPeak(count, rise.data(), fall.data(), score, &peak), SUCCESS);
        // SmoothedPeak looks at all the scores and is the reference. Ties must resolve to the same
        // index, not just to an equally high one.
        EXPECT_EQ(peak, SmoothedPeak(raw.data(), count)) << "round " << round << ", shape " << shape << ", " << count;
        // Scores are costly in the real measurement, so the search has to remember the ones it
        // asked for.
        EXPECT_LE(*std::max_element(asked.begin(), asked.end()), 1) << "a score computed twice, round " << round;
    }
}

TEST(DeskewExt, BoundedPeakPassesOnAScoreThatFails) {
    // All scores are equal and the step bounds are zero, so the curve itself gives no reason to
    // stop; only the failing callback ends the search.
    const std::vector<int64_t> raw(50, 7), steps(50, 0);
    int calls = 0;
    auto score = [&](int32_t, int64_t* out) {
        *out = 7;
        // -77 is an arbitrary code that has to come back unchanged, and the count of 3 shows that
        // no further score is asked for after the failure.
        return ++calls == 3 ? -77 : SUCCESS;
    };
    int32_t peak = -1;
    EXPECT_EQ(BoundedSmoothedPeak(50, steps.data(), steps.data(), score, &peak), -77);
    EXPECT_EQ(calls, 3);
}

// The page's smeared copy built on packed words against the steps on gray samples: pages of
// widths on and off word edges, sparse to dense ink (so that either filter runs, at odd and
// even sizes), either palette order, a palette whose entries are both light, a turned
// perspective, both memory kinds.
TEST(DeskewExt, PackedSmearMatchesTheGraySteps) {
    struct Case {
        int w, h, inkTenths;
        RGBQUAD p0, p1;
        int view;
    };
    const RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0}, pale{200, 190, 210, 0};
    // An inkTenths of 0 leaves the page all index 0 and 10 makes it all index 1, so the filters
    // also meet pages with no edges. Widths 63, 65, 129 and 1201 end just beside a multiple of 8
    // or 64.
    const Case cases[] = {
        {1, 1, 5, white, black, TOP_LEFT},     {63, 5, 2, black, white, TOP_LEFT},   {65, 130, 5, white, black, 6},
        {450, 300, 1, white, black, TOP_LEFT}, {450, 300, 9, black, white, TOP_LEFT}, {700, 500, 0, white, black, TOP_LEFT},
        {700, 501, 10, white, black, 3},       {1201, 40, 3, white, pale, TOP_LEFT}, {129, 1300, 8, white, black, TOP_LEFT},
    };
    Rng rng(88);
    // The random numbers run on from one path to the next, so the pages differ between paths. This
    // does no harm, since both copies are made from the same page within one pass.
    on_both_paths([&] {
        for (const Case& c : cases) {
            for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
                SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", ink " << c.inkTenths << "/10, kind " << kind);
                const RGBQUAD palette[2] = {c.p0, c.p1};
                TestBitmap page;
                ASSERT_EQ(KernelCreateBitmap(page.get(), sizeof(BitmapHandle), kind, c.w, c.h, 1, ORDER_BGR, palette, c.view,
                                             nullptr),
                          SUCCESS);
                // Blobs of index 1 over index 0, so that the filters have runs to grow.
                std::vector<uint64_t> values(static_cast<size_t>(c.w) * c.h);
                // Pixels in a 7 x 5 block share a base digit, and the noise of 0 to 2 roughens it.
                // In the block right of the origin the digit is 7 to 9, so at 8 tenths only the
                // pixels with noise 0 get index 1.
                for (int y = 0; y < c.h; ++y)
                    for (int x = 0; x < c.w; ++x)
                        values[static_cast<size_t>(y) * c.w + x] = ((x / 7 + y / 5) * 7 + rng.uniform(0, 2)) % 10 < c.inkTenths;
                page.fill(values);
                // The exported filters (the extended deskew's) and the kernel's (the blob
                // measurement's) smear alike.
                OwnedBitmap fast, plain;
                // Ties the choice of filters to the memory kind, so each case runs both sets
                // without another loop.
                const bool exported = kind == KERNEL_MEMORY_CONVENTIONAL;
                ASSERT_EQ(SmearedCopy(*page, fast, false, exported, SmearWay::Fastest), SUCCESS);
                ASSERT_EQ(SmearedCopy(*page, plain, false, exported, SmearWay::Gray), SUCCESS);
                // These are ASSERTs because the row comparison below sizes its buffers from these
                // copies and compares them as 1-bit rows.
                ASSERT_EQ(fast.b.Width, plain.b.Width);
                ASSERT_EQ(fast.b.Height, plain.b.Height);
                ASSERT_EQ(fast.b.BitsPerPixel, 1);
                ASSERT_EQ(plain.b.BitsPerPixel, 1);
                EXPECT_EQ(fast.b.ViewPerspective, plain.b.ViewPerspective);
                for (int i = 0; i < 2; ++i) {
                    EXPECT_EQ(fast.b.Palette[i].rgbRed, plain.b.Palette[i].rgbRed);
                    EXPECT_EQ(fast.b.Palette[i].rgbGreen, plain.b.Palette[i].rgbGreen);
                    EXPECT_EQ(fast.b.Palette[i].rgbBlue, plain.b.Palette[i].rgbBlue);
                }
                // Only the bytes that hold pixels are compared; the padding up to BytesPerLine may
                // differ. The unused low bits of the last of these bytes are compared too, so both
                // ways must leave them alike.
                const size_t used = static_cast<size_t>(c.w + 7) / 8;
                std::vector<uint8_t> a(static_cast<size_t>(fast.b.BytesPerLine)), b(static_cast<size_t>(plain.b.BytesPerLine));
                for (int y = 0; y < c.h; ++y) {
                    GetBitmapRow(&fast.b, a.data(), y, static_cast<uint32_t>(a.size()));
                    GetBitmapRow(&plain.b, b.data(), y, static_cast<uint32_t>(b.size()));
                    ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(used), b.begin())) << "row " << y;
                }
            }
        }
    });
}

// The extended measurement scores only some offsets: its angle is the one every score gives,
// and the step bounds it prunes by hold between every pair of neighbouring offsets.
TEST(DeskewExt, PrunedSearchFindsTheAngleOfEveryScore) {
    on_both_paths([] {
        // All the skews stay within the 10 degrees searched below, with 0 and both directions
        // among them.
        for (int skew : {-700, -140, 0, 90, 420}) {
            for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
                SCOPED_TRACE(testing::Message() << "skew " << skew << ", kind " << kind);
                TestBitmap b;
                skewed_page(b, 1300, 700, 1, skew, kind);
                int angle = 0;
                ASSERT_EQ(Q_DeskewBitmapExt(b.get(), &angle, 1000, 5, 0, DESKEW_DETECT_ONLY), SUCCESS);
                // Range 10 degrees in steps of 0.5 degree: shift S = 115, offsets up to 21.
                const int32_t shift = static_cast<int32_t>(std::ceil(1 / std::tan(0.5 * M_PI / 180)));
                // tan 10 degrees x 115 = 20.28, rounded up to 21.
                const int32_t range = static_cast<int32_t>(std::ceil(std::tan(10 * M_PI / 180) * shift));
                OwnedBitmap smeared;
                ASSERT_EQ(SmearedCopy(*b, smeared, false, true, SmearWay::Gray), SUCCESS);
                // Offsets run from -21 to 21, which makes 43 scores; index 21 stands for a level
                // page.
                const int32_t count = 2 * range + 1;
                std::vector<int64_t> raw(static_cast<size_t>(count)), rise(static_cast<size_t>(count)), fall(rise.size());
                ASSERT_EQ(ExtendedScores(smeared.b, shift, range, raw.data(), rise.data(), fall.data()), SUCCESS);
                // Checks the bounds on real pages. The pruned search is only right if no
                // neighbouring score differs by more than they allow, and a bound too small could
                // make it skip the true peak.
                for (int32_t i = 0; i + 1 < count; ++i) {
                    EXPECT_LE(raw[static_cast<size_t>(i) + 1] - raw[static_cast<size_t>(i)], rise[static_cast<size_t>(i)]) << i;
                    EXPECT_LE(raw[static_cast<size_t>(i)] - raw[static_cast<size_t>(i) + 1], fall[static_cast<size_t>(i)]) << i;
                }
                // Turns the index of the peak back into a signed offset.
                const int32_t d = SmoothedPeak(raw.data(), count) - range;
                // An offset of d rows over 115 columns is the slope. For d = 1 the angle is 0.498
                // degree, which truncates to 49 hundredths; trunc cuts towards zero, so d = -1
                // gives -49.
                const auto want = static_cast<int>(std::trunc(std::atan(static_cast<double>(d) / shift) * 180 / M_PI * 100));
                // The reference is the slope found on the page, and the function returns the turn
                // that undoes it.
                EXPECT_EQ(angle, -want);
            }
        }
    });
}

TEST(DeskewExt, Checks) {
    TestBitmap b;
    text_page(b, 300, 200, 1, KERNEL_MEMORY_CONVENTIONAL, 1);
    EXPECT_EQ(Q_DeskewBitmapExt(nullptr, nullptr, 1000, 5, 0, 0), ERR_POINTER_NULL);
    // Just above 45 degrees in the units of the range argument.
    EXPECT_EQ(Q_DeskewBitmapExt(b.get(), nullptr, 4501, 5, 0, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_DeskewBitmapExt(b.get(), nullptr, 100, 101, 0, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_DeskewBitmapExt(b.get(), nullptr, 1000, 5, 0, 2), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_DeskewBitmapExt(b.get(), nullptr, 1000, 5, 0, 0x30), ERR_INVALID_PARAMETER);
    // A HighBit of -1 is settled only once the arguments have passed.
    b->HighBit = -1;
    EXPECT_EQ(Q_DeskewBitmapExt(b.get(), nullptr, 4501, 5, 0, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(b->HighBit, -1);
    EXPECT_EQ(Q_DeskewBitmapExt(b.get(), nullptr, 1000, 5, 0, DESKEW_DETECT_ONLY), SUCCESS);
    // For a 1-bit page the default is bit 0, BitsPerPixel - 1.
    EXPECT_EQ(b->HighBit, 0);
    b->StructSize -= 1;
    EXPECT_EQ(Q_DeskewBitmapExt(b.get(), nullptr, 1000, 5, 0, 0), ERR_WRONG_STRUCT_SIZE);
    b->StructSize += 1;
    TestBitmap wide(Shape{8, 8, 32, ORDER_GRAY});
    EXPECT_EQ(Q_DeskewBitmapExt(wide.get(), nullptr, 1000, 5, 0, 0), ERR_DATA_ORDER_NOT_SUPPORTED);
    TestBitmap s(Shape{30, 20, 16});
    s->Flags |= BITMAP_SIGNED;
    // Flag 2 was refused on its own above, so here the check for signed data comes first.
    EXPECT_EQ(Q_DeskewBitmapExt(s.get(), nullptr, 1000, 5, 0, 2), ERR_SIGNED_DATA_NOT_SUPPORTED);
}

TEST(DeskewExt, Sweeps) {
    using State = SweepPage;
    auto setup = sweep_page;
    auto unchanged = page_unchanged;
    for (unsigned flags : {0u, DESKEW_BLOB_METHOD | DESKEW_BACKGROUND_FILL, DESKEW_FAST_ROTATE}) {
        auto call = [flags](State& s) {
            int angle = 0;
            // The range of 5 degrees just reaches the skew of the sweep page.
            return Q_DeskewBitmapExt(s.b.get(), &angle, 500, 5, 0, flags);
        };
        alloc_failure_sweep(setup, call, unchanged);
        stop_sweep(setup, call, unchanged);
    }
}

}  // namespace
}  // namespace qimg::test

namespace qimg::test {
namespace {

TEST(Deskew, LineMethodFollowsRules) {
    for (int skew : {300, -450}) {
        TestBitmap b;
        const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, 900, 600, 1, ORDER_BGR,
                                     palette, TOP_LEFT, nullptr),
                  SUCCESS);
        // Draws eight rules, at rows 60 to 550, each 2 rows thick and 700 columns long. There is
        // no text, so the measurement has nothing but the rules to go by.
        for (int y = 60; y < 560; y += 70)
            for (int t = 0; t < 2; ++t)
                for (int x = 100; x < 800; ++x) b.set(x, y + t, 1);
        // At 4.5 degrees the ends of a rule move by about 27 rows, so the outermost rules still
        // lie wholly on the 600 rows of the page.
        ASSERT_EQ(KernelRotateBitmap(b.get(), skew, 0, RGB(255, 255, 255)), SUCCESS);
        int angle = 0;
        ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, RGB(255, 255, 255), DESKEW_LINE_METHOD | DESKEW_DETECT_ONLY),
                  SUCCESS);
        EXPECT_NEAR(angle, -skew, 25) << skew;
    }
}

// The tolerance is the same single step as without the filter, so prefiltering may not shift the
// measured angle, at either depth.
TEST(Deskew, PrefilterKeepsTheMeasurement) {
    for (int bits : {1, 8}) {
        TestBitmap b;
        skewed_page(b, 1300, 700, bits, -350);
        int angle = 0;
        ASSERT_EQ(Q_DeskewBitmap(b.get(), &angle, 0, DESKEW_PREFILTER | DESKEW_DETECT_ONLY), SUCCESS);
        EXPECT_NEAR(angle, 350, step_at(350)) << bits;
    }
}

}  // namespace
}  // namespace qimg::test
