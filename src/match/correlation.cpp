// SPDX-License-Identifier: Apache-2.0
//
// Q_CorrelationBitmap and Q_CorrelationListBitmap: template matching.
//
// Both read the examined area of the page and the template(s) once into planes of samples
// of one common layout, then walk the places row by row with the row scan of
// match_scan.hpp, which skips claimed places and stops each sum at the limit. Matches are
// claimed in a byte map of the area: a place is skipped when one of its four corner pixels
// is claimed. Since every match has the template's size, two places of that size overlap
// exactly when a corner of the later one lies in the earlier one, so the corner test is the
// whole overlap test.
//
// Neither export changes the caller's records. Where the search needs the page or a template
// in another form (turned to ViewPerspective TOP_LEFT, signed samples made unsigned, colour
// made gray) it works on a copy; otherwise it reads the caller's rows directly. The search
// keeps its matches in its own map, not in the page's region, so the caller's region is
// never touched.
//
// Difference sums are 64-bit and the limit TW x TH x s x MaxDiff is formed in 64 bits, so
// large templates of 16-bit samples neither wrap the limit nor the sum.
#include <algorithm>
#include <cstring>
#include <new>

#include "frame/frame.hpp"
#include "match/match_scan.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "qimg/match.h"

namespace qimg {
namespace {

constexpr char kModuleSingle[] = "Common/Cor";
constexpr char kModuleList[] = "Common/CorList";
constexpr int64_t kLargestStep = int64_t{1} << 30;  // steps beyond any bitmap size act alike

// 16-bit samples: 12-bit data, 16-bit gray and 48- and 64-bit colour.
bool wide_samples(const BitmapHandle& b) {
    const int32_t bits = b.BitsPerPixel;
    return bits == 12 || bits == 48 || bits == 64 || (bits == 16 && IsGrayBitmap(&b));
}

// MaxDiff per sample for a percentage.
uint64_t max_difference(uint32_t percent, bool wide) {
    const uint64_t d = 255u - percent * 255u / 100u;
    return wide ? d * 257u : d;
}

// A bitmap as the search reads it: the caller's record when it already has the form asked
// for, otherwise a copy made into it (callback suspended: the copy reports nothing).
class SearchView {
public:
    int open(BitmapHandle& source, int grayBits) {
        const bool turn = source.ViewPerspective != TOP_LEFT;
        if (!turn && !is_signed(source) && grayBits == 0) {
            view_ = &source;
            return SUCCESS;
        }
        frame::StatusSuspend quiet;
        int rc = turn ? ReorientBitmap(&copy_.b, &source, kBitmapStructSize, TOP_LEFT, 0)
                      : DuplicateBitmap(&copy_.b, &source, kBitmapStructSize);
        if (rc != SUCCESS) return rc;
        if (is_signed(copy_.b) && (rc = ConvertSignedToUnsigned(&copy_.b, 0, 0)) != SUCCESS) return rc;
        if (grayBits && (rc = ConvertToGrayscale(&copy_.b, grayBits)) != SUCCESS) return rc;
        view_ = &copy_.b;
        return SUCCESS;
    }
    BitmapHandle& get() const { return *view_; }

private:
    BitmapHandle* view_ = nullptr;
    OwnedBitmap copy_;
};

// count objects of T in working memory, constructed and destroyed with the array.
template <class T>
class WorkArray {
public:
    WorkArray(size_t count, int line, const char* module) : memory_(count, line, module) {
        for (size_t i = 0; i < memory_.size(); ++i) new (&memory_[i]) T();
    }
    ~WorkArray() {
        for (size_t i = 0; i < memory_.size(); ++i) memory_[i].~T();
    }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    explicit operator bool() const { return static_cast<bool>(memory_); }
    T& operator[](size_t i) const { return memory_[i]; }

private:
    WorkBuffer<T> memory_;
};

// Width and height as seen with ViewPerspective TOP_LEFT.
void viewed_size(const BitmapHandle& b, int32_t* width, int32_t* height) {
    const bool transposed = b.ViewPerspective >= LEFT_TOP;
    *width = transposed ? b.Height : b.Width;
    *height = transposed ? b.Width : b.Height;
}

// Samples of a rectangle of a bitmap, row after row.
struct Plane {
    WorkBuffer<uint8_t> bytes;
    size_t stride = 0;  // samples per row
    int32_t samplesPerPixel = 0;
    int32_t sampleBits = 0;
    const void* row(int32_t y) const { return bytes.get() + static_cast<size_t>(y) * stride * (sampleBits / 8); }
};

// Colour samples in blue, green, red order whatever the bitmap's component order, so that
// the two sides compare like components.
template <class T>
void to_blue_first(T* samples, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) std::swap(samples[3 * i], samples[3 * i + 2]);
}

int read_plane(BitmapHandle& b, int mode, const RECT& rect, Plane& out, const char* module) {
    RowContextGuard context;
    if (int rc = context.begin(&b, mode); rc != SUCCESS) return rc;
    auto buffer = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(context.get())),
                                             static_cast<size_t>(RowContextBufferSize(context.get())), module);
    if (!buffer) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    out.samplesPerPixel = RowContextSamplesPerPixel(context.get());
    out.sampleBits = RowContextSampleBits(context.get());
    const size_t bytesPerSample = static_cast<size_t>(out.sampleBits / 8);
    const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    out.stride = static_cast<size_t>(width) * out.samplesPerPixel;
    const size_t rowBytes = out.stride * bytesPerSample;
    out.bytes = WorkBuffer<uint8_t>(rowBytes * static_cast<size_t>(height) + 32, __LINE__, module);
    if (!out.bytes) return ERR_NO_MEMORY;
    const bool swap = out.samplesPerPixel == 3 && b.BitsPerPixel >= 24 && b.Order != ORDER_BGR;
    for (int32_t y = 0; y < height; ++y) {
        const void* pixels = nullptr;
        if (int rc = RowContextViewRow(context.get(), buffer.get(), rect.top + y, nullptr, nullptr, &pixels);
            rc != SUCCESS)
            return rc;
        uint8_t* to = out.bytes.get() + rowBytes * static_cast<size_t>(y);
        std::memcpy(to, static_cast<const uint8_t*>(pixels) + static_cast<size_t>(rect.left) * out.samplesPerPixel * bytesPerSample,
                    rowBytes);
        if (swap) {
            if (bytesPerSample == 2) to_blue_first(reinterpret_cast<uint16_t*>(to), static_cast<size_t>(width));
            else to_blue_first(to, static_cast<size_t>(width));
        }
    }
    return SUCCESS;
}

