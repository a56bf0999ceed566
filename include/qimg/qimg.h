/* SPDX-License-Identifier: Apache-2.0 */
/*
 * qimg: imaging core for document and medical imaging.
 *
 * The exports take a BitmapHandle that the caller created through kernel.h (all but
 * Q_CountLUTColors, which reads a display table), change it in place or fill the caller's
 * outputs, and answer SUCCESS (1) or a negative ERR_ code. Exports never throw and keep no
 * state between calls.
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

#ifdef __cplusplus
}
#endif

/* The operations, one header per family (each family's source folder under src/ given):
 * gray.h (src/gray), cleanup.h, objects.h and retouch.h (src/cleanup), page.h and
 * geometry.h (src/geometry), resample.h (src/resample). The kernel services are in
 * kernel.h. */
#include "qimg/cleanup.h"
#include "qimg/objects.h"
#include "qimg/retouch.h"
#include "qimg/gray.h"
#include "qimg/resample.h"
#include "qimg/page.h"
#include "qimg/geometry.h"
#include "qimg/match.h"
#include "qimg/frequency.h"
#include "qimg/marks.h"

#endif /* QIMG_QIMG_H */
