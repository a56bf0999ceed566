// SPDX-License-Identifier: Apache-2.0
//
// The line transforms of the Fourier exports, on blocks of lines that are transformed
// together.
//
// A block holds kLanes lines of n complex values, position after position: position i is
// kLanes real parts followed by kLanes imaginary parts (block + 2 * kLanes * i). Every
// butterfly then applies one twiddle to kLanes lines at once, which makes the arithmetic
// plain vector code, and a pass over the columns of a spectrum reads kLanes neighbouring
// columns at a time (one cache line) instead of gathering a single column.
//
// The fast transform is radix 2, decimation in time, on twiddle tables cos(2 pi j / n) and
// sin(2 pi j / n) whose 2 pi is 2 x 3.1415926535: its results are those of the textbook
// loop (bit-reversed order, then stages len = 2, 4, ..., n with t = w x a[q], a[q] = a[p] - t,
// a[p] = a[p] + t) bit for bit. Two stages are fused into one sweep over the block (the four
// values a radix-4 butterfly touches go through both stages' butterflies in the same
// order), which halves the passes over memory without changing an operation.
//
// The direct transform sums a[n] x (cos, -+sin)[(n k) mod m] over n in increasing order for
// each output k, kLanes lines at a time, with the same tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/memory.hpp"

namespace qimg::frequency {

inline constexpr char kModule[] = "Common/FFT";
// The value of 2 pi the tables are built with.
inline constexpr double kTwoPi = 2.0 * 3.1415926535;
// Lines per block.
inline constexpr int kLanes = 4;
// Blocks of columns gathered together: neighbouring columns share cache lines, and a wider
// run of each row is read while it is at hand.
inline constexpr int kColumnBlocks = 4;

// cos(2 pi j / n) and sin(2 pi j / n) for j = 0 .. n - 1.
struct Twiddles {
    WorkBuffer<double> cos;
    WorkBuffer<double> sin;
    int32_t n = 0;
    int make(int32_t length);
};

// Doubles in a block of n positions.
inline size_t block_doubles(int32_t n) { return size_t{2} * kLanes * static_cast<size_t>(n); }

// Position i of a block.
inline double* re_at(double* block, int32_t i) { return block + size_t{2} * kLanes * i; }
inline double* im_at(double* block, int32_t i) { return block + size_t{2} * kLanes * i + kLanes; }
inline const double* re_at(const double* block, int32_t i) { return block + size_t{2} * kLanes * i; }
inline const double* im_at(const double* block, int32_t i) { return block + size_t{2} * kLanes * i + kLanes; }

// rev[i] = i with its log2(n) bits reversed (n a power of two).
void bit_reverse_table(int32_t n, int32_t* rev);

// The fast transform of the kLanes lines of a block whose positions are in bit-reversed
// order already; forward uses (cos, -sin), inverse (cos, +sin).
void fft_block(double* block, int32_t n, const Twiddles& t, bool inverse);

// Which indices of an axis a direct transform sums over or computes: Start..End inclusive
// (inside) or everything else (outside).
struct Band {
    int32_t start = 0;
    int32_t end = 0;
    bool inside = true;
    bool contains(int32_t k) const { return (k >= start && k <= end) == inside; }
};

// out position k = sum over n in `from` of in[n] x (cos, sign sin)[(n k) mod m] for every k
// in `to`, zero elsewhere (sign - forward, + inverse); in and out are blocks of m positions
// (not the same block).
void dft_block(const double* in, double* out, int32_t m, const Twiddles& t, bool inverse,
               const Band& from, const Band& to);

// dft_block forward over every n, into low, and at once the forward outputs of the
// conjugate lines conj(in) into high, exactly as dft_block would give them (up to the sign
// of zeros): the four products of each term serve both.
void dft_pair_block(const double* in, double* low, double* high, int32_t m, const Twiddles& t,
                    const Band& to);

// The forward direct transform of kLanes real lines of n samples (samples[n * kLanes + lane])
// into the block out: the constant term is the sum of the samples; for k = 1 .. n/2,
// re = sum x[i] cos[(i k) mod n] and im = -(sum x[i] sin[(i k) mod n]), and element n - k is
// the conjugate of element k (the input is real). Elements outside the band are zero, and a
// pair of which neither member lies in the band is not summed.
void dft_real_block(const double* samples, double* out, int32_t n, const Twiddles& t,
                    const Band& band);

}  // namespace qimg::frequency
