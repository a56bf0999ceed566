// SPDX-License-Identifier: Apache-2.0
// Template matching: single templates and lists, against a plain search that follows the
// rules place by place.
#include <gtest/gtest.h>

#include <memory>

#include "match/match_fixtures.hpp"
#include "platform/util/simd.hpp"
#include "qimg/match.h"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks template matching by building pages and templates as planes of samples, turning them into
// bitmaps and searching them through run_single or run_list. The outcome is compared either with
// the places where templates were stamped or with reference_search, a slow search that applies the
// same rules literally. In a Found, indices runs parallel to points and tells which template of a
// list matched; it stays empty for a single template. The remaining tests cover sample layouts,
// regions and orientations, the order of argument checks, and the state of the records after
// failed or stopped calls.
struct Found {
    std::vector<POINT> points;
    std::vector<uint32_t> indices;
};

// The search as the rules give it: every place summed in full, matches kept as rectangles
// and a place skipped when one of its corners lies in one of them.
Found reference_search(const Plane& page, const std::vector<Plane>& templates, int xStep, int yStep,
                       uint32_t percent, bool wide, bool single, uint32_t maxPoints) {
    // The first template gives the size for all of them, so the list must not be empty and its
    // templates must be equally large.
    const int tw = templates[0].width, th = templates[0].height, s = page.s;
    // The tolerance per sample is worked out in 8-bit levels and only then widened: 90 percent
    // gives 90 * 255 / 100 = 229 and 255 - 229 = 26, or 26 * 257 = 6682 for 16-bit samples. At 100
    // it is 0 and only exact copies pass. Widening before the division would round differently.
    const uint64_t maxDiff = (255u - percent * 255u / 100u) * (wide ? 257u : 1u);
    // The limit applies to the sum over the whole template, so a few badly wrong samples are made
    // up for by good ones: 24 x 16 gray samples at 90 percent may differ by 384 * 26 = 9984 in
    // total.
    const uint64_t limit = uint64_t(tw) * th * s * maxDiff;
    std::vector<RECT> matches;
    // Right and bottom are exclusive, so a place that starts directly beside a match is free.
    // Testing four corners is enough because the rectangles are equally large: two of them that
    // overlap have a corner of one inside the other.
    auto claimed = [&](int x, int y) {
        for (const RECT& r : matches)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        return false;
    };
    Found f;
    for (int y = 0; y <= page.height - th; y += yStep) {
        // The loop has no step of its own, since the distance to the next place depends on whether
        // this one was claimed, missed or matched.
        for (int x = 0; x <= page.width - tw;) {
            if (claimed(x, y) || claimed(x + tw - 1, y) || claimed(x, y + th - 1) ||
                claimed(x + tw - 1, y + th - 1)) {
                x += xStep;
                continue;
            }
            int best = -1;
            uint64_t bestSum = 0;
            for (size_t t = 0; t < templates.size(); ++t) {
                uint64_t sum = 0;
                for (int r = 0; r < th; ++r)
                    for (int c = 0; c < tw; ++c)
                        for (int k = 0; k < s; ++k) {
                            const uint32_t a = page.at(x + c, y + r, k), b = templates[t].at(c, r, k);
                            // A single template is scored by the differing bits, a list by the
                            // absolute difference. For 0x0F against 0xF0 that is 255 against 225,
                            // and for 0x7F against 0x80 it is 255 against 1, so the two searches
                            // can disagree about the same place.
                            sum += single ? (a ^ b) : (a > b ? a - b : b - a);
                        }
                // The strict comparison keeps the earliest template when sums are equal, which
                // decides the index reported for identical templates.
                if (sum <= limit && (best < 0 || sum < bestSum)) best = int(t), bestSum = sum;
            }
            if (best < 0) {
                x += xStep;
                continue;
            }
            f.points.push_back(POINT{x, y});
            f.indices.push_back(uint32_t(best));
            matches.push_back(RECT{x, y, x + tw, y + th});
            // The test comes after the push, so maxPoints must be at least 1; with 0 the count
            // would never equal it.
            if (f.points.size() == maxPoints) return f;
            // After a match at x = 5 with width 24 and xStep 3, the single search goes on at 5 +
            // 23 + 3 = 31, the list search at 29. With xStep 1 both go on at 29.
            x = single ? x + tw - 1 + xStep : x + tw;
        }
    }
    return f;
}

