// SPDX-License-Identifier: Apache-2.0
//
// The skew measurement and correction shared by the deskew exports and page slicing.
#pragma once

#include <functional>

#include "platform/status.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Measures and corrects as Q_DeskewBitmap (geometry.h) describes; its own progress goes
// through `status` (a record opened while the caller's callback was installed, or one
// without a callback), the services it calls report nothing. The caller's callback must be
// suspended by the caller. `finish` (may be empty) is the last step before the page changes
// and before a success is returned; its failure is returned with the page unchanged.
using DeskewFinish = std::function<int()>;
int DeskewBitmapCore(BitmapHandle* bitmap, int* angle, COLORREF fill, unsigned flags, StatusRecord& status,
                     const DeskewFinish& finish);

}  // namespace qimg
