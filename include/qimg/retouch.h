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
 * Border removal
 * ------------------------------------------------------------------------------------- */

/* BorderRemoveOptions.Flags */
#define BORDER_COLLECT_CHANGES 0x002   /* report the removed borders */
#define BORDER_CHANGES_AS_BITMAP 0x004 /* ... as ChangesBitmap's region, not ChangesRegion */
#define BORDER_CALLBACK_REGION 0x008   /* hand each side's region to the callback */
#define BORDER_DONT_MODIFY 0x010       /* find (and report) the borders, do not whiten */
#define BORDER_USE_VARIANCE 0x800      /* use Variance; without it the variance is 3 */

typedef struct BorderRemoveOptions {
    uint32_t StructSize;       /*  0: sizeof(BorderRemoveOptions) */
    uint32_t Flags;            /*  4: BORDER_ flags above */
    uint32_t BorderToRemove;   /*  8: BORDER_LEFT | BORDER_RIGHT | ... as the page is seen */
    int32_t BorderPercent;     /* 12: widest border, percent of the row length, 1 to 100 */
    int32_t WhiteNoiseLength;  /* 16: longest white run tolerated inside a border, 0 or more */
    int32_t Variance;          /* 20: largest widening from one row to the next, 0 or more */
    HRGN ChangesRegion;        /* 24: out, with BORDER_COLLECT_CHANGES alone */
    BitmapHandle* ChangesBitmap; /* 28: out, with BORDER_CHANGES_AS_BITMAP */
    uint32_t ChangesBitmapStructSize; /* 32: record size for ChangesBitmap */
} BorderRemoveOptions;         /* 36 bytes on a 32-bit build */

/**
 * Receives each side's border before it is removed. region is the border's pixels with
 * BORDER_CALLBACK_REGION (the callback then owns it and deletes it with DeleteObject), else
 * null; side is one BORDER_ side bit as the page is seen; bounds is the border's bounding
 * rectangle in stored coordinates of the bitmap as measured (see note 4 of
 * Q_BorderRemoveBitmap). Answer 1 to remove the border, 2 to keep it, 0 or below to stop
 * (the operation returns the answer); above 2 removes it without collecting it.
 */
typedef int (*BorderRemoveCallback)(HRGN region, unsigned side, const RECT* bounds, void* userData);

/**
 * Whitens the black borders that scanners leave along the edges of a 1-bit page.
 *
 * For each chosen side every row (every column, for the top and bottom) is measured from
 * the edge inward: the border is the black reaching in from the edge, white runs of up to
 * WhiteNoiseLength pixels included and a white run that ends the scan excluded. Rows where
 * the black reaches in further than BorderPercent percent of the row are not border rows at
 * the top and bottom ends of the side; between them, a row whose width exceeds both the
 * mean width and its neighbour's width by more than the variance keeps its neighbour's
 * width, so a picture that touches the border is not eaten. Each side's border is offered
 * to the callback, then whitened inside the bitmap's region.
 *
 * \param[in,out] bitmap    1-bit black and white bitmap
 * \param[in,out] options   null for the defaults: all four sides, BorderPercent 20,
 *                          WhiteNoiseLength 3, Variance 3, BORDER_USE_VARIANCE
 * \param         callback  may be null: every border found is removed
 * \return SUCCESS; ERR_NO_BITMAP (null, or without pixel data), ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_SIGNED_DATA_NOT_SUPPORTED,
 *         ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE, ERR_INVALID_PARAMETER (options
 *         StructSize, unknown flag, BORDER_CHANGES_AS_BITMAP without BORDER_COLLECT_CHANGES
 *         or without ChangesBitmap, no side, BorderPercent outside 1 to 100, negative
 *         WhiteNoiseLength or Variance), ERR_NO_MEMORY, the status callback's answer, or the
 *         border callback's answer of 0 or below.
 *
 * Notes:
 *  1. Checks, in order: bitmap present with pixels, StructSize, data order, signed data,
 *     depth, palette, options.
 *  2. Left and right borders (as stored) are removed first; top and bottom ones are
 *     measured afterwards, along the columns, where pixels already collected count as
 *     white. The bitmap itself is never turned.
 *  3. With BORDER_CHANGES_AS_BITMAP, *ChangesBitmap becomes a record copy of the bitmap
 *     (sharing its pixel data, palette and table) whose attached region is the removed
 *     area: free that region with FreeBitmapRegion and never FreeBitmap the copy.
 *     ChangesRegion and ChangesBitmap's region are in the bitmap's stored coordinates.
 *  4. A bitmap of ViewPerspective 5 to 8 is worked on as if turned to the upright
 *     perspective (5 and 8 a quarter turn counter-clockwise, 6 and 7 clockwise); the
 *     callback's bounds are those of that turned bitmap. The bitmap keeps its perspective.
 *  5. A stop or a failure leaves the borders whitened so far whitened; nothing is collected
 *     then.
 */
