// SPDX-License-Identifier: Apache-2.0
//
// Header only. The Catmull-Rom cubic (cubic convolution with a = -0.5) that the rotation and
// the resize engines interpolate with: the rotation takes the four weights of one fraction
// per pixel, the resizes evaluate the kernel at any distance for their widened filters.
#pragma once

#include <cmath>

namespace qimg {

// Weights of the four taps at -1, 0, 1 and 2 around a fraction t in [0, 1); they sum to 1.
inline void catmull_rom_weights(double t, double* w) {
    const double t2 = t * t, t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1;
    w[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// The kernel at distance x from a tap: 1 at 0, 0 at the other integers, zero from |x| = 2
// on. The same cubic as the weights above, evaluated in the nested form the resize filters'
// weight tables are defined by (their truncation to 1/1024 depends on it).
inline double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

}  // namespace qimg
