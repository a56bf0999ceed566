// SPDX-License-Identifier: Apache-2.0
//
// Bitmap records that an operation hands to its caller. The record lives in the kernel's
// shared pool and is recorded with the object tracker (kind 1) until the caller releases it
// with FreeBitmapTracked (kernel.h), so leak checks see a record that was never given back.
#pragma once

#include "qimg/kernel.h"

namespace qimg {

constexpr int kTrackedBitmap = 1;

// A new zeroed record with StructSize set, recorded with the tracker; null when memory is
// short.
BitmapHandle* NewTrackedBitmap(int line, const char* file);

}  // namespace qimg
