// SPDX-License-Identifier: Apache-2.0
//
// The object engine of the object operations (dot removal, hole punches, inverted text).
//
// The page is scanned in raster order inside a search rectangle. A run of black pixels no
// longer than MaxWidth that is not part of an object already taken starts a candidate: its
// outer outline is traced clockwise (4- or 8-connected) from that first pixel, and the trace
// gives up as soon as it reaches a row above the start (the object was met lower down
// before, or runs outside the search) or its box grows beyond MaxWidth x MaxHeight. The
// outline's corners become vertical edges, and the area is built from the edges row by row:
// every pixel on or inside the outline, holes included. The cost of an object is that of
// its outline and its height, never that of its pixels.
//
// An object whose box lies within the size limits is marked as taken, counted (black and
// white pixels of its area), offered to the judging callback with its bounds (and its
// region, when asked) and, when accepted, has the object writer applied to every pixel of
// its area. At the end the taken objects that the callback did not leave are reported as a
// region or as a changes bitmap.
#pragma once

#include <cstdint>

#include "cleanup/object_writer.hpp"
#include "qimg/objects.h"

namespace qimg {

// The bitmap is 1-bit with a black and white palette in either order; `change` is what
// happens to every pixel of a treated object inside the bitmap's region (ObjectWriter);
// callback may be null (every object of accepted size is then treated). searchRect (null:
// the whole page) is given as for ViewPerspective 1. The options are changed: sizes
// converted to pixels, ChangesRegion written. SUCCESS, ERR_NO_MEMORY, ERR_INVALID_PARAMETER
// (sizes in thousandths of an inch on a resolution that is not positive), the status
// callback's or the object callback's stop.
int FindObjects(BitmapHandle& bitmap, ObjectOptions& options, const RECT* searchRect, ObjectCallback callback,
                void* userData, ObjectChange change, const char* module);

// value * resolution / 1000, truncated and kept within int32; false for a resolution that
// is not positive.
bool thousandths_to_pixels(int32_t value, int32_t resolution, int32_t* pixels);

// The stored rows of ViewPerspective 5 to 8 run along the columns of the page as viewed, so
// the width limits of the view are limits of the stored height: exchanges them.
void swap_sizes_for_view(const BitmapHandle& bitmap, ObjectOptions& options);


}  // namespace qimg
