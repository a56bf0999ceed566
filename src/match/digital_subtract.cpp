// SPDX-License-Identifier: Apache-2.0
//
// Q_DigitalSubtractBitmap: live exposure minus mask exposure.
//
// The area worked on is the bounding rectangle of the union of both regions. When the
// caller has a status callback (which may stop the call), the results are computed into a
// plane of samples first and written to the live bitmap only once every pass (and the
// contrast step) has run, so a stop or a failure leaves the live bitmap as it was; without
// one, each row is written as soon as it is done, which saves the plane's memory and a pass
// over it and gives the same pixels. The centred difference is (live - mask + Max) >> 1, formed without a wider type as
// the floor average of live and the complement of mask: (a & c) + ((a ^ c) >> 1) with
// c = Max - mask = ~mask. The stretch needs the largest positive and negative difference of
// each component before it can map anything: a first pass finds them, a second pass
// recomputes the differences from the unchanged rows and maps them with a 14-bit
// fixed-point factor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "frame/frame.hpp"
#include "platform/region/region_rects.hpp"
#include "platform/util/simd.hpp"
#include "qimg/match.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/DigSub";
constexpr int kContrastPercent = 50;  // the contrast step's gain around the middle: 1.5

// out[i] = (live[i] - mask[i] + Max) >> 1 for i in [0, n).
template <class T>
void centre_rows(T* out, const T* live, const T* mask, size_t n) {
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(T);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V a, b;
        std::memcpy(&a, live + i, sizeof a);
        std::memcpy(&b, mask + i, sizeof b);
        const V c = ~b;
        const V r = (a & c) + ((a ^ c) >> 1);
        std::memcpy(out + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        const T c = static_cast<T>(~mask[i]);
        out[i] = static_cast<T>((live[i] & c) + ((live[i] ^ c) >> 1));
    }
}

// Largest live - mask and mask - live of one-sample pixels over [0, n), folded into pos, neg.
template <class T>
void extremes_rows(const T* live, const T* mask, size_t n, uint32_t* pos, uint32_t* neg) {
    typedef T V __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(V) / sizeof(T);
    V p{}, q{};
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        V a, b;
        std::memcpy(&a, live + i, sizeof a);
        std::memcpy(&b, mask + i, sizeof b);
        const V up = a > b ? a - b : V{};
        const V down = b > a ? b - a : V{};
        p = p > up ? p : up;
        q = q > down ? q : down;
    }
    uint32_t pm = *pos, nm = *neg;
    for (size_t k = 0; k < kLanes; ++k) {
        pm = std::max<uint32_t>(pm, p[k]);
        nm = std::max<uint32_t>(nm, q[k]);
    }
    for (; i < n; ++i) {
        if (live[i] >= mask[i]) pm = std::max<uint32_t>(pm, uint32_t{live[i]} - mask[i]);
        else nm = std::max<uint32_t>(nm, uint32_t{mask[i]} - live[i]);
    }
    *pos = pm;
    *neg = nm;
}

// out[i] = min(Max, ((neg + live - mask) x scale + 8192) >> 14) for one-sample pixels.
template <class T>
void stretch_rows(T* out, const T* live, const T* mask, size_t n, uint32_t neg, uint32_t scale,
                  uint32_t largest) {
    typedef uint32_t U __attribute__((vector_size(32)));
    constexpr size_t kLanes = sizeof(U) / sizeof(uint32_t);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        U a, b;
        for (size_t k = 0; k < kLanes; ++k) {
            a[k] = live[i + k];
            b[k] = mask[i + k];
        }
        U r = ((neg + a - b) * scale + 8192) >> 14;
        r = r > largest ? U{} + largest : r;
        for (size_t k = 0; k < kLanes; ++k) out[i + k] = static_cast<T>(r[k]);
    }
    for (; i < n; ++i)
        out[i] = static_cast<T>(std::min<uint32_t>(largest, ((neg + live[i] - mask[i]) * scale + 8192) >> 14));
}

