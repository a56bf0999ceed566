// SPDX-License-Identifier: Apache-2.0
//
// The kernel's resize engine (KernelResizeBitmap in kernel.h), with the entry points that
// other kernel services and the tests use.
#pragma once

#include "platform/kernel/status.hpp"
#include "qimg/kernel.h"

namespace qimg {

enum class ResizeFilter { Nearest, Box, Triangle, Cubic };

constexpr int kResizeAnyPath = 0;
// Skips the 1-bit block reductions, so that tests can hold them against the filter.
constexpr int kResizeGeneralPath = 1;

// KernelResizeBitmap, choosing the path.
int resize_bitmap(BitmapHandle* bitmap, int width, int height, int flags, int path);

// Resamples source into made, which already has the new size and source's depth; progress
// goes through status.
int resize_into(BitmapHandle& source, BitmapHandle& made, int flags, int path, StatusRecord& status);

}  // namespace qimg
