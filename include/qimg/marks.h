/* SPDX-License-Identifier: Apache-2.0
 *
 * Registration marks: finding the printed T-shaped marks of a form, refining them to their
 * centres, and the translation, rotation and scale that line a scan up with its template.
 * Included by qimg/qimg.h; may be included on its own.
 *
 * Black (colour 0) is background: a mark is a light figure on black, so a scan printed black
 * on white is searched as its negative (swap the two palette entries of a 1-bit page).
 * A T mark lies on its side: a bar of the mark's Height runs top to bottom on the left and the
 * stem of its Width leaves the middle of the bar to the right.
 */
#ifndef QIMG_MARKS_H
#define QIMG_MARKS_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REGMARK_T_SHAPE 0

/* One search area of Q_SearchRegMarksBitmap. */
typedef struct SearchMarkOptions {
    uint32_t StructSize; /*  0: sizeof(SearchMarkOptions), checked on the first element */
    uint32_t Type;       /*  4: REGMARK_T_SHAPE */
    uint32_t Width;      /*  8: nominal width of the mark, pixels */
    uint32_t Height;     /* 12: nominal height of the mark, pixels */
    uint32_t MinScale;   /* 16: smallest accepted size, percent of the nominal size */
    uint32_t MaxScale;   /* 20: largest accepted size, percent */
    RECT Rect;           /* 24: area searched, as viewed; right and bottom exclusive */
    uint32_t MaxMarks;   /* 40: capacity of Marks */
    POINT* Marks;        /* 44: receives the marks found (a point on each mark's skeleton) */
    uint32_t FoundCount; /* 48: out: marks written */
} SearchMarkOptions;

/**
 * Whether the bitmap (or the bounding rectangle of its region, the pixels outside the region
 * as they are) is one T mark of nominal width x height within minScale..maxScale percent.
 * \return 1 (a mark), 0 (not one), ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_PARAMETER
 *         (maxScale below minScale; a type other than REGMARK_T_SHAPE once the size screen
 *         has passed), ERR_NO_MEMORY, or the status callback's answer.
 * Notes: a figure whose thinned image has neither an end point nor a junction (a blank or a
 * closed ring) is not a mark (0).
 */
QIMG_API int Q_IsRegMarkBitmap(BitmapHandle* bitmap, uint32_t type, uint32_t minScale,
                               uint32_t maxScale, uint32_t width, uint32_t height) QIMG_NOEXCEPT;

/**
 * Finds T marks in count areas (at most 99). Each area's FoundCount and Marks are written;
 * an area without a mark gives FoundCount 0 and Marks[0] = (-1, -1). The bitmap's pixels,
 * region and ViewPerspective are as they were afterwards.
 * \return SUCCESS, the bitmap errors of Q_IsRegMarkBitmap, ERR_INVALID_PARAMETER (null marks,
 *         count 0 or above 99, an empty Rect, a type other than REGMARK_T_SHAPE, null Marks or
 *         MaxMarks 0, MaxScale below MinScale: the areas before it keep their results),
 *         ERR_WRONG_STRUCT_SIZE (marks[0]), ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int Q_SearchRegMarksBitmap(BitmapHandle* bitmap, SearchMarkOptions* marks,
                                    uint32_t count) QIMG_NOEXCEPT;

/**
 * The centre of mass of the figure grown from each of count points (pixels of the image as
 * viewed), in hundredths of a pixel (a mark made of the pixel (10, 20) alone gives
 * (1000, 2000)), ready for Q_GetTransformationParameters. The bitmap is left without a
 * region (also with count 0).
 * \return SUCCESS, the bitmap errors, ERR_INVALID_PARAMETER (marks or centers null, a point
 *         outside the bitmap), ERR_NO_MEMORY.
 */
QIMG_API int Q_GetMarksCenterMassBitmap(BitmapHandle* bitmap, POINT* marks, POINT* centers,
                                        uint32_t count) QIMG_NOEXCEPT;

/**
 * From three points on the template (referencePoints) and the same three on the scan
 * (transformedPoints), in hundredths of a pixel, the translation (hundredths of a pixel),
 * angle (hundredths of a degree, clockwise as viewed) and scales (percent) that lead from the
 * template to the scan about the bitmap's centre; only the bitmap's Width and Height as
 * viewed are used.
 * \return SUCCESS; 0 with no output written when the reference points lie on one line (two
 *         of them equal included) or the transformed ones do (a degenerate map has no
 *         rotation or scale); the bitmap errors; ERR_INVALID_PARAMETER (a null pointer).
 */
QIMG_API int Q_GetTransformationParameters(BitmapHandle* bitmap, POINT* referencePoints,
                                           POINT* transformedPoints, int32_t* xTranslation,
                                           int32_t* yTranslation, int32_t* angle,
                                           uint32_t* xScale, uint32_t* yScale) QIMG_NOEXCEPT;

/* Flags of Q_ApplyTransformationParameters: one quality, and for 1-bit bitmaps a resize kind. */
#define TRANSFORM_QUALITY_0 0x01    /* nearest neighbour */
#define TRANSFORM_QUALITY_1 0x02    /* bilinear */
#define TRANSFORM_QUALITY_2 0x03    /* bicubic */
#define TRANSFORM_BW_RESIZE 0x10    /* 1-bit: the resize keeps dark detail (kernel flag 1) */
#define TRANSFORM_BW_NORMALIZE 0x20 /* as TRANSFORM_BW_RESIZE, normalised before and after */

/**
 * Undoes the parameters of Q_GetTransformationParameters on the bitmap in place: moves the
 * content by (-xTranslation / 100, -yTranslation / 100) pixels, turns it by -angle about the
 * centre, then scales it by 100 / xScale and 100 / yScale about the centre, keeping the
 * bitmap's size; uncovered pixels are black. Progress 33, 66 and 100 after the three steps.
 * \return SUCCESS, the bitmap errors, ERR_INVALID_PARAMETER (a scale 0, a quality not 1 to
 *         3), ERR_NO_MEMORY, the kernel's results, or the status callback's answer (the
 *         steps already done stay done).
 */
QIMG_API int Q_ApplyTransformationParameters(BitmapHandle* bitmap, int32_t xTranslation,
                                             int32_t yTranslation, int32_t angle,
                                             uint32_t xScale, uint32_t yScale,
                                             uint32_t flags) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_MARKS_H */
