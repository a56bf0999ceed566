// SPDX-License-Identifier: Apache-2.0
//
// The region object behind an HRGN, and the helpers that the region services share.
//
// An HRGN points to a QimgRegion: a pixman 32-bit region (y-x banded, right and bottom
// exclusive, no touching boxes within a band; pixman keeps it coalesced, so two regions
// holding the same pixels have the same boxes) and the object tracker's mark. Region objects
// are made only through new_region() so that the live count and the mark are always right,
// and are released with DeleteObject or DeleteObjectTracked.
//
// The services never run a pixman operation in place on a handle: they build the result in
// a local region and swap it in on success, so a failed operation leaves the handle as it
// was and a handle is never left "broken".
#pragma once

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/region/region.hpp"
#include "qimg/kernel.h"

struct QimgRegion {
    pixman_region32_t region;
    bool tracked;  // recorded with the object tracker (kernel.h, TRACKED_REGION)
};

namespace qimg {

// A new empty region object, counted as live and not tracked; null when the allocation is
// refused.
HRGN new_region();

// A pixman region that is released when it leaves scope.
class PixmanRegion {
public:
    PixmanRegion() { pixman_region32_init(&region_); }
    PixmanRegion(const PixmanRegion&) = delete;
    PixmanRegion& operator=(const PixmanRegion&) = delete;
    ~PixmanRegion() { pixman_region32_fini(&region_); }

    pixman_region32_t* get() { return &region_; }
    const pixman_region32_t* get() const { return &region_; }
    // Exchanges the contents with another region (a handle's, for instance).
    void swap(pixman_region32_t& other) { std::swap(region_, other); }

private:
    pixman_region32_t region_;
};

// Makes `region` (initialised or not) the rectangle [left, right) x [top, bottom); swapped
// edges are put in order first and an empty rectangle gives an empty region. The region must
// not hold data that needs releasing.
void init_rect_region(pixman_region32_t* region, int32_t left, int32_t top, int32_t right,
                      int32_t bottom);

// NULLREGION, SIMPLEREGION or COMPLEXREGION for a sound region.
int region_kind(const pixman_region32_t& region);

// True for a region that a failed pixman operation left without content.
bool region_broken(const pixman_region32_t& region);

// The RegionData record of a pixman region (Shared pool): SUCCESS, or ERR_NO_MEMORY with
// *record null.
int pixman_to_region_data(const pixman_region32_t& region, RegionData** record);

// Replaces the content of `region` (an initialised region) with the pixels of a record.
// On failure (false) the region is left as it was.
bool region_data_to_pixman(const RegionData& record, pixman_region32_t* region);

// Owns a region object.
struct RegionDeleter {
    void operator()(HRGN region) const { DeleteObject(region); }
};
using RegionPtr = std::unique_ptr<QimgRegion, RegionDeleter>;

// Owns a RegionData record and its arrays.
struct RegionDataDeleter {
    void operator()(RegionData* record) const { DeleteRegionData(record); }
};
using RegionDataPtr = std::unique_ptr<RegionData, RegionDataDeleter>;

}  // namespace qimg