// Claimed pixels of the area, with a flag per row so that rows without claims cost nothing.
class ClaimMap {
public:
    int allocate(int32_t width, int32_t height, const char* module) {
        width_ = width;
        pixels_ = WorkBuffer<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), __LINE__, module);
        rows_ = WorkBuffer<uint8_t>(static_cast<size_t>(height), __LINE__, module);
        return pixels_ && rows_ ? SUCCESS : ERR_NO_MEMORY;
    }
    void claim(int32_t x, int32_t y, int32_t w, int32_t h) {
        for (int32_t r = y; r < y + h; ++r) {
            std::memset(row(r) + x, 1, static_cast<size_t>(w));
            rows_[static_cast<size_t>(r)] = 1;
        }
    }
    // The claim rows of a place row for the scan: both null when neither holds a claim.
    void corners(int32_t y, int32_t h, match::ScanRow& scan) {
        const bool any = rows_[static_cast<size_t>(y)] || rows_[static_cast<size_t>(y + h - 1)];
        scan.claimTop = any ? row(y) : nullptr;
        scan.claimBottom = any ? row(y + h - 1) : nullptr;
    }

private:
    uint8_t* row(int32_t y) const { return pixels_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
    int32_t width_ = 0;
    WorkBuffer<uint8_t> pixels_;
    WorkBuffer<uint8_t> rows_;
};

