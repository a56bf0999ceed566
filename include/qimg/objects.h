/* SPDX-License-Identifier: Apache-2.0
 *
 * Connected objects on 1-bit pages: hole punches, dots and specks, inverted text.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_OBJECTS_H
#define QIMG_OBJECTS_H

#include "qimg/cleanup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Objects: the black connected shapes of a 1-bit page
 *
 * The operations below look for black objects (4-connected, or 8-connected where a flag says
 * so) of a given size, judge each one, and whiten or invert the accepted ones. An object's
 * area is every pixel on or inside its outer outline: its holes, and anything lying in
 * them, belong to it, while the gap of a U shape does not. Sizes are those of the area's
 * bounding box. Objects that reach outside the searched rows above their first row, or grow
 * beyond the largest accepted size, are never judged.
 * ------------------------------------------------------------------------------------- */

/* ObjectOptions.Flags (DotRemoveOptions and the object search of the other operations) */
#define OBJECT_USE_DPI 0x0001           /* with OBJECT_USE_SIZE: sizes in 1/1000 inch */
#define OBJECT_COLLECT_CHANGES 0x0002   /* report the treated area */
#define OBJECT_CHANGES_AS_BITMAP 0x0004 /* ... as ChangesBitmap's region, not ChangesRegion */
#define OBJECT_CALLBACK_REGION 0x0008   /* hand each object's region to the callback */
#define OBJECT_DONT_MODIFY 0x0010       /* find and report, change nothing */
#define OBJECT_USE_SIZE 0x0020          /* use the four sizes; without it 1 x 1 to 2 x 2 */
#define OBJECT_8_CONNECTED 0x1000       /* diagonal neighbours join objects */

typedef struct ObjectOptions {
    uint32_t StructSize;              /*  0: sizeof(ObjectOptions) */
    uint32_t Flags;                   /*  4: OBJECT_ flags */
    int32_t MinWidth;                 /*  8: smallest bounding-box width */
    int32_t MinHeight;                /* 12: smallest bounding-box height */
    int32_t MaxWidth;                 /* 16: largest width; also the longest run that starts an object */
    int32_t MaxHeight;                /* 20: largest height */
    BitmapHandle* ChangesBitmap;      /* 24: out, with OBJECT_CHANGES_AS_BITMAP */
    uint32_t ChangesBitmapStructSize; /* 28: record size for ChangesBitmap */
    HRGN ChangesRegion;               /* 32: out, with OBJECT_COLLECT_CHANGES alone */
} ObjectOptions;                      /* 36 bytes on a 32-bit build */

/**
 * Receives each object found. region is the object's area with the CALLBACK_REGION flag of
 * the operation (the callback then owns it and deletes it with DeleteObject), else null;
 * bounds is the area's bounding rectangle (right and bottom exclusive, in stored
 * coordinates); whiteCount and
 * blackCount count the white and black pixels of the area, so whiteCount is the white
 * inside the object (holes, gaps between its strokes). Answer 1 to treat the object, 2 to
 * leave it; any other answer stops the operation, which returns that answer.
 */
typedef int (*ObjectCallback)(HRGN region, const RECT* bounds, int whiteCount, int blackCount, void* userData);

/* ---------------------------------------------------------------------------------------
 * Dot removal
 * ------------------------------------------------------------------------------------- */

/* DotRemoveOptions.Flags */
#define DOT_USE_DPI OBJECT_USE_DPI
#define DOT_COLLECT_CHANGES OBJECT_COLLECT_CHANGES
#define DOT_CHANGES_AS_BITMAP OBJECT_CHANGES_AS_BITMAP
#define DOT_CALLBACK_REGION OBJECT_CALLBACK_REGION
#define DOT_DONT_MODIFY OBJECT_DONT_MODIFY
#define DOT_USE_SIZE OBJECT_USE_SIZE
#define DOT_8_CONNECTED OBJECT_8_CONNECTED

typedef ObjectOptions DotRemoveOptions;
typedef ObjectCallback DotRemoveCallback;

