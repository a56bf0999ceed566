// SPDX-License-Identifier: Apache-2.0
//
// Tables of samples applied to rows: every sample s becomes table[s]. The lookup-table
// services run their rows through these (RowContextMapRow), the depth conversion its display
// tables (ColourReader); each is one pass over the row with no per-pixel call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qimg {

// p[i] = table[p[i]] for i in [0, n); table has 256 entries. On AVX2 thirty-two samples at a
// time, by sixteen in-register lookups of sixteen entries each.
void map_bytes(uint8_t* p, size_t n, const uint8_t* table);

// p[i] = table[p[i]] for i in [0, n); table has 65536 entries.
void map_words(uint16_t* p, size_t n, const uint16_t* table);

// The packed 12-bit pixels [x1, x2) of a stored row through a table of 4096 entries (low 12
// bits used); the other pixels sharing their bytes are kept.
void map_packed12(uint8_t* row, int32_t x1, int32_t x2, const uint16_t* table);

// out[i] = table[clamp(s[i], first, last)] for i in [0, n): 16-bit samples through a table of
// bytes whose entries outside first..last repeat the entries at those ends. The table must
// have kClampedTablePadding readable bytes past entry last (the AVX2 form gathers four bytes
// at each entry).
constexpr size_t kClampedTablePadding = 3;
void lookup_clamped_bytes(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table, uint16_t first,
                          uint16_t last);

// A byte table over 16-bit samples whose stretch first..last rises as one straight staircase,
// computed instead of looked up: entry s = ((s - first) * scale + offset) >> 32, in 64-bit
// arithmetic; outside the stretch the ends repeat. scale 0: the table has no such form.
struct SampleRamp {
    uint16_t first = 0, last = 0;
    uint32_t scale = 0;
    uint64_t offset = 0;
};

// The ramp form of table[first..last], when one reproduces every entry of the stretch (each is
// checked); scale 0 otherwise. Only stretches that rise one level at a time are tried.
SampleRamp fit_ramp(const uint8_t* table, uint32_t first, uint32_t last);

// out[i] = the ramp's entry for clamp(s[i], first, last), for i in [0, n).
void ramp_clamped_bytes(const uint16_t* s, uint8_t* out, size_t n, SampleRamp ramp);

}  // namespace qimg