// Row-sum bounds (match_scan.hpp) of the place rows, for every template: the page's row sums
// over a ring of TH page rows, each computed once.
class PlaceBounds {
public:
    // Bounds pay off where sums run for several rows before they exceed the limit; with a
    // limit of 0 the first differing chunk already ends a place. They are kept in 32 bits.
    static bool worth(uint64_t limit, uint64_t maxDiff, bool wide, int32_t th, size_t rowSamples) {
        const uint64_t largest = uint64_t(th) * rowSamples * (wide ? 65535u : 255u);
        return limit > 0 && maxDiff >= (wide ? 8u * 257u : 8u) && largest < (uint64_t{1} << 32);
    }
    int allocate(const Plane& page, const Plane* const* templates, uint32_t count, int32_t th, int32_t places,
                 const char* module) {
        page_ = &page;
        th_ = th;
        places_ = static_cast<size_t>(places);
        count_ = count;
        const size_t rows = static_cast<size_t>(th);
        ring_ = WorkBuffer<uint32_t>(rows * places_, __LINE__, module);
        slotRow_ = WorkBuffer<int32_t>(rows, __LINE__, module);
        rowPointers_ = WorkBuffer<const uint32_t*>(rows, __LINE__, module);
        templateSums_ = WorkBuffer<uint32_t>(rows * count, __LINE__, module);
        bounds_ = WorkBuffer<uint32_t>(places_ * count, __LINE__, module);
        boundPointers_ = WorkBuffer<const uint32_t*>(count, __LINE__, module);
        if (!ring_ || !slotRow_ || !rowPointers_ || !templateSums_ || !bounds_ || !boundPointers_) return ERR_NO_MEMORY;
        for (size_t r = 0; r < rows; ++r) slotRow_[r] = -1;
        const bool wide = page.sampleBits == 16;
        for (uint32_t t = 0; t < count; ++t) {
            for (int32_t r = 0; r < th; ++r)
                match::row_sums(templates[t]->row(r), wide, page.samplesPerPixel, templates[t]->stride, 1,
                                &templateSums_[t * rows + static_cast<size_t>(r)]);
            boundPointers_[t] = bounds_.get() + t * places_;
        }
        return SUCCESS;
    }
    // Whether the bounds of the place row last prepared turn away at least half its places
    // for the first template.
    bool pays(uint64_t limit) const {
        size_t over = 0;
        for (size_t x = 0; x < places_; ++x) over += bounds_[x] > limit;
        return 2 * over >= places_;
    }
    // The bounds of place row y.
    const uint32_t* const* prepare(int32_t y, size_t rowSamples) {
        const bool wide = page_->sampleBits == 16;
        for (int32_t r = 0; r < th_; ++r) {
            const int32_t p = y + r;
            const size_t slot = static_cast<size_t>(p % th_);
            uint32_t* sums = ring_.get() + slot * places_;
            if (slotRow_[slot] != p) {
                match::row_sums(page_->row(p), wide, page_->samplesPerPixel, rowSamples, places_, sums);
                slotRow_[slot] = p;
            }
            rowPointers_[static_cast<size_t>(r)] = sums;
        }
        for (uint32_t t = 0; t < count_; ++t)
            match::place_bounds(bounds_.get() + t * places_, rowPointers_.get(),
                                templateSums_.get() + t * static_cast<size_t>(th_), th_, places_);
        return boundPointers_.get();
    }

private:
    const Plane* page_ = nullptr;
    int32_t th_ = 0;
    size_t places_ = 0;
    uint32_t count_ = 0;
    WorkBuffer<uint32_t> ring_;
    WorkBuffer<int32_t> slotRow_;
    WorkBuffer<const uint32_t*> rowPointers_;
    WorkBuffer<uint32_t> templateSums_;
    WorkBuffer<uint32_t> bounds_;
    WorkBuffer<const uint32_t*> boundPointers_;
};

// What both searches share: the place walk over the area.
struct Walk {
    int32_t areaWidth, areaHeight, templateWidth, templateHeight;
    int64_t xStep, yStep;
    bool continueAfterCorner;  // single search: next place x + TW - 1 + xStep; list: x + TW
};

// Walks the places; found(x, y, hit) -> bool stores a match (true: the search is full).
// progress(y) -> int reports after each place row.
template <class Found, class Progress>
int walk_places(const Walk& w, const Plane& page, match::ScanRow scan, ClaimMap& claims,
                PlaceBounds* bounds, Found&& found, Progress&& progress) {
    const int64_t lastX = w.areaWidth - w.templateWidth;
    for (int64_t y = 0; y <= w.areaHeight - w.templateHeight; y += w.yStep) {
        const auto y32 = static_cast<int32_t>(y);
        scan.page = page.row(y32);
        scan.bounds = bounds ? bounds->prepare(y32, scan.rowSamples) : nullptr;
        // Bounds that turn away few places of the first row (a template whose rows look
        // like the page's) cost more than they save: the search goes on without them.
        if (y == 0 && bounds && !bounds->pays(scan.limit)) {
            bounds = nullptr;
            scan.bounds = nullptr;
        }
        int64_t x = 0;
        while (x <= lastX) {
            claims.corners(y32, w.templateHeight, scan);
            match::Hit hit{};
            if (!match::scan_row(scan, static_cast<int32_t>(x), static_cast<int32_t>(lastX),
                                 static_cast<int32_t>(w.xStep), &hit))
                break;
            claims.claim(hit.x, y32, w.templateWidth, w.templateHeight);
            if (found(hit.x, y32, hit)) return SUCCESS;
            x = w.continueAfterCorner ? int64_t{hit.x} + w.templateWidth - 1 + w.xStep
                                      : int64_t{hit.x} + w.templateWidth;
        }
        if (int rc = progress(y32); rc != SUCCESS) return rc;
    }
    return SUCCESS;
}