Found run_single(BitmapHandle* page, BitmapHandle* templ, uint32_t xStep, uint32_t yStep, uint32_t percent,
                 uint32_t maxPoints = 64, int* rcOut = nullptr) {
    std::vector<POINT> points(maxPoints);
    uint32_t n = 0;
    const int rc = Q_CorrelationBitmap(page, templ, points.data(), maxPoints, &n, xStep, yStep, percent);
    // A caller that passes rcOut judges the code itself, which lets it expect a refusal; without
    // it any failure is reported here.
    if (rcOut) *rcOut = rc;
    else EXPECT_EQ(rc, SUCCESS);
    // The count is used only after success, so a refused call yields an empty result and not the
    // unused entries of the buffer.
    points.resize(rc == SUCCESS ? n : 0);
    return Found{points, {}};
}

// A list of the records of TestBitmaps, destroyed with it.
struct List {
    BitmapList list = nullptr;
    // The tests declare the list after its bitmaps, so it is destroyed before them. It must not be
    // copied, as both copies would destroy the same handle.
    explicit List(std::vector<BitmapHandle*> items) {
        EXPECT_EQ(CreateBitmapList(&list), SUCCESS);
        for (BitmapHandle* b : items) EXPECT_EQ(InsertBitmapListItem(list, b), SUCCESS);
    }
    ~List() { DestroyBitmapList(list); }
};

Found run_list(BitmapHandle* page, BitmapList list, uint32_t xStep, uint32_t yStep, uint32_t percent,
               uint32_t maxPoints = 64) {
    std::vector<POINT> points(maxPoints);
    std::vector<uint32_t> indices(maxPoints);
    // A start value that is not 0 shows whether the call sets the count: left alone, it would give
    // 99 points and fail the comparison.
    uint32_t n = 99;
    EXPECT_EQ(Q_CorrelationListBitmap(page, list, points.data(), indices.data(), maxPoints, &n, xStep, yStep, percent),
              SUCCESS);
    points.resize(n);
    indices.resize(n);
    return Found{points, indices};
}

std::string describe(const Found& f) {
    std::string s;
    // Gives text such as (5,3) for a single template and (5,3:1) for a list, for use in failure
    // messages.
    for (size_t i = 0; i < f.points.size(); ++i)
        s += "(" + std::to_string(f.points[i].x) + "," + std::to_string(f.points[i].y) +
             (f.indices.empty() ? "" : ":" + std::to_string(f.indices[i])) + ") ";
    return s;
}

// A small logo: a frame with a diagonal bar, black on white (8-bit levels).
Plane logo(int w, int h) {
    Plane p(w, h, 1, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2 || std::abs(x * h - y * w) < w * 2) p.at(x, y) = 0;
    return p;
}

// Noise of an xorshift sequence, levels lo..hi.
void noise(Plane& p, uint64_t seed, int lo, int hi) {
    // The same seed always gives the same levels, so a failing case can be repeated.
    Rng rng(seed);
    for (uint32_t& v : p.v) v = uint32_t(rng.uniform(lo, hi));
}

// Both paths of the row scan: the vector build and the plain build.
template <class Fn>
void both_paths(Fn fn) {
    {
        // The inner block ends this trace before the second run, so that a failure there is not
        // labelled with both names.
        SCOPED_TRACE("vector paths");
        fn();
    }
    // This object stays alive until the function returns and so covers the second call. As fn runs
    // twice, it must build its own data or leave shared data unchanged.
    simd::PlainPathsScope plain;
    SCOPED_TRACE("plain paths");
    fn();
}

