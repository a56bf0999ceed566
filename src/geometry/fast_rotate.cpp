// SPDX-License-Identifier: Apache-2.0
#include "geometry/fast_rotate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/kernel/bitmap.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/fixed_trig.hpp"
#include "platform/kernel/memory.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/kernel/rotate.hpp"
#include "platform/kernel/status.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/FastLossyRotate";
constexpr int32_t kOne = kFixedOne;  // one pixel in the 14-bit fixed point

// A position as whole pixels times kOne plus the fraction from the pixel's centre.
// The pixel is floor((q + 8191) / kOne) and the fraction q minus that times kOne, which keeps
// it in -8191 ... 8192.
inline int64_t pixel_of(int64_t q) {
    const int64_t t = q + 8191;
    return (t >= 0 ? t : t - (kOne - 1)) / kOne;
}

// ViewPerspective folded into the angle: the extra turn and the perspective left.
struct Fold {
    int32_t turn;
    int32_t perspective;
};
Fold fold_of(int32_t vp) {
    switch (vp) {
    case 2: return {18000, 4};
    case 3: return {18000, 1};
    case 5: return {9000, 4};
    case 6: return {9000, 1};
    case 7: return {27000, 4};
    case 8: return {27000, 1};
    default: return {0, vp};
    }
}

// Puts the caller's ViewPerspective back unless the rotation completed.
class PerspectiveGuard {
public:
    explicit PerspectiveGuard(BitmapHandle& b) : b_(b), saved_(b.ViewPerspective) {}
    ~PerspectiveGuard() {
        if (!done_) b_.ViewPerspective = saved_;
    }
    PerspectiveGuard(const PerspectiveGuard&) = delete;
    PerspectiveGuard& operator=(const PerspectiveGuard&) = delete;
    void done() { done_ = true; }

private:
    BitmapHandle& b_;
    int32_t saved_;
    bool done_ = false;
};

}  // namespace

void FastRotateRowPlain(const FastRotateTarget& t, const uint8_t* row, int32_t width, int64_t qx, int64_t qy) {
    const int32_t bytes = (width + 7) / 8;
    for (int32_t k = 0; k < bytes; ++k) {
        const uint8_t v = row[k];
        const int32_t n = std::min(8, width - 8 * k);
        if (v == t.fill) {  // background: nothing written for its pixels
            qx += int64_t{n} * t.cosV;
            qy += int64_t{n} * t.sinV;
            continue;
        }
        for (int32_t i = 0; i < n; ++i, qx += t.cosV, qy += t.sinV) {
            const int64_t py = pixel_of(qy), px = pixel_of(qx);
            if (py < 0 || py >= t.height || px < 0 || px >= t.width) continue;
            const bool set = (v >> (7 - i)) & 1;
            uint8_t* out = t.rows + py * t.bytesPerLine;
            auto put = [&](int64_t c) {
                const auto mask = static_cast<uint8_t>(0x80u >> (c & 7));
                out[c >> 3] = static_cast<uint8_t>(set ? out[c >> 3] | mask : out[c >> 3] & ~mask);
            };
            put(px);
            if (qx - px * kOne > 0 && px + 1 < t.width) put(px + 1);
        }
    }
}

namespace {

// The 8 pixels of a row from pixel p on (p may be up to 7 before the row: the row is padded).
inline unsigned byte_at(const uint8_t* row, int64_t p) {
    const uint8_t* at = row + (p >> 3);
    return ((static_cast<unsigned>(at[0]) << 8 | at[1]) >> (8 - (p & 7))) & 0xFFu;
}

// Pixels [from, from + count) of the padded row `src` written to pixels [to, to + count) of
// `out`, byte by byte; no byte of `out` outside those pixels is touched.
inline void copy_bits(uint8_t* out, int64_t to, const uint8_t* src, int64_t from, int64_t count) {
    const int64_t end = to + count, lastByte = (end - 1) >> 3;
    for (int64_t k = to >> 3; k <= lastByte; ++k) {
        const int64_t lo = std::max(to, 8 * k), hi = std::min(end, 8 * k + 8);
        const unsigned mask = ((0xFFu >> (lo - 8 * k)) & (0xFF00u >> (hi - 8 * k))) & 0xFFu;
        const unsigned bits = byte_at(src, from + (8 * k - to));
        out[k] = static_cast<uint8_t>((out[k] & ~mask) | (bits & mask));
    }
}

inline void put_bit(uint8_t* out, int64_t p, unsigned bit) {
    const auto mask = static_cast<uint8_t>(0x80u >> (p & 7));
    out[p >> 3] = static_cast<uint8_t>(bit ? out[p >> 3] | mask : out[p >> 3] & ~mask);
}

}  // namespace

