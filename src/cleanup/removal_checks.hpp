// SPDX-License-Identifier: Apache-2.0
//
// The argument checks that the 1-bit cleanup operations share, in the order they make them:
// the bitmap (present with pixels, StructSize, data order, not signed), the options record
// (present, its own StructSize), depth and palette (1 bit, black and white in either order),
// and the rule of the collected changes (as a bitmap only when collected, and into a record
// that exists); the resolution that sizes in thousandths of an inch need; and the one step
// they take on the pixel data before their work.
#pragma once

#include <cstdint>

#include "binary/pixel_family.hpp"
#include "frame/frame.hpp"
#include "platform/kernel/orientation.hpp"

namespace qimg::cleanup {

inline int check_removal_bitmap(const BitmapHandle* bitmap) {
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    return is_signed(*bitmap) ? ERR_SIGNED_DATA_NOT_SUPPORTED : SUCCESS;
}

template <class Options>
int check_options_record(const Options* options) {
    if (!options) return ERR_POINTER_NULL;
    return options->StructSize == sizeof(Options) ? SUCCESS : ERR_WRONG_STRUCT_SIZE;
}

inline int check_black_and_white(const BitmapHandle& bitmap) {
    if (bitmap.BitsPerPixel != 1) return ERR_INVALID_BITS_PER_PIXEL;
    if (GetBinaryPaletteKind(&bitmap) == PALETTE_NOT_BLACK_WHITE) return ERR_NOT_BLACK_WHITE;
    return SUCCESS;
}

// Flags outside `known`, or changes as a bitmap without collecting them or without a record.
inline int check_removal_flags(uint32_t flags, uint32_t known, uint32_t collect, uint32_t asBitmap,
                               const BitmapHandle* changesBitmap) {
    if (flags & ~known) return ERR_INVALID_PARAMETER;
    if ((flags & asBitmap) && (!(flags & collect) || !changesBitmap)) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

// Bitmap, options record, depth and palette, flags: the opening checks of a removal export.
template <class Options>
int check_removal(const BitmapHandle* bitmap, const Options* options, uint32_t known, uint32_t collect,
                  uint32_t asBitmap) {
    if (int rc = check_removal_bitmap(bitmap); rc != SUCCESS) return rc;
    if (int rc = check_options_record(options); rc != SUCCESS) return rc;
    if (int rc = check_black_and_white(*bitmap); rc != SUCCESS) return rc;
    return check_removal_flags(options->Flags, known, collect, asBitmap, options->ChangesBitmap);
}

// A size in thousandths of an inch in pixels: value * resolution / 1000, truncated and kept
// within int32.
inline int32_t thousandths_in_pixels(int32_t value, int32_t resolution) {
    const int64_t pixels = int64_t{value} * resolution / 1000;
    return static_cast<int32_t>(pixels < INT32_MIN ? INT32_MIN : pixels > INT32_MAX ? INT32_MAX : pixels);
}

// Sizes given in thousandths of an inch (`thousandths`) need a positive resolution.
inline int check_resolution(const BitmapHandle& bitmap, bool thousandths) {
    return thousandths && (bitmap.XResolution <= 0 || bitmap.YResolution <= 0) ? ERR_INVALID_PARAMETER : SUCCESS;
}

}  // namespace qimg::cleanup
