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
#define KERNEL_MEMORY_ZEROED 0x200   /* added to a kind: zeroed pixel data (as every kind gets) */

/**
 * Sets up a record without pixel data: StructSize, Width, Height, BitsPerPixel,
 * BytesPerLine (rows padded to 4 bytes), Order (ORDER_GRAY for 12 and 16 bits, ORDER_BGR
 * otherwise), ViewPerspective TOP_LEFT, 300 dpi; for grayscale (ORDER_GRAY) LowBit 0 and
 * HighBit BitsPerPixel - 1, otherwise both -1; PaintLowBit and PaintHighBit the same;
 * MinVal 0 and MaxVal the top of the sample (for colour and palette data, of an 8- or 16-bit
 * colour component).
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
 *         memory kind, a record that already has data, BytesPerLine not that of the width,
 *         or an unsupported depth and order: 12 and 16 bits need ORDER_GRAY, 1, 4, 24, 48
 *         and 64 bits refuse it), ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY
 */
QIMG_API int AllocateBitmapData(BitmapHandle* bitmap, int memoryKind);

/**
 * InitBitmapHandle and AllocateBitmapData in one call, with the given Order and
 * ViewPerspective (LowBit, HighBit, MinVal and MaxVal follow the Order: 8-bit ORDER_GRAY data
 * gets LowBit 0 and HighBit 7).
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
 * BITMAP_ALLOCATED, the memory-kind bits and BITMAP_USE_LUT; the record itself belongs to
 * the caller. Safe on a record without data. \return SUCCESS, ERR_POINTER_NULL,
 * ERR_WRONG_STRUCT_SIZE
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
 * colour data takes it as it is; data of 8 bits or fewer the nearest entry of its palette
 * (8-bit grayscale too: its gray ramp gives the gray level nearest the colour, not the
 * luminance); 12- and 16-bit grayscale the gray level 0.299 R + 0.587 G + 0.114 B scaled to the
 * sample range (0..2^(HighBit+1) - 1).
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (also data of 8
 *         bits or fewer without a palette), ERR_NO_MEMORY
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
 * flags 1 also sets BITMAP_USE_LUT; flags 0 leaves that bit as it was. A null table or 0
 * entries removes the table and clears BITMAP_USE_LUT (LowBit and HighBit are still set).
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_INVALID_PARAMETER (flags
 *         other than 0 and 1, a table too large to address), ERR_NO_MEMORY (the bitmap is
 *         then unchanged)
 */
QIMG_API int SetBitmapLut(BitmapHandle* bitmap, int lowBit, int highBit, const RGBQUAD* table,
                          uint32_t entries, int flags);

/* ---------------------------------------------------------------------------------------
 * Regions attached to bitmaps (stored coordinates; the second argument 0 asks for them)
 * ------------------------------------------------------------------------------------- */

/** Nonzero when a region is attached, an empty one included; 0 for a refused record. */
QIMG_API int BitmapHasRegion(const BitmapHandle* bitmap);

/**
 * A new tracked region equal to the attached one, in *region. The caller releases it with
 * DeleteObjectTracked, which also drops it from the tracker (or takes it over with
 * UntrackObject(TRACKED_REGION, ...) and deletes it with DeleteObject later).
 *
 * \param flags  0
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_INVALID_PARAMETER (flags, or
 *         no region attached), ERR_NO_MEMORY
 */
QIMG_API int GetBitmapRegionHandle(const BitmapHandle* bitmap, int flags, HRGN* region);

/** Detaches and frees the attached region, if any. */
QIMG_API int FreeBitmapRegion(BitmapHandle* bitmap);

