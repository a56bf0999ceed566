/* SPDX-License-Identifier: Apache-2.0
 *
 * Frequency domain: the spectrum record, the fast and the direct Fourier transform of one
 * 8-bit channel, frequency filters and the spectrum display (module Common/FFT).
 * Included by qimg/qimg.h; may be included on its own.
 *
 * A caller allocates an FTArray for a bitmap, runs a forward transform, any number of
 * filters, and an inverse transform that writes the channel back:
 *
 *   FTArray* ft = NULL;
 *   Q_AllocFTArray(&bitmap, &ft, FTARRAY_STRUCT_SIZE);
 *   Q_FFTBitmap(&bitmap, ft, FT_FORWARD | FT_GRAY);
 *   Q_FrqFilterBitmap(ft, &band, FRQ_INSIDE_X | FRQ_INSIDE_Y);
 *   Q_FFTBitmap(&bitmap, ft, FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP);
 *   Q_FreeFTArray(ft);
 */
#ifndef QIMG_FREQUENCY_H
#define QIMG_FREQUENCY_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * The spectrum record
 * ------------------------------------------------------------------------------------- */

/** One complex value: real part first. 16 bytes. */
typedef struct FTComplex {
    double Re;
    double Im;
} FTComplex;

/**
 * A spectrum of Width x Height complex values, row after row: element (u, v) is
 * Data[v * Width + u]. Unshifted: (0, 0) is the constant term, low frequencies sit at the
 * four corners, the highest (Width/2, Height/2) in the middle. A forward transform does not
 * scale: Data[0] is the sum of the samples.
 *
 * The record is declared with one element and allocated with Width x Height elements after
 * its head, so one spare element follows the data. On a 32-bit build the head is 12 bytes,
 * Data begins at offset 12 and sizeof(FTArray) is 28; StructSize must be sizeof(FTArray)
 * (FTARRAY_STRUCT_SIZE) for every operation but Q_AllocFTArray, which stores what it is given.
 */
typedef struct FTArray {
    uint32_t StructSize; /* 0 */
    uint32_t Width;      /* 4: columns, horizontal frequencies */
    uint32_t Height;     /* 8: rows, vertical frequencies */
    FTComplex Data[1];   /* 12 */
} FTArray;

#define FTARRAY_STRUCT_SIZE ((uint32_t)sizeof(FTArray))

/* Flags of Q_FFTBitmap and Q_DFTBitmap, one value per nibble field. */
#define FT_FORWARD 0x1u   /* direction */
#define FT_INVERSE 0x2u
#define FT_BLUE 0x10u     /* channel read or written (ignored for gray bitmaps) */
#define FT_GREEN 0x20u
#define FT_RED 0x30u
#define FT_GRAY 0x40u     /* the colour's gray level; written to all three components */
#define FT_MAGNITUDE 0x100u /* inverse: the magnitude only (a real, non-negative spectrum) */
#define FT_PHASE 0x200u     /* inverse: the phase only (unit magnitude) */
#define FT_BOTH 0x300u      /* inverse: the whole spectrum */
#define FT_CLIP 0x1000u     /* inverse: results limited to 0..255 */
#define FT_SCALE 0x2000u    /* inverse: results stretched from their range to 0..255 */
#define DFT_ALL 0x10000u    /* Q_DFTBitmap: the whole plane */
#define DFT_RANGE 0x20000u  /* Q_DFTBitmap: the band of the range rectangle */
#define DFT_INSIDE_X 0x100000u  /* with DFT_RANGE: columns left..right */
#define DFT_OUTSIDE_X 0x200000u /* with DFT_RANGE: columns outside left..right */
#define DFT_INSIDE_Y 0x1000000u /* with DFT_RANGE: rows top..bottom */
#define DFT_OUTSIDE_Y 0x2000000u /* with DFT_RANGE: rows outside top..bottom */

/* Flags of Q_FrqFilterBitmap: one of each pair. */
#define FRQ_INSIDE_X 0x1u
#define FRQ_OUTSIDE_X 0x2u
#define FRQ_INSIDE_Y 0x10u
#define FRQ_OUTSIDE_Y 0x20u

