// SPDX-License-Identifier: Apache-2.0
// Despeckle: the 1-bit neighbourhood rule (named pictures and a per-pixel reference on seeded
// pages of awkward widths), the 3 x 3 median rule on gray and colour data of every sample
// size, signed data, the region, argument checks and the failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "qimg/retouch.h"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"

namespace qimg::test {
namespace {

// The rule pixel by pixel: a pixel whose eight neighbours (edges repeated) hold at most one
// pixel of its own value takes the other value.
Picture despeckled(const Picture& p) {
    // The width is read from the first row, so the picture must have at least one row and its rows
    // must be equally long.
    const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
    // Clamping repeats the edges, so a pixel on the border meets itself among its neighbours: once
    // on a side, three times in a corner. A lone pixel on the top edge therefore counts 1 and
    // flips, while one in a corner counts 3 and stays.
    auto at = [&](int x, int y) { return p[std::clamp(y, 0, h - 1)][std::clamp(x, 0, w - 1)]; };
    // Flips go into a copy while the counts read only `p`, so the result does not depend on the
    // order in which pixels are visited.
    Picture out = p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int same = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && at(x + dx, y + dy) == p[y][x]) ++same;
            // Both pixels of a touching pair count 1 and vanish together. A pixel inside a
            // diagonal line counts 2 and stays, so thin strokes survive.
            if (same <= 1) out[y][x] = p[y][x] == '#' ? '.' : '#';
        }
    return out;
}

// Draws one number per pixel, row by row, so seed, size and percentage together fix the page and a
// failing case can be run again. A density of 3 gives scattered black specks, 97 scattered white
// ones.
Picture random_picture(uint64_t seed, int w, int h, int blackPercent) {
    Rng rng(seed);
    Picture p = blank(w, h);
    for (auto& row : p)
        for (auto& c : row) c = rng.uniform(0, 99) < blackPercent ? '#' : '.';
    return p;
}

class Despeckle1 : public testing::TestWithParam<BinaryKind> {
protected:
    // Despeckles `pic` stored in the parameter's palette and memory kind and reads it back as '#'
    // and '.', which lets one set of expected pictures serve every kind. Without `rc` the call
    // itself must succeed; with it the result code is left to the caller to judge.
    Picture run(const Picture& pic, int* rc = nullptr) {
        TestBitmap b;
        make_picture(b, pic, GetParam());
        const int r = Q_DespeckleBitmap(b.get());
        if (rc) *rc = r;
        else EXPECT_EQ(r, SUCCESS);
        return picture_of(b);
    }
};
// gtest accepts only unique names of letters, digits and underscores here, so kind_name has to
// keep to that for every kind.
INSTANTIATE_TEST_SUITE_P(Kinds, Despeckle1, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

struct NamedCase {
    const char* name;
    Picture before, after;
};

TEST_P(Despeckle1, NamedPictures) {
    const NamedCase cases[] = {
        {"lone black pixel", {".....", ".....", "..#..", ".....", "....."}, blank(5, 5)},
        {"lone white pixel in black", {"#####", "#####", "##.##", "#####", "#####"},
         {"#####", "#####", "#####", "#####", "#####"}},
        {"two touching pixels", {"......", "......", "..##..", "......"}, blank(6, 4)},
        {"lone pixel on the top edge", {"..#..", ".....", "....."}, blank(5, 3)},
        {"lone pixel on the left edge", {".....", "#....", "....."}, blank(5, 3)},
        {"lone pixel in a corner", {"....#", ".....", "....."}, {"....#", ".....", "....."}},
        {"diagonal line", {"#.....", ".#....", "..#...", "...#..", "....#.", ".....#"},
         {"#.....", ".#....", "..#...", "...#..", "....#.", ".....#"}},
        // A single row is its own upper and lower neighbour, so every pixel sees two copies
        // of itself and nothing changes; likewise a single column.
        {"height 1", {"...#..##.#"}, {"...#..##.#"}},
        {"width 1", {".", "#", ".", "."}, {".", "#", ".", "."}},
        {"1 x 1 black", {"#"}, {"#"}},
    };
    // Each picture is checked against the library and against despeckled(). The second check ties
    // the reference to results written by hand, which the seeded tests then rely on.
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.before), c.after) << c.name << show(c.before);
        EXPECT_EQ(despeckled(c.before), c.after) << "reference disagrees: " << c.name;
    }
}