/**
 * Attaches a copy of a region, clipped to the bitmap. mode 1 replaces any region; 2, 3, 4 and
 * 5 combine the new region with the attached one (AND, OR, XOR, DIFF), a bitmap without a
 * region counting as the empty set here (OR and XOR attach the new region, AND and DIFF an
 * empty one). An empty result stays attached as an empty region, which holds no pixel
 * (FreeBitmapRegion gives back "every pixel"). The caller keeps the handle. A failure leaves
 * the attached region as it was.
 *
 * \param flags  0
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_INVALID_PARAMETER (flags,
 *         mode, a region left broken by a failed operation), ERR_NO_MEMORY
 */
QIMG_API int SetBitmapRegionHandle(BitmapHandle* bitmap, int flags, HRGN region, int mode);
#define REGION_SET 1
#define REGION_AND 2
#define REGION_OR 3
#define REGION_XOR 4
#define REGION_DIFF 5

/** SetBitmapRegionHandle with a rectangle. */
QIMG_API int SetBitmapRegionRect(BitmapHandle* bitmap, int flags, const RECT* rect, int mode);

/** Bounding rectangle of the region ((0, 0, 0, 0) for an empty one), or of the whole bitmap
 * without one. */
QIMG_API int GetBitmapRegionBounds(const BitmapHandle* bitmap, int flags, RECT* rect);

/** Nonzero when the pixel is inside the region (inside the bitmap, without a region). */
QIMG_API int IsPointInBitmapRegion(const BitmapHandle* bitmap, int row, int column);

/** The most int32 values (two per segment) that one row of the region holds, at least 2 (so
 * 2 without a region or for an empty one). */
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

/* Tracked bitmap records (kind 1), handed to callers by operations. */
/**
 * Releases a bitmap that an operation handed to the caller (the slices of Q_SliceBitmap):
 * frees its pixel data and the record, and drops it from the kernel's object tracker. Null
 * is accepted.
 *
 * \return SUCCESS, ERR_INVALID_PARAMETER (a record that was not handed out this way)
 */
QIMG_API int FreeBitmapTracked(BitmapHandle* bitmap) QIMG_NOEXCEPT;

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


/* =======================================================================================
 * Geometry and depth services: new bitmaps like others, resizing, depth conversion,
 * thresholds, histograms and the small tables and objects the page operations use.
 * ===================================================================================== */

/* Storage-kind bits of Flags. The kernel holds every bitmap as plain rows, so these bits are
 * only carried from record to record; ExpandBitmapStorage clears them. */
#define BITMAP_STORAGE_KIND (0x0100u | 0x8000u)

/**
 * Gives `bitmap` new zeroed pixel data of width x height and bitsPerPixel, with the other
 * properties of source: memory kind, ViewPerspective, resolutions, Flags bits other than the
 * memory kind and BITMAP_ALLOCATED (BITMAP_SIGNED and BITMAP_USE_LUT only when the depth is
 * the same), and, at the same depth, Order, palette, LowBit, HighBit, MinVal, MaxVal and the
 * lookup table. At another depth the record gets that depth's defaults (see
 * InitBitmapHandle; 8 bits keep the source's Order, 12 and 16 bits take ORDER_GRAY, and 1,
 * 4, 24, 32, 48 and 64 bits ORDER_BGR when the source was ORDER_GRAY). No region is attached.
 * The former contents of `bitmap` are overwritten, not freed; but `bitmap` may be `source`,
 * whose record is then replaced and its data freed once the new data exists.
 *
 * \param tag  labels the use of the memory (any value; the pixel memory is always of the
 *             source's kind)
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (source without
 *         pixels), ERR_INVALID_PARAMETER (size below 1 or too large), ERR_INVALID_BITS_PER_PIXEL,
 *         ERR_NO_MEMORY
 */
QIMG_API int CreateBitmapLike(BitmapHandle* bitmap, const BitmapHandle* source,
                              uint32_t structSize, int width, int height, int bitsPerPixel,
                              int tag);

/**
 * Makes the rows of a bitmap with a special storage kind readable and writable. The kernel's
 * rows are always plain, so this clears the BITMAP_STORAGE_KIND bits and nothing else.
 *
 * \param flags  0
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP, ERR_INVALID_PARAMETER
 */
