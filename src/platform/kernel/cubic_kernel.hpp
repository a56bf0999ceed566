// SPDX-License-Identifier: Apache-2.0
//
// Header only. The Catmull-Rom cubic (cubic convolution with a = -0.5) that the rotation and
// resize engines interpolate with: the rotation takes the four weights of one fraction per
// pixel, the resize evaluates the kernel at any distance for its widened filters. Both come
// from the one set of weights below.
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

// The kernel at distance x from a tap: the weight of the nearer tap for |x| < 1, of the
// farther one for 1 <= |x| < 2, 0 beyond.
inline double catmull_rom(double x) {
    x = std::fabs(x);
    if (x >= 2) return 0;
    double w[4];
    if (x < 1) {
        catmull_rom_weights(x, w);
        return w[1];
    }
    catmull_rom_weights(x - 1, w);
    return w[0];
}

}  // namespace qimg
