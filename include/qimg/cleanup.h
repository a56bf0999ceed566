/* SPDX-License-Identifier: Apache-2.0
 *
 * Document cleanup on 1-bit pages: dots, specks, staples, lines, borders, smoothing.
 * Included by qimg/qimg.h; may be included on its own.
 *
 * Every operation here takes a 1-bit bitmap whose palette is exactly black and white, in
 * either order (entry 0 black and entry 1 white, or the reverse); both orders give the same
 * picture. Pixels outside the bitmap, and outside its attached region where one is attached,
 * read as white, and only pixels inside the region are changed.
 */
#ifndef QIMG_CLEANUP_H
#define QIMG_CLEANUP_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sides of an image, combinable: as the user sees it or as the rows are stored. */
#define BORDER_LEFT 0x1
#define BORDER_RIGHT 0x2
#define BORDER_TOP 0x4
#define BORDER_BOTTOM 0x8

/* ---------------------------------------------------------------------------------------
 * Dot fill, N-despeckle, staples
 * ------------------------------------------------------------------------------------- */

/**
 * Fills single white pixels that are (almost) enclosed by black: a white pixel of `bitmap`
 * becomes black when at least three of its four neighbours (left, right, above, below) are
 * black in `reference`.
 *
 * \param[in]     reference  the picture that supplies the neighbours; may be `bitmap` itself,
 *                           and then pixels filled earlier in the scan (rows top to bottom,
 *                           each left to right) count as black for later ones
 * \param[in,out] bitmap     1-bit black and white bitmap, changed inside its region
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_SIGNED_DATA_NOT_SUPPORTED,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP (either handle null or without pixel
 *         data), ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE
 *
 * Notes:
 *  1. Checks, in order: bitmap StructSize, bitmap signed, reference StructSize, bitmap then
 *     reference data order, reference signed, presence of both, bitmap depth, palette.
 *  2. The reference is read with the bitmap's palette order; neighbours outside the
 *     reference (or outside the bitmap's region, when the bitmap has one and the reference
 *     does too) read as white.
 */
QIMG_API int Q_DotFill(BitmapHandle* reference, BitmapHandle* bitmap) QIMG_NOEXCEPT;

/**
 * Whitens every black pixel that has only white pixels along the eight compass rays (up,
 * down, left, right and the four diagonals) out to n pixels.
 *
 * \param[in,out] bitmap  1-bit black and white bitmap, changed inside its region
 * \param         n       ray length in pixels, 0 or more; 0 whitens every black pixel
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE,
 *         ERR_INVALID_PARAMETER (n negative)
 *
 * Notes:
 *  1. Pixels are decided in scan order (rows top to bottom, each left to right) and changed
 *     at once, so a pixel whitened earlier counts as white for later decisions.
 *  2. The frame of n pixels along the image's edges is never changed.
 */
QIMG_API int Q_DespeckleN(BitmapHandle* bitmap, int n) QIMG_NOEXCEPT;

/* StapleOptions.Flags */
#define STAPLE_COLLECT_CHANGES 0x02
#define STAPLE_CHANGES_AS_BITMAP 0x04
#define STAPLE_USE_SIZE 0x20
#define STAPLE_USE_LOCATION 0x80

typedef struct StapleOptions {
    uint32_t StructSize;            /*  0: sizeof(StapleOptions) */
    uint32_t Flags;                 /*  4: 0x01 0x02 0x04 0x08 0x10 0x20 0x80 allowed */
    int32_t MinSize;                /*  8: with STAPLE_USE_SIZE, 0 or more */
    int32_t MaxSize;                /* 12: with STAPLE_USE_SIZE, MinSize or more */
    int32_t Location;               /* 16: with STAPLE_USE_LOCATION, side code 1 to 4 */
    BitmapHandle* ChangesBitmap;    /* 20: required with STAPLE_CHANGES_AS_BITMAP */
    uint32_t ChangesBitmapStructSize; /* 24 */
    HRGN ChangesRegion;             /* 28: output slot */
} StapleOptions;                    /* 32 bytes on a 32-bit build */

/**
 * Staple removal: checks its arguments like the other removal operations and then answers
 * that the removal itself is not available.
 *
 * \param callback, userData  accepted and not used
 * \return ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL (no options),
 *         ERR_WRONG_STRUCT_SIZE (options), ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE,
 *         ERR_INVALID_PARAMETER (unknown flag, STAPLE_CHANGES_AS_BITMAP without
 *         STAPLE_COLLECT_CHANGES or without ChangesBitmap, MinSize < 0 or MaxSize < MinSize
 *         with STAPLE_USE_SIZE, Location outside 1 to 4 with STAPLE_USE_LOCATION), and
 *         otherwise ERR_NOT_IMPLEMENTED. The bitmap and the options are never changed.
 */
QIMG_API int Q_StapleRemoveBitmap(BitmapHandle* bitmap, StapleOptions* options, void* callback,
                                  void* userData) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Line removal
 * ------------------------------------------------------------------------------------- */

/* LineRemoveOptions.Flags */
#define LINE_USE_DPI 0x001           /* lengths are thousandths of an inch (XResolution) */
#define LINE_COLLECT_CHANGES 0x002   /* collect the removed lines */
#define LINE_CHANGES_AS_BITMAP 0x004 /* ... as ChangesBitmap's region, not ChangesRegion */
#define LINE_CALLBACK_REGION 0x008   /* hand each line's region to the callback */
#define LINE_DONT_MODIFY 0x010       /* without a callback: find and collect, do not whiten */
#define LINE_MEND_WALLS 0x200        /* remove the line across the strokes that cross it */
#define LINE_USE_GAP 0x400           /* bridge white gaps of up to GapLength columns */
#define LINE_USE_VARIANCE 0x800      /* limit thickening between columns to Variance */

