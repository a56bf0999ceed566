// SPDX-License-Identifier: Apache-2.0
//
// The parts of the rolling-ball background that the tests hold against their plain
// versions: the reduction plan, the ball table and the rolling itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qimg::background {

constexpr int kLanesSlack = 8;

// How a radius is rolled: the image reduced by f = 2^e, a ball of radius r whose table is
// (w + 1) x (w + 1) heights.
struct Plan {
    int e;  // shrink exponent
    int r;  // ball radius on the reduced image
    int w;  // footprint width - 1
};

// The plan of radius 0..5000 with shrink choice 0 (by the radius) or 1..4.
Plan plan_for(unsigned radius, unsigned shrink);

// ball[a * (w + 1) + b] for a, b in 0..w: trunc(sqrt(r^2 - dx^2 - dy^2) + 0.5), or 0 where
// that is not positive, dx = b - w / 2, dy = a - w / 2.
void ball_heights(int32_t* ball, int r, int w);

// A reduced image of sh rows and sw columns (sh, sw >= 2) laid out for rolling: each row
// holds kPad cells left of column 0 and sw + kPad cells from column 0 on; the cells of
// columns outside 1..sw - 1 hold kOutside, so that they never touch the ball.
struct Surface {
    static constexpr int kPad = 8;
    static constexpr int32_t kOutside = 1 << 28;
    int32_t sh = 0, sw = 0;
    size_t stride() const { return static_cast<size_t>(sw) + 2 * kPad; }
    size_t cells() const { return stride() * static_cast<size_t>(sh); }
};

// Rolls the ball under `reduced` (Surface layout) and raises `bg` (the same layout, cleared
// by the caller) to the background: for every ball position, row by row, the height z at
// which the ball touches the surface from below, and the footprint points it lifts. Only
// rows 1..sh - 1 and columns 1..sw - 1 take part. `scratch` holds 3 * (sw + w + kLanesSlack)
// values.
// `row_done(R0)` is called after each row of positions and may stop the rolling by
// answering other than SUCCESS (1), which is then returned.
template <class RowDone>
int roll(const Surface& s, const int32_t* reduced, const int32_t* ball, int w, int32_t largest,
         int32_t* bg, int32_t* scratch, RowDone&& row_done);

// One row of positions, for roll(): exposed for the tests' comparison of the two builds.
void roll_row(const Surface& s, const int32_t* reduced, const int32_t* ball, int w,
              int32_t largest, int32_t r0, int32_t* z, int32_t* bg, int32_t* scratch);

template <class RowDone>
int roll(const Surface& s, const int32_t* reduced, const int32_t* ball, int w, int32_t largest,
         int32_t* bg, int32_t* scratch, RowDone&& row_done) {
    int32_t z = 0;
    for (int32_t r0 = 1; r0 <= s.sh + w - 2; ++r0) {
        roll_row(s, reduced, ball, w, largest, r0, &z, bg, scratch);
        if (int rc = row_done(r0); rc != 1) return rc;
    }
    return 1;
}

}  // namespace qimg::background
