/* SPDX-License-Identifier: Apache-2.0
 *
 * Correlation and subtraction: finding where small templates occur in a bitmap, and
 * subtracting a mask exposure from a live exposure.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_MATCH_H
#define QIMG_MATCH_H

#include "qimg/qimg.h"

#ifndef QIMG_BITMAP_LIST_DEFINED
#define QIMG_BITMAP_LIST_DEFINED
typedef struct QimgBitmapList* BitmapList; /* see kernel.h: CreateBitmapList and the rest */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Correlation
 * ------------------------------------------------------------------------------------- */

/**
 * Finds the places where a template occurs in a bitmap.
 *
 * The examined area is the bounding rectangle of the bitmap's region (the whole bitmap
 * without one); the template is the bounding rectangle of the template's region (the whole
 * template without one), TW x TH pixels. Both are seen as stored with ViewPerspective
 * TOP_LEFT, so coordinates are those of the image as viewed. Places are tried row by row,
 * y = 0, yStep, 2 yStep, ... and x = 0, xStep, ... (relative to the area's top-left corner),
 * while the template fits inside the area. At each place the difference is the sum, over
 * all TH rows and TW x s samples (s samples per pixel), of (page sample XOR template
 * sample). The place is accepted when the sum is at most TW x TH x s x MaxDiff with
 * MaxDiff = 255 - percent x 255 / 100 (integer division), times 257 for 16-bit samples.
 * After a match the row goes on at x + TW - 1 + xStep, and a place one of whose four corner
 * pixels lies inside an earlier match is skipped, so no two matches overlap.
 *
 * Sample layout of the two sides:
 *  - both grayscale, or both colour of the same sample size: their own samples (8 bits, or
 *    16 bits for 12-bit, 16-bit gray, 48- and 64-bit colour; 12-bit values in the upper 12
 *    bits); a grayscale pair of different sizes is refused (ERR_INVALID_PARAMETER);
 *  - one grayscale, one colour of the same sample size: the colour side is converted to gray
 *    (ConvertToGrayscale) of that size;
 *  - one grayscale, one colour of different sizes: the 8-bit lightness of both;
 *  - both colour of different sizes: 8-bit components (the upper byte of 16-bit ones).
 * Colour samples are compared blue with blue, green with green, red with red whatever the
 * component order of either side. Signed data is compared in its unsigned form
 * (v + 2^HighBit). 1- and 4-bit data and 8-bit palette data are not taken
 * (ERR_INVALID_BITS_PER_PIXEL); convert them to gray first.
 *
 * Which percentage to pick: 100 finds exact copies only. A copy with specks or sensor noise
 * of a few levels (on a page with a gray ramp, say) is found at 90 to 95: each sample may
 * then differ by 26 or 13 on average. Lower percentages also accept places shifted by a
 * pixel or two from a copy of a template with thin strokes, and since places are tried row
 * by row, such a shifted place is met, and reported, before the copy itself. Below about 50
 * almost every place of a busy page is accepted: the exclusive-or of unrelated 8-bit
 * samples averages about 128. The exclusive-or punishes small differences around
 * 128 (127 XOR 128 = 255), so it suits dark-on-light material far better than mid-gray.
 *
 * Progress: 99 x y / BH after each row of places (when it changes), then 100.
 *
 * \param[in]     bitmap     the page; its pixels, record and region are left as they are
 * \param[in]     templ      the template; left as it is (it may be the page itself)
 * \param[out]    points     maxPoints places, relative to the area's top-left corner, in the
 *                           order found
 * \param         maxPoints  the search ends when this many are found; 0 returns SUCCESS at
 *                           once without touching the outputs
 * \param[out]    numPoints  the number of places found (on a stop: found until then)
 * \param         xStep, yStep  1 or more
 * \param         percent    0 to 100
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP
 *         (bitmap, then template), ERR_INVALID_PARAMETER (a step 0, percent above 100, points
 *         null, a template larger than the area, sample layouts that disagree),
 *         ERR_POINTER_NULL (numPoints null), ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY, or
 *         the status callback's answer.
 */
QIMG_API int Q_CorrelationBitmap(BitmapHandle* bitmap, BitmapHandle* templ, POINT* points,
                                 uint32_t maxPoints, uint32_t* numPoints, uint32_t xStep,
                                 uint32_t yStep, uint32_t percent) QIMG_NOEXCEPT;

