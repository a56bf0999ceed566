/* SPDX-License-Identifier: Apache-2.0
 *
 * Resampling and neighbourhood filters: interpolated resize; median, minimum and maximum
 * filters; halftones and wave patterns.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_RESAMPLE_H
#define QIMG_RESAMPLE_H

#include "qimg/qimg.h"

#ifndef QIMG_BITMAP_LIST_DEFINED
#define QIMG_BITMAP_LIST_DEFINED
typedef struct QimgBitmapList* BitmapList; /* see kernel.h: CreateBitmapList and the rest */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Interpolated resize
 * ------------------------------------------------------------------------------------- */

/* Methods of Q_SizeBitmapInterpolate (one value, not a bit set). 0, 2 and 4 are the
 * kernel's KernelResizeBitmap flags (nearest, triangle, Catmull-Rom; see kernel.h). */
#define RESIZE_KERNEL_NEAREST 0
#define RESIZE_KERNEL_BILINEAR 2
#define RESIZE_KERNEL_BICUBIC 4
#define RESIZE_TRIANGLE 5            /* support 1.0 */
#define RESIZE_HERMITE 6             /* support 1.0 */
#define RESIZE_BELL 7                /* quadratic bell, support 1.5 */
#define RESIZE_QUADRATIC_BSPLINE 8   /* support 1.5 */
#define RESIZE_CUBIC_BSPLINE 9       /* support 2.0 */
#define RESIZE_BOX 10                /* support 0.5 */
#define RESIZE_LANCZOS3 11           /* support 3.0 */
#define RESIZE_MITCHELL 12           /* B = C = 1/3, support 2.0 */
#define RESIZE_RAISED_COSINE 13      /* support 1.0 */
#define RESIZE_CATMULLROM 14         /* support 2.0 */
#define RESIZE_QUADRATIC 15          /* interpolating quadratic, support 1.5 */
#define RESIZE_CUBIC6 16             /* six-point cubic convolution, support 3.0 */
#define RESIZE_BILINEAR 17           /* linear when enlarging, area average when reducing */
#define RESIZE_BRESENHAM 18          /* replication with half steps / pixel dropping */

/**
 * Resizes a bitmap in place to width x height (as seen in ViewPerspective TOP_LEFT) with one
 * of seventeen methods (modules Common/BitmapResizing, Common/MiddleSpeedFilters,
 * Common/SlowSpeedFilter, Common/BilinearFilter, Common/BresenhamFilter).
 *
 * \param[in,out] bitmap  any depth the kernel holds: 1 bit, 4- and 8-bit palette data, 8-,
 *                        12- and 16-bit grayscale (signed too), 24-, 32-, 48- and 64-bit
 *                        colour; both memory kinds. On success its record describes the new
 *                        image (Width, Height, BytesPerLine, pixels); depth, Order, palette,
 *                        resolutions, ViewPerspective and the other fields stay.
 * \param width, height   the new size, each 1 or more
 * \param flags           one RESIZE_ value: 0, 2, 4 or 5 to 18
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_INVALID_PARAMETER (size below 1, an unknown
 *         method, a new image of more than 2^31 - 1 bytes, which is never allocated),
 *         ERR_NO_BITMAP (null or without pixels), ERR_DATA_ORDER_NOT_SUPPORTED (32-bit
 *         grayscale, 5 to 18), ERR_NO_MEMORY, or, for 0, 2 and 4, the status callback's
 *         answer. The checks come in this order: record size, the size, the pixels; then a
 *         size equal to the bitmap's as seen upright answers SUCCESS at once, whatever the
 *         method.
 *
 * Notes:
 *  1. The kernel-filter methods (5 to 16) give each new sample the weighted sum of the source
 *     samples under the kernel centred on the new pixel's centre in the source, widened by the
 *     factor when reducing, with weights trunc(K(x) * 1024) (zero weights left out), divided
 *     by the sum of the weights and truncated toward zero; rows first, then columns, each
 *     pass stored as samples. At the edges the kernel is cut and renormalised. 5 to 10 never
 *     leave the sample range; 11 to 16 (negative lobes) clamp to it. Pixel centres are
 *     matched as in OpenCV's and libvips' resize, and kernels widen when reducing as
 *     libvips' do (OpenCV's do not); enlarging with the triangle gives OpenCV's linear
 *     interpolation to within one level of rounding. Sums are exact at any factor (64 bits
 *     where 32 could overflow, as for 16-bit data reduced by hundreds).
 *  2. RESIZE_BILINEAR works in 10-bit fixed point on each axis by its own direction: a
 *     growing axis is interpolated on a grid whose first and last samples are the source's
 *     first and last (corners aligned), a shrinking axis is area-averaged (fractional weights
 *     down to half the size, whole-block means below), a kept axis copied.
 *  3. RESIZE_BRESENHAM drops pixels on a shrinking axis (new pixel k is source pixel
 *     k * old / new) and repeats them on a growing one, the second half of each run of
 *     copies being the mean of the pixel and the next one.
 *  4. Signed grayscale is resampled by value and stays signed; 12-bit data keeps 12 bits. A
 *     fourth component (32- and 64-bit colour) is resampled like the other three.
 *  5. 1-bit and palette data are resampled by their look and put back in the bitmap's own
 *     palette: 1-bit pages through the lightness of their two entries (0 or 255), a new
 *     pixel taking the lighter entry at 128 or more; 4- and 8-bit palette data through
 *     their colours, a new pixel taking the nearest palette entry.
 *  6. The attached region follows the picture: a new pixel is inside when the source pixel
 *     under its centre was. ViewPerspective is kept; the engines see the image upright.
 *  7. A failure leaves the bitmap, its region and ViewPerspective as they were. Only 0, 2 and
 *     4 report progress (the kernel's resize).
 */
