// SPDX-License-Identifier: Apache-2.0
//
// Q_BorderRemoveBitmap: whitening the black borders along the edges of a 1-bit page.
//
// A pass measures, for every row, how far black reaches in from the left and from the right
// edge (white runs of up to WhiteNoiseLength pixels do not end a border; a white run that
// ends the scan is not part of it). The widths then get their final values: rows at the top
// and at the bottom of the side whose black reaches further than BorderPercent of the row
// have no border; between the first and the last row that do, a downward and an upward walk
// keep a row's width unless it grows by more than the variance over both the mean width and
// the last kept width, in which case the row takes the last kept width (the larger of the
// two walks' values). That is what keeps a picture touching the border from being eaten.
// Each side with a border becomes a region (clipped to the bitmap's region) that the
// caller's callback may accept, keep or use to stop; accepted sides are collected and
// whitened, inside the bitmap's region only.
//
// Left and right borders (as stored) are measured along the stored rows. Top and bottom
// borders are measured the same way on a plane holding the page turned a quarter turn
// (the way the kernel's quarter turn would turn it), with the pixels collected by the first
// pass counting as white; their widths are mapped back to the stored rows through the same
// turn, and whitened there. The caller's bitmap is never turned, so no failure or stop can
// leave it turned.
#include "cleanup/border_remove.hpp"

#include <algorithm>
#include <cstring>

#include "binary/binary_rows.hpp"
#include "binary/bit_plane.hpp"
#include "binary/pixel_family.hpp"
#include "binary/turn.hpp"
#include "cleanup/changes_output.hpp"
#include "cleanup/removal_checks.hpp"
#include "frame/frame.hpp"
#include "platform/kernel/bit_transform.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/region/hrgn.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_rects.hpp"
#include "platform/region/region_rows.hpp"
#include "platform/util/row_segments.hpp"
#include "platform/kernel/status.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/border";

constexpr uint32_t kKnownFlags = BORDER_COLLECT_CHANGES | BORDER_CHANGES_AS_BITMAP | BORDER_CALLBACK_REGION |
                                 BORDER_DONT_MODIFY | BORDER_USE_VARIANCE;
constexpr uint32_t kAllSides = BORDER_LEFT | BORDER_RIGHT | BORDER_TOP | BORDER_BOTTOM;
constexpr int32_t kDefaultVariance = 3;

BorderRemoveOptions default_options() {
    BorderRemoveOptions o{};
    o.StructSize = sizeof o;
    o.Flags = BORDER_USE_VARIANCE;
    o.BorderToRemove = kAllSides;
    o.BorderPercent = 20;
    o.WhiteNoiseLength = 3;
    o.Variance = kDefaultVariance;
    return o;
}

// The checks in their order, on the caller's options or the defaults; `checked` receives
// the options the work reads.
int check_arguments(const BitmapHandle* bitmap, const BorderRemoveOptions* options, BorderRemoveOptions* checked,
                    TrackedRegion* removal) {
    if (int rc = cleanup::check_removal_bitmap(bitmap); rc != SUCCESS) return rc;
    if (bitmap->BitsPerPixel != 1) return ERR_INVALID_BITS_PER_PIXEL;
    if (removal) {
        removal->reset(CreateRectRegionTracked(0, 0, 0, 0, __LINE__, kModule));
        if (!*removal) return ERR_NO_MEMORY;
    }
    if (GetBinaryPaletteKind(bitmap) == PALETTE_NOT_BLACK_WHITE) return ERR_NOT_BLACK_WHITE;
    BorderRemoveOptions o = options ? *options : default_options();
    if (o.StructSize != sizeof(BorderRemoveOptions)) return ERR_INVALID_PARAMETER;
    if (cleanup::check_removal_flags(o.Flags, kKnownFlags, BORDER_COLLECT_CHANGES, BORDER_CHANGES_AS_BITMAP,
                                     o.ChangesBitmap) != SUCCESS)
        return ERR_INVALID_PARAMETER;
    if (!(o.BorderToRemove & kAllSides)) return ERR_INVALID_PARAMETER;
    if (o.BorderPercent < 1 || o.BorderPercent > 100) return ERR_INVALID_PARAMETER;
    if (o.WhiteNoiseLength < 0 || o.Variance < 0) return ERR_INVALID_PARAMETER;
    if (!(o.Flags & BORDER_USE_VARIANCE)) o.Variance = kDefaultVariance;
    *checked = o;
    return SUCCESS;
}

