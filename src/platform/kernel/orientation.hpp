// SPDX-License-Identifier: Apache-2.0
//
// Kernel services that turn a bitmap's stored rows and give operations access to its data.
//
//   RotateBitmapQuarter   turns the image as viewed a quarter turn in place
//   RotateViewPerspective turns the stored rows and changes ViewPerspective so that the image
//                         as viewed stays the same
//   LockBitmapData, UnlockBitmapData, MakeBitmapDataAccessible
//                         this kernel keeps every bitmap's rows in one plain block that never
//                         moves, so these check the record and otherwise have nothing to do
//   AccessBitmapStorage   the storage-kind check that operations make before direct reads
//
// Turns carry the pixels of every depth, the attached region and the resolutions with them;
// a failed turn leaves the bitmap as it was.
#pragma once

#include "platform/kernel/grid_map.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Turns the image as viewed by 90 degrees: direction 0 counter-clockwise, 1 clockwise (which
// undoes 0 exactly). Width and Height trade places, and so do XResolution and YResolution;
// the palette and ViewPerspective stay. The caller's status callback hears firstPercent
// before the turn and lastPercent once the turned copy is complete; an answer other than
// SUCCESS at either stops the turn, which then has changed nothing.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (direction, or a ViewPerspective outside 1 to 8),
//         ERR_NO_MEMORY, or the status callback's answer.
int RotateBitmapQuarter(BitmapHandle* bitmap, int direction, int firstPercent, int lastPercent);

// Turns the stored rows by `angle` degrees (a multiple of 90, counter-clockwise when
// positive) and sets the ViewPerspective that shows the same image as before; turning by
// -angle afterwards restores the bitmap exactly. Bitmaps of ViewPerspective 5 to 8 come out
// as 1 to 4 after a quarter turn either way. No progress is reported.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (angle, ViewPerspective), ERR_NO_MEMORY.
int RotateViewPerspective(BitmapHandle* bitmap, int angle);

// Carries the stored rows (pixels of every depth, the region, the resolutions) through `map`,
// whose source grid is Height x Width; ViewPerspective stays. No progress is reported.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (a map of another grid), ERR_NO_MEMORY.
int TransformBitmapGrid(BitmapHandle* bitmap, const GridMap& map);

// The kernel's pixel memory is always directly usable: these answer SUCCESS for a record
// with pixel data (ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP otherwise) and
// change nothing, the storage-kind Flags bits included.
int LockBitmapData(BitmapHandle* bitmap);
int UnlockBitmapData(BitmapHandle* bitmap);
int MakeBitmapDataAccessible(BitmapHandle* bitmap);

// The one check before an operation reads a bitmap's rows directly: a bitmap whose Flags
// carry a storage kind (BITMAP_STORAGE_KIND) is made accessible first, and that answer is
// returned; plain storage answers SUCCESS at once.
inline int AccessBitmapStorage(BitmapHandle& bitmap) {
    return (bitmap.Flags & BITMAP_STORAGE_KIND) ? MakeBitmapDataAccessible(&bitmap) : SUCCESS;
}

// Locks a bitmap's data for a scope.
class BitmapDataLock {
public:
    explicit BitmapDataLock(BitmapHandle& bitmap) : bitmap_(bitmap), locked_(LockBitmapData(&bitmap) == SUCCESS) {}
    ~BitmapDataLock() {
        if (locked_) UnlockBitmapData(&bitmap_);
    }
    BitmapDataLock(const BitmapDataLock&) = delete;
    BitmapDataLock& operator=(const BitmapDataLock&) = delete;

private:
    BitmapHandle& bitmap_;
    bool locked_;
};

}  // namespace qimg