int correlate(BitmapHandle& bitmap, BitmapHandle& templ, POINT* points, uint32_t maxPoints,
              uint32_t* numPoints, uint32_t xStep, uint32_t yStep, uint32_t percent) {
    // The common layout.
    const bool grayPage = IsGrayBitmap(&bitmap) != 0, grayTemplate = IsGrayBitmap(&templ) != 0;
    const bool widePage = wide_samples(bitmap), wideTemplate = wide_samples(templ);
    int mode = kRowModeSamples, pageGray = 0, templateGray = 0;
    if (grayPage != grayTemplate) {
        if (widePage == wideTemplate) (grayPage ? templateGray : pageGray) = widePage ? 16 : 8;
        else mode = kRowModeLightness;
    } else if (!grayPage && widePage != wideTemplate) {
        mode = kRowModeBytes;
    }

    SearchView pageView, templateView;
    if (int rc = pageView.open(bitmap, pageGray); rc != SUCCESS) return rc;
    const bool itself = &templ == &bitmap;  // one layout then, and one view serves both
    if (!itself)
        if (int rc = templateView.open(templ, templateGray); rc != SUCCESS) return rc;
    BitmapHandle& page = pageView.get();
    BitmapHandle& tpl = itself ? page : templateView.get();

    RECT area{}, cut{};
    GetBitmapRegionBounds(&page, 0, &area);
    GetBitmapRegionBounds(&tpl, 0, &cut);
    const int32_t bw = area.right - area.left, bh = area.bottom - area.top;
    const int32_t tw = cut.right - cut.left, th = cut.bottom - cut.top;
    if (bw < tw || bh < th || tw < 1 || th < 1) return ERR_INVALID_PARAMETER;

    StatusRecord status;
    StatusReportBegin(&status);
    Plane templatePlane, pagePlane;
    if (int rc = read_plane(tpl, mode, cut, templatePlane, kModuleSingle); rc != SUCCESS) return rc;
    if (int rc = read_plane(page, mode, area, pagePlane, kModuleSingle); rc != SUCCESS) return rc;
    if (templatePlane.samplesPerPixel != pagePlane.samplesPerPixel ||
        templatePlane.sampleBits != pagePlane.sampleBits)
        return ERR_INVALID_PARAMETER;
    ClaimMap claims;
    if (int rc = claims.allocate(bw, bh, kModuleSingle); rc != SUCCESS) return rc;

    const int32_t s = pagePlane.samplesPerPixel;
    const bool wide = pagePlane.sampleBits == 16;
    const void* templates[1] = {templatePlane.row(0)};
    match::ScanRow scan{};
    scan.pageStride = pagePlane.stride;
    scan.templates = templates;
    scan.templateCount = 1;
    scan.rowSamples = templatePlane.stride;
    scan.rows = th;
    scan.samplesPerPixel = s;
    scan.templateWidth = tw;
    scan.limit = uint64_t{static_cast<uint32_t>(tw)} * static_cast<uint32_t>(th) * static_cast<uint32_t>(s) *
                 max_difference(percent, wide);
    scan.wide = wide;
    scan.measure = match::Measure::Xor;
    PlaceBounds bounds;
    const bool useBounds = PlaceBounds::worth(scan.limit, max_difference(percent, wide), wide, th, scan.rowSamples);
    const Plane* templatePlanes[1] = {&templatePlane};
    if (useBounds)
        if (int rc = bounds.allocate(pagePlane, templatePlanes, 1, th, bw - tw + 1, kModuleSingle); rc != SUCCESS)
            return rc;

    *numPoints = 0;
    const Walk walk{bw, bh, tw, th, std::min<int64_t>(xStep, kLargestStep),
                    std::min<int64_t>(yStep, kLargestStep), true};
    int rc = walk_places(
        walk, pagePlane, scan, claims, useBounds ? &bounds : nullptr,
        [&](int32_t x, int32_t y, const match::Hit&) {
            points[*numPoints] = POINT{x, y};
            return ++*numPoints == maxPoints;
        },
        [&](int32_t y) {
            const int percent99 = static_cast<int>(int64_t{99} * y / bh);
            if (y == 0 || percent99 == status.lastPercent) return SUCCESS;
            return ReportStatus(&status, percent99);
        });
    if (rc != SUCCESS) return rc;
    return ReportStatus(&status, 100);
}