// How far black (bit value `black`) reaches in from column 0 (fromLeft) or from column
// w - 1 of a row.
int32_t border_width(const uint8_t* row, int32_t w, int black, int32_t noise, bool fromLeft) {
    int32_t width = 0, white = 0;
    for (int32_t i = 0; i < w; ++i) {
        const int32_t x = fromLeft ? i : w - 1 - i;
        if (RowBitIsSet(row, x) == black) {
            width += white + 1;
            white = 0;
        } else if (++white > noise) {
            break;
        }
    }
    return width;
}

// Final widths of one side from the measured ones: -1 for rows without border.
void final_widths(const int32_t* measured, int32_t* final, int32_t h, int64_t limit, int64_t variance) {
    std::fill(final, final + h, -1);
    int32_t top = 0, bottom = h - 1;
    while (top < h && measured[top] > limit) ++top;
    if (top == h) return;
    while (measured[bottom] > limit) --bottom;
    int64_t sum = 0, count = 0;
    for (int32_t y = top; y <= bottom; ++y)
        if (measured[y] <= limit) {
            sum += measured[y];
            ++count;
        }
    const int64_t m = sum / count;
    int64_t r = measured[top];
    for (int32_t y = top; y <= bottom; ++y) {
        if (measured[y] - std::max(m, r) <= variance) {
            r = measured[y];
            final[y] = measured[y];
        } else {
            final[y] = static_cast<int32_t>(r);
        }
    }
    r = std::max<int64_t>(measured[bottom], m);
    for (int32_t y = bottom; y >= top; --y) {
        if (measured[y] - std::max(m, r) <= variance) {
            r = measured[y];
            final[y] = measured[y];
        } else if (final[y] < r) {
            final[y] = static_cast<int32_t>(r);
        }
    }
}

// Where a pass looks: the stored rows as they are, or the page turned a quarter turn.
struct PassView {
    bool turned;
    GridMap toStored;  // pass coordinates -> stored coordinates
    int32_t width, height;
};

class BorderWork {
public:
    BorderWork(BitmapHandle& bitmap, const BorderRemoveOptions& o, BorderRemoveCallback callback, void* userData,
               HRGN removal, HRGN attached)
        : b_(bitmap), o_(o), callback_(callback), userData_(userData), removal_(removal), attached_(attached),
          black_(GetBinaryPaletteKind(&bitmap) == PALETTE_ZERO_IS_WHITE ? 1 : 0) {}

    // One pass over `view` for the pass-space sides (BORDER_LEFT, BORDER_RIGHT).
    int pass(const PassView& view, uint32_t sides, StatusRecord& status, int first, int last) {
        const int32_t w = view.width, h = view.height;
        const auto rows = static_cast<size_t>(h);
        WorkBuffer<int32_t> widths(4 * rows, __LINE__, kModule);
        if (!widths) return ERR_NO_MEMORY;
        int32_t* measured[2] = {widths.get(), widths.get() + rows};
        int32_t* final[2] = {widths.get() + 2 * rows, widths.get() + 3 * rows};
        const bool wanted[2] = {(sides & BORDER_LEFT) != 0, (sides & BORDER_RIGHT) != 0};

        // Measuring.
        OwnedBitPlane turnedPage(kModule);
        WorkBuffer<uint8_t> row;
        if (view.turned) {
            if (int rc = turned_page(view, turnedPage); rc != SUCCESS) return rc;
        } else {
            row = WorkBuffer<uint8_t>(static_cast<size_t>(b_.BytesPerLine) + 4, __LINE__, kModule);
            if (!row) return ERR_NO_MEMORY;
        }
        ProgressSteps progress(status, h, first, last);
        if (int rc = progress.start(); rc != SUCCESS) return rc;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* bits = nullptr;
            if (view.turned) {
                bits = bit_plane_row(*turnedPage, y);
            } else {
                const int got = GetBitmapRow(&b_, row.get(), y, static_cast<uint32_t>(b_.BytesPerLine));
                if (got < 0) return got;
                bits = row.get();
            }
            for (int s = 0; s < 2; ++s)
                if (wanted[s]) measured[s][y] = border_width(bits, w, black_, o_.WhiteNoiseLength, s == 0);
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }

