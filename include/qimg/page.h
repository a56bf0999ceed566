/* SPDX-License-Identifier: Apache-2.0
 *
 * Page geometry: cropping a page to its content and telling blank pages from pages with ink.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_PAGE_H
#define QIMG_PAGE_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Auto trim
 * ------------------------------------------------------------------------------------- */

/**
 * Finds the smallest rectangle outside which the page shows only its edge colours. Each side
 * takes as its background the mean colour (integer mean per sample) of its outermost pixels
 * inside the region (the whole bitmap without one): the top side the pixels of the region's
 * first row, the bottom side those of its last row, the left side the first pixel of every
 * row, the right side the last one. The side then moves inward to the first pixel that
 * differs from its background by more than `threshold`: for colour, 1-, 4- and 8-bit
 * palette data (seen as their 8-bit colour components) when the squared differences of the
 * three components sum to more than 3 * threshold^2; for grayscale when |difference| exceeds
 * threshold, on 8-bit samples for 8-bit data and on 16-bit samples (12-bit values shifted up
 * by 4) for 12- and 16-bit data. Any pixel format, any border colour.
 *
 * Progress is reported over the region's rows twice: 0 to 50 %, then 51 to 100 %.
 *
 * \param[in]  bitmap     read only
 * \param      threshold  0 to 255
 * \param[out] rect       the rectangle, right and bottom exclusive; (0, 0, 0, 0) when the
 *                        page has no content (ERR_NOTHING_TO_TRIM, ERR_TRIM_DEGENERATE);
 *                        not written on other failures
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_PARAMETER (bitmap null or without pixel
 *         data, rect null, threshold above 255), ERR_NO_BITMAP (palette data without a
 *         palette), ERR_NO_MEMORY, ERR_NOTHING_TO_TRIM (nothing differs from the edges),
 *         ERR_TRIM_DEGENERATE (the content found is a single line, which happens when it lies
 *         along an edge of the page), or the status callback's answer.
 */
QIMG_API int Q_GetAutoTrimRect(BitmapHandle* bitmap, unsigned threshold, RECT* rect) QIMG_NOEXCEPT;

/**
 * Crops the bitmap in place to the rectangle of Q_GetAutoTrimRect. The attached region is
 * cut with the pixels and moved with them. Inner steps run with the status callback
 * suspended apart from the search's own progress. On every failure the bitmap is unchanged.
 *
 * \return the results of Q_GetAutoTrimRect (rect aside), or ERR_NO_MEMORY from the crop.
 */
QIMG_API int Q_AutoTrimBitmap(BitmapHandle* bitmap, unsigned threshold) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Blank page detection
 * ------------------------------------------------------------------------------------- */

/** Margins cut away before a page is judged, in pixels. */
typedef struct BlankPageMargins {
    int32_t Top;    /*  0 */
    int32_t Bottom; /*  4 */
    int32_t Left;   /*  8 */
    int32_t Right;  /* 12 */
} BlankPageMargins; /* 16 bytes */

/* Flags of Q_BlankPageDetectorBitmap, in fields. */
#define BLANKPAGE_LEVEL_MASK 0x0000000F  /* 0 simple, 1 despeckle, other values graded */
#define BLANKPAGE_DESPECKLE 0x00000001   /* despeckle the working page before judging */
#define BLANKPAGE_THRESHOLD_128 0x00000010 /* threshold at 128 instead of 190 */
#define BLANKPAGE_REMOVE_LINES 0x00000100  /* remove horizontal rules before judging */
#define BLANKPAGE_TRIM 0x00001000          /* trim the working page before the last judgment */
#define BLANKPAGE_USE_MARGINS 0x000F0000   /* any bit: take the caller's margins */

/**
 * Decides whether a scanned page is blank, and how sure the answer is. The page inside the
 * margins is copied, thresholded at 190 (or 128) when it has more than 1 bit per pixel, made
 * 1 bit, and its ink is measured as p = 100 * black / white. Pages with little ink (p < 8)
 * are cleaned further as the flags ask (despeckle, rule removal, trim) and measured again. A
 * non-zero level grades the answer by the ink that is left. The caller's page is never
 * changed; the caller's status callback is suspended for the whole call.
 *
 * Without BLANKPAGE_USE_MARGINS the margins are Height / 11 at the top and bottom and
 * Width / 6.5 at the left and right (truncated) and are written to *margins when given.
 *
 * \param[out]    isBlank   1 blank, 0 not blank
 * \param[out]    accuracy  confidence in hundredths of a percent, 10000 certain
 * \param[in,out] margins   may be null
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_POINTER_NULL (bitmap, isBlank or accuracy
 *         null), ERR_DATA_ORDER_NOT_SUPPORTED, ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_NO_MEMORY,
 *         ERR_INVALID_PARAMETER (margins: negative, not smaller than their side, or leaving
 *         no pixel), ERR_NO_BITMAP, or a failure of the copy, threshold or conversion. A
 *         HighBit of -1 is set to BitsPerPixel - 1 in the caller's record.
 */
QIMG_API int Q_BlankPageDetectorBitmap(BitmapHandle* bitmap, int* isBlank, int* accuracy,
                                       BlankPageMargins* margins, unsigned flags) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_PAGE_H */
