// SPDX-License-Identifier: Apache-2.0
//
// Q_HolePunchRemoveBitmap: binder holes along one edge of the page.
//
// The object engine collects, in the quarter of the page along the edge, the solid and
// round-ish black objects of hole size (the candidates, each with its region); the engine
// itself changes nothing. The candidates are then ranked by size and cut into groups of
// similar size; the group that is longest and spread widest along the edge, with a count
// within the limits, gives the holes. Each hole is offered to the caller and whitened by
// filling a record copy of the page whose region is the hole.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "binary/turn.hpp"
#include "cleanup/changes_output.hpp"
#include "cleanup/objects.hpp"
#include "cleanup/removal_checks.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/region/hrgn.hpp"
#include "platform/util/object_services.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_rects.hpp"
#include "qimg/objects.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/staple";
// Both the capacity of the candidate list and the highest MaxHoleCount a caller may ask for.
constexpr int kMaxCandidates = 300;

struct Candidate {
    HRGN region;  // tracked, owned by the list until handed on
    RECT bounds;  // stored coordinates
    RECT view;    // the same box on the page as viewed
    int white, black;
};

// The candidates and the record copy the interior test and the whitening go through.
struct HoleSearch {
    // A working copy: defaults are written here and never reach the caller's record.
    HolePunchOptions o;
    GridMap toView;
    BitmapHandle copy{};
    WorkBuffer<Candidate> list;
    int count = 0;
    int failure = SUCCESS;

    // Frees the regions still held in the list on every way out of remove_holes. A slot whose
    // region went to the callback is null by then and is skipped.
    ~HoleSearch() {
        for (int i = 0; i < count; ++i)
            if (list[i].region) DeleteObjectTracked(list[i].region, __LINE__, kModule);
        DeleteRegionData(copy.Region);
    }
};

int check_arguments(const BitmapHandle* bitmap, const HolePunchOptions* options) {
    if (int rc = cleanup::check_removal_bitmap(bitmap); rc != SUCCESS) return rc;
    if (int rc = cleanup::check_options_record(options); rc != SUCCESS) return rc;
    if (int rc = cleanup::check_black_and_white(*bitmap); rc != SUCCESS) return rc;
    const HolePunchOptions& o = *options;
    // Only the two change-collecting bits are passed on, with every bit counted as known, so other
    // unknown flag bits are not rejected here.
    if (int rc = cleanup::check_removal_flags(o.Flags & (HOLEPUNCH_COLLECT_CHANGES | HOLEPUNCH_CHANGES_AS_BITMAP),
                                              ~0u, HOLEPUNCH_COLLECT_CHANGES, HOLEPUNCH_CHANGES_AS_BITMAP,
                                              o.ChangesBitmap);
        rc != SUCCESS)
        return rc;
    // The count limits are read only with HOLEPUNCH_USE_COUNT; otherwise apply_defaults replaces
    // them. A minimum below 2 is refused because a single hole has no spread along the edge to be
    // judged by.
    if ((o.Flags & HOLEPUNCH_USE_COUNT) &&
        (o.MaxHoleCount < 0 || o.MaxHoleCount < o.MinHoleCount || o.MaxHoleCount > kMaxCandidates ||
         o.MinHoleCount < 2))
        return ERR_INVALID_PARAMETER;
    if ((o.Flags & HOLEPUNCH_USE_SIZE) && (o.MaxHoleWidth < o.MinHoleWidth || o.MaxHoleHeight < o.MinHoleHeight))
        return ERR_INVALID_PARAMETER;
    if ((o.Flags & HOLEPUNCH_USE_LOCATION) && (o.Location < HOLEPUNCH_LEFT || o.Location > HOLEPUNCH_BOTTOM))
        return ERR_INVALID_PARAMETER;
    return cleanup::check_resolution(*bitmap, (o.Flags & HOLEPUNCH_USE_DPI) != 0);
}

// The defaults of the working copy of the options; (w, h) is the page as viewed.
void apply_defaults(HolePunchOptions& o, int32_t w, int32_t h) {
    if (!(o.Flags & HOLEPUNCH_USE_LOCATION)) o.Location = HOLEPUNCH_LEFT;
    // Without sizes or DPI the limits follow the shorter side of the page, truncated to whole
    // pixels: a 1700 x 2200 page gives 24 (from 24.99) to 99 (from 99.96).
    if (!(o.Flags & (HOLEPUNCH_USE_SIZE | HOLEPUNCH_USE_DPI))) {
        const double m = std::min(w, h);
        o.MinHoleWidth = o.MinHoleHeight = static_cast<int32_t>(m * 0.0147);
        o.MaxHoleWidth = o.MaxHoleHeight = static_cast<int32_t>(m * 0.0588);
        o.Flags |= HOLEPUNCH_USE_SIZE;
    } else if (!(o.Flags & HOLEPUNCH_USE_SIZE)) {
        // With DPI but no sizes the limits are in thousandths of an inch, so holes from 1/8 to 3/8
        // inch are looked for.
        o.MinHoleWidth = o.MinHoleHeight = 125;
        o.MaxHoleWidth = o.MaxHoleHeight = 375;
        o.Flags |= HOLEPUNCH_USE_SIZE;
    }
    // Without count limits a group must hold exactly three holes.
    if (!(o.Flags & HOLEPUNCH_USE_COUNT)) o.MinHoleCount = o.MaxHoleCount = 3;
}