/**
 * Removes small black objects (specks, dots, noise): every object whose bounding box lies
 * within MinWidth x MinHeight to MaxWidth x MaxHeight is offered to the callback and
 * whitened, with its holes.
 *
 * \param[in,out] bitmap    1-bit black and white bitmap, changed inside its region
 * \param[in,out] options   the sizes (without DOT_USE_SIZE 1 x 1 to 2 x 2 pixels); receives
 *                          ChangesRegion, or fills *ChangesBitmap, with DOT_COLLECT_CHANGES
 * \param         callback  may be null: every object of accepted size is then removed
 * \return SUCCESS; ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL (no options), ERR_WRONG_STRUCT_SIZE
 *         (options), ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE, ERR_INVALID_PARAMETER
 *         (unknown flag, DOT_CHANGES_AS_BITMAP without DOT_COLLECT_CHANGES or without a
 *         ChangesBitmap, MaxWidth < MinWidth or MaxHeight < MinHeight even without
 *         DOT_USE_SIZE, DOT_USE_DPI sizes on a bitmap whose resolution is not positive),
 *         ERR_NO_MEMORY, the status callback's answer when it stopped the work, or the
 *         object callback's answer other than 1 or 2.
 *
 * Notes:
 *  1. With DOT_USE_SIZE and DOT_USE_DPI, widths become value * XResolution / 1000 and
 *     heights value * YResolution / 1000 pixels, truncated (3 thousandths at 300 dpi are 0).
 *  2. Coordinates (callback bounds and regions, ChangesRegion, ChangesBitmap's region) are
 *     those of the stored rows. Widths and heights are those of the page as viewed: for
 *     ViewPerspective 5 to 8, whose stored rows are the viewed columns, the width limits
 *     apply to the stored height and the height limits to the stored width. The bitmap
 *     itself is never turned.
 *  3. The reported area is every object of accepted size that the callback did not leave:
 *     removed, or only found with DOT_DONT_MODIFY. With DOT_CHANGES_AS_BITMAP,
 *     *ChangesBitmap becomes a record copy of the bitmap (sharing its pixels) whose attached
 *     region is that area: free the region with FreeBitmapRegion, never FreeBitmap the copy.
 *  4. A stop leaves the dots removed so far removed, and the area reported covers them.
 */
QIMG_API int Q_DotRemoveBitmap(BitmapHandle* bitmap, DotRemoveOptions* options, DotRemoveCallback callback,
                               void* userData) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Hole-punch removal
 * ------------------------------------------------------------------------------------- */

/* HolePunchOptions.Flags (other bits are accepted and ignored) */
#define HOLEPUNCH_USE_DPI 0x00001           /* sizes are thousandths of an inch */
#define HOLEPUNCH_COLLECT_CHANGES 0x00002   /* report the removed holes */
#define HOLEPUNCH_CHANGES_AS_BITMAP 0x00004 /* ... as ChangesBitmap's region */
#define HOLEPUNCH_CALLBACK_REGION 0x00008   /* hand each hole's region to the callback */
#define HOLEPUNCH_DONT_MODIFY 0x00010       /* do not whiten */
#define HOLEPUNCH_USE_SIZE 0x00020          /* use the four sizes */
#define HOLEPUNCH_USE_COUNT 0x00040         /* use MinHoleCount and MaxHoleCount */
#define HOLEPUNCH_USE_LOCATION 0x00080      /* use Location */
#define HOLEPUNCH_CHECK_INTERIOR 0x10000    /* also ask for a uniform inside */

/* HolePunchOptions.Location */
#define HOLEPUNCH_LEFT 1
#define HOLEPUNCH_RIGHT 2
#define HOLEPUNCH_TOP 3
#define HOLEPUNCH_BOTTOM 4

