// SPDX-License-Identifier: Apache-2.0
//
// Page slicing: Q_SliceBitmap.
//
// The pictures on a scanned page are found on a small gray copy whose longer side is 540
// pixels. The copy is balanced to its paper, thresholded so that pictures are non-zero and
// paper zero, opened with a 3 x 3 box (specks and thin lines go) and smoothed with a 9 x 9
// majority (holes and ragged edges go). Each large dense object is then a picture; a very
// wide one is a row of pictures that touch, and is cut into as many equal parts as separate
// pictures a strong erosion leaves in it. Pictures side by side of similar height form a row
// group, pictures above each other of similar width a column group; in the gaps beside each
// group an outline map of the copy is searched for the pictures' straight edges, and every
// picture's rectangle is widened to its groups' extent and to the edges found. The rectangles
// are scaled back to the page (straightened first unless the caller says not to) and handed
// to the caller one by one.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cleanup/border_remove.hpp"
#include "frame/frame.hpp"
#include "geometry/deskew.hpp"
#include "geometry/slice_parts.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/bitmap_rect.hpp"
#include "platform/util/gray_plane.hpp"
#include "platform/util/min_max_filter.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/region/region_from_color.hpp"
#include "geometry/slice_prepare.hpp"
#include "platform/kernel/tracked_bitmap.hpp"
#include "qimg/geometry.h"
#include "qimg/page.h"
#include "qimg/retouch.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/SlcBmp";

constexpr int32_t kSmallSide = 540;           // longer side of the analysis copy
constexpr int kPictureLevel = 150;            // prepared levels below it are pictures
// The skew is measured on the pictures as blobs: levels below this are ink. (Pixels darker
// than 30 alone are specks of shadow on most photographs, which measure no skew.)
constexpr int kDeskewInk = kPictureLevel;
constexpr int64_t kSmallestPicture = 400;     // pictures cover at least 1/400 of the copy
constexpr double kStripRatio = 2.5;           // wider than this (relative to the page): a strip
constexpr uint32_t kStripErosion = 45;        // the minimum filter that parts a strip's pictures
constexpr double kLowRatio = 0.33, kHighRatio = 3.3;  // sizes that group
constexpr int32_t kFarGap = 50000;
constexpr int32_t kAlignedPixels = 3;         // pictures of a group line up within this (small copy)
constexpr int32_t kNeighbourFringe = 3;       // pixels of a neighbour's edge left out of a gap
constexpr COLORREF kWhite = RGB(255, 255, 255);

enum Kind : uint32_t { kPicture = 0, kRowGroup = 1, kColumnGroup = 2, kRowGap = 3, kColumnGap = 4 };

// A picture or a group, in the small copy; right and bottom exclusive.
struct PictureObject {
    int32_t Left, Top, Right, Bottom;
    uint32_t Piece;  // 1 for a part of a split strip
    uint32_t TopMargin, BottomMargin, LeftMargin, RightMargin;
    uint32_t Kind;
    RECT rect() const { return RECT{Left, Top, Right, Bottom}; }
};

// The lines found in the two gaps beside a group.
struct GapLine {
    RECT rect;  // the group's
    uint32_t Kind;
    int32_t NearOffset1, FarOffset1, NearOffset2, FarOffset2;
};

// A list in the shared pool that grows one record at a time.
template <class T>
class SharedList {
public:
    SharedList() = default;
    SharedList(const SharedList&) = delete;
    SharedList& operator=(const SharedList&) = delete;
    ~SharedList() {
        if (items_) SharedFree(items_, __LINE__, kModule);
    }
    int push(const T& item) {
        void* p = SharedRealloc(items_, (size_ + 1) * sizeof(T), __LINE__, kModule);
        if (!p) return ERR_NO_MEMORY;
        items_ = static_cast<T*>(p);
        items_[size_++] = item;
        return SUCCESS;
    }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }

private:
    T* items_ = nullptr;
    size_t size_ = 0;
};