// The quarter of the page along the chosen edge, in viewed coordinates: for w = 1700 the right
// edge gives columns 1275 to 1700. An unlisted location is treated as the left edge.
RECT search_rect(int location, int32_t w, int32_t h) {
    switch (location) {
    case HOLEPUNCH_RIGHT: return RECT{3 * w / 4, 0, w, h};
    case HOLEPUNCH_TOP: return RECT{0, 0, w, h / 4};
    case HOLEPUNCH_BOTTOM: return RECT{0, 3 * h / 4, w, h};
    default: return RECT{0, 0, w / 4, h};
    }
}

// The candidate test: always answers 2, so the engine changes nothing.
int candidate_test(HRGN region, const RECT* bounds, int white, int black, void* user) {
    auto* s = static_cast<HoleSearch*>(user);
    // Takes the region at once, so each early return below releases it; only an accepted candidate
    // moves it into the list.
    TrackedRegion owned(region);
    const int64_t w = int64_t{bounds->right} - bounds->left, h = int64_t{bounds->bottom} - bounds->top;
    // Four fifths of the area of the ellipse that fits the box. A 40 x 40 box gives about 1005, so
    // a full disc of some 1257 pixels passes while a thin or ragged shape falls short.
    const double ellipse = static_cast<double>(w) * static_cast<double>(h) * 3.1415926535 * 0.8 / 4;
    const int64_t pixels = int64_t{white} + black;
    bool interior = true;
    if (s->o.Flags & HOLEPUNCH_CHECK_INTERIOR) {
        // Two pixels are trimmed from each side to keep the rim out of the judgement; a box four
        // pixels or less in either direction has nothing left.
        const RECT inner{bounds->left + 2, bounds->top + 2, bounds->right - 2, bounds->bottom - 2};
        if (IsRectEmpty(&inner)) return 2;  // no inside to judge: not a hole
        // The region on the record copy limits the histogram to the inner rectangle without
        // touching the page's own region. If the histogram fails, the region stays on the copy and
        // ~HoleSearch frees it.
        if (int rc = SetBitmapRegionRect(&s->copy, 0, &inner, REGION_SET); rc != SUCCESS) return rc;
        uint32_t histogram[256];
        if (int rc = GetBitmapHistogram(&s->copy, histogram, 256, 0x11, 0, 0); rc != SUCCESS) return rc;
        DeleteRegionData(s->copy.Region);
        s->copy.Region = nullptr;
        // One of the two pixel values must fill more than 80% of the inside, whichever it is: of
        // 36 x 36 = 1296 pixels, at least 1037.
        const double a = histogram[0], b = histogram[255];
        interior = a + b > 0 && std::max(a, b) / (a + b) > 0.8;
    }
    const bool hole = static_cast<double>(pixels) > ellipse && pixels > 0 &&
                      static_cast<double>(black) / static_cast<double>(pixels) >= 0.9 && interior;
    // Once the list is full, further candidates are dropped and their regions stay with `owned`.
    if (hole && s->count < kMaxCandidates) {
        s->list[s->count++] = Candidate{owned.release(), *bounds, s->toView.apply_rect(*bounds), white, black};
    }
    return 2;
}

// Widened to 64 bits before subtracting, so neither the sides nor the product overflow 32 bits.
int64_t box_area(const RECT& r) { return (int64_t{r.right} - r.left) * (int64_t{r.bottom} - r.top); }

int32_t side_of(const RECT& r, int location) {
    switch (location) {
    case HOLEPUNCH_RIGHT: return r.right;
    case HOLEPUNCH_TOP: return r.top;
    case HOLEPUNCH_BOTTOM: return r.bottom;
    default: return r.left;
    }
}

