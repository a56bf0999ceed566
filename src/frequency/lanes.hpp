// SPDX-License-Identifier: Apache-2.0
//
// Header only: the vector view of a block of kLanes lines (transform.hpp) that the line
// transforms and the transfers between blocks and the spectrum record share. Lanes holds
// one double of each line; Value is one position of a block, kLanes real parts and kLanes
// imaginary parts. Everything here is QIMG_SIMD_INLINE, built into each kernel body that
// uses it (the AVX2 build and the baseline), so no vector crosses a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frequency/transform.hpp"
#include "platform/util/simd.hpp"

// The helpers pass 32-byte vectors by value; they are always inlined, so no call ever
// crosses the two ABIs.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qimg::frequency::lanes {

// kLanes doubles; loads and stores need no more than the alignment of a double.
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double)), aligned(8)));
static_assert(sizeof(Lanes) == kLanes * sizeof(double));
// One complex element (real, imaginary), as the record stores it.
typedef double Pair __attribute__((vector_size(2 * sizeof(double)), aligned(8)));
// Comparison results of Lanes.
typedef int64_t Mask __attribute__((vector_size(kLanes * sizeof(int64_t)), aligned(8)));

QIMG_SIMD_INLINE Lanes load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QIMG_SIMD_INLINE void store(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }
QIMG_SIMD_INLINE Pair load_pair(const void* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QIMG_SIMD_INLINE void store_pair(void* p, Pair v) { std::memcpy(p, &v, sizeof v); }

struct Value {
    Lanes re, im;
};
QIMG_SIMD_INLINE Value load_at(const double* block, int32_t i) {
    const double* p = block + size_t{2} * kLanes * i;
    return {load(p), load(p + kLanes)};
}
QIMG_SIMD_INLINE void store_at(double* block, int32_t i, const Value& v) {
    double* p = block + size_t{2} * kLanes * i;
    store(p, v.re);
    store(p + kLanes, v.im);
}

static_assert(kLanes == 4, "the transposes below take four elements");

// Four complex elements, one of each line, as a position: (re0 im0), (re1 im1), ... become
// (re0 re1 re2 re3), (im0 im1 im2 im3).
QIMG_SIMD_INLINE Value from_pairs(Pair e0, Pair e1, Pair e2, Pair e3) {
    const Lanes a = __builtin_shufflevector(e0, e2, 0, 1, 2, 3);  // re0 im0 re2 im2
    const Lanes b = __builtin_shufflevector(e1, e3, 0, 1, 2, 3);  // re1 im1 re3 im3
    return {__builtin_shufflevector(a, b, 0, 4, 2, 6), __builtin_shufflevector(a, b, 1, 5, 3, 7)};
}

// Four neighbouring complex elements of the record (8 doubles from p) as a position.
QIMG_SIMD_INLINE Value from_run(const double* p) {
    const Lanes a = load(p), b = load(p + 4);  // re0 im0 re1 im1, re2 im2 re3 im3
    return {__builtin_shufflevector(a, b, 0, 2, 4, 6), __builtin_shufflevector(a, b, 1, 3, 5, 7)};
}

// A position back as four neighbouring complex elements (8 doubles at p).
QIMG_SIMD_INLINE void to_run(double* p, const Value& v) {
    store(p, __builtin_shufflevector(v.re, v.im, 0, 4, 1, 5));
    store(p + 4, __builtin_shufflevector(v.re, v.im, 2, 6, 3, 7));
}

// Element `lane` of a position as a pair.
QIMG_SIMD_INLINE Pair lane_pair(const Value& v, int lane) { return Pair{v.re[lane], v.im[lane]}; }

}  // namespace qimg::frequency::lanes