QIMG_API int Q_SizeBitmapInterpolate(BitmapHandle* bitmap, int width, int height,
                                     int flags) QIMG_NOEXCEPT;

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

/* ---------------------------------------------------------------------------------------
 * Halftones and wave patterns
 * ------------------------------------------------------------------------------------- */

/* Methods of Q_HalfToneBitmap. */
#define HALFTONE_SCREEN 0  /* an 8 x 8 clustered-dot screen, turned by angle */
#define HALFTONE_DITHER 1  /* an 8 x 8 dispersed-dot screen, turned by angle */
#define HALFTONE_SQUARE 2  /* cells: a square dot growing ring by ring */
#define HALFTONE_ROUND 3   /* cells: a round dot */
#define HALFTONE_ELLIPSE 4 /* cells: an elliptical dot turned by angle */
#define HALFTONE_RANDOM 5  /* cells: dots in a random order */
#define HALFTONE_LINE 6    /* cells: lines turned by angle, growing from the centre line */
#define HALFTONE_USER 7    /* cells: the caller's patterns */

/* The largest cell side of the cell methods (the sum of a cell's 16-bit samples stays within
 * 32 bits). */
#define HALFTONE_MAX_CELL 181


/**
 * Turns a bitmap of any depth into a 1-bit halftone (module Common/Halftone).
 *
 * \param[in,out] bitmap    1, 4 or 8 bits with a palette, 8-, 12- or 16-bit grayscale, or 24-,
 *                          32-, 48- or 64-bit colour; not signed. The whole bitmap is
 *                          halftoned whatever its region, which it keeps.
 * \param         type      HALFTONE_SCREEN ... HALFTONE_USER
 * \param         angle     hundredths of a degree; turns the screens (types 0 and 1), the
 *                          ellipse (4) and the lines (6); any value, taken modulo a full turn
 * \param         cellSize  side of the cells of types 2 to 7, 1 to HALFTONE_MAX_CELL (1: a
 *                          plain threshold at half the gray range); not read by types 0 and 1
 * \param[in]     patterns  type 7: at least cellSize^2 + 1 bitmaps of any depth and size;
 *                          bitmap i, scaled to the cell, is the pattern of the cells of
 *                          gray level i (0: black ... cellSize^2: white): its pixels darker
 *                          than half the gray range are the dots. Not read by other types.
 * \return SUCCESS, ERR_POINTER_NULL (null bitmap), ERR_WRONG_STRUCT_SIZE (the bitmap, the
 *         list, or a bitmap in it), ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_NO_BITMAP (no pixel
 *         data; a palette that cannot be read), ERR_INVALID_PARAMETER (unknown type, cellSize
 *         out of range, type 7 without a list or with a null entry), ERR_PATTERN_COUNT (type 7
 *         with fewer than cellSize^2 + 1 bitmaps), ERR_NO_MEMORY, or the status callback's
 *         answer.
 *
 * Notes:
 *  1. The result has 1 bit per pixel with the palette black (entry 0), white (entry 1): set
 *     bits are the pixels lighter than the screen or the cell's pattern.
 *  2. Gray level of a pixel: grayscale samples (bits LowBit..HighBit) directly, palette,
 *     lookup-table and colour pixels (B + 5 G + 2 R) / 8. The screens compare the level,
 *     brought to 8 bits, with their threshold at the pixel's place on the turned screen:
 *     the pixel is white when its level is above the threshold.
 *  3. Cells are cellSize x cellSize pixels from the top left corner (those cut by the right
 *     and bottom edges average only their pixels inside). A cell of mean level m on a range
 *     0..M takes the pattern L = A - m A / M (A = cellSize^2, integer division): L dots.
 *     The generated patterns grow from the cell's centre; each holds the dots of the one
 *     below it.
 *  4. HALFTONE_RANDOM draws its order from a generator seeded with the time in seconds, so
 *     two calls within the same second give the same result.
 *  5. A HighBit of -1 is set to BitsPerPixel - 1 in the record, also when the call then
 *     fails.
 *  6. Progress runs from 0 to 100 percent over the rows; a stop or a failure leaves the
 *     bitmap as it was.
 */
