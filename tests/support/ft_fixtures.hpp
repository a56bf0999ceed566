// SPDX-License-Identifier: Apache-2.0
//
// Fixtures of the frequency-domain tests: an owned spectrum record, 8-bit gray pictures
// from sample vectors (random, constant, a sine grating) and back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"

namespace qimg::test {

// unique_ptr skips its deleter for a null pointer, so Q_FreeFTArray only ever gets a record.
struct SpectrumDeleter {
    void operator()(FTArray* ft) const { Q_FreeFTArray(ft); }
};
using Spectrum = std::unique_ptr<FTArray, SpectrumDeleter>;

inline Spectrum spectrum_for(BitmapHandle* b) {
    FTArray* ft = nullptr;
    // ASSERT_EQ cannot be used in a function that returns a value; a failure here is recorded and
    // the test goes on.
    EXPECT_EQ(Q_AllocFTArray(b, &ft, FTARRAY_STRUCT_SIZE), SUCCESS);
    return Spectrum(ft);
}

inline std::vector<uint8_t> random_samples(int w, int h, uint64_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> s(static_cast<size_t>(w) * h);
    for (auto& v : s) v = static_cast<uint8_t>(rng.next() & 0xFF);
    return s;
}

// A horizontal sine grating of `period` columns around `mean`, amplitude `amplitude`.
inline std::vector<uint8_t> grating(int w, int h, int period, int mean, int amplitude) {
    std::vector<uint8_t> s(static_cast<size_t>(w) * h);
    // All rows are alike. Period 8, mean 128 and amplitude 100 put 128, 228 and 28 in columns 0, 2
    // and 6; mean plus or minus amplitude must stay within 0..255.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s[size_t(y) * w + x] = static_cast<uint8_t>(
                std::lround(mean + amplitude * std::sin(2 * M_PI * x / period)));
    return s;
}

// A vector shorter than the picture repeats, as fill takes its index modulo the size; it must not
// be empty.
inline void fill_gray(TestBitmap& b, const std::vector<uint8_t>& s) {
    std::vector<uint64_t> v(s.begin(), s.end());
    b.fill(v);
}

inline std::vector<uint8_t> gray_samples(const TestBitmap& b) {
    std::vector<uint8_t> out;
    for (uint64_t v : b.values()) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Returned by pointer because a TestBitmap can be neither copied nor moved.
inline std::unique_ptr<TestBitmap> gray_picture(int w, int h, const std::vector<uint8_t>& s,
                                                int kind = KERNEL_MEMORY_CONVENTIONAL) {
    auto b = std::make_unique<TestBitmap>(Shape{w, h, 8, ORDER_GRAY, kind});
    fill_gray(*b, s);
    return b;
}

// A copy, so it keeps its values when the spectrum is later changed or freed.
inline std::vector<FTComplex> elements(const FTArray& ft) {
    return std::vector<FTComplex>(ft.Data, ft.Data + size_t{ft.Width} * ft.Height);
}

}  // namespace qimg::test
