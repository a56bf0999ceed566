// SPDX-License-Identifier: Apache-2.0
//
// Registration marks: the T-mark tests, the search of areas of a form, and the centres of
// mass of the marks found.
//
// The work is done on 8-bit grayscale copies of the pixels' lightness: the tests only tell
// black (background) from the rest, and the grown regions take the pixels within 50 levels of
// their seed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/frame.hpp"
#include "marks/skeleton.hpp"
#include "marks/view_guard.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/bitmap_rect.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_grow.hpp"
#include "platform/util/thin.hpp"
#include "geometry/slice_prepare.hpp"
#include "qimg/marks.h"
#include "qimg/resample.h"

namespace qimg::marks {

namespace {

constexpr char kModule[] = "Common/RegDtc";
constexpr char kModuleTests[] = "Common/RegTDtc";
// 0x32 is 50 in each of the three colour bytes; the growths pass this value as both of their
// tolerances.
constexpr COLORREF kTolerance = 0x323232;
// So 50 means 5 pixels, the same unit shape_test uses for the distance it derives from a
// candidate's height.
constexpr int kForkDistance = 50;  // tenths of a pixel
constexpr int kThinLevel = 200;

int bitmap_checks(const BitmapHandle* bitmap) {
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    return is_signed(*bitmap) ? ERR_SIGNED_DATA_NOT_SUPPORTED : SUCCESS;
}

// The size bounds of one mark kind and the thresholds of the size test.
struct MarkSizes {
    // low comes from the shorter nominal side and high from the longer. Both entry points refuse
    // maxScale < minScale, so low <= high holds there and the ordered pair minSize, maxSize equals
    // it.
    uint32_t low = 0, high = 0, minSize = 0, maxSize = 0;
    uint32_t width = 0, height = 0;
    // The products are formed in 64 bits and capped, so large scales saturate instead of wrapping.
    // With scales 80 and 120 and a 40 x 30 mark, low = 80 * 30 / 100 = 24 and high = 120 * 40 /
    // 100 = 48.
    MarkSizes(uint32_t minScale, uint32_t maxScale, uint32_t w, uint32_t h) : width(w), height(h) {
        low = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{minScale} * std::min(w, h) / 100, UINT32_MAX));
        high = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{maxScale} * std::max(w, h) / 100, UINT32_MAX));
        minSize = std::min(low, high);
        maxSize = std::max(low, high);
    }
    // 9 sqrt(2) MaxSize / MinSize^2; no limit when MinSize is 0.
    double fill_limit() const {
        if (minSize == 0) return INFINITY;
        // The limit is compared with area / box area, which does not exceed 1. Sizes 100 and 150
        // give 12.73 * 150 / 10000 = 0.19, so only thin-stroked figures pass; sizes 24 and 48 give
        // 1.06, which rejects nothing.
        return 9.0 * std::sqrt(2.0) * maxSize / static_cast<double>(uint64_t{minSize} * minSize);
    }
};

// The size screen of a grown candidate, from its bounding rectangle and area.
bool size_test(const MarkSizes& s, const RECT& box, int64_t area) {
    // The nominal sides are divisors in the ratio below, and shape_test relies on this check too,
    // since it divides by the width and by an angle that is 0 for a zero height.
    if (s.width == 0 || s.height == 0) return false;
    const double rw = box.right - box.left, rh = box.bottom - box.top;
    if (rw <= 0 || rh <= 0) return false;
    const double longer = std::max(rw, rh), shorter = std::min(rw, rh);
    // A loose screen: only the longer side must reach minSize and only the shorter must stay
    // within maxSize, so a long narrow box can still get past this line.
    if (longer < s.minSize || shorter > s.maxSize) return false;
    // Box proportions relative to the nominal ones. For a 40 x 30 mark, a 44 x 30 box gives 1.1
    // and passes, while a 30 x 40 box gives 0.56 and fails: a mark turned by 90 degrees is not
    // accepted.
    const double ratio = (rw / rh) / (double(s.width) / double(s.height));
    if (ratio < 0.8 || ratio > 1.5) return false;
    return double(area) / (rw * rh) <= s.fill_limit();
}

