// SPDX-License-Identifier: Apache-2.0
//
// FindLineInGap: a small Hough transform for the outline of a picture in the gap beside it.
// Only lines within a degree of the gap's direction matter, so only the angles 91, 90 and 89
// degrees are accumulated; each non-zero sample votes once per angle.
#include <cmath>
#include <cstring>
#include <numbers>

#include "geometry/slice_parts.hpp"
#include "platform/util/row_context.hpp"

namespace qimg {
namespace {

// Reads the bitmap row by row within the row context's bounds and counts, for each angle, how many
// non-zero samples share a whole-pixel distance from the bounds' corner. The fullest bin becomes
// the line, and dividing its distance by the sine gives the row where it meets the first column,
// or the column where it meets the first row when vertical.
constexpr char kModule[] = "Common/HoughLine";
constexpr int kAngles = 3;
constexpr double kFirstAngle = 91.0;  // degrees, then one degree less per angle

}  // namespace

int FindLineInGap(BitmapHandle* gap, bool vertical, int32_t* offset, int* found) {
    // Checked before the bitmap so that both outputs can be zeroed and any later failure leaves
    // them at zero.
    if (!offset || !found) return ERR_POINTER_NULL;
    *offset = 0;
    *found = 0;
    if (int rc = check_pixels(gap); rc != SUCCESS) return rc;
    RowContextGuard context;
    if (int rc = context.begin(gap, kRowModeSamples); rc != SUCCESS) return rc;
    if (RowContextSamplesPerPixel(context.get()) != 1) return ERR_INVALID_BITS_PER_PIXEL;
    const bool wide = RowContextSampleBits(context.get()) == 16;
    auto row = WorkBuffer<uint8_t>::adopt(static_cast<uint8_t*>(RowContextAllocRow(context.get())),
                                          static_cast<size_t>(RowContextBufferSize(context.get())), kModule);
    if (!row) return ERR_NO_MEMORY;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    RECT bounds{};
    RowContextBounds(context.get(), &bounds);
    const int64_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) return SUCCESS;
    // No sample lies farther from the corner than the diagonal, so truncated distances stay within
    // -d .. d. A 30 x 40 gap gives d = 50 and 101 bins per angle.
    const int64_t d = static_cast<int64_t>(std::sqrt(static_cast<double>(width * width + height * height)));
    const size_t bins = static_cast<size_t>(2 * d + 1);
    WorkBuffer<int64_t> votes(bins * kAngles, __LINE__, kModule);
    if (!votes) return ERR_NO_MEMORY;
    std::memset(votes.get(), 0, bins * kAngles * sizeof(int64_t));
    double sine[kAngles], cosine[kAngles];
    for (int i = 0; i < kAngles; ++i) {
        const double a = (kFirstAngle - i) * std::numbers::pi / 180.0;
        sine[i] = std::sin(a);
        cosine[i] = std::cos(a);
    }

    for (int64_t r = 0; r < height; ++r) {
        if (int rc = RowContextGetRow(context.get(), row.get(), static_cast<int>(bounds.top + r), nullptr, nullptr);
            rc != SUCCESS)
            return rc;
        const uint8_t* bytes = row.get();
        const auto* words = reinterpret_cast<const uint16_t*>(row.get());
        for (int64_t c = 0; c < width; ++c) {
            // The row buffer is indexed by bitmap column, while the votes use c and r counted from
            // the bounds.
            const int64_t x = bounds.left + c;
            if (wide ? words[x] == 0 : bytes[x] == 0) continue;
            for (int i = 0; i < kAngles; ++i) {
                // For r = 10 and c = 20 in a horizontal search, the distances are about 9.65, 10
                // and 10.35, so the votes go to positions 9, 10 and 10.
                const double p = vertical ? cosine[i] * static_cast<double>(r) + sine[i] * static_cast<double>(c)
                                          : sine[i] * static_cast<double>(r) + cosine[i] * static_cast<double>(c);
                ++votes[static_cast<size_t>(i) * bins + static_cast<size_t>(static_cast<int64_t>(p) + d)];
            }
        }
    }

    // The peak among positions 1 .. D; the later bin wins a tie.
    int64_t best = 0;
    int bestAngle = -1;
    int64_t bestPosition = 0;
    for (int i = 0; i < kAngles; ++i)
        for (int64_t p = d + 1; p <= 2 * d; ++p) {
            const int64_t v = votes[static_cast<size_t>(i) * bins + static_cast<size_t>(p)];
            // Since best starts at 0, v > 0 keeps empty bins from winning through the >= test.
            // Equal peaks at 90 and 89 degrees go to 89, which is scanned last.
            if (v > 0 && v >= best) best = v, bestAngle = i, bestPosition = p - d;
        }
    if (bestAngle < 0) return SUCCESS;
    *offset = static_cast<int32_t>(static_cast<double>(bestPosition) / sine[bestAngle]);
    *found = 1;
    return SUCCESS;
}

}  // namespace qimg
