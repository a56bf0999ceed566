// SPDX-License-Identifier: Apache-2.0
//
// Turning stored rows. A turn builds the whole turned copy (pixels, region) first and
// swaps it into the record only when every piece exists, so any failure leaves the bitmap
// untouched.
#include "platform/kernel/orientation.hpp"

#include <cstring>
#include <vector>

#include "platform/kernel/bit_transform.hpp"
#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/checked.hpp"
#include "platform/region/hrgn.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region_rects.hpp"
#include "platform/region/region.hpp"
#include "platform/kernel/status.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Kernel/orientation";

// A turned copy of a bitmap's pixels and region, made before the record changes.
class TurnedCopy {
public:
    // Frees whatever the copy still owns, so a build that stopped halfway needs no cleanup by the
    // caller. After commit the pointers are null and the bitmap owns the blocks.
    ~TurnedCopy() {
        BitmapFree(store_, __LINE__, kModule);
        DeleteRegionData(region_);
    }

    // Only reads the bitmap. The map's source grid must be the bitmap's Height x Width, since the
    // destination size and every mirrored position derive from it.
    int build(const BitmapHandle& b, const GridMap& map) {
        map_ = map;
        auto bpl = stored_row_bytes(map.dstCols(), b.BitsPerPixel);
        if (!bpl) return ERR_INVALID_PARAMETER;
        auto bytes = checked_mul<size_t>(static_cast<size_t>(*bpl), static_cast<size_t>(map.dstRows()));
        if (!bytes) return ERR_NO_MEMORY;
        bytesPerLine_ = *bpl;
        // Zeroed because the pixel loop below writes only pixels, not any padding at the end of a
        // row.
        store_ = static_cast<uint8_t*>(BitmapAlloc(*bytes, true, __LINE__, kModule));
        if (!store_) return ERR_NO_MEMORY;
        if (b.Region) {
            if (int rc = map_region_data(*b.Region, map, &region_); rc != SUCCESS) return rc;
        }
        const auto* src = static_cast<const uint8_t*>(b.KernelStore);
        if (b.BitsPerPixel == 1) {
            transform_bits(src, b.BytesPerLine, map, store_, bytesPerLine_);
        } else {
            // The map is one to one, so walking the source pixels fills each destination pixel
            // exactly once.
            for (int32_t r = 0; r < b.Height; ++r) {
                // Widened to 64 bits before multiplying, as the offset of a row can exceed 32
                // bits.
                const uint8_t* row = src + static_cast<int64_t>(r) * b.BytesPerLine;
                for (int32_t c = 0; c < b.Width; ++c) {
                    GridPoint p = map.apply(r, c);
                    store_pixel(store_ + static_cast<int64_t>(p.r) * bytesPerLine_, p.c, b.BitsPerPixel,
                                load_pixel(row, c, b.BitsPerPixel));
                }
            }
        }
        return SUCCESS;
    }

    // Puts the copy in place of the bitmap's pixels and region.
    void commit(BitmapHandle& b) {
        // Nothing from here on can fail, which is what makes the swap all or nothing. The old
        // store goes first, while the record still points to it.
        BitmapFree(b.KernelStore, __LINE__, kModule);
        b.KernelStore = store_;
        // Data aliases the store in addressable bitmaps and would otherwise keep pointing at the
        // freed block.
        if (b.Flags & BITMAP_MEMORY_ADDRESSABLE) b.Data = store_;
        store_ = nullptr;
        DeleteRegionData(b.Region);
        b.Region = region_;
        region_ = nullptr;
        // A transposing map exchanges the axes, so the horizontal and vertical resolutions change
        // places with them.
        if (map_.transpose) {
            std::swap(b.XResolution, b.YResolution);
        }
        b.Width = map_.dstCols();
        b.Height = map_.dstRows();
        b.BytesPerLine = bytesPerLine_;
    }

private:
    // Kept from build, because commit derives the new size from it.
    GridMap map_{};
    uint8_t* store_ = nullptr;
    RegionData* region_ = nullptr;
    int32_t bytesPerLine_ = 0;
};

}  // namespace

