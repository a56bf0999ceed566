/* SPDX-License-Identifier: Apache-2.0
 *
 * Page geometry: cropping a page to its content, telling blank pages from pages with ink, and
 * cutting a scanned page into the pictures on it.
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


/* ---------------------------------------------------------------------------------------
 * Page slicing
 * ------------------------------------------------------------------------------------- */

/* SliceOptions.Flags */
#define SLICE_NO_DESKEW 0x0001u        /* slice the page as it is, without straightening it */
#define SLICE_CREATE_BITMAPS 0x0100u   /* hand each picture to the callback as a new bitmap */
#define SLICE_ROTATE_QUALITY_1 0x1000u /* bilinear deskew rotation */
#define SLICE_ROTATE_QUALITY_2 0x2000u /* bicubic deskew rotation (QUALITY_1 wins when both) */

typedef struct SliceOptions {
    uint32_t StructSize; /*  0: sizeof(SliceOptions) (16) */
    int32_t MaxAngle;    /*  4: largest skew correction, hundredths of a degree */
    COLORREF Fill;       /*  8: colour of the corners the deskew rotation uncovers */
    uint32_t Flags;      /* 12: SLICE_ flags above */
} SliceOptions;          /* 16 bytes */

/**
 * Receives one picture of the page. slice is a new bitmap holding the picture's pixels
 * (like the page in depth and palette, without a region) with SLICE_CREATE_BITMAPS, else null; the callback owns it (whatever it answers) and releases it
 * with FreeBitmapTracked (kernel.h). rect is the picture's rectangle in the coordinates of the page as
 * sliced (the straightened copy when the page was deskewed), right and bottom exclusive,
 * clipped to the page. angle is the skew correction applied, hundredths of a degree (0 with
 * SLICE_NO_DESKEW). Answer SUCCESS to go on; any other answer stops slicing and becomes the
 * result of Q_SliceBitmap.
 */
typedef int (*SliceCallback)(BitmapHandle* slice, RECT* rect, int32_t angle, void* userData);

/**
 * Finds the separate pictures on a scanned page (photographs on a flatbed scan, say),
 * optionally straightening the page first, and hands each picture's rectangle, and on
 * request a copy of the picture, to the callback.
 *
 * The analysis runs on a small 8-bit gray copy whose longer side is 540 pixels. The copy is
 * prepared so that paper is zero and pictures are not (its level is balanced to the paper,
 * flat paper cleaned to white, textured areas darkened; thresholded at 150; opened with a
 * 3 x 3 box and smoothed by a 9 x 9 majority). Every dense object (at least 35 % of its
 * bounding box set) of 0.25 % of the copy's area or more is a picture; an object more than
 * about three times as wide as high, relative to the page's proportions, is a strip of
 * pictures in a row and is cut into as many equal parts as it holds separate pictures.
 * Pictures in a row (similar heights, overlapping vertically) or in a column are grouped; the
 * outlines of the pictures are searched in the gaps beside each group, and each picture's
 * rectangle is widened to its group's extent and to the outline found there. The rectangles
 * are scaled back to the page.
 *
 * Without SLICE_NO_DESKEW the skew is measured on the pictures of the small copy (levels
 * below 150, the blob method of Q_DeskewBitmap) and limited to [-|MaxAngle|, |MaxAngle|]; a
 * copy of the page is rotated by it
 * (with Fill in the uncovered corners; SLICE_ROTATE_QUALITY_ flags choose the interpolation)
 * and so is the small copy, so that the rectangles are those of the straightened page, which
 * the bitmaps of SLICE_CREATE_BITMAPS are cut from.
 *
 * Progress: 5 and 10 while the small copy is made, 15 and 25 during the deskew, 30, then 33
 * to 95 over the analysis, and 100 after the last callback. The caller's bitmap is never
 * changed (its region is ignored: the whole page is analysed); every working copy is
 * released on every path; slices handed to the callback before a failure or a stop stay
 * with it. Rectangles are in coordinates of the stored rows, as every rectangle of kernel.h.
 *
 * A picture is found where it is darker than the paper (after the paper's level is balanced
 * to white) or textured; a picture's edge as light and as smooth as the paper is not told
 * from the paper, so such a picture's rectangle stops at its first darker part.
 *
 * \param[in]  bitmap       the page, any depth; read only
 * \param[in]  options      required
 * \param[out] deskewAngle  the angle applied, hundredths of a degree; may be null; not
 *                          written with SLICE_NO_DESKEW
 * \param      callback     may be null: the page is analysed and nothing is reported
 * \return SUCCESS (also when the page holds no picture), ERR_WRONG_STRUCT_SIZE (bitmap or
 *         options), ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP (bitmap null or without
 *         pixel data), ERR_POINTER_NULL (options null), ERR_NO_MEMORY, the failure of a
 *         conversion, resize or rotation of the working copies, the status callback's answer,
 *         or the slice callback's answer other than SUCCESS.
 */
QIMG_API int Q_SliceBitmap(BitmapHandle* bitmap, SliceOptions* options, int32_t* deskewAngle,
                           SliceCallback callback, void* userData) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_PAGE_H */
