// SPDX-License-Identifier: Apache-2.0
//
// Bitmap records handed to callers, and their release. The records of all threads are kept
// on one list so that a release can tell a record of ours from any other pointer.
#include "platform/kernel/tracked_bitmap.hpp"

#include <mutex>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/memory.hpp"
#include "qimg/kernel.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Kernel/tracked";

// The record comes first, so a record's address is its block's.
struct TrackedRecord {
    BitmapHandle bitmap;
    TrackedRecord* next;
};

std::mutex g_lock;
TrackedRecord* g_records = nullptr;

}  // namespace

BitmapHandle* NewTrackedBitmap(int line, const char* file) {
    auto* r = static_cast<TrackedRecord*>(SharedAllocZeroed(sizeof(TrackedRecord), line, file));
    if (!r) return nullptr;
    r->bitmap.StructSize = kBitmapStructSize;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        r->next = g_records;
        g_records = r;
    }
    count_tracked(+1);
    return &r->bitmap;
}

}  // namespace qimg

extern "C" QIMG_API int FreeBitmapTracked(BitmapHandle* bitmap) noexcept {
    using namespace qimg;
    if (!bitmap) return SUCCESS;
    TrackedRecord* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (TrackedRecord** p = &g_records; *p; p = &(*p)->next) {
            if (&(*p)->bitmap == bitmap) {
                found = *p;
                *p = found->next;
                break;
            }
        }
    }
    if (!found) return ERR_INVALID_PARAMETER;
    count_tracked(-1);
    if (found->bitmap.StructSize == kBitmapStructSize) FreeBitmap(&found->bitmap);
    SharedFree(found, __LINE__, kModule);
    return SUCCESS;
}
