// SPDX-License-Identifier: Apache-2.0
//
// The Catmull-Rom cubic (a = -0.5), header only: the one definition that the kernel's resize
// and the library's kernel-filter resize evaluate.
#pragma once

#include <cmath>

namespace qimg {

// Catmull-Rom kernel at distance x from the centre: 1 at 0, 0 at the other integers, zero
// from |x| = 2 on.
inline double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

}  // namespace qimg
