// SPDX-License-Identifier: Apache-2.0
#include "cleanup/changes_output.hpp"

#include <utility>

#include "platform/region/region.hpp"

namespace qimg::cleanup {
namespace {

constexpr char kModule[] = "Common/region";

}  // namespace

int hand_over_changes(const BitmapHandle& bitmap, const ChangesSlots& to, TrackedRegion area) {
    if (!to.asBitmap) {
        *to.region = area.release();
        return SUCCESS;
    }
    RegionData* record = nullptr;
    if (int rc = RegionToRegionData(area.get(), &record); rc != SUCCESS) return rc;
    return hand_over_changes(bitmap, to, RegionDataPtr(record));
}

int hand_over_changes(const BitmapHandle& bitmap, const ChangesSlots& to, RegionDataPtr area) {
    if (!to.asBitmap) {
        HRGN region = RegionDataToRegion(area.get());
        if (!region) return ERR_NO_MEMORY;
        TrackObject(TRACKED_REGION, region, __LINE__, kModule);
        *to.region = region;
        return SUCCESS;
    }
    if (to.stampStructSize) to.bitmap->StructSize = sizeof(BitmapHandle);
    if (int rc = CopyBitmapRecord(to.bitmap, &bitmap, to.structSize); rc != SUCCESS) return rc;
    to.bitmap->Region = area.release();
    return SUCCESS;
}

}  // namespace qimg::cleanup