        // Final widths, the sides' regions, the callback, collecting.
        const int64_t limit = int64_t{w} * o_.BorderPercent / 100;
        bool remove[2] = {false, false};
        TrackedRegion collected[2];
        for (int s = 0; s < 2; ++s) {
            if (!wanted[s]) continue;
            final_widths(measured[s], final[s], h, limit, o_.Variance);
            bool any = false;
            for (int32_t y = 0; y < h && !any; ++y) any = final[s][y] > 0;
            if (!any) continue;
            if (int rc = offer(view, final[s], s == 0, &remove[s], &collected[s]); rc != SUCCESS) return rc;
        }
        // The pass's bands join the removal region once everything the whitening needs is
        // there and before any of them is whitened, so that the region holds exactly what
        // was removed whenever the work ends, a stop or a failure included.
        auto collect = [&] {
            for (TrackedRegion& side : collected)
                if (side && CombineRgn(removal_, removal_, side.get(), RGN_OR) == RGN_ERROR) return ERR_NO_MEMORY;
            return SUCCESS;
        };

        // Whitening.
        if ((o_.Flags & BORDER_DONT_MODIFY) || (!remove[0] && !remove[1])) return collect();
        OwnedBitPlane mask(kModule);
        if (!mask.create(h, w)) return ERR_NO_MEMORY;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* m = bit_plane_row(*mask, y);
            if (remove[0] && final[0][y] > 0) SetRowBits(m, 0, final[0][y] - 1);
            if (remove[1] && final[1][y] > 0) SetRowBits(m, w - final[1][y], w - 1);
        }
        if (view.turned) {
            OwnedBitPlane stored(kModule);
            if (!stored.create(b_.Height, b_.Width)) return ERR_NO_MEMORY;
            transform_bits(mask->Bits, mask->BytesPerRow, view.toStored, stored->Bits, stored->BytesPerRow);
            return whiten(*stored, collect);
        }
        return whiten(*mask, collect);
    }

    bool changed() const { return changed_; }

