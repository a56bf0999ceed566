// SPDX-License-Identifier: Apache-2.0
//
// The dot patterns of the halftone cells: for a cell of n x n pixels (A = n * n cell
// indexes, row-major) one pattern per gray level 0 ... A, level L being the pattern of a cell
// that is L / A dark. The generators grow a dot from the centre: each level holds the dots of
// the level below plus the next positions of the generator's walk, so a generated set is
// fully described by its growth order, rank[i] = the lowest level that has a dot at index i
// (A + 1: none). The caller's patterns (HALFTONE_USER) need not nest and are stored as they
// are.
#pragma once

#include <cstdint>

#include "platform/kernel/memory.hpp"
#include "qimg/resample.h"

namespace qimg {

// Index of the cell position (dx, dy) from the centre: A / 2 - (dy n + dx); a positive dy
// moves toward row 0 and a positive dx toward column 0, without wrapping at row ends.
inline int64_t cell_index(int32_t n, int64_t dx, int64_t dy) {
    const int64_t a = int64_t{n} * n;
    return a / 2 - (dy * n + dx);
}

// Growth orders of the generators, in rank[0 .. n * n - 1]. n >= 1 (ERR_INVALID_PARAMETER
// otherwise); rank null: ERR_NO_MEMORY. `angle` in hundredths of a degree.
int SquareGrowthOrder(int32_t n, int32_t* rank);
int RoundGrowthOrder(int32_t n, int32_t* rank);
int EllipseGrowthOrder(int32_t n, int32_t angle, int32_t* rank);
int LineGrowthOrder(int32_t n, int32_t angle, int32_t* rank);
// Draws from a generator seeded with `seed`; allocates its list of indexes.
int RandomGrowthOrder(int32_t n, uint32_t seed, int32_t* rank);

// The pattern set as bits: level L, row r is words() 64-bit words whose bit 63 - (j % 64) of
// word j / 64 is set when column j has a dot.
class DotPatterns {
public:
    // ERR_INVALID_PARAMETER for n outside 1 ... HALFTONE_MAX_CELL, ERR_NO_MEMORY.
    int allocate(int32_t n);
    int32_t n() const { return n_; }
    int32_t area() const { return n_ * n_; }
    int32_t words() const { return words_; }
    uint64_t* row(int32_t level, int32_t r) const {
        return bits_.get() + (static_cast<size_t>(level) * n_ + r) * words_;
    }
    bool dot(int32_t level, int32_t index) const {
        const int32_t r = index / n_, j = index % n_;
        return (row(level, r)[j / 64] >> (63 - j % 64)) & 1;
    }
    // Level L gets the dots of every index of rank L or lower. ERR_NO_MEMORY.
    int from_growth_order(const int32_t* rank);

private:
    int32_t n_ = 0;
    int32_t words_ = 0;
    WorkBuffer<uint64_t> bits_;
};

// The caller's patterns (HALFTONE_USER): for i = 0 ... A, list bitmap i is copied, scaled to
// n x n and read as 8-bit lightness; its pixels below 128 are the dots of level A - i. The
// list must hold A + 1 bitmaps (the caller checks). Failures of the list, the copy and the
// scaling are returned as they come.
int UserPatterns(DotPatterns& set, BitmapList list);

}  // namespace qimg
