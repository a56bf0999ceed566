// SPDX-License-Identifier: Apache-2.0
//
// The row kernels of the halftones, each with the plain build the tests compare it with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qimg {

// out bit x (from the most significant bit of each byte) is set when gray[x] > threshold[x];
// the bits after the last pixel of the last byte are clear. Picks the vector build when it
// may run.
void PackGreater(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width);
void PackGreaterPlain(const uint8_t* gray, const uint8_t* threshold, uint8_t* out, int32_t width);

// The screen coordinates of the halftone screens: an integer part and a fraction in units of
// 1/16384, the fraction kept within -16383 ... 16383 after every step.
struct ScreenCoord {
    int32_t whole = 0;
    int32_t fraction = 0;
    void add(int32_t step) {
        fraction += step;
        if (fraction < -16383) {
            fraction += 16384;
            --whole;
        } else if (fraction > 16383) {
            fraction -= 16384;
            ++whole;
        }
    }
};

// The screen thresholds of one row whose first pixel sits at (u, v), stepping (c, s) per
// pixel: threshold[x] = screen[v & 7][u & 7] with u and v as ScreenCoord::add would step
// them, their whole parts worked out in closed form eight pixels at a time. When both steps
// are whole pixels the row repeats every 8 pixels and only its first 8 are stepped. Picks
// the vector build when it may run.
void ScreenRow(const uint8_t (*screen)[8], ScreenCoord u, ScreenCoord v, int32_t c, int32_t s,
               uint8_t* threshold, int32_t width);

}  // namespace qimg