// With 0 <= cosV <= 16384 a pixel lands on its left neighbour's target or the next one. A run
// of pixels in non-fill bytes splits into groups that share a destination row and land on
// successive pixels: a group ends where the row changes or where a pixel's right-hand
// neighbour lands on the same target. Written as a block (then the last pixel's right-hand
// copy) a group leaves what its writes one by one leave, since only the last write to each
// pixel remains and the groups follow each other in the order of their pixels. With
// positions offset by 8191 the target is X >> 14, the remainder X & 16383, and the pixel lies
// right of the target's centre when bit 13 is set. `padded` holds the row with 8 bytes of
// room on both sides.
void FastRotateRowGrouped(const FastRotateTarget& t, const uint8_t* padded, int32_t width, int64_t qx, int64_t qy) {
    const int32_t bytes = (width + 7) / 8;
    const int64_t c = t.cosV, s = t.sinV, nw = t.width, nh = t.height, bpl = t.bytesPerLine;
    const uint32_t drift = static_cast<uint32_t>(16384 - c), rise = static_cast<uint32_t>(s < 0 ? -s : s);
    const uint64_t fillWord = 0x0101010101010101ull * t.fill;
    const int64_t x0 = qx + 8191, y0 = qy + 8191;
    for (int32_t k = 0; k < bytes;) {
        if (k + 8 <= bytes) {
            uint64_t word;
            std::memcpy(&word, padded + k, 8);
            if (word == fillWord) {
                k += 8;
                continue;
            }
        }
        if (padded[k] == t.fill) {
            ++k;
            continue;
        }
        int32_t stop = k + 1;
        while (stop < bytes && padded[stop] != t.fill) ++stop;
        const int64_t runEnd = std::min<int64_t>(int64_t{8} * stop, width);
        for (int64_t i = int64_t{8} * k; i < runEnd;) {
            const int64_t X = x0 + i * c, Y = y0 + i * s, px = X >> 14, py = Y >> 14;
            int64_t len = runEnd - i;
            const auto ry = static_cast<uint32_t>(Y & 16383);
            if (s > 0) len = std::min<int64_t>(len, (16384 - ry + rise - 1) / rise);
            if (s < 0) len = std::min<int64_t>(len, ry / rise + 1);
            if (drift && ((X + (len - 1) * c) >> 14) != px + len - 1)
                len = std::min<int64_t>(len, static_cast<uint32_t>(X & 16383) / drift + 1);
            if (py >= 0 && py < nh) {
                // Pixels i ... i + len - 1 land on px ... px + len - 1; those inside are written.
                const int64_t a = px < 0 ? std::min(len, -px) : 0;
                const int64_t b = std::min(len, nw - px);
                if (a < b) {
                    uint8_t* out = t.rows + py * bpl;
                    copy_bits(out, px + a, padded, i + a, b - a);
                    const int64_t next = px + len;
                    if (b == len && next < nw && (((X + (len - 1) * c) >> 13) & 1))
                        put_bit(out, next, byte_at(padded, i + len - 1) >> 7);
                }
            }
            i += len;
        }
        k = stop;
    }
}

