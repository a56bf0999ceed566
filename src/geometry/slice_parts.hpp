// SPDX-License-Identifier: Apache-2.0
//
// The image steps of page slicing, each in its own module:
//
//   BinaryBoxFilter  (box_filter.cpp)   erosion, dilation and majority over an n x n box
//   FloodPlane       (flood_object.cpp) one 8-connected object cleared and measured,
//                    FloodEveryObject every object of a bitmap in turn
//   FindLineInGap    (line_in_gap.cpp)  the strongest near-horizontal or near-vertical line
#pragma once

#include <cstdint>

#include "platform/util/gray_plane.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/kernel/orientation.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Box filter modes.
constexpr int kBoxDilate = 0;
constexpr int kBoxErode = 1;
constexpr int kBoxMajority = 2;

// For every pixel of the region's bounding rectangle (the whole bitmap without a region),
// c = the number of non-zero samples in the n x n window centred on it ((n - 1) / 2 before
// the centre, the rest after it); positions beyond the bitmap's edges count the edge row or
// column again. Dilate: c > 0 sets the sample to 255. Erode: c < n^2 sets it to 0. Majority:
// 0 when c <= n^2 / 2, else 255. Other samples keep their value; only pixels inside the
// region change. Running sums down the columns and along the rows make the cost independent
// of n. One-sample 8-bit rows of a mode-2 row context (8-bit grayscale).
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_PARAMETER (n below 1, mode), ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY
int BinaryBoxFilter(BitmapHandle* bitmap, int n, int mode);

// One object: its bounding rectangle with right and bottom inclusive, its pixel count and
// whether it is dense (pixels x 100 / ((Right - Left) x (Bottom - Top)) >= 35; a rectangle of
// area 0 is not dense).
struct FloodResult {
    RECT rect;
    int64_t pixels;
    bool dense;
    // (Right - Left) x (Bottom - Top), as the density and size rules measure it.
    int64_t area() const { return int64_t{rect.right - rect.left} * (rect.bottom - rect.top); }
};

// The stack of pending points of a flood; grows in blocks of kFloodBlock points.
class FloodStack {
public:
    static constexpr size_t kFloodBlock = 30000;
    FloodStack() = default;
    FloodStack(const FloodStack&) = delete;
    FloodStack& operator=(const FloodStack&) = delete;
    ~FloodStack();
    bool push(int32_t x, int32_t y);
    bool empty() const { return used_ == 0; }
    void pop(int32_t& x, int32_t& y) {
        --used_;
        x = points_[2 * used_];
        y = points_[2 * used_ + 1];
    }
    size_t capacity() const { return capacity_; }

private:
    int32_t* points_ = nullptr;
    size_t used_ = 0, capacity_ = 0;
};

// From the seed (x, y), which must hold a non-zero sample, clears every non-zero sample
// 8-connected to it and measures them. ERR_NO_MEMORY when the stack cannot grow.
int FloodPlane(GrayPlane& plane, int32_t x, int32_t y, FloodStack& stack, FloodResult& out);

// Every object of a bitmap's 8-bit samples: a flood is seeded, row by row, at each non-zero
// sample that earlier floods left, and fn(const FloodResult&) -> int hears each object; an
// answer other than SUCCESS ends the scan and is returned. The objects are cleared (in the
// bitmap's own rows when they are addressable, else in a copy).
template <class Fn>
int FloodEveryObject(BitmapHandle& bitmap, const char* module, Fn&& fn) {
    BitmapDataLock lock(bitmap);
    GrayPlane plane;
    if (int rc = plane.load(bitmap, __LINE__, module); rc != SUCCESS) return rc;
    FloodStack stack;
    for (int32_t y = 0; y < plane.height(); ++y)
        for (int32_t x = 0; x < plane.width(); ++x) {
            if (!plane.row(y)[x]) continue;
            FloodResult o{};
            if (int rc = FloodPlane(plane, x, y, stack, o); rc != SUCCESS) return rc;
            if (int rc = fn(static_cast<const FloodResult&>(o)); rc != SUCCESS) return rc;
        }
    return SUCCESS;
}

// The strongest straight line across the region's bounding rectangle (the whole bitmap
// without a region) of the non-zero samples: a Hough accumulator over the angles 91, 90 and
// 89 degrees and positions 1 .. D (D the rectangle's diagonal, truncated), where a sample at
// column c and row r of the rectangle votes for trunc(sin a * r + cos a * c) (near-horizontal
// lines) or trunc(cos a * r + sin a * c) (vertical); the last bin of the most votes wins.
// *offset = trunc(position / sin a) (a row, or a column for vertical lines) and *found = 1;
// with no votes at all there is no line: *found = 0 and *offset = 0. One-sample rows of 8 or
// 16 bits.
// \return SUCCESS, ERR_POINTER_NULL, ERR_WRONG_STRUCT_SIZE, ERR_NO_BITMAP,
//         ERR_INVALID_BITS_PER_PIXEL, ERR_NO_MEMORY
int FindLineInGap(BitmapHandle* gap, bool vertical, int32_t* offset, int* found);

}  // namespace qimg