/* LineRemoveOptions.RemoveType */
#define LINE_HORIZONTAL 1
#define LINE_VERTICAL 2

typedef struct LineRemoveOptions {
    uint32_t StructSize;     /*  0: sizeof(LineRemoveOptions) */
    uint32_t Flags;          /*  4: LINE_ flags */
    int32_t MinLineLength;   /*  8: shortest line, in pixels along it; 1 or more */
    int32_t MaxLineWidth;    /* 12: largest mean thickness (pixels - 1); 1 to 100 */
    int32_t WallHeight;      /* 16: a crossing run thicker than this is a wall */
    int32_t MaxWallPercent;  /* 20: largest share of wall columns, 0 to 100 */
    int32_t GapLength;       /* 24: with LINE_USE_GAP: longest bridged gap, 0 or more */
    int32_t Variance;        /* 28: with LINE_USE_VARIANCE: largest thickening, 0 or more */
    int32_t RemoveType;      /* 32: LINE_HORIZONTAL or LINE_VERTICAL */
    HRGN ChangesRegion;      /* 36: out, with LINE_COLLECT_CHANGES alone */
    BitmapHandle* ChangesBitmap; /* 40: out, with LINE_CHANGES_AS_BITMAP */
    uint32_t ChangesBitmapStructSize; /* 44: record size for ChangesBitmap */
} LineRemoveOptions;         /* 48 bytes on a 32-bit build */

/**
 * Receives each line found. lineRegion is the line's pixels when a region was built (with
 * LINE_COLLECT_CHANGES or LINE_CALLBACK_REGION), else null; with LINE_CALLBACK_REGION the
 * callback owns it and deletes it (DeleteObject), otherwise it is deleted after the call.
 * startRow and startColumn give the top-left pixel of the line's first column (for vertical
 * lines: its first row and the leftmost pixel of that row), length the number of columns
 * (rows, for vertical lines) it spans. Answer 1 to remove the line, 2 to keep it; any other
 * answer stops the operation, which returns that answer.
 */
typedef int (*LineRemoveCallback)(HRGN lineRegion, int startRow, int startColumn, int length,
                                  void* userData);

/**
 * Finds thin, nearly straight black lines (form rules, table lines, underlines) running in
 * one direction and removes them.
 *
 * A line is traced pixel column by pixel column from its first black pixel: at each column
 * the tracer measures the black run's thickness, follows the line when it steps up or down,
 * bridges white gaps (LINE_USE_GAP) and marks as walls the columns where a thicker stroke
 * crosses it. A traced line is accepted when it spans MinLineLength columns or more (after
 * dropping trailing walls and gaps), its mean thickness is at most MaxLineWidth and its walls
 * are at most MaxWallPercent of its columns. An accepted line is offered to the callback (if
 * any), whitened, and collected. Vertical lines are found the same way on the page seen a
 * quarter turn round.
 *
 * \param[in,out] bitmap    1-bit black and white bitmap
 * \param[in,out] options   the parameters; ChangesRegion or ChangesBitmap receive the
 *                          removed area with LINE_COLLECT_CHANGES
 * \param         callback  may be null: every accepted line is then removed (or, with
 *                          LINE_DONT_MODIFY, only collected)
 * \return SUCCESS; ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL (no options), ERR_WRONG_STRUCT_SIZE
 *         (options), ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE, ERR_INVALID_PARAMETER
 *         (unknown flag, LINE_CHANGES_AS_BITMAP without LINE_COLLECT_CHANGES or without a
 *         ChangesBitmap, MinLineLength < 1, MaxLineWidth outside 1 to 100, negative GapLength
 *         or Variance when used, MaxWallPercent outside 0 to 100, RemoveType neither 1 nor
 *         2, a ViewPerspective outside 1 to 8 with LINE_VERTICAL), ERR_NO_MEMORY, the status
 *         callback's answer when it stopped the work, or the line callback's answer other
 *         than 1 or 2.
 *
 * Notes:
 *  1. Range checks see the caller's values; LINE_USE_DPI then turns MinLineLength,
 *     MaxLineWidth, WallHeight, GapLength and Variance into pixels (value * XResolution /
 *     1000, truncated).
 *  2. A bitmap of ViewPerspective 5 to 8 is worked on as if turned to the nearest upright
 *     perspective (5 and 8 a quarter turn counter-clockwise, 6 and 7 clockwise); callback
 *     coordinates are those of that turned bitmap, and the bitmap keeps its own perspective.
 *     ChangesRegion and ChangesBitmap's region are always in the bitmap's stored
 *     coordinates.
 *  3. With LINE_CHANGES_AS_BITMAP, *ChangesBitmap becomes a record copy of the bitmap
 *     (sharing its pixel data, palette and table) whose attached region is the removed
 *     area: free that region with FreeBitmapRegion and never FreeBitmap the copy.
 *  4. A stop (status or line callback) leaves the lines removed so far removed; nothing is
 *     collected then.
 */
QIMG_API int Q_LineRemoveBitmap(BitmapHandle* bitmap, LineRemoveOptions* options,
                                LineRemoveCallback callback, void* userData) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_CLEANUP_H */
