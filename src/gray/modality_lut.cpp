// SPDX-License-Identifier: Apache-2.0
//
// Modality stage: Q_ApplyModalityLUT (a sample table) and Q_ApplyLinearModalityLUT (rescale
// slope and intercept, turned into a table over the bitmap's input range).
//
// 12- and 16-bit samples are rewritten through a row context of mode 0x82, which delivers
// the value of the bit range at the top of a 16-bit sample. Every one of the 65536 possible
// samples is looked up once into a table T, and the rows are mapped through T in place.
#include <algorithm>
#include <cmath>

#include "frame/frame.hpp"
#include "gray/lut_rules.hpp"
#include "platform/util/lookup_util.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/Lut_cor";
constexpr size_t kSamples = 65536;
constexpr uint32_t kDescriptorSize = sizeof(LutDescriptor);

int32_t sign_extend(uint32_t v, int32_t bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (m << 1) - 1;
    return static_cast<int32_t>(v ^ m) - static_cast<int32_t>(m);
}

// Puts LowBit and HighBit back on every path when asked to.
class BitRangeRestore {
public:
    BitRangeRestore(BitmapHandle& b, bool active) : b_(b), active_(active), low_(b.LowBit), high_(b.HighBit) {}
    ~BitRangeRestore() { apply(); }
    BitRangeRestore(const BitRangeRestore&) = delete;
    BitRangeRestore& operator=(const BitRangeRestore&) = delete;
    void apply() {
        if (!active_) return;
        b_.LowBit = low_;
        b_.HighBit = high_;
        active_ = false;
    }

private:
    BitmapHandle& b_;
    bool active_;
    int32_t low_, high_;
};

int measure_min_max(BitmapHandle& bitmap, int* mn, int* mx) {
    frame::StatusSuspend quiet;
    return Q_GetMinMaxVal(&bitmap, mn, mx);
}

// 8-bit data: one 256-entry table through the utility library.
int apply_8bit(BitmapHandle& bitmap, const uint16_t* table, const LutDescriptor& d, unsigned flags) {
    const bool signedEnds = (flags & MODALITY_SIGNED) != 0;
    WorkBuffer<int32_t> map(256, __LINE__, kModule);
    if (!map) return ERR_NO_MEMORY;
    for (int64_t u = 0; u < 256; ++u) map[static_cast<size_t>(u)] = gray::lut_lookup(table, d, u, signedEnds, false);
    return UtilApplyLookupTable(&bitmap, map.get(), 256, 0, 0, 100);
}

// T for unsigned data: sample i stands for u = (i * M + 32767) / 65535; its output is the
// entry in the range's width, at the top of the sample.
void build_unsigned(uint16_t* t, const uint16_t* table, const LutDescriptor& d, unsigned flags,
                    uint32_t scale, int32_t bits) {
    const bool signedEnds = (flags & MODALITY_SIGNED) != 0;
    for (uint32_t i = 0; i < kSamples; ++i) {
        const int64_t u = (uint64_t{i} * scale + 32767) / 65535;
        const int32_t e = gray::lut_lookup(table, d, u, signedEnds, false);
        t[i] = static_cast<uint16_t>(static_cast<uint32_t>(e) << (16 - bits));
    }
}

// T for signed data: sample i stands for u = (i * M) / 65535; its output is the entry, read
// as EntryBits-bit two's complement, scaled from EntryBits to 16 bits and held in int16.
void build_signed(uint16_t* t, const uint16_t* table, const LutDescriptor& d, unsigned flags,
                  uint32_t scale) {
    const bool signedOut = (flags & MODALITY_SIGNED) != 0;
    const int64_t top = (int64_t{1} << d.EntryBits) - 1;
    for (int32_t i = -32768; i < 32768; ++i) {
        const int64_t u = int64_t{i} * scale / 65535;
        const int32_t e = gray::lut_lookup(table, d, u, signedOut, signedOut);
        const int64_t q = int64_t{sign_extend(static_cast<uint32_t>(e), d.EntryBits)} * 65535 / top;
        t[static_cast<uint16_t>(i)] = static_cast<uint16_t>(std::clamp<int64_t>(q, -32768, 32767));
    }
}

