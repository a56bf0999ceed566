/* SPDX-License-Identifier: Apache-2.0
 *
 * Resampling and neighbourhood filters: median, minimum and maximum filters.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_RESAMPLE_H
#define QIMG_RESAMPLE_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Median, minimum and maximum filters
 * ------------------------------------------------------------------------------------- */

/**
 * Replaces every sample inside the bitmap's region by the median of the dim x dim window
 * around it (module Common/MEDIAN).
 *
 * \param[in,out] bitmap  8-, 12- or 16-bit grayscale or 24-, 32-, 48- or 64-bit colour (each
 *                        colour component on its own; a fourth component is kept); signed
 *                        grayscale data is converted to unsigned for the filter and back
 * \param         dim     window side, 1 or more; any size, also beyond the bitmap's
 * \return SUCCESS, ERR_POINTER_NULL (null bitmap), ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_INVALID_PARAMETER (dim 0; signed data that is not
 *         grayscale), ERR_NO_BITMAP, ERR_INVALID_BITS_PER_PIXEL (1 and 4 bits, 8-bit palette
 *         data), ERR_NO_MEMORY, or the status callback's answer.
 *
 * Notes:
 *  1. The window reaches (dim - 1) / 2 rows and columns before the centre and the rest after
 *     it: an even window has its extra row below and its extra column to the right.
 *  2. The median is the smallest value with more than dim * dim / 2 samples at or below it
 *     (one fewer for an even dim): an even window gives the lower of its two middle values.
 *  3. Window positions outside the bitmap read the nearest edge row or column of the bitmap
 *     (not of the region); the region limits the samples that change, not those read.
 *  4. Progress runs from 0 to 100 percent over the region's rows; a stop or a failure
 *     leaves the rows written so far filtered and the others as they were.
 */
QIMG_API int Q_MedianFilterBitmap(BitmapHandle* bitmap, unsigned dim) QIMG_NOEXCEPT;

/**
 * Replaces every sample inside the bitmap's region by the smallest sample of the dim x dim
 * window around it. Dark strokes on a light ground grow by dim - 1 pixels.
 *
 * \param bitmap, dim  as for Q_MedianFilterBitmap (the same window, edges and region)
 * \return as Q_MedianFilterBitmap.
 *
 * Notes:
 *  1. The cost per sample does not grow with dim.
 *  2. Progress runs from 0 to 100 percent over the rows read and the rows written; a stop
 *     or a failure leaves the rows written so far filtered and the others as they were.
 */
QIMG_API int Q_MinFilterBitmap(BitmapHandle* bitmap, unsigned dim) QIMG_NOEXCEPT;

/** As Q_MinFilterBitmap with the largest sample: dark strokes shrink, light ones grow. */
QIMG_API int Q_MaxFilterBitmap(BitmapHandle* bitmap, unsigned dim) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_RESAMPLE_H */
