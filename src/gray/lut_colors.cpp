// SPDX-License-Identifier: Apache-2.0
//
// Q_CountLUTColors: the stretch of a display table between its flat ends.
#include <cstdint>

#include "frame/frame.hpp"

namespace qimg {
namespace {

bool same_colour(const DisplayEntry& a, const DisplayEntry& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

// Looks for the first and the last pair of neighbours that differ in colour and reports the
// stretch from one to the other, including equal entries in between. In signed mode firstIndex
// receives a value, which can be negative, not a table index.
extern "C" QIMG_API int Q_CountLUTColors(const DisplayEntry* lut, unsigned lutLength,
                                         unsigned* colorCount, int* firstIndex, int mode) noexcept {
    // An empty table has to be refused here, since changes() takes a remainder by n.
    if (!firstIndex || !colorCount || !lut || lutLength == 0) return ERR_INVALID_PARAMETER;
    if (mode != COUNTLUT_UNSIGNED && mode != COUNTLUT_SIGNED) return ERR_INVALID_PARAMETER;
    const int64_t n = lutLength;
    int64_t count = 1, first = 0;
    // The remainder makes entry 0 the neighbour of the last entry; only signed mode asks for that
    // pair.
    auto changes = [&](int64_t i) { return !same_colour(lut[i], lut[(i + 1) % n]); };
    if (n == 1) {
        count = 1;
        first = 0;
    } else if (mode == COUNTLUT_UNSIGNED) {
        int64_t f = -1, l = -1;
        for (int64_t i = 0; i < n - 1; ++i) {
            if (!changes(i)) continue;
            if (f < 0) f = i;
            l = i + 1;
        }
        if (f < 0) {
            count = 1;
            first = n - 1;
        } else {
            // Colours A A B C C differ at i = 1 and i = 2, so f = 1, l = 3 and the count is 3: one
            // entry of each flat end belongs to the stretch.
            count = l - f + 1;
            first = f;
        }
    } else {
        // Value order: the upper half (negative values) first, across the wrap, then the rest.
        auto value = [n](int64_t i) { return i >= n / 2 ? i - n : i; };
        bool found = false;
        int64_t last = 0;
        // The first hit fixes first and each later one moves last, so the calls must come in
        // rising value order.
        auto change_at = [&](int64_t i, bool wrap) {
            if (!found) {
                found = true;
                first = wrap ? -1 : value(i);
                last = wrap ? 0 : first + 1;
            } else {
                last = wrap ? 0 : value(i + 1);
            }
        };
        // With n = 8 the pairs run 4 to 6, then 7 with 0, then 0 to 2. Changes at 6 and 0 give
        // first = -2, last = 1 and a count of 4.
        for (int64_t i = n / 2; i <= n - 2; ++i)
            if (changes(i)) change_at(i, false);
        if (changes(n - 1)) change_at(n - 1, true);
        for (int64_t i = 0; i <= (n - 1) / 2 - 1; ++i)
            if (changes(i)) change_at(i, false);
        if (found) {
            count = last - first + 1;
        } else {
            count = 1;
            first = 0;
        }
    }
    *colorCount = static_cast<unsigned>(count);
    *firstIndex = static_cast<int>(first);
    return SUCCESS;
}
