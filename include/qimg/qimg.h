/* SPDX-License-Identifier: Apache-2.0 */
/*
 * qimg: imaging core for document and medical imaging.
 *
 * Every export takes a BitmapHandle that the caller created through kernel.h, changes it in
 * place or fills the caller's outputs, and answers SUCCESS (1) or a negative ERR_ code.
 * Exports never throw and keep no state between calls.
 *
 * Record layouts are fixed: the offsets given in the comments are those of a 32-bit build
 * (every field 32 bits). On 64-bit builds pointers take 8 bytes, so records are larger;
 * StructSize is always sizeof the record as compiled.
 */
#ifndef QIMG_QIMG_H
#define QIMG_QIMG_H

#include <stdint.h>

#include "qimg/export.h"
#include "qimg/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------------------- */

#define SUCCESS 1
#define ERR_NO_MEMORY (-1)                    /* an allocation failed */
#define ERR_NO_BITMAP (-2)                    /* no pixel data (BITMAP_ALLOCATED clear) */
#define ERR_SIZE_MISMATCH (-11)               /* two bitmaps differ in size */
#define ERR_SAMPLE_FORMAT (-12)               /* samples per pixel or bits per sample */
#define ERR_INVALID_PARAMETER (-13)           /* an argument is out of range */
#define ERR_NOT_IMPLEMENTED (-16)
#define ERR_INVALID_BITS_PER_PIXEL (-27)
#define ERR_NOT_BLACK_WHITE (-40)
#define ERR_PATTERN_COUNT (-92)
#define ERR_NOTHING_TO_TRIM (-144)            /* also: a row scan that was stopped */
#define ERR_TRIM_DEGENERATE (-145)
#define ERR_WRONG_STRUCT_SIZE (-789)
#define ERR_POINTER_NULL (-814)
#define ERR_SIGNED_DATA_NOT_SUPPORTED (-1360)
#define ERR_DATA_ORDER_NOT_SUPPORTED (-1364)  /* Order 2 with 32 bits per pixel */

/* ---------------------------------------------------------------------------------------
 * Bitmap record
 * ------------------------------------------------------------------------------------- */

/* Flags bits. */
#define BITMAP_ALLOCATED 0x0001u        /* the record has pixel data */
#define BITMAP_MEMORY_ADDRESSABLE 0x0002u /* rows live at Data + y * BytesPerLine */
#define BITMAP_MEMORY_KERNEL 0x0004u    /* with 0x2 clear: rows only through GetBitmapRow */
#define BITMAP_SIGNED 0x0200u           /* grayscale samples are two's complement */
#define BITMAP_USE_LUT 0x0800u          /* Lut is in force */

/* ViewPerspective: where the first stored row and column lie in the viewed image. */
#define TOP_LEFT 1
#define TOP_RIGHT 2
#define BOTTOM_RIGHT 3
#define BOTTOM_LEFT 4
#define LEFT_TOP 5
#define RIGHT_TOP 6
#define RIGHT_BOTTOM 7
#define LEFT_BOTTOM 8

/* Order: sample order of a pixel. Any other value with colour data means red, green, blue. */
#define ORDER_RGB 0
#define ORDER_BGR 1
#define ORDER_GRAY 2

/*
 * The attached region of a bitmap: rows of horizontal segments (x1, x2), x1 <= x < x2, in
 * stored coordinates. RowIndex holds one entry per row from Bounds.top on; Segments holds
 * the pairs of every row, row after row. Owned by the bitmap once attached.
 */
typedef struct RowIndexEntry {
    int32_t Count;  /* int32 values of the row: two per segment */
    int32_t Offset; /* byte offset of the row's first value in Segments */
} RowIndexEntry;

typedef struct RegionData {
    uint32_t Reserved[18];  /*  0: zero */
    RECT Bounds;            /* 72: all segments, right and bottom exclusive */
    uint32_t RowIndexBytes; /* 88 */
    RowIndexEntry* RowIndex; /* 92 */
    uint32_t SegmentBytes;  /* 96 */
    int32_t* Segments;      /* 100 */
} RegionData;