/**
 * Finds, at each place, which of a list of equally sized templates fits best.
 *
 * The templates are TW x TH pixels (the size of the first; whole templates, their regions
 * are not read). Places are tried as in Q_CorrelationBitmap over the examined area (the
 * bounding rectangle of the bitmap's region, or the whole bitmap), with the difference
 * sum |page sample - template sample| and the same threshold. At each place the template
 * with the smallest difference within the threshold is chosen (the first in list order on
 * a tie); the place is then claimed (TW x TH pixels) and the row goes on at x + TW. A place
 * with a corner on a claimed pixel is skipped.
 *
 * Samples: when neither the bitmap nor any template is grayscale, 16-bit colour components
 * if all are 48- or 64-bit, else 8-bit components (upper bytes of 16-bit ones); otherwise
 * one gray sample per pixel: 16 bits if all are of 12 or 16 bits per sample (colour: the
 * luminance of its components), else the 8-bit lightness of every pixel.
 *
 * Progress: up to 16 while the templates are read, 18, 20, then 20 + 79 x y / (BH - TH + 1)
 * after each row of places (when it changes), then 100.
 *
 * \param[in]  bitmap           the page (not signed); left as it is
 * \param[in]  list             the templates (not signed); left as they are
 * \param[out] points           maxPoints places in bitmap coordinates (ViewPerspective
 *                              TOP_LEFT), in the order found
 * \param[out] templateIndices  maxPoints entries: the index in the list of each place's template
 * \param[out] numPoints        set to 0 first, then the number of places found
 * \return SUCCESS, ERR_POINTER_NULL (numPoints null, a null template), ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (a step 0, percent above 100, points or templateIndices null,
 *         an empty list, templates of different sizes, a template larger than the area),
 *         ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int Q_CorrelationListBitmap(BitmapHandle* bitmap, BitmapList list, POINT* points,
                                     uint32_t* templateIndices, uint32_t maxPoints,
                                     uint32_t* numPoints, uint32_t xStep, uint32_t yStep,
                                     uint32_t percent) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Digital subtraction
 * ------------------------------------------------------------------------------------- */

#define DIGSUB_CONTRAST 0x1 /* a contrast step follows the subtraction */
#define DIGSUB_STRETCH 0x2  /* the differences are stretched over the whole range */

/**
 * Subtracts a mask exposure from a live exposure, sample by sample, in the live bitmap.
 *
 * Both are read as 8- or 16-bit samples, one (grayscale) or three (colour) per pixel; Max
 * is 255 or 65535 (12-bit data travels in the upper 12 bits of 16-bit samples). Only the
 * bounding rectangle of the union of both bitmaps' regions is computed, and only pixels
 * inside that union change (the whole bitmap when neither has a region).
 *  - By default each sample becomes (live - mask + Max) >> 1: equal samples give the
 *    middle of the range (127, or 32767), what only the live exposure shows stays.
 *  - DIGSUB_STRETCH: per component, the differences -NegMax .. PosMax found in the area
 *    are mapped onto 0 .. Max: ((NegMax + d) x Scale + 8192) >> 14 with
 *    Scale = round(Max / (PosMax + NegMax) x 16384); a component in which live and mask
 *    are equal everywhere gives 0.
 *  - DIGSUB_CONTRAST: a contrast step follows: v' = mid + (v - mid) x 3 / 2, clamped to
 *    0 .. Max, mid = (Max + 1) / 2 (progress runs to 75, the step takes the rest).
 * Signed data is converted to unsigned for the work and back.
 *
 * \param[in,out] bitmap  the live exposure, changed in place; its region is kept
 * \param[in]     mask    the mask exposure; left as it is
 * \param         flags   DIGSUB_ bits; others are ignored
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP,
 *         ERR_POINTER_NULL (mask null), ERR_SIZE_MISMATCH, ERR_SAMPLE_FORMAT,
 *         ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY, or the status callback's answer.
 *
 * Notes:
 *  1. The live bitmap changes only when the call succeeds: a failure or a stop leaves it
 *     (and the mask) as they were.
 */
QIMG_API int Q_DigitalSubtractBitmap(BitmapHandle* bitmap, BitmapHandle* mask,
                                     uint32_t flags) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_MATCH_H */
