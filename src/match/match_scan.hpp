// SPDX-License-Identifier: Apache-2.0
//
// The inner search of template matching: along one row of places, the first place whose
// difference from a template stays within a limit.
//
// Page and templates are planes of samples (8 or 16 bits, s per pixel, rows of contiguous
// samples). The difference at a place is a sum over the template's rows of a measure per
// sample: the exclusive-or of the two samples, or their absolute difference. A sum stops as
// soon as it exceeds the limit (a row at a time, or at the first differing chunk when the
// limit is 0); since the sum only grows, where it stops changes nothing about which places
// are accepted.
//
// Bounds: the sum of a place is at least the sum over its rows of |page row sum - template
// row sum| (row sums over the TW x s samples at the place), since |a - b| <= a XOR b and a
// sum of absolute differences is at least the absolute difference of the sums. A place
// whose bound exceeds the limit is rejected without summing; the answer stays the same.
//
// Claims: a place one of whose four corner pixels is claimed is skipped before anything is
// summed. The caller passes the claim rows of the place row's top and bottom pixel rows, or
// null when neither holds a claim.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qimg::match {

enum class Measure : uint8_t { Xor, AbsDiff };

struct ScanRow {
    const void* page;                 // sample (0, y) of the page plane
    size_t pageStride;                // samples from one page row to the next
    const void* const* templates;     // sample (0, 0) of each template plane
    uint32_t templateCount;
    size_t rowSamples;                // TW x s: samples of a template row
    int32_t rows;                     // TH
    int32_t samplesPerPixel;          // s
    int32_t templateWidth;            // TW
    const uint32_t* const* bounds;    // per template, the bound at each x; or null
    const uint8_t* claimTop;          // claim row y, or null when nothing is claimed there
    const uint8_t* claimBottom;       //   and row y + TH - 1 (both or neither)
    uint64_t limit;
    bool wide;                        // 16-bit samples
    Measure measure;
};

struct Hit {
    int32_t x;
    uint32_t index;  // the chosen template: the smallest sum, the first on a tie
    uint64_t sum;
};

// Tries x = first, first + step, ... while x <= last. At each unclaimed place every template
// is summed in list order (a sum of 0 ends the comparison); the first place where some
// template stays within the limit is the hit. False when no place in the range is accepted.
bool scan_row(const ScanRow& row, int32_t first, int32_t last, int32_t step, Hit* hit);

// Row sums of one page row: sums[x] = the sum of samples [x s, x s + n) for x in [0, count).
void row_sums(const void* row, bool wide, int32_t samplesPerPixel, size_t n, size_t count, uint32_t* sums);

// bound[x] = sum over r < rows of |pageSums[r][x] - templateSums[r]| for x in [0, count).
void place_bounds(uint32_t* bound, const uint32_t* const* pageSums, const uint32_t* templateSums,
                  int32_t rows, size_t count);

}  // namespace qimg::match
