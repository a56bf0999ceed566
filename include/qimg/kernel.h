/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The kernel services a caller needs around the exports of qimg.h: creating, filling and
 * freeing bitmaps, rows, palettes and lookup tables, regions attached to bitmaps, tracked
 * region objects, the status callback, and the allocation counters that leak checks read.
 *
 * Record fields a caller sets directly: XResolution, YResolution, ViewPerspective, LowBit,
 * HighBit, MinVal, MaxVal, PaintLowBit, PaintHighBit, and the Flags bits BITMAP_SIGNED and
 * BITMAP_USE_LUT. Everything else goes through the services below.
 *
 * Coordinates of rows and regions are those of the stored rows (row 0 is the first stored
 * row), whatever the ViewPerspective.
 */
#ifndef QIMG_KERNEL_H
#define QIMG_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Bitmaps
 * ------------------------------------------------------------------------------------- */

/* Memory kinds. */
#define KERNEL_MEMORY_CONVENTIONAL 1 /* rows at Data + y * BytesPerLine */
#define KERNEL_MEMORY_ROWS_ONLY 0x80 /* rows only through GetBitmapRow / PutBitmapRow */

/**
 * Sets up a record without pixel data: StructSize, Width, Height, BitsPerPixel,
 * BytesPerLine (rows padded to 4 bytes), Order (ORDER_GRAY for 12 and 16 bits, ORDER_BGR
 * otherwise), ViewPerspective TOP_LEFT, 300 dpi, LowBit 0, HighBit BitsPerPixel - 1 for
 * grayscale depths and -1 otherwise, MinVal and MaxVal the full unsigned range.
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE (structSize not sizeof),
 *         ERR_INVALID_PARAMETER (width or height below 1, or rows too large to address),
 *         ERR_INVALID_BITS_PER_PIXEL
 */
QIMG_API int InitBitmapHandle(BitmapHandle* bitmap, uint32_t structSize, int width, int height,
                              int bitsPerPixel);

/**
 * Gives an initialised record zeroed pixel data of the memory kind and, for 1, 4 and 8 bits
 * without a palette, a default palette (black and white; a gray ramp).
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_INVALID_PARAMETER (unknown
 *         memory kind, a record that already has data, or an unsupported depth and order:
 *         12 and 16 bits need ORDER_GRAY, 24, 48 and 64 bits refuse it), ERR_NO_MEMORY
 */
QIMG_API int AllocateBitmapData(BitmapHandle* bitmap, int memoryKind);

/**
 * InitBitmapHandle and AllocateBitmapData in one call.
 *
 * \param palette          1, 4 and 8 bits: 2^bits entries, or null for the default palette;
 *                         ignored otherwise
 * \param viewPerspective  1 to 8
 * \param data             null, or Height rows of BytesPerLine bytes copied into the bitmap
 * \return as InitBitmapHandle and AllocateBitmapData; ERR_INVALID_PARAMETER for a
 *         ViewPerspective out of range
 */
QIMG_API int KernelCreateBitmap(BitmapHandle* bitmap, uint32_t structSize, int memoryKind,
                                int width, int height, int bitsPerPixel, int order,
                                const RGBQUAD* palette, int viewPerspective, const void* data);

/**
 * Frees the pixel data, palette, lookup table and attached region of a record and clears
 * BITMAP_ALLOCATED; the record itself belongs to the caller. Safe on a record without data.
 */
QIMG_API int FreeBitmap(BitmapHandle* bitmap);

/** A full copy of source in destination, with its own pixel data, palette, table and region. */
QIMG_API int DuplicateBitmap(BitmapHandle* destination, const BitmapHandle* source,
                             uint32_t structSize);

/**
 * Copies the record only: both records then refer to the same pixel data, palette, table
 * and region, and exactly one of them may be freed.
 */
QIMG_API int CopyBitmapRecord(BitmapHandle* destination, const BitmapHandle* source,
                              uint32_t structSize);

/**
 * Nonzero for grayscale data: ORDER_GRAY with 8, 12, 16 or 32 bits, or 8 bits whose palette
 * is the gray ramp (entry i is gray level i).
 */
QIMG_API int IsGrayBitmap(const BitmapHandle* bitmap);

/** Tells the kernel that the pixels of a bitmap changed. */
QIMG_API int NotifyBitmapChanged(BitmapHandle* bitmap);

/**
 * Fills every pixel inside the bitmap's region (the whole bitmap without one) with a colour:
 * colour data takes it as it is, palette data the nearest palette entry, grayscale data its
 * gray level 0.299 R + 0.587 G + 0.114 B scaled to the sample range (0..2^(HighBit+1) - 1).
 */
QIMG_API int FillBitmap(BitmapHandle* bitmap, COLORREF colour);

/*
 * Stored rows, as GetBitmapRow and PutBitmapRow move them and as Data holds them: row y
 * begins at byte y * BytesPerLine and its pixels follow from the first stored column.
 *  - 1 and 4 bits: palette indices packed from the most significant bit of each byte;
 *  - 8 bits: one byte (a gray level for ORDER_GRAY, otherwise a palette index);
 *  - 12 bits: two pixels in three bytes; pixel x is the little-endian 16-bit word at byte
 *    x + x / 2, masked with 0x0FFF for even x and shifted right by 4 for odd x;
 *  - 16 bits (ORDER_GRAY): one little-endian word per pixel, two's complement when the
 *    bitmap has BITMAP_SIGNED;
 *  - 24 and 48 bits: three components of 8 or 16 bits (little-endian), blue first for
 *    ORDER_BGR and red first otherwise.
 * The bytes after the last pixel of a row (padding to 4 bytes) carry no pixels.
 */

