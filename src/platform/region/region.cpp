// SPDX-License-Identifier: Apache-2.0
//
// Tracked region objects and the regions attached to bitmaps (kernel.h).
//
// Tracking: a region object carries its own tracker mark, so recording and dropping a
// region never allocates and cannot fail; the kernel's tracked-object counter follows the
// marks. Recording a region that is already recorded changes nothing.
//
// Attached regions: a bitmap's region is a RegionData record (bitmap->Region) in the
// Shared pool, always clipped to the bitmap. A combination without pixels stays attached as
// an empty region, so that an operation limited to it changes nothing (detaching it would
// turn "no pixel" into "every pixel"). Without a region every pixel of the bitmap is inside,
// but as an operand of SetBitmapRegionHandle "no region" is the empty set, so that OR and
// XOR attach the new region, and AND and DIFF attach an empty one. A new record is built completely before
// the old one is released, so a failure leaves the bitmap's region as it was.
#include <algorithm>

#include "platform/kernel/bitmap.hpp"
#include "platform/region/hrgn.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/region/region.hpp"
#include "qimg/kernel.h"

namespace qimg {
namespace {

// `given` combined with the attached region by `mode`, clipped to the bitmap, becomes the
// attached region.
int attach_combined(BitmapHandle* bitmap, const pixman_region32_t& given, int mode) {
    PixmanRegion combined;
    bool ok = true;
    if (mode == REGION_SET || !bitmap->Region) {
        if (mode == REGION_SET || mode == REGION_OR || mode == REGION_XOR) {
            ok = pixman_region32_copy(combined.get(), &given);
        }
    } else {
        PixmanRegion current;
        if (!region_data_to_pixman(*bitmap->Region, current.get())) return ERR_NO_MEMORY;
        switch (mode) {
        case REGION_AND:
            ok = pixman_region32_intersect(combined.get(), current.get(), &given);
            break;
        case REGION_OR:
            ok = pixman_region32_union(combined.get(), current.get(), &given);
            break;
        case REGION_XOR: {
            PixmanRegion given_only;
            ok = pixman_region32_subtract(combined.get(), current.get(), &given) &&
                 pixman_region32_subtract(given_only.get(), &given, current.get()) &&
                 pixman_region32_union(combined.get(), combined.get(), given_only.get());
            break;
        }
        case REGION_DIFF:
            ok = pixman_region32_subtract(combined.get(), current.get(), &given);
            break;
        }
    }
    if (!ok) return ERR_NO_MEMORY;

    PixmanRegion frame;
    init_rect_region(frame.get(), 0, 0, std::max(0, bitmap->Width), std::max(0, bitmap->Height));
    PixmanRegion clipped;
    if (!pixman_region32_intersect(clipped.get(), combined.get(), frame.get())) {
        return ERR_NO_MEMORY;
    }

    RegionData* record = nullptr;
    if (int rc = pixman_to_region_data(*clipped.get(), &record); rc != SUCCESS) return rc;
    DeleteRegionData(bitmap->Region);
    bitmap->Region = record;
    return SUCCESS;
}

int check_set_arguments(const BitmapHandle* bitmap, int flags, const void* shape, int mode) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (flags != 0) return ERR_INVALID_PARAMETER;
    if (!shape) return ERR_POINTER_NULL;
    if (mode < REGION_SET || mode > REGION_DIFF) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

extern "C" {

// ---------------------------------------------------------------------------------------
// Tracked region objects
// ---------------------------------------------------------------------------------------

QIMG_API HRGN CreateRectRegionTracked(int left, int top, int right, int bottom, int line,
                                      const char* file) {
    HRGN region = CreateRectRgn(left, top, right, bottom);
    if (region) TrackObject(TRACKED_REGION, region, line, file);
    return region;
}

QIMG_API int TrackObject(int kind, HRGN region, int, const char*) {
    if (kind != TRACKED_REGION || !region) return ERR_INVALID_PARAMETER;
    if (!region->tracked) {
        region->tracked = true;
        qimg::count_tracked(+1);
    }
    return SUCCESS;
}

QIMG_API int UntrackObject(int kind, HRGN region, int, const char*) {
    if (kind != TRACKED_REGION || !region || !region->tracked) return ERR_INVALID_PARAMETER;
    region->tracked = false;
    qimg::count_tracked(-1);
    return SUCCESS;
}

QIMG_API int DeleteObjectTracked(HRGN region, int, const char*) {
    if (!region) return ERR_INVALID_PARAMETER;
    DeleteObject(region);  // drops the tracker's mark too
    return SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Regions attached to bitmaps
// ---------------------------------------------------------------------------------------

QIMG_API int BitmapHasRegion(const BitmapHandle* bitmap) {
    return qimg::check_record(bitmap) == SUCCESS && bitmap->Region != nullptr;
}

QIMG_API int GetBitmapRegionHandle(const BitmapHandle* bitmap, int flags, HRGN* region) {
    if (int rc = qimg::check_record(bitmap); rc != SUCCESS) return rc;
    if (!region) return ERR_POINTER_NULL;
    *region = nullptr;
    if (flags != 0 || !bitmap->Region) return ERR_INVALID_PARAMETER;
    HRGN copy = qimg::RegionDataToRegion(bitmap->Region);
    if (!copy) return ERR_NO_MEMORY;
    TrackObject(TRACKED_REGION, copy, __LINE__, nullptr);
    *region = copy;
    return SUCCESS;
}

QIMG_API int FreeBitmapRegion(BitmapHandle* bitmap) {
    if (int rc = qimg::check_record(bitmap); rc != SUCCESS) return rc;
    qimg::DeleteRegionData(bitmap->Region);
    bitmap->Region = nullptr;
    return SUCCESS;
}

QIMG_API int SetBitmapRegionHandle(BitmapHandle* bitmap, int flags, HRGN region, int mode) {
    if (int rc = qimg::check_set_arguments(bitmap, flags, region, mode); rc != SUCCESS) {
        return rc;
    }
    if (qimg::region_broken(region->region)) return ERR_INVALID_PARAMETER;
    return qimg::attach_combined(bitmap, region->region, mode);
}

QIMG_API int SetBitmapRegionRect(BitmapHandle* bitmap, int flags, const RECT* rect, int mode) {
    if (int rc = qimg::check_set_arguments(bitmap, flags, rect, mode); rc != SUCCESS) return rc;
    qimg::PixmanRegion shape;
    qimg::init_rect_region(shape.get(), rect->left, rect->top, rect->right, rect->bottom);
    return qimg::attach_combined(bitmap, *shape.get(), mode);
}

QIMG_API int GetBitmapRegionBounds(const BitmapHandle* bitmap, int flags, RECT* rect) {
    if (int rc = qimg::check_record(bitmap); rc != SUCCESS) return rc;
    if (flags != 0) return ERR_INVALID_PARAMETER;
    if (!rect) return ERR_POINTER_NULL;
    *rect = bitmap->Region ? bitmap->Region->Bounds : RECT{0, 0, bitmap->Width, bitmap->Height};
    return SUCCESS;
}

QIMG_API int IsPointInBitmapRegion(const BitmapHandle* bitmap, int row, int column) {
    if (qimg::check_record(bitmap) != SUCCESS) return 0;
    if (column < 0 || column >= bitmap->Width || row < 0 || row >= bitmap->Height) return 0;
    if (!bitmap->Region) return 1;

    // The first segment that ends after the column holds it, if any does.
    qimg::RowSegments segments = qimg::region_row(*bitmap->Region, row);
    int32_t lo = 0;
    int32_t hi = segments.count / 2;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (segments.values[2 * mid + 1] <= column) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < segments.count / 2 && segments.values[2 * lo] <= column;
}

QIMG_API int GetRegionMaxSegments(const BitmapHandle* bitmap, int* count) {
    if (int rc = qimg::check_record(bitmap); rc != SUCCESS) return rc;
    if (!count) return ERR_POINTER_NULL;
    int32_t most = 2;
    if (const RegionData* record = bitmap->Region; record && record->RowIndex) {
        const uint32_t rows = record->RowIndexBytes / sizeof(RowIndexEntry);
        for (uint32_t i = 0; i < rows; ++i) most = std::max(most, record->RowIndex[i].Count);
    }
    *count = most;
    return SUCCESS;
}

}  // extern "C"