int32_t height_of(const RECT& r) { return r.bottom - r.top; }
int32_t width_of(const RECT& r) { return r.right - r.left; }

// Progress of the analysis: 30 + 65 k / 100.
class Progress {
public:
    explicit Progress(StatusRecord& status) : status_(status) {}
    int at(int percent) { return ReportStatus(&status_, percent); }
    int step(int k) { return at(30 + 65 * k / 100); }

private:
    StatusRecord& status_;
};

// ---------------------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------------------

// S: pictures 255, paper 0, filtered; C: the outlines of the pictures as non-zero samples.
int prepare(BitmapHandle& s, OwnedBitmap& c, Progress& progress) {
    int gain = 100, level = kPictureLevel, paperFloor = 180;
    if (int rc = BalanceAndCleanPaper(&s, &gain, &level, &paperFloor, 2); rc != SUCCESS) return rc;
    if (int rc = progress.step(5); rc != SUCCESS) return rc;

    if (int rc = DuplicateBitmap(&c.b, &s, kBitmapStructSize); rc != SUCCESS) return rc;
    if (int rc = MapInnerOutlines(&c.b, 50, 0, 1); rc != SUCCESS) return rc;
    if (int rc = progress.step(10); rc != SUCCESS) return rc;
    if (int rc = ConvertBitmapColorRes(&c.b, &c.b, kBitmapStructSize, 1, KERNEL_CONVERT_FIXED_PALETTE, nullptr,
                                       nullptr, 0, nullptr, nullptr);
        rc != SUCCESS)
        return rc;
    if (int rc = progress.step(15); rc != SUCCESS) return rc;
    if (int rc = UtilNormalizeBitmap(&c.b); rc != SUCCESS) return rc;
    if (int rc = progress.step(20); rc != SUCCESS) return rc;

    BorderRemoveOptions border{};
    border.StructSize = sizeof(BorderRemoveOptions);
    border.Flags = BORDER_USE_VARIANCE;
    border.BorderToRemove = 0xF;
    border.BorderPercent = 2;
    border.WhiteNoiseLength = 5;
    border.Variance = 2;
    if (int rc = BorderRemoveCore(&c.b, &border, nullptr, nullptr); rc != SUCCESS) return rc;
    if (int rc = progress.step(25); rc != SUCCESS) return rc;
    if (int rc = UtilNormalizeBitmap(&c.b); rc != SUCCESS) return rc;
    if (int rc = progress.step(30); rc != SUCCESS) return rc;
    if (int rc = ConvertToGrayscale(&c.b, 8); rc != SUCCESS) return rc;
    if (int rc = progress.step(35); rc != SUCCESS) return rc;

    if (int rc = UtilThresholdBitmap(&s, kPictureLevel, 0xFF, RGB(0, 0, 0), kWhite, 0); rc != SUCCESS) return rc;
    if (int rc = progress.step(40); rc != SUCCESS) return rc;
    if (int rc = ConvertToGrayscale(&s, 8); rc != SUCCESS) return rc;
    if (int rc = progress.step(45); rc != SUCCESS) return rc;

    if (int rc = BinaryBoxFilter(&s, 3, kBoxErode); rc != SUCCESS) return rc;
    if (int rc = progress.step(50); rc != SUCCESS) return rc;
    if (int rc = BinaryBoxFilter(&s, 3, kBoxDilate); rc != SUCCESS) return rc;
    if (int rc = progress.step(55); rc != SUCCESS) return rc;
    if (int rc = BinaryBoxFilter(&s, 9, kBoxMajority); rc != SUCCESS) return rc;
    return progress.step(60);
}

// ---------------------------------------------------------------------------------------
// Finding pictures
// ---------------------------------------------------------------------------------------

