// SPDX-License-Identifier: Apache-2.0
//
// Size arithmetic that cannot overflow silently: every product of image dimensions goes
// through these, never a raw w * h * bpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace qimg {

template <class T = size_t>
constexpr std::optional<T> checked_mul(T a, T b) {
    T r{};
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <class T = size_t>
constexpr std::optional<T> checked_mul(T a, T b, T c) {
    auto ab = checked_mul<T>(a, b);
    if (!ab) return std::nullopt;
    return checked_mul<T>(*ab, c);
}

template <class T = size_t>
constexpr std::optional<T> checked_add(T a, T b) {
    T r{};
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Bytes of a stored row of `width` pixels, padded to 4 bytes; nullopt when it does not fit
// an int32.
constexpr std::optional<int32_t> stored_row_bytes(int32_t width, int32_t bitsPerPixel) {
    if (width < 1 || bitsPerPixel < 1) return std::nullopt;
    auto bits = checked_mul<int64_t>(width, bitsPerPixel);
    if (!bits || *bits > (int64_t{std::numeric_limits<int32_t>::max()} - 31) * 8)
        return std::nullopt;
    int64_t bytes = (*bits + 31) / 32 * 4;
    if (bytes > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(bytes);
}

}  // namespace qimg