typedef struct HolePunchOptions {
    uint32_t StructSize;              /*  0: sizeof(HolePunchOptions) */
    uint32_t Flags;                   /*  4: HOLEPUNCH_ flags */
    int32_t MinHoleCount;             /*  8: with HOLEPUNCH_USE_COUNT (2 or more), else 3 */
    int32_t MaxHoleCount;             /* 12: with HOLEPUNCH_USE_COUNT (up to 300), else 3 */
    int32_t MinHoleWidth;             /* 16: pixels, or 1/1000 inch with HOLEPUNCH_USE_DPI */
    int32_t MinHoleHeight;            /* 20 */
    int32_t MaxHoleWidth;             /* 24 */
    int32_t MaxHoleHeight;            /* 28 */
    int32_t Location;                 /* 32: HOLEPUNCH_LEFT .. HOLEPUNCH_BOTTOM */
    BitmapHandle* ChangesBitmap;      /* 36: out, with HOLEPUNCH_CHANGES_AS_BITMAP */
    uint32_t ChangesBitmapStructSize; /* 40: record size for ChangesBitmap */
    HRGN ChangesRegion;               /* 44: out, with HOLEPUNCH_COLLECT_CHANGES alone */
} HolePunchOptions;                   /* 48 bytes on a 32-bit build */

/**
 * Receives each chosen hole: region with HOLEPUNCH_CALLBACK_REGION (the callback owns it),
 * else null; bounds its bounding rectangle; holeIndex from 1 to holeCount; whiteCount and
 * blackCount the pixels of its area. Answer 1 to remove it, 2 to keep it, anything else to
 * stop.
 */
typedef int (*HolePunchCallback)(HRGN region, const RECT* bounds, int holeIndex, int holeCount, int whiteCount,
                                 int blackCount, void* userData);

/**
 * Finds the black discs that binder holes leave along one edge of a scanned page and
 * whitens them.
 *
 * Only the quarter of the page along the chosen edge is searched. Solid, round-ish black
 * objects of hole size are candidates: their pixel count is more than 80 percent of the
 * ellipse inscribed in their box and at least 90 percent of it is black (with
 * HOLEPUNCH_CHECK_INTERIOR, the box shrunk by 2 pixels must also be more than 80 percent one
 * colour). The candidates are ranked by size; runs of candidates whose areas stay within 10
 * percent of each other form groups, and the group that is both the longest and spread
 * widest along the edge, with a count within the limits, gives the holes.
 *
 * \param[in,out] bitmap    1-bit black and white bitmap
 * \param[in,out] options   the parameters; ChangesRegion or ChangesBitmap receive the
 *                          removed holes with HOLEPUNCH_COLLECT_CHANGES
 * \param         callback  may be null: every chosen hole is then removed
 * \return SUCCESS; ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE (options),
 *         ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE, ERR_INVALID_PARAMETER
 *         (HOLEPUNCH_CHANGES_AS_BITMAP without HOLEPUNCH_COLLECT_CHANGES or without a
 *         ChangesBitmap; with HOLEPUNCH_USE_COUNT MinHoleCount < 2, MaxHoleCount <
 *         MinHoleCount or MaxHoleCount > 300; with HOLEPUNCH_USE_SIZE a maximum below its
 *         minimum; with HOLEPUNCH_USE_LOCATION a Location outside 1 to 4; HOLEPUNCH_USE_DPI
 *         on a bitmap whose resolution is not positive), ERR_NO_MEMORY, the status
 *         callback's answer, or the hole callback's answer other than 1 or 2.
 *
 * Notes:
 *  1. Defaults: the left edge; three holes; sizes from 1.47 to 5.88 percent of the
 *     shorter side of the page in pixels, or with HOLEPUNCH_USE_DPI alone from 1/8 to
 *     3/8 inch.
 *  2. Edges, sizes and coordinates: as for Q_DotRemoveBitmap (note 2); the edge and the
 *     quarter searched are those of the page as viewed, the candidates are ranked and spread
 *     along that edge as viewed, and the callback's bounds are stored coordinates.
 *  3. With HOLEPUNCH_CHANGES_AS_BITMAP, *ChangesBitmap becomes a record copy of the bitmap
 *     whose attached region is the removed holes (see Q_DotRemoveBitmap, note 3).
 */
