/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Rectangles, points, colours and regions.
 *
 * On Windows these come from <windows.h>. Elsewhere qimg provides the same types and
 * services with the same semantics:
 *
 *  - A RECT covers left <= x < right and top <= y < bottom (right and bottom exclusive).
 *  - A region (HRGN) is a set of pixels kept in y-x banded form: horizontal bands of equal
 *    height, each a sorted list of non-touching boxes. CombineRgn, OffsetRgn and GetRgnBox
 *    answer with the kind of region they leave behind: NULLREGION (empty), SIMPLEREGION (one
 *    rectangle) or COMPLEXREGION (more), or RGN_ERROR when the operation failed.
 *  - A region handle is created with CreateRectRgn (or the tracked variant of kernel.h) and
 *    released with DeleteObject.
 */
#ifndef QIMG_RECT_H
#define QIMG_RECT_H

#include <stdint.h>

#include "qimg/export.h"

#ifdef _WIN32
#include <windows.h>
#else

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef uint32_t COLORREF; /* 0x00BBGGRR */

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define RGB(r, g, b) \
    ((COLORREF)(((uint32_t)(uint8_t)(r)) | ((uint32_t)(uint8_t)(g) << 8) | ((uint32_t)(uint8_t)(b) << 16)))
#define GetRValue(c) ((uint8_t)((c) & 0xFF))
#define GetGValue(c) ((uint8_t)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((uint8_t)(((c) >> 16) & 0xFF))

typedef struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;

typedef struct tagPOINT {
    int32_t x;
    int32_t y;
} POINT;

/* One palette or lookup-table entry. */
typedef struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

typedef struct QimgRegion* HRGN;

/* Region kinds answered by the region services. */
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

/* CombineRgn modes. */
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

/* Rectangles. Each BOOL service answers FALSE for a null pointer. */
QIMG_API BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
QIMG_API BOOL SetRectEmpty(RECT* rect);
QIMG_API BOOL CopyRect(RECT* destination, const RECT* source);
/* Intersection; an empty result is set to (0, 0, 0, 0) and answers FALSE. */
QIMG_API BOOL IntersectRect(RECT* destination, const RECT* a, const RECT* b);
/* Smallest rectangle holding both; empty inputs are ignored (both empty: (0, 0, 0, 0) and
 * FALSE). */
QIMG_API BOOL UnionRect(RECT* destination, const RECT* a, const RECT* b);
/* The edges move by the amounts given and stop at the ends of the int32 range. */
QIMG_API BOOL InflateRect(RECT* rect, int dx, int dy);
QIMG_API BOOL OffsetRect(RECT* rect, int dx, int dy);
/* TRUE when right <= left or bottom <= top (or the pointer is null). */
QIMG_API BOOL IsRectEmpty(const RECT* rect);
QIMG_API BOOL PtInRect(const RECT* rect, POINT point);
QIMG_API BOOL EqualRect(const RECT* a, const RECT* b);

/* Regions. A swapped rectangle is normalised; an empty one makes an empty region. */
QIMG_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
QIMG_API HRGN CreateRectRgnIndirect(const RECT* rect);
/* Releases a region handle (and its mark in the tracker of kernel.h, if it has one); FALSE for
 * a null handle. */
QIMG_API BOOL DeleteObject(HRGN region);
/* destination = a <mode> b (b is not read for RGN_COPY); the handles may be the same. On
 * RGN_ERROR the destination is left as it was. */
QIMG_API int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode);
/* RGN_ERROR, changing nothing, for a move that would leave the int32 range. */
QIMG_API int OffsetRgn(HRGN region, int dx, int dy);
QIMG_API BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
/* Bounding box; (0, 0, 0, 0) for an empty region. */
QIMG_API int GetRgnBox(HRGN region, RECT* box);
QIMG_API BOOL PtInRegion(HRGN region, int x, int y);
/* TRUE when any pixel of the rectangle (normalised; an empty one has none) is in the region. */
QIMG_API BOOL RectInRegion(HRGN region, const RECT* rect);
QIMG_API BOOL EqualRgn(HRGN a, HRGN b);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */
#endif /* QIMG_RECT_H */
