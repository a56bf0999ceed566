// SPDX-License-Identifier: Apache-2.0
//
// Bitmaps for tests, built in code. A TestBitmap owns its record and frees it on every path;
// pixels are read and written as raw stored values through the kernel's row access, so the
// same helpers serve both memory kinds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/kernel/pixels.hpp"
#include "qimg/kernel.h"
#include "support/printers.hpp"

namespace qimg::test {

struct Shape {
    int width;
    int height;
    int bitsPerPixel;
    int order = ORDER_GRAY;
    int memoryKind = KERNEL_MEMORY_CONVENTIONAL;
};

class TestBitmap {
public:
    TestBitmap() { record_.StructSize = sizeof(BitmapHandle); }
    explicit TestBitmap(const Shape& s) {
        int rc = KernelCreateBitmap(&record_, sizeof(BitmapHandle), s.memoryKind, s.width, s.height,
                                    s.bitsPerPixel, s.order, nullptr, TOP_LEFT, nullptr);
        EXPECT_EQ(rc, SUCCESS) << "creating " << s.width << "x" << s.height << "x" << s.bitsPerPixel;
    }
    ~TestBitmap() {
        if (record_.StructSize == sizeof(BitmapHandle)) FreeBitmap(&record_);
    }
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;

    BitmapHandle* get() { return &record_; }
    BitmapHandle* operator->() { return &record_; }
    BitmapHandle& operator*() { return record_; }

    uint64_t at(int x, int y) const {
        std::vector<uint8_t> row(static_cast<size_t>(record_.BytesPerLine) + 8);
        GetBitmapRow(&record_, row.data(), y, static_cast<uint32_t>(record_.BytesPerLine));
        return load_pixel(row.data(), x, record_.BitsPerPixel);
    }
    void set(int x, int y, uint64_t v) {
        std::vector<uint8_t> row(static_cast<size_t>(record_.BytesPerLine) + 8);
        GetBitmapRow(&record_, row.data(), y, static_cast<uint32_t>(record_.BytesPerLine));
        store_pixel(row.data(), x, record_.BitsPerPixel, v);
        PutBitmapRow(&record_, row.data(), y, static_cast<uint32_t>(record_.BytesPerLine));
    }
    // Raw values row after row.
    std::vector<uint64_t> values() const {
        std::vector<uint64_t> out;
        for (int y = 0; y < record_.Height; ++y)
            for (int x = 0; x < record_.Width; ++x) out.push_back(at(x, y));
        return out;
    }
    void fill(const std::vector<uint64_t>& v) {
        size_t i = 0;
        for (int y = 0; y < record_.Height; ++y)
            for (int x = 0; x < record_.Width; ++x) set(x, y, v[i++ % v.size()]);
    }
    // Stored bytes of every row, padding included.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(static_cast<size_t>(record_.BytesPerLine) * record_.Height);
        for (int y = 0; y < record_.Height; ++y)
            GetBitmapRow(&record_, out.data() + static_cast<size_t>(y) * record_.BytesPerLine, y,
                         static_cast<uint32_t>(record_.BytesPerLine));
        return out;
    }

private:
    BitmapHandle record_{};
};

// Tests that run on both pixel memory kinds: a TEST_P fixture derived from MemoryKindTest,
// instantiated with QIMG_MEMORY_KINDS(Fixture).
class MemoryKindTest : public testing::TestWithParam<int> {
protected:
    Shape shape(int w, int h, int bits, int order = ORDER_GRAY) const {
        return {w, h, bits, order, GetParam()};
    }
};

inline std::string memory_kind_name(const testing::TestParamInfo<int>& info) {
    return info.param == KERNEL_MEMORY_CONVENTIONAL ? "Direct" : "RowsOnly";
}

#define QIMG_MEMORY_KINDS(Fixture)                                                                 \
    INSTANTIATE_TEST_SUITE_P(MemoryKinds, Fixture,                                                 \
                             testing::Values(KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY), \
                             ::qimg::test::memory_kind_name)

// Values v0, v0 + step, ... wrapped to `bits` bits, row after row.
std::vector<uint64_t> ramp(int count, int64_t first, int64_t step, int bits);

// Two's complement pattern of a signed value in `bits` bits.
inline uint64_t twos(int64_t v, int bits) { return static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1); }

// Attaches the union of rectangles (stored coordinates) as the bitmap's region.
void attach_rects(BitmapHandle* bitmap, std::initializer_list<RECT> rects);

// A deterministic generator for seeded random cases.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    int uniform(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }

private:
    uint64_t s_;
};

// The bounds of the attached region (the whole bitmap without one); an empty rectangle
// when the record is refused.
inline RECT region_bounds(const BitmapHandle* b) {
    RECT r{0, 0, 0, 0};
    GetBitmapRegionBounds(b, 0, &r);
    return r;
}

}  // namespace qimg::test
