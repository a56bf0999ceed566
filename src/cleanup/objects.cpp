// SPDX-License-Identifier: Apache-2.0
#include "cleanup/objects.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

#include "binary/binary_rows.hpp"
#include "binary/bit_plane.hpp"
#include "binary/foreground_plane.hpp"
#include "binary/turn.hpp"
#include "cleanup/changes_output.hpp"
#include "cleanup/removal_checks.hpp"
#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/region/hrgn.hpp"
#include "platform/util/object_services.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_rects.hpp"
#include "platform/kernel/status.hpp"

namespace qimg {
namespace {

// Directions clockwise from up, as (row, column) steps.
constexpr int kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Even indexes are the four straight moves and odd ones the diagonals. With & 7, adding 4 reverses
// a direction and adding 6 turns it a quarter to the left, which is how trace() computes its
// neighbours.
constexpr int kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int UP = 0, RIGHT = 2, DOWN = 4, LEFT = 6;

// A growing list in the Work pool: starts with room for `initial` entries and grows in
// steps of at least 100 entries (half the list once it is long), never per entry.
template <class T>
class GrowList {
public:
    // Allocates nothing by itself. Entries are moved by MemRealloc and never destroyed one by one,
    // so T has to be a plain, trivially copyable struct.
    explicit GrowList(const char* module) : module_(module) {}
    ~GrowList() {
        if (data_) MemFree(data_, __LINE__, module_);
    }
    GrowList(const GrowList&) = delete;
    GrowList& operator=(const GrowList&) = delete;

