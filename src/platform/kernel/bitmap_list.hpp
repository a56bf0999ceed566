// SPDX-License-Identifier: Apache-2.0
//
// Reading a caller's list of bitmaps (BitmapList, qimg/resample.h).
#pragma once

#include <cstdint>

#include "qimg/resample.h"

namespace qimg {

// The number of entries. ERR_POINTER_NULL for a null list, ERR_WRONG_STRUCT_SIZE for a
// StructSize other than sizeof(BitmapList), ERR_INVALID_PARAMETER for entries without an array.
int GetBitmapListCount(const BitmapList* list, uint32_t* count);

// Entry `index`: the checks of GetBitmapListCount, then ERR_INVALID_PARAMETER for an index
// past the end or a null entry.
int GetBitmapListItem(const BitmapList* list, uint32_t index, const BitmapHandle** bitmap);

}  // namespace qimg
