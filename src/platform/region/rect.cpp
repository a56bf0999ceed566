// SPDX-License-Identifier: Apache-2.0
//
// Rectangle and region services with the semantics of their Windows namesakes (rect.h):
// SetRect ... EqualRect on plain RECTs, and CreateRectRgn ... EqualRgn on region objects
// held in pixman 32-bit regions.
//
// Rectangles cover left <= x < right and top <= y < bottom. Where moving or growing a
// rectangle would leave the int32 range, the edge stops at the range's end instead of
// wrapping around.
//
// Region operations compute their result in a local region and swap it into the destination
// only when pixman succeeded, so a failed CombineRgn leaves the destination untouched.
// An empty pixman region may carry stale extents (after a translation, say); the services
// therefore treat "no boxes" as the empty region everywhere instead of reading its extents.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/region/hrgn.hpp"
#include "platform/kernel/memory.hpp"
#include "qimg/rect.h"

namespace qimg {
namespace {

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

int32_t saturate(int64_t value) {
    if (value < kMin32) return static_cast<int32_t>(kMin32);
    if (value > kMax32) return static_cast<int32_t>(kMax32);
    return static_cast<int32_t>(value);
}

bool rect_empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool region_empty(const pixman_region32_t& region) {
    return pixman_region32_n_rects(&region) == 0;
}

// Swaps the edges of a rectangle into order.
RECT normalized(const RECT& r) {
    RECT n = r;
    if (n.left > n.right) std::swap(n.left, n.right);
    if (n.top > n.bottom) std::swap(n.top, n.bottom);
    return n;
}

}  // namespace

HRGN new_region() {
    if (!allocation_permitted()) return nullptr;
    auto* object = static_cast<QimgRegion*>(std::malloc(sizeof(QimgRegion)));
    if (!object) return nullptr;
    pixman_region32_init(&object->region);
    object->tracked = false;
    count_region(+1);
    return object;
}

void init_rect_region(pixman_region32_t* region, int32_t left, int32_t top, int32_t right,
                      int32_t bottom) {
    RECT r = normalized(RECT{left, top, right, bottom});
    if (rect_empty(r)) {
        pixman_region32_init(region);
        return;
    }
    pixman_box32_t box{r.left, r.top, r.right, r.bottom};
    pixman_region32_init_with_extents(region, &box);
}

int region_kind(const pixman_region32_t& region) {
    int n = pixman_region32_n_rects(&region);
    if (n == 0) return NULLREGION;
    return n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool region_broken(const pixman_region32_t& region) {
    // A broken region has no boxes and fails pixman's own consistency check; for a region
    // without boxes that check is a few comparisons.
    if (!region_empty(region)) return false;
    return !pixman_region32_selfcheck(const_cast<pixman_region32_t*>(&region));
}

}  // namespace qimg

using qimg::region_broken;
using qimg::region_empty;
using qimg::region_kind;

extern "C" {

// ---------------------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------------------

QIMG_API BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

QIMG_API BOOL SetRectEmpty(RECT* rect) {
    if (!rect) return FALSE;
    *rect = RECT{0, 0, 0, 0};
    return TRUE;
}

QIMG_API BOOL CopyRect(RECT* destination, const RECT* source) {
    if (!destination || !source) return FALSE;
    *destination = *source;
    return TRUE;
}

QIMG_API BOOL IntersectRect(RECT* destination, const RECT* a, const RECT* b) {
    if (!destination || !a || !b) return FALSE;
    // Read both inputs before writing: the destination may be one of them.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (qimg::rect_empty(*a) || qimg::rect_empty(*b) || qimg::rect_empty(r)) {
        *destination = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *destination = r;
    return TRUE;
}

QIMG_API BOOL UnionRect(RECT* destination, const RECT* a, const RECT* b) {
    if (!destination || !a || !b) return FALSE;
    bool a_empty = qimg::rect_empty(*a);
    bool b_empty = qimg::rect_empty(*b);
    if (a_empty && b_empty) {
        *destination = RECT{0, 0, 0, 0};
        return FALSE;
    }
    if (a_empty) {
        *destination = *b;
    } else if (b_empty) {
        *destination = *a;
    } else {
        *destination = RECT{std::min(a->left, b->left), std::min(a->top, b->top),
                            std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    }
    return TRUE;
}

QIMG_API BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left = qimg::saturate(int64_t{rect->left} - dx);
    rect->top = qimg::saturate(int64_t{rect->top} - dy);
    rect->right = qimg::saturate(int64_t{rect->right} + dx);
    rect->bottom = qimg::saturate(int64_t{rect->bottom} + dy);
    return TRUE;
}

QIMG_API BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left = qimg::saturate(int64_t{rect->left} + dx);
    rect->top = qimg::saturate(int64_t{rect->top} + dy);
    rect->right = qimg::saturate(int64_t{rect->right} + dx);
    rect->bottom = qimg::saturate(int64_t{rect->bottom} + dy);
    return TRUE;
}

QIMG_API BOOL IsRectEmpty(const RECT* rect) { return !rect || qimg::rect_empty(*rect); }

QIMG_API BOOL PtInRect(const RECT* rect, POINT point) {
    if (!rect) return FALSE;
    return point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
           point.y < rect->bottom;
}

QIMG_API BOOL EqualRect(const RECT* a, const RECT* b) {
    if (!a || !b) return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

// ---------------------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------------------

QIMG_API HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    HRGN region = qimg::new_region();
    if (!region) return nullptr;
    pixman_region32_fini(&region->region);
    qimg::init_rect_region(&region->region, left, top, right, bottom);
    return region;
}

QIMG_API HRGN CreateRectRgnIndirect(const RECT* rect) {
    if (!rect) return nullptr;
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

QIMG_API BOOL DeleteObject(HRGN region) {
    if (!region) return FALSE;
    // A region deleted while still recorded with the tracker leaves the tracker too, so
    // that no stale handle stays recorded.
    if (region->tracked) qimg::count_tracked(-1);
    pixman_region32_fini(&region->region);
    std::free(region);
    qimg::count_region(-1);
    return TRUE;
}

QIMG_API int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode) {
    if (!destination || !a || mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
    if (mode != RGN_COPY && !b) return RGN_ERROR;
    if (region_broken(a->region) || (mode != RGN_COPY && region_broken(b->region))) {
        return RGN_ERROR;
    }

    qimg::PixmanRegion result;
    bool ok = false;
    switch (mode) {
    case RGN_AND:
        ok = pixman_region32_intersect(result.get(), &a->region, &b->region);
        break;
    case RGN_OR:
        ok = pixman_region32_union(result.get(), &a->region, &b->region);
        break;
    case RGN_DIFF:
        ok = pixman_region32_subtract(result.get(), &a->region, &b->region);
        break;
    case RGN_COPY:
        ok = pixman_region32_copy(result.get(), &a->region);
        break;
    case RGN_XOR: {
        // (a - b) + (b - a): pixman has no symmetric difference of its own.
        qimg::PixmanRegion b_only;
        ok = pixman_region32_subtract(result.get(), &a->region, &b->region) &&
             pixman_region32_subtract(b_only.get(), &b->region, &a->region) &&
             pixman_region32_union(result.get(), result.get(), b_only.get());
        break;
    }
    }
    if (!ok) return RGN_ERROR;
    result.swap(destination->region);
    return region_kind(destination->region);
}

QIMG_API int OffsetRgn(HRGN region, int dx, int dy) {
    if (!region || region_broken(region->region)) return RGN_ERROR;
    // An empty region stays empty; moving it would only move its stale extents.
    if (region_empty(region->region)) return NULLREGION;
    // pixman wraps coordinates that leave the int32 range; refuse such a move instead.
    const pixman_box32_t& e = region->region.extents;
    if (int64_t{e.x1} + dx < qimg::kMin32 || int64_t{e.x2} + dx > qimg::kMax32 ||
        int64_t{e.y1} + dy < qimg::kMin32 || int64_t{e.y2} + dy > qimg::kMax32) {
        return RGN_ERROR;
    }
    pixman_region32_translate(&region->region, dx, dy);
    return region_kind(region->region);
}

QIMG_API BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    if (!region) return FALSE;
    pixman_region32_fini(&region->region);
    qimg::init_rect_region(&region->region, left, top, right, bottom);
    return TRUE;
}

QIMG_API int GetRgnBox(HRGN region, RECT* box) {
    if (!region || !box || region_broken(region->region)) return RGN_ERROR;
    if (region_empty(region->region)) {
        *box = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    const pixman_box32_t& e = region->region.extents;
    *box = RECT{e.x1, e.y1, e.x2, e.y2};
    return region_kind(region->region);
}

QIMG_API BOOL PtInRegion(HRGN region, int x, int y) {
    if (!region) return FALSE;
    return pixman_region32_contains_point(&region->region, x, y, nullptr) ? TRUE : FALSE;
}

QIMG_API BOOL RectInRegion(HRGN region, const RECT* rect) {
    if (!region || !rect) return FALSE;
    RECT r = qimg::normalized(*rect);
    if (qimg::rect_empty(r)) return FALSE;
    pixman_box32_t box{r.left, r.top, r.right, r.bottom};
    return pixman_region32_contains_rectangle(&region->region, &box) != PIXMAN_REGION_OUT
               ? TRUE
               : FALSE;
}

QIMG_API BOOL EqualRgn(HRGN a, HRGN b) {
    if (!a || !b || region_broken(a->region) || region_broken(b->region)) return FALSE;
    // Empty regions may differ in their stale extents; pixman compares those too.
    bool a_empty = region_empty(a->region);
    bool b_empty = region_empty(b->region);
    if (a_empty || b_empty) return a_empty && b_empty;
    return pixman_region32_equal(&a->region, &b->region) ? TRUE : FALSE;
}

}  // extern "C"
