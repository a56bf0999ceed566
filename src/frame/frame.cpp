// SPDX-License-Identifier: Apache-2.0
#include "frame/frame.hpp"

#include "platform/region/region.hpp"

namespace qimg::frame {

RegionSaveRestore::~RegionSaveRestore() {
    if (!saved_) return;
    // Whatever the work attached in the meantime gives way to the caller's region.
    if (bitmap_.Region && bitmap_.Region != saved_) DeleteRegionData(bitmap_.Region);
    bitmap_.Region = saved_;
}

}  // namespace qimg::frame