// Sets every pixel of an 8-bit bitmap outside its region to 0.
int black_outside_region(BitmapHandle& b) {
    // Without a region the whole bitmap counts as inside, so there is nothing to clear.
    if (!b.Region) return SUCCESS;
    WorkBuffer<uint8_t> row(static_cast<size_t>(b.BytesPerLine), __LINE__, kModuleTests);
    WorkBuffer<uint8_t> keep(static_cast<size_t>(b.Width), __LINE__, kModuleTests);
    if (!row || !keep) return ERR_NO_MEMORY;
    for (int32_t y = 0; y < b.Height; ++y) {
        if (int rc = GetBitmapRow(&b, row.get(), y, static_cast<uint32_t>(b.BytesPerLine)); rc < 0) return rc;
        std::memset(keep.get(), 0, static_cast<size_t>(b.Width));
        const RowSegments s = region_row(*b.Region, y);
        // Segment values come in pairs, start included and end excluded: 2, 5 keeps x = 2, 3 and
        // 4. The clipping keeps the writes inside keep, which has Width entries.
        for (int32_t k = 0; k + 1 < s.count; k += 2)
            for (int32_t x = std::max(s.values[k], 0); x < std::min(s.values[k + 1], b.Width); ++x) keep[x] = 1;
        for (int32_t x = 0; x < b.Width; ++x)
            if (!keep[x]) row[x] = 0;
        if (int rc = PutBitmapRow(&b, row.get(), y, static_cast<uint32_t>(b.BytesPerLine)); rc < 0) return rc;
    }
    return SUCCESS;
}

// 1 when the figure of candidate B (its region attached) has the shape of a T mark, 0 when
// not, or a negative error. B is thinned on the way.
int shape_test(BitmapHandle& b, const MarkSizes& s) {
    // The area must be taken before the region is prepared, because the comparison that follows
    // detects holes by the change in area.
    const int64_t before = GetBitmapRegionArea(&b);
    if (int rc = UtilPrepareRegion(&b); rc != SUCCESS) return rc;
    if (GetBitmapRegionArea(&b) != before) return 0;  // a figure with holes
    // A quarter of the height in tenths of a pixel, after taking off two rows for the margin: a
    // height of 42 gives 400 / 4 = 100, which is 10 pixels.
    const int distance = ((b.Height - 2) * 10) / 4;
    if (int rc = ThinBitmap(&b, kThinLevel); rc != SUCCESS) return rc;
    PointList ends, joins, ends2, joins2;
    if (int rc = SkeletonPointsMerged(&b, distance, ends, joins); rc != SUCCESS) return rc;
    if (int rc = RemoveClosePairs(ends.points, joins.points, ends.count, joins.count, &ends2.points, &joins2.points,
                                  &ends2.count, &joins2.count, distance);
        rc != SUCCESS)
        return rc;
    // The skeleton of a T has three free ends, two arms and a stem, meeting in one junction.
    // Testing the counts here also makes the fixed indexes below valid.
    if (ends2.count != 3 || joins2.count != 1) return 0;
    const SkeletonPoint c = joins2.points[0];
    const SkeletonPoint* p = ends2.points;
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = std::hypot(double(p[i].x - c.x), double(p[i].y - c.y));
    // The stem is taken to be the end with the largest x, so the tests that follow fit a T lying
    // on its side with the stem pointing right. On equal x the earlier end wins.
    int stem = 0;
    for (int i = 1; i < 3; ++i)
        if (p[i].x > p[stem].x) stem = i;
    const int ia = stem == 0 ? 1 : 0, ib = stem == 2 ? 1 : 2;
    const double dA = d[ia], dB = d[ib], dS = d[stem];
    // dA needs no test of its own: a zero makes r zero, which the ratio test rejects.
    if (dB == 0.0 || dS == 0.0) return 0;
    const double r = dA / dB;
    // Neither arm may be more than about twice as long as the other; the slack of 0.005 widens the
    // range to 0.495..2.005.
    if (!(r - 0.005 <= 2.0 && r + 0.005 >= 0.5)) return 0;
    const double eA = std::hypot(double(p[ia].x - p[stem].x), double(p[ia].y - p[stem].y));
    const double eB = std::hypot(double(p[ib].x - p[stem].x), double(p[ib].y - p[stem].y));
    if (eA == 0.0 || eB == 0.0) return 0;
    // Pythagoras as a test for right angles: if stem and arm meet at 90 degrees, hypot(dS, dX)
    // equals the distance between their ends and q is 1. A sharper angle raises q, a wider one
    // lowers it.
    for (double q : {std::hypot(dS, dA) / eA, std::hypot(dS, dB) / eB})
        if (!(q >= 0.8 && q <= 1.25)) return 0;
    const double w = s.width, h = s.height;
    // alpha is the angle an ideal arm of h / 2 subtends over a stem of w, beta the same for an arm
    // half as long; tau is their relative difference. For w = h = 40, alpha = 0.464, beta = 0.245
    // and tau = 0.472.
    const double alpha = std::atan(h / (2 * w)), beta = std::atan(h / (4 * w));
    const double tau = std::fabs(alpha - beta) / alpha;
    for (double dX : {dA, dB}) {
        const double gamma = std::atan(dX / dS);
        // The deviation is cut to hundredths before the comparison. In that 40 x 40 case an arm of
        // 10 on a stem of 40 gives 0.47 and passes, while an arm of 8 gives 0.57 and fails.
        const double deviation = std::trunc(100.0 * std::fabs(alpha - gamma) / alpha) / 100.0;
        if (!(deviation <= tau)) return 0;
    }
    return 1;
}