TEST_P(Despeckle1, AgreesWithThePixelRuleOnSeededPages) {
    // Widths on both sides of byte and 64-bit word boundaries, and rows of several vectors.
    on_both_paths([&] {
        const int widths[] = {1, 2, 7, 8, 9, 31, 33, 63, 64, 65, 127, 128, 129, 200, 700};
        // The seed starts inside the lambda, so each run of it sees the same pages. It goes from 1
        // to 45, one step per page.
        uint64_t seed = 1;
        for (int w : widths)
            for (int density : {3, 50, 97}) {
                // Heights cycle through 1 to 9: seed 1 gives 2 rows, seed 9 gives 1 and seed 10
                // gives 2 again. The height has to be taken before the seed is advanced on the
                // next line.
                const int h = 1 + static_cast<int>(seed % 9);
                const Picture pic = random_picture(seed++, w, h, density);
                EXPECT_EQ(run(pic), despeckled(pic)) << "width " << w << " density " << density << show(pic);
            }
    });
}

TEST_P(Despeckle1, RegionLimitsTheChangesButNotTheNeighbourhoods) {
    on_both_paths([&] {
        const Picture pic = random_picture(77, 70, 20, 10);
        TestBitmap b;
        make_picture(b, pic, GetParam());
        attach_rects(b.get(), {{5, 2, 40, 12}, {50, 10, 66, 19}});
        ASSERT_EQ(Q_DespeckleBitmap(b.get()), SUCCESS);
        // The reference despeckles the whole page, so a pixel just inside the region is judged
        // with its neighbours outside it. Counting only the neighbours within the region would
        // give different pixels along its border.
        const Picture all = despeckled(pic), got = picture_of(b);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 70; ++x) {
                // The region test takes the row first and the column second, the reverse of the
                // (x, y) order in the failure message.
                const bool inside = IsPointInBitmapRegion(b.get(), y, x) != 0;
                EXPECT_EQ(got[y][x], inside ? all[y][x] : pic[y][x]) << "(" << x << ", " << y << ")";
            }
        EXPECT_TRUE(BitmapHasRegion(b.get()));
    });
}

TEST_P(Despeckle1, PaddingBitsOfTheRowsStay) {
    TestBitmap b;
    make_picture(b, {"..........", "....#.....", ".........."}, GetParam());
    // Fill the padding of every row with ones, then despeckle.
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    for (int y = 0; y < 3; ++y) {
        GetBitmapRow(b.get(), row.data(), y, static_cast<uint32_t>(row.size()));
        // Ten pixels fill byte 0 and the two top bits of byte 1. The low six bits of byte 1, 0x3F,
        // and all later bytes of the row are padding.
        row[1] |= 0x3F;
        for (size_t i = 2; i < row.size(); ++i) row[i] = 0xFF;
        PutBitmapRow(b.get(), row.data(), y, static_cast<uint32_t>(row.size()));
    }
    // The snapshot comes after the padding has been filled, because it is the reference for the
    // bytes after the call.
    const std::vector<uint8_t> before = b.bytes();
    ASSERT_EQ(Q_DespeckleBitmap(b.get()), SUCCESS);
    const std::vector<uint8_t> after = b.bytes();
    for (int y = 0; y < 3; ++y) {
        const size_t o = static_cast<size_t>(y) * b->BytesPerLine;
        EXPECT_EQ(after[o + 1] & 0x3F, before[o + 1] & 0x3F) << "row " << y;
        for (size_t i = 2; i < row.size(); ++i) EXPECT_EQ(after[o + i], before[o + i]) << "row " << y;
    }
    // The lone pixel must be gone; otherwise a call that did nothing would pass the padding checks
    // above.
    EXPECT_EQ(picture_of(b)[1], "..........");
}