// Ranks the candidates and picks the group of holes: [*first, *first + *length).
void choose_holes(HoleSearch& s, int* first, int* length) {
    *first = 0;
    *length = 0;
    const int n = s.count;
    // Returning with *length at 0 means that no hole is offered or whitened.
    if (n == 0 || n < s.o.MinHoleCount) return;
    const int location = s.o.Location;
    Candidate* c = s.list.get();
    // Largest box first, which puts boxes of similar size next to each other as the grouping below
    // needs. Ties go to the pixel total, the edge coordinate and the white count; full ties keep
    // the order in which the engine reported them.
    std::stable_sort(c, c + n, [location](const Candidate& a, const Candidate& b) {
        const int64_t aa = box_area(a.view), ab = box_area(b.view);
        if (aa != ab) return aa > ab;
        const int64_t pa = int64_t{a.white} + a.black, pb = int64_t{b.white} + b.black;
        if (pa != pb) return pa > pb;
        const int32_t sa = side_of(a.view, location), sb = side_of(b.view, location);
        if (sa != sb) return sa < sb;
        return a.white < b.white;
    });
    // Holes on the left or right edge are stacked vertically, so their spread is measured on y; on
    // the top or bottom edge it is measured on x.
    const bool alongRows = location == HOLEPUNCH_LEFT || location == HOLEPUNCH_RIGHT;
    auto centre = [alongRows](const RECT& r) {
        return alongRows ? (r.top + r.bottom) / 2.0 : (r.left + r.right) / 2.0;
    };
    double bestSpan = 0;
    int bestLength = 1, bestFirst = 0;
    for (int start = 0; start < n;) {
        int end = start + 1;
        while (end < n) {
            // Each box is compared with the one before it, not with the first of the group, so
            // sizes may drift: areas 1000, 920, 850 and 780 form one group although the last is
            // only 78% of the first.
            const double ratio = static_cast<double>(box_area(c[end].view)) / static_cast<double>(box_area(c[end - 1].view));
            if (ratio < 0.9 || ratio > 1.1) break;
            ++end;
        }
        const int size = end - start;
        const double span = std::fabs(centre(c[end - 1].view) - centre(c[start].view));
        // A later group must beat the best so far in both span and count. With limits 2 to 4,
        // three holes spanning 900 are kept against four spanning 800.
        if (span > bestSpan && size > bestLength && size >= s.o.MinHoleCount && size <= s.o.MaxHoleCount) {
            bestSpan = span;
            bestLength = size;
            bestFirst = start;
        }
        start = end;
    }
    // bestLength is still 1 when no group qualified, so the outputs stay at zero.
    if (bestLength >= 2 && bestLength >= s.o.MinHoleCount && bestLength <= s.o.MaxHoleCount) {
        *first = bestFirst;
        *length = bestLength;
    }
}

// Offers and whitens the holes; `removal` collects them. SUCCESS, a failure or the stop.
int treat_holes(HoleSearch& s, int first, int length, HRGN pageRegion, HRGN removal,
                HolePunchCallback callback, void* userData, bool* changed) {
    const uint32_t flags = s.o.Flags;
    for (int i = 0; i < length; ++i) {
        Candidate& hole = s.list[first + i];
        // Clips the hole to the page's region, so pixels outside it are neither whitened nor
        // collected. The bounds and pixel counts given to the callback remain those of the
        // unclipped object.
        if (pageRegion && CombineRgn(hole.region, hole.region, pageRegion, RGN_AND) == RGN_ERROR) return ERR_NO_MEMORY;
        // Set before the callback runs, because the hole's handle may be given away there; the
        // fill below works through the copy's region instead.
        if (int rc = SetBitmapRegionHandle(&s.copy, 0, hole.region, REGION_SET); rc != SUCCESS) return rc;
        int answer = 1;
        if (callback) {
            HRGN given = nullptr;
            TrackedRegion kept;
            if (flags & HOLEPUNCH_CALLBACK_REGION) {
                // The callback will own the handle it receives, so collecting needs a duplicate
                // made beforehand.
                if (flags & HOLEPUNCH_COLLECT_CHANGES) {
                    kept.reset(CreateRectRegionTracked(0, 0, 0, 0, __LINE__, kModule));
                    if (!kept || CombineRgn(kept.get(), hole.region, nullptr, RGN_COPY) == RGN_ERROR)
                        return ERR_NO_MEMORY;
                }
                given = hole.region;
                hole.region = nullptr;  // the callback owns it now
            }
            // The number passed is one-based and follows the size ranking, not the position along
            // the edge.
            answer = callback(given, &hole.bounds, i + 1, length, hole.white, hole.black, userData);
            if (kept) {
                // The duplicate takes the emptied slot, where the union below reads it and
                // ~HoleSearch later frees it.
                hole.region = kept.release();
            }
        }
        if (answer == 1) {
            // With HOLEPUNCH_DONT_MODIFY the page stays as it is, yet accepted holes are still
            // collected below.
            if (!(flags & HOLEPUNCH_DONT_MODIFY)) {
                if (int rc = FillBitmapWhite(&s.copy); rc != SUCCESS) return rc;
                *changed = true;
            }
            if ((flags & HOLEPUNCH_COLLECT_CHANGES) && CombineRgn(removal, removal, hole.region, RGN_OR) == RGN_ERROR)
                return ERR_NO_MEMORY;
        }
        DeleteRegionData(s.copy.Region);
        s.copy.Region = nullptr;
        // 1 removes the hole and 2 keeps it; another answer ends the loop and becomes the result,
        // with holes whitened earlier left white.
        if (answer != 1 && answer != 2) return answer;
    }
    return SUCCESS;
}

