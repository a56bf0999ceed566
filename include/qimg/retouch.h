/* SPDX-License-Identifier: Apache-2.0
 *
 * Page retouching: border removal, smoothing of character edges, despeckle.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_RETOUCH_H
#define QIMG_RETOUCH_H

#include "qimg/cleanup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Despeckle
 * ------------------------------------------------------------------------------------- */

/**
 * Removes isolated specks, at every depth, without parameters.
 *
 * 1-bit data: every pixel whose eight neighbours hold at most one pixel of its own value
 * takes the other value: lone dots and pairs of touching dots vanish, one-pixel holes in
 * solid areas fill. The rule reads bit values only, so both palette orders behave alike.
 * Other depths (8- and 16-bit gray, 12-bit gray, 24-, 32-, 48- and 64-bit colour): every
 * sample that differs from the median of its 3 x 3 neighbourhood (per colour component) by
 * more than 128 (8-bit samples) or 32896 (16-bit samples) becomes that median.
 *
 * \param[in,out] bitmap  changed inside its region only
 * \return SUCCESS, ERR_NO_BITMAP (null or without pixel data), ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_INVALID_BITS_PER_PIXEL (a depth without rows
 *         of samples, such as 4 bits or an 8-bit palette that is not gray), ERR_NO_MEMORY,
 *         a failure of the signed conversions, or the status callback's answer when it
 *         stopped the 1-bit work.
 *
 * Notes:
 *  1. Decisions read the input only, never pixels changed by the same call. Rows and
 *     columns outside the image repeat the edge row or column: a lone black pixel on an
 *     edge is removed, one in a corner is kept.
 *  2. Signed data is worked on in unsigned order and comes back signed.
 *  3. Only the 1-bit work reports progress (0 to 100 over the rows); a stop leaves the
 *     rows before it changed.
 */
QIMG_API int Q_DespeckleBitmap(BitmapHandle* bitmap) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_RETOUCH_H */