TEST_P(Despeckle1, ReportsProgressOverTheRows) {
    TestBitmap b;
    // With 250 rows there are more rows than percent steps, so every value from 0 to 100 can be
    // reported, which makes 101 reports.
    make_picture(b, random_picture(5, 40, 250, 20), GetParam());
    StopProbe probe;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    const int rc = Q_DespeckleBitmap(b.get());
    // The callback holds the address of a local probe, so it must be cleared before the probe goes
    // out of scope. Nothing between setting and clearing may leave the test early, which is why
    // the result is checked only afterwards.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_TRUE(probe.ordered);
    EXPECT_EQ(probe.lastPercent, 100);
    EXPECT_EQ(probe.reports, 101) << "0 and every percent up to 100";
}

TEST_P(Despeckle1, Sweeps) {
    struct State {
        TestBitmap b;
        Picture pic;
    };
    const BinaryKind kind = GetParam();
    auto setup = [kind] {
        auto s = std::make_unique<State>();
        s->pic = random_picture(9, 37, 12, 30);
        make_picture(s->b, s->pic, kind);
        // The region covers rows 0 to 10 and leaves row 11 out, so the sweeps also notice a change
        // outside it.
        attach_rects(s->b.get(), {{0, 0, 37, 11}});
        return s;
    };
    auto call = [](State& s) { return Q_DespeckleBitmap(s.b.get()); };
    // A failed allocation has to leave the page exactly as it was, with its region still attached;
    // a half-despeckled page is not accepted here.
    alloc_failure_sweep(setup, call, [](State& s, int) {
        EXPECT_EQ(picture_of(s.b), s.pic);
        EXPECT_TRUE(BitmapHasRegion(s.b.get()));
    });
    stop_sweep(setup, call, [](State& s, int k) {
        // Rows before the stop are despeckled (inside the region), rows after it are not.
        Picture done = despeckled(s.pic);
        // Row 11 lies outside the region, so its expected form is the original one even in a
        // finished run.
        done[11] = s.pic[11];
        const Picture got = picture_of(s.b);
        bool later = false;
        for (int y = 0; y < 12; ++y) {
            // The first row that is not in its despeckled form marks the stop, and from there on
            // every row must be original. A row that looks the same in both forms passes either
            // way and does not move the mark.
            if (got[y] != done[y]) later = true;
            EXPECT_EQ(got[y], later ? s.pic[y] : done[y]) << "row " << y << ", stop " << k;
        }
    });
}

// ---------------------------------------------------------------------------------------
// Median path

// The rule sample by sample on values delivered as `bits`-bit samples (12-bit data as its
// value shifted to the top of 16 bits).
std::vector<uint64_t> median_reference(const std::vector<uint64_t>& v, int w, int h, int components, int sampleBits,
                                       int shift) {
    // A sample is replaced when it lies more than this from its median. 12-bit and 16-bit samples
    // are compared on the 16-bit scale, where the limit is 128 * 257 = 32896.
    const int64_t limit = sampleBits == 8 ? 128 : 32896;
    const uint64_t mask = (uint64_t{1} << sampleBits) - 1;
    auto sample = [&](int x, int y, int c) {
        const uint64_t px = v[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
        return static_cast<int64_t>(((px >> (c * sampleBits)) & mask) << shift);
    };
    std::vector<uint64_t> out = v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A fourth stored component (32 and 64 bits) is not a sample and stays.
            const int sampleWidth = components * sampleBits;
            const uint64_t own = v[static_cast<size_t>(y) * w + x];
            // Keeps the bits above the samples, such as the fourth byte of a 32-bit pixel. The
            // test on 64 is needed because shifting a 64-bit value by its full width is undefined.
            uint64_t px = sampleWidth < 64 ? own & ~((uint64_t{1} << sampleWidth) - 1) : 0;
            for (int c = 0; c < components; ++c) {
                std::vector<int64_t> nine;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) nine.push_back(sample(x + dx, y + dy, c));
                std::sort(nine.begin(), nine.end());
                // The nine sorted values include the sample itself, so index 4 is the median. For
                // 255 among zeros the median is 0 and 255 is over the limit, so 0 is taken; 128 is
                // exactly at the limit and stays.
                const int64_t s = sample(x, y, c), m = nine[4];
                const int64_t o = std::abs(s - m) <= limit ? s : m;
                // The result is one of the nine shifted samples, so its low `shift` bits are zero
                // and shifting back loses nothing.
                px |= static_cast<uint64_t>(o >> shift) << (c * sampleBits);
            }
            out[static_cast<size_t>(y) * w + x] = px;
        }
    return out;
}

