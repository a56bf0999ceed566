// SPDX-License-Identifier: Apache-2.0
//
// 1-bit pictures from ASCII art: "#" black, "." white, one string per stored row. The
// palette order and the memory kind are parameters, so one test runs on every combination;
// pictures are read back as ASCII through the palette, so the expectations do not depend on
// the order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/row_bits.hpp"
#include "support/fixtures.hpp"
#include "support/printers.hpp"

namespace qimg::test {

using Picture = std::vector<std::string>;

enum class Palette { ZeroIsBlack, ZeroIsWhite };

struct BinaryKind {
    Palette palette;
    int memoryKind;
};

inline std::string kind_name(const BinaryKind& k) {
    return std::string(k.palette == Palette::ZeroIsBlack ? "BlackFirst" : "WhiteFirst") +
           (k.memoryKind == KERNEL_MEMORY_CONVENTIONAL ? "Direct" : "RowsOnly");
}

// Every palette order with every memory kind, for INSTANTIATE_TEST_SUITE_P.
inline auto all_binary_kinds() {
    return testing::Values(BinaryKind{Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL},
                           BinaryKind{Palette::ZeroIsBlack, KERNEL_MEMORY_ROWS_ONLY},
                           BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL},
                           BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY});
}

// A 1-bit TestBitmap holding the picture.
inline void make_picture(TestBitmap& b, const Picture& rows, const BinaryKind& kind, int viewPerspective = TOP_LEFT) {
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows.at(0).size());
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    const RGBQUAD palette[2] = {kind.palette == Palette::ZeroIsBlack ? black : white,
                                kind.palette == Palette::ZeroIsBlack ? white : black};
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), kind.memoryKind, w, h, 1, ORDER_BGR, palette,
                                 viewPerspective, nullptr),
              SUCCESS);
    const uint64_t blackBit = kind.palette == Palette::ZeroIsBlack ? 0 : 1;
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(static_cast<int>(rows[y].size()), w) << "row " << y;
        for (int x = 0; x < w; ++x) b.set(x, y, rows[y][x] == '#' ? blackBit : blackBit ^ 1);
    }
}

// The bitmap as ASCII, black read through its palette.
inline Picture picture_of(const TestBitmap& b) {
    const BitmapHandle& r = *const_cast<TestBitmap&>(b).get();
    const uint64_t blackBit = r.Palette[0].rgbRed == 0 ? 0 : 1;
    Picture out;
    for (int y = 0; y < r.Height; ++y) {
        std::string row;
        for (int x = 0; x < r.Width; ++x) row += b.at(x, y) == blackBit ? '#' : '.';
        out.push_back(row);
    }
    return out;
}

// A record copy of a 1-bit bitmap (sharing its pixels) with a palette of its own, for tests
// that spoil fields of the record.
struct RecordCopy {
    BitmapHandle h;
    RGBQUAD palette[2];
    explicit RecordCopy(const BitmapHandle& b) : h(b), palette{b.Palette[0], b.Palette[1]} { h.Palette = palette; }
    RecordCopy(const RecordCopy&) = delete;
    RecordCopy& operator=(const RecordCopy&) = delete;
};

// A picture of w x h white pixels.
inline Picture blank(int w, int h) { return Picture(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.')); }

// Blackens columns x1..x2 of rows y1..y2 (inclusive).
inline void draw(Picture& p, int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) p.at(static_cast<size_t>(y)).at(static_cast<size_t>(x)) = '#';
}

// '#' where `before` is black and `after` white.
inline Picture removed(const Picture& before, const Picture& after) {
    Picture out = before;
    for (size_t y = 0; y < before.size(); ++y)
        for (size_t x = 0; x < before[y].size(); ++x) out[y][x] = before[y][x] == '#' && after[y][x] == '.' ? '#' : '.';
    return out;
}

// '#' for the pixels of a region object over a w x h picture.
inline Picture region_picture(HRGN region, int w, int h) {
    Picture out = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (PtInRegion(region, x, y)) out[y][x] = '#';
    return out;
}

// '#' for the pixels inside a bitmap's attached region.
inline Picture region_picture(const BitmapHandle& b) {
    Picture out = blank(b.Width, b.Height);
    for (int y = 0; y < b.Height; ++y)
        for (int x = 0; x < b.Width; ++x)
            if (IsPointInBitmapRegion(&b, y, x)) out[y][x] = '#';
    return out;
}

inline std::string show(const Picture& p) {
    std::string s = "\n";
    for (const auto& row : p) s += row + "\n";
    return s;
}

}  // namespace qimg::test
