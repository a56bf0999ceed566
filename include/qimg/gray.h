/* SPDX-License-Identifier: Apache-2.0
 *
 * Grayscale and medical data: value ranges and signed data, lookup tables, window level,
 * bit selection, colorize. Included by qimg/qimg.h; may be included on its own.
 *
 * Medical images pass through two lookup stages before display. The modality stage turns
 * stored samples into meaningful units (a table, or a rescale slope and intercept) and
 * rewrites the samples. The VOI stage chooses which range of values is shown (a table, or a
 * window center and width) and only attaches a 256-level gray display table to the bitmap
 * (its palette for 8 bits or fewer). Q_WindowLevelBitmap bakes a display table into the
 * pixels.
 *
 * Input range of a bitmap: bits = HighBit - LowBit + 1; unsigned data covers 0 to
 * 2^bits - 1, BITMAP_SIGNED data -2^(bits-1) to 2^(bits-1) - 1. A display table for it has
 * 2^bits entries; the entry of value v is v AND (2^bits - 1), so negative values sit in the
 * upper half.
 *
 * Table lookup rule (every table operation): for an input u, entry 0 when u <= FirstValue,
 * entry u - FirstValue when FirstValue < u < FirstValue + EntryCount - 1, the last entry
 * otherwise (signed comparisons).
 */
#ifndef QIMG_GRAY_H
#define QIMG_GRAY_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* ---------------------------------------------------------------------------------------
 * Lookup tables and window level
 * ------------------------------------------------------------------------------------- */

/** Describes a sample table of EntryCount unsigned 16-bit entries. */
typedef struct LutDescriptor {
    uint32_t StructSize; /*  0: sizeof(LutDescriptor), 16 */
    int32_t EntryCount;  /*  4: entries of the table */
    int32_t FirstValue;  /*  8: the input value the first entry maps */
    int32_t EntryBits;   /* 12: significant bits of each entry */
} LutDescriptor;

/** One entry of a display table: blue, green, red, reserved (as the bitmap's Lut). */
typedef RGBQUAD DisplayEntry;

/* Flags of the VOI operations. */
#define VOI_UPDATE_MINMAX 0x1 /* MinVal and MaxVal describe the displayed range */
#define VOI_REVERSE 0x2       /* gray g is shown as 255 - g */

/* Flags of the modality operations. */
#define MODALITY_SIGNED 0x1        /* table outputs are signed; the result has BITMAP_SIGNED */
#define MODALITY_UPDATE_MINMAX 0x2 /* MinVal and MaxVal measured from the new samples */
#define MODALITY_WHOLE_16_BITS 0x4 /* work on bits 0 to 15; LowBit and HighBit kept */
#define MODALITY_WIDEN_BITS 0x8    /* widen LowBit..HighBit when the outputs need more bits */

/* Modes of Q_CountLUTColors. */
#define COUNTLUT_UNSIGNED 1 /* the table is indexed by unsigned values */
#define COUNTLUT_SIGNED 2   /* by two's complement values: the upper half holds negatives */

/**
 * Modality stage by table: every sample u becomes lookup(u) (module Common/Lut_cor).
 *
 * \param[in,out] bitmap      8-bit grayscale, or 12- or 16-bit grayscale (Order 2)
 * \param[in]     table       descriptor->EntryCount entries
 * \param[in]     descriptor  StructSize 16, EntryCount >= 1, EntryBits 1 to 16
 * \param         flags       MODALITY_SIGNED, MODALITY_UPDATE_MINMAX, MODALITY_WHOLE_16_BITS,
 *                            MODALITY_WIDEN_BITS
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE (bitmap, then descriptor), ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_POINTER_NULL (descriptor, bitmap, table), ERR_INVALID_PARAMETER (a depth other
 *         than those above, EntryCount below 1, EntryBits out of range, a bit range that does
 *         not fit the samples), ERR_NO_BITMAP, ERR_NO_MEMORY, or the status callback's answer.
 *
 * Notes:
 *  1. A HighBit of -1 in the record becomes BitsPerPixel - 1 (a lasting change).
 *  2. 8-bit data: each sample takes its entry clamped to 0..255 inside the region; Flags,
 *     LowBit, HighBit, MinVal and MaxVal are left as they are.
 *  3. 12- and 16-bit data are rewritten inside the region. Unsigned data: the entry, in the
 *     bit range's width. Signed data: the entry scaled from EntryBits to the bit range's
 *     width (read as EntryBits-bit two's complement, so that it keeps its bit pattern when
 *     the widths agree). Afterwards BITMAP_SIGNED is set exactly with MODALITY_SIGNED.
 *  4. With MODALITY_WIDEN_BITS, when EntryBits exceeds the bit range, LowBit is lowered and
 *     then HighBit raised (within BitsPerPixel) by the missing bits, and the record keeps the
 *     widened range; when they cannot all be found the range stays as it is.
 *  5. A failure in the row loop leaves earlier rows changed, Flags, MinVal and MaxVal as they
 *     were; LowBit and HighBit are put back with MODALITY_WHOLE_16_BITS on every path.
 */