int apply_samples(BitmapHandle& bitmap, const uint16_t* table, const LutDescriptor& d,
                  unsigned flags) {
    if (d.EntryBits < 1 || d.EntryBits > 16) return ERR_INVALID_PARAMETER;
    BitRangeRestore whole(bitmap, (flags & MODALITY_WHOLE_16_BITS) != 0);
    if (flags & MODALITY_WHOLE_16_BITS) {
        bitmap.LowBit = 0;
        bitmap.HighBit = 15;
    }
    const int32_t low = std::max(bitmap.LowBit, 0), high = bitmap.HighBit;
    const int32_t extra = std::max(d.EntryBits - (high - low + 1), 0);
    const bool widen = (flags & MODALITY_WIDEN_BITS) && extra > 0;
    const bool signedData = is_signed(bitmap);
    int32_t newLow = low, newHigh = high;
    WorkBuffer<uint16_t> t;

    auto setup = [&](RowContext* context, const uint16_t** map) {
        if (widen) {
            if (int rc = gray::widen_bits(bitmap.BitsPerPixel, low, high, extra, &newLow, &newHigh);
                rc != SUCCESS)
                return rc;
            if (int rc = RowContextSetBitRange(context, newLow, newHigh); rc != SUCCESS) return rc;
        }
        t = WorkBuffer<uint16_t>(kSamples, __LINE__, kModule);
        if (!t) return ERR_NO_MEMORY;
        const uint32_t scale = RowContextScale(context);
        if (signedData)
            build_signed(t.get(), table, d, flags, scale);
        else
            build_unsigned(t.get(), table, d, flags, scale, newHigh - newLow + 1);
        *map = t.get();
        return SUCCESS;
    };
    if (int rc = frame::TableLoop<uint16_t>(bitmap, kModule, kRowModeGray, setup); rc != SUCCESS) return rc;

    if (flags & MODALITY_SIGNED)
        bitmap.Flags |= BITMAP_SIGNED;
    else
        bitmap.Flags &= ~BITMAP_SIGNED;
    NotifyBitmapChanged(&bitmap);
    if (widen) {
        bitmap.LowBit = newLow;
        bitmap.HighBit = newHigh;
    }
    whole.apply();
    if (flags & MODALITY_UPDATE_MINMAX) {
        int mn = 0, mx = 0;
        if (int rc = measure_min_max(bitmap, &mn, &mx); rc != SUCCESS) return rc;
        bitmap.MinVal = mn;
        bitmap.MaxVal = mx;
    }
    return SUCCESS;
}

// What the rescaled outputs of the data's extremes need: signed or not, how many more bits,
// and whether the record's bits are to be put back afterwards.
struct OutputNeeds {
    bool signedOut = false;
    int32_t extra = 0;
    bool restoreBits = false;
};

