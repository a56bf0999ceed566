// SPDX-License-Identifier: Apache-2.0
//
// A generated flatbed scan: a 24-bit page of slightly noisy white paper with photographs on
// it. Each photograph is a textured rectangle (smooth shading, blotches and grain, levels
// from black to mid gray in three colour components); the page may be turned
// counter-clockwise as viewed by a small angle about its centre (Width / 2, Height / 2), so that
// turning it clockwise by that angle straightens it. Used by the slicing tests and benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "qimg/kernel.h"

namespace qimg::test {

// Mean level of a photograph; its shading and grain reach from black to about 150.
constexpr int kPhotoBase = 35;

struct Photo {
    int left, top, width, height;  // on the straight page
};

struct FlatbedPage {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> pixels;  // rows of BGR

    FlatbedPage(int w, int h, const std::vector<Photo>& photos, double skewDegrees = 0.0, uint32_t seed = 7)
        : width(w), height(h), stride((w * 3 + 3) & ~3), pixels(static_cast<size_t>(stride) * h) {
        uint32_t state = seed * 2654435761u + 1;
        const auto noise = [&state]() {
            state = state * 1664525u + 1013904223u;
            return static_cast<int>((state >> 24) & 0xFF);
        };
        const double a = skewDegrees * 3.14159265358979323846 / 180.0, ca = std::cos(a), sa = std::sin(a);
        const double cx = w / 2.0, cy = h / 2.0;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = pixels.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < w; ++x) {
                // The point of the straight page this pixel shows.
                const double px = x + 0.5 - cx, py = y + 0.5 - cy;
                const double u = px * ca - py * sa + cx, v = px * sa + py * ca + cy;
                int level[3] = {0, 0, 0};
                bool inPhoto = false;
                for (size_t i = 0; i < photos.size() && !inPhoto; ++i) {
                    const Photo& p = photos[i];
                    if (u < p.left || u >= p.left + p.width || v < p.top || v >= p.top + p.height) continue;
                    inPhoto = true;
                    const double s = 45.0 * std::sin((u + 13.0 * i) / 31.0) * std::cos((v - 7.0 * i) / 19.0);
                    const double blotch = 35.0 * std::sin((u + v) / 57.0 + i);
                    for (int k = 0; k < 3; ++k)
                        level[k] = static_cast<int>(kPhotoBase + s + blotch + 12 * k + (noise() - 128) / 4);
                }
                if (!inPhoto) {
                    const int paper = 247 + (noise() - 128) / 40;
                    level[0] = level[1] = level[2] = paper;
                }
                for (int k = 0; k < 3; ++k)
                    row[3 * x + k] = static_cast<uint8_t>(level[k] < 0 ? 0 : level[k] > 255 ? 255 : level[k]);
            }
        }
    }

    // The page as a new bitmap of the memory kind (24 bits, blue first).
    int create(BitmapHandle* b, int memoryKind = KERNEL_MEMORY_CONVENTIONAL) const {
        return KernelCreateBitmap(b, sizeof(BitmapHandle), memoryKind, width, height, 24, ORDER_BGR, nullptr,
                                  TOP_LEFT, pixels.data());
    }
};

}  // namespace qimg::test