/**
 * Copies stored row `row` (BytesPerLine bytes at most) into buffer.
 * \return the number of bytes copied, or ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE,
 *         ERR_NO_BITMAP, ERR_INVALID_PARAMETER (row out of range)
 */
QIMG_API int GetBitmapRow(const BitmapHandle* bitmap, void* buffer, int row, uint32_t bytes);
/** Writes `bytes` bytes (BytesPerLine at most) of buffer to the start of stored row `row`. */
QIMG_API int PutBitmapRow(BitmapHandle* bitmap, const void* buffer, int row, uint32_t bytes);

/** Palette entries [first, first + count). \return count, or a negative code. */
QIMG_API int GetBitmapColors(const BitmapHandle* bitmap, int first, int count, RGBQUAD* entries);
QIMG_API int SetBitmapColors(BitmapHandle* bitmap, int first, int count, const RGBQUAD* entries);

/**
 * Gives the bitmap a copy of a lookup table of `entries` entries and sets LowBit and HighBit.
 * flags 1 also sets BITMAP_USE_LUT. A null table or 0 entries removes the table and clears
 * BITMAP_USE_LUT.
 */
QIMG_API int SetBitmapLut(BitmapHandle* bitmap, int lowBit, int highBit, const RGBQUAD* table,
                          uint32_t entries, int flags);

/* ---------------------------------------------------------------------------------------
 * Regions attached to bitmaps (stored coordinates; the second argument 0 asks for them)
 * ------------------------------------------------------------------------------------- */

QIMG_API int BitmapHasRegion(const BitmapHandle* bitmap);

/**
 * A new tracked region equal to the attached one, in *region. The caller releases it with
 * UntrackObject(3, ...) and DeleteObjectTracked. Without an attached region: ERR_INVALID_PARAMETER.
 */
QIMG_API int GetBitmapRegionHandle(const BitmapHandle* bitmap, int flags, HRGN* region);

/** Detaches and frees the attached region, if any. */
QIMG_API int FreeBitmapRegion(BitmapHandle* bitmap);

/**
 * Attaches a copy of a region, clipped to the bitmap. mode 1 replaces any region; 2, 3, 4 and
 * 5 combine the new region with the attached one (AND, OR, XOR, DIFF). An empty result
 * leaves no region attached. The caller keeps the handle.
 */
QIMG_API int SetBitmapRegionHandle(BitmapHandle* bitmap, int flags, HRGN region, int mode);
#define REGION_SET 1
#define REGION_AND 2
#define REGION_OR 3
#define REGION_XOR 4
#define REGION_DIFF 5

/** SetBitmapRegionHandle with a rectangle. */
QIMG_API int SetBitmapRegionRect(BitmapHandle* bitmap, int flags, const RECT* rect, int mode);

/** Bounding rectangle of the region, or of the whole bitmap without one. */
QIMG_API int GetBitmapRegionBounds(const BitmapHandle* bitmap, int flags, RECT* rect);

/** Nonzero when the pixel is inside the region (inside the bitmap, without a region). */
QIMG_API int IsPointInBitmapRegion(const BitmapHandle* bitmap, int row, int column);

/** The most int32 values (two per segment) that one row of the region holds; 2 without one. */
QIMG_API int GetRegionMaxSegments(const BitmapHandle* bitmap, int* count);

/* ---------------------------------------------------------------------------------------
 * Tracked region objects
 * ------------------------------------------------------------------------------------- */

#define TRACKED_REGION 3

/** CreateRectRgn, recorded with the tracker; null on failure. */
QIMG_API HRGN CreateRectRegionTracked(int left, int top, int right, int bottom, int line,
                                      const char* file);
QIMG_API int TrackObject(int kind, HRGN region, int line, const char* file);
QIMG_API int UntrackObject(int kind, HRGN region, int line, const char* file);
/** Deletes a region, dropping it from the tracker when it is still recorded there. */
QIMG_API int DeleteObjectTracked(HRGN region, int line, const char* file);

/* ---------------------------------------------------------------------------------------
 * Status callback (one setting per thread)
 * ------------------------------------------------------------------------------------- */

/** Receives 0 to 100; any answer but SUCCESS stops the operation, which returns the answer. */
typedef int (*STATUSCALLBACK)(int percent, void* userData);

/** Installs a callback and its user data, returning the previous pair through non-null outputs. */
QIMG_API int SetStatusCallback(STATUSCALLBACK callback, void* userData, STATUSCALLBACK* previous,
                               void** previousUserData);
/** The installed callback (null when none), and its user data through a non-null output. */
QIMG_API STATUSCALLBACK GetStatusCallback(void** userData);

/* ---------------------------------------------------------------------------------------
 * Allocation counters, for leak checks
 * ------------------------------------------------------------------------------------- */

typedef struct KernelCounters {
    int64_t WorkBlocks;     /* live blocks of the library's own working memory */
    int64_t SharedBlocks;   /* live blocks handed to bitmaps or callers (regions) */
    int64_t BitmapBlocks;   /* live pixel stores, palettes and tables */
    int64_t Regions;        /* live region objects */
    int64_t TrackedObjects; /* objects recorded with the tracker */
} KernelCounters;

QIMG_API void KernelGetCounters(KernelCounters* counters);

/**
 * Makes the k-th allocation from now on this thread fail (k >= 1), and every allocation
 * after it succeed again; 0 cancels. Each allocation of any kind counts.
 */
QIMG_API void KernelFailAllocation(int k);
/** Number of allocations on this thread since the counter was last reset. */
QIMG_API int64_t KernelAllocationCount(void);
QIMG_API void KernelResetAllocationCount(void);

#ifdef __cplusplus
}
#endif

#endif /* QIMG_KERNEL_H */
