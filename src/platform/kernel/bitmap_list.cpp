// SPDX-License-Identifier: Apache-2.0
//
// Bitmap lists: a growing array of the caller's record pointers in the Shared pool (the
// list is handed to the caller and outlives calls).
#include <cstring>

#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"

struct QimgBitmapList {
    BitmapHandle** items;
    uint32_t count;
    uint32_t capacity;
};

namespace {
constexpr char kModule[] = "Kernel/bitmaplist";
}  // namespace

using namespace qimg;

extern "C" QIMG_API int CreateBitmapList(BitmapList* list) {
    if (!list) return ERR_POINTER_NULL;
    *list = nullptr;
    auto* l = static_cast<QimgBitmapList*>(SharedAllocZeroed(sizeof(QimgBitmapList), __LINE__, kModule));
    if (!l) return ERR_NO_MEMORY;
    *list = l;
    return SUCCESS;
}

extern "C" QIMG_API int DestroyBitmapList(BitmapList list) {
    if (!list) return SUCCESS;
    if (list->items) SharedFree(list->items, __LINE__, kModule);
    SharedFree(list, __LINE__, kModule);
    return SUCCESS;
}

extern "C" QIMG_API int InsertBitmapListItem(BitmapList list, BitmapHandle* bitmap) {
    if (!list || !bitmap) return ERR_POINTER_NULL;
    if (list->count == list->capacity) {
        const uint32_t capacity = list->capacity ? list->capacity * 2 : 8;
        if (capacity < list->capacity) return ERR_NO_MEMORY;
        void* grown = SharedRealloc(list->items, sizeof(BitmapHandle*) * size_t{capacity}, __LINE__, kModule);
        if (!grown) return ERR_NO_MEMORY;
        list->items = static_cast<BitmapHandle**>(grown);
        list->capacity = capacity;
    }
    list->items[list->count++] = bitmap;
    return SUCCESS;
}

extern "C" QIMG_API int GetBitmapListCount(BitmapList list, uint32_t* count) {
    if (!count) return ERR_POINTER_NULL;
    *count = list ? list->count : 0;
    return SUCCESS;
}

extern "C" QIMG_API int GetBitmapListItem(BitmapList list, uint32_t index, BitmapHandle** item) {
    if (!list || !item) return ERR_POINTER_NULL;
    if (index >= list->count) return ERR_INVALID_PARAMETER;
    *item = list->items[index];
    return SUCCESS;
}