QIMG_AVX2_BUILD void centre_rows_avx2(uint8_t* o, const uint8_t* a, const uint8_t* b, size_t n) { centre_rows(o, a, b, n); }
QIMG_AVX2_BUILD void centre_rows_avx2(uint16_t* o, const uint16_t* a, const uint16_t* b, size_t n) { centre_rows(o, a, b, n); }
QIMG_AVX2_BUILD void extremes_rows_avx2(const uint8_t* a, const uint8_t* b, size_t n, uint32_t* p, uint32_t* q) { extremes_rows(a, b, n, p, q); }
QIMG_AVX2_BUILD void extremes_rows_avx2(const uint16_t* a, const uint16_t* b, size_t n, uint32_t* p, uint32_t* q) { extremes_rows(a, b, n, p, q); }
QIMG_AVX2_BUILD void stretch_rows_avx2(uint8_t* o, const uint8_t* a, const uint8_t* b, size_t n, uint32_t neg, uint32_t s, uint32_t m) { stretch_rows(o, a, b, n, neg, s, m); }
QIMG_AVX2_BUILD void stretch_rows_avx2(uint16_t* o, const uint16_t* a, const uint16_t* b, size_t n, uint32_t neg, uint32_t s, uint32_t m) { stretch_rows(o, a, b, n, neg, s, m); }

// The row passes over the area, for samples of type T.
template <class T>
struct Passes {
    int32_t width;     // area pixels per row
    int32_t s;         // samples per pixel
    uint32_t largest;  // Max
    bool vectors = simd::UseAvx2();

    size_t samples() const { return static_cast<size_t>(width) * s; }

    void centre(T* out, const T* live, const T* mask) const {
        if (vectors) centre_rows_avx2(out, live, mask, samples());
        else centre_rows(out, live, mask, samples());
    }
    void extremes(const T* live, const T* mask, uint32_t* pos, uint32_t* neg) const {
        if (s == 1) {
            if (vectors) extremes_rows_avx2(live, mask, samples(), pos, neg);
            else extremes_rows(live, mask, samples(), pos, neg);
            return;
        }
        for (size_t i = 0; i < samples(); ++i) {
            const size_t c = i % 3;
            if (live[i] >= mask[i]) pos[c] = std::max<uint32_t>(pos[c], uint32_t{live[i]} - mask[i]);
            else neg[c] = std::max<uint32_t>(neg[c], uint32_t{mask[i]} - live[i]);
        }
    }
    void stretch(T* out, const T* live, const T* mask, const uint32_t* neg, const uint32_t* scale) const {
        if (s == 1) {
            if (vectors) stretch_rows_avx2(out, live, mask, samples(), neg[0], scale[0], largest);
            else stretch_rows(out, live, mask, samples(), neg[0], scale[0], largest);
            return;
        }
        for (size_t i = 0; i < samples(); ++i) {
            const size_t c = i % 3;
            out[i] = static_cast<T>(
                std::min<uint32_t>(largest, ((neg[c] + live[i] - mask[i]) * scale[c] + 8192) >> 14));
        }
    }
    // The contrast step: v' = mid + (v - mid) x (100 + kContrastPercent) / 100, clamped.
    void contrast(T* row) const {
        const int64_t mid = (int64_t{largest} + 1) / 2;
        for (size_t i = 0; i < samples(); ++i) {
            const int64_t v = mid + (int64_t{row[i]} - mid) * (100 + kContrastPercent) / 100;
            row[i] = static_cast<T>(std::clamp<int64_t>(v, 0, largest));
        }
    }
};