// The number of separate pictures in a strip (inclusive rectangle r of the 24-bit copy).
int count_strip_pictures(BitmapHandle& colour, const RECT& r, int32_t& count) {
    count = 0;
    OwnedBitmap strip;
    if (int rc = CopyBitmapRect(&strip.b, &colour, kBitmapStructSize, r.left, r.top, r.right - r.left + 1,
                                r.bottom - r.top + 1);
        rc != SUCCESS)
        return rc;
    // The light pictures with their holes filled, white on black, eroded until pictures
    // that only touch come apart.
    if (int rc = SetBitmapRegionColorRange(&strip.b, RGB(200, 200, 200), kWhite, REGION_SET); rc != SUCCESS)
        return rc;
    if (int rc = UtilPrepareRegion(&strip.b); rc != SUCCESS) return rc;
    if (int rc = FillBitmap(&strip.b, kWhite); rc != SUCCESS) return rc;
    FreeBitmapRegion(&strip.b);
    if (int rc = UtilMinFilter(&strip.b, kStripErosion); rc != SUCCESS) return rc;
    if (int rc = ConvertToGrayscale(&strip.b, 8); rc != SUCCESS) return rc;

    return FloodEveryObject(strip.b, kModule, [&count](const FloodResult& o) {
        if (o.area() > 0) ++count;
        return SUCCESS;
    });
}