QIMG_API int ExpandBitmapStorage(BitmapHandle* bitmap, int flags);

/* Resize flags: one interpolation (0, 2 or 4), optionally with KERNEL_RESIZE_AREA. */
#define KERNEL_RESIZE_NEAREST 0x0  /* nearest neighbour */
#define KERNEL_RESIZE_AREA 0x1     /* reductions average the area each new pixel covers */
#define KERNEL_RESIZE_BILINEAR 0x2 /* triangle filter, widened by the factor when reducing */
#define KERNEL_RESIZE_BICUBIC 0x4  /* Catmull-Rom cubic, widened by the factor when reducing */

/**
 * Resizes a bitmap in place to width x height, for every depth and Order the kernel holds.
 *
 * Resampling. Pixel centres are matched: new pixel i of n covers source positions
 * [i * N / n, (i + 1) * N / n) of the old size N, and its centre is (i + 0.5) * N / n.
 *  - Nearest neighbour takes the source pixel under the centre; it is exact for every depth
 *    and is the only method for palette data (4 bits, 8 bits with a palette that is not the
 *    gray ramp) and 32-bit grayscale, whatever the flags.
 *  - With KERNEL_RESIZE_AREA a direction that is reduced averages the source pixels by the
 *    part of each that the new pixel covers (a box filter); a direction that grows uses the
 *    interpolation of the other bits.
 *  - KERNEL_RESIZE_BILINEAR and KERNEL_RESIZE_BICUBIC interpolate; when reducing, the filter
 *    is widened by the factor so that it averages rather than aliases. Edges repeat the
 *    border pixels.
 * Samples are filtered per component (gray; blue, green, red; a fourth component of 32- and
 * 64-bit colour too), with 14-bit fixed-point weights and a rounded result, clamped to the
 * sample range (for 12- and 16-bit gray the range up to HighBit). Signed gray samples are
 * filtered by value.
 *
 * 1-bit pages stay 1-bit with their palette. Filtering works on the lightness of the two
 * palette entries (dark 0, light 255); with KERNEL_RESIZE_AREA the result is dark where at
 * least an eighth of the new pixel's area is dark (one pixel of a 2 x 2 block, two of a
 * 4 x 4 block), so that one-pixel strokes survive a reduction while single specks vanish
 * from a 4 x 4 block; otherwise where the interpolated lightness is below one half.
 * Reductions by exactly 2 or 4 in both directions (new size = old size / 2 or / 4, integer
 * division: a last partial block is left out) with KERNEL_RESIZE_AREA count the dark
 * pixels of each 2 x 2 or 4 x 4 block a byte or a word at a time, with the same result.
 *
 * The record keeps its other fields (resolutions included); the attached region is dropped,
 * since its coordinates no longer fit. A new size equal to the old changes nothing. Progress
 * is reported over the new rows; a stop leaves the bitmap as it was.
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (size below 1 or too large, unknown flags, both 2 and 4),
 *         ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int KernelResizeBitmap(BitmapHandle* bitmap, int width, int height, int flags);

/* A palette object: a copy of a bitmap's palette that outlives changes of the bitmap. */
typedef struct QimgPalette* PaletteHandle;

/**
 * A new palette object holding a copy of the bitmap's palette (at most 256 entries). It
 * lives in the kernel's shared pool until DeletePaletteHandle.
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (no pixels or no
 *         palette), ERR_NO_MEMORY
 */
QIMG_API int CreateBitmapPaletteHandle(const BitmapHandle* bitmap, PaletteHandle* palette);
/** Deletes a palette object (null is fine). */
QIMG_API int DeletePaletteHandle(PaletteHandle palette);
/** Entries [first, first + count) of a palette object. \return count, or a negative code. */
QIMG_API int GetPaletteHandleEntries(PaletteHandle palette, int first, int count, RGBQUAD* entries);