template <class T>
int subtract_area(BitmapHandle& bitmap, const BitmapHandle& maskBitmap, RowContext* live, RowContext* mask, const RECT& area,
                  uint32_t flags, frame::SignedDataWrapper* maskSigned) {
    const int32_t width = area.right - area.left, height = area.bottom - area.top;
    const int32_t s = RowContextSamplesPerPixel(live);
    const Passes<T> passes{width, s, sizeof(T) == 1 ? 255u : 65535u};
    const size_t rowSamples = passes.samples();
    const size_t fullRow = static_cast<size_t>(bitmap.Width) * s;
    WorkBuffer<T> liveRow(fullRow, __LINE__, kModule), maskRow(fullRow, __LINE__, kModule);
    // Without a status callback nothing can stop the call, and with the mask unsigned and
    // both bitmaps' rows addressable (reading a row allocates nothing) nothing can fail once
    // rows are written: each row then goes to the live bitmap as soon as it is done, through
    // one row of the plane.
    const bool direct = GetStatusCallback(nullptr) == nullptr && !(maskSigned && maskSigned->converted()) &&
                        is_addressable(bitmap) && is_addressable(maskBitmap);
    WorkBuffer<T> plane(rowSamples * static_cast<size_t>(direct ? 1 : height), __LINE__, kModule);
    if (!liveRow || !maskRow || !plane) return ERR_NO_MEMORY;
    auto result = [&](int32_t y) { return plane.get() + (direct ? 0 : rowSamples * static_cast<size_t>(y)); };
    const size_t offset = static_cast<size_t>(area.left) * s;
    const bool contrast = (flags & DIGSUB_CONTRAST) != 0;
    // Writes area row y through the context (inside the joined region only).
    auto put = [&](int32_t y) {
        T* out = result(y);
        if (width != bitmap.Width) {
            std::memcpy(liveRow.get() + offset, out, rowSamples * sizeof(T));
            out = liveRow.get();
        }
        return RowContextPutRow(live, out, area.top + y, nullptr, nullptr);
    };
    auto done = [&](int32_t y) {
        if (!direct) return SUCCESS;
        if (contrast) passes.contrast(result(y));
        return put(y);
    };
    // Both rows of area row y, at the area's first column.
    auto rows = [&](int32_t y, const T** a, const T** b) {
        const void* pa = nullptr;
        const void* pb = nullptr;
        if (int rc = RowContextViewRow(live, liveRow.get(), area.top + y, nullptr, nullptr, &pa); rc != SUCCESS)
            return rc;
        if (int rc = RowContextViewRow(mask, maskRow.get(), area.top + y, nullptr, nullptr, &pb); rc != SUCCESS)
            return rc;
        *a = static_cast<const T*>(pa) + offset;
        *b = static_cast<const T*>(pb) + offset;
        return SUCCESS;
    };

    const int last = 100, end = contrast ? static_cast<int>(std::trunc((0 + 3.0 * last) / 4.0 + 0.5)) : last;
    if (!(flags & DIGSUB_STRETCH)) {
        RowContextProgressRange(live, 0, end);
        for (int32_t y = 0; y < height; ++y) {
            const T *a, *b;
            if (int rc = rows(y, &a, &b); rc != SUCCESS) return rc;
            passes.centre(result(y), a, b);
            if (int rc = done(y); rc != SUCCESS) return rc;
            if (int rc = RowContextStepProgress(live); rc != SUCCESS) return rc;
        }
    } else {
        uint32_t pos[3] = {}, neg[3] = {}, scale[3] = {};
        RowContextProgressRange(live, 0, end / 2);
        for (int32_t y = 0; y < height; ++y) {
            const T *a, *b;
            if (int rc = rows(y, &a, &b); rc != SUCCESS) return rc;
            passes.extremes(a, b, pos, neg);
            if (int rc = RowContextStepProgress(live); rc != SUCCESS) return rc;
        }
        if (s == 1) pos[1] = pos[2] = pos[0], neg[1] = neg[2] = neg[0];
        for (int c = 0; c < 3; ++c) {
            const uint32_t span = pos[c] + neg[c];
            scale[c] = span ? static_cast<uint32_t>(std::trunc(double(passes.largest) / span * 16384.0 + 0.5)) : 0;
        }
        RowContextProgressRange(live, end / 2, end);
        for (int32_t y = 0; y < height; ++y) {
            const T *a, *b;
            if (int rc = rows(y, &a, &b); rc != SUCCESS) return rc;
            passes.stretch(result(y), a, b, neg, scale);
            if (int rc = done(y); rc != SUCCESS) return rc;
            if (int rc = RowContextStepProgress(live); rc != SUCCESS) return rc;
        }
    }
    if (direct) {
        NotifyBitmapChanged(&bitmap);
        return SUCCESS;
    }
    if (contrast) {
        RowContextProgressRange(live, end, last);
        for (int32_t y = 0; y < height; ++y) {
            passes.contrast(result(y));
            if (int rc = RowContextStepProgress(live); rc != SUCCESS) return rc;
        }
    }

    // The mask is given back its signed form before the live rows change, so that a
    // failure there leaves the live bitmap as it was too.
    if (maskSigned)
        if (int rc = maskSigned->finish(SUCCESS); rc != SUCCESS) return rc;

    // Only now the live rows change; the context writes inside the joined region only.
    for (int32_t y = 0; y < height; ++y)
        if (int rc = put(y); rc != SUCCESS) return rc;
    NotifyBitmapChanged(&bitmap);
    return SUCCESS;
}