private:
    // The page turned as `view` looks at it, with the pixels collected so far made white.
    int turned_page(const PassView& view, OwnedBitPlane& plane) {
        if (!plane.create(view.height, view.width)) return ERR_NO_MEMORY;
        BinaryRows rows(b_, kModule);
        if (int rc = rows.open(); rc != SUCCESS) return rc;
        const GridMap fromStored = view.toStored.inverse();
        transform_bits(rows.row(0), b_.BytesPerLine, fromStored, plane->Bits, plane->BytesPerRow);
        int n = 0;
        const pixman_box32_t* boxes = pixman_region32_rectangles(&removal_->region, &n);
        for (int i = 0; i < n; ++i) {
            const RECT r = fromStored.apply_rect(RECT{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
            for (int32_t y = r.top; y < r.bottom; ++y) {
                uint8_t* bits = bit_plane_row(*plane, y);
                if (black_) ClearRowBits(bits, r.left, r.right - 1);
                else SetRowBits(bits, r.left, r.right - 1);
            }
        }
        return SUCCESS;
    }

    // A side's border region in stored coordinates, clipped to the bitmap's region.
    int side_region(const PassView& view, const int32_t* final, bool left, TrackedRegion* out) {
        const int32_t w = view.width, h = view.height;
        WorkBuffer<RECT> rects(static_cast<size_t>(std::max(h, 1)), __LINE__, kModule);
        if (!rects) return ERR_NO_MEMORY;
        size_t count = 0;
        for (int32_t y = 0; y < h;) {
            const int32_t fw = final[y];
            int32_t y2 = y + 1;
            while (y2 < h && final[y2] == fw) ++y2;
            if (fw > 0) {
                const RECT r = left ? RECT{0, y, fw, y2} : RECT{w - fw, y, w, y2};
                rects[count++] = view.toStored.apply_rect(r);
            }
            y = y2;
        }
        out->reset(region_from_rects(rects.get(), count, __LINE__, kModule));
        if (!*out) return ERR_NO_MEMORY;
        if (attached_ && CombineRgn(out->get(), out->get(), attached_, RGN_AND) == RGN_ERROR) return ERR_NO_MEMORY;
        return SUCCESS;
    }

    // Offers one side's border to the callback; *remove tells whether it is to be whitened,
    // *collected receives it when it is to be collected.
    int offer(const PassView& view, const int32_t* final, bool left, bool* remove, TrackedRegion* collected) {
        TrackedRegion region;
        if (int rc = side_region(view, final, left, &region); rc != SUCCESS) return rc;
        RECT bounds{};
        const bool empty = GetRgnBox(region.get(), &bounds) == NULLREGION;
        bool collect = true;
        *remove = true;
        if (callback_ && !empty) {
            const uint32_t passSide = left ? BORDER_LEFT : BORDER_RIGHT;
            const uint32_t stored = view.turned ? MapSidesForQuarterTurn(&b_, passSide, 0) : passSide;
            const unsigned side = MapSidesForView(&b_, stored, 0);
            // The callback may delete the region it receives: it gets a copy of its own.
            TrackedRegion given;
            if (o_.Flags & BORDER_CALLBACK_REGION) {
                given.reset(CreateRectRegionTracked(0, 0, 0, 0, __LINE__, kModule));
                if (!given || CombineRgn(given.get(), region.get(), nullptr, RGN_COPY) == RGN_ERROR)
                    return ERR_NO_MEMORY;
            }
            const int answer = callback_(given.release(), side, &bounds, userData_);
            if (answer == 2) {
                *remove = false;
                return SUCCESS;
            }
            if (answer <= 0) return answer;
            collect = answer == 1;
        }
        if (collect && (o_.Flags & BORDER_COLLECT_CHANGES) && !empty) *collected = std::move(region);
        return SUCCESS;
    }

    // Whitens the pixels set in a stored-coordinate mask, inside the bitmap's region.
    // collect() runs once the buffers exist, right before the first pixel changes.
    template <class Collect>
    int whiten(const BitPlane& mask, Collect collect) {
        const auto bpl = static_cast<size_t>(b_.BytesPerLine);
        WorkBuffer<uint8_t> row(bpl, __LINE__, kModule);
        WorkBuffer<int32_t> segments;
        int most = 2;
        GetRegionMaxSegments(&b_, &most);
        segments = WorkBuffer<int32_t>(static_cast<size_t>(most), __LINE__, kModule);
        if (!row || !segments) return ERR_NO_MEMORY;
        if (int rc = collect(); rc != SUCCESS) return rc;
        const size_t maskBytes = static_cast<size_t>(mask.BytesPerRow);
        for (int32_t y = 0; y < b_.Height; ++y) {
            const uint8_t* m = bit_plane_row(mask, y);
            size_t i = 0;
            while (i < maskBytes && !m[i]) ++i;
            if (i == maskBytes) continue;
            const int got = GetBitmapRow(&b_, row.get(), y, static_cast<uint32_t>(bpl));
            if (got < 0) return got;
            uint8_t* r = row.get();
            for (size_t k = 0; k < maskBytes; ++k)
                r[k] = black_ ? static_cast<uint8_t>(r[k] & ~m[k]) : static_cast<uint8_t>(r[k] | m[k]);
            int count = 0;
            GetRegionRowSegments(&b_, y, segments.get(), &count);
            if (count == 0) continue;
            if (int rc = PutBitmapRowSegments(&b_, r, y, segments.get(), count); rc != SUCCESS) return rc;
            changed_ = true;
        }
        return SUCCESS;
    }

    BitmapHandle& b_;
    const BorderRemoveOptions& o_;
    BorderRemoveCallback callback_;
    void* userData_;
    HRGN removal_;
    HRGN attached_;
    int black_;  // the bit value of black
    bool changed_ = false;
};

// Gives the removal region (stored coordinates) to the caller as the options ask.
int hand_over(BitmapHandle& bitmap, BorderRemoveOptions& options, TrackedRegion removal) {
    return cleanup::hand_over_changes(bitmap, cleanup::changes_slots(options, BORDER_CHANGES_AS_BITMAP, true),
                                      std::move(removal));
}

// The work of the core on checked options; the removal region collects what was removed.
int remove_borders(BitmapHandle& bitmap, const BorderRemoveOptions& o, BorderRemoveCallback callback,
                   void* userData, HRGN removal) {
    const uint32_t stored = MapSidesForView(&bitmap, o.BorderToRemove, 1);
    const uint32_t leftRight = stored & (BORDER_LEFT | BORDER_RIGHT);
    const uint32_t topBottom = stored & (BORDER_TOP | BORDER_BOTTOM);
    TrackedRegion attached;
    if (BitmapHasRegion(&bitmap)) {
        HRGN handle = nullptr;
        if (int rc = GetBitmapRegionHandle(&bitmap, 0, &handle); rc != SUCCESS) return rc;
        attached.reset(handle);
    }
    StatusRecord status;
    StatusReportBegin(&status);
    BorderWork work(bitmap, o, callback, userData, removal, attached.get());
    int rc = SUCCESS;
    if (leftRight) {
        const PassView asStored{false, identity_map(bitmap.Height, bitmap.Width), bitmap.Width, bitmap.Height};
        rc = work.pass(asStored, leftRight, status, 0, topBottom ? 39 : 100);
    }
    if (rc == SUCCESS && topBottom) {
        // The turn the kernel's quarter turn (direction 0) makes of the stored rows.
        const GridMap turn =
            quarter_turn(bitmap.Height, bitmap.Width, view_is_mirrored(bitmap.ViewPerspective) ? 1 : 0);
        const PassView turned{true, turn.inverse(), turn.dstCols(), turn.dstRows()};
        const int base = leftRight ? 40 : 0;
        rc = ReportStatus(&status, base);
        if (rc == SUCCESS) rc = ReportStatus(&status, base + 9);
        if (rc == SUCCESS)
            rc = work.pass(turned, MapSidesForQuarterTurn(&bitmap, topBottom, 1), status, base + 10, 89);
        if (rc == SUCCESS) rc = ReportStatus(&status, 90);
        if (rc == SUCCESS) rc = ReportStatus(&status, 100);
    }
    if (work.changed()) NotifyBitmapChanged(&bitmap);
    return rc;
}

// Q_BorderRemoveBitmap on a bitmap of ViewPerspective 5 to 8: the core runs on an upright
// copy, whose pixels replace the bitmap's once they are turned back. Until then the bitmap
// is untouched, so a failure of either turn leaves it as it was.
int remove_turned(BitmapHandle& bitmap, BorderRemoveOptions* options, const BorderRemoveOptions& checked,
                  int angle, BorderRemoveCallback callback, void* userData) {
    BitmapHandle copy{};
    struct CopyGuard {
        BitmapHandle& b;
        ~CopyGuard() { FreeBitmap(&b); }
    } guard{copy};
    {
        frame::StatusSuspend suspend;
        if (int rc = DuplicateBitmap(&copy, &bitmap, sizeof(BitmapHandle)); rc != SUCCESS) return rc;
        if (int rc = RotateViewPerspective(&copy, angle); rc != SUCCESS) return rc;
    }
    const GridMap toUpright = [&] {
        GridMap m;
        turn_map(angle, bitmap.Height, bitmap.Width, &m);
        return m;
    }();
    // The core collects as a region; the export hands it over in stored coordinates.
    BorderRemoveOptions inner = checked;
    inner.Flags &= ~BORDER_CHANGES_AS_BITMAP;
    inner.ChangesRegion = nullptr;
    const int rc = BorderRemoveCore(&copy, &inner, callback, userData);
    TrackedRegion removal(inner.ChangesRegion);
    {
        frame::StatusSuspend suspend;
        if (int back = RotateViewPerspective(&copy, -angle); back != SUCCESS) return rc != SUCCESS ? rc : back;
    }
    swap_pixel_data(bitmap, copy);
    NotifyBitmapChanged(&bitmap);
    if (!(checked.Flags & BORDER_COLLECT_CHANGES) || (rc != SUCCESS && !removal)) return rc;
    TrackedRegion inStored(map_region(removal.get(), toUpright.inverse(), __LINE__, kModule));
    if (!inStored) return rc != SUCCESS ? rc : ERR_NO_MEMORY;
    const int handed = hand_over(bitmap, *options, std::move(inStored));
    return rc != SUCCESS ? rc : handed;
}

}  // namespace

