// SPDX-License-Identifier: Apache-2.0
#include "platform/region/region_record.hpp"

#include "platform/region/region.hpp"

namespace qimg {

// Passes the record straight to DeleteRegionData, which does all the releasing.
void FreeRegionDataRecord(RegionData* record) { DeleteRegionData(record); }

}  // namespace qimg
