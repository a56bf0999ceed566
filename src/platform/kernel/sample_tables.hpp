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

// A byte table over 16-bit samples whose stretch first..last rises as one straight staircase,
// computed instead of looked up: entry s = trunc(float(clamp(s, first, last) - first) * slope
// + offset), the product and the sum each rounded to single precision. slope 0: no such form.
struct SampleRamp {
    uint16_t first = 0, last = 0;
    float slope = 0, offset = 0;
};

// out[i] = table[clamp(s[i], first, last)] for i in [0, n): 16-bit samples through a table of
// bytes whose entries outside first..last repeat the entries at those ends. The table must
// have kClampedTablePadding readable bytes past entry last (the AVX2 form gathers four bytes
// at each entry). With a ramp of that table and stretch (fit_ramp), the AVX2 form computes the
// entries instead, thirty-two samples at a time. out may be the samples' own memory or lie
// before it: each sample is read before the bytes at its place are written.
constexpr size_t kClampedTablePadding = 3;
void lookup_clamped_bytes(const uint16_t* s, uint8_t* out, size_t n, const uint8_t* table, uint16_t first,
                          uint16_t last, const SampleRamp& ramp = {});

// The ramp form of table[first..last], when one gives every entry of the stretch as the AVX2
// form of lookup_clamped_bytes computes it (each is checked by computing it so); slope 0
// otherwise, and while the vector paths are off. Only stretches that rise one level at a
// time are tried.
SampleRamp fit_ramp(const uint8_t* table, uint32_t first, uint32_t last);

}  // namespace qimg