// An 8-bit grayscale copy of a rectangle of the bitmap (its region, if any, comes along).
int gray_copy(OwnedBitmap& out, const BitmapHandle& source, const RECT& r) {
    frame::StatusSuspend quiet;
    if (int rc = CopyBitmapRect(&out.b, &source, kBitmapStructSize, r.left, r.top, r.right - r.left, r.bottom - r.top);
        rc != SUCCESS)
        return rc;
    return ConvertToGrayscale(&out.b, 8);
}

// The T-mark test on the working bitmap W (the examined area with a black margin).
int t_mark_test(BitmapHandle& w, const MarkSizes& s, StatusRecord& status) {
    // Thinning rewrites the pixels, so it runs on a duplicate; W must keep its full strokes for
    // the growth and the area test.
    OwnedBitmap thin;
    {
        frame::StatusSuspend quiet;
        if (int rc = DuplicateBitmap(&thin.b, &w, kBitmapStructSize); rc != SUCCESS) return rc;
    }
    if (int rc = ReportStatus(&status, 10); rc != SUCCESS) return rc;
    {
        frame::StatusSuspend quiet;
        if (int rc = ThinBitmap(&thin.b, kThinLevel); rc != SUCCESS) return rc;
    }
    if (int rc = ReportStatus(&status, 35); rc != SUCCESS) return rc;
    PointList ends, joins;
    if (int rc = SkeletonPointsMerged(&thin.b, kForkDistance, ends, joins); rc != SUCCESS) return rc;
    if (int rc = ReportStatus(&status, 50); rc != SUCCESS) return rc;
    // A blank figure or a closed ring has no end and no junction: not a mark.
    if (ends.count == 0 && joins.count == 0) return 0;
    if (int rc = ReportStatus(&status, 70); rc != SUCCESS) return rc;
    // A figure with junctions but no free end offers no seed to grow from.
    if (ends.count == 0) return 0;
    // Only the first end is used as a seed, so a single figure of the area is judged even when it
    // holds several.
    if (int rc = SetBitmapRegionMagicWand(&w, ends.points[0].x, ends.points[0].y, kTolerance, kTolerance, REGION_SET);
        rc != SUCCESS)
        return rc;
    RECT box{};
    GetBitmapRegionBounds(&w, 0, &box);
    if (!size_test(s, box, GetBitmapRegionArea(&w))) return 0;
    return shape_test(w, s);
}