int FastRotateWorker(BitmapHandle* bitmap, int angle, unsigned flags, COLORREF fill, int firstPercent,
                     int lastPercent, float centreX, float centreY) {
    if (!bitmap || !is_allocated(*bitmap) || !bitmap->KernelStore) return ERR_NO_BITMAP;
    if (bitmap->BitsPerPixel != 1) return ERR_INVALID_PARAMETER;
    BitmapHandle& b = *bitmap;
    PerspectiveGuard perspective(b);
    const Fold fold = fold_of(b.ViewPerspective);
    b.ViewPerspective = fold.perspective;
    int32_t a = normal_angle(int64_t{angle} + fold.turn);
    const bool centre = (flags & FASTROTATE_CENTER) != 0, resize = (flags & FASTROTATE_RESIZE) != 0;
    const int32_t w = b.Width, h = b.Height;

    StatusRecord status;
    StatusReportBegin(&status);
    double cx = centreX, cy = centreY;
    if (!centre) {
        if (a == 0) {
            if (int rc = ReportStatus(&status, firstPercent); rc != SUCCESS) return rc;
            if (int rc = ReportStatus(&status, lastPercent); rc != SUCCESS) return rc;
            perspective.done();
            return SUCCESS;
        }
        if ((a == 9000 || a == 27000) && (resize || w == h)) {
            // The kernel's turn as viewed, clockwise (direction 1) for +9000.
            const int rc = RotateBitmapQuarter(&b, a == 9000 ? 1 : 0, firstPercent, lastPercent);
            if (rc == SUCCESS) perspective.done();
            return rc;
        }
        cx = static_cast<float>(w) / 2;
        cy = static_cast<float>(h) / 2;
    }
    if (b.ViewPerspective == 4) a = normal_angle(36000 - a);
    const int32_t sinV = FixedSin(a), cosV = FixedCos(a);
    const double sn = sinV / static_cast<double>(kOne), cs = cosV / static_cast<double>(kOne);

    int32_t nw = w, nh = h;
    double dcx = static_cast<float>(w) / 2, dcy = static_cast<float>(h) / 2;
    if (resize || centre) {
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (auto [x, y] : {std::pair<double, double>{0, 0}, {double(w), 0}, {0, double(h)}, {double(w), double(h)}}) {
            const double tx = (x - cx) * cs - (y - cy) * sn + cx, ty = (x - cx) * sn + (y - cy) * cs + cy;
            minX = std::min(minX, tx), maxX = std::max(maxX, tx);
            minY = std::min(minY, ty), maxY = std::max(maxY, ty);
        }
        if (maxX - minX > (1 << 28) || maxY - minY > (1 << 28)) return ERR_INVALID_PARAMETER;
        nw = std::max(1, static_cast<int32_t>(maxX - minX));
        nh = std::max(1, static_cast<int32_t>(maxY - minY));
        dcx = cx - minX;
        dcy = cy - minY;
    }

    const uint32_t kinds = b.Flags & BITMAP_STORAGE_KIND;
    if (kinds) {
        if (int rc = ExpandBitmapStorage(&b, 0); rc != SUCCESS) return rc;
    }
    OwnedBitmap made;
    int rc = CreateBitmapLike(&made.b, &b, kBitmapStructSize, nw, nh, 1, __LINE__);
    if (rc != SUCCESS) {
        b.Flags |= kinds;
        return rc;
    }
    made.b.Flags |= kinds;
    rotated_resolutions(made.b, w, h, std::fabs(sn), std::fabs(cs));

    const uint8_t fillByte = static_cast<uint8_t>((fill != 0 ? 0xFF : 0x00) ^ (dark_index(b) == 1 ? 0xFF : 0x00));
    auto* dst = static_cast<uint8_t*>(made.b.KernelStore);
    std::memset(dst, fillByte, static_cast<size_t>(made.b.BytesPerLine) * nh);
    const auto* src = static_cast<const uint8_t*>(b.KernelStore);

    // Start of the first row, as a whole pixel plus the truncated fraction from its centre.
    const double X = (0.5 - cx) * cs - (0.5 - cy) * sn + dcx, Y = (0.5 - cx) * sn + (0.5 - cy) * cs + dcy;
    const double tx = std::trunc(X), ty = std::trunc(Y);
    int64_t rowX = static_cast<int64_t>(tx) * kOne + static_cast<int64_t>(std::trunc((X - (tx + 0.5)) * kOne));
    int64_t rowY = static_cast<int64_t>(ty) * kOne + static_cast<int64_t>(std::trunc((Y - (ty + 0.5)) * kOne));
    const int64_t dstBpl = made.b.BytesPerLine;
    ProgressSteps progress(status, h, firstPercent, lastPercent);
    if (rc = progress.start(); rc != SUCCESS) {
        b.Flags |= kinds;
        return rc;
    }
    const FastRotateTarget target{dst, dstBpl, nw, nh, cosV, sinV, fillByte};
    const int32_t bytes = (w + 7) / 8;
    WorkBuffer<uint8_t> padded(static_cast<size_t>(bytes) + 16, __LINE__, kModule);
    if (!padded) {
        b.Flags |= kinds;
        return ERR_NO_MEMORY;
    }
    std::memset(padded.get(), 0, static_cast<size_t>(bytes) + 16);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<int64_t>(y) * b.BytesPerLine;
        if (cosV >= 0) {
            std::memcpy(padded.get() + 8, row, static_cast<size_t>(bytes));
            FastRotateRowGrouped(target, padded.get() + 8, w, rowX, rowY);
        } else {
            FastRotateRowPlain(target, row, w, rowX, rowY);
        }
        rowX -= sinV;
        rowY += cosV;
        if (rc = progress.step(); rc != SUCCESS) {
            b.Flags |= kinds;
            return rc;
        }
    }
    const int32_t xr = made.b.XResolution, yr = made.b.YResolution;
    take_image(b, made.b);
    b.XResolution = xr;
    b.YResolution = yr;
    b.Flags |= kinds;
    FreeBitmapRegion(&b);
    NotifyBitmapChanged(&b);
    perspective.done();
    return SUCCESS;
}

int FastRotateBitmap(BitmapHandle* bitmap, int angle, unsigned flags, COLORREF fill) {
    if (bitmap && bitmap->StructSize != kBitmapStructSize) return ERR_WRONG_STRUCT_SIZE;
    return FastRotateWorker(bitmap, angle, flags, fill, 0, 100, 0, 0);
}

}  // namespace qimg
