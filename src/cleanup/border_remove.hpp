// SPDX-License-Identifier: Apache-2.0
//
// The border-removal core: everything Q_BorderRemoveBitmap does except re-orienting a
// bitmap of ViewPerspective 5 to 8, for operations that remove borders as one of their
// steps (page slicing).
#pragma once

#include "qimg/retouch.h"

namespace qimg {

// Checks the arguments (in the export's order, options null for the defaults), measures
// and removes the borders, fills the options' outputs. ViewPerspective must be 1 to 8; the
// callback's bounds are stored coordinates of `bitmap`.
int BorderRemoveCore(BitmapHandle* bitmap, BorderRemoveOptions* options, BorderRemoveCallback callback,
                     void* userData);

}  // namespace qimg
