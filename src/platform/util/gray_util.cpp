// SPDX-License-Identifier: Apache-2.0
//
// Grayscale utility services. They work on the stored samples directly (8 bits, packed 12
// bits, little-endian 16 bits) a whole row at a time; 16-bit rows take a plain loop over
// words that the compiler vectorises.
#include "platform/util/gray_util.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/pixels.hpp"
#include "platform/region/region.hpp"
#include "platform/kernel/status.hpp"
#include "platform/util/simd.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Util/gray";

int check_gray(const BitmapHandle* b) {
    if (int rc = check_record(b); rc != SUCCESS) return rc;
    if (b->Order == ORDER_GRAY && b->BitsPerPixel == 32) return ERR_DATA_ORDER_NOT_SUPPORTED;
    if (!is_allocated(*b) || !b->KernelStore) return ERR_NO_BITMAP;
    if (!IsGrayBitmap(b)) return ERR_INVALID_PARAMETER;
    if (effective_high_bit(*b) >= b->BitsPerPixel) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

uint32_t width_mask(int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

int32_t sign_extend(uint32_t v, int32_t signBit) {
    uint32_t m = 1u << signBit;
    v &= (m << 1) - 1;
    return static_cast<int32_t>((v ^ m) - m);
}

// Applies f(raw) -> raw to every sample of rows [y0, y1) in place.
template <class F>
void map_rows(BitmapHandle& b, StoredRows& rows, int32_t y0, int32_t y1, F f) {
    const int32_t w = b.Width;
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = rows.modify(y);
        switch (b.BitsPerPixel) {
        case 8:
            for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(f(row[x]));
            break;
        case 12:
            for (int32_t x = 0; x < w; ++x) store_packed12(row, x, f(load_packed12(row, x)));
            break;
        default: {
            auto* s = reinterpret_cast<uint16_t*>(row);
            for (int32_t x = 0; x < w; ++x) s[x] = static_cast<uint16_t>(f(s[x]));
            break;
        }
        }
        rows.commit(y);
    }
}

// Both conversions: forward maps every sample, inverse undoes it after a stop.
template <class Forward, class Inverse>
int convert(BitmapHandle& b, int report, Forward forward, Inverse inverse) {
    StatusRecord status;
    StatusReportBegin(&status);
    if (!report) status.callback = nullptr;
    StoredRows rows(b);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    ProgressSteps progress(status, b.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    for (int32_t y = 0; y < b.Height; ++y) {
        map_rows(b, rows, y, y + 1, forward);
        if (int rc = progress.step(); rc != SUCCESS) {
            map_rows(b, rows, 0, y + 1, inverse);
            return rc;
        }
    }
    return SUCCESS;
}

}  // namespace

int ConvertSignedToUnsigned(BitmapHandle* bitmap, int flags, int report) {
    if (int rc = check_gray(bitmap); rc != SUCCESS) return rc;
    if (flags & ~CONVERT_NOTIFY) return ERR_INVALID_PARAMETER;
    if (!is_signed(*bitmap)) return SUCCESS;
    const int32_t h = effective_high_bit(*bitmap);
    const uint32_t sign = 1u << h, field = (sign << 1) - 1, all = width_mask(bitmap->BitsPerPixel);
    auto to_unsigned = [=](uint32_t r) { return (r ^ sign) & field; };
    auto to_signed = [=](uint32_t u) {
        return static_cast<uint32_t>(sign_extend(u ^ sign, h)) & all;
    };
    if (int rc = convert(*bitmap, report, to_unsigned, to_signed); rc != SUCCESS) return rc;
    bitmap->MinVal = static_cast<int32_t>(int64_t{bitmap->MinVal} + sign);
    bitmap->MaxVal = static_cast<int32_t>(int64_t{bitmap->MaxVal} + sign);
    bitmap->Flags &= ~BITMAP_SIGNED;
    if (flags & CONVERT_NOTIFY) NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

int ConvertUnsignedToSigned(BitmapHandle* bitmap, int flags, int report) {
    if (int rc = check_gray(bitmap); rc != SUCCESS) return rc;
    if (flags & ~CONVERT_NOTIFY) return ERR_INVALID_PARAMETER;
    if (is_signed(*bitmap)) return SUCCESS;
    const int32_t h = effective_high_bit(*bitmap);
    const uint32_t sign = 1u << h, field = (sign << 1) - 1, all = width_mask(bitmap->BitsPerPixel);
    auto to_signed = [=](uint32_t u) {
        return static_cast<uint32_t>(sign_extend(u ^ sign, h)) & all;
    };
    auto to_unsigned = [=](uint32_t r) { return (r ^ sign) & field; };
    if (int rc = convert(*bitmap, report, to_signed, to_unsigned); rc != SUCCESS) return rc;
    bitmap->MinVal = static_cast<int32_t>(int64_t{bitmap->MinVal} - sign);
    bitmap->MaxVal = static_cast<int32_t>(int64_t{bitmap->MaxVal} - sign);
    bitmap->Flags |= BITMAP_SIGNED;
    if (flags & CONVERT_NOTIFY) NotifyBitmapChanged(bitmap);
    return SUCCESS;
}

namespace {

// Running minimum and maximum of raw samples of one depth.
struct RawRange {
    uint32_t lo = UINT32_MAX;
    uint32_t hi = 0;
};

void scan_range(const uint8_t* row, int32_t bits, int32_t x1, int32_t x2, RawRange& r) {
    uint32_t lo = r.lo, hi = r.hi;
    switch (bits) {
    case 8:
        for (int32_t x = x1; x < x2; ++x) {
            lo = std::min<uint32_t>(lo, row[x]);
            hi = std::max<uint32_t>(hi, row[x]);
        }
        break;
    case 12:
        for (int32_t x = x1; x < x2; ++x) {
            uint32_t v = load_packed12(row, x);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        break;
    default: {
        const auto* s = reinterpret_cast<const uint16_t*>(row);
        uint16_t l16 = 0xFFFF, h16 = 0;
        for (int32_t x = x1; x < x2; ++x) {
            l16 = std::min(l16, s[x]);
            h16 = std::max(h16, s[x]);
        }
        lo = std::min<uint32_t>(lo, l16);
        hi = std::max<uint32_t>(hi, h16);
        break;
    }
    }
    r.lo = lo;
    r.hi = hi;
}

}  // namespace

int UtilGetMinMaxVal(BitmapHandle* bitmap, int* minVal, int* maxVal) {
    if (int rc = check_gray(bitmap); rc != SUCCESS) return rc;
    BitmapHandle& b = *bitmap;
    StatusRecord status;
    StatusReportBegin(&status);
    StoredRows rows(b);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;

    const bool signedData = is_signed(b);
    const int32_t h = effective_high_bit(b);
    // Signed samples are ordered by their unsigned form: scan raw values with the sign bit
    // flipped and bits above the field dropped, then map the extremes back.
    const uint32_t sign = 1u << h, field = (sign << 1) - 1;
    RECT bounds;
    GetBitmapRegionBounds(bitmap, 0, &bounds);
    int32_t top = std::max(bounds.top, 0), bottom = std::min(bounds.bottom, b.Height);
    ProgressSteps progress(status, bottom - top);

    RawRange raw, flipped;
    bool any = false;
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* row = rows.read(y);
        int32_t whole[2] = {0, b.Width};
        RowSegments segs = b.Region ? region_row(*b.Region, y) : RowSegments{whole, 2};
        for (int32_t i = 0; i + 1 < segs.count; i += 2) {
            int32_t x1 = std::max(segs.values[i], 0), x2 = std::min(segs.values[i + 1], b.Width);
            if (x1 >= x2) continue;
            any = true;
            if (!signedData) {
                scan_range(row, b.BitsPerPixel, x1, x2, raw);
            } else {
                for (int32_t x = x1; x < x2; ++x) {
                    uint32_t v = (static_cast<uint32_t>(load_pixel(row, x, b.BitsPerPixel)) ^ sign) & field;
                    flipped.lo = std::min(flipped.lo, v);
                    flipped.hi = std::max(flipped.hi, v);
                }
            }
        }
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }

    int32_t lo = 0, hi = 0;
    if (any && !signedData) {
        lo = static_cast<int32_t>(raw.lo);
        hi = static_cast<int32_t>(raw.hi);
    } else if (any) {
        lo = static_cast<int32_t>(flipped.lo) - static_cast<int32_t>(sign);
        hi = static_cast<int32_t>(flipped.hi) - static_cast<int32_t>(sign);
    }
    if (minVal) *minVal = lo;
    if (maxVal) *maxVal = hi;
    return SUCCESS;
}

namespace {

// The bit-field shift of one sample: the field of `bits` bits at `low` (its top bit the sign
// for signed fields), moved to `to`, kept to the sample's bits `all`. The field's order key is
// the field itself, or with the sign bit flipped for a signed field, so that keys and values
// order alike: value = key - flip.
struct FieldShift {
    int32_t low;
    uint32_t mask;
    uint32_t flip;
    int32_t to;
    uint32_t all;
};

// A 16-bit row of the shift: to[x] = the shifted field of from[x] (to may be from); keyLo and
// keyHi carry the smallest and largest key seen.
QIMG_SIMD_INLINE void shift_words(uint16_t* to, const uint16_t* from, size_t n, FieldShift f, uint16_t* keyLo,
                                  uint16_t* keyHi) {
    typedef uint16_t V __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(uint16_t);
    const auto mask = static_cast<uint16_t>(f.mask), flip = static_cast<uint16_t>(f.flip),
               all = static_cast<uint16_t>(f.all);
    uint16_t lo = *keyLo, hi = *keyHi;
    size_t i = 0;
    if (n >= kLanes) {
        V vlo = V{} + lo, vhi = V{} + hi;
        for (; i + kLanes <= n; i += kLanes) {
            V x;
            std::memcpy(&x, from + i, sizeof x);
            const V key = ((x >> f.low) & mask) ^ flip;
            vlo = key < vlo ? key : vlo;
            vhi = key > vhi ? key : vhi;
            const V out = ((key - flip) << f.to) & all;
            std::memcpy(to + i, &out, sizeof out);
        }
        for (size_t k = 0; k < kLanes; ++k) {
            lo = std::min(lo, vlo[k]);
            hi = std::max(hi, vhi[k]);
        }
    }
    for (; i < n; ++i) {
        const auto key = static_cast<uint16_t>(((from[i] >> f.low) & mask) ^ flip);
        lo = std::min(lo, key);
        hi = std::max(hi, key);
        to[i] = static_cast<uint16_t>(((uint32_t{key} - flip) << f.to) & all);
    }
    *keyLo = lo;
    *keyHi = hi;
}

}  // namespace

int UtilShiftBitmapData(BitmapHandle* destination, BitmapHandle* source, int lowBit, int highBit,
                        int toBit, int flags) {
    if (int rc = check_gray(source); rc != SUCCESS) return rc;
    if (flags & ~SHIFT_DATA_SIGNED) return ERR_INVALID_PARAMETER;
    const int32_t bits = source->BitsPerPixel;
    int32_t lo = lowBit >= 0 ? lowBit : (source->LowBit >= 0 ? source->LowBit : 0);
    int32_t hi = highBit >= 0 ? highBit : effective_high_bit(*source);
    if (lowBit < -1 || highBit < -1 || lo > hi || hi >= bits || toBit < 0 ||
        toBit + (hi - lo) >= bits)
        return ERR_INVALID_PARAMETER;

    StatusRecord status;
    StatusReportBegin(&status);
    // The work runs on a copy, so that a stop or a failure leaves the source as it was. In
    // place, with addressable rows and no callback that could stop it, nothing can fail once
    // the rows are being shifted: the source's rows are then shifted where they lie.
    const bool inPlace = !destination || destination == source;
    const bool direct = inPlace && !status.callback && is_addressable(*source);
    BitmapHandle work{};
    struct Release {
        BitmapHandle& b;
        ~Release() {
            if (is_allocated(b)) FreeBitmap(&b);
        }
    } release{work};
    if (!direct) {  // its rows are written below, each from the source's
        if (int rc = duplicate_bitmap(&work, source, kBitmapStructSize, false); rc != SUCCESS) return rc;
    }
    BitmapHandle& target = direct ? *source : work;

    StoredRows rows(target), from(*source);
    if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    if (!direct) {
        if (int rc = from.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
    }
    ProgressSteps progress(status, target.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;

    const int32_t width = hi - lo;  // sign bit of the field
    const bool signedField = (flags & SHIFT_DATA_SIGNED) != 0;
    const FieldShift rule{lo, width_mask(width + 1), signedField ? 1u << width : 0u, toBit, width_mask(bits)};
    uint32_t keyLo = UINT32_MAX, keyHi = 0;
    auto shift = [&](uint32_t raw) {
        const uint32_t key = ((raw >> rule.low) & rule.mask) ^ rule.flip;
        keyLo = std::min(keyLo, key);
        keyHi = std::max(keyHi, key);
        const int64_t v = (int64_t{key} - rule.flip) * (int64_t{1} << rule.to);
        return static_cast<uint32_t>(v) & rule.all;
    };
    const auto rowBytes = static_cast<size_t>(target.BytesPerLine);
    for (int32_t y = 0; y < target.Height; ++y) {
        // One pass over memory: the source row is copied (padding and all) and shifted while
        // it is in the cache.
        if (!direct) {
            std::memcpy(rows.modify(y), from.read(y), rowBytes);
            if (int rc = rows.commit(y); rc != SUCCESS) return rc;
        }
        if (bits == 16) {
            auto* s = reinterpret_cast<uint16_t*>(rows.modify(y));
            uint16_t l16 = 0xFFFF, h16 = 0;
            simd::Run<shift_words>(s, static_cast<const uint16_t*>(s), static_cast<size_t>(target.Width), rule, &l16,
                                   &h16);
            keyLo = std::min<uint32_t>(keyLo, l16);
            keyHi = std::max<uint32_t>(keyHi, h16);
            rows.commit(y);
        } else {
            map_rows(target, rows, y, y + 1, shift);
        }
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }

    // The extremes of the shifted values, from those of the keys.
    const int64_t scale = int64_t{1} << toBit;
    const auto vmin = static_cast<int32_t>((int64_t{keyLo} - rule.flip) * scale);
    const auto vmax = static_cast<int32_t>((int64_t{keyHi} - rule.flip) * scale);
    auto take_range = [&](BitmapHandle& b) {
        b.LowBit = toBit;
        b.HighBit = toBit + width;
        b.MinVal = vmin;
        b.MaxVal = vmax;
        b.Flags = signedField ? (b.Flags | BITMAP_SIGNED) : (b.Flags & ~BITMAP_SIGNED);
    };
    if (inPlace) {
        // The source takes the new samples and record, keeps its region.
        if (!direct) swap_pixel_data(*source, work);
        take_range(*source);
        NotifyBitmapChanged(source);
        return SUCCESS;
    }
    take_range(work);
    *destination = work;
    work.Flags &= ~BITMAP_ALLOCATED;  // handed on
    work.KernelStore = work.Data = nullptr;
    work.Palette = nullptr;
    work.Lut = nullptr;
    work.Region = nullptr;
    return SUCCESS;
}

}  // namespace qimg