TEST(Correlation, SeededCasesAgreeWithThePlainSearch) {
    // Sizes straddle the 32-byte chunks of the scan; levels from a few values make matches
    // at every percentage likely, so thresholds, ties, claims and steps all come into play.
    both_paths([] {
        for (uint64_t seed = 1; seed <= 60; ++seed) {
            Rng rng(seed);
            const int kind = int(seed % 4);  // 0: 8-bit gray, 1: 16-bit gray, 2: 24-bit colour, 3: 48-bit
            const int s = kind >= 2 ? 3 : 1;
            const bool wide = kind == 1 || kind == 3;
            const int bits = kind == 0 ? 8 : kind == 1 ? 16 : kind == 2 ? 24 : 48;
            Plane page(rng.uniform(8, 90), rng.uniform(4, 24), s);
            const uint32_t levels[4] = {0x00, 0x0F, 0xF0, 0xFF};
            for (uint32_t& v : page.v) v = levels[rng.uniform(0, 3)] * (wide ? 257u : 1u);
            const int tw = rng.uniform(1, std::min(page.width, 45)), th = rng.uniform(1, std::min(page.height, 6));
            std::vector<Plane> templates;
            for (int t = 0; t < 3; ++t) {
                // Cut from the page itself, so the first two templates have at least one exact
                // copy there, though the steps may pass over it.
                Plane cut = page.cut(rng.uniform(0, page.width - tw), rng.uniform(0, page.height - th), tw, th);
                // Changes one sample so that the third template need not be an exact copy. The
                // flip keeps to the four levels in use: 0x00 and 0xF0 change places, as do 0x0F
                // and 0xFF.
                if (t == 2) cut.v[0] ^= 0xF0 * (wide ? 257u : 1u);
                templates.push_back(cut);
            }
            const uint32_t percents[] = {0, 40, 60, 80, 95, 100};
            const uint32_t percent = percents[rng.uniform(0, 5)];
            const int xStep = rng.uniform(1, 3), yStep = rng.uniform(1, 3);
            // A small cap ends many searches early, which also tests that the matches kept are the
            // first ones in scan order. It is never 0, as reference_search requires.
            const uint32_t maxPoints = uint32_t(rng.uniform(1, 40));
            SCOPED_TRACE(testing::Message() << "seed " << seed << " page " << page.width << "x" << page.height
                                            << "x" << bits << " template " << tw << "x" << th << " percent "
                                            << percent << " steps " << xStep << "," << yStep);
            TestBitmap pb, t0, t1, t2;
            make_bitmap(pb, page, bits);
            make_bitmap(t0, templates[0], bits);
            make_bitmap(t1, templates[1], bits);
            make_bitmap(t2, templates[2], bits);

            const Found single = run_single(pb.get(), t0.get(), xStep, yStep, percent, maxPoints);
            // The flag before maxPoints selects the rules for a single template: differing bits
            // and the longer advance after a match. The list below is checked with the other set.
            const Found expect = reference_search(page, {templates[0]}, xStep, yStep, percent, wide, true, maxPoints);
            EXPECT_EQ(single.points, expect.points) << describe(single) << "\nexpected " << describe(expect);

            List list({t0.get(), t1.get(), t2.get()});
            const Found many = run_list(pb.get(), list.list, xStep, yStep, percent, maxPoints);
            const Found expectMany = reference_search(page, templates, xStep, yStep, percent, wide, false, maxPoints);
            EXPECT_EQ(many.points, expectMany.points) << describe(many) << "\nexpected " << describe(expectMany);
            EXPECT_EQ(many.indices, expectMany.indices) << describe(many) << "\nexpected " << describe(expectMany);
        }
    });
}

// A page with one logo stamped five times on noise.
struct StampedPage {
    static constexpr int kW = 160, kH = 120, kLogoW = 24, kLogoH = 16;
    Plane page{kW, kH, 1};
    Plane mark = logo(kLogoW, kLogoH);
    // Listed in scan order, by y and then x, because the results are compared with this vector
    // element by element. The stamps do not overlap and lie fully on the page; the last one ends
    // at column 153 and row 115.
    std::vector<POINT> places = {{5, 3}, {29, 3}, {100, 10}, {12, 60}, {130, 100}};
    explicit StampedPage(uint64_t seed = 7) {
        // The noise has to come first, since it overwrites every sample of the page and would wipe
        // out the stamps.
        noise(page, seed, 0, 255);
        for (const POINT& p : places) page.paste(mark, p.x, p.y);
    }
};

TEST(Correlation, FindsEveryStampOfALogoOnceAndInRowOrder) {
    both_paths([] {
        StampedPage s;
        TestBitmap page, mark;
        make_bitmap(page, s.page, 8);
        make_bitmap(mark, s.mark, 8);
        // 29 = 5 + 24: two stamps side by side are both found.
        EXPECT_EQ(run_single(page.get(), mark.get(), 1, 1, 100).points, s.places);
        // Ninety percent allows a mean difference of 26 per sample, while unrelated noise differs
        // by about 127 on average, so the looser limit adds no place.
        EXPECT_EQ(run_single(page.get(), mark.get(), 1, 1, 90).points, s.places);
        // maxPoints ends the search.
        EXPECT_EQ(run_single(page.get(), mark.get(), 1, 1, 100, 2).points,
                  (std::vector<POINT>{{5, 3}, {29, 3}}));
        // Steps that miss every place find nothing at 100, since only exact copies count.
        EXPECT_TRUE(run_single(page.get(), mark.get(), 7, 7, 100).points.empty());
    });
}