// The search of one area copy S; found points are in S's coordinates.
int search_area(BitmapHandle& s, const MarkSizes& sizes, SearchMarkOptions& o, StatusRecord& status, int base,
                int step) {
    // Reset before anything can fail: the caller moves FoundCount points into bitmap coordinates
    // even after an error, and must not touch old entries.
    o.FoundCount = 0;
    // The point (-1, -1) tells the caller that nothing was found. The write needs Marks to be
    // non-null with room for one entry, which the caller has checked.
    o.Marks[0] = POINT{-1, -1};
    DeleteRegionData(s.Region);
    s.Region = nullptr;
    PointList ends, joins;
    {
        frame::StatusSuspend quiet;
        OwnedBitmap work;
        if (int rc = DuplicateBitmap(&work.b, &s, kBitmapStructSize); rc != SUCCESS) return rc;
        // Filtering and thinning touch only the work copy, which supplies the end points; the
        // growths below read the unfiltered values of S.
        if (int rc = Q_MinFilterBitmap(&work.b, 3); rc != SUCCESS) return rc;
        if (int rc = ThinBitmap(&work.b, kThinLevel); rc != SUCCESS) return rc;
        if (int rc = SkeletonPointsMerged(&work.b, kForkDistance, ends, joins); rc != SUCCESS) return rc;
    }
    if (ends.count == 0 && joins.count == 0) return SUCCESS;
    WorkBuffer<uint8_t> row(static_cast<size_t>(s.BytesPerLine), __LINE__, kModule);
    if (!row) return ERR_NO_MEMORY;
    // The candidates grow on the same copy one after another: its colours are read once, as
    // growths reach them, and again only where a candidate was blacked out.
    RegionGrower grower(s);
    const uint32_t n = ends.count;
    for (uint32_t i = 0; i < n; ++i) {
        // Progress moves through this area's share: base 33, step 33 and three ends give 44, 55
        // and 66.
        if (int rc = ReportStatus(&status, base + static_cast<int>(int64_t{step} * (i + 1) / n)); rc != SUCCESS)
            return rc;
        const SkeletonPoint p = ends.points[i];
        frame::StatusSuspend quiet;
        if (int rc = GetBitmapRow(&s, row.get(), p.y, static_cast<uint32_t>(s.BytesPerLine)); rc < 0) return rc;
        if (row[p.x] == 0) continue;  // blacked out with an earlier candidate
        if (int rc = grower.grow(p.x, p.y, kTolerance, kTolerance); rc != SUCCESS) return rc;
        RECT box{};
        GetBitmapRegionBounds(&s, 0, &box);
        if (size_test(sizes, box, GetBitmapRegionArea(&s))) {
            // One pixel of margin on each side, where S has room for it; shape_test takes these
            // two rows off the height again.
            RECT grown{std::max(box.left - 1, 0), std::max(box.top - 1, 0), std::min(box.right + 1, s.Width),
                       std::min(box.bottom + 1, s.Height)};
            OwnedBitmap candidate;
            if (int rc = CopyBitmapRect(&candidate.b, &s, kBitmapStructSize, grown.left, grown.top,
                                        grown.right - grown.left, grown.bottom - grown.top);
                rc != SUCCESS)
                return rc;
            // The rectangle may also contain parts of neighbouring figures, whose ends and
            // junctions would spoil the counts in shape_test.
            if (int rc = black_outside_region(candidate.b); rc != SUCCESS) return rc;
            const int shape = shape_test(candidate.b, sizes);
            if (shape < 0) return shape;
            // The entry is the skeleton end used as seed, not the middle of the mark. There is
            // always room, as the loop returns once MaxMarks is reached.
            if (shape == 1) o.Marks[o.FoundCount++] = POINT{p.x, p.y};
        }
        // Done for rejected candidates as well, while the region still limits the fill to the
        // figure. The figure's other ends then read 0 and are skipped, so one T is not reported
        // three times.
        if (int rc = FillBitmap(&s, 0); rc != SUCCESS) return rc;
        grower.reread(box);
        DeleteRegionData(s.Region);
        s.Region = nullptr;
        if (o.FoundCount >= o.MaxMarks) return ReportStatus(&status, base + step);
    }
    if (o.FoundCount == 0) o.Marks[0] = POINT{-1, -1};
    return SUCCESS;
}

