// SPDX-License-Identifier: Apache-2.0
// The hand-over of the removed area, the same contract for every removal export that collects
// its changes (line, border, hole-punch, dot and staple removal, inverted text, smoothing):
// with flag 0x02 the caller receives a region object and deletes it with DeleteObject; with
// 0x02 | 0x04 it receives a record copy of the bitmap (the same pixel data) whose attached
// region is the area, frees that region with FreeBitmapRegion and never frees the copy.
// Either way the area is exactly the pixels the call changed, and once the caller has freed
// it nothing is left live. A failure hands nothing; a stop hands either nothing or, where
// the export documents it, the area of what was changed before the stop, never a part of it.
// Every palette order with every memory kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "qimg/cleanup.h"
#include "qimg/objects.h"
#include "qimg/retouch.h"
#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

constexpr uint32_t kCollect = 0x02, kAsBitmap = 0x04;

// What the caller holds after a call: its two slots.
struct Slots {
    HRGN region = nullptr;
    BitmapHandle changes{};
    uint32_t changesSize = sizeof(BitmapHandle);
};

// How an export meets the contract.
enum class OnStop {
    Nothing,      // a stop hands nothing (what was changed before it stays changed)
    WhatWasDone,  // a stop hands the area changed before it
    WhatChanged,  // a stop hands the area changed before it when there is one, else nothing
};

struct Removal {
    const char* name;
    Picture page;
    // Calls the export on the page with `flags` (0x02 or 0x06) added to its options; the
    // export's ChangesRegion, ChangesBitmap and ChangesBitmapStructSize are the slots'.
    std::function<int(BitmapHandle*, uint32_t flags, Slots&)> call;
    OnStop onStop;
    int result = SUCCESS;  // what a complete call answers
};

Picture framed_band() {
    Picture p = blank(40, 12);
    draw(p, 0, 0, 2, 11);    // a black band down the left edge
    draw(p, 15, 4, 22, 7);   // and a block of print, not touching it
    return p;
}

Picture three_discs() {
    Picture p = blank(80, 120);
    for (int top : {10, 50, 90})
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 10; ++i) {
                const double dx = i + 0.5 - 5, dy = j + 0.5 - 5;
                if (dx * dx + dy * dy <= 25) p[top + j][3 + i] = '#';
            }
    draw(p, 40, 20, 70, 30);  // print beyond the left quarter
    return p;
}

Picture white_on_black() {
    Picture p = blank(40, 16);
    draw(p, 5, 3, 28, 10);
    for (int x = 8; x < 26; x += 5)
        for (int y = 5; y < 9; ++y) p[y][x] = p[y][x + 1] = '.';
    return p;
}

Picture bump_and_nick() {
    Picture p = blank(20, 12);
    draw(p, 2, 3, 17, 9);
    p[2][5] = '#';
    p[9][11] = '.';
    return p;
}

