// SPDX-License-Identifier: Apache-2.0
#include "platform/kernel/bitmap_list.hpp"

namespace qimg {

// Gives checked access to a caller's list: GetBitmapListItem runs GetBitmapListCount first, so
// StructSize is confirmed before the array is used, and outputs are written only on success.
int GetBitmapListCount(const BitmapList* list, uint32_t* count) {
    if (!list || !count) return ERR_POINTER_NULL;
    if (list->StructSize != sizeof(BitmapList)) return ERR_WRONG_STRUCT_SIZE;
    if (list->Count > 0 && !list->Bitmaps) return ERR_INVALID_PARAMETER;
    *count = list->Count;
    return SUCCESS;
}

int GetBitmapListItem(const BitmapList* list, uint32_t index, const BitmapHandle** bitmap) {
    uint32_t count = 0;
    if (int rc = GetBitmapListCount(list, &count); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    // With a count of 3, index 3 stops here before the array is read.
    if (index >= count || !list->Bitmaps[index]) return ERR_INVALID_PARAMETER;
    *bitmap = list->Bitmaps[index];
    return SUCCESS;
}

}  // namespace qimg