QIMG_API int Q_ApplyModalityLUT(BitmapHandle* bitmap, const uint16_t* table,
                                const LutDescriptor* descriptor, unsigned flags) QIMG_NOEXCEPT;

/**
 * Modality stage by rescale: every sample becomes trunc(stored * slope + intercept), through a
 * table over the bitmap's input range and Q_ApplyModalityLUT.
 *
 * \param flags  MODALITY_UPDATE_MINMAX, MODALITY_WIDEN_BITS (others are ignored)
 * \return SUCCESS, ERR_INVALID_PARAMETER (a null or empty bitmap, a bit range of more than
 *         16 bits, a slope or intercept that is not finite), ERR_DATA_ORDER_NOT_SUPPORTED, and
 *         every code of Q_GetMinMaxVal and Q_ApplyModalityLUT.
 *
 * Notes:
 *  1. The outputs lo and hi of the data's smallest and largest samples decide whether the
 *     result is signed and how many bits it needs: signed when they lie on both sides of 0
 *     (with bits to spare in the samples), or when one of them is below 1 and lo + hi is below
 *     2^(bits-1) - 1. With MODALITY_WIDEN_BITS the bit range is widened into the unused bits
 *     of the samples.
 *  2. Slope 1 and intercept 0 leave every sample as it was (data reaching the upper half of
 *     its range also stays unsigned).
 */
QIMG_API int Q_ApplyLinearModalityLUT(BitmapHandle* bitmap, double intercept, double slope,
                                      unsigned flags) QIMG_NOEXCEPT;

/**
 * VOI stage by table: attaches a gray display table built from a sample table; the samples
 * are not changed.
 *
 * Value v of the input range shows gray lookup(v) * 255 / top, top being the smallest
 * 2^k - 1 (k >= 1) not below the table's largest entry. Bitmaps of 8 bits or fewer take the
 * grays as palette entries (SetBitmapColors), others as their Lut (SetBitmapLut with
 * BITMAP_USE_LUT).
 *
 * \param flags  VOI_UPDATE_MINMAX (MinVal and MaxVal become the smallest and largest entry),
 *               VOI_REVERSE
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_POINTER_NULL (bitmap, table, descriptor),
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_INVALID_PARAMETER (LowBit above HighBit as unsigned
 *         numbers, so also a LowBit of -1; a range of more than 16 bits; EntryCount below 1),
 *         ERR_NO_MEMORY, or the code of SetBitmapColors or SetBitmapLut.
 *
 * Notes:
 *  1. On success PaintLowBit and PaintHighBit become LowBit and HighBit. On failure the record
 *     is unchanged (but for a HighBit of -1, which becomes BitsPerPixel - 1).
 *  2. The descriptor's StructSize is not checked.
 */
QIMG_API int Q_ApplyVOILUT(BitmapHandle* bitmap, const uint16_t* table,
                           const LutDescriptor* descriptor, unsigned flags) QIMG_NOEXCEPT;

