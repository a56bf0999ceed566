// SPDX-License-Identifier: Apache-2.0
//
// FloodPlane: one 8-connected object of non-zero samples, cleared as it is visited so that
// a scan seeding a flood at every non-zero sample visits each object once. The pending points
// live on an explicit stack that grows in blocks; the flood never recurses, whatever the
// object's size or shape.
#include <algorithm>

#include "geometry/slice_parts.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/ObjctInf";
constexpr int64_t kDensePercent = 35;

}  // namespace

FloodStack::~FloodStack() {
    if (points_) MemFree(points_, __LINE__, kModule);
}

bool FloodStack::push(int32_t x, int32_t y) {
    if (used_ == capacity_) {
        const size_t grown = capacity_ + kFloodBlock;
        void* p = MemRealloc(points_, grown * 2 * sizeof(int32_t), __LINE__, kModule);
        if (!p) return false;
        points_ = static_cast<int32_t*>(p);
        capacity_ = grown;
    }
    points_[2 * used_] = x;
    points_[2 * used_ + 1] = y;
    ++used_;
    return true;
}

int FloodPlane(GrayPlane& plane, int32_t x, int32_t y, FloodStack& stack, FloodResult& out) {
    const int32_t w = plane.width(), h = plane.height();
    out = FloodResult{{x, y, x, y}, 0, false};
    uint8_t* seed = plane.row(y) + x;
    if (!*seed) return SUCCESS;
    *seed = 0;
    if (!stack.push(x, y)) return ERR_NO_MEMORY;
    RECT& r = out.rect;
    while (!stack.empty()) {
        int32_t px, py;
        stack.pop(px, py);
        ++out.pixels;
        r.left = std::min(r.left, px);
        r.right = std::max(r.right, px);
        r.top = std::min(r.top, py);
        r.bottom = std::max(r.bottom, py);
        for (int32_t ny = std::max(0, py - 1); ny <= std::min(h - 1, py + 1); ++ny) {
            uint8_t* row = plane.row(ny);
            for (int32_t nx = std::max(0, px - 1); nx <= std::min(w - 1, px + 1); ++nx) {
                if (!row[nx]) continue;
                row[nx] = 0;  // cleared when pushed, so no point is pushed twice
                if (!stack.push(nx, ny)) {
                    while (!stack.empty()) stack.pop(px, py);
                    return ERR_NO_MEMORY;
                }
            }
        }
    }
    const int64_t area = out.area();
    out.dense = area > 0 && out.pixels * 100 / area >= kDensePercent;
    return SUCCESS;
}

}  // namespace qimg