typedef struct BitmapHandle {
    uint32_t StructSize;         /*   0: sizeof(BitmapHandle) */
    uint32_t KernelReserved0;    /*   4 */
    void* Data;                  /*   8: pixel memory when addressable */
    int32_t Width;               /*  12 */
    int32_t Height;              /*  16 */
    int32_t BitsPerPixel;        /*  20: 1, 4, 8, 12, 16, 24, 32, 48 or 64 */
    int32_t BytesPerLine;        /*  24: bytes per stored row, padding included */
    void* KernelStore;           /*  28: the kernel's pixel store */
    uint32_t KernelReserved1;    /*  32 */
    uint32_t Flags;              /*  36 */
    int32_t ColorCount;          /*  40: palette entries */
    RGBQUAD* Palette;            /*  44: null without a palette */
    int32_t ViewPerspective;     /*  48: 1 to 8 */
    int32_t Order;               /*  52 */
    uint32_t KernelReserved2[3]; /*  56 */
    RegionData* Region;          /*  68: the attached region, or null */
    int32_t XResolution;         /*  72: dots per inch */
    int32_t YResolution;         /*  76 */
    uint32_t KernelReserved3[6]; /*  80 */
    int32_t LowBit;              /* 104: lowest significant bit, -1 = not set */
    int32_t HighBit;             /* 108: highest significant bit, -1 = not set */
    RGBQUAD* Lut;                /* 112: LutLength entries, in force with BITMAP_USE_LUT */
    uint32_t LutLength;          /* 116 */
    uint32_t KernelReserved4;    /* 120 */
    int32_t MinVal;              /* 124: smallest sample value */
    int32_t MaxVal;              /* 128: largest sample value */
    int32_t PaintLowBit;         /* 132 */
    int32_t PaintHighBit;        /* 136 */
    uint32_t KernelReserved5[7]; /* 140 */
} BitmapHandle;                  /* 168 bytes on a 32-bit build */

/* ---------------------------------------------------------------------------------------
 * Value range and signed data
 * ------------------------------------------------------------------------------------- */

/**
 * Lowest and highest bit position that any sample inside the bitmap's region sets.
 *
 * \param[in]  bitmap   grayscale (Order 2) bitmap of 12 or 16 bits; signed data is read as
 *                      stored
 * \param[out] lowBit   smallest number of trailing zero bits of a non-zero sample; may be null
 * \param[out] highBit  largest index of a set bit, limited to the record's HighBit; may be null
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (Order other than 2, or a depth other than 12 or 16),
 *         ERR_NO_MEMORY, or the status callback's answer when it stopped the scan.
 *
 * Notes:
 *  1. With no non-zero sample both outputs are 0.
 *  2. The outputs are written whatever the result (0 and 0 when the scan did not start).
 *  3. A HighBit of -1 in the record (not set) reads as BitsPerPixel - 1.
 */
QIMG_API int Q_GetMinMaxBits(BitmapHandle* bitmap, int* lowBit, int* highBit) QIMG_NOEXCEPT;

/**
 * Smallest and largest sample value inside the bitmap's region (signed for BITMAP_SIGNED
 * data, sign taken at HighBit).
 *
 * \param[out] minVal, maxVal  either may be null
 * \return SUCCESS, ERR_POINTER_NULL (null bitmap), ERR_WRONG_STRUCT_SIZE,
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_NO_BITMAP, ERR_INVALID_PARAMETER (not grayscale),
 *         ERR_NO_MEMORY, or the status callback's answer when it stopped the scan.
 */
QIMG_API int Q_GetMinMaxVal(BitmapHandle* bitmap, int* minVal, int* maxVal) QIMG_NOEXCEPT;

/**
 * Subtracts shift from every sample of a 12- or 16-bit grayscale bitmap (the region is
 * ignored), wrapping to the sample width, and marks the data signed.
 *
 * \param[in] shift   the amount subtracted; MinVal and MaxVal drop by it
 * \param     (four further ints) not read
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_INVALID_PARAMETER (not 12- or 16-bit grayscale), ERR_NO_BITMAP, ERR_NO_MEMORY,
 *         or the status callback's answer.
 *
 * Notes:
 *  1. A failure in the row loop leaves earlier rows changed and MinVal, MaxVal and Flags as
 *     they were; the region is attached again on every path.
 */