/**
 * VOI stage by linear window: attaches a gray display table (SetBitmapLut) in which value v
 * shows 0 when v <= lo, 255 when v > hi and trunc(((v - (center - 0.5)) / (width - 1) + 0.5)
 * * 255) between (the exact value of the formula, truncated), lo and hi being
 * floor((center - 0.5) -/+ (width - 1) / 2).
 *
 * \param width  1.0 or more, finite
 * \param flags  VOI_UPDATE_MINMAX (MinVal = lo and MaxVal = hi, clamped to the input range),
 *               VOI_REVERSE
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_POINTER_NULL,
 *         ERR_INVALID_PARAMETER (width below 1 or not finite, center not finite, LowBit above
 *         HighBit, MinVal above MaxVal, a range of more than 16 bits), ERR_NO_MEMORY, or the
 *         code of SetBitmapLut.
 *
 * Notes:
 *  1. A LowBit below 0 counts as 0. On success PaintLowBit and PaintHighBit describe the
 *     range of the table; on failure the record is unchanged (but for a HighBit default).
 */
QIMG_API int Q_ApplyLinearVOILUT(BitmapHandle* bitmap, double center, double width,
                                 unsigned flags) QIMG_NOEXCEPT;

/**
 * A linear VOI window that shows the data's whole value range inside the region: with the
 * smallest and largest samples mn and mx, center = (mn + mx + 1) / 2 and width = mx - mn + 1,
 * so that mn shows black and mx white under Q_ApplyLinearVOILUT.
 *
 * \param[out] center, width  must not be null
 * \param      reserved       not read
 * \return SUCCESS, ERR_POINTER_NULL, and every code of Q_GetMinMaxVal.
 */
QIMG_API int Q_GetLinearVOILUT(BitmapHandle* bitmap, double* center, double* width,
                               int reserved) QIMG_NOEXCEPT;

/**
 * The stretch of a display table between its flat ends: how many entries from the first
 * change of colour to the last one (entries compare by blue, green and red).
 *
 * \param mode  COUNTLUT_UNSIGNED, or COUNTLUT_SIGNED (index i >= lutLength / 2 stands for
 *              i - lutLength, and the stretch is measured in that value order)
 * \param[out] colorCount  entries from the first change to the last, 1 for a flat table
 * \param[out] firstIndex  the first of them (a value, negative in signed mode); for a flat
 *                         table the last index (lutLength - 1) in unsigned mode and 0 in
 *                         signed mode
 * \return SUCCESS, ERR_INVALID_PARAMETER (a null pointer, lutLength 0, an unknown mode)
 */
QIMG_API int Q_CountLUTColors(const DisplayEntry* lut, unsigned lutLength, unsigned* colorCount,
                              int* firstIndex, int mode) QIMG_NOEXCEPT;

/**
 * Window level: bakes a display table into the pixels of an 8-, 12- or 16-bit grayscale
 * (Order 2) bitmap.
 * The table is attached for the bits lowBit to highBit; a gray table (every entry blue =
 * green = red) or none makes the bitmap 8-bit grayscale, any other a 24-bit colour bitmap.
 *
 * \param lut, lutLength  2^(highBit - lowBit + 1) entries or more; null (and 0) for none, in
 *                        which case the bits lowBit..highBit are reduced to 8 bits
 * \param order           for colour results: 1 blue, green, red (ORDER_BGR); 0 red, green,
 *                        blue
 * \return SUCCESS, ERR_NO_BITMAP, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_INVALID_PARAMETER (Order other than 2, order other than 0 and 1, bits out of
 *         range, a table shorter than the bits need), ERR_NO_MEMORY, or the status callback's
 *         answer.
 *
 * Notes:
 *  1. A HighBit of -1 in the record becomes BitsPerPixel - 1 once the record size has been
 *     checked, and stays so whatever the result.
 *  2. Otherwise a failure leaves the bitmap as it was: its samples, depth, its own table,
 *     LowBit, HighBit and BITMAP_USE_LUT.
 *  3. An 8-bit result of 12- or 16-bit samples in addressable memory is written over the
 *     samples' own store (then trimmed) when no status callback is set; with one, it is made
 *     in a new store, so that a stop can leave the bitmap as it was. Data may move either way.
 */
QIMG_API int Q_WindowLevelBitmap(BitmapHandle* bitmap, int lowBit, int highBit,
                                 const DisplayEntry* lut, unsigned lutLength,
                                 int order) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Bit selection (module Common/selctr)
 * ------------------------------------------------------------------------------------- */

/* With this bit, the low 16 bits of a colour are a 16-bit gray level (its upper byte is used). */
#define SELECT_GRAY_COLOR 0x04000000u