TEST(Correlation, TemplateCutFromThePageByItsRegion) {
    StampedPage s;
    TestBitmap page, cutFrom;
    make_bitmap(page, s.page, 8);
    make_bitmap(cutFrom, s.page, 8);
    // The region is the third stamp. As all stamps are identical, this cut finds all five and not
    // only the one it was taken from.
    attach_rects(cutFrom.get(), {{100, 10, 100 + StampedPage::kLogoW, 10 + StampedPage::kLogoH}});
    EXPECT_EQ(run_single(page.get(), cutFrom.get(), 1, 1, 100).points, s.places);
    // The page itself as its own template: found once, at the origin.
    EXPECT_EQ(run_single(page.get(), page.get(), 1, 1, 100).points, (std::vector<POINT>{{0, 0}}));
}

TEST(Correlation, CopiesOverlappingAnEarlierMatchAreNotReported) {
    // The second copy overlaps the first by one corner pixel: only the first is found.
    Plane page(40, 30, 1, 255);
    const Plane mark = logo(10, 8);
    page.paste(mark, 2, 2);
    // Pasting over the shared pixel leaves the first copy exact, because the corners of the logo's
    // frame are black in both.
    page.paste(mark, 11, 9);  // its top-left corner is the first copy's bottom-right pixel
    page.paste(mark, 25, 20);
    TestBitmap pb, mb;
    make_bitmap(pb, page, 8);
    make_bitmap(mb, mark, 8);
    const Found f = run_single(pb.get(), mb.get(), 1, 1, 100);
    EXPECT_EQ(f.points, (std::vector<POINT>{{2, 2}, {25, 20}})) << describe(f);
}

TEST(Correlation, NoisyScanIsFoundAtTheRecommendedPercentages) {
    // A gray ramp with sensor noise and specks; the logo stamped with noise of +-4 levels and
    // a few specks of its own. 90 and 95 find all five stamps and nothing else; 100 none.
    StampedPage s;
    Rng rng(11);
    for (int y = 0; y < s.kH; ++y)
        for (int x = 0; x < s.kW; ++x) s.page.at(x, y) = uint32_t(40 + x + rng.uniform(-3, 3));
    for (const POINT& p : s.places) {
        Plane noisy = s.mark;
        for (uint32_t& v : noisy.v) v = uint32_t(std::clamp(int(v) + rng.uniform(-4, 4), 0, 255));
        // Worst case for a stamp so far: 384 samples off by 4 make 1536, and four inverted ones
        // add at most 1020. At 95 percent the limit is 384 * 13 = 4992, which leaves room for the
        // specks put on the page below.
        for (int k = 0; k < 4; ++k) noisy.at(rng.uniform(0, s.kLogoW - 1), rng.uniform(0, s.kLogoH - 1)) ^= 255;
        s.page.paste(noisy, p.x, p.y);
    }
    for (int k = 0; k < 200; ++k) s.page.at(rng.uniform(0, s.kW - 1), rng.uniform(0, s.kH - 1)) = 0;
    TestBitmap page, mark;
    make_bitmap(page, s.page, 8);
    make_bitmap(mark, s.mark, 8);
    EXPECT_EQ(run_single(page.get(), mark.get(), 1, 1, 90).points, s.places);
    EXPECT_EQ(run_single(page.get(), mark.get(), 1, 1, 95).points, s.places);
    // At 100 the limit is 0, so one altered sample is enough to lose a stamp.
    EXPECT_TRUE(run_single(page.get(), mark.get(), 1, 1, 100).points.empty());
}

