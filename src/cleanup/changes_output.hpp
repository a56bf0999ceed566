// SPDX-License-Identifier: Apache-2.0
//
// How the removal operations hand the area they removed to the caller: as a region object
// the caller owns, or as the attached region of a record copy of the bitmap (sharing its
// pixel data) in the caller's ChangesBitmap.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/region/hrgn.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_rects.hpp"
#include "qimg/kernel.h"

namespace qimg::cleanup {

// `removal` holds stored coordinates of `bitmap`. Without asBitmap it goes to
// *changesRegion; with it, *changesBitmap becomes CopyBitmapRecord(bitmap) (its failure is
// returned) whose Region is the removal's record.
inline int hand_over_changes(BitmapHandle& bitmap, TrackedRegion removal, bool asBitmap, HRGN* changesRegion,
                             BitmapHandle* changesBitmap, uint32_t changesStructSize) {
    if (!asBitmap) {
        *changesRegion = removal.release();
        return SUCCESS;
    }
    RegionData* record = nullptr;
    if (int rc = RegionToRegionData(removal.get(), &record); rc != SUCCESS) return rc;
    RegionDataPtr owned(record);
    if (int rc = CopyBitmapRecord(changesBitmap, &bitmap, changesStructSize); rc != SUCCESS) return rc;
    changesBitmap->Region = owned.release();
    return SUCCESS;
}

}  // namespace qimg::cleanup