QIMG_API int Q_HolePunchRemoveBitmap(BitmapHandle* bitmap, HolePunchOptions* options, HolePunchCallback callback,
                                     void* userData) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Inverted text
 * ------------------------------------------------------------------------------------- */

/* InvertedTextOptions.Flags */
#define INVERTEDTEXT_USE_DPI 0x0001           /* sizes are thousandths of an inch */
#define INVERTEDTEXT_COLLECT_CHANGES 0x0002   /* report the inverted areas */
#define INVERTEDTEXT_CHANGES_AS_BITMAP 0x0004 /* ... as ChangesBitmap's region */
#define INVERTEDTEXT_CALLBACK_REGION 0x0008   /* hand each area's region to the callback */
#define INVERTEDTEXT_DONT_MODIFY 0x0010       /* do not invert */
#define INVERTEDTEXT_8_CONNECTED 0x1000       /* diagonal neighbours join objects */

typedef struct InvertedTextOptions {
    uint32_t StructSize;              /*  0: sizeof(InvertedTextOptions) */
    uint32_t Flags;                   /*  4: INVERTEDTEXT_ flags */
    int32_t MinInvertWidth;           /*  8: smallest box width, 1 or more */
    int32_t MinInvertHeight;          /* 12: smallest box height, 1 or more */
    int32_t MinBlackPercent;          /* 16: lowest share of black inside the area */
    int32_t MaxBlackPercent;          /* 20: highest share, MinBlackPercent or more */
    BitmapHandle* ChangesBitmap;      /* 24: out, with INVERTEDTEXT_CHANGES_AS_BITMAP */
    uint32_t ChangesBitmapStructSize; /* 28: record size for ChangesBitmap */
    HRGN ChangesRegion;               /* 32: out, with INVERTEDTEXT_COLLECT_CHANGES alone */
} InvertedTextOptions;                /* 36 bytes on a 32-bit build */

typedef ObjectCallback InvertedTextCallback;

/**
 * Finds white-on-black areas (headings, table heads: white letters inside a black box) and
 * inverts them so that the text reads black on white. Every black object at least
 * MinInvertWidth x MinInvertHeight is judged by the share of black inside its area,
 * blackCount * 100 / (whiteCount + blackCount) truncated; within MinBlackPercent to
 * MaxBlackPercent it is offered to the callback (if any) and inverted, box and letters.
 *
 * \param[in,out] bitmap    1-bit black and white bitmap, changed inside its region
 * \param[in,out] options   the parameters; ChangesRegion or ChangesBitmap receive the
 *                          inverted areas with INVERTEDTEXT_COLLECT_CHANGES
 * \param         callback  may be null: every area within the limits is then inverted
 * \return SUCCESS; ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE (options),
 *         ERR_NO_MEMORY, ERR_INVALID_BITS_PER_PIXEL, ERR_NOT_BLACK_WHITE,
 *         ERR_INVALID_PARAMETER (unknown flag, 0x0020 included; INVERTEDTEXT_CHANGES_AS_BITMAP
 *         without INVERTEDTEXT_COLLECT_CHANGES or without a ChangesBitmap; a minimum size
 *         below 1; MinBlackPercent > MaxBlackPercent; INVERTEDTEXT_USE_DPI on a bitmap
 *         whose resolution is not positive), the status callback's answer, or the object
 *         callback's answer other than 1 or 2.
 *
 * Notes:
 *  1. Objects as large as the page are judged; with INVERTEDTEXT_USE_DPI the minimum sizes
 *     become value * resolution / 1000 pixels.
 *  2. Coordinates and ChangesBitmap: as for Q_DotRemoveBitmap (notes 2 and 3).
 */
QIMG_API int Q_InvertedTextBitmap(BitmapHandle* bitmap, InvertedTextOptions* options,
                                  InvertedTextCallback callback, void* userData) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_OBJECTS_H */