QIMG_API int Q_BorderRemoveBitmap(BitmapHandle* bitmap, BorderRemoveOptions* options,
                                  BorderRemoveCallback callback, void* userData) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Smoothing
 * ------------------------------------------------------------------------------------- */

/* SmoothOptions.Flags */
#define SMOOTH_COLLECT_CHANGES 0x02   /* collect the changed pixels */
#define SMOOTH_CHANGES_AS_BITMAP 0x04 /* ... as ChangesBitmap's region, not ChangesRegion */
#define SMOOTH_DONT_MODIFY 0x10       /* find, report and collect, change no pixel */
#define SMOOTH_LONGEST_FIRST 0x100    /* treat a row's longest candidates first */

/* Candidate types given to the callback. */
#define SMOOTH_BUMP 0 /* a black run sticking out of an edge */
#define SMOOTH_NICK 1 /* a white run cut into an edge */

typedef struct SmoothOptions {
    uint32_t StructSize;         /*  0: sizeof(SmoothOptions) */
    uint32_t Flags;              /*  4: SMOOTH_ flags above */
    int32_t Length;              /*  8: longest run treated, 1 or more */
    BitmapHandle* ChangesBitmap; /* 12: out, with SMOOTH_CHANGES_AS_BITMAP */
    uint32_t ChangesBitmapStructSize; /* 16: record size for ChangesBitmap */
    HRGN ChangesRegion;          /* 20: out, with SMOOTH_COLLECT_CHANGES alone */
} SmoothOptions;                 /* 24 bytes on a 32-bit build */

/**
 * Receives each candidate: type SMOOTH_BUMP or SMOOTH_NICK; row and column of the run's
 * first pixel (leftmost for runs along a row, topmost for runs along a column) in stored
 * coordinates; its length; vertical 0 for runs along a row, 1 along a column. Answer 1 to
 * apply the change, 2 to leave the candidate, 0 or below to stop the operation (which
 * returns the answer); an answer above 2 ends the treatment of the current row only.
 */
typedef int (*SmoothCallback)(int type, int row, int column, int length, int vertical, void* userData);

/**
 * Smooths the edges of black shapes on a 1-bit page: removes short bumps (black runs of
 * at most Length pixels sticking out of an edge into white) and fills short nicks (white
 * runs cut into an edge), first along the rows, then along the columns.
 *
 * Four passes look at every row with its two neighbours: rows top to bottom and bottom to
 * top, then columns the same way. Where the row before is white and the row after is black
 * (in the pass's direction; for the other palette order the colours swap, so each pass
 * treats one side of the shapes), a run of the row that is bounded on both sides by the
 * other colour and is at most Length long is a candidate. A row's candidates are treated in
 * order of length (shortest first, or longest with SMOOTH_LONGEST_FIRST); a change blocks
 * the candidates that touch it. The first and last rows and columns of the region's
 * bounding rectangle never change.
 *
 * \param[in,out] bitmap    1-bit black and white bitmap, changed inside its region
 * \param[in,out] options   required; ChangesRegion or ChangesBitmap receive the changed
 *                          pixels with SMOOTH_COLLECT_CHANGES
 * \param         callback  may be null: every candidate is then applied
 * \return SUCCESS (also, with nothing done and the option values unchecked, for a bitmap
 *         narrower or lower than 3 pixels); ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL (no
 *         options), ERR_WRONG_STRUCT_SIZE (options), ERR_NO_MEMORY,
 *         ERR_INVALID_BITS_PER_PIXEL (no palette, or first two palette entries other than
 *         black and white), ERR_INVALID_PARAMETER (unknown flag, SMOOTH_CHANGES_AS_BITMAP
 *         without SMOOTH_COLLECT_CHANGES or without ChangesBitmap, Length below 1, a depth
 *         other than 1 bit with a black and white palette start), the status callback's
 *         answer, or the candidate callback's answer of 0 or below; in that order.
 *
 * Notes:
 *  1. Both palette orders report SMOOTH_BUMP for black runs and SMOOTH_NICK for white ones.
 *  2. With SMOOTH_DONT_MODIFY nothing changes and no candidate blocks another; the
 *     collected pixels are those that would have changed.
 *  3. With SMOOTH_CHANGES_AS_BITMAP, *ChangesBitmap becomes a record copy of the smoothed
 *     bitmap (sharing its pixel data, palette and table) whose attached region is the
 *     changed pixels: free that region with FreeBitmapRegion and never FreeBitmap the copy.
 *  4. The bitmap is never turned. A stop or a failure leaves the rows treated so far
 *     changed and collects nothing.
 */
QIMG_API int Q_SmoothBitmap(BitmapHandle* bitmap, SmoothOptions* options, SmoothCallback callback,
                            void* userData) QIMG_NOEXCEPT;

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