/**
 * A 24-bit picture (Order 1) of an 8-, 12- or 16-bit grayscale source in which the pixels
 * inside the source's region whose selected bits v = (value >> lowBit) AND (2^(highBit -
 * lowBit + 1) - 1) reach threshold are painted in a colour; every other pixel shows its gray
 * (the 8-bit sample, or the upper byte of the 16-bit one).
 *
 * \param[out] destination  receives the new bitmap, with the source's size, ViewPerspective
 *                          and region; pixel data it described is not freed
 * \param[in]  source       not changed (signed data is read in its unsigned form)
 * \param      color        0x00BBGGRR, or SELECT_GRAY_COLOR with a 16-bit gray level
 * \param      lowBit       lowest selected bit; when it is not below BitsPerPixel threshold
 *                          becomes 1
 * \param      highBit      highest selected bit; -1 means BitsPerPixel - 1
 * \param      threshold    compared as unsigned
 * \param      combine      0 paints on black; otherwise the colour is added to the gray (each
 *                          component saturating at 255) and pixels below threshold show gray
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED, ERR_POINTER_NULL
 *         (source), ERR_NO_BITMAP, ERR_SAMPLE_FORMAT (colour or a depth other than 8, 12, 16),
 *         ERR_INVALID_PARAMETER (highBit below lowBit as unsigned numbers), ERR_NO_MEMORY, or
 *         the status callback's answer.
 *
 * Notes:
 *  1. Progress goes from 0 to 100 percent over the rows.
 *  2. On failure the destination has no pixel data (BITMAP_ALLOCATED clear).
 */
QIMG_API int Q_SelectBitmapData(BitmapHandle* destination, BitmapHandle* source, uint32_t color,
                                int lowBit, int highBit, int threshold,
                                int combine) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Colorize gray (module Common/GryClr)
 * ------------------------------------------------------------------------------------- */

/** One value range of a colour table; tables are sorted by RangeEnd ascending. */
typedef struct ColorizeEntry {
    uint32_t StructSize; /* 0: sizeof(ColorizeEntry), 12; checked on the first entry */
    RGBQUAD Color;       /* 4: blue, green, red, reserved */
    int32_t RangeEnd;    /* 8: the largest value taking this colour */
} ColorizeEntry;

/**
 * A 24-bit false-colour picture (Order 1) of an 8-, 12- or 16-bit grayscale source: each
 * pixel inside the source's region takes the colour of its value, every other pixel its gray.
 *
 * The value of a pixel is its 8-bit sample, its 12-bit value, or its 16-bit sample shifted
 * right by 15 - HighBit, so that the bits up to HighBit become the low bits; signed data
 * (BITMAP_SIGNED) gives signed values. With a table, a value takes the colour of the first
 * entry whose RangeEnd is not below it (compared signed for signed data), or of the last
 * entry. Without one, value v (plus 2^(BitsPerPixel - 1) for signed data) picks entry v of a
 * colour cube of L + 1 levels per component, L being 7, 16 or 41 for 8, 12 or 16 bits, red
 * varying slowest, each level l shown as round(l * 255 / L).
 *
 * \param[out] destination  receives the new bitmap (null: ERR_NO_BITMAP); its former contents
 *                          are overwritten, not freed, so it should hold no pixel data
 * \param      table, count  null for the colour cube (count is then ignored), or count >= 1
 *                           entries
 * \return SUCCESS, ERR_WRONG_STRUCT_SIZE (source, or the table's first entry),
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_POINTER_NULL (source), ERR_NO_BITMAP,
 *         ERR_INVALID_PARAMETER (count 0 with a table), ERR_SAMPLE_FORMAT, ERR_NO_MEMORY, or
 *         the status callback's answer.
 *
 * Notes:
 *  1. Progress goes from 0 to 100 percent over the rows. On failure the destination has no
 *     pixel data of this call.
 */
QIMG_API int Q_ColorizeGrayBitmap(BitmapHandle* destination, BitmapHandle* source,
                                  const ColorizeEntry* table, unsigned count) QIMG_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Region growing, background subtraction, multi-scale enhancement
 * ------------------------------------------------------------------------------------- */

