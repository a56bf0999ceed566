// SPDX-License-Identifier: Apache-2.0
#include "platform/kernel/fixed_trig.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace qimg {
namespace {



// round(16384 sin(i / 100 degrees)) for i = 0 ... 9000.
const std::array<int32_t, 9001>& sine_table() {
    // Filled once, on the first call; later calls read the same table. Entry 9000 is included so
    // that folded angles can land exactly on 90 degrees.
    static const std::array<int32_t, 9001> table = [] {
        std::array<int32_t, 9001> t{};
        for (int i = 0; i <= 9000; ++i) t[i] = static_cast<int32_t>(std::lround(kFixedOne * std::sin(i * std::numbers::pi / 18000.0)));
        return t;
    }();
    return table;
}

}  // namespace

// Folds each quadrant back onto the first: 27000 takes the third branch and gives -s[9000] =
// -16384.
int32_t FixedSin(int32_t a) {
    const auto& s = sine_table();
    if (a <= 9000) return s[a];
    if (a <= 18000) return s[18000 - a];
    if (a <= 27000) return -s[a - 18000];
    return -s[36000 - a];
}

// Reads the sine table from its far end, so 12000 gives -s[3000] = -8192.
int32_t FixedCos(int32_t a) {
    const auto& s = sine_table();
    if (a <= 9000) return s[9000 - a];
    if (a <= 18000) return -s[a - 9000];
    if (a <= 27000) return -s[27000 - a];
    return s[a - 27000];
}

}  // namespace qimg