int BorderRemoveCore(BitmapHandle* bitmap, BorderRemoveOptions* options, BorderRemoveCallback callback,
                     void* userData) {
    BorderRemoveOptions o;
    TrackedRegion removal;
    if (int rc = check_arguments(bitmap, options, &o, &removal); rc != SUCCESS) return rc;
    BitmapDataLock lock(*bitmap);
    const int rc = remove_borders(*bitmap, o, callback, userData, removal.get());
    if (!(o.Flags & BORDER_COLLECT_CHANGES)) return rc;
    if (rc != SUCCESS) {
        // A stop or a failure after some bands were removed: the caller still learns which
        // pixels changed (when the hand-over itself can be made).
        RECT box{};
        if (GetRgnBox(removal.get(), &box) != NULLREGION) hand_over(*bitmap, *options, std::move(removal));
        return rc;
    }
    return hand_over(*bitmap, *options, std::move(removal));
}

}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_BorderRemoveBitmap(BitmapHandle* bitmap, BorderRemoveOptions* options,
                                             BorderRemoveCallback callback, void* userData) noexcept {
    if (!bitmap) return ERR_NO_BITMAP;
    const int angle = UprightTurnAngle(bitmap->ViewPerspective);
    if (!angle) return BorderRemoveCore(bitmap, options, callback, userData);
    BorderRemoveOptions checked;
    if (int rc = check_arguments(bitmap, options, &checked, nullptr); rc != SUCCESS) return rc;
    BitmapDataLock lock(*bitmap);
    return remove_turned(*bitmap, options, checked, angle, callback, userData);
}