/**
 * Converts a bitmap in place to grayscale of 8, 12 or 16 bits (Order ORDER_GRAY, LowBit 0,
 * HighBit bits - 1, MinVal 0, MaxVal the largest value; 8 bits with the gray ramp palette).
 *
 * Gray levels: grayscale samples are rescaled from their significant bits (0 to
 * 2^(HighBit + 1) - 1, bits above HighBit ignored; signed data first moved up by 2^HighBit,
 * so -2^HighBit becomes 0) to the new range, rounded. Palette data, colour data and
 * grayscale data with a lookup table in force (BITMAP_USE_LUT; the sample's bits
 * LowBit..HighBit, as stored, index the table, clamped to its last entry) take the
 * luminance 0.299 R + 0.587 G + 0.114 B of their colour, rounded and scaled to the new
 * range. The result is unsigned and has no lookup table. Data that already is unsigned
 * grayscale of that depth using all its bits, without a table in force, is left alone. The
 * region stays attached; progress is reported over the rows, and a stop leaves the bitmap
 * as it was. To 8 bits from pixels of more than 8 bits in addressable memory with no status
 * callback set (so that nothing can stop it), the result is written over the bitmap's own
 * store, which is then trimmed; otherwise it is made in a new store.
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (also palette data
 *         without a palette), ERR_INVALID_BITS_PER_PIXEL (bits not 8, 12 or 16; 16-bit colour
 *         sources), ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int ConvertToGrayscale(BitmapHandle* bitmap, int bits);

/* Flags of ConvertBitmapColorRes. */
#define KERNEL_CONVERT_FIXED_PALETTE 0x001 /* 1 bit: black, white; 8 bits: the gray ramp */
#define KERNEL_CONVERT_DITHER 0x002        /* 1 bit: error diffusion instead of a threshold */
#define KERNEL_CONVERT_BGR 0x004           /* 24 bits: stored blue, green, red */
#define KERNEL_CONVERT_USE_PALETTE 0x100   /* 1 and 8 bits: the caller's palette */

/**
 * Converts source to 1, 8 or 24 bits per pixel, in place when destination is source;
 * otherwise destination receives a new bitmap (its former contents are overwritten, not
 * freed) without a region, and source is left as it was.
 *
 * Every pixel is first seen as it looks (grayscale levels, palette or lookup-table colours,
 * colour components; see ConvertToGrayscale), then:
 *  - 24 bits: its colour, 8 bits a component (grayscale levels rescaled to 0..255), stored
 *    red, green, blue (ORDER_RGB), or blue, green, red with KERNEL_CONVERT_BGR.
 *  - 8 bits: its luminance as a gray level with the gray ramp palette (ORDER_GRAY), or with
 *    KERNEL_CONVERT_USE_PALETTE the index of the nearest entry of the caller's palette.
 *  - 1 bit: light when its luminance is 128 or more, dark otherwise (with
 *    KERNEL_CONVERT_DITHER: Floyd-Steinberg error diffusion of the luminance), written as the
 *    lighter or the darker entry of the palette: the caller's (KERNEL_CONVERT_USE_PALETTE),
 *    black and white (KERNEL_CONVERT_FIXED_PALETTE, and for sources of more than 1 bit), or
 *    else the 1-bit source's own palette.
 * The result is unsigned and has no lookup table; other record fields stay.
 *
 * \param palette        with KERNEL_CONVERT_USE_PALETTE: `colors` entries (0: 2^bits), or
 *                       null to take paletteHandle
 * \param paletteHandle  with KERNEL_CONVERT_USE_PALETTE and a null palette: its entries
 * \param reserved1, reserved2  not read
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
 *         ERR_INVALID_BITS_PER_PIXEL, ERR_INVALID_PARAMETER (unknown flags, both palette
 *         flags, KERNEL_CONVERT_USE_PALETTE without a palette), ERR_NO_MEMORY, or the status
 *         callback's answer.
 */
