/* SPDX-License-Identifier: Apache-2.0
 *
 * Page geometry: skew detection and correction.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_GEOMETRY_H
#define QIMG_GEOMETRY_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DeskewFlags, one value from each field. */
#define DESKEW_ROTATE 0x00000000u           /* measure, then rotate */
#define DESKEW_DETECT_ONLY 0x00000001u      /* measure only */
#define DESKEW_COLOR_FILL 0x00000000u       /* uncovered corners take the caller's colour */
#define DESKEW_BACKGROUND_FILL 0x00000010u  /* ... the page's most frequent gray level */
#define DESKEW_SKIP_NEGLIGIBLE 0x00000100u  /* no rotation when |tan| x Width <= 0.005 x Height */
#define DESKEW_ROTATE_QUALITY_1 0x00001000u /* bilinear rotation */
#define DESKEW_ROTATE_QUALITY_2 0x00002000u /* bicubic rotation */
#define DESKEW_BLOB_METHOD 0x00010000u      /* measure on a copy smeared into blobs */
#define DESKEW_FAST_ROTATE 0x00100000u      /* 1-bit pages: the fast lossy rotation */
#define DESKEW_PREFILTER 0x01000000u        /* clean the measuring copy first */
#define DESKEW_LINE_METHOD 0x02000000u      /* measure from the slopes of straight lines */

/**
 * Measures how far a scanned page is rotated and rotates it back (module Common/DESKEW).
 *
 * The skew is measured on a working copy of 1000 to 2000 pixels a side (reduced, or enlarged
 * to at least 1280 x 644): each row is compared with the rows up to 92 above and below it
 * 256 pixels further right, and the vertical offset at which they agree best gives the slope
 * of the text lines (every second offset, then the two beside the best). A measurement that
 * looks doubtful (scores that only rise or only fall, or an angle beyond 19 degrees) is
 * checked on the copy turned a quarter turn and kept only when both agree. The range is
 * about +-19.76 degrees, in steps of about 0.22 degree near 0.
 *
 * \param[in,out] bitmap  any depth; 1-bit pages need a palette
 * \param[out]    angle   may be null: the correcting rotation in hundredths of a degree,
 *                        clockwise as viewed when positive (a page whose lines fall to the
 *                        right gets a negative angle)
 * \param         fill    the colour of the uncovered corners (DESKEW_COLOR_FILL)
 * \param         flags   DeskewFlags
 * \return SUCCESS; ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_POINTER_NULL,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_PARAMETER (the rotate or fill field),
 *         ERR_NO_BITMAP, ERR_NO_MEMORY, the failure of a kernel service, or the status
 *         callback's answer. The page is unchanged on every failure, but for a HighBit of -1:
 *         it becomes BitsPerPixel - 1 in the record once StructSize has been checked,
 *         whatever the result.
 *
 * Notes:
 *  1. Progress: 0 percent before the work and 100 after it, with the steps of the work in
 *     between; the caller's callback is suspended for the services the work calls and
 *     restored on every path.
 *  2. DESKEW_SKIP_NEGLIGIBLE compares |tan(angle)| x Width / Height of the working copy
 *     with 0.005.
 *  3. The kernel rotation turns the page about its own centre and keeps its size.
 */
QIMG_API int Q_DeskewBitmap(BitmapHandle* bitmap, int* angle, COLORREF fill,
                            unsigned flags) QIMG_NOEXCEPT;

/** Q_DeskewBitmap without progress reports. */
QIMG_API int Q_DeskewCheckBitmap(BitmapHandle* bitmap, int* angle, COLORREF fill,
                                 unsigned flags) QIMG_NOEXCEPT;

/**
 * Skew correction with a chosen search range and angular step (module Common/DESKEWNew).
 *
 * Rows of the page are compared with the rows up to N above and below them S pixels further
 * right, where S = ceil(1 / tan(resolution)) makes one row of offset one step of the
 * resolution and N = ceil(tan(range) x S); every offset is scored and the best (after a
 * three-point smoothing) gives the angle. Pages too small for S and N are measured on an
 * enlarged copy. Without DESKEW_BLOB_METHOD the measurement runs on a copy smeared into
 * bars by a minimum or maximum filter (Q_MinFilterBitmap, Q_MaxFilterBitmap); with it on the
 * page itself (1-bit pages compare lighter-colour pixels, others brightness products), and a
 * 1-bit page that is not fast-rotated is rotated as gray and thresholded back at 200 with its
 * palette, for smoother edges. Fill, the negligible-angle test, quality and fast rotation are
 * those of Q_DeskewBitmap.
 *
 * \param range       largest skew searched, hundredths of a degree, at most 4500 (very
 *                    elongated pages, one side over about 12 times the other, search less)
 * \param resolution  the angular step, tenths of a degree, 1 to range
 * \param angle       may be null: the measured correcting angle, hundredths of a degree
 * \return SUCCESS; ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_POINTER_NULL,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_PARAMETER (the fill or rotate field,
 *         range above 4500, resolution 0 or above range), ERR_NO_BITMAP,
 *         ERR_INVALID_BITS_PER_PIXEL (16-bit colour), ERR_NO_MEMORY, a kernel failure, or the
 *         status callback's answer (progress 50 to 100 over the offsets scored). The page is
 *         unchanged on every failure, but for a HighBit of -1: it becomes BitsPerPixel - 1
 *         once the arguments and the pixels have been checked, whatever the result.
 */
QIMG_API int Q_DeskewBitmapExt(BitmapHandle* bitmap, int* angle, unsigned range,
                               unsigned resolution, COLORREF fill, unsigned flags) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_GEOMETRY_H */