/**
 * A region grown from one seed point (module Common/TunedRgn), combined with the bitmap's
 * region by `mode` (REGION_SET replaces it; REGION_AND, REGION_OR, REGION_XOR, REGION_DIFF
 * combine). The bitmap's samples are not changed.
 *
 * A gray working copy is made (8, 12 or 16 bits as the bitmap; colour becomes 8-bit gray),
 * median-filtered over a filterSize x filterSize window when filterSize is 2 or more, and,
 * when [low, high] is narrower than the value range, stretched linearly so that low..high
 * covers the range. The region holds the pixels reached from (x, y) through 4-connected
 * pixels whose copy values lie within `tolerance` of the seed's.
 *
 * Value range: 12-bit gray 0..4095; 16-bit gray 0..65535, or the window of
 * Q_GetLinearVOILUT when the bitmap has a lookup table (lo = trunc(c' - w / 2),
 * max = trunc(c' + w / 2 + 0.5), c' = c rounded away from zero by 0.5; a max that reaches
 * LutLength makes high LutLength - 1); anything else 0..255.
 *
 * \param[out] work  null, or receives the prepared copy (with the grown region); the caller
 *                   then frees it with FreeBitmap
 * \param refine     nonzero fills the holes of the grown region
 * \param[out] area  null, or the number of pixels of the bitmap's region afterwards
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE (bitmap, then work),
 *         ERR_DATA_ORDER_NOT_SUPPORTED, ERR_INVALID_PARAMETER (tolerance below 0 or above the
 *         range's top, low or high above it, high - low below 2, a seed outside the bitmap),
 *         ERR_NO_BITMAP, ERR_NO_MEMORY.
 */
QIMG_API int Q_SetTunedRgnBitmap(BitmapHandle* bitmap, BitmapHandle* work, int filterSize, int low, int high,
                                 int tolerance, int x, int y, int refine, unsigned* area, int mode) QIMG_NOEXCEPT;

/* Flags of Q_SubtractBackgroundBitmap. */
#define SUBBG_LIGHT_BACKGROUND 0x01 /* the background is lighter than the objects */
#define SUBBG_BACKGROUND_ONLY 0x10  /* the bitmap becomes the background itself */

/**
 * Rolling-ball background subtraction (module Common/SubBg_cor) on the bounding rectangle of
 * the bitmap's region (the whole bitmap without one); pixels change inside the region only.
 *
 * A ball of `radius` pixels rolls under the surface of pixel values (the largest sample of
 * each pixel, after a 3 x 3 mean, inverted with SUBBG_LIGHT_BACKGROUND); the surface its top
 * traces is the background. To keep large radii affordable the image is reduced first by
 * 2^e (e = 0 for radius 0..10, 1 for 11..30, 2 for 31..100, 3 above, or shrink - 1 when
 * shrink is 1 to 4), taking the minimum of each block, and the background is enlarged back
 * by linear interpolation. Every sample s with background b becomes
 * T[max(s - b, 0)] (dark background) or T[min(s + b, M)] (light background), where
 * T[i] = min(i * brightness / 100, M) and M is 255 for 8-bit samples and 65535 for 16-bit
 * samples (12-bit data in the upper 12 bits of 16). With SUBBG_BACKGROUND_ONLY every sample
 * takes the background value instead (that of the inverted image with
 * SUBBG_LIGHT_BACKGROUND).
 *
 * \param[in,out] bitmap  8-, 12- or 16-bit grayscale, or 24-, 32-, 48- or 64-bit colour
 * \param radius      0 to 5000
 * \param shrink      0 (chosen by the radius) or 1 to 4
 * \param brightness  percent, 0 to 400
 * \param flags       0 or SUBBG_LIGHT_BACKGROUND, plus 0 or SUBBG_BACKGROUND_ONLY
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_SIGNED_DATA_NOT_SUPPORTED, ERR_INVALID_PARAMETER (an argument out of range, a
 *         work rectangle narrower or lower than 3 pixels, palette data), ERR_NO_BITMAP,
 *         ERR_NO_MEMORY, or the status callback's answer.
 *
 * Notes:
 *  1. A work rectangle narrower or lower than 10 pixels is not reduced, nor one that the
 *     reduction would leave narrower or lower than 3 reduced points.
 *  2. Progress goes from 0 to 100 percent before any pixel changes: a stop or a failure
 *     leaves the bitmap as it was.
 */