int subtract(BitmapHandle* bitmap, BitmapHandle* mask, uint32_t flags, frame::SignedDataWrapper* maskSigned) {
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    RowContextGuard maskContext;
    if (int rc = maskContext.begin(mask, kRowModeSamples); rc != SUCCESS) return rc;

    // The mask's region joins the live bitmap's for the call; the live bitmap's own region
    // is put back on every path.
    std::optional<frame::RegionSaveRestore> saver;
    struct DropJoined {  // without a region of its own, the live bitmap ends without one
        BitmapHandle& b;
        bool active = false;
        ~DropJoined() {
            if (active) FreeBitmapRegion(&b);
        }
    } dropJoined{*bitmap};
    if (BitmapHasRegion(mask)) {
        HRGN own = nullptr, joined = nullptr;
        if (BitmapHasRegion(bitmap))
            if (int rc = GetBitmapRegionHandle(bitmap, 0, &own); rc != SUCCESS) return rc;
        TrackedRegion ownCopy(own);
        if (int rc = GetBitmapRegionHandle(mask, 0, &joined); rc != SUCCESS) return rc;
        TrackedRegion maskCopy(joined);
        saver.emplace(*bitmap);
        dropJoined.active = own == nullptr;
        if (own)
            if (int rc = SetBitmapRegionHandle(bitmap, 0, own, REGION_SET); rc != SUCCESS) return rc;
        if (int rc = SetBitmapRegionHandle(bitmap, 0, joined, own ? REGION_OR : REGION_SET); rc != SUCCESS)
            return rc;
    }

    RowContextGuard liveContext;
    if (int rc = liveContext.begin(bitmap, kRowModeSamples); rc != SUCCESS) return rc;
    if (int rc = RowContextPrepare(maskContext.get()); rc != SUCCESS) return rc;
    if (int rc = RowContextPrepare(liveContext.get()); rc != SUCCESS) return rc;
    if (mask->Width != bitmap->Width || mask->Height != bitmap->Height) return ERR_SIZE_MISMATCH;
    const int bits = RowContextSampleBits(liveContext.get());
    if (bits != RowContextSampleBits(maskContext.get()) ||
        RowContextSamplesPerPixel(liveContext.get()) != RowContextSamplesPerPixel(maskContext.get()))
        return ERR_SAMPLE_FORMAT;
    RECT area{};
    RowContextBounds(liveContext.get(), &area);
    if (area.right <= area.left || area.bottom <= area.top) return SUCCESS;
    return bits == 8 ? subtract_area<uint8_t>(*bitmap, *mask, liveContext.get(), maskContext.get(), area, flags, maskSigned)
                     : subtract_area<uint16_t>(*bitmap, *mask, liveContext.get(), maskContext.get(), area, flags,
                                               maskSigned);
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_DigitalSubtractBitmap(BitmapHandle* bitmap, BitmapHandle* mask,
                                                uint32_t flags) noexcept {
    using frame::CallFrame;
    if (int rc = CallFrame::check(bitmap); rc != SUCCESS) return rc;
    // A record's signed flag can only be read once the record is known to be one.
    std::optional<frame::SignedDataWrapper> liveSigned, maskSigned;
    if (bitmap) {
        liveSigned.emplace(*bitmap);
        if (int rc = liveSigned->begin(); rc != SUCCESS) return rc;
    }
    if (int rc = CallFrame::check(mask); rc != SUCCESS) return rc;
    if (mask && mask != bitmap) {
        maskSigned.emplace(*mask);
        if (int rc = maskSigned->begin(); rc != SUCCESS) return rc;
    }
    int rc = subtract(bitmap, mask, flags, maskSigned ? &*maskSigned : nullptr);
    if (maskSigned) rc = maskSigned->finish(rc);
    if (liveSigned) rc = liveSigned->finish(rc);
    return rc;
}