int correlate_list(BitmapHandle& bitmap, BitmapList list, POINT* points, uint32_t* indices,
                   uint32_t maxPoints, uint32_t* numPoints, uint32_t xStep, uint32_t yStep,
                   uint32_t percent) {
    uint32_t count = 0;
    GetBitmapListCount(list, &count);
    if (count == 0) return ERR_INVALID_PARAMETER;
    BitmapHandle* first = nullptr;
    GetBitmapListItem(list, 0, &first);
    if (!first) return ERR_POINTER_NULL;
    if (first->StructSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    if (int rc = frame::CallFrame::data_order(first); rc != SUCCESS) return rc;
    if (!is_allocated(*first)) return ERR_NO_BITMAP;

    // The page as viewed, so that the area and the templates are compared in one frame.
    SearchView pageView;
    if (int rc = pageView.open(bitmap, 0); rc != SUCCESS) return rc;
    BitmapHandle& page = pageView.get();
    RECT area{};
    GetBitmapRegionBounds(&page, 0, &area);
    const int32_t bw = area.right - area.left, bh = area.bottom - area.top;
    int32_t tw = 0, th = 0;
    viewed_size(*first, &tw, &th);
    if (bw < tw || bh < th) return ERR_INVALID_PARAMETER;

    // Every template checked and seen with ViewPerspective TOP_LEFT.
    WorkArray<SearchView> views(count, __LINE__, kModuleList);
    if (!views) return ERR_NO_MEMORY;
    bool anyGray = IsGrayBitmap(&page) != 0, allWide = wide_samples(page);
    for (uint32_t i = 0; i < count; ++i) {
        BitmapHandle* t = nullptr;
        GetBitmapListItem(list, i, &t);
        if (!t) return ERR_POINTER_NULL;
        if (t->StructSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
        if (int rc = frame::CallFrame::data_order(t); rc != SUCCESS) return rc;
        if (!is_allocated(*t)) return ERR_NO_BITMAP;
        int32_t w = 0, h = 0;
        viewed_size(*t, &w, &h);
        if (w != tw || h != th) return ERR_INVALID_PARAMETER;
        if (is_signed(*t)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
        if (int rc = views[i].open(*t, 0); rc != SUCCESS) return rc;
        anyGray = anyGray || IsGrayBitmap(t);
        allWide = allWide && wide_samples(*t);
    }
    const int mode = !anyGray ? (allWide ? kRowModeColourWords : kRowModeBytes)
                              : (allWide ? kRowModeGrayWords : kRowModeLightness);

    StatusRecord status;
    StatusReportBegin(&status);
    WorkArray<Plane> planes(count, __LINE__, kModuleList);
    WorkBuffer<const void*> starts(count, __LINE__, kModuleList);
    if (!planes || !starts) return ERR_NO_MEMORY;
    const RECT whole{0, 0, tw, th};
    for (uint32_t i = 0; i < count; ++i) {
        if (int rc = read_plane(views[i].get(), mode, whole, planes[i], kModuleList); rc != SUCCESS) return rc;
        starts[i] = planes[i].row(0);
        if (int rc = ReportStatus(&status, static_cast<int>(uint64_t{16} * (i + 1) / count)); rc != SUCCESS)
            return rc;
    }
    Plane pagePlane;
    if (int rc = read_plane(page, mode, area, pagePlane, kModuleList); rc != SUCCESS) return rc;
    if (int rc = ReportStatus(&status, 18); rc != SUCCESS) return rc;
    ClaimMap claims;
    if (int rc = claims.allocate(bw, bh, kModuleList); rc != SUCCESS) return rc;
    if (int rc = ReportStatus(&status, 20); rc != SUCCESS) return rc;

    const int32_t s = pagePlane.samplesPerPixel;
    const bool wide = pagePlane.sampleBits == 16;
    match::ScanRow scan{};
    scan.pageStride = pagePlane.stride;
    scan.templates = starts.get();
    scan.templateCount = count;
    scan.rowSamples = planes[0].stride;
    scan.rows = th;
    scan.samplesPerPixel = s;
    scan.templateWidth = tw;
    scan.limit = uint64_t{static_cast<uint32_t>(tw)} * static_cast<uint32_t>(th) * static_cast<uint32_t>(s) *
                 max_difference(percent, wide);
    scan.wide = wide;
    scan.measure = match::Measure::AbsDiff;
    PlaceBounds bounds;
    const bool useBounds = PlaceBounds::worth(scan.limit, max_difference(percent, wide), wide, th, scan.rowSamples);
    if (useBounds) {
        WorkBuffer<const Plane*> templatePlanes(count, __LINE__, kModuleList);
        if (!templatePlanes) return ERR_NO_MEMORY;
        for (uint32_t i = 0; i < count; ++i) templatePlanes[i] = &planes[i];
        if (int rc = bounds.allocate(pagePlane, templatePlanes.get(), count, th, bw - tw + 1, kModuleList); rc != SUCCESS)
            return rc;
    }

    const int64_t placeRows = int64_t{bh} - th + 1;
    const Walk walk{bw, bh, tw, th, std::min<int64_t>(xStep, kLargestStep),
                    std::min<int64_t>(yStep, kLargestStep), false};
    int rc = walk_places(
        walk, pagePlane, scan, claims, useBounds ? &bounds : nullptr,
        [&](int32_t x, int32_t y, const match::Hit& hit) {
            points[*numPoints] = POINT{area.left + x, area.top + y};
            indices[*numPoints] = hit.index;
            return ++*numPoints == maxPoints;
        },
        [&](int32_t y) {
            const int p = 20 + static_cast<int>(int64_t{79} * y / placeRows);
            if (y == 0 || p == status.lastPercent) return SUCCESS;
            return ReportStatus(&status, p);
        });
    if (rc != SUCCESS) return rc;
    return ReportStatus(&status, 100);
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_CorrelationBitmap(BitmapHandle* bitmap, BitmapHandle* templ, POINT* points,
                                            uint32_t maxPoints, uint32_t* numPoints, uint32_t xStep,
                                            uint32_t yStep, uint32_t percent) noexcept {
    using frame::CallFrame;
    if (int rc = CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (int rc = CallFrame::struct_size(templ); rc != SUCCESS) return rc;
    if (int rc = CallFrame::data_order(bitmap); rc != SUCCESS) return rc;
    if (int rc = CallFrame::data_order(templ); rc != SUCCESS) return rc;
    if (int rc = CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = CallFrame::presence(templ); rc != SUCCESS) return rc;
    if (xStep == 0 || yStep == 0 || percent > 100) return ERR_INVALID_PARAMETER;
    if (!numPoints) return ERR_POINTER_NULL;
    if (maxPoints == 0) return SUCCESS;
    if (!points) return ERR_INVALID_PARAMETER;
    return correlate(*bitmap, *templ, points, maxPoints, numPoints, xStep, yStep, percent);
}

extern "C" QIMG_API int Q_CorrelationListBitmap(BitmapHandle* bitmap, BitmapList list, POINT* points,
                                                uint32_t* templateIndices, uint32_t maxPoints,
                                                uint32_t* numPoints, uint32_t xStep, uint32_t yStep,
                                                uint32_t percent) noexcept {
    using frame::CallFrame;
    if (!numPoints) return ERR_POINTER_NULL;
    *numPoints = 0;
    if (int rc = CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (bitmap && is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (int rc = CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (xStep == 0 || yStep == 0 || percent > 100) return ERR_INVALID_PARAMETER;
    if (maxPoints == 0) return SUCCESS;
    if (!points || !templateIndices) return ERR_INVALID_PARAMETER;
    return correlate_list(*bitmap, list, points, templateIndices, maxPoints, numPoints, xStep, yStep,
                          percent);
}