TEST(Correlation, ListPicksTheGlyphThatFitsBest) {
    // Glyphs of 8 x 10: each placed on the page with some noise; the list holds all of them,
    // two identical ones among them (the first of the two wins).
    const int gw = 8, gh = 10;
    std::vector<Plane> glyphs;
    for (int g = 0; g < 5; ++g) {
        Plane p(gw, gh, 1);
        noise(p, 100 + g, 0, 1);
        for (uint32_t& v : p.v) v *= 255;
        glyphs.push_back(p);
    }
    // Both copies score the same wherever this glyph appears, so index 5 must never be reported.
    glyphs.push_back(glyphs[2]);  // index 5 equals index 2
    Plane page(100, 30, 1, 255);
    const int order[] = {3, 0, 4, 2, 1, 2, 0};
    Rng rng(5);
    std::vector<POINT> places;
    for (int i = 0; i < 7; ++i) {
        Plane noisy = glyphs[order[i]];
        // No sample is off by more than 10, well under the mean of 26 that 90 percent allows, so
        // the right glyph always passes the limit.
        for (uint32_t& v : noisy.v) v = uint32_t(std::clamp(int(v) + rng.uniform(-10, 10), 0, 255));
        // Columns are 13 apart for glyphs 8 wide, and the rows cycle through 4, 11 and 18. The
        // order of placing therefore differs from the order of finding, which goes by y first.
        const POINT at{3 + 13 * i, 4 + (i % 3) * 7};
        page.paste(noisy, at.x, at.y);
        places.push_back(at);
    }
    TestBitmap pb;
    make_bitmap(pb, page, 8);
    // Each bitmap is allocated on its own, so the pointers kept in records stay valid while this
    // vector grows.
    std::vector<std::unique_ptr<TestBitmap>> owned;
    std::vector<BitmapHandle*> records;
    for (const Plane& g : glyphs) {
        owned.push_back(std::make_unique<TestBitmap>());
        make_bitmap(*owned.back(), g, 8);
        records.push_back(owned.back()->get());
    }
    List list(records);
    both_paths([&] {
        const Found f = run_list(pb.get(), list.list, 1, 1, 90);
        // Row by row: the glyphs at y = 4 first, then y = 11, then y = 18.
        EXPECT_EQ(f.points, (std::vector<POINT>{{3, 4}, {42, 4}, {81, 4}, {16, 11}, {55, 11}, {29, 18}, {68, 18}}))
            << describe(f);
        EXPECT_EQ(f.indices, (std::vector<uint32_t>{3, 2, 0, 0, 1, 4, 2})) << describe(f);
    });
}

TEST(Correlation, SampleLayoutsOfEveryPairing) {
    // The same gray content in every form: an exact copy is an exact copy in each pairing.
    StampedPage s;
    struct Form { const char* name; int bits; int order; };
    const Form forms[] = {{"gray8", 8, ORDER_GRAY}, {"gray16", 16, ORDER_GRAY}, {"gray12", 12, ORDER_GRAY},
                          {"bgr24", 24, ORDER_BGR}, {"rgb24", 24, ORDER_RGB}, {"bgr48", 48, ORDER_BGR}};
    auto as = [](const Plane& p, const Form& f) {
        Plane out(p.width, p.height, f.bits >= 24 ? 3 : 1);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int k = 0; k < out.s; ++k) {
                    const uint32_t v = p.at(x, y);
                    // Each depth maps 0 to 0 and 255 to its own maximum: 255 * 16 + 15 = 4095 for
                    // 12 bits and 255 * 257 = 65535 for 16. Colour forms repeat the gray level in
                    // all three components.
                    out.at(x, y, k) = f.bits == 8 || f.bits == 24 ? v : f.bits == 12 ? v * 16 + v / 16 : v * 257;
                }
        return out;
    };
    for (const Form& pf : forms)
        for (const Form& tf : forms) {
            SCOPED_TRACE(testing::Message() << pf.name << " page, " << tf.name << " template");
            const bool bothGray = pf.bits < 24 && tf.bits < 24;
            // With two gray bitmaps, 8-bit samples pair only with 8-bit ones, while 12 and 16 bits
            // go together. A colour bitmap on either side lifts the restriction.
            const bool refused = bothGray && (pf.bits == 8) != (tf.bits == 8);
            TestBitmap page, mark;
            make_bitmap(page, as(s.page, pf), pf.bits, pf.order);
            make_bitmap(mark, as(s.mark, tf), tf.bits, tf.order);
            int rc = 0;
            // 99: 12-bit samples and 16-bit ones made from the same levels differ in their
            // lowest bits.
            const Found f = run_single(page.get(), mark.get(), 1, 1, 99, 64, &rc);
            if (refused) {
                EXPECT_EQ(rc, ERR_INVALID_PARAMETER) << "gray samples of different sizes";
                continue;
            }
            ASSERT_EQ(rc, SUCCESS);
            EXPECT_EQ(f.points, s.places);
        }
    // The list takes every pairing: 16-bit colour components when all are 48-bit colour,
    // 16-bit gray when all have 16-bit samples, 8-bit components or lightness otherwise.
    for (const Form& pf : forms)
        for (const Form& tf : forms) {
            SCOPED_TRACE(testing::Message() << "list: " << pf.name << " page, " << tf.name << " template");
            TestBitmap page, mark;
            make_bitmap(page, as(s.page, pf), pf.bits, pf.order);
            make_bitmap(mark, as(s.mark, tf), tf.bits, tf.order);
            List list({mark.get()});
            EXPECT_EQ(run_list(page.get(), list.list, 1, 1, 99).points, s.places);
        }
}