/* Flags of Q_FTDisplayBitmap. */
#define FTDISP_MAGNITUDE 0x1u
#define FTDISP_PHASE 0x2u
#define FTDISP_LINEAR 0x10u /* magnitude: linear */
#define FTDISP_LOG 0x20u    /* magnitude: natural logarithm */

/* ---------------------------------------------------------------------------------------
 * Allocation
 * ------------------------------------------------------------------------------------- */

/**
 * Allocates a zeroed spectrum of the bitmap's size (the pixels are not read).
 *
 * \param[in]  bitmap      the bitmap the spectrum is for
 * \param[out] ftArray     the new record; the caller frees it with Q_FreeFTArray
 * \param      structSize  stored in the record's StructSize as given (FTARRAY_STRUCT_SIZE)
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_PARAMETER (ftArray null), ERR_NO_BITMAP,
 *         ERR_NO_MEMORY (also when Width x Height elements do not fit in memory).
 */
QIMG_API int Q_AllocFTArray(BitmapHandle* bitmap, FTArray** ftArray, uint32_t structSize)
    QIMG_NOEXCEPT;

/**
 * Frees a record of Q_AllocFTArray.
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE (nothing is freed then).
 */
QIMG_API int Q_FreeFTArray(FTArray* ftArray) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Transforms
 * ------------------------------------------------------------------------------------- */

/**
 * Fast Fourier transform of one channel; Width and Height powers of two, 2 or more.
 *
 * Forward: the channel's 8-bit samples (gray bitmaps: the gray level; colour: the chosen
 * component, or with FT_GRAY the gray level 0.299 R + 0.587 G + 0.114 B) become the
 * unscaled spectrum in ftArray. The bitmap is not changed.
 *
 * Inverse: the spectrum is normalised in place (FT_BOTH: divided by Width x Height;
 * FT_MAGNITUDE: its magnitude over Width x Height; FT_PHASE: unit magnitude over
 * Width x Height, elements of magnitude 0 becoming 0), transformed back in place, and the
 * real parts are written to the channel inside the bitmap's region, truncated to bytes
 * after limiting (FT_CLIP) or stretching their range (FT_SCALE) to 0..255; a result less
 * than 1e-6 below an integer counts as that integer, so that a forward and an inverse
 * transform give the samples back exactly. Colour bitmaps
 * keep their other components; FT_GRAY writes the level to all three. Afterwards ftArray
 * holds the complex spatial result.
 *
 * \param[in,out] bitmap   8-, 12- or 16-bit gray or 24-, 32-, 48-, 64-bit colour, unsigned;
 *                         12- and 16-bit samples are read by their upper 8 bits and written
 *                         as value x 257 (16 bits) or its upper 12 bits
 * \param[in,out] ftArray  a record of the bitmap's size
 * \param         flags    FT_FORWARD or FT_INVERSE, a channel, and for the inverse one of
 *                         FT_MAGNITUDE, FT_PHASE, FT_BOTH and one of FT_CLIP, FT_SCALE
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL (ftArray), ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (sizes, flags), ERR_INVALID_BITS_PER_PIXEL (palette data),
 *         ERR_NO_MEMORY, or the status callback's answer.
 *
 * Notes:
 *  1. The checks come in this order: the bitmap record, ftArray, the pixels, the sizes
 *     against ftArray, the power-of-two sizes, the flags; nothing is changed before they pass.
 *  2. Bitmaps of another ViewPerspective are transformed as viewed and kept as stored.
 *  3. Progress: forward 2, 5, rows 5..50, columns 50..100; inverse 2, 3, 5, rows 5..50,
 *     columns 50..90, output rows 90..100. A stop leaves the rows written so far written.
 */
QIMG_API int Q_FFTBitmap(BitmapHandle* bitmap, FTArray* ftArray, uint32_t flags) QIMG_NOEXCEPT;