QIMG_API int Q_ShiftZeroToNegative(BitmapHandle* bitmap, int shift, int reserved1, int reserved2,
                                   int reserved3, int reserved4) QIMG_NOEXCEPT;

/**
 * Makes the smallest sample of a 12- or 16-bit grayscale bitmap 0 and marks the data
 * unsigned.
 *
 * \param[out] shift  the amount added to every sample (-minimum, or 0 when the smallest
 *                    sample was 0 or more already); must not be null
 * \return as Q_ShiftZeroToNegative, and ERR_POINTER_NULL for a null shift.
 *
 * Notes:
 *  1. Data whose minimum is already 0 or more keeps its samples, MinVal and MaxVal, and
 *     *shift is 0; BITMAP_SIGNED is cleared, since those samples read the same unsigned.
 */
QIMG_API int Q_ShiftMinimumToZero(BitmapHandle* bitmap, int* shift) QIMG_NOEXCEPT;

/**
 * Moves a field of bits within every grayscale sample (the region is ignored).
 *
 * \param[out] destination  null or equal to source: in place; otherwise it receives a new
 *                          bitmap (its former contents are overwritten, not freed)
 * \param[in]  source       8-, 12- or 16-bit grayscale bitmap
 * \param      lowBit       lowest bit of the field taken from each sample; -1: the source's
 *                          LowBit (0 when that is not set)
 * \param      highBit      highest bit of the field; -1: the source's HighBit (BitsPerPixel
 *                          - 1 when that is not set)
 * \param      toBit        bit at which the field's lowest bit lands
 * \param      flags        SHIFT_DATA_SIGNED: the field is two's complement and is sign
 *                          extended; otherwise the field is read as is and bits outside it
 *                          are cleared. The result is signed exactly when this flag is set.
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_POINTER_NULL
 *         (null source), ERR_NO_BITMAP, ERR_INVALID_PARAMETER (not grayscale, bits out of
 *         range, unknown flags), ERR_NO_MEMORY, or the status callback's answer.
 *
 * Notes:
 *  1. The result's LowBit is toBit, its HighBit toBit + highBit - lowBit, MinVal and MaxVal
 *     are those of the new samples.
 */
QIMG_API int Q_ShiftBitmapData(BitmapHandle* destination, BitmapHandle* source, int lowBit,
                               int highBit, int toBit, int flags) QIMG_NOEXCEPT;
#define SHIFT_DATA_SIGNED 0x1

/**
 * Converts signed grayscale samples to unsigned ones, keeping their order: the value v
 * becomes v + 2^HighBit; MinVal and MaxVal move with the samples and BITMAP_SIGNED is
 * cleared. Unsigned data is left as it is. The whole bitmap is converted, region or not.
 *
 * \param flags  CONVERT_NOTIFY: tell the kernel that the pixels changed afterwards
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_NO_BITMAP, ERR_INVALID_PARAMETER (not grayscale, unknown flags),
 *         ERR_NO_MEMORY, or the status callback's answer.
 */
QIMG_API int Q_ConvertBitmapSignedToUnsigned(BitmapHandle* bitmap, int flags) QIMG_NOEXCEPT;

/** The exact inverse of Q_ConvertBitmapSignedToUnsigned; signed data is left as it is. */
QIMG_API int Q_ConvertBitmapUnsignedToSigned(BitmapHandle* bitmap, int flags) QIMG_NOEXCEPT;
#define CONVERT_NOTIFY 0x1

#ifdef __cplusplus
}
#endif

/* The operations of the other families, each in a header of its own. */
#include "qimg/cleanup.h"
#include "qimg/objects.h"
#include "qimg/retouch.h"
#include "qimg/gray.h"
#include "qimg/resample.h"
#include "qimg/page.h"
#include "qimg/geometry.h"
#include "qimg/frequency.h"

#endif /* QIMG_QIMG_H */