const std::vector<Removal>& removals() {
    static const std::vector<Removal> table = {
        {"line removal",
         [] {
             Picture p = blank(60, 8);
             draw(p, 5, 3, 54, 3);
             draw(p, 20, 5, 22, 7);
             return p;
         }(),
         [](BitmapHandle* b, uint32_t flags, Slots& s) {
             LineRemoveOptions o{};
             o.StructSize = sizeof o;
             o.Flags = flags;
             o.MinLineLength = 30;
             o.MaxLineWidth = 2;
             o.WallHeight = 5;
             o.MaxWallPercent = 10;
             o.RemoveType = LINE_HORIZONTAL;
             o.ChangesBitmap = &s.changes;
             o.ChangesBitmapStructSize = s.changesSize;
             const int rc = Q_LineRemoveBitmap(b, &o, nullptr, nullptr);
             s.region = o.ChangesRegion;
             return rc;
         },
         OnStop::WhatChanged},
        {"border removal", framed_band(),
         [](BitmapHandle* b, uint32_t flags, Slots& s) {
             BorderRemoveOptions o{};
             o.StructSize = sizeof o;
             o.Flags = flags | BORDER_USE_VARIANCE;
             o.BorderToRemove = BORDER_LEFT;
             o.BorderPercent = 20;
             o.WhiteNoiseLength = 3;
             o.Variance = 3;
             o.ChangesBitmap = &s.changes;
             o.ChangesBitmapStructSize = s.changesSize;
             const int rc = Q_BorderRemoveBitmap(b, &o, nullptr, nullptr);
             s.region = o.ChangesRegion;
             return rc;
         },
         OnStop::WhatChanged},
        {"hole-punch removal", three_discs(),
         [](BitmapHandle* b, uint32_t flags, Slots& s) {
             HolePunchOptions o{};
             o.StructSize = sizeof o;
             o.Flags = flags | HOLEPUNCH_USE_SIZE;
             o.MinHoleWidth = o.MinHoleHeight = 6;
             o.MaxHoleWidth = o.MaxHoleHeight = 14;
             o.ChangesBitmap = &s.changes;
             o.ChangesBitmapStructSize = s.changesSize;
             const int rc = Q_HolePunchRemoveBitmap(b, &o, nullptr, nullptr);
             s.region = o.ChangesRegion;
             return rc;
         },
         // The status reports come from the search, before any hole is removed.
         OnStop::Nothing},
        {"dot removal", {"............", ".#....##....", "......##..#.", "...#........", "..........##"},
         [](BitmapHandle* b, uint32_t flags, Slots& s) {
             DotRemoveOptions o{};
             o.StructSize = sizeof o;
             o.Flags = flags;
             o.MinWidth = o.MinHeight = 1;
             o.MaxWidth = o.MaxHeight = 2;
             o.ChangesBitmap = &s.changes;
             o.ChangesBitmapStructSize = s.changesSize;
             const int rc = Q_DotRemoveBitmap(b, &o, nullptr, nullptr);
             s.region = o.ChangesRegion;
             return rc;
         },
         OnStop::WhatWasDone},
        {"inverted text", white_on_black(),
         [](BitmapHandle* b, uint32_t flags, Slots& s) {
             InvertedTextOptions o{};
             o.StructSize = sizeof o;
             o.Flags = flags;
             o.MinInvertWidth = 10;
             o.MinInvertHeight = 5;
             o.MinBlackPercent = 60;
             o.MaxBlackPercent = 95;
             o.ChangesBitmap = &s.changes;
             o.ChangesBitmapStructSize = s.changesSize;
             const int rc = Q_InvertedTextBitmap(b, &o, nullptr, nullptr);
             s.region = o.ChangesRegion;
             return rc;
         },
         OnStop::WhatWasDone},
        {"smoothing", bump_and_nick(),
         [](BitmapHandle* b, uint32_t flags, Slots& s) {
             SmoothOptions o{};
             o.StructSize = sizeof o;
             o.Flags = flags;
             o.Length = 1;
             o.ChangesBitmap = &s.changes;
             o.ChangesBitmapStructSize = s.changesSize;
             const int rc = Q_SmoothBitmap(b, &o, nullptr, nullptr);
             s.region = o.ChangesRegion;
             return rc;
         },
         OnStop::Nothing},
        {"staple removal", {"....", ".##.", "...."},
         [](BitmapHandle* b, uint32_t flags, Slots& s) {
             StapleOptions o{};
             o.StructSize = sizeof o;
             o.Flags = flags;
             o.ChangesBitmap = &s.changes;
             o.ChangesBitmapStructSize = s.changesSize;
             const int rc = Q_StapleRemoveBitmap(b, &o, nullptr, nullptr);
             s.region = o.ChangesRegion;
             return rc;
         },
         OnStop::Nothing, ERR_NOT_IMPLEMENTED},
    };
    return table;
}

// '#' where two pictures differ.
Picture changed(const Picture& before, const Picture& after) {
    Picture out = blank(static_cast<int>(before[0].size()), static_cast<int>(before.size()));
    for (size_t y = 0; y < before.size(); ++y)
        for (size_t x = 0; x < before[y].size(); ++x)
            if (before[y][x] != after[y][x]) out[y][x] = '#';
    return out;
}

struct Call {
    TestBitmap b;
    Slots slots;
};

std::unique_ptr<Call> prepare(const Removal& r, const BinaryKind& kind) {
    auto run = std::make_unique<Call>();
    make_picture(run->b, r.page, kind);
    return run;
}

// Nothing handed: no region, and the ChangesBitmap record not filled (a StructSize of 168
// stamped on it is allowed: border removal and smoothing do that before copying).
void expect_nothing_handed(const Call& run) {
    EXPECT_EQ(run.slots.region, nullptr);
    EXPECT_EQ(run.slots.changes.Region, nullptr);
    EXPECT_EQ(run.slots.changes.Data, nullptr);
    EXPECT_EQ(run.slots.changes.Width, 0);
}