    bool reserve(size_t initial) {
        data_ = static_cast<T*>(MemAlloc(sizeof(T), std::max<size_t>(initial, 1), __LINE__, module_));
        capacity_ = data_ ? std::max<size_t>(initial, 1) : 0;
        return data_ != nullptr;
    }
    // v must not refer to an entry of this list, since growing can move the block before v is
    // copied. Pointers from begin() and references from operator[] go stale the same way. Capacity
    // 50 grows to 150, capacity 640 to 960.
    bool push(const T& v) {
        if (size_ == capacity_) {
            const size_t more = std::max<size_t>(100, capacity_ / 2);
            void* grown = MemRealloc(data_, sizeof(T) * (capacity_ + more), __LINE__, module_);
            if (!grown) return false;
            // data_ is replaced only after the call has succeeded, so on failure the destructor
            // still holds the earlier block.
            data_ = static_cast<T*>(grown);
            capacity_ += more;
        }
        data_[size_++] = v;
        return true;
    }
    void clear() { size_ = 0; }
    void shrink(size_t n) { size_ = n; }
    size_t size() const { return size_; }
    T* begin() const { return data_; }
    T* end() const { return data_ + size_; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    const char* module_;
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// An edge of the outline runs from its corner to the next one in the list, and the last corner of
// a loop leads back to the first. Only the start of each straight stretch is stored.
struct Corner {
    int32_t r, c;
    int32_t dir;  // direction of the 4-connected move that leaves the corner
};
// The outline is walked clockwise, so as a rule UP edges bound the area on the left and DOWN edges
// on the right; edge_runs() relies on this to tell where a run goes on.
struct EdgeRow {  // one row of a vertical edge
    int32_t r, c, dir;
};
struct Run {  // pixels x1 .. x2 of row r, inclusive
    int32_t r, x1, x2;
};

// The engine's state for one call.
class Engine {
public:
    Engine(BitmapHandle& bitmap, ObjectOptions& o, ObjectCallback callback, void* userData, ObjectChange change,
           const char* module)
        : bitmap_(bitmap), o_(o), callback_(callback), userData_(userData), kind_(GetBinaryPaletteKind(&bitmap)),
          writer_(bitmap, kind_, change), module_(module), rows_(bitmap, module), page_(module), kept_(module),
          corners_(module), edges_(module), area_(module), rects_(module) {
        conn8_ = (o.Flags & OBJECT_8_CONNECTED) != 0;
    }

    // Must succeed before scan(). The rows are opened first because the foreground plane is built
    // from them, and kept_ exists only when changes are collected, so each use of it has to test
    // that flag.
    int prepare() {
        const size_t width = static_cast<size_t>(std::max(bitmap_.Width, 1));
        if (!corners_.reserve(width) || !edges_.reserve(width) || !area_.reserve(width)) return ERR_NO_MEMORY;
        if (int rc = rows_.open(); rc != SUCCESS) return rc;
        // With the identity map the plane uses stored coordinates, so one (row, column) pair
        // addresses the stored rows, the plane and the visited mask alike.
        const GridMap same = identity_map(bitmap_.Height, bitmap_.Width);
        if (int rc = BuildForegroundPlane(rows_, kind_, same, page_, module_); rc != SUCCESS)
            return rc;
        if (int rc = mask_.make(bitmap_.Width, bitmap_.Height); rc != SUCCESS) return rc;
        if ((o_.Flags & OBJECT_COLLECT_CHANGES) && !kept_.create(bitmap_.Height, bitmap_.Width)) return ERR_NO_MEMORY;
        return SUCCESS;
    }

    // The raster scan over `rect` (stored coordinates, inside the bitmap).
    int scan(const RECT& rect, StatusRecord& status) {
        ProgressSteps progress(status, int64_t{rect.bottom} - rect.top);
        if (int rc = progress.start(); rc != SUCCESS) return rc;
        const int32_t w = bitmap_.Width;
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            const uint8_t* black = bit_plane_row(*page_, y);
            // Both row pointers are read live: candidate() sets mask bits and may change plane
            // bits of this very row, and the next search has to see them.
            const uint8_t* marked = mask_row(y);
            int32_t x = rect.left;
            while (x < rect.right) {
                x = first_unmarked_set(black, marked, x, rect.right);
                if (x >= rect.right) break;
                // The run is measured to the end of the bitmap row, not to rect.right, so an
                // object that sticks out of the search rectangle is judged by its full width.
                const int32_t len = set_run_length(black, x, w);
                if (len <= o_.MaxWidth) {
                    if (int rc = candidate(y, x); rc != SUCCESS) return rc;
                }
                // The pixel that ended the run is not black, so it is skipped as well: a run of 4
                // at x = 10 covers 10 to 13, and the search resumes at 15.
                x += len + 1;
            }
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    // Hands over the reported area: the taken objects that were not left. SUCCESS,
    // ERR_NO_MEMORY, or the failure to copy the record for ChangesBitmap.
    int report() {
        o_.ChangesRegion = nullptr;
        // This return has to come before the loop, because without the flag kept_ was never
        // created.
        if (!(o_.Flags & OBJECT_COLLECT_CHANGES)) return SUCCESS;
        const int32_t bytes = (bitmap_.Width + 7) / 8;
        for (int32_t y = 0; y < bitmap_.Height; ++y) {
            uint8_t* m = mask_row(y);
            const uint8_t* k = bit_plane_row(*kept_, y);
            // Objects the callback left are in both planes, so clearing the kept bits leaves the
            // others: mask 0xF0 with kept 0x30 gives 0xC0.
            for (int32_t i = 0; i < bytes; ++i) m[i] = static_cast<uint8_t>(m[i] & ~k[i]);
        }
        RegionDataPtr changes;
        if (int rc = mask_.take_area(&changes); rc != SUCCESS) return rc;
        return cleanup::hand_over_changes(bitmap_, cleanup::changes_slots(o_, OBJECT_CHANGES_AS_BITMAP),
                                          std::move(changes));
    }

    int flush() { return rows_.flush(); }
    bool changed() const { return changed_; }

private:
    // The visited mask: the pixels of objects taken.
    uint8_t* mask_row(int32_t y) const { return mask_.row(y); }
    // A negative coordinate becomes a huge unsigned value, so one comparison per axis covers both
    // ends. trace() can therefore probe neighbours beyond the page border, which read as not
    // black.
    bool black(int32_t r, int32_t c) const {
        return static_cast<uint32_t>(r) < static_cast<uint32_t>(page_->Rows) &&
               static_cast<uint32_t>(c) < static_cast<uint32_t>(page_->Width) &&
               RowBitIsSet(bit_plane_row(*page_, r), c);
    }

    // Box of the pixels visited by the trace so far; false once it is too large.
    struct Box {
        int32_t top, left, bottom, right;  // inclusive
    };
    // The box is enlarged even when the answer is false. Its sides are inclusive, hence the + 1:
    // columns 3 to 8 are 6 wide and pass a MaxWidth of 6 but not of 5.
    bool grow(Box& box, int32_t r, int32_t c) const {
        box.top = std::min(box.top, r);
        box.bottom = std::max(box.bottom, r);
        box.left = std::min(box.left, c);
        box.right = std::max(box.right, c);
        return int64_t{box.bottom} - box.top + 1 <= o_.MaxHeight && int64_t{box.right} - box.left + 1 <= o_.MaxWidth;
    }

    // Rejected only means that no object is taken from this start, and the scan goes on; NoMemory
    // ends the call.
    enum class Trace { Accepted, Rejected, NoMemory };

    // One clockwise trace from s with start direction d0, appending its corners to the
    // corner list (a closed loop starting at s). *last receives the last move's direction.
    Trace trace(int32_t sr, int32_t sc, int d0, Box& box, int* last) {
        int32_t r = sr, c = sc;
        int d = d0, straight = -1;
        const size_t first = corners_.size();
        // A safety net against a trace that would not come back: far more steps than any
        // outline inside the largest box has.
        const int64_t limit = 8 * (int64_t{std::min(o_.MaxWidth, bitmap_.Width)} + 2) *
                                  (int64_t{std::min(o_.MaxHeight, bitmap_.Height)} + 2) + 16;
        // Consecutive moves in one direction add a single corner, so a long straight side costs
        // one entry. The lambda returns false only when the list cannot grow.
        auto record = [&](int32_t pr, int32_t pc, int dir) {
            if (dir == straight) return true;
            straight = dir;
            return corners_.push(Corner{pr, pc, dir});
        };
        for (int64_t steps = 0;; ++steps) {
            if (steps > limit) return Trace::Rejected;
            int next = -1;
            if (conn8_) {
                // The sweep starts a quarter turn left of the heading and goes clockwise, which
                // keeps the outside on the left hand. Heading right (2) it probes up (0), up-right
                // (1), right (2) and so on, with the way back among the last choices.
                static constexpr int kOrder[8] = {6, 7, 0, 1, 2, 3, 4, 5};
                for (int k : kOrder) {
                    const int t = (d + k) & 7;
                    if (black(r + kDr[t], c + kDc[t])) {
                        next = t;
                        break;
                    }
                }
            } else {
                // The same sweep over straight moves only: heading right it tries up, right, down
                // and finally back to the left.
                static constexpr int kOrder[4] = {6, 0, 2, 4};
                for (int k : kOrder) {
                    const int t = (d + k) & 7;
                    if (black(r + kDr[t], c + kDc[t])) {
                        next = t;
                        break;
                    }
                }
            }
            if (next < 0) {  // a single pixel
                corners_.shrink(first);
                // Two opposite corners on one pixel make loop_edges() emit an UP and a DOWN edge
                // in the same column, from which edge_runs() forms a run one pixel wide.
                if (!corners_.push(Corner{sr, sc, UP}) || !corners_.push(Corner{sr, sc, DOWN})) return Trace::NoMemory;
                *last = d0;
                return Trace::Accepted;
            }
            // Diagonal moves as two 4-connected moves through the pixel beside the previous.
            bool ok = true;
            // The pixel passed through lies on the right hand, the inner side of the outline, and
            // becomes part of the area even when it is white. A step up-right from (5, 2) goes by
            // way of (5, 3) to (4, 3).
            switch (next) {
            case 1: ok = record(r, c, RIGHT) && record(r, c + 1, UP); break;
            case 3: ok = record(r, c, DOWN) && record(r + 1, c, RIGHT); break;
            case 5: ok = record(r, c, LEFT) && record(r, c - 1, DOWN); break;
            case 7: ok = record(r, c, UP) && record(r - 1, c, LEFT); break;
            default: ok = record(r, c, next); break;
            }
            if (!ok) return Trace::NoMemory;
            r += kDr[next];
            c += kDc[next];
            d = next;
            // A step above the start row means that this pixel is not the top of its object, so
            // the start is given up. The box is checked at each step, which ends the trace of a
            // large shape early.
            if (r < sr || !grow(box, r, c)) return Trace::Rejected;
            // The walk ends at the first return to the start, even if another branch leaves from
            // there; candidate() looks for that branch using *last.
            if (r == sr && c == sc) break;
        }
        *last = d;
        return Trace::Accepted;
    }

    static bool vertical(int dir) { return dir == UP || dir == DOWN; }
    static bool horizontal(int dir) { return dir == LEFT || dir == RIGHT; }

    // Vertical edges of the loop corners_[from, to), one entry per row covered.
    bool loop_edges(size_t from, size_t to) {
        const size_t n = to - from;
        for (size_t i = 0; i < n; ++i) {
            const Corner& a = corners_[from + i];
            const Corner& b = corners_[from + (i + 1) % n];
            const Corner& before = corners_[from + (i + n - 1) % n];
            if (vertical(a.dir) && a.c == b.c) {
                const int32_t top = std::min(a.r, b.r), bottom = std::max(a.r, b.r);
                // Both end rows are included, so adjoining edges may repeat a row; the overlapping
                // runs that result are merged in add_run().
                for (int32_t r = top; r <= bottom; ++r)
                    if (!edges_.push(EdgeRow{r, a.c, a.dir})) return false;
            } else if (horizontal(a.dir) && horizontal(before.dir) && a.dir != before.dir) {
                // Where the outline turns straight back along a row there is no vertical edge to
                // mark the tip, so one is made up: RIGHT then LEFT gives (2 + 2) & 7 = DOWN for a
                // right end, LEFT then RIGHT gives (6 + 2) & 7 = UP for a left end.
                if (!edges_.push(EdgeRow{a.r, a.c, (before.dir + 2) & 7})) return false;
            }
        }
        return true;
    }

    // The area runs of the edges collected, merged into the area list.
    bool edge_runs() {
        // Rows come together with columns ascending. In the same column UP (0) sorts before DOWN
        // (4), so a part one pixel wide opens before it closes.
        std::sort(edges_.begin(), edges_.end(), [](const EdgeRow& a, const EdgeRow& b) {
            if (a.r != b.r) return a.r < b.r;
            if (a.c != b.c) return a.c < b.c;
            return a.dir < b.dir;
        });
        const size_t n = edges_.size();
        for (size_t i = 0; i < n;) {
            size_t j = i;
            while (j < n && edges_[j].r == edges_[i].r) ++j;
            const int32_t r = edges_[i].r;
            for (size_t k = i; k < j; ++k) {
                const EdgeRow& e = edges_[k];
                int32_t x2 = e.c;
                // An UP edge fills to the next edge of the row, holes included. A DOWN edge covers
                // its own pixel only, unless the pixel to its right is black and the area goes on.
                // UP at 3 and DOWN at 8 give 3 to 8 and 8 to 8, merged into 3 to 8.
                if (k + 1 < j && (e.dir == UP || black(r, e.c + 1))) x2 = edges_[k + 1].c;
                if (!add_run(Run{r, e.c, x2})) return false;
            }
            i = j;
        }
        return true;
    }
    // Compares with the last run only, which is enough while runs arrive sorted. Runs that merely
    // touch are joined too: 3 to 5 followed by 6 to 9 becomes 3 to 9.
    bool add_run(const Run& run) {
        if (area_.size()) {
            Run& prev = area_[area_.size() - 1];
            if (prev.r == run.r && run.x1 <= prev.x2 + 1 && run.x2 >= prev.x1 - 1) {
                prev.x1 = std::min(prev.x1, run.x1);
                prev.x2 = std::max(prev.x2, run.x2);
                return true;
            }
        }
        return area_.push(run);
    }
    // Sorts and merges the area list (after two loops were joined).
    void normalise_area() {
        // The second loop starts again at the top row, so its runs were appended out of order.
        // Without this merge, pixels shared by both loops would be counted twice and, when
        // inverting, changed back.
        std::sort(area_.begin(), area_.end(),
                  [](const Run& a, const Run& b) { return a.r != b.r ? a.r < b.r : a.x1 < b.x1; });
        size_t out = 0;
        for (size_t i = 0; i < area_.size(); ++i) {
            const Run& run = area_[i];
            if (out && area_[out - 1].r == run.r && run.x1 <= area_[out - 1].x2 + 1) {
                area_[out - 1].x2 = std::max(area_[out - 1].x2, run.x2);
            } else {
                // out never exceeds i, so compacting in place overwrites only entries that have
                // already been read.
                area_[out++] = run;
            }
        }
        area_.shrink(out);
    }

    // A tracked region of the area, or null.
    HRGN area_region() {
        // One rectangle per run, with right and bottom exclusive: row 7, pixels 3 to 8 becomes (3,
        // 7, 9, 8).
        rects_.clear();
        for (const Run& run : area_)
            if (!rects_.push(RECT{run.x1, run.r, run.x2 + 1, run.r + 1})) return nullptr;
        return region_from_rects(rects_.begin(), rects_.size(), __LINE__, module_);
    }

    // Takes one start pixel through tracing, the size test, area building and judge(). An outline
    // that does not qualify returns SUCCESS and leaves the mask untouched.
    int candidate(int32_t sr, int32_t sc) {
        corners_.clear();
        Box box{sr, sc, sr, sc};
        if (!grow(box, sr, sc)) return SUCCESS;
        int last = 0;
        // These start directions make the sweep probe the neighbours above first: 1 begins at
        // up-left for 8-connected tracing, 2 at up for 4-connected. A black pixel there leads the
        // trace above the start row and gets it rejected.
        Trace t = trace(sr, sc, conn8_ ? 1 : 2, box, &last);
        if (t == Trace::NoMemory) return ERR_NO_MEMORY;
        if (t == Trace::Rejected) return SUCCESS;
        size_t firstLoop = corners_.size();
        // The trace came back to s from the right while s goes on below: s joins two
        // branches, and the second one is traced from s going down.
        bool second = false;
        if ((last == LEFT && black(sr + 1, sc)) || (conn8_ && (last == 6 || last == 7) && black(sr + 1, sc - 1))) {
            // Starting with LEFT makes the sweep begin at (6 + 6) & 7 = 4, straight down, where
            // the other branch lies. The box is carried over, so the limits apply to both branches
            // together.
            t = trace(sr, sc, LEFT, box, &last);
            if (t == Trace::NoMemory) return ERR_NO_MEMORY;
            if (t == Trace::Rejected) return SUCCESS;
            second = true;
        }
        const int64_t w = int64_t{box.right} - box.left + 1, h = int64_t{box.bottom} - box.top + 1;
        // The minimum can be tested only now, when the box is complete; the maximum was already
        // enforced during the trace.
        if (w < o_.MinWidth || h < o_.MinHeight || w > o_.MaxWidth || h > o_.MaxHeight) return SUCCESS;

        area_.clear();
        edges_.clear();
        if (!loop_edges(0, firstLoop) || !edge_runs()) return ERR_NO_MEMORY;
        if (second) {
            edges_.clear();
            if (!loop_edges(firstLoop, corners_.size()) || !edge_runs()) return ERR_NO_MEMORY;
            normalise_area();
        }
        return judge();
    }

    int judge() {
        RECT bounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        int64_t blackCount = 0, total = 0;
        for (const Run& run : area_) {
            // Marked before the callback is asked, so an object that it leaves is not offered
            // again when the scan reaches the object's lower rows.
            SetRowBits(mask_row(run.r), run.x1, run.x2);
            bounds.left = std::min(bounds.left, run.x1);
            bounds.right = std::max(bounds.right, run.x2 + 1);
            bounds.top = std::min(bounds.top, run.r);
            bounds.bottom = std::max(bounds.bottom, run.r + 1);
            total += int64_t{run.x2} - run.x1 + 1;
            // The count must precede apply_writer(), which changes the plane. SetRowBits takes an
            // inclusive end and count_set_bits an exclusive one, hence the + 1 here only.
            blackCount += count_set_bits(bit_plane_row(*page_, run.r), run.x1, run.x2 + 1);
        }
        int answer = 1;
        if (callback_) {
            TrackedRegion region;
            if (o_.Flags & OBJECT_CALLBACK_REGION) {
                region.reset(area_region());
                if (!region) return ERR_NO_MEMORY;
            }
            const int white = static_cast<int>(std::min<int64_t>(total - blackCount, INT_MAX));
            const int blackInt = static_cast<int>(std::min<int64_t>(blackCount, INT_MAX));
            // Answer 1 treats the object and 2 leaves it; any other value is passed up as the
            // result of candidate(). The bounds are in stored coordinates, with right and bottom
            // exclusive, and release() gives up the engine's hold on the region handle.
            answer = callback_(region.release(), &bounds, white, blackInt, userData_);
            if (answer == 2 && (o_.Flags & OBJECT_COLLECT_CHANGES)) {
                for (const Run& run : area_) SetRowBits(bit_plane_row(*kept_, run.r), run.x1, run.x2);
            }
            if (answer != 1 && answer != 2) return answer;
        }
        // With OBJECT_DONT_MODIFY the object stays marked, so it still appears in the reported
        // changes although no pixel is written.
        if (answer == 1 && !(o_.Flags & OBJECT_DONT_MODIFY)) apply_writer();
        return SUCCESS;
    }

    void apply_writer() {
        for (const Run& run : area_) {
            // The stored row and the plane row are changed together, so later traces and counts
            // see the page as it now is.
            writer_.write(rows_.row(run.r), bit_plane_row(*page_, run.r), run.r, run.x1, run.x2);
            rows_.touch(run.r);
        }
        changed_ = true;
    }

    BitmapHandle& bitmap_;
    ObjectOptions& o_;
    ObjectCallback callback_;
    void* userData_;
    BinaryPaletteKind kind_;
    // Built from kind_, so it has to stay declared after it: members are initialised in
    // declaration order, whatever the constructor's list says.
    ObjectWriter writer_;
    const char* module_;
    bool conn8_ = false;
    bool changed_ = false;
    BinaryRows rows_;
    OwnedBitPlane page_;
    OwnedBitPlane kept_;
    // mask_ is initialised with this record, so the record is declared first and therefore also
    // destroyed last.
    BitmapHandle maskRecord_{};
    cleanup::ChangesMask mask_{maskRecord_};
    GrowList<Corner> corners_;
    GrowList<EdgeRow> edges_;
    GrowList<Run> area_;
    GrowList<RECT> rects_;
};

}  // namespace

// value is taken by copy, so pixels may point at the very field it came from, as FindObjects()
// does. 250 at a resolution of 300 gives 75, and 33 gives 9. On false, *pixels is not written.
bool thousandths_to_pixels(int32_t value, int32_t resolution, int32_t* pixels) {
    if (resolution <= 0) return false;
    *pixels = cleanup::thousandths_in_pixels(value, resolution);
    return true;
}

// FindObjects() does not call this, so a caller whose limits refer to the page as viewed has to do
// it beforehand.
void swap_sizes_for_view(const BitmapHandle& bitmap, ObjectOptions& o) {
    if (bitmap.ViewPerspective < 5 || bitmap.ViewPerspective > 8) return;
    std::swap(o.MinWidth, o.MinHeight);
    std::swap(o.MaxWidth, o.MaxHeight);
}

int FindObjects(BitmapHandle& bitmap, ObjectOptions& options, const RECT* searchRect, ObjectCallback callback,
                void* userData, ObjectChange change, const char* module) {
    ObjectOptions& o = options;
    o.ChangesRegion = nullptr;
    // Without OBJECT_USE_SIZE the caller's limits are overwritten, and objects of 1 to 2 pixels
    // each way are sought.
    if (!(o.Flags & OBJECT_USE_SIZE)) {
        o.MinWidth = o.MinHeight = 1;
        o.MaxWidth = o.MaxHeight = 2;
    } else if (o.Flags & OBJECT_USE_DPI) {
        // The fields are overwritten one after the other while the flag stays set, so a caller
        // that reuses the record has to set the sizes again.
        if (!thousandths_to_pixels(o.MinWidth, bitmap.XResolution, &o.MinWidth) ||
            !thousandths_to_pixels(o.MaxWidth, bitmap.XResolution, &o.MaxWidth) ||
            !thousandths_to_pixels(o.MinHeight, bitmap.YResolution, &o.MinHeight) ||
            !thousandths_to_pixels(o.MaxHeight, bitmap.YResolution, &o.MaxHeight))
            return ERR_INVALID_PARAMETER;
    }
    RECT rect{0, 0, bitmap.Width, bitmap.Height};
    if (searchRect) {
        rect = *searchRect;
        if (int rc = ConvertRectToBitmap(&bitmap, 1, &rect); rc != SUCCESS) return rc;
    }
    RECT bounds;
    GetBitmapRegionBounds(&bitmap, 0, &bounds);
    const RECT page{0, 0, bitmap.Width, bitmap.Height};
    IntersectRect(&bounds, &bounds, &page);
    // Objects are sought only where the search rectangle, the region's bounds and the page
    // overlap. This limits where an object may start; its outline may reach beyond. With no
    // overlap the scan has no rows, yet the report still runs.
    if (!IntersectRect(&rect, &rect, &bounds)) rect = RECT{0, 0, 0, 0};
    if (int rc = AccessBitmapStorage(bitmap); rc != SUCCESS) return rc;
    StatusRecord status;
    StatusReportBegin(&status);
    Engine engine(bitmap, o, callback, userData, change, module);
    if (int rc = engine.prepare(); rc != SUCCESS) return rc;
    int rc = engine.scan(rect, status);
    // Flushed even when the scan failed or was stopped, because objects treated before that have
    // already changed rows. The scan's own code takes precedence over a flush failure.
    const int flushed = engine.flush();
    if (engine.changed()) NotifyBitmapChanged(&bitmap);
    if (rc == SUCCESS) rc = flushed;
    // No report is attempted after running out of memory; ChangesRegion keeps the null set at the
    // start.
    if (rc == ERR_NO_MEMORY) return rc;
    // A stop still reports the objects treated before it.
    if (int reported = engine.report(); reported != SUCCESS) return reported;
    return rc;
}

}  // namespace qimg