class DespeckleMedian : public MemoryKindTest {};
QIMG_MEMORY_KINDS(DespeckleMedian);

TEST_P(DespeckleMedian, EightBitSpikes) {
    TestBitmap b(shape(5, 5, 8));
    b.fill({0});
    b.set(1, 1, 255);  // far from its median 0: replaced
    b.set(3, 3, 128);  // exactly 128 away: kept
    ASSERT_EQ(Q_DespeckleBitmap(b.get()), SUCCESS);
    EXPECT_EQ(b.at(1, 1), 0u);
    EXPECT_EQ(b.at(3, 3), 128u);
}

TEST_P(DespeckleMedian, AgreesWithSortedNeighbourhoodsAtEveryDepth) {
    on_both_paths([&] {
        struct Depth {
            int bits, order, components, sampleBits, shift;
        };
        // The 32-bit and 64-bit entries name 3 components although 4 are stored, because the
        // fourth is to stay as it is. Only 12-bit data has a shift, which moves it to the top of
        // 16 bits.
        const Depth depths[] = {{8, ORDER_GRAY, 1, 8, 0},  {12, ORDER_GRAY, 1, 12, 4}, {16, ORDER_GRAY, 1, 16, 0},
                                {24, ORDER_BGR, 3, 8, 0},  {48, ORDER_BGR, 3, 16, 0}, {32, ORDER_BGR, 3, 8, 0},
                                {64, ORDER_BGR, 3, 16, 0}};
        uint64_t seed = 3;
        for (const Depth& d : depths)
            for (int w : {1, 2, 9, 70}) {  // 70: rows of several vectors and a tail
                const int h = w >= 9 ? 7 : 3;
                TestBitmap b(shape(w, h, d.bits, d.order));
                Rng rng(seed++);
                std::vector<uint64_t> v;
                const uint64_t mask = (uint64_t{1} << d.sampleBits) - 1;
                for (int i = 0; i < w * h; ++i) {
                    uint64_t px = 0;
                    for (int c = 0; c < d.components; ++c) {
                        // Mostly a flat level with spikes, so both outcomes occur.
                        const uint64_t level = rng.uniform(0, 9) < 7 ? mask / 3 : (rng.next() & mask);
                        px |= level << (c * d.sampleBits);
                    }
                    // The fourth component gets random bits, so filtering or clearing it would
                    // show in the comparison.
                    if (d.bits == 32 || d.bits == 64) px |= (rng.next() & mask) << (3 * d.sampleBits);
                    v.push_back(px);
                }
                b.fill(v);
                ASSERT_EQ(Q_DespeckleBitmap(b.get()), SUCCESS);
                EXPECT_EQ(b.values(), median_reference(v, w, h, d.components, d.sampleBits, d.shift))
                    << d.bits << " bits, width " << w;
            }
    });
}

TEST_P(DespeckleMedian, RegionLimitsTheChanges) {
    TestBitmap b(shape(6, 6, 8));
    b.fill({10});
    b.set(1, 1, 250);
    b.set(4, 4, 250);
    attach_rects(b.get(), {{3, 3, 6, 6}});
    ASSERT_EQ(Q_DespeckleBitmap(b.get()), SUCCESS);
    EXPECT_EQ(b.at(1, 1), 250u) << "outside the region";
    EXPECT_EQ(b.at(4, 4), 10u);
}

TEST_P(DespeckleMedian, SignedDataComesBackSigned) {
    TestBitmap b(shape(4, 4, 16));
    b->Flags |= BITMAP_SIGNED;
    b->MinVal = -32768;
    b->MaxVal = 32767;
    // On the unsigned scale -20000 is 12768, 20000 is 52768 and 10000 is 42768, which gives the
    // distances 40000 and 30000 around the limit of 32896. Comparing the raw bit patterns instead
    // would give 25536 and 35536 and so swap the two outcomes.
    b.fill({twos(-20000, 16)});
    b.set(2, 1, twos(20000, 16));  // 40000 above its median in unsigned order
    b.set(1, 2, twos(10000, 16));  // 30000 above: kept
    ASSERT_EQ(Q_DespeckleBitmap(b.get()), SUCCESS);
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    EXPECT_EQ(b.at(2, 1), twos(-20000, 16));
    EXPECT_EQ(b.at(1, 2), twos(10000, 16));
    EXPECT_EQ(b.at(0, 0), twos(-20000, 16));
}

