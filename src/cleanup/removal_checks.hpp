// SPDX-License-Identifier: Apache-2.0
//
// The argument checks that the 1-bit cleanup operations share, in the order they make them:
// the bitmap (present with pixels, StructSize, data order, not signed), the options record
// (present, its own StructSize), depth and palette (1 bit, black and white in either order),
// and the rule of the collected changes (as a bitmap only when collected, and into a record
// that exists).
#pragma once

#include <cstdint>

#include "binary/pixel_family.hpp"
#include "frame/frame.hpp"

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

}  // namespace qimg::cleanup