// A status record of the call, released on every path.
struct CallStatus {
    StatusRecord* record = static_cast<StatusRecord*>(MemAllocRecord(sizeof(StatusRecord), __LINE__, kModule));
    CallStatus() = default;
    CallStatus(const CallStatus&) = delete;
    CallStatus& operator=(const CallStatus&) = delete;
    ~CallStatus() {
        if (record) MemFree(record, __LINE__, kModule);
    }
    // Call this before using record: it turns a failed allocation into an error, so the callers
    // can dereference the pointer afterwards.
    int begin() { return record && StatusReportBegin(record) == SUCCESS ? SUCCESS : ERR_NO_MEMORY; }
};

}  // namespace

}  // namespace qimg::marks

using namespace qimg;
using namespace qimg::marks;

// Returns 1 if the area within the region bounds holds a T mark of the given size, 0 if not, or an
// error code.
extern "C" QIMG_API int Q_IsRegMarkBitmap(BitmapHandle* bitmap, uint32_t type, uint32_t minScale, uint32_t maxScale,
                                          uint32_t width, uint32_t height) noexcept {
    if (int rc = bitmap_checks(bitmap); rc != SUCCESS) return rc;
    if (maxScale < minScale) return ERR_INVALID_PARAMETER;
    RECT area{};
    GetBitmapRegionBounds(bitmap, 0, &area);
    if (area.right <= area.left || area.bottom <= area.top) return 0;
    const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
    // Keeps aw + 2 and ah + 2 below from overflowing.
    if (aw > INT32_MAX - 2 || ah > INT32_MAX - 2) return ERR_INVALID_PARAMETER;
    OwnedBitmap w;
    {
        frame::StatusSuspend quiet;
        OwnedBitmap gray;
        if (int rc = gray_copy(gray, *bitmap, area); rc != SUCCESS) return rc;
        // The black border of one pixel keeps a figure that touches the edge of the area
        // surrounded by background.
        if (int rc = CreateBitmapLike(&w.b, &gray.b, kBitmapStructSize, aw + 2, ah + 2, 8, 0); rc != SUCCESS)
            return rc;
        if (int rc = FillBitmap(&w.b, 0); rc != SUCCESS) return rc;
        if (int rc = CombineBitmaps(&w.b, 1, 1, aw, ah, &gray.b, 0, 0, COMBINE_COPY); rc != SUCCESS) return rc;
    }
    const MarkSizes sizes(minScale, maxScale, width, height);
    const uint32_t longer = static_cast<uint32_t>(std::max(aw, ah)), shorter = static_cast<uint32_t>(std::min(aw, ah));
    // This screen runs before the type is looked at, so an area of unsuitable size yields 0 for
    // any type.
    if (sizes.low > longer || shorter > sizes.high) return 0;
    if (type != REGMARK_T_SHAPE) return ERR_INVALID_PARAMETER;
    CallStatus status;
    if (int rc = status.begin(); rc != SUCCESS) return rc;
    const int result = t_mark_test(w.b, sizes, *status.record);
    if (result < 0) return result;
    if (int rc = ReportStatus(status.record, 100); rc != SUCCESS) return rc;
    return result;
}