TEST(Correlation, RegionsViewPerspectiveAndSignedDataAreSeenAndLeftAlone) {
    StampedPage s;
    // Signed 16-bit data turned half a turn, with a region around the lower stamps.
    Plane turned(s.kW, s.kH, 1);
    for (int y = 0; y < s.kH; ++y)
        for (int x = 0; x < s.kW; ++x) turned.at(s.kW - 1 - x, s.kH - 1 - y) = s.page.at(x, y) * 257u ^ 0x8000u;
    // The product is taken before the exclusive or, which then flips the top bit: level 0 becomes
    // 0x8000, the lowest signed value. Moving each sample to the opposite corner cancels out
    // against the BOTTOM_RIGHT view set below.
    TestBitmap page, mark;
    make_bitmap(page, turned, 16);
    page->ViewPerspective = BOTTOM_RIGHT;
    page->Flags |= BITMAP_SIGNED;
    // Stored rows 0..69 are viewed rows 50..119: the stamps at y = 60 and y = 100.
    attach_rects(page.get(), {{0, 0, s.kW, 70}});
    // The template is signed like the page but stored unturned, so each bitmap has to be read by
    // its own orientation.
    Plane markSamples(s.kLogoW, s.kLogoH, 1);
    for (size_t i = 0; i < markSamples.v.size(); ++i) markSamples.v[i] = s.mark.v[i] * 257u ^ 0x8000u;
    make_bitmap(mark, markSamples, 16);
    mark->Flags |= BITMAP_SIGNED;
    const auto before = page.values();
    const RECT bounds = region_bounds(page.get());
    const Found f = run_single(page.get(), mark.get(), 1, 1, 100);
    // The region starts at viewed row 50, so the stamps at y = 60 and 100 are reported at 10 and
    // 50. It spans the full width, which leaves x as it is.
    EXPECT_EQ(f.points, (std::vector<POINT>{{12, 10}, {130, 50}})) << "relative to the area from viewed row 50";
    EXPECT_EQ(page.values(), before);
    EXPECT_EQ(page->ViewPerspective, BOTTOM_RIGHT);
    EXPECT_TRUE(page->Flags & BITMAP_SIGNED);
    EXPECT_TRUE(mark->Flags & BITMAP_SIGNED);
    EXPECT_EQ(region_bounds(page.get()), bounds);

    // The list version reports bitmap coordinates (of the viewed image).
    TestBitmap plain, plainMark;
    make_bitmap(plain, s.page, 8);
    plain->ViewPerspective = TOP_LEFT;
    attach_rects(plain.get(), {{0, 50, s.kW, s.kH}});
    make_bitmap(plainMark, s.mark, 8);
    List list({plainMark.get()});
    // Again only the two lower stamps lie inside the region, but here their y stays 60 and 100
    // because nothing is subtracted for the region's top.
    EXPECT_EQ(run_list(plain.get(), list.list, 1, 1, 100).points, (std::vector<POINT>{{12, 60}, {130, 100}}));
    EXPECT_TRUE(BitmapHasRegion(plain.get()));
}

