// SPDX-License-Identifier: Apache-2.0
// Smoothing: bumps and nicks along rows and columns, Length, blocking of touching
// candidates, the order of treatment, callbacks, collected changes, the region, argument
// checks and the failure sweeps; every palette order with every memory kind.
#include <gtest/gtest.h>

#include <functional>

#include "qimg/retouch.h"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"
#include "platform/kernel/fault_injection.h"

namespace qimg::test {
namespace {

// '#' where the two pictures differ.
Picture differences(const Picture& a, const Picture& b) {
    // The size comes from the first row of `a`, so `a` must not be empty and `b` must be at least
    // as large. The mark is the same whichever way a pixel changed.
    Picture out = blank(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
    for (size_t y = 0; y < a.size(); ++y)
        for (size_t x = 0; x < a[y].size(); ++x)
            if (a[y][x] != b[y][x]) out[y][x] = '#';
    return out;
}

// The record starts zeroed, so `ChangesRegion` is null until a call fills it, and several tests
// rely on that. `StructSize` must be exact, because the call rejects any other value.
SmoothOptions smooth_options(uint32_t flags = 0, int length = 1) {
    SmoothOptions o{};
    o.StructSize = sizeof o;
    o.Flags = flags;
    o.Length = length;
    return o;
}

// One callback call, with the members in the order of the callback's arguments so that a braced
// list can fill it. The defaulted comparison lets whole vectors be compared with the expected
// reports.
struct Seen {
    int type, row, column, length, vertical;
    bool operator==(const Seen&) const = default;
};
// Used in failure messages. Any type other than `SMOOTH_BUMP` prints as a nick.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << (s.type == SMOOTH_BUMP ? "bump" : "nick") << " at " << s.row << ", " << s.column << " len "
              << s.length << (s.vertical ? " vertical" : "") << "}";
}

// Travels through the call as the `user` pointer, which the static function casts back. The
// default answer of 1 lets each candidate be smoothed; tests replace `answer` to leave a candidate
// (2), end its row (above 2) or stop the call (0).
struct Recorder {
    std::vector<Seen> seen;
    std::function<int(const Seen&)> answer = [](const Seen&) { return 1; };
    static int callback(int type, int row, int column, int length, int vertical, void* user) {
        auto* r = static_cast<Recorder*>(user);
        // The candidate is stored before the answer is asked for, so one that is answered with a
        // stop still counts as seen.
        r->seen.push_back({type, row, column, length, vertical});
        return r->answer(r->seen.back());
    }
};

// A black rectangle with a one-pixel bump on its top edge and a one-pixel notch in its
// bottom edge.
Picture bump_and_notch() {
    // `draw` takes inclusive corners: the rectangle covers columns 2 to 11 and rows 4 to 8. The
    // bump at row 3 therefore sits just above it, and the notch at row 8 lies in its last row.
    Picture p = blank(14, 12);
    draw(p, 2, 4, 11, 8);
    p[3][5] = '#';  // bump
    p[8][8] = '.';  // notch
    return p;
}

// Must keep the size and corners of `bump_and_notch`, since it serves as the expected result of
// smoothing that picture.
Picture plain_rectangle() {
    Picture p = blank(14, 12);
    draw(p, 2, 4, 11, 8);
    return p;
}

class Smooth : public testing::TestWithParam<BinaryKind> {
protected:
    // Builds a fresh bitmap for each call, so calls in one test do not build on each other's
    // pixels. `after` is filled whatever the result, which lets a stopped call be checked too. A
    // region returned in `o` is left to the caller to delete.
    int run(const Picture& pic, SmoothOptions* o, Picture* after, Recorder* rec = nullptr) {
        TestBitmap b;
        make_picture(b, pic, GetParam());
        const int rc = Q_SmoothBitmap(b.get(), o, rec ? &Recorder::callback : nullptr, rec);
        *after = picture_of(b);
        return rc;
    }
};
INSTANTIATE_TEST_SUITE_P(Kinds, Smooth, all_binary_kinds(), [](const auto& info) { return kind_name(info.param); });

TEST_P(Smooth, OnePixelBumpAndNotchAreSmoothedAndCollected) {
    const Picture pic = bump_and_notch();
    SmoothOptions o = smooth_options(SMOOTH_COLLECT_CHANGES);
    Picture after;
    ASSERT_EQ(run(pic, &o, &after), SUCCESS);
    EXPECT_EQ(after, plain_rectangle()) << show(after);
    ASSERT_NE(o.ChangesRegion, nullptr);
    // The region holds changes in both directions: the pixel at row 3, column 5 that turned white
    // and the one at row 8, column 8 that turned black.
    EXPECT_EQ(region_picture(o.ChangesRegion, 14, 12), differences(pic, after));
    DeleteObject(o.ChangesRegion);
}

TEST_P(Smooth, ReportsTheSameTypesInBothPaletteOrders) {
    Recorder rec;
    SmoothOptions o = smooth_options();
    Picture after;
    ASSERT_EQ(run(bump_and_notch(), &o, &after, &rec), SUCCESS);
    // Which pass meets each edge first depends on the palette order; what is reported does not.
    const std::vector<Seen> expect = {{SMOOTH_BUMP, 3, 5, 1, 0}, {SMOOTH_NICK, 8, 8, 1, 0}};
    // The size has to be settled first: `is_permutation` with three iterators assumes that the
    // second range is as long as the first, and the message reads two elements.
    ASSERT_EQ(rec.seen.size(), 2u);
    EXPECT_TRUE(std::is_permutation(rec.seen.begin(), rec.seen.end(), expect.begin())) << rec.seen[0] << rec.seen[1];
}

TEST_P(Smooth, RunsLongerThanLengthStay) {
    Picture pic = plain_rectangle();
    pic[3][5] = pic[3][6] = '#';  // a bump two pixels long
    SmoothOptions o = smooth_options(0, 1);
    Picture after;
    ASSERT_EQ(run(pic, &o, &after), SUCCESS);
    EXPECT_EQ(after, pic);
    // The limit is inclusive: the run at columns 5 and 6 is two pixels long, so it stays with a
    // Length of 1 and goes with a Length of 2.
    o.Length = 2;
    ASSERT_EQ(run(pic, &o, &after), SUCCESS);
    EXPECT_EQ(after, plain_rectangle());
}

TEST_P(Smooth, BumpsOnSidesAreFoundAlongTheColumns) {
    Picture pic = blank(12, 14);
    draw(pic, 4, 2, 9, 10);
    pic[5][3] = '#';    // a bump on the left side
    pic[7][9] = '.';    // a notch in the right side
    Recorder rec;
    SmoothOptions o = smooth_options();
    Picture after;
    ASSERT_EQ(run(pic, &o, &after, &rec), SUCCESS);
    Picture expect = blank(12, 14);
    draw(expect, 4, 2, 9, 10);
    EXPECT_EQ(after, expect);
    ASSERT_EQ(rec.seen.size(), 2u);
    // Both are reported with the vertical flag set and a length of 1 counted down the column.
    // Along its row, the pixel at column 3 is only the end of a black run of seven (3 to 9), too
    // long for a Length of 1.
    const std::vector<Seen> both = {{SMOOTH_BUMP, 5, 3, 1, 1}, {SMOOTH_NICK, 7, 9, 1, 1}};
    EXPECT_TRUE(std::is_permutation(rec.seen.begin(), rec.seen.end(), both.begin())) << rec.seen[0] << rec.seen[1];
}

// A top edge row with a bump directly beside a nick.
Picture bump_beside_nick() {
    // With a Length of 1, row 2 offers two touching candidates, the bump at column 5 and the nick
    // at column 6. The ledge at columns 7 and 8 is too long to be one.
    Picture p = blank(14, 6);
    draw(p, 2, 3, 11, 5);
    p[2][5] = '#';  // bump
    p[2][7] = p[2][8] = '#';  // a two-pixel ledge: the white pixel 6 between is a nick
    return p;
}

TEST_P(Smooth, TouchingCandidateIsBlockedAndNotReported) {
    Recorder rec;
    SmoothOptions o = smooth_options();
    Picture after;
    ASSERT_EQ(run(bump_beside_nick(), &o, &after, &rec), SUCCESS);
    std::vector<Seen> row2;
    // Only the pass along the rows is compared here, so reports from the columns or from other
    // rows cannot disturb the expected order.
    for (const Seen& s : rec.seen)
        if (!s.vertical && s.row == 2) row2.push_back(s);
    // Equal lengths: the one found later is treated first.
    EXPECT_EQ(row2, (std::vector<Seen>{{SMOOTH_NICK, 2, 6, 1, 0}}));
    // Filling the nick at column 6 joins column 5 to the ledge, giving black from 5 to 8. The bump
    // at 5 survives because it touches the pixel just treated.
    EXPECT_EQ(after[2], ".....####.....");
}

TEST_P(Smooth, DontModifyCollectsWithoutBlocking) {
    Recorder rec;
    SmoothOptions o = smooth_options(SMOOTH_COLLECT_CHANGES | SMOOTH_DONT_MODIFY);
    const Picture pic = bump_beside_nick();
    Picture after;
    ASSERT_EQ(run(pic, &o, &after, &rec), SUCCESS);
    EXPECT_EQ(after, pic);
    // Both touching candidates are collected, although a modifying run would treat only the nick
    // at column 6 and block the bump at column 5.
    Picture expect = blank(14, 6);
    expect[2][5] = expect[2][6] = '#';
    EXPECT_EQ(region_picture(o.ChangesRegion, 14, 6), expect);
    DeleteObject(o.ChangesRegion);
}

TEST_P(Smooth, LongestFirstChangesTheOrder) {
    Picture pic = blank(16, 6);
    draw(pic, 1, 3, 14, 5);
    pic[2][3] = '#';                 // bump of 1
    pic[2][7] = pic[2][8] = '#';     // bump of 2
    pic[2][11] = '#';                // bump of 1
    for (uint32_t flags : {uint32_t{0}, uint32_t{SMOOTH_LONGEST_FIRST}}) {
        Recorder rec;
        // Leaving every candidate keeps blocking out of the picture. Columns 7 to 8, 9 to 10 and
        // 11 touch one another, so a treated one would hide its neighbours and the full order
        // could not be seen.
        rec.answer = [](const Seen&) { return 2; };
        SmoothOptions o = smooth_options(flags, 2);
        Picture after;
        ASSERT_EQ(run(pic, &o, &after, &rec), SUCCESS);
        EXPECT_EQ(after, pic) << "answer 2 leaves every candidate";
        std::vector<int> columns;
        // The white gap at columns 4 to 6 is three pixels long, over the Length of 2, so it yields
        // no candidate and four columns are expected.
        for (const Seen& s : rec.seen)
            if (!s.vertical && s.row == 2) columns.push_back(s.column);
        // Candidates: bumps at 3 and 11 (length 1), the bump at 7 and the nick at 9 between
        // it and 11 (length 2); among equal lengths the one found later comes first.
        EXPECT_EQ(columns, flags ? std::vector<int>({9, 7, 11, 3}) : std::vector<int>({11, 3, 9, 7}));
    }
}

TEST_P(Smooth, CallbackStopsOrEndsARow) {
    Picture after;
    {
        Recorder rec;
        rec.answer = [](const Seen&) { return 0; };
        SmoothOptions o = smooth_options(SMOOTH_COLLECT_CHANGES);
        // A stop shows up as a result of 0. The candidate that was asked about stays as it was,
        // and no region is handed out even though collecting was requested.
        EXPECT_EQ(run(bump_and_notch(), &o, &after, &rec), 0);
        EXPECT_EQ(rec.seen.size(), 1u);
        EXPECT_EQ(after, bump_and_notch());
        EXPECT_EQ(o.ChangesRegion, nullptr);
    }
    {
        // An answer above 2 ends the treatment of its row only.
        Recorder rec;
        // Ending the bump's row keeps the bump itself, while the nick in row 8 is still filled.
        // This tells an answer of 3 from a stop.
        rec.answer = [](const Seen& s) { return s.type == SMOOTH_BUMP ? 3 : 1; };
        SmoothOptions o = smooth_options();
        EXPECT_EQ(run(bump_and_notch(), &o, &after, &rec), SUCCESS);
        Picture expect = plain_rectangle();
        expect[3][5] = '#';
        EXPECT_EQ(after, expect);
    }
}

TEST_P(Smooth, ChangesAsBitmapSharesThePixels) {
    TestBitmap b;
    make_picture(b, bump_and_notch(), GetParam());
    BitmapHandle changes{};
    SmoothOptions o = smooth_options(SMOOTH_COLLECT_CHANGES | SMOOTH_CHANGES_AS_BITMAP);
    // The caller supplies the record and its size; the call rejects the as-bitmap flag when the
    // record is missing.
    o.ChangesBitmap = &changes;
    o.ChangesBitmapStructSize = sizeof changes;
    ASSERT_EQ(Q_SmoothBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(o.ChangesRegion, nullptr);
    // The same pointer means that no pixels were copied: `changes` is a second view of the bitmap
    // with a region of its own. So only that region is freed at the end, and the pixels stay with
    // `b`.
    EXPECT_EQ(changes.Data, b->Data);
    EXPECT_EQ(changes.Width, 14);
    const Picture inRegion = region_picture(changes);
    EXPECT_EQ(inRegion, differences(bump_and_notch(), plain_rectangle()));
    EXPECT_FALSE(BitmapHasRegion(b.get()));
    FreeBitmapRegion(&changes);
}

TEST_P(Smooth, RegionLimitsTheWork) {
    Picture pic = blank(20, 12);
    draw(pic, 1, 4, 18, 8);
    pic[3][4] = '#';   // inside the region
    pic[3][15] = '#';  // outside it
    TestBitmap b;
    make_picture(b, pic, GetParam());
    // The right edge is exclusive, so columns 0 to 9 are inside: the bump at column 4 goes and the
    // one at column 15 stays.
    attach_rects(b.get(), {{0, 0, 10, 12}});
    SmoothOptions o = smooth_options();
    ASSERT_EQ(Q_SmoothBitmap(b.get(), &o, nullptr, nullptr), SUCCESS);
    Picture expect = pic;
    expect[3][4] = '.';
    EXPECT_EQ(picture_of(b), expect);
    EXPECT_TRUE(BitmapHasRegion(b.get()));
}

TEST_P(Smooth, FrameOfTheBoundsNeverChanges) {
    // A bump in the first row of the bitmap has no row before it.
    Picture pic = blank(10, 5);
    draw(pic, 0, 1, 9, 4);
    pic[0][4] = '#';
    SmoothOptions o = smooth_options();
    Picture after;
    ASSERT_EQ(run(pic, &o, &after), SUCCESS);
    EXPECT_EQ(after[0], pic[0]);
}

// Most cases spoil more than one thing, so the code that comes back shows which check runs first.
// The wrong record size, for example, is reported although the options are null as well.
TEST(SmoothChecks, InOrder) {
    TestBitmap b;
    make_picture(b, bump_and_notch(), BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL});
    const Picture before = picture_of(b);
    SmoothOptions good = smooth_options();
    EXPECT_EQ(Q_SmoothBitmap(nullptr, &good, nullptr, nullptr), ERR_NO_BITMAP);
    TestBitmap none;
    none->StructSize = 0;
    EXPECT_EQ(Q_SmoothBitmap(none.get(), nullptr, nullptr, nullptr), ERR_NO_BITMAP);
    none->StructSize = sizeof(BitmapHandle);

    // The options are passed as a reference to the pointer, so that a case can either change the
    // record or replace it with null.
    struct Spoil {
        const char* name;
        std::function<void(BitmapHandle&, SmoothOptions*&)> spoil;
        int expect;
    };
    const Spoil cases[] = {
        {"record size", [](BitmapHandle& h, SmoothOptions*& o) { h.StructSize -= 1; o = nullptr; }, ERR_WRONG_STRUCT_SIZE},
        {"order", [](BitmapHandle& h, SmoothOptions*& o) { h.Order = ORDER_GRAY; h.BitsPerPixel = 32; o = nullptr; }, ERR_DATA_ORDER_NOT_SUPPORTED},
        {"signed", [](BitmapHandle& h, SmoothOptions*& o) { h.Flags |= BITMAP_SIGNED; o = nullptr; }, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"no options", [](BitmapHandle& h, SmoothOptions*& o) { h.Palette[0].rgbRed = 3; o = nullptr; }, ERR_POINTER_NULL},
        {"options size", [](BitmapHandle& h, SmoothOptions*& o) { h.Palette[0].rgbRed = 3; o->StructSize += 1; }, ERR_WRONG_STRUCT_SIZE},
        {"palette", [](BitmapHandle& h, SmoothOptions*& o) { h.Palette[1].rgbGreen = 3; o->Length = 0; h.Height = 2; }, ERR_INVALID_BITS_PER_PIXEL},
        {"height 2", [](BitmapHandle& h, SmoothOptions*& o) { h.Height = 2; o->Length = 0; o->Flags = 0x01; }, SUCCESS},
        {"width 2", [](BitmapHandle& h, SmoothOptions*&) { h.Width = 2; h.BitsPerPixel = 4; }, SUCCESS},
        {"flag 0x01", [](BitmapHandle&, SmoothOptions*& o) { o->Flags = 0x01; }, ERR_INVALID_PARAMETER},
        {"flag 0x08", [](BitmapHandle&, SmoothOptions*& o) { o->Flags = 0x08; }, ERR_INVALID_PARAMETER},
        {"as bitmap alone", [](BitmapHandle&, SmoothOptions*& o) { o->Flags = SMOOTH_CHANGES_AS_BITMAP; }, ERR_INVALID_PARAMETER},
        {"as bitmap without a record", [](BitmapHandle&, SmoothOptions*& o) { o->Flags = SMOOTH_CHANGES_AS_BITMAP | SMOOTH_COLLECT_CHANGES; }, ERR_INVALID_PARAMETER},
        {"length 0", [](BitmapHandle&, SmoothOptions*& o) { o->Length = 0; }, ERR_INVALID_PARAMETER},
        {"4 bits", [](BitmapHandle& h, SmoothOptions*&) { h.BitsPerPixel = 4; }, ERR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Each case spoils its own copy of the record and its own options, so nothing carries over
        // to the next.
        RecordCopy copy(*b);
        SmoothOptions o = smooth_options();
        SmoothOptions* op = &o;
        c.spoil(copy.h, op);
        EXPECT_EQ(Q_SmoothBitmap(&copy.h, op, nullptr, nullptr), c.expect) << c.name;
        // Reads `o` rather than `op`, which some cases have set to null.
        EXPECT_EQ(o.ChangesRegion, nullptr);
    }
    EXPECT_EQ(picture_of(b), before);
    // Taken just before the forced failure, so that equal counters afterwards show that the failed
    // call left nothing allocated. The options carry no flags, so the call allocates even when no
    // changes are collected.
    const KernelCounters start = counters();
    KernelFailAllocation(1);
    EXPECT_EQ(Q_SmoothBitmap(b.get(), &good, nullptr, nullptr), ERR_NO_MEMORY) << "the changes record";
    KernelFailAllocation(0);
    EXPECT_TRUE(same(start, counters()));
}

TEST_P(Smooth, Sweeps) {
    struct State {
        TestBitmap b;
        Picture pic;
        BitmapHandle changes{};
        SmoothOptions o;
        // Changes come back in one of two forms, a bare region or a region inside `changes`, so
        // whichever is present is released.
        ~State() {
            if (o.ChangesRegion) DeleteObject(o.ChangesRegion);
            if (changes.Region) FreeBitmapRegion(&changes);
        }
    };
    const BinaryKind kind = GetParam();
    for (uint32_t extra : {uint32_t{0}, uint32_t{SMOOTH_CHANGES_AS_BITMAP}}) {
        // Every run gets its own state, because a finished or interrupted call alters both the
        // pixels and the options.
        auto setup = [&] {
            auto s = std::make_unique<State>();
            s->pic = blank(20, 16);
            draw(s->pic, 2, 3, 17, 12);
            // One bump and one nick for each direction: the top and bottom edges give work along
            // the rows, the left and right sides along the columns. All four lie inside the
            // region, which leaves out only row 15.
            s->pic[2][5] = '#';
            s->pic[12][9] = '.';
            s->pic[7][1] = '#';
            s->pic[9][17] = '.';
            make_picture(s->b, s->pic, kind);
            attach_rects(s->b.get(), {{0, 0, 20, 15}});
            s->o = smooth_options(SMOOTH_COLLECT_CHANGES | extra);
            s->o.ChangesBitmap = &s->changes;
            s->o.ChangesBitmapStructSize = sizeof s->changes;
            return s;
        };
        auto call = [](State& s) { return Q_SmoothBitmap(s.b.get(), &s.o, nullptr, nullptr); };
        Picture complete;
        {
            auto s = setup();
            ASSERT_EQ(call(*s), SUCCESS);
            complete = picture_of(s->b);
            // If the full run changed nothing, the pixel test in `partial` would hold trivially.
            ASSERT_NE(complete, s->pic);
        }
        // What must hold after an interrupted run: each pixel has either its old value or the one
        // a full run gives it, the bitmap keeps its region, and no changes are handed out in
        // either form.
        auto partial = [&](State& s, int k) {
            const Picture got = picture_of(s.b);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 20; ++x)
                    EXPECT_TRUE(got[y][x] == s.pic[y][x] || got[y][x] == complete[y][x]) << x << ", " << y << ", run " << k;
            EXPECT_TRUE(BitmapHasRegion(s.b.get()));
            EXPECT_EQ(s.o.ChangesRegion, nullptr);
            EXPECT_EQ(s.changes.Region, nullptr);
        };
        // Both sweeps share the same three callables, so a failed allocation and a stop are held
        // to the same conditions.
        alloc_failure_sweep(setup, call, partial);
        stop_sweep(setup, call, partial);
    }
}

}  // namespace
}  // namespace qimg::test
