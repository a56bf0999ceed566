// SPDX-License-Identifier: Apache-2.0
//
// Q_InvertedTextBitmap: white lettering in black boxes turned into black lettering on white.
//
// Every black object at least the minimum size (up to the whole page) is judged by the share
// of black inside its area; within the caller's limits the whole area, box and letters, is
// inverted through the object engine.
#include <cstdint>

#include "cleanup/objects.hpp"
#include "cleanup/removal_checks.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/region/region_rects.hpp"
#include "qimg/objects.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/invert";

constexpr uint32_t kKnownFlags = INVERTEDTEXT_USE_DPI | INVERTEDTEXT_COLLECT_CHANGES |
                                 INVERTEDTEXT_CHANGES_AS_BITMAP | INVERTEDTEXT_CALLBACK_REGION |
                                 INVERTEDTEXT_DONT_MODIFY | INVERTEDTEXT_8_CONNECTED;

struct Judge {
    const InvertedTextOptions* o;
    InvertedTextCallback callback;
    void* userData;
};

int judge(HRGN region, const RECT* bounds, int white, int black, void* user) {
    const Judge& j = *static_cast<const Judge*>(user);
    TrackedRegion owned(region);
    const int64_t total = int64_t{white} + black;
    const int64_t percent = total ? int64_t{black} * 100 / total : 0;
    if (percent < j.o->MinBlackPercent || percent > j.o->MaxBlackPercent) return 2;
    if (!j.callback) return 1;
    return j.callback(owned.release(), bounds, white, black, j.userData);
}

int check_arguments(const BitmapHandle* bitmap, const InvertedTextOptions* options) {
    if (int rc = cleanup::check_removal_bitmap(bitmap); rc != SUCCESS) return rc;
    return cleanup::check_options_record(options);
}

int check_values(const BitmapHandle& bitmap, const InvertedTextOptions& o) {
    if (int rc = cleanup::check_black_and_white(bitmap); rc != SUCCESS) return rc;
    if (int rc = cleanup::check_removal_flags(o.Flags, kKnownFlags, INVERTEDTEXT_COLLECT_CHANGES,
                                              INVERTEDTEXT_CHANGES_AS_BITMAP, o.ChangesBitmap);
        rc != SUCCESS)
        return rc;
    if (o.MinInvertWidth < 1 || o.MinInvertHeight < 1 || o.MinBlackPercent > o.MaxBlackPercent)
        return ERR_INVALID_PARAMETER;
    return cleanup::check_resolution(bitmap, (o.Flags & INVERTEDTEXT_USE_DPI) != 0);
}

// The engine on the caller's options: it inverts the accepted objects and hands the
// inverted area to the caller's ChangesRegion or ChangesBitmap itself.
int invert(BitmapHandle& bitmap, InvertedTextOptions& options, InvertedTextCallback callback, void* userData) {
    ObjectOptions engine{};
    engine.StructSize = sizeof(ObjectOptions);
    engine.Flags = options.Flags | OBJECT_USE_SIZE;
    engine.MinWidth = options.MinInvertWidth;
    engine.MinHeight = options.MinInvertHeight;
    swap_sizes_for_view(bitmap, engine);
    engine.MaxWidth = bitmap.Width;
    engine.MaxHeight = bitmap.Height;
    if (options.Flags & INVERTEDTEXT_USE_DPI) {
        engine.MaxWidth = static_cast<int32_t>(int64_t{bitmap.Width} * 1000 / bitmap.XResolution);
        engine.MaxHeight = static_cast<int32_t>(int64_t{bitmap.Height} * 1000 / bitmap.YResolution);
    }
    engine.ChangesBitmap = options.ChangesBitmap;
    engine.ChangesBitmapStructSize = options.ChangesBitmapStructSize;
    Judge j{&options, callback, userData};
    const int rc = FindObjects(bitmap, engine, nullptr, &judge, &j, ObjectChange::Invert, kModule);
    options.ChangesRegion = engine.ChangesRegion;
    return rc;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_InvertedTextBitmap(BitmapHandle* bitmap, InvertedTextOptions* options,
                                             InvertedTextCallback callback, void* userData) noexcept {
    if (!bitmap) return ERR_NO_BITMAP;
    if (int rc = check_arguments(bitmap, options); rc != SUCCESS) return rc;
    if (int rc = check_values(*bitmap, *options); rc != SUCCESS) return rc;
    BitmapDataLock lock(*bitmap);
    return invert(*bitmap, *options, callback, userData);
}
