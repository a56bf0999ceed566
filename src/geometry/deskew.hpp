// SPDX-License-Identifier: Apache-2.0
//
// The skew measurement and correction shared by the deskew exports and page slicing.
#pragma once

#include "platform/status.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Measures and corrects as Q_DeskewBitmap (geometry.h) describes; its own progress goes
// through `status` (a record opened while the caller's callback was installed, or one
// without a callback), the services it calls report nothing. The caller's callback must be
// suspended by the caller.
int DeskewBitmapCore(BitmapHandle* bitmap, int* angle, COLORREF fill, unsigned flags, StatusRecord& status);

}  // namespace qimg