OutputNeeds analyse(int32_t bitsPerPixel, int32_t bits, int64_t mn, int64_t mx, double slope,
                    double intercept) {
    OutputNeeds r;
    const int64_t half = (int64_t{1} << (bits - 1)) - 1;
    const int64_t spare = std::max(bitsPerPixel - bits, 0);
    const int64_t y1 = gray::trunc_value(double(mn) * slope + intercept);
    const int64_t y2 = gray::trunc_value(double(mx) * slope + intercept);
    const int64_t lo = std::min(y1, y2), hi = std::max(y1, y2);

    // Outputs on both sides of zero: signed, with the bits the larger magnitude needs.
    if (spare > 0 && lo < 0 && hi > 0) {
        const uint64_t m = static_cast<uint64_t>(std::max(hi, -1 - lo));
        int64_t k = 1;
        for (uint64_t t = 1; t < m; t = 2 * t + 1) ++k;
        int64_t extra = std::max<int64_t>(k + 1 - bits, 0);
        if (extra == 0 && half > 0) {
            const int64_t d = lo > mn ? lo - mn : mn - lo;
            if (d / half > 0) {
                extra += d / half;
                r.restoreBits = true;
            }
        }
        if (extra < spare) {
            r.signedOut = true;
            r.extra = static_cast<int32_t>(extra);
            return r;
        }
    }

    r.signedOut = false;
    if (lo < 1 || hi < 1) r.signedOut = lo + hi < half;
    r.extra = 0;
    if (spare > 0) {
        int64_t s0 = r.signedOut ? -(int64_t{1} << (bits - 1)) : 0;
        int64_t t = r.signedOut ? (int64_t{1} << (bits - 1)) : (int64_t{1} << bits);
        int64_t ec = 0, eh = 0;
        while (lo < s0 - 1) {
            if (++ec > spare) break;
            s0 = -(int64_t{1} << (bits - 1 + ec));
        }
        while (hi > t) {
            if (++eh > spare) break;
            t = int64_t{1} << (bits + eh);
        }
        r.extra = static_cast<int32_t>(std::max(ec, eh));
    }
    return r;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_ApplyModalityLUT(BitmapHandle* bitmap, const uint16_t* table,
                                           const LutDescriptor* descriptor, unsigned flags) noexcept {
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    if (!descriptor) return ERR_POINTER_NULL;
    if (descriptor->StructSize != kDescriptorSize) return ERR_WRONG_STRUCT_SIZE;
    if (!bitmap || !table) return ERR_POINTER_NULL;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;

    const bool eightBit = bitmap->BitsPerPixel == 8;
    if (!eightBit && bitmap->Order != ORDER_GRAY && bitmap->BitsPerPixel < 48)
        return ERR_INVALID_PARAMETER;
    if (descriptor->EntryCount < 1) return ERR_INVALID_PARAMETER;
    const LutDescriptor d = *descriptor;
    return eightBit ? apply_8bit(*bitmap, table, d, flags) : apply_samples(*bitmap, table, d, flags);
}

extern "C" QIMG_API int Q_ApplyLinearModalityLUT(BitmapHandle* bitmap, double intercept,
                                                 double slope, unsigned flags) noexcept {
    if (!bitmap || bitmap->StructSize != kBitmapStructSize || !is_allocated(*bitmap))
        return !bitmap || !is_allocated(*bitmap) ? ERR_INVALID_PARAMETER : ERR_WRONG_STRUCT_SIZE;
    if (int rc = frame::CallFrame::data_order(bitmap); rc != SUCCESS) return rc;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;
    if (!std::isfinite(intercept) || !std::isfinite(slope)) return ERR_INVALID_PARAMETER;
    const int32_t savedLow = bitmap->LowBit, savedHigh = bitmap->HighBit;
    const int32_t low = std::max(bitmap->LowBit, 0);
    // In 64 bits: a record may carry any HighBit.
    const int64_t fieldBits = int64_t{bitmap->HighBit} - low + 1;
    if (fieldBits < 1 || fieldBits > 16) return ERR_INVALID_PARAMETER;
    int32_t bits = static_cast<int32_t>(fieldBits);

    int mn = 0, mx = 0;
    if (int rc = measure_min_max(*bitmap, &mn, &mx); rc != SUCCESS) return rc;
    const int32_t bpp = bitmap->BitsPerPixel;
    OutputNeeds needs = analyse(bpp, bits, mn, mx, slope, intercept);

    const int32_t spare = std::max(bpp - bits, 0);
    if ((flags & MODALITY_WIDEN_BITS) && needs.extra != 0 && spare != 0) {
        const int32_t extra = std::clamp(needs.extra, 0, spare);
        int32_t newLow = low, newHigh = bitmap->HighBit;
        if (int rc = gray::widen_bits(bpp, low, bitmap->HighBit, extra, &newLow, &newHigh);
            rc != SUCCESS)
            return rc;
        bits = newHigh - newLow + 1;
        needs.signedOut = analyse(bpp, bits, mn, mx, slope, intercept).signedOut;
    }

    // The rescale over the whole input range, as a sample table.
    const gray::InputRange range = gray::input_range(bits, is_signed(*bitmap));
    WorkBuffer<uint16_t> table(static_cast<size_t>(range.count), __LINE__, kModule);
    if (!table) return ERR_NO_MEMORY;
    for (int64_t v = range.start; v <= range.last(); ++v)
        table[static_cast<size_t>(v - range.start)] =
            static_cast<uint16_t>(gray::trunc_value(double(v) * slope + intercept));
    const LutDescriptor d{kDescriptorSize, static_cast<int32_t>(range.count),
                          static_cast<int32_t>(range.start), bits};
    const unsigned f = (needs.signedOut ? MODALITY_SIGNED : 0u) | (flags & MODALITY_WIDEN_BITS);
    if (int rc = Q_ApplyModalityLUT(bitmap, table.get(), &d, f); rc != SUCCESS) return rc;

    if (needs.restoreBits) {
        bitmap->LowBit = savedLow;
        bitmap->HighBit = savedHigh;
    }
    if (flags & MODALITY_UPDATE_MINMAX) {
        if (int rc = measure_min_max(*bitmap, &mn, &mx); rc != SUCCESS) return rc;
        bitmap->MinVal = mn;
        bitmap->MaxVal = mx;
    }
    return SUCCESS;
}