TEST(Correlation, BadInputInItsOrder) {
    TestBitmap page({20, 10, 8}), mark({4, 4, 8}), big({21, 4, 8}), unallocated;
    // Copies of the record alone, which share the original's pixels and are not freed separately;
    // the original stays valid for the other cases.
    BitmapHandle gray32 = *mark;
    gray32.BitsPerPixel = 32;  // Order 2 with 32 bits: refused before anything is read
    POINT points[4];
    uint32_t n = 77;
    BitmapHandle wrongSize = *page;
    wrongSize.StructSize = sizeof(BitmapHandle) + 1;
    struct Case { const char* name; BitmapHandle* page; BitmapHandle* mark; POINT* points; uint32_t max; uint32_t* n;
                  uint32_t xs, ys, percent; int expect; };
    // The early rows carry later faults as well, such as steps of 0 and percent 101, so each
    // expected code also proves that its check comes before those. Reordering the checks in the
    // call would break these rows.
    const Case cases[] = {
        {"page struct size", &wrongSize, nullptr, points, 4, &n, 0, 0, 101, ERR_WRONG_STRUCT_SIZE},
        {"template struct size", page.get(), &wrongSize, points, 4, &n, 0, 0, 101, ERR_WRONG_STRUCT_SIZE},
        {"page order", &gray32, nullptr, points, 4, &n, 0, 0, 101, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"template order", nullptr, &gray32, points, 4, &n, 0, 0, 101, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"page null", nullptr, mark.get(), points, 4, &n, 0, 0, 101, ERR_NO_BITMAP},
        {"page without pixels", unallocated.get(), mark.get(), points, 4, &n, 1, 1, 90, ERR_NO_BITMAP},
        {"template null", page.get(), nullptr, points, 4, &n, 0, 0, 101, ERR_NO_BITMAP},
        {"x step 0", page.get(), mark.get(), points, 4, &n, 0, 1, 90, ERR_INVALID_PARAMETER},
        {"y step 0", page.get(), mark.get(), points, 4, &n, 1, 0, 90, ERR_INVALID_PARAMETER},
        {"percent 101", page.get(), mark.get(), points, 4, &n, 1, 1, 101, ERR_INVALID_PARAMETER},
        {"count null", page.get(), mark.get(), points, 4, nullptr, 1, 1, 90, ERR_POINTER_NULL},
        {"max 0 with null points", page.get(), mark.get(), nullptr, 0, &n, 1, 1, 90, SUCCESS},
        {"points null", page.get(), mark.get(), nullptr, 4, &n, 1, 1, 90, ERR_INVALID_PARAMETER},
        {"template wider than the page", page.get(), big.get(), points, 4, &n, 1, 1, 90, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        n = 77;
        EXPECT_EQ(Q_CorrelationBitmap(c.page, c.mark, c.points, c.max, c.n, c.xs, c.ys, c.percent), c.expect);
        // This holds for the successful row too: with room for 0 points the single search returns
        // without writing the count, whereas the list search sets it to 0.
        EXPECT_EQ(n, 77u) << "count untouched";
    }
    // A 1-bit page is not taken.
    TestBitmap bits1({16, 8, 1, ORDER_BGR});
    EXPECT_EQ(Q_CorrelationBitmap(bits1.get(), bits1.get(), points, 4, &n, 1, 1, 90), ERR_INVALID_BITS_PER_PIXEL);
}

TEST(Correlation, ListBadInputInItsOrder) {
    TestBitmap page({20, 10, 8}), mark({4, 4, 8}), other({4, 5, 8}), big({4, 11, 8}), signedMark({4, 4, 16});
    TestBitmap turned({5, 4, 8});
    signedMark->Flags |= BITMAP_SIGNED;
    // Stored as 5 x 4 but viewed as 4 x 5, the size of other, so the two can share a list: sizes
    // are compared as viewed.
    turned->ViewPerspective = LEFT_TOP;
    POINT points[4];
    uint32_t indices[4];
    uint32_t n = 77;
    List empty({}), good({mark.get()}), sizes({mark.get(), other.get()}), tooBig({big.get()}),
        withSigned({mark.get(), signedMark.get()}), transposed({other.get(), turned.get()});
    // Tested apart from the table, because each row there passes a count to look at afterwards.
    EXPECT_EQ(Q_CorrelationListBitmap(page.get(), good.list, points, indices, 4, nullptr, 1, 1, 90), ERR_POINTER_NULL);
    struct Case { const char* name; BitmapList list; uint32_t xs; uint32_t percent; uint32_t* idx; int expect; };
    const Case cases[] = {
        {"x step 0", good.list, 0, 90, indices, ERR_INVALID_PARAMETER},
        {"percent 101", good.list, 1, 101, indices, ERR_INVALID_PARAMETER},
        {"indices null", good.list, 1, 90, nullptr, ERR_INVALID_PARAMETER},
        {"empty list", empty.list, 1, 90, indices, ERR_INVALID_PARAMETER},
        {"null list", nullptr, 1, 90, indices, ERR_INVALID_PARAMETER},
        {"template taller than the page", tooBig.list, 1, 90, indices, ERR_INVALID_PARAMETER},
        {"templates of different sizes", sizes.list, 1, 90, indices, ERR_INVALID_PARAMETER},
        {"a signed template", withSigned.list, 1, 90, indices, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"a transposed template has the first one's viewed size", transposed.list, 1, 90, indices, SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        n = 77;
        EXPECT_EQ(Q_CorrelationListBitmap(page.get(), c.list, points, c.idx, 4, &n, c.xs, 1, c.percent), c.expect);
        if (c.expect != SUCCESS) {
            // Set to 77 before each call, so a 0 here was written by the call itself although it
            // failed.
            EXPECT_EQ(n, 0u) << "count set to 0 first";
        }
    }
    EXPECT_EQ(turned->ViewPerspective, LEFT_TOP);
    page->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_CorrelationListBitmap(page.get(), good.list, points, indices, 4, &n, 1, 1, 90),
              ERR_SIGNED_DATA_NOT_SUPPORTED);
    n = 5;
    // The x step is 0 as well, yet the sign is reported: the page's data is checked before the
    // steps. The same call would otherwise end as an invalid parameter.
    EXPECT_EQ(Q_CorrelationListBitmap(page.get(), good.list, points, indices, 0, &n, 0, 1, 90),
              ERR_SIGNED_DATA_NOT_SUPPORTED);
    page->Flags &= ~BITMAP_SIGNED;
    n = 5;
    // With a capacity of 0 neither array is written, so both may be null.
    EXPECT_EQ(Q_CorrelationListBitmap(page.get(), good.list, nullptr, nullptr, 0, &n, 1, 1, 90), SUCCESS);
    EXPECT_EQ(n, 0u);
}

TEST(Correlation, SweepsLeaveNothingBehindAndTheRecordsAsTheyWere) {
    struct State {
        Plane sheet{48, 32, 1};
        Plane mark_ = logo(12, 8);
        TestBitmap page, mark, second;
        std::vector<uint64_t> values;
        BitmapList list = nullptr;
        POINT points[8];
        uint32_t indices[8];
        uint32_t n = 0;
        // Builds all that a call works on, so every run can start from fresh records. Both logos
        // lie inside the region set below, which ends at column 46 and row 30.
        State(bool turned) {
            noise(sheet, 3, 0, 255);
            sheet.paste(mark_, 3, 4);
            sheet.paste(mark_, 30, 20);
            make_bitmap(page, sheet, 8);
            make_bitmap(mark, mark_, 8);
            make_bitmap(second, mark_, 8);
            if (turned) {
                // Only the view is changed, not the samples, so the logos need not be found in
                // this variant. It makes the calls deal with differing orientations, and kept then
                // checks that the page's own is still in place.
                page->ViewPerspective = RIGHT_TOP;
                mark->ViewPerspective = BOTTOM_RIGHT;
            }
            attach_rects(page.get(), {{0, 0, 46, 30}});
            values = page.values();
            CreateBitmapList(&list);
            InsertBitmapListItem(list, mark.get());
            InsertBitmapListItem(list, second.get());
        }
        // The destructor body runs before the members are destroyed, so the list goes before the
        // bitmaps whose records were put into it.
        ~State() { DestroyBitmapList(list); }
    };
    for (bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned" : "as stored");
        auto setup = [=] { return std::make_unique<State>(turned); };
        // Runs on the state after a call and ignores the second argument: samples, orientation and
        // region must match the start however the call ended.
        auto kept = [=](State& st, int) {
            EXPECT_EQ(st.page.values(), st.values);
            EXPECT_EQ(st.page->ViewPerspective, turned ? RIGHT_TOP : TOP_LEFT);
            EXPECT_EQ(region_bounds(st.page.get()), (RECT{0, 0, 46, 30}));
        };
        auto single = [](State& st) { return Q_CorrelationBitmap(st.page.get(), st.mark.get(), st.points, 8, &st.n, 1, 1, 90); };
        auto many = [](State& st) {
            return Q_CorrelationListBitmap(st.page.get(), st.list, st.points, st.indices, 8, &st.n, 2, 1, 90);
        };
        alloc_failure_sweep(setup, single, kept);
        stop_sweep(setup, single, kept);
        alloc_failure_sweep(setup, many, kept);
        stop_sweep(setup, many, kept);
    }
}

}  // namespace
}  // namespace qimg::test
