// SPDX-License-Identifier: Apache-2.0
//
// Large 1-bit pages drawn straight into their rows (discs, boxes), for tests whose pictures
// are too big for ASCII art. Black is drawn through the palette order of the BinaryKind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/binary_fixtures.hpp"
#include "support/sweep.hpp"
#include "qimg/objects.h"

namespace qimg::test {

class PageCanvas {
public:
    PageCanvas(int w, int h) : w_(w), h_(h), bpl_(((w + 31) / 32) * 4), rows_(static_cast<size_t>(bpl_) * h, 0) {}
    void set(int x, int y) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        rows_[static_cast<size_t>(y) * bpl_ + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    void clear(int x, int y) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        rows_[static_cast<size_t>(y) * bpl_ + x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
    }
    // A solid disc of the given diameter whose box starts at (x, y).
    void disc(int x, int y, int diameter) {
        const double r = diameter / 2.0;
        for (int j = 0; j < diameter; ++j)
            for (int i = 0; i < diameter; ++i) {
                const double dx = i + 0.5 - r, dy = j + 0.5 - r;
                if (dx * dx + dy * dy <= r * r) set(x + i, y + j);
            }
    }
    void box(int x, int y, int w, int h) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) set(x + i, y + j);
    }
    void unbox(int x, int y, int w, int h) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) clear(x + i, y + j);
    }
    bool black(int x, int y) const { return rows_[static_cast<size_t>(y) * bpl_ + x / 8] & (0x80u >> (x % 8)); }

    // The page as a bitmap of the kind (1 in the canvas is black).
    void make(TestBitmap& b, const BinaryKind& kind, int viewPerspective = TOP_LEFT) const {
        const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
        const bool zeroBlack = kind.palette == Palette::ZeroIsBlack;
        const RGBQUAD palette[2] = {zeroBlack ? black : white, zeroBlack ? white : black};
        std::vector<uint8_t> data = rows_;
        if (zeroBlack)
            for (auto& v : data) v = static_cast<uint8_t>(~v);
        ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), kind.memoryKind, w_, h_, 1, ORDER_BGR, palette,
                                     viewPerspective, data.data()),
                  SUCCESS);
    }
    // Black pixels of a bitmap of either palette order inside [x, x + w) x [y, y + h).
    static int black_in(const TestBitmap& b, int x, int y, int w, int h) {
        const BitmapHandle& r = *const_cast<TestBitmap&>(b).get();
        const int blackBit = r.Palette[0].rgbRed == 0 ? 0 : 1;
        std::vector<uint8_t> row(static_cast<size_t>(r.BytesPerLine));
        int n = 0;
        for (int j = y; j < y + h; ++j) {
            GetBitmapRow(&r, row.data(), j, static_cast<uint32_t>(r.BytesPerLine));
            for (int i = x; i < x + w; ++i) n += ((row[i / 8] >> (7 - i % 8)) & 1) == blackBit ? 1 : 0;
        }
        return n;
    }

private:
    int w_, h_, bpl_;
    std::vector<uint8_t> rows_;
};

struct Seen {
    RECT bounds;
    int white, black;
};

// Records every object offered to an ObjectCallback (deleting the regions it is given); answers `answer` (or stops at object `stopAt`).
struct Recorder {
    int answer = 1;
    int stopAt = 0;
    bool deleteRegions = true;
    std::vector<Seen> seen;
    std::vector<int> regionPixels;
    static int callback(HRGN region, const RECT* bounds, int white, int black, void* user) {
        auto* r = static_cast<Recorder*>(user);
        r->seen.push_back({*bounds, white, black});
        if (region) {
            int pixels = 0;
            for (int y = bounds->top; y < bounds->bottom; ++y)
                for (int x = bounds->left; x < bounds->right; ++x) pixels += PtInRegion(region, x, y) ? 1 : 0;
            r->regionPixels.push_back(pixels);
            DeleteObject(region);
        }
        if (r->stopAt && static_cast<int>(r->seen.size()) == r->stopAt) return kStopCode;
        return r->answer;
    }
};

}  // namespace qimg::test
