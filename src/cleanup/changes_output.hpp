// SPDX-License-Identifier: Apache-2.0
//
// How the removal operations hand the area they removed (or changed) to the caller; every
// export that collects changes goes through hand_over_changes.
//
// The caller asks for the area either as a region object (ChangesRegion, which it deletes
// with DeleteObject) or as the attached region of a record copy of the bitmap (ChangesBitmap:
// the same pixel data, palette and table; it frees the region with FreeBitmapRegion and
// never frees the copy). The operations hold the area in whichever form they built it: a
// tracked region object, or a RegionData record. The hand-over converts between the two
// where the caller's form is the other one.
//
// The contract, on every path: the area always ends with one owner. On SUCCESS the caller
// owns it; on a failure nothing has been handed (ChangesRegion and the ChangesBitmap record
// are as they were, but for the StructSize stamp below) and the area is released here.
#pragma once

#include <cstdint>

#include "platform/region/hrgn.hpp"
#include "platform/region/region_rects.hpp"
#include "qimg/kernel.h"

namespace qimg::cleanup {

// The caller's slots for the area.
struct ChangesSlots {
    HRGN* region;           // ChangesRegion: written when the area goes as a region
    BitmapHandle* bitmap;   // ChangesBitmap: filled when the area goes as a record copy
    uint32_t structSize;    // ChangesBitmapStructSize, the size CopyBitmapRecord is asked for
    bool asBitmap;          // the caller asked for the record copy
    bool stampStructSize;   // ChangesBitmap's StructSize becomes 168 before the copy is made
};

// The slots of an options record with the common fields (ChangesRegion, ChangesBitmap,
// ChangesBitmapStructSize); asBitmapFlag is the operation's CHANGES_AS_BITMAP flag.
template <class Options>
ChangesSlots changes_slots(Options& options, uint32_t asBitmapFlag, bool stampStructSize = false) {
    return ChangesSlots{&options.ChangesRegion, options.ChangesBitmap, options.ChangesBitmapStructSize,
                        (options.Flags & asBitmapFlag) != 0, stampStructSize};
}

// `area` holds stored coordinates of `bitmap`. SUCCESS, ERR_NO_MEMORY (a conversion), or
// CopyBitmapRecord's failure (ERR_WRONG_STRUCT_SIZE for a StructSize that is not 168).
int hand_over_changes(const BitmapHandle& bitmap, const ChangesSlots& to, TrackedRegion area);
int hand_over_changes(const BitmapHandle& bitmap, const ChangesSlots& to, RegionDataPtr area);

// The changed pixels of an operation marked in a 1-bit mask of the bitmap's size (bit 1 =
// changed, palette white then black, directly addressable rows, all clear when made), and
// the area they make. The mask's pixel data lives in a record the caller provides and
// outlives the mask; it is freed with the mask.
class ChangesMask {
public:
    explicit ChangesMask(BitmapHandle& record) : record_(record) {}
    ~ChangesMask();
    ChangesMask(const ChangesMask&) = delete;
    ChangesMask& operator=(const ChangesMask&) = delete;

    // SUCCESS or the kernel's failure to make the bitmap.
    int make(int32_t width, int32_t height);
    uint8_t* row(int32_t y) const {
        return static_cast<uint8_t*>(record_.Data) + static_cast<int64_t>(y) * record_.BytesPerLine;
    }
    // The marked pixels as a new record. SUCCESS or ERR_NO_MEMORY.
    int take_area(RegionDataPtr* area);

private:
    BitmapHandle& record_;
    bool made_ = false;
};

}  // namespace qimg::cleanup