int find_pictures(BitmapHandle& s, SharedList<PictureObject>& pictures) {
    RECT bounds{};
    if (int rc = GetBitmapBoundsRect(&s, &bounds); rc != SUCCESS) return rc;
    const int64_t area = int64_t{width_of(bounds)} * height_of(bounds);
    OwnedBitmap colour;
    if (int rc = ConvertBitmapColorRes(&colour.b, &s, kBitmapStructSize, 24, 0, nullptr, nullptr, 0, nullptr, nullptr);
        rc != SUCCESS)
        return rc;

    return FloodEveryObject(s, kModule, [&](const FloodResult& o) {
        const int64_t size = o.area();
        if (!o.dense || size <= 0 || size * kSmallestPicture < area) return SUCCESS;
        const RECT& r = o.rect;
        // The flood's rectangle includes its right and bottom pixels; the records do not.
        PictureObject p{r.left, r.top, r.right + 1, r.bottom + 1, 0, 0, 0, 0, 0, kPicture};
        const int64_t high = std::abs(int64_t{r.bottom - r.top});
        const int64_t quotient = high > 0 ? int64_t{r.right - r.left} * s.Height / (int64_t{s.Width} * high) : 0;
        if (static_cast<double>(quotient) <= kStripRatio) return pictures.push(p);

        // A strip: as many equal parts from its left edge as it holds pictures.
        int32_t n = 0;
        if (int rc = count_strip_pictures(colour.b, r, n); rc != SUCCESS) return rc;
        const int32_t piece = n > 0 ? (p.Right - p.Left) / n : 0;
        for (int32_t i = 0; piece > 0 && i < n; ++i) {
            PictureObject part = p;
            part.Left = p.Left + i * piece;
            part.Right = part.Left + piece;
            part.Piece = 1;
            if (int rc = pictures.push(part); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    });
}

// ---------------------------------------------------------------------------------------
// Grouping
// ---------------------------------------------------------------------------------------

// Groups the pictures in rows (rows = true) or columns; each group's rectangle in `groups`.
int group(const SharedList<PictureObject>& pictures, bool rows, SharedList<PictureObject>& groups) {
    const size_t n = pictures.size();
    if (n == 0) return SUCCESS;
    // active: not yet in a group; member: in the group being built.
    WorkBuffer<uint8_t> active(n, __LINE__, kModule), member(n, __LINE__, kModule);
    if (!active || !member) return ERR_NO_MEMORY;
    std::memset(active.get(), 1, n);
    const auto extent = [rows](const RECT& r) { return rows ? height_of(r) : width_of(r); };
    const auto overlaps = [rows](const RECT& a, const RECT& b) {
        return rows ? (b.top < a.bottom && b.bottom > a.top) : (b.left < a.right && b.right > a.left);
    };
    for (size_t i = 0; i < n; ++i) {
        if (!active[i]) continue;
        active[i] = 0;
        std::memset(member.get(), 0, n);
        member[i] = 1;
        RECT g = pictures[i].rect();
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t j = 0; j < n && !merged; ++j) {
                if (!active[j]) continue;
                const RECT q = pictures[j].rect();
                if (!overlaps(g, q) || extent(q) <= 0) continue;
                const double ratio = static_cast<double>(extent(g)) / extent(q);
                if (ratio < kLowRatio || ratio > kHighRatio) continue;
                RECT joined{};
                UnionRect(&joined, &g, &q);
                // The union may cover no picture outside the group, also none that has
                // already gone into a group of its own: pictures in an L do not make a row.
                bool meets = false;
                for (size_t k = 0; k < n && !meets; ++k) {
                    if (k == j || member[k]) continue;
                    RECT third = pictures[k].rect(), common{};
                    meets = IntersectRect(&common, &joined, &third) != 0;
                }
                if (meets) continue;
                g = joined;
                active[j] = 0;
                member[j] = 1;
                merged = true;
            }
        }
        PictureObject record{g.left, g.top, g.right, g.bottom, rows ? 1u : 2u, 0, 0, 0, 0,
                             rows ? kRowGroup : kColumnGroup};
        if (int rc = groups.push(record); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Gap lines
// ---------------------------------------------------------------------------------------

// The line in the gap `gap` of C, as a row (column) of the gap; found = 0 when there is none.
int line_in(BitmapHandle& c, const RECT& gap, bool vertical, int32_t& offset, int& found) {
    offset = 0;
    found = 0;
    if (int rc = SetBitmapRegionRect(&c, 0, &gap, REGION_SET); rc != SUCCESS) return rc;
    const int rc = FindLineInGap(&c, vertical, &offset, &found);
    FreeBitmapRegion(&c);
    return rc;
}

// The lines beside every group of one kind; rows: above and below, else left and right.
// The gap beside a group ends at the nearest group on that side, and also at the nearest
// picture across the group's span: a group of pictures that lie in an L is one rectangle
// that is neither before nor after its neighbour, and a gap reaching past such a picture
// would take the picture's own edge for the line and widen the slice over it.
int gap_lines(BitmapHandle& c, const SharedList<PictureObject>& groups, const SharedList<PictureObject>& pictures,
              bool rows, SharedList<GapLine>& gaps) {
    for (size_t i = 0; i < groups.size(); ++i) {
        const RECT g = groups[i].rect();
        // The nearest group before and after this one.
        int32_t before = -1, after = -1;
        int32_t beforeGap = kFarGap, afterGap = INT32_MAX;
        for (size_t j = 0; j < groups.size(); ++j) {
            if (j == i) continue;
            const RECT o = groups[j].rect();
            const int32_t up = rows ? g.top - o.bottom : g.left - o.right;
            const int32_t down = rows ? o.top - g.bottom : o.left - g.right;
            const bool nearBefore = rows ? up > 0 : up >= 0;
            const bool nearAfter = rows ? down > 0 : down >= 0;
            if (nearBefore && up < beforeGap) beforeGap = up, before = static_cast<int32_t>(j);
            if (nearAfter && down < afterGap) afterGap = down, after = static_cast<int32_t>(j);
        }
        const int32_t limit = rows ? c.Height : c.Width;
        int32_t start = before >= 0 ? (rows ? groups[before].Bottom : groups[before].Right) : 0;
        int32_t end = after >= 0 ? (rows ? groups[after].Top : groups[after].Left) : limit;
        const int32_t nearSide = rows ? g.top : g.left, farSide = rows ? g.bottom : g.right;
        for (size_t j = 0; j < pictures.size(); ++j) {
            if (pictures[j].Kind != kPicture) continue;
            const RECT o = pictures[j].rect();
            const bool across = rows ? (o.left < g.right && o.right > g.left) : (o.top < g.bottom && o.bottom > g.top);
            if (!across) continue;
            const int32_t oNear = rows ? o.top : o.left, oFar = rows ? o.bottom : o.right;
            if (oFar <= nearSide) start = std::max(start, oFar);
            if (oNear >= farSide) end = std::min(end, oNear);
        }
        // The fringe of a neighbour's edge is no line of this group's.
        if (start > 0) start = std::min(start + kNeighbourFringe, nearSide);
        if (end < limit) end = std::max(end - kNeighbourFringe, farSide);

        GapLine line{g, rows ? kRowGap : kColumnGap, 0, 0, 0, 0};
        // The gap before: the line's distance from the group.
        if (const int32_t size = nearSide - start; size >= 2) {
            const RECT gap = rows ? RECT{g.left, start, g.right, nearSide} : RECT{start, g.top, nearSide, g.bottom};
            int32_t at = 0;
            int found = 0;
            if (int rc = line_in(c, gap, !rows, at, found); rc != SUCCESS) return rc;
            if (found) line.NearOffset1 = std::clamp(size - at, 0, size);
            line.FarOffset1 = size;
        }
        // The gap after: the line's distance from the group.
        if (const int32_t size = end - farSide; size >= 2) {
            const RECT gap = rows ? RECT{g.left, farSide, g.right, end} : RECT{farSide, g.top, end, g.bottom};
            int32_t at = 0;
            int found = 0;
            if (int rc = line_in(c, gap, !rows, at, found); rc != SUCCESS) return rc;
            if (found) line.NearOffset2 = std::clamp(at, 0, size);
            line.FarOffset2 = size;
        }
        if (int rc = gaps.push(line); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

// How far one side of a picture is widened: to its group's edge `toGroup` away and on to the
// line found beyond it. Pictures of a group line up within a few pixels; a picture that stops
// well short of its group's edge (a smaller print beside a larger one) keeps its own edge, for
// widening it would pad the slice with paper.
uint32_t margin(int32_t toGroup, int32_t line, int32_t extent) {
    const int32_t tolerance = std::max<int32_t>(kAlignedPixels, extent / 10);
    if (toGroup < 0 || toGroup > tolerance) return 0;
    return static_cast<uint32_t>(toGroup + line);
}

// Widens every picture to its groups and the lines beside them.
void set_margins(SharedList<PictureObject>& pictures, const SharedList<GapLine>& gaps) {
    for (size_t i = 0; i < pictures.size(); ++i) {
        PictureObject& o = pictures[i];
        const RECT r = o.rect();
        for (size_t j = 0; j < gaps.size(); ++j) {
            const GapLine& g = gaps[j];
            // Only the picture's own row and column groups widen it: a group that merely
            // overlaps it holds other pictures, and its gaps lie beside them.
            if (r.left < g.rect.left || r.top < g.rect.top || r.right > g.rect.right || r.bottom > g.rect.bottom)
                continue;
            if (g.Kind == kRowGap) {
                o.TopMargin = margin(o.Top - g.rect.top, g.NearOffset1, o.Bottom - o.Top);
                o.BottomMargin = margin(g.rect.bottom - o.Bottom, g.NearOffset2, o.Bottom - o.Top);
            } else {
                const bool piece = o.Piece == 1;
                o.LeftMargin = margin(o.Left - g.rect.left, piece ? 0 : g.NearOffset1, o.Right - o.Left);
                o.RightMargin = margin(g.rect.right - o.Right, piece ? 0 : g.NearOffset2, o.Right - o.Left);
            }
        }
    }
}

// The analysis of the small copy: the pictures with their margins.
int analyse(BitmapHandle& s, Progress& progress, SharedList<PictureObject>& pictures) {
    OwnedBitmap c;
    if (int rc = prepare(s, c, progress); rc != SUCCESS) return rc;
    if (int rc = find_pictures(s, pictures); rc != SUCCESS) return rc;
    if (int rc = progress.step(85); rc != SUCCESS) return rc;

    SharedList<PictureObject> rowGroups, columnGroups;
    SharedList<GapLine> gaps;
    if (int rc = group(pictures, true, rowGroups); rc != SUCCESS) return rc;
    if (int rc = group(pictures, false, columnGroups); rc != SUCCESS) return rc;
    if (int rc = gap_lines(c.b, rowGroups, pictures, true, gaps); rc != SUCCESS) return rc;
    if (int rc = progress.step(90); rc != SUCCESS) return rc;
    if (int rc = gap_lines(c.b, columnGroups, pictures, false, gaps); rc != SUCCESS) return rc;
    if (int rc = progress.step(100); rc != SUCCESS) return rc;
    set_margins(pictures, gaps);
    return SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The small copy and the straightened page
// ---------------------------------------------------------------------------------------

int small_copy(BitmapHandle& page, OwnedBitmap& s, Progress& progress) {
    if (int rc = DuplicateBitmap(&s.b, &page, kBitmapStructSize); rc != SUCCESS) return rc;
    FreeBitmapRegion(&s.b);  // the analysis covers the whole page
    if (int rc = ConvertToGrayscale(&s.b, 8); rc != SUCCESS) return rc;
    if (int rc = progress.at(5); rc != SUCCESS) return rc;
    const int64_t w = page.Width, h = page.Height;
    const int64_t longer = std::max(w, h), shorter = std::min(w, h);
    const int32_t other = static_cast<int32_t>(std::max<int64_t>(1, kSmallSide * shorter / longer));
    const int32_t sw = w >= h ? kSmallSide : other, sh = w >= h ? other : kSmallSide;
    if (int rc = KernelResizeBitmap(&s.b, sw, sh, KERNEL_RESIZE_BILINEAR); rc != SUCCESS) return rc;
    return progress.at(10);
}

int rotate_quality(uint32_t flags) {
    if (flags & SLICE_ROTATE_QUALITY_1) return KERNEL_ROTATE_BILINEAR;
    if (flags & SLICE_ROTATE_QUALITY_2) return KERNEL_ROTATE_BICUBIC;
    return KERNEL_ROTATE_NEAREST;
}

// Measures the skew on the small copy, limits it, and straightens the small copy and a copy
// of the page by it. `straight` stays empty when the angle is 0 (the page itself serves).
int deskew(BitmapHandle& page, BitmapHandle& s, const SliceOptions& o, int32_t& angle, OwnedBitmap& straight,
           Progress& progress) {
    angle = 0;
    {
        OwnedBitmap t;
        if (int rc = DuplicateBitmap(&t.b, &s, kBitmapStructSize); rc != SUCCESS) return rc;
        if (int rc = UtilThresholdBitmap(&t.b, kDeskewInk, 0xFF, kWhite, RGB(0, 0, 0), 0); rc != SUCCESS) return rc;
        if (int rc = progress.at(15); rc != SUCCESS) return rc;
        if (int rc = ConvertBitmapColorRes(&t.b, &t.b, kBitmapStructSize, 1, KERNEL_CONVERT_DITHER, nullptr, nullptr,
                                           0, nullptr, nullptr);
            rc != SUCCESS)
            return rc;
        StatusRecord silent;  // opened while the caller's callback is suspended: reports nothing
        StatusReportBegin(&silent);
        int measured = 0;
        if (int rc = DeskewBitmapCore(&t.b, &measured, RGB(0, 0, 0), DESKEW_DETECT_ONLY | DESKEW_BLOB_METHOD, silent,
                                      nullptr);
            rc != SUCCESS)
            return rc;
        angle = measured;
    }
    if (int rc = progress.at(25); rc != SUCCESS) return rc;

    // A correction beyond the limit is held at the limit; both copies turn by the same angle,
    // so that the rectangles found on the small copy are those of the straightened page.
    const int32_t limit = o.MaxAngle == INT32_MIN ? INT32_MAX : std::abs(o.MaxAngle);
    angle = std::clamp(angle, -limit, limit);
    if (angle == 0) return SUCCESS;
    // The small copy's uncovered corners are paper, whatever the page's fill.
    if (int rc = KernelRotateBitmap(&s, angle, KERNEL_ROTATE_NEAREST, kWhite); rc != SUCCESS) return rc;
    if (int rc = DuplicateBitmap(&straight.b, &page, kBitmapStructSize); rc != SUCCESS) return rc;
    return KernelRotateBitmap(&straight.b, angle, rotate_quality(o.Flags), o.Fill);
}

// ---------------------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------------------

int32_t scaled(int64_t v, double factor) { return static_cast<int32_t>(static_cast<double>(v) * factor); }

int report(BitmapHandle& p, const BitmapHandle& s, const SharedList<PictureObject>& pictures, int32_t angle,
           uint32_t flags, SliceCallback callback, void* userData) {
    if (!callback) return SUCCESS;
    const double fx = static_cast<double>(p.Width) / s.Width, fy = static_cast<double>(p.Height) / s.Height;
    const RECT page{0, 0, p.Width, p.Height};
    for (size_t i = 0; i < pictures.size(); ++i) {
        const PictureObject& o = pictures[i];
        if (o.Kind != kPicture) continue;
        RECT r{scaled(o.Left, fx) - scaled(o.LeftMargin, fx), scaled(o.Top, fy) - scaled(o.TopMargin, fy),
               scaled(o.Right, fx) + scaled(o.RightMargin, fx), scaled(o.Bottom, fy) + scaled(o.BottomMargin, fy)};
        RECT clipped{};
        if (!IntersectRect(&clipped, &r, &page)) continue;  // nothing of it on the page
        BitmapHandle* slice = nullptr;
        if (flags & SLICE_CREATE_BITMAPS) {
            slice = NewTrackedBitmap(__LINE__, kModule);
            if (!slice) return ERR_NO_MEMORY;
            if (int rc = CopyBitmapRect(slice, &p, kBitmapStructSize, clipped.left, clipped.top, width_of(clipped),
                                        height_of(clipped));
                rc != SUCCESS) {
                FreeBitmapTracked(slice);
                return rc;
            }
            FreeBitmapRegion(slice);  // a slice is the picture alone, whatever region the page had
        }
        if (int rc = callback(slice, &clipped, angle, userData); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

int slice_page(BitmapHandle* bitmap, SliceOptions* options, int32_t* deskewAngle, SliceCallback callback,
               void* userData) {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (!options) return ERR_POINTER_NULL;
    if (options->StructSize != sizeof(SliceOptions)) return ERR_WRONG_STRUCT_SIZE;

    StatusRecord status;
    if (int rc = StatusReportBegin(&status); rc != SUCCESS) return rc;
    Progress progress(status);
    OwnedBitmap s, straight;
    SharedList<PictureObject> pictures;
    int32_t angle = 0;
    {
        frame::StatusSuspend quiet;
        if (int rc = small_copy(*bitmap, s, progress); rc != SUCCESS) return rc;
        if (!(options->Flags & SLICE_NO_DESKEW)) {
            if (int rc = deskew(*bitmap, s.b, *options, angle, straight, progress); rc != SUCCESS) return rc;
            if (deskewAngle) *deskewAngle = angle;
        }
        if (int rc = progress.at(30); rc != SUCCESS) return rc;
        if (int rc = analyse(s.b, progress, pictures); rc != SUCCESS) return rc;
    }
    BitmapHandle& p = is_allocated(straight.b) ? straight.b : *bitmap;
    if (int rc = report(p, s.b, pictures, angle, options->Flags, callback, userData); rc != SUCCESS) return rc;
    return progress.at(100);
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_SliceBitmap(BitmapHandle* bitmap, SliceOptions* options, int32_t* deskewAngle,
                                      SliceCallback callback, void* userData) noexcept {
    return slice_page(bitmap, options, deskewAngle, callback, userData);
}