TEST_P(DespeckleMedian, ReportsNoProgress) {
    TestBitmap b(shape(8, 8, 8));
    StopProbe probe;
    probe.stopAt = 1;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    EXPECT_EQ(Q_DespeckleBitmap(b.get()), SUCCESS);
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(probe.reports, 0);
}

TEST_P(DespeckleMedian, AllocationFailureSweep) {
    for (bool isSigned : {false, true}) {
        struct State {
            TestBitmap b;
            std::vector<uint64_t> before;
            explicit State(const Shape& s) : b(s) {}
        };
        const Shape s = shape(9, 6, isSigned ? 16 : 8);
        auto setup = [s, isSigned] {
            auto st = std::make_unique<State>(s);
            st->b.fill(ramp(7, 0, isSigned ? 9000 : 37, s.bitsPerPixel));
            if (isSigned) st->b->Flags |= BITMAP_SIGNED;
            attach_rects(st->b.get(), {{1, 1, 8, 5}});
            st->before = st->b.values();
            return st;
        };
        auto call = [](State& st) { return Q_DespeckleBitmap(st.b.get()); };
        // A run without failures supplies the finished values, in signed form for the signed case,
        // for comparison inside the sweep.
        std::vector<uint64_t> done;
        {
            auto st = setup();
            ASSERT_EQ(call(*st), SUCCESS);
            done = st->b.values();
        }
        alloc_failure_sweep(setup, call, [&](State& st, int k) {
            // Unsigned data, and signed data that still carries its flag, must be untouched after
            // a failure. Signed data without the flag is the one case in which finished work may
            // remain.
            if (!isSigned || (st.b->Flags & BITMAP_SIGNED)) {
                EXPECT_EQ(st.b.values(), st.before) << "allocation " << k;
            } else {
                // The conversion back failed after the work: the result in unsigned form.
                std::vector<uint64_t> unsignedDone;
                // Adding 32768 modulo 65536 turns a signed pattern into its unsigned form: -1 is
                // stored as 65535 and becomes 32767.
                for (uint64_t v : done) unsignedDone.push_back((v + 32768) & 0xFFFF);
                EXPECT_EQ(st.b.values(), unsignedDone) << "allocation " << k;
            }
            EXPECT_TRUE(BitmapHasRegion(st.b.get()));
        });
    }
}

TEST(DespeckleChecks, InOrder) {
    EXPECT_EQ(Q_DespeckleBitmap(nullptr), ERR_NO_BITMAP);
    TestBitmap none;  // a record without pixel data
    // The size is made wrong on purpose, so ERR_NO_BITMAP can come out only if the missing pixels
    // are noticed first.
    none->StructSize = sizeof(BitmapHandle) + 1;
    EXPECT_EQ(Q_DespeckleBitmap(none.get()), ERR_NO_BITMAP) << "presence comes before the record size";
    none->StructSize = sizeof(BitmapHandle);

    TestBitmap b(Shape{4, 4, 8});
    // Both sizes next to the right one are tried. Each record also has an unsupported order and
    // depth, so the expected code shows that the size is checked before them.
    for (uint32_t size : {uint32_t{sizeof(BitmapHandle) - 1}, uint32_t{sizeof(BitmapHandle) + 1}}) {
        BitmapHandle copy = *b;
        copy.StructSize = size;
        copy.Order = ORDER_GRAY;
        copy.BitsPerPixel = 32;
        EXPECT_EQ(Q_DespeckleBitmap(&copy), ERR_WRONG_STRUCT_SIZE);
    }
    BitmapHandle wide = *b;
    wide.BitsPerPixel = 32;
    wide.Order = ORDER_GRAY;
    EXPECT_EQ(Q_DespeckleBitmap(&wide), ERR_DATA_ORDER_NOT_SUPPORTED);

    TestBitmap nibbles(Shape{4, 4, 4, ORDER_BGR});
    EXPECT_EQ(Q_DespeckleBitmap(nibbles.get()), ERR_INVALID_BITS_PER_PIXEL);
}

}  // namespace
}  // namespace qimg::test
