/* SPDX-License-Identifier: Apache-2.0
 *
 * A C program built against the installed package: it creates a 16-bit grayscale bitmap
 * through the public API and runs the value-range and signed-data exports on it. */
#include <stdio.h>
#include <string.h>

#include <qimg/kernel.h>
#include <qimg/qimg.h>

/* A failed condition prints its own text and line number to stderr and makes main return 1, so a
   later check can count on the bitmap state the earlier ones left behind. */
#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) {                                                  \
            fprintf(stderr, "consumer: %s failed (line %d)\n", #cond, __LINE__); \
            return 1;                                                   \
        }                                                               \
    } while (0)

int main(void) {
    enum { W = 64, H = 32 };
    unsigned short pixels[W * H];
    BitmapHandle bitmap, copy;
    int lo = -1, hi = -1, shift = 0;
    /* Samples run 0, 16, .. 4080 and then repeat, so the lowest bit in use is 4 (16) and the
       highest is 11 (4080 = 0xFF0). */
    for (int i = 0; i < W * H; ++i) pixels[i] = (unsigned short)(16 * (i % 256));

    memset(&bitmap, 0, sizeof bitmap);
    memset(&copy, 0, sizeof copy);
    CHECK(KernelCreateBitmap(&bitmap, sizeof bitmap, KERNEL_MEMORY_CONVENTIONAL, W, H, 16,
                             ORDER_GRAY, NULL, TOP_LEFT, pixels) == SUCCESS);
    CHECK(Q_GetMinMaxVal(&bitmap, &lo, &hi) == SUCCESS && lo == 0 && hi == 4080);
    CHECK(Q_GetMinMaxBits(&bitmap, &lo, &hi) == SUCCESS && lo == 4 && hi == 11);
    CHECK(Q_ShiftZeroToNegative(&bitmap, 2048, 0, 0, 0, 0) == SUCCESS);
    CHECK((bitmap.Flags & BITMAP_SIGNED) != 0);
    /* Taking 2048 off moves 0 .. 4080 to -2048 .. 2032; the next call undoes this and reports the
       2048 it had to add. */
    CHECK(Q_GetMinMaxVal(&bitmap, &lo, &hi) == SUCCESS && lo == -2048 && hi == 2032);
    CHECK(Q_ShiftMinimumToZero(&bitmap, &shift) == SUCCESS && shift == 2048);
    CHECK(Q_ConvertBitmapUnsignedToSigned(&bitmap, CONVERT_NOTIFY) == SUCCESS);
    CHECK(Q_ConvertBitmapSignedToUnsigned(&bitmap, CONVERT_NOTIFY) == SUCCESS);
    /* Bits 4 to 11 become the low eight bits of the copy, so 4080 gives 4080 >> 4 = 255. This
       needs the steps above to have brought the samples back to 0 .. 4080. */
    CHECK(Q_ShiftBitmapData(&copy, &bitmap, 4, 11, 0, 0) == SUCCESS);
    CHECK(Q_GetMinMaxVal(&copy, &lo, &hi) == SUCCESS && lo == 0 && hi == 255);
    CHECK(Q_GetMinMaxVal(NULL, &lo, &hi) != SUCCESS);
    FreeBitmap(&copy);
    FreeBitmap(&bitmap);
    puts("consumer: ok");
    return 0;
}
