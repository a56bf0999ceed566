// SPDX-License-Identifier: Apache-2.0
//
// Rows of a row context with one pixel of margin on each side, for 3 x 3 neighbourhoods:
// the margin repeats the row's first and last pixel, so an edge pixel is its own outside
// neighbour.
#pragma once

#include <cstdint>

#include "platform/util/row_context.hpp"

namespace qimg {

// Bytes of one delivered pixel of the context (samples per pixel x bytes per sample).
int32_t RowContextPixelBytes(const RowContext* context);
// Bytes a padded row needs: RowContextBufferSize plus two pixels.
int32_t RowContextPaddedBufferSize(const RowContext* context);

// Reads row `row` into buffer + one pixel and fills the margins; the buffer must hold
// RowContextPaddedBufferSize bytes. The result of RowContextGetRow.
int RowContextGetRowPadded(RowContext* context, void* buffer, int row);

}  // namespace qimg