QIMG_API int ConvertBitmapColorRes(BitmapHandle* destination, BitmapHandle* source,
                                   uint32_t structSize, int bitsPerPixel, int flags,
                                   const RGBQUAD* palette, PaletteHandle paletteHandle, int colors,
                                   void* reserved1, void* reserved2);

/**
 * Sets every pixel inside the region (the whole bitmap without one) to `inside` when its
 * lightness lies in [low, high], and to `outside` otherwise. The lightness is the 8-bit
 * luminance of the pixel's appearance (see ConvertToGrayscale: gray levels scaled to 0..255,
 * palette, lookup-table and colour pixels 0.299 R + 0.587 G + 0.114 B); the colours are
 * written as FillBitmap writes them (the nearest palette entry at 8 bits or fewer, the gray
 * level of 12- and 16-bit grayscale). So UtilThresholdBitmap(b, 128, 255, white, black, 0) turns pixels darker than 128
 * black and the others white. Progress is reported over the region's rows; a stop leaves the
 * rows before it changed.
 *
 * \param flags  0
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (also palette data
 *         without a palette), ERR_INVALID_PARAMETER (low above high, levels outside 0..255,
 *         flags), ERR_INVALID_BITS_PER_PIXEL (16-bit colour), ERR_NO_MEMORY, or the status
 *         callback's answer.
 */
QIMG_API int UtilThresholdBitmap(BitmapHandle* bitmap, int low, int high, COLORREF inside,
                                 COLORREF outside, int flags);

/**
 * The histogram of the lightness (0 to 255, as for UtilThresholdBitmap) of the pixels
 * inside the region (the whole bitmap without one): histogram[v] is the number of pixels of
 * lightness v. A black-and-white page counts its pixels at 0 and 255. Progress is reported
 * over the region's rows; histogram is written only on success.
 *
 * \param entries  256
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (entries), ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY, or the
 *         status callback's answer.
 */
QIMG_API int GetGrayHistogram(BitmapHandle* bitmap, uint64_t* histogram, int entries);

/**
 * Brings a bitmap to its normal form, the whole bitmap whatever its region:
 *  - 1 bit: the palette becomes white (entry 0), black (entry 1), and the pixels of the
 *    darker former entry become 1 bits, so that the page looks as before with its ink in
 *    set bits. A page already in that form is left alone.
 *  - Grayscale (8, 12, 16 bits without a lookup table in force): the levels are stretched
 *    linearly so that the darkest becomes 0 and the lightest the top of the significant
 *    bits (signed data: the bottom and top of its signed range); MinVal and MaxVal follow.
 *    A flat image, or one that spans the range already, is left alone.
 * Progress is reported over the rows; a stop leaves the bitmap as it was.
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (also a 1-bit page
 *         without a palette), ERR_INVALID_BITS_PER_PIXEL (colour and palette data),
 *         ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int UtilNormalizeBitmap(BitmapHandle* bitmap);

/** A table of 256 entries: entry i is the number of set bits of the byte i. Never null. */
QIMG_API const uint8_t* GetBitCountTable(void);

/* Operations of CombineBitmaps, with COMBINE_IN_REGION optionally added. */
#define COMBINE_COPY 0x100       /* the source pixel */
#define COMBINE_ADD 0x300        /* destination + source, per component, at most the top */
#define COMBINE_SUBTRACT 0x400   /* destination - source, per component, at least 0 */
#define COMBINE_EXCESS 0x500     /* source - destination, per component, at least 0 */
#define COMBINE_AND 0x600        /* stored values ANDed (1 bit: pixels set in both) */
#define COMBINE_OR 0x700         /* stored values ORed */
#define COMBINE_DIFFERENCE 0x800 /* |destination - source|, per component */
#define COMBINE_IN_REGION 0x020  /* change only pixels inside the destination's region */

