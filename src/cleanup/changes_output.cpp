// SPDX-License-Identifier: Apache-2.0
#include "cleanup/changes_output.hpp"

#include <utility>

#include "platform/kernel/bitmap.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_from_color.hpp"

namespace qimg::cleanup {
namespace {

// Passes a finished change area to the caller's slot, converting between region object and region
// record when the forms differ, and builds such an area from a 1-bit mask. A mask must be made
// before rows are marked, and its area taken last. Ownership leaves the smart pointers only once
// nothing further can fail.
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
    // The stamp stays in the caller's record even if the copy below fails.
    if (to.stampStructSize) to.bitmap->StructSize = sizeof(BitmapHandle);
    if (int rc = CopyBitmapRecord(to.bitmap, &bitmap, to.structSize); rc != SUCCESS) return rc;
    // Attached after the copy, so the copy cannot overwrite it; an earlier failure leaves the area
    // to its smart pointer.
    to.bitmap->Region = area.release();
    return SUCCESS;
}

ChangesMask::~ChangesMask() {
    if (made_) FreeBitmap(&record_);
}

int ChangesMask::make(int32_t width, int32_t height) {
    static const RGBQUAD kPalette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // The kernel zeroes new pixel data: every pixel starts white, unmarked.
    if (int rc = KernelCreateBitmap(&record_, sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, width, height, 1,
                                    ORDER_BGR, kPalette, TOP_LEFT, nullptr);
        rc != SUCCESS)
        return rc;
    made_ = true;
    return SUCCESS;
}

int ChangesMask::take_area(RegionDataPtr* area) {
    // Black is palette entry 1, so this selects exactly the set bits.
    if (int rc = SetBitmapRegionFromColor(&record_, RGB(0, 0, 0), REGION_SET); rc != SUCCESS) return rc;
    area->reset(record_.Region);
    // Detached so that the destructor's FreeBitmap cannot also release the record now owned by
    // `area`.
    record_.Region = nullptr;
    return SUCCESS;
}

}  // namespace qimg::cleanup
