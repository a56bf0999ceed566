// SPDX-License-Identifier: Apache-2.0
//
// Q_DotRemoveBitmap: the object engine with the caller's sizes and callback, whitening.
#include "cleanup/objects.hpp"
#include "cleanup/removal_checks.hpp"
#include "platform/kernel/orientation.hpp"
#include "qimg/objects.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/invert";

constexpr uint32_t kKnownFlags = DOT_USE_DPI | DOT_COLLECT_CHANGES | DOT_CHANGES_AS_BITMAP | DOT_CALLBACK_REGION |
                                 DOT_DONT_MODIFY | DOT_USE_SIZE | DOT_8_CONNECTED;

int check_arguments(const BitmapHandle* bitmap, const DotRemoveOptions* options) {
    if (int rc = cleanup::check_removal(bitmap, options, kKnownFlags, DOT_COLLECT_CHANGES, DOT_CHANGES_AS_BITMAP);
        rc != SUCCESS)
        return rc;
    // The size pairs are compared even without DOT_USE_SIZE, so a caller that leaves sizes out
    // must still pass ordered values; equal pairs such as 0 and 0 pass.
    if (options->MaxWidth < options->MinWidth || options->MaxHeight < options->MinHeight) return ERR_INVALID_PARAMETER;
    // The resolution matters only when sizes are in use and also given in DPI terms, so both flags
    // must be set.
    return cleanup::check_resolution(*bitmap, (options->Flags & DOT_USE_SIZE) && (options->Flags & DOT_USE_DPI));
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_DotRemoveBitmap(BitmapHandle* bitmap, DotRemoveOptions* options,
                                          DotRemoveCallback callback, void* userData) noexcept {
    if (!bitmap) return ERR_NO_BITMAP;
    if (int rc = check_arguments(bitmap, options); rc != SUCCESS) return rc;
    BitmapDataLock lock(*bitmap);
    // The sizes are swapped for the view in a copy, so the caller's own size fields keep their
    // values.
    ObjectOptions work = *options;
    swap_sizes_for_view(*bitmap, work);
    const int rc = FindObjects(*bitmap, work, nullptr, callback, userData, ObjectChange::MakeWhite, kModule);
    // Copied back whatever rc is, so after a failure too the caller's field holds what the engine
    // left.
    options->ChangesRegion = work.ChangesRegion;
    return rc;
}