/**
 * Combines the rectangle (x, y, width, height) of destination with the pixels of source
 * that start at (sourceX, sourceY): destination pixel (x + i, y + j) is combined with source
 * pixel (sourceX + i, sourceY + j). The rectangle is clipped to the destination, and pixels
 * whose source lies outside the source are left as they are. Both bitmaps have the same
 * depth and both or neither are grayscale; source may be destination (it is read as it was
 * before the call, so CombineBitmaps(b, 1, 0, W, H, b, 0, 0, COMBINE_COPY) moves the content
 * one column right and keeps column 0).
 *
 * The sums and differences work on components (gray samples up to the top of their
 * significant bits; 8- or 16-bit colour components, a fourth component too) and need sample
 * data that is not signed; copies, AND and OR work on stored values of every depth.
 * COMBINE_EXCESS splits a difference into its two signs without loss: with P = EXCESS of
 * (E, A) and N = EXCESS of (A, E), ADD of P to E followed by SUBTRACT of N gives back A.
 * Progress is reported over the rows; a stop leaves the rows before it changed.
 *
 * \return SUCCESS (also for an empty rectangle), ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE,
 *         ERR_NO_BITMAP, ERR_SAMPLE_FORMAT (the formats differ), ERR_INVALID_PARAMETER
 *         (unknown operation, negative size, sums or differences of palette or 1-bit data),
 *         ERR_SIGNED_DATA_NOT_SUPPORTED (sums or differences of signed data),
 *         ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int CombineBitmaps(BitmapHandle* destination, int x, int y, int width, int height,
                            BitmapHandle* source, int sourceX, int sourceY, int op);

/* Flags of KernelRotateBitmap: one interpolation (0, 2 or 4), optionally with
 * KERNEL_ROTATE_RESIZE. */
#define KERNEL_ROTATE_RESIZE 0x1   /* the result is the bounding box of the turned image */
#define KERNEL_ROTATE_NEAREST 0x0  /* nearest neighbour: every pixel a copy of a source pixel */
#define KERNEL_ROTATE_BILINEAR 0x2 /* bilinear interpolation of the 2 x 2 nearest pixels */
#define KERNEL_ROTATE_BICUBIC 0x4  /* Catmull-Rom cubic of the 4 x 4 nearest pixels */

/**
 * Rotates a bitmap in place by `angle` hundredths of a degree, clockwise as the image is
 * viewed for positive angles (a pixel right of the centre moves down at +9000), for every
 * depth and Order the kernel holds.
 *
 * Without KERNEL_ROTATE_RESIZE the bitmap keeps its size and the image turns about its
 * centre (Width / 2, Height / 2), corners that leave it cut off; with it the result is the
 * bounding box of the turned image (each side the smallest whole number of pixels that holds
 * it). Pixels the turned image does not cover take the fill colour, stored as FillBitmap
 * stores it (the nearest palette entry at 8 bits or fewer, the gray level of 12- and 16-bit
 * grayscale).
 *
 * Each new pixel's centre is mapped back onto the source; a new pixel is covered when that
 * point lies inside the source. Nearest neighbour copies the stored pixel under it, for every
 * depth. Bilinear and bicubic interpolate each component (gray level; blue, green, red and a
 * fourth component of 32- and 64-bit colour) with the border pixels repeated past the edges,
 * rounded and clamped to the sample range (signed gray by value); palette data (4 bits,
 * 8 bits with a palette that is not the gray ramp), 16-bit colour and 32-bit gray always use
 * nearest neighbour. 1-bit pages stay 1-bit with their palette: they interpolate the
 * lightness of the two entries (dark 0, light 255) and are dark below one half.
 *
 * Angles that are whole quarter turns are exact: 0 changes nothing, 18000 and, when the
 * result has the turned size (KERNEL_ROTATE_RESIZE or a square bitmap), 9000 and 27000 turn
 * the stored rows (RotateBitmapQuarter), keeping the region. Any other rotation drops the
 * attached region and sets the resolutions to those of the directions each new axis crosses
 * (equal resolutions stay). Progress is reported over the new rows; a stop or a failure leaves
 * the bitmap as it was.
 *
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP (also palette data
 *         without a palette), ERR_INVALID_PARAMETER (unknown flags, both 2 and 4, a
 *         ViewPerspective outside 1 to 8, a result too large), ERR_NO_MEMORY, or the status
 *         callback's answer.
 */