// Turns the stored rows and leaves ViewPerspective as it is, so the viewed image turns. A bitmap
// 100 wide and 50 high becomes 50 wide and 100 high.
int RotateBitmapQuarter(BitmapHandle* bitmap, int direction, int firstPercent, int lastPercent) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (direction != 0 && direction != 1) return ERR_INVALID_PARAMETER;
    GridMap view;
    if (!view_map(bitmap->ViewPerspective, bitmap->Height, bitmap->Width, &view)) return ERR_INVALID_PARAMETER;
    // The image as viewed turns by `direction`; in a mirrored perspective the stored rows
    // then turn the other way.
    const int stored = view_is_mirrored(bitmap->ViewPerspective) ? 1 - direction : direction;

    StatusRecord status;
    StatusReportBegin(&status);
    if (int rc = ReportStatus(&status, firstPercent); rc != SUCCESS) return rc;
    TurnedCopy copy;
    if (int rc = copy.build(*bitmap, quarter_turn(bitmap->Height, bitmap->Width, stored)); rc != SUCCESS)
        return rc;
    // Reported before the commit, so a status that stops the operation here still leaves the
    // bitmap unturned.
    if (int rc = ReportStatus(&status, lastPercent); rc != SUCCESS) return rc;
    copy.commit(*bitmap);
    return SUCCESS;
}

// Turns the stored rows and changes ViewPerspective to compensate, so the image as viewed stays
// the same. With perspective 1 and angle 90, the inverse turn is a transpose with mirrored
// columns, which is perspective 6.
int RotateViewPerspective(BitmapHandle* bitmap, int angle) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    GridMap turn, view;
    if (!turn_map(angle, bitmap->Height, bitmap->Width, &turn)) return ERR_INVALID_PARAMETER;
    if (!view_map(bitmap->ViewPerspective, bitmap->Height, bitmap->Width, &view)) return ERR_INVALID_PARAMETER;
    if (turn.identity()) return SUCCESS;

    // The perspective whose view of the turned rows is the view of the rows as they are.
    const GridMap wanted = turn.inverse().then(view);
    int perspective = 0;
    // The eight perspectives cover all eight combinations of the three flags, so one of them
    // matches.
    for (int p = 1; p <= 8 && !perspective; ++p) {
        GridMap candidate;
        view_map(p, turn.dstRows(), turn.dstCols(), &candidate);
        if (candidate.transpose == wanted.transpose && candidate.flipRows == wanted.flipRows &&
            candidate.flipCols == wanted.flipCols)
            perspective = p;
    }
    TurnedCopy copy;
    if (int rc = copy.build(*bitmap, turn); rc != SUCCESS) return rc;
    copy.commit(*bitmap);
    // Set only after the commit, so a failed build leaves the perspective matching the unturned
    // rows.
    bitmap->ViewPerspective = perspective;
    return SUCCESS;
}

// Applies any of the eight maps to the stored rows without adjusting ViewPerspective. The map must
// be made for this bitmap's size, because mirroring counts from the last row or column of its
// source grid.
int TransformBitmapGrid(BitmapHandle* bitmap, const GridMap& map) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (map.srcRows != bitmap->Height || map.srcCols != bitmap->Width) return ERR_INVALID_PARAMETER;
    if (map.identity()) return SUCCESS;
    TurnedCopy copy;
    if (int rc = copy.build(*bitmap, map); rc != SUCCESS) return rc;
    copy.commit(*bitmap);
    return SUCCESS;
}

// Locking, unlocking and making accessible all reduce to the pixel check; no lock count is kept
// here.
int LockBitmapData(BitmapHandle* bitmap) { return check_pixels(bitmap); }
int UnlockBitmapData(BitmapHandle* bitmap) { return check_pixels(bitmap); }
int MakeBitmapDataAccessible(BitmapHandle* bitmap) { return check_pixels(bitmap); }

}  // namespace qimg
