// SPDX-License-Identifier: Apache-2.0
//
// Q_SmoothBitmap: removing short bumps and filling short nicks along the edges of black
// shapes on a 1-bit page.
//
// A pass looks at each row R with the row before it, P (already treated by this pass), and
// the row after it, N. Where P is clear and N set (bit values: the passes are the same for
// both palette orders, which only decide what a candidate is called), R runs along one edge
// of a shape. Within such a stretch R alternates between set and clear runs; a run bounded
// on both sides by the other value and at most Length long is a candidate: a set run sticks
// out of the edge, a clear run is cut into it. A row's candidates are offered in order of
// length; an accepted one is inverted and blocks its touching neighbours, whose change
// would undo the smoothing.
//
// Rows are treated top to bottom and bottom to top, then columns the same way. The column
// passes run on a plane holding the page turned a quarter turn counter-clockwise, with the
// region turned along; their result is turned back into the stored rows on every path, so
// the caller's bitmap is never left turned. The scan skips whole bytes where no stretch can
// lie (P set or N clear throughout) or where a run simply goes on.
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
#include "platform/kernel/orientation.hpp"
#include "platform/region/region_rows.hpp"
#include "platform/util/row_segments.hpp"
#include "platform/kernel/status.hpp"
#include "qimg/retouch.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/smooth";

constexpr uint32_t kKnownFlags = SMOOTH_COLLECT_CHANGES | SMOOTH_CHANGES_AS_BITMAP | SMOOTH_DONT_MODIFY |
                                 SMOOTH_LONGEST_FIRST;
constexpr int kRawSet = 0;    // a set run
constexpr int kRawClear = 1;  // a clear run

struct Candidate {
    int32_t first;   // first pixel of the run
    int32_t end;     // first pixel after it
    int32_t length;
    uint8_t rawType;
    bool blocked;
};

// Rows a pass works on: stored rows or the turned plane.
struct Grid {
    uint8_t* base;
    int64_t stride;
    int32_t width, height;
    const uint8_t* inside;  // region mask with the same layout, or null
    int64_t insideStride;
    RECT bounds;  // the region's bounding rectangle in grid coordinates
    bool turned;
    uint8_t* row(int32_t y) const { return base + y * stride; }
    const uint8_t* inside_row(int32_t y) const { return inside ? inside + y * insideStride : nullptr; }
};

class Smoother {
public:
    Smoother(const SmoothOptions& o, SmoothCallback callback, void* userData, int blackBit,
             const cleanup::ChangesMask* changes)
        : o_(o), callback_(callback), userData_(userData), black_(blackBit), changes_(changes) {}

    int allocate(int32_t longestRow) {
        const auto n = static_cast<size_t>(std::max(longestRow, 1));
        candidates_ = WorkBuffer<Candidate>(n, __LINE__, kModule);
        order_ = WorkBuffer<int32_t>(n, __LINE__, kModule);
        return candidates_ && order_ ? SUCCESS : ERR_NO_MEMORY;
    }

    // One pass; touched(y) hears of every row changed.
    template <class Touched>
    int pass(const Grid& g, bool downward, StatusRecord& status, int first, int last, Touched&& touched) {
        const int32_t top = g.bounds.top, bottom = g.bounds.bottom;
        const int32_t rows = std::max(0, bottom - top - 2);
        ProgressSteps progress(status, rows, first, last);
        if (int rc = progress.start(); rc != SUCCESS) return rc;
        for (int32_t i = 0; i < rows; ++i) {
            const int32_t y = downward ? top + 1 + i : bottom - 2 - i;
            const int32_t before = downward ? y - 1 : y + 1, after = downward ? y + 1 : y - 1;
            bool changed = false;
            const int rc = treat_row(g, y, g.row(before), g.row(after), &changed);
            if (changed) touched(y);
            if (rc <= 0) return rc;
            if (int p = progress.step(); p != SUCCESS) return p;
        }
        return SUCCESS;
    }