QIMG_API int KernelRotateBitmap(BitmapHandle* bitmap, int angle, int flags, COLORREF fill);

/**
 * KernelRotateBitmap about a given point, with the progress reported from firstPercent to
 * lastPercent. (centreX, centreY) is a point of the stored rows, in pixels from the top left
 * corner of the first stored pixel (the image centre is (Width / 2, Height / 2)); without
 * KERNEL_ROTATE_RESIZE it stays where it is, and pixels map as they would about the image
 * centre followed by the matching shift. With KERNEL_ROTATE_RESIZE the bounding box holds the
 * whole image and the centre changes nothing. Quarter turns go to the exact path only when
 * the centre is the image centre or KERNEL_ROTATE_RESIZE is given.
 */
QIMG_API int KernelRotateBitmapEx(BitmapHandle* bitmap, int angle, int flags, COLORREF fill,
                                  int firstPercent, int lastPercent, float centreX,
                                  float centreY);

/* Flags of ReorientBitmap. */
#define KERNEL_REORIENT_ALL 0xF /* the whole record: pixels, palette, table, region */

/**
 * A copy of source in destination whose stored rows are turned and mirrored so that its
 * ViewPerspective is viewPerspective while the image as viewed stays the same (pixels,
 * region and resolutions follow the rows). The former contents of destination are
 * overwritten, not freed; destination must not be source. A null destination re-orients
 * the source in place (nothing changes when it already has that ViewPerspective; a failure
 * leaves it as it was). No progress is reported.
 *
 * \param flags  0 or KERNEL_REORIENT_ALL (the same: the whole record is copied)
 * \return SUCCESS, ERR_POINTER_NULL (null source), ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (viewPerspective or the source's outside 1 to 8, flags,
 *         destination the source), ERR_NO_MEMORY
 */
QIMG_API int ReorientBitmap(BitmapHandle* destination, const BitmapHandle* source,
                            uint32_t structSize, int viewPerspective, int flags);

/* ---------------------------------------------------------------------------------------
 * Bitmap lists: an ordered list of the caller's bitmap records (the records are referred
 * to, not copied; they stay the caller's)
 * ------------------------------------------------------------------------------------- */

#ifndef QIMG_BITMAP_LIST_DEFINED
#define QIMG_BITMAP_LIST_DEFINED
typedef struct QimgBitmapList* BitmapList;
#endif

/** A new empty list in *list. \return SUCCESS, ERR_POINTER_NULL, ERR_NO_MEMORY */
QIMG_API int CreateBitmapList(BitmapList* list);
/** Frees the list (not the bitmaps in it); null is fine. */
QIMG_API int DestroyBitmapList(BitmapList list);
/** Appends a record. \return SUCCESS, ERR_POINTER_NULL (list or bitmap), ERR_NO_MEMORY */
QIMG_API int InsertBitmapListItem(BitmapList list, BitmapHandle* bitmap);
/** Number of records in *count (0 for a null list). \return SUCCESS, ERR_POINTER_NULL (count) */
QIMG_API int GetBitmapListCount(BitmapList list, uint32_t* count);
/**
 * The record at index in *item.
 * \return SUCCESS, ERR_POINTER_NULL (list or item), ERR_INVALID_PARAMETER (index past the end)
 */
QIMG_API int GetBitmapListItem(BitmapList list, uint32_t index, BitmapHandle** item);

#ifdef __cplusplus
}
#endif

#endif /* QIMG_KERNEL_H */