// Checks what was handed against the pixels the call changed, frees it with the documented
// call, and checks that nothing is left live.
void expect_handed_and_free(Call& run, uint32_t flags, const Picture& before, const KernelCounters& start) {
    const Picture area = changed(before, picture_of(run.b));
    const int w = static_cast<int>(before[0].size()), h = static_cast<int>(before.size());
    if (flags & kAsBitmap) {
        EXPECT_EQ(run.slots.region, nullptr) << "ChangesRegion is not written";
        ASSERT_NE(run.slots.changes.Region, nullptr);
        EXPECT_EQ(run.slots.changes.StructSize, sizeof(BitmapHandle));
        EXPECT_EQ(run.slots.changes.Data, run.b->Data) << "a record copy shares the pixel data";
        EXPECT_EQ(run.slots.changes.Palette, run.b->Palette);
        EXPECT_EQ(run.slots.changes.Width, w);
        EXPECT_EQ(run.slots.changes.Height, h);
        EXPECT_EQ(region_picture(run.slots.changes), area) << show(region_picture(run.slots.changes)) << show(area);
        EXPECT_EQ(run.b->Region, nullptr) << "the bitmap keeps its own region";
        EXPECT_EQ(FreeBitmapRegion(&run.slots.changes), SUCCESS);
    } else {
        ASSERT_NE(run.slots.region, nullptr);
        EXPECT_EQ(region_picture(run.slots.region, w, h), area) << show(region_picture(run.slots.region, w, h))
                                                                 << show(area);
        EXPECT_EQ(run.slots.changes.Region, nullptr);
        EXPECT_TRUE(DeleteObject(run.slots.region));
        run.slots.region = nullptr;
    }
    EXPECT_TRUE(same(start, counters())) << "left live after the caller freed the area";
}

class ChangesHandOver : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, ChangesHandOver, all_binary_kinds(),
                         [](const auto& info) { return kind_name(info.param); });

TEST_P(ChangesHandOver, CallerReceivesExactlyTheChangedAreaAndFreesIt) {
    for (const Removal& r : removals())
        for (uint32_t flags : {kCollect, kCollect | kAsBitmap}) {
            SCOPED_TRACE(testing::Message() << r.name << ", flags " << flags);
            auto run = prepare(r, GetParam());
            const KernelCounters start = counters();
            ASSERT_EQ(r.call(run->b.get(), flags, run->slots), r.result);
            if (r.result != SUCCESS) {
                EXPECT_EQ(picture_of(run->b), r.page);
                expect_nothing_handed(*run);
                EXPECT_TRUE(same(start, counters()));
                continue;
            }
            ASSERT_NE(picture_of(run->b), r.page) << "the fixture changes nothing";
            expect_handed_and_free(*run, flags, r.page, start);
        }
}

TEST_P(ChangesHandOver, ARecordCopyThatCannotBeMadeHandsNothing) {
    for (const Removal& r : removals()) {
        if (r.result != SUCCESS) continue;
        SCOPED_TRACE(r.name);
        auto run = prepare(r, GetParam());
        run->slots.changesSize = sizeof(BitmapHandle) - 1;
        const KernelCounters start = counters();
        EXPECT_EQ(r.call(run->b.get(), kCollect | kAsBitmap, run->slots), ERR_WRONG_STRUCT_SIZE);
        expect_nothing_handed(*run);
        EXPECT_TRUE(same(start, counters()));
    }
}

TEST_P(ChangesHandOver, AFailedAllocationHandsNothing) {
    for (const Removal& r : removals()) {
        if (r.result != SUCCESS) continue;
        for (uint32_t flags : {kCollect, kCollect | kAsBitmap}) {
            SCOPED_TRACE(testing::Message() << r.name << ", flags " << flags);
            alloc_failure_sweep([&] { return prepare(r, GetParam()); },
                                [&](Call& run) {
                                    const KernelCounters start = counters();
                                    const int rc = r.call(run.b.get(), flags, run.slots);
                                    if (rc == SUCCESS) expect_handed_and_free(run, flags, r.page, start);
                                    return rc;
                                },
                                [](Call& run, int) { expect_nothing_handed(run); });
        }
    }
}

TEST_P(ChangesHandOver, AStopHandsNothingOrTheWholeAreaOfWhatWasDone) {
    for (const Removal& r : removals()) {
        if (r.result != SUCCESS) continue;
        for (uint32_t flags : {kCollect, kCollect | kAsBitmap}) {
            SCOPED_TRACE(testing::Message() << r.name << ", flags " << flags);
            int stops = 0;
            for (int k = 1;; ++k) {
                auto run = prepare(r, GetParam());
                const KernelCounters start = counters();
                StopProbe probe;
                probe.stopAt = k;
                SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
                const int rc = r.call(run->b.get(), flags, run->slots);
                SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
                if (probe.reports < k) {
                    ASSERT_EQ(rc, SUCCESS);
                    expect_handed_and_free(*run, flags, r.page, start);
                    break;
                }
                ASSERT_EQ(rc, kStopCode) << "stopped at report " << k;
                ++stops;
                if (r.onStop == OnStop::Nothing || (r.onStop == OnStop::WhatChanged && picture_of(run->b) == r.page)) {
                    expect_nothing_handed(*run);
                    EXPECT_TRUE(same(start, counters())) << "stopped at report " << k;
                } else {
                    expect_handed_and_free(*run, flags, r.page, start);
                }
                if (testing::Test::HasFailure()) return;
            }
            EXPECT_GT(stops, 0) << "the export never reports progress";
        }
    }
}

}  // namespace
}  // namespace qimg::test