    bool changed() const { return changed_; }

private:
    // Finds and treats the candidates of row y; the row's result (SUCCESS, or the answer
    // that ended its walk).
    int treat_row(const Grid& g, int32_t y, const uint8_t* p, const uint8_t* n, bool* changed) {
        uint8_t* r = g.row(y);
        const int32_t count = find(g, p, r, n, g.inside_row(y));
        if (count == 0) return SUCCESS;
        for (int32_t i = 0; i < count; ++i) order_[i] = i;
        // A new entry goes before the first one that is not shorter (not longer): among
        // equal lengths the later one comes first.
        const bool longest = (o_.Flags & SMOOTH_LONGEST_FIRST) != 0;
        const Candidate* c = candidates_.get();
        std::sort(order_.get(), order_.get() + count, [&](int32_t a, int32_t b) {
            if (c[a].length != c[b].length) return longest ? c[a].length > c[b].length : c[a].length < c[b].length;
            return a > b;
        });
        const bool modify = !(o_.Flags & SMOOTH_DONT_MODIFY);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = order_[k];
            Candidate& e = candidates_[i];
            if (e.blocked) continue;
            // SMOOTH_BUMP names a black run whatever bit value black has.
            const int type = black_ ? e.rawType : e.rawType ^ 1;
            const int row = g.turned ? e.first : y;
            const int column = g.turned ? g.height - 1 - y : e.first;
            const int answer = callback_ ? callback_(type, row, column, e.length, g.turned ? 1 : 0, userData_) : 1;
            if (answer == 2) continue;
            if (answer != 1) return answer;
            if (modify) {
                if (e.rawType == kRawSet) ClearRowBits(r, e.first, e.end - 1);
                else SetRowBits(r, e.first, e.end - 1);
                if (i > 0 && candidates_[i - 1].end == e.first) candidates_[i - 1].blocked = true;
                if (i + 1 < count && candidates_[i + 1].first == e.end) candidates_[i + 1].blocked = true;
                *changed = changed_ = true;
            }
            if (changes_) mark(g, y, e);
        }
        return SUCCESS;
    }

    // The candidates of row r between P and N, in the order found.
    int32_t find(const Grid& g, const uint8_t* p, const uint8_t* r, const uint8_t* n, const uint8_t* in) {
        const int32_t left = g.bounds.left, right = g.bounds.right;
        int32_t count = 0;
        bool inStretch = false, firstRun = true;
        int32_t runStart = 0;
        int runValue = 0;
        for (int32_t x = left; x < right;) {
            if ((x & 7) == 0 && x + 8 <= right) {
                const int32_t b = x >> 3;
                const auto q = static_cast<uint8_t>(~p[b] & n[b] & (in ? in[b] : 0xFF));
                if (q == 0) {
                    inStretch = false;
                    x += 8;
                    continue;
                }
                if (q == 0xFF && inStretch && r[b] == (runValue ? 0xFF : 0x00)) {
                    x += 8;
                    continue;
                }
            }
            const bool qualifies = !RowBitIsSet(p, x) && RowBitIsSet(n, x) && (!in || RowBitIsSet(in, x));
            if (!qualifies) {
                inStretch = false;
                ++x;
                continue;
            }
            const int v = RowBitIsSet(r, x);
            if (!inStretch) {
                inStretch = true;
                firstRun = true;
                runStart = x;
                runValue = v;
            } else if (v != runValue) {
                if (!firstRun && x - runStart <= o_.Length)
                    candidates_[count++] = {runStart, x, x - runStart,
                                            static_cast<uint8_t>(runValue ? kRawSet : kRawClear), false};
                firstRun = false;
                runStart = x;
                runValue = v;
            }
            ++x;
        }
        return count;
    }

    // Marks a treated run black in the changes bitmap (stored coordinates).
    void mark(const Grid& g, int32_t y, const Candidate& e) {
        if (!g.turned) {
            SetRowBits(changes_->row(y), e.first, e.end - 1);
            return;
        }
        const int32_t column = g.height - 1 - y;
        for (int32_t t = e.first; t < e.end; ++t) SetRowBit(changes_->row(t), column);
    }

    const SmoothOptions& o_;
    SmoothCallback callback_;
    void* userData_;
    int black_;  // the bit value of black
    const cleanup::ChangesMask* changes_;
    WorkBuffer<Candidate> candidates_;
    WorkBuffer<int32_t> order_;
    bool changed_ = false;
};