int remove_holes(BitmapHandle& bitmap, HolePunchOptions& options, HolePunchCallback callback, void* userData) {
    HoleSearch s;
    s.o = options;
    // View perspectives 5 to 8 exchange rows and columns, so the viewed width is the stored
    // height.
    const bool transposed = bitmap.ViewPerspective >= 5 && bitmap.ViewPerspective <= 8;
    const int32_t viewW = transposed ? bitmap.Height : bitmap.Width, viewH = transposed ? bitmap.Width : bitmap.Height;
    apply_defaults(s.o, viewW, viewH);
    view_map(bitmap.ViewPerspective, bitmap.Height, bitmap.Width, &s.toView);
    s.list = WorkBuffer<Candidate>(kMaxCandidates, __LINE__, kModule);
    if (!s.list) return ERR_NO_MEMORY;
    if (int rc = AccessBitmapStorage(bitmap); rc != SUCCESS) return rc;
    if (int rc = CopyBitmapRecord(&s.copy, &bitmap, sizeof(BitmapHandle)); rc != SUCCESS) return rc;
    // ~HoleSearch frees whatever region the copy holds, so the page's region must not remain in
    // it.
    s.copy.Region = nullptr;  // the copy's regions are its own

    ObjectOptions engine{};
    engine.StructSize = sizeof(ObjectOptions);
    // The collecting flags are left out because treat_holes gathers the changes itself;
    // OBJECT_CALLBACK_REGION is added because the candidates need their regions.
    engine.Flags = (s.o.Flags & (HOLEPUNCH_USE_DPI | HOLEPUNCH_DONT_MODIFY | HOLEPUNCH_USE_SIZE)) |
                   OBJECT_CALLBACK_REGION;
    engine.MinWidth = s.o.MinHoleWidth;
    engine.MinHeight = s.o.MinHoleHeight;
    engine.MaxWidth = s.o.MaxHoleWidth;
    engine.MaxHeight = s.o.MaxHoleHeight;
    swap_sizes_for_view(bitmap, engine);
    const RECT search = search_rect(s.o.Location, viewW, viewH);
    // The candidate test answers 2 for every object: the engine itself changes nothing.
    int rc = FindObjects(bitmap, engine, &search, &candidate_test, &s, ObjectChange::MakeWhite, kModule);
    if (rc == 0) rc = ERR_INVALID_PARAMETER;
    if (rc != SUCCESS) return rc;

    int first = 0, length = 0;
    choose_holes(s, &first, &length);
    TrackedRegion removal(CreateRectRegionTracked(0, 0, 0, 0, __LINE__, kModule));
    if (!removal) return ERR_NO_MEMORY;
    TrackedRegion pageRegion;
    if (bitmap.Region) {
        HRGN h = nullptr;
        if (int got = GetBitmapRegionHandle(&bitmap, 0, &h); got != SUCCESS) return got;
        pageRegion.reset(h);
    }
    bool changed = false;
    rc = treat_holes(s, first, length, pageRegion.get(), removal.get(), callback, userData, &changed);
    // Comes before rc is looked at, since a stop or failure can follow holes already whitened.
    if (changed) NotifyBitmapChanged(&bitmap);
    if (rc == ERR_NO_MEMORY) return rc;
    // A stop reports the holes removed before it.
    if (options.Flags & HOLEPUNCH_COLLECT_CHANGES) {
        // Built from the caller's record, not the working copy, so that the result reaches the
        // caller.
        const cleanup::ChangesSlots slots = cleanup::changes_slots(options, HOLEPUNCH_CHANGES_AS_BITMAP);
        if (int handed = cleanup::hand_over_changes(bitmap, slots, std::move(removal)); handed != SUCCESS)
            return handed;
    }
    return rc;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_HolePunchRemoveBitmap(BitmapHandle* bitmap, HolePunchOptions* options,
                                                HolePunchCallback callback, void* userData) noexcept {
    if (!bitmap) return ERR_NO_BITMAP;
    if (int rc = check_arguments(bitmap, options); rc != SUCCESS) return rc;
    BitmapDataLock lock(*bitmap);
    // Cleared before the work, so a failure in remove_holes or a call that collects nothing leaves
    // no stale handle; a call refused by the argument checks leaves the field as it was.
    options->ChangesRegion = nullptr;
    return remove_holes(*bitmap, *options, callback, userData);
}
