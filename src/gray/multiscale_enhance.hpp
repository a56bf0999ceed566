// SPDX-License-Identifier: Apache-2.0
//
// The parts of the multi-scale enhancement that its tests and its plain version share: the
// number of pyramid levels and the power-law table of each level.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qimg::mse {

// The pyramid levels of a width x height image: the smallest L with 2^L >= max(width,
// height) (0 for a single pixel), so that L halvings leave one pixel.
int levels_for(int32_t width, int32_t height);

// How the table of each level is made.
struct TableRule {
    unsigned contrast = 0;  // 0..10000
    bool boost = false;     // the finest `edgeLevels` levels lifted by edgeGain
    int edgeLevels = 3;
    double edgeGain = 1.7;
    bool damp = false;      // the coarsest `latitudeLevels` levels scaled by latitudeGain
    int latitudeLevels = 5;
    double latitudeGain = 1.4;
    int levels = 0;         // L
};

// Entry k of the n-entry table of `level`: with x = k / (n - 1) (summed up in steps of
// 1 / (n - 1)), y = x^(1 - contrast / 10000), times edgeGain^(1 - level / edgeLevels) on the
// boosted levels and latitudeGain^((L - level - latitudeLevels - 1) / latitudeLevels) on the
// damped ones, clamped to 0..1; the entry is trunc((n - 1) * y + 0.5).
// powers, when given, holds x^(1 - contrast / 10000) of every entry (fill_powers), which
// does not depend on the level.
template <class T>
void fill_table(T* table, size_t n, const TableRule& rule, int level, const double* powers = nullptr);

// powers[k] = x^(1 - contrast / 10000) for the n entries, x as in fill_table.
void fill_powers(double* powers, size_t n, unsigned contrast);

}  // namespace qimg::mse
