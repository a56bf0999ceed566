// SPDX-License-Identifier: Apache-2.0
#include "geometry/fast_rotate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/bitmap.hpp"
#include "platform/bitmap_like.hpp"
#include "platform/orientation.hpp"
#include "platform/rotate.hpp"
#include "platform/status.hpp"

namespace qimg {
namespace {

[[maybe_unused]] constexpr char kModule[] = "Common/FastLossyRotate";
constexpr int32_t kOne = 16384;  // one pixel in the 14-bit fixed point
constexpr double kPi = 3.14159265358979323846;

// round(16384 sin(i / 100 degrees)) for i = 0 ... 9000.
const std::array<int32_t, 9001>& sine_table() {
    static const std::array<int32_t, 9001> table = [] {
        std::array<int32_t, 9001> t{};
        for (int i = 0; i <= 9000; ++i) t[i] = static_cast<int32_t>(std::lround(kOne * std::sin(i * kPi / 18000.0)));
        return t;
    }();
    return table;
}

int32_t table_sin(int32_t a) {
    const auto& s = sine_table();
    if (a <= 9000) return s[a];
    if (a <= 18000) return s[18000 - a];
    if (a <= 27000) return -s[a - 18000];
    return -s[36000 - a];
}

int32_t table_cos(int32_t a) {
    const auto& s = sine_table();
    if (a <= 9000) return s[9000 - a];
    if (a <= 18000) return -s[a - 9000];
    if (a <= 27000) return -s[27000 - a];
    return s[a - 27000];
}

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
    const int32_t sinV = table_sin(a), cosV = table_cos(a);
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
    const int32_t bytes = (w + 7) / 8;
    const int64_t dstBpl = made.b.BytesPerLine;
    ProgressSteps progress(status, h, firstPercent, lastPercent);
    if (rc = progress.start(); rc != SUCCESS) {
        b.Flags |= kinds;
        return rc;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<int64_t>(y) * b.BytesPerLine;
        int64_t qx = rowX, qy = rowY;
        for (int32_t k = 0; k < bytes; ++k) {
            const uint8_t v = row[k];
            const int32_t n = std::min(8, w - 8 * k);
            if (v == fillByte) {  // background: nothing written for its pixels
                qx += int64_t{n} * cosV;
                qy += int64_t{n} * sinV;
                continue;
            }
            for (int32_t i = 0; i < n; ++i, qx += cosV, qy += sinV) {
                const int64_t py = pixel_of(qy), px = pixel_of(qx);
                if (py < 0 || py >= nh || px < 0 || px >= nw) continue;
                const bool set = (v >> (7 - i)) & 1;
                uint8_t* out = dst + py * dstBpl;
                auto put = [&](int64_t c) {
                    const auto mask = static_cast<uint8_t>(0x80u >> (c & 7));
                    out[c >> 3] = static_cast<uint8_t>(set ? out[c >> 3] | mask : out[c >> 3] & ~mask);
                };
                put(px);
                if (qx - px * kOne > 0 && px + 1 < nw) put(px + 1);
            }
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