extern "C" QIMG_API int Q_SearchRegMarksBitmap(BitmapHandle* bitmap, SearchMarkOptions* marks,
                                               uint32_t count) noexcept {
    if (int rc = bitmap_checks(bitmap); rc != SUCCESS) return rc;
    if (!marks || count == 0) return ERR_INVALID_PARAMETER;
    if (marks[0].StructSize != sizeof(SearchMarkOptions)) return ERR_WRONG_STRUCT_SIZE;
    // Each area needs at least one whole percent of the progress range, so more than 99 areas are
    // refused.
    if (99 / count == 0) return ERR_INVALID_PARAMETER;
    CallStatus status;
    if (int rc = status.begin(); rc != SUCCESS) return rc;
    ViewGuard view(*bitmap);
    if (int rc = view.begin(); rc != SUCCESS) return rc;
    // Three areas get 33 percent each and start at 0, 33 and 66; whatever the division leaves over
    // is covered by the final report of 100.
    const int step = static_cast<int>(99 / count);
    int base = 0;
    for (uint32_t i = 0; i < count; ++i) {
        SearchMarkOptions& o = marks[i];
        const RECT r = o.Rect;
        if (r.right <= r.left || r.bottom <= r.top) return ERR_INVALID_PARAMETER;
        // An area reaching past the bitmap is searched where it overlaps it.
        RECT clipped{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, bitmap->Width),
                     std::min(r.bottom, bitmap->Height)};
        if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return ERR_INVALID_PARAMETER;
        OwnedBitmap s;
        if (int rc = gray_copy(s, *bitmap, clipped); rc != SUCCESS) return rc;
        // Entries are checked one at a time, so when a later one is refused, the earlier ones
        // already hold their results.
        if (o.Type != REGMARK_T_SHAPE || !o.Marks || o.MaxMarks == 0 || o.MaxScale < o.MinScale)
            return ERR_INVALID_PARAMETER;
        const MarkSizes sizes(o.MinScale, o.MaxScale, o.Width, o.Height);
        const int rc = search_area(s.b, sizes, o, *status.record, base, step);
        // Runs before rc is examined, so marks found ahead of an error are in bitmap coordinates
        // too: x = 12 in an area clipped at left = 100 becomes 112.
        for (uint32_t k = 0; k < o.FoundCount; ++k) {
            o.Marks[k].x += clipped.left;
            o.Marks[k].y += clipped.top;
        }
        base += step;
        if (rc != SUCCESS) return rc;
    }
    return ReportStatus(status.record, 100);
}

extern "C" QIMG_API int Q_GetMarksCenterMassBitmap(BitmapHandle* bitmap, POINT* marks, POINT* centers,
                                                   uint32_t count) noexcept {
    if (int rc = bitmap_checks(bitmap); rc != SUCCESS) return rc;
    if (!marks || !centers) return ERR_INVALID_PARAMETER;
    int result = SUCCESS;
    {
        ViewGuard view(*bitmap);
        if (int rc = view.begin(); rc != SUCCESS) return rc;
        frame::StatusSuspend quiet;
        // Every mark grows on the same colours, read row by row as the growths reach them.
        RegionGrower grower(*bitmap);
        // Stops at the first failure, leaving the remaining centers unwritten. Each centre is
        // computed from the region just grown, so it must be read before the next growth.
        for (uint32_t i = 0; i < count && result == SUCCESS; ++i) {
            result = grower.grow(marks[i].x, marks[i].y, kTolerance, kTolerance);
            if (result == SUCCESS) result = GetRegionCenterOfMass(bitmap, &centers[i]);
        }
        if (&view.original() != bitmap) FreeBitmapRegion(bitmap);
    }
    // The guard's scope has closed by here, so this acts on the bitmap as the guard left it, after
    // success and after a failed growth alike.
    FreeBitmapRegion(bitmap);
    return result;
}