QIMG_API int Q_SubtractBackgroundBitmap(BitmapHandle* bitmap, unsigned radius, unsigned shrink,
                                        unsigned brightness, unsigned flags) QIMG_NOEXCEPT;

/* Flags of Q_MultiScaleEnhancementBitmap: one resampling (bits 0 and 1), optionally with
 * MSE_EDGE_BOOST and MSE_LATITUDE_DAMP. */
#define MSE_RESAMPLE_OWN 0x00      /* the library's own halving and doubling */
#define MSE_RESAMPLE_BILINEAR 0x01 /* KernelResizeBitmap: area halving, bilinear doubling */
#define MSE_RESAMPLE_BICUBIC 0x02  /* KernelResizeBitmap: area halving, bicubic doubling */
#define MSE_RESAMPLE_NEAREST 0x03  /* KernelResizeBitmap: area halving, nearest doubling */
#define MSE_RESAMPLE_MASK 0x03
#define MSE_EDGE_BOOST 0x10    /* the finest levels lifted further */
#define MSE_LATITUDE_DAMP 0x20 /* the coarsest levels damped */

/**
 * Multi-scale enhancement (module Common/MSE) of the bounding rectangle of the bitmap's
 * region (the whole bitmap without one); pixels change inside the region only.
 *
 * The rectangle is decomposed into L = ceil(log2(max(width, height))) levels: at each, the
 * image is blurred with (1 5 8 5 1) / 20 along rows and columns and halved (sizes
 * trunc(w / 2 + 0.5)), the halved image is expanded back, and the positive and the negative
 * part of the level image less its expansion pass through the level's table. The image is
 * rebuilt from the coarsest level by expanding it and adding the positive detail (at most the
 * largest value) and taking away the negative detail (at least 0).
 *
 * The table of n = 2^b entries (b = 8 for 8-bit samples, the bit depth of 12- and 16-bit
 * gray, 16 for 48- and 64-bit colour): with x = k / (n - 1), y = x^(1 - contrast / 10000);
 * with MSE_EDGE_BOOST, y is multiplied by G1^(1 - i / E) on levels i < E, with
 * MSE_LATITUDE_DAMP by G2^((L - i - F - 1) / F) on levels i >= L - F; entry k is
 * trunc((n - 1) * min(max(y, 0), 1) + 0.5). Contrast 0 without the boost flags is the
 * identity, and the bitmap comes back unchanged.
 *
 * \param[in,out] bitmap  8-, 12- or 16-bit grayscale (8-bit palette gray is converted to
 *                        8-bit gray samples), or colour (three components)
 * \param contrast            0 to 10000 (larger values count as 10000)
 * \param edgeLevels          E, 1 to L, or -1 for 3 (read with MSE_EDGE_BOOST)
 * \param edgeCoefficient     G1 in percent, or -1 for 170
 * \param latitudeLevels      F, 1 to L, or -1 for 5 (read with MSE_LATITUDE_DAMP)
 * \param latitudeCoefficient G2 in percent, or -1 for 140
 * \param flags               one MSE_RESAMPLE_ choice, plus MSE_EDGE_BOOST, MSE_LATITUDE_DAMP
 * \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_DATA_ORDER_NOT_SUPPORTED,
 *         ERR_NO_BITMAP, ERR_INVALID_PARAMETER (edgeLevels or latitudeLevels out of range
 *         with their flag, palette data that is not the gray ramp), ERR_NO_MEMORY, or the
 *         status callback's answer.
 *
 * Notes:
 *  1. Signed data is converted to unsigned for the work and back.
 *  2. Progress goes from 0 to 100 percent, 90 of it over the decomposition (each level in
 *     proportion to its area), before any pixel changes: a stop or a failure leaves the
 *     bitmap as it was.
 */
QIMG_API int Q_MultiScaleEnhancementBitmap(BitmapHandle* bitmap, unsigned contrast, int edgeLevels,
                                           int edgeCoefficient, int latitudeLevels, int latitudeCoefficient,
                                           unsigned flags) QIMG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QIMG_GRAY_H */
