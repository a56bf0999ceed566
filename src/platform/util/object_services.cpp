// SPDX-License-Identifier: Apache-2.0
#include "platform/util/object_services.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/region/region.hpp"

namespace qimg {
namespace {

// Scans packed 1-bit rows for runs, gaps and counts, and gives bitmaps a histogram and a rectangle
// conversion. The run scanners share one pattern: a masked head byte, then eight-byte words while
// a whole word fits up to the last byte, then single bytes. They keep no state and rely on the
// caller for valid pointers and ranges. The two bitmap functions validate first and return a
// status code; the histogram walks the region's segments row by row and hands 1-bit spans to
// count_set_bits.
constexpr char kModule[] = "Kernel/region";

// Eight bytes of a row from byte b, pixel 8 * b in the most significant bit.
inline uint64_t load_pixels(const uint8_t* row, int32_t b) {
    // memcpy allows any alignment of row + b. On a little-endian machine the swap puts the
    // lowest-addressed byte on top, so counting leading zeros counts pixels from the left.
    uint64_t word;
    std::memcpy(&word, row + b, sizeof word);
    return __builtin_bswap64(word);
}

// The pixel of the first set bit of byte value v (not 0) of byte b.
inline int32_t first_in_byte(int32_t b, uint32_t v) { return b * 8 + (std::countl_zero(v) - 24); }

}  // namespace

int32_t first_unmarked_set(const uint8_t* set, const uint8_t* marked, int32_t from, int32_t end) {
    // An empty range leaves here, before any byte of either row is read.
    if (from >= end) return end;
    int32_t b = from >> 3;
    const int32_t lastByte = (end - 1) >> 3;
    // The shift drops the pixels before from: for from = 11, 0xFF >> 3 = 0x1F removes pixels 8 to
    // 10 of byte 1.
    const uint32_t head = set[b] & ~marked[b] & (0xFFu >> (from & 7));
    // The byte may hold a hit past the range, so the result is clamped to end, which also means
    // "none".
    if (head) return std::min(first_in_byte(b, head), end);
    // b + 7 <= lastByte keeps the eight-byte load inside the bytes of the range; up to seven
    // remaining bytes go to the loop below.
    for (++b; b + 7 <= lastByte; b += 8) {
        const uint64_t w = load_pixels(set, b) & ~load_pixels(marked, b);
        if (w) return std::min(b * 8 + std::countl_zero(w), end);
    }
    for (; b <= lastByte; ++b) {
        const uint32_t v = set[b] & ~marked[b] & 0xFFu;
        if (v) return std::min(first_in_byte(b, v), end);
    }
    return end;
}

int32_t set_run_length(const uint8_t* row, int32_t x, int32_t width) {
    int32_t b = x >> 3;
    const int32_t lastByte = (width - 1) >> 3;
    // Inverting the row turns "first clear pixel" into "first set bit". With bytes FF E0, x = 3
    // and width = 16 the head is 0; byte 1 then gives 0x1F, first clear pixel 11, run 11 - 3 = 8.
    const uint32_t head = ~row[b] & (0xFFu >> (x & 7)) & 0xFFu;
    if (head) return std::min(first_in_byte(b, head), width) - x;
    for (++b; b + 7 <= lastByte; b += 8) {
        const uint64_t w = ~load_pixels(row, b);
        if (w) return std::min(b * 8 + std::countl_zero(w), width) - x;
    }
    for (; b <= lastByte; ++b) {
        const uint32_t v = ~row[b] & 0xFFu;
        if (v) return std::min(first_in_byte(b, v), width) - x;
    }
    return width - x;
}

int32_t set_run_length_back(const uint8_t* row, int32_t x, int32_t low) {
    // Scanning leftwards, the first clear bit is the lowest clear one of the bits kept.
    int32_t b = x >> 3;
    const int32_t lowByte = low >> 3;
    // Clear bits left of low do not belong to the range, so the stop is never taken further left
    // than low - 1; a run that reaches low then counts x - low + 1.
    auto run_to = [&](int32_t clear) { return x - std::max(clear, low - 1); };
    // Keeps pixel x and those left of it. For byte 0xBC and x = 5, ~0xBC & 0xFC = 0x40, whose six
    // trailing zeros put the clear pixel at 7 - 6 = 1, a run of 4 when low is 0.
    const uint32_t head = ~row[b] & (0xFFu << (7 - (x & 7))) & 0xFFu;
    if (head) return run_to(b * 8 + 7 - std::countr_zero(head));
    for (--b; b - 7 >= lowByte; b -= 8) {
        // The word ends with byte b in its least significant bits, so trailing zeros count pixels
        // leftwards from the last pixel of byte b.
        const uint64_t w = ~load_pixels(row, b - 7);
        if (w) return run_to(b * 8 + 7 - std::countr_zero(w));
    }
    for (; b >= lowByte; --b) {
        const uint32_t v = ~row[b] & 0xFFu;
        if (v) return run_to(b * 8 + 7 - std::countr_zero(v));
    }
    return x - low + 1;
}

int64_t count_set_bits(const uint8_t* row, int32_t x1, int32_t x2) {
    int64_t ones = 0;
    int32_t x = x1;
    // Single pixels up to a byte boundary, so that the steps below can address whole bytes: for
    // [5, 80) pixels 5 to 7 go here, 8 to 71 as one word and 72 to 79 as one byte.
    for (; x < x2 && (x & 7); ++x) ones += (row[x >> 3] >> (7 - (x & 7))) & 1;
    // The order of the bits within the bytes does not change their count.
    for (; x + 64 <= x2; x += 64) {
        uint64_t word;
        std::memcpy(&word, row + (x >> 3), sizeof word);
        ones += std::popcount(word);
    }
    for (; x + 8 <= x2; x += 8) ones += std::popcount(static_cast<unsigned>(row[x >> 3]));
    for (; x < x2; ++x) ones += (row[x >> 3] >> (7 - (x & 7))) & 1;
    return ones;
}

int ConvertRectToBitmap(const BitmapHandle* bitmap, int flags, RECT* rect) {
    if (int rc = check_record(bitmap); rc != SUCCESS) return rc;
    if (!rect) return ERR_POINTER_NULL;
    if (flags != 1) return SUCCESS;
    GridMap stored;
    // The map is built from the stored height and width and leads from stored to viewed
    // coordinates, hence the inverse below.
    if (!view_map(bitmap->ViewPerspective, bitmap->Height, bitmap->Width, &stored)) return ERR_INVALID_PARAMETER;
    *rect = stored.inverse().apply_rect(*rect);
    return SUCCESS;
}

int GetBitmapHistogram(const BitmapHandle* bitmap, uint32_t* histogram, int entries, int channels, int reserved1,
                       int reserved2) {
    if (int rc = check_pixels(bitmap); rc != SUCCESS) return rc;
    if (!histogram) return ERR_POINTER_NULL;
    if (entries != 256 || channels != 0x11 || reserved1 != 0 || reserved2 != 0) return ERR_INVALID_PARAMETER;
    const bool gray8 = bitmap->BitsPerPixel == 8 && IsGrayBitmap(bitmap);
    if (bitmap->BitsPerPixel != 1 && !gray8) return ERR_INVALID_BITS_PER_PIXEL;
    int blackBit = 0;
    if (bitmap->BitsPerPixel == 1) {
        RGBQUAD e[2]{};
        if (GetBitmapColors(bitmap, 0, 2, e) != 2) return ERR_INVALID_PARAMETER;
        // The darker palette entry by component sum counts as black; on a tie bit 0 does. With
        // white at 0 and black at 1, 0 < 765 makes blackBit 1.
        blackBit = (e[1].rgbRed + e[1].rgbGreen + e[1].rgbBlue) < (e[0].rgbRed + e[0].rgbGreen + e[0].rgbBlue) ? 1 : 0;
    }
    std::fill(histogram, histogram + 256, 0u);
    // StoredRows takes a mutable bitmap, hence the cast; rows are only read here.
    StoredRows rows(*const_cast<BitmapHandle*>(bitmap));
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    const int32_t whole[2] = {0, bitmap->Width};
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        RowSegments segments{whole, 2};
        if (bitmap->Region) segments = region_row(*bitmap->Region, y);
        if (segments.count == 0) continue;
        const uint8_t* row = rows.read(y);
        if (!row) return ERR_NO_MEMORY;
        for (int32_t i = 0; i + 1 < segments.count; i += 2) {
            // Segment values are pairs of start and exclusive end; clipping them to the row keeps
            // the reads below inside it.
            const int32_t x1 = std::max(segments.values[i], 0), x2 = std::min(segments.values[i + 1], bitmap->Width);
            if (x2 <= x1) continue;
            if (gray8) {
                for (int32_t x = x1; x < x2; ++x) ++histogram[row[x]];
            } else {
                const int64_t ones = count_set_bits(row, x1, x2);
                const int64_t black = blackBit ? ones : (x2 - x1) - ones;
                histogram[0] += static_cast<uint32_t>(black);
                histogram[255] += static_cast<uint32_t>(x2 - x1 - black);
            }
        }
    }
    return SUCCESS;
}

}  // namespace qimg