int check_arguments(const BitmapHandle* bitmap, const SmoothOptions* options) {
    if (int rc = cleanup::check_removal_bitmap(bitmap); rc != SUCCESS) return rc;
    return cleanup::check_options_record(options);
}

int check_options(const BitmapHandle& bitmap, const SmoothOptions& o) {
    if (cleanup::check_removal_flags(o.Flags, kKnownFlags, SMOOTH_COLLECT_CHANGES, SMOOTH_CHANGES_AS_BITMAP,
                                     o.ChangesBitmap) != SUCCESS)
        return ERR_INVALID_PARAMETER;
    if (o.Length < 1 || bitmap.BitsPerPixel != 1) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

// The record of the changes mask, a block of the Work pool taken before the checks of the
// palette and the options.
class ChangesRecord {
public:
    ChangesRecord() : record_(static_cast<BitmapHandle*>(MemAllocRecord(sizeof(BitmapHandle), __LINE__, kModule))) {
        if (record_) *record_ = BitmapHandle{};
    }
    ~ChangesRecord() {
        if (record_) MemFree(record_, __LINE__, kModule);
    }
    ChangesRecord(const ChangesRecord&) = delete;
    ChangesRecord& operator=(const ChangesRecord&) = delete;

    bool held() const { return record_ != nullptr; }
    BitmapHandle& get() const { return *record_; }

private:
    BitmapHandle* record_;
};

// The stored rows' region as a mask plane (bit 1 inside).
int region_mask(BitmapHandle& bitmap, OwnedBitPlane& mask) {
    if (!mask.create(bitmap.Height, bitmap.Width)) return ERR_NO_MEMORY;
    int most = 2;
    GetRegionMaxSegments(&bitmap, &most);
    WorkBuffer<int32_t> segments(static_cast<size_t>(most), __LINE__, kModule);
    if (!segments) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        int count = 0;
        GetRegionRowSegments(&bitmap, y, segments.get(), &count);
        for (int i = 0; i + 1 < count; i += 2) SetRowBits(bit_plane_row(*mask, y), segments[i], segments[i + 1] - 1);
    }
    return SUCCESS;
}

// Hands the changed pixels to the caller as the options ask.
int hand_over(BitmapHandle& bitmap, SmoothOptions& o, cleanup::ChangesMask& changes) {
    RegionDataPtr area;
    if (int rc = changes.take_area(&area); rc != SUCCESS) return rc;
    return cleanup::hand_over_changes(bitmap, cleanup::changes_slots(o, SMOOTH_CHANGES_AS_BITMAP, true),
                                      std::move(area));
}

