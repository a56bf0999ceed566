// SPDX-License-Identifier: Apache-2.0
//
// Releasing a RegionData record that an operation holds for itself (a copy from
// CopyRegionData, say).
#pragma once

#include "qimg/kernel.h"

namespace qimg {

// Releases the record and its arrays; null is fine.
void FreeRegionDataRecord(RegionData* record);

}  // namespace qimg