/**
 * Direct Fourier transform of one channel, any size, of the whole plane or of a band.
 *
 * As Q_FFTBitmap, with DFT_ALL (the whole plane) or DFT_RANGE: the band of range, per axis
 * inside (DFT_INSIDE_X, DFT_INSIDE_Y) or outside (DFT_OUTSIDE_X, DFT_OUTSIDE_Y; an axis
 * without a choice is an outside band) the columns left..right and the rows top..bottom
 * (inclusive). A forward transform with DFT_RANGE clears ftArray first and computes the
 * elements of the band only; an inverse sums over the band only.
 *
 * \return as Q_FFTBitmap; ERR_INVALID_PARAMETER also for a null range with DFT_RANGE (after
 *         ftArray has been cleared, for a forward call) or one outside the array.
 *
 * Notes:
 *  1. The cost is Width x Height x (Width + Height) / 2 for a forward transform of the
 *     whole plane and Width x Height x (Width + Height) for an inverse.
 *  2. Progress: forward 2, 5, first pass 5..50, second pass 50..100; inverse 2, 5, rows
 *     5..50, columns 50..90, output rows 90..100.
 */
QIMG_API int Q_DFTBitmap(BitmapHandle* bitmap, FTArray* ftArray, RECT* range, uint32_t flags)
    QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Filters and display
 * ------------------------------------------------------------------------------------- */

/**
 * Keeps a rectangular band of the spectrum and clears the rest, in the unshifted layout.
 *
 * \param[in,out] ftArray  the spectrum
 * \param[in]     rect     columns left..right and rows top..bottom, inclusive, inside the array
 * \param         flags    FRQ_INSIDE_X or FRQ_OUTSIDE_X with FRQ_INSIDE_Y or FRQ_OUTSIDE_Y; an
 *                         element survives when its column and its row are both kept
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_MEMORY,
 *         ERR_INVALID_PARAMETER (flags, rect), or the status callback's answer (rows already
 *         cleared stay cleared).
 */
QIMG_API int Q_FrqFilterBitmap(FTArray* ftArray, RECT* rect, uint32_t flags) QIMG_NOEXCEPT;

/**
 * Weights the spectrum by a gray mask drawn in the centred layout: the mask pixel at
 * (Width/2, Height/2), rounded down, belongs to the constant term, and element (u, v) to the
 * pixel ((u + Width/2) mod Width, (v + Height/2) mod Height). For even sizes that is the
 * layout of Q_FTDisplayBitmap; for odd ones the display's centre lies one further.
 *
 * \param[in]     mask        a bitmap of the array's size, read as 8-bit gray
 * \param[in,out] ftArray     the spectrum
 * \param         binaryMask  0: each element times m / 255; otherwise kept where m is not 0.
 *                            Either way m = 0 clears the element.
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_NO_BITMAP, ERR_INVALID_PARAMETER (sizes),
 *         ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int Q_FrqFilterMaskBitmap(BitmapHandle* mask, FTArray* ftArray, uint32_t binaryMask)
    QIMG_NOEXCEPT;

/**
 * Shows the spectrum as a gray picture with the constant term in the middle, at
 * ((Width + 1) / 2, (Height + 1) / 2): magnitude scaled so that its largest value is 255
 * (FTDISP_LINEAR, or its natural logarithm with FTDISP_LOG, values below 0 giving 0), or
 * the phase, -pi..0..pi over 0..128..255. The spectrum is only read; pixels outside the
 * bitmap's region keep their values. An all-zero spectrum comes out black.
 *
 * \param[in,out] bitmap   a bitmap of the array's size, written as 8-bit gray
 * \param[in]     ftArray  the spectrum
 * \param         flags    FTDISP_MAGNITUDE with FTDISP_LINEAR or FTDISP_LOG, or FTDISP_PHASE
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_POINTER_NULL, ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (sizes, flags), ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY.
 */
QIMG_API int Q_FTDisplayBitmap(BitmapHandle* bitmap, FTArray* ftArray, uint32_t flags)
    QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_FREQUENCY_H */