int smooth(BitmapHandle& bitmap, SmoothOptions& o, SmoothCallback callback, void* userData,
           const ChangesRecord& record) {
    const bool collect = (o.Flags & SMOOTH_COLLECT_CHANGES) != 0;
    cleanup::ChangesMask changes(record.get());
    if (collect) {
        if (int rc = changes.make(bitmap.Width, bitmap.Height); rc != SUCCESS) return rc;
    }
    const int black = GetBinaryPaletteKind(&bitmap) == PALETTE_ZERO_IS_WHITE ? 1 : 0;
    Smoother smoother(o, callback, userData, black, collect ? &changes : nullptr);
    if (int rc = smoother.allocate(std::max(bitmap.Width, bitmap.Height)); rc != SUCCESS) return rc;
    BinaryRows rows(bitmap, kModule);
    if (int rc = rows.open(); rc != SUCCESS) return rc;
    OwnedBitPlane inside(kModule);
    const bool region = BitmapHasRegion(&bitmap) != 0;
    if (region) {
        if (int rc = region_mask(bitmap, inside); rc != SUCCESS) return rc;
    }
    RECT bounds{};
    GetBitmapRegionBounds(&bitmap, 0, &bounds);
    const RECT all{0, 0, bitmap.Width, bitmap.Height};
    IntersectRect(&bounds, &bounds, &all);
    StatusRecord status;
    StatusReportBegin(&status);

    // Rows.
    const Grid stored{rows.row(0), bitmap.BytesPerLine, bitmap.Width, bitmap.Height,
                      region ? inside->Bits : nullptr, inside->BytesPerRow, bounds, false};
    auto touchStored = [&](int32_t y) { rows.touch(y); };
    int rc = smoother.pass(stored, true, status, 0, 19, touchStored);
    if (rc == SUCCESS) rc = smoother.pass(stored, false, status, 20, 39, touchStored);

    // Columns, on the page turned counter-clockwise.
    const GridMap turn = quarter_turn(bitmap.Height, bitmap.Width, 0);
    OwnedBitPlane turned(kModule), turnedInside(kModule), back(kModule);
    if (rc == SUCCESS) rc = ReportStatus(&status, 40);
    if (rc == SUCCESS) {
        if (!turned.create(bitmap.Width, bitmap.Height) || !back.create(bitmap.Height, bitmap.Width) ||
            (region && !turnedInside.create(bitmap.Width, bitmap.Height)))
            rc = ERR_NO_MEMORY;
    }
    if (rc == SUCCESS) {
        transform_bits(rows.row(0), bitmap.BytesPerLine, turn, turned->Bits, turned->BytesPerRow);
        if (region) transform_bits(inside->Bits, inside->BytesPerRow, turn, turnedInside->Bits, turnedInside->BytesPerRow);
        bool columnsChanged = false;
        auto touchTurned = [&](int32_t) { columnsChanged = true; };
        const Grid columns{turned->Bits, turned->BytesPerRow, bitmap.Height, bitmap.Width,
                           region ? turnedInside->Bits : nullptr, turnedInside->BytesPerRow, turn.apply_rect(bounds),
                           true};
        rc = ReportStatus(&status, 49);
        if (rc == SUCCESS) rc = smoother.pass(columns, true, status, 50, 69, touchTurned);
        if (rc == SUCCESS) rc = smoother.pass(columns, false, status, 70, 89, touchTurned);
        // What the column passes did reaches the stored rows, whatever their result.
        if (columnsChanged) {
            transform_bits(turned->Bits, turned->BytesPerRow, turn.inverse(), back->Bits, back->BytesPerRow);
            for (int32_t y = 0; y < bitmap.Height; ++y) {
                uint8_t* to = rows.row(y);
                const uint8_t* from = bit_plane_row(*back, y);
                copy_row_bits(to, from, 0, bitmap.Width);
                rows.touch(y);
            }
        }
        if (rc == SUCCESS) rc = ReportStatus(&status, 90);
        if (rc == SUCCESS) rc = ReportStatus(&status, 100);
    }
    const int flushed = rows.flush();
    if (smoother.changed()) NotifyBitmapChanged(&bitmap);
    if (rc != SUCCESS) return rc;
    if (flushed != SUCCESS) return flushed;
    return collect ? hand_over(bitmap, o, changes) : SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_SmoothBitmap(BitmapHandle* bitmap, SmoothOptions* options, SmoothCallback callback,
                                       void* userData) noexcept {
    if (int rc = check_arguments(bitmap, options); rc != SUCCESS) return rc;
    ChangesRecord changes;
    if (!changes.held()) return ERR_NO_MEMORY;
    if (GetBinaryPaletteKind(bitmap) == PALETTE_NOT_BLACK_WHITE) return ERR_INVALID_BITS_PER_PIXEL;
    if (bitmap->Width < 3 || bitmap->Height < 3) return SUCCESS;
    if (int rc = check_options(*bitmap, *options); rc != SUCCESS) return rc;
    BitmapDataLock lock(*bitmap);
    return smooth(*bitmap, *options, callback, userData, changes);
}