QIMG_API int Q_HalfToneBitmap(BitmapHandle* bitmap, int type, int angle, int cellSize,
                              BitmapList patterns) QIMG_NOEXCEPT;

/* Kinds of Q_HalfTonePatternBitmap. */
#define PATTERN_GRID 1     /* crossed cosine waves along the rows and the columns */
#define PATTERN_LINES 2    /* horizontal lines */
#define PATTERN_CIRCLES 3  /* rings about the centre, optionally with spokes */
#define PATTERN_ELLIPSES 4 /* rings stretched to the rectangle's shape, optionally with spokes */

/**
 * Renders the picture inside the bitmap's region as a two-colour wave pattern (module
 * Common/HTPAT): each pixel shows the pattern, blended between colorB (pattern level 0) and
 * colorA (its top), where the picture is light, and colorA where it is dark.
 *
 * \param[in,out] bitmap          8-, 12- or 16-bit grayscale, or 24-, 32-, 48- or 64-bit
 *                                colour; not signed
 * \param         amplitude       wave height in percent (100: the full range)
 * \param         frequency       percent added to one wave over the rectangle (0: one
 *                                half wave across it for PATTERN_GRID and PATTERN_LINES)
 * \param         spokeAmplitude  spoke height in percent, 0 for none (types 3 and 4)
 * \param         spokeCount      spokes around the centre
 * \param         spokeAngle      turn of the spokes, hundredths of a degree
 * \param         colorA, colorB  COLORREF (0x00BBGGRR); a grayscale bitmap takes their gray
 *                                (2 R + 5 G + B) / 8
 * \param         patternType     PATTERN_GRID ... PATTERN_ELLIPSES
 * \return SUCCESS, ERR_POINTER_NULL (null bitmap), ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_PARAMETER
 *         (patternType), ERR_NO_BITMAP, ERR_INVALID_BITS_PER_PIXEL (palette data),
 *         ERR_NO_MEMORY, or the status callback's answer.
 *
 * Notes:
 *  1. The pattern is laid over the bounding rectangle of the region (the whole bitmap
 *     without one); only pixels inside the region change.
 *  2. A pixel's picture level g is its gray (colour: (333 R + 333 G + 334 B) / 1000); its new
 *     components are P g / M + A (M - g) / M with the pattern colour P = A v / M +
 *     B (M - v) / M at pattern level v, each product truncated and each sum at most M (the
 *     top of the sample range).
 *  3. Progress runs from 0 to 100 percent over the rows; a stop or a failure leaves the rows
 *     written so far changed.
 */
QIMG_API int Q_HalfTonePatternBitmap(BitmapHandle* bitmap, int amplitude, int frequency,
                                     int spokeAmplitude, int spokeCount, int spokeAngle,
                                     int colorA, int colorB, int patternType) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_RESAMPLE_H */
