// SPDX-License-Identifier: Apache-2.0
//
// The translation, rotation and scale between three template marks and the same marks on a
// scan, and their undoing on the scan.
#include <cmath>

#include "frame/frame.hpp"
#include "marks/view_guard.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "qimg/marks.h"

namespace qimg {

namespace {

// Fits an affine map to three point pairs and splits it into a translation, an angle and two
// scales; the second entry point takes these five numbers and shifts, rotates and resizes a bitmap
// in place. Both share bitmap_checks and the same units: hundredths of a pixel, hundredths of a
// degree, and percent with 100 for unchanged size. The fit measures positions from the bitmap's
// centre, and the resized picture is put back centred. Undoing runs in a fixed order: translation,
// rotation, scale.
constexpr char kModule[] = "Common/RegDtc";

// The bitmap is dereferenced here only in the last line, after presence and check have accepted
// the pointer.
int bitmap_checks(const BitmapHandle* bitmap) {
    if (int rc = frame::CallFrame::presence(bitmap); rc != SUCCESS) return rc;
    if (int rc = frame::CallFrame::check(bitmap); rc != SUCCESS) return rc;
    return is_signed(*bitmap) ? ERR_SIGNED_DATA_NOT_SUPPORTED : SUCCESS;
}

// Hundredths with the 0.005 that absorbs floating-point error below the exact value,
// truncated toward zero.
int32_t hundredths(double v) { return static_cast<int32_t>((v + 0.005) * 100.0); }

// Solves the 3 x 3 system whose rows are (x_i, y_i, 1) for the right-hand side r.
void solve(const double x[3], const double y[3], const double r[3], double det, double out[3]) {
    // Cramer's rule on the columns (x, y, 1).
    auto d3 = [](double a0, double a1, double a2, double b0, double b1, double b2, double c0, double c1, double c2) {
        // Determinant of the matrix with columns a, b and c, expanded along its first row.
        return a0 * (b1 * c2 - b2 * c1) - b0 * (a1 * c2 - a2 * c1) + c0 * (a1 * b2 - a2 * b1);
    };
    // Each unknown has its own column replaced by r and is divided by the common determinant, so
    // the caller must rule out det = 0 first.
    out[0] = d3(r[0], r[1], r[2], y[0], y[1], y[2], 1, 1, 1) / det;
    out[1] = d3(x[0], x[1], x[2], r[0], r[1], r[2], 1, 1, 1) / det;
    out[2] = d3(x[0], x[1], x[2], y[0], y[1], y[2], r[0], r[1], r[2]) / det;
}

}  // namespace

}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_GetTransformationParameters(BitmapHandle* bitmap, POINT* referencePoints,
                                                      POINT* transformedPoints, int32_t* xTranslation,
                                                      int32_t* yTranslation, int32_t* angle,
                                                      uint32_t* xScale, uint32_t* yScale) noexcept {
    if (int rc = bitmap_checks(bitmap); rc != SUCCESS) return rc;
    if (!referencePoints || !transformedPoints || !xTranslation || !yTranslation || !angle || !xScale || !yScale)
        return ERR_INVALID_PARAMETER;
    marks::ViewGuard view(*bitmap);
    if (int rc = view.begin(); rc != SUCCESS) return rc;
    // Halves are kept as doubles, so a width of 401 has its centre at 200.5. In a bitmap 400 wide
    // an input x of 25000 means 250.0 pixels and becomes 50.0 from the centre.
    const double cx = bitmap->Width / 2.0, cy = bitmap->Height / 2.0;
    double x[3], y[3], X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = referencePoints[i].x / 100.0 - cx;
        y[i] = referencePoints[i].y / 100.0 - cy;
        X[i] = transformedPoints[i].x / 100.0 - cx;
        Y[i] = transformedPoints[i].y / 100.0 - cy;
    }
    // Zero when the three reference points lie on one line or two of them coincide. No map can be
    // fitted then, and the outputs stay unwritten.
    const double det = (y[0] - y[1]) * x[2] + (y[1] - y[2]) * x[0] - (y[0] - y[2]) * x[1];
    if (det == 0.0) return 0;
    double abc[3], def[3];
    // Both solves share the matrix and det, as only the right-hand side differs. They give X = a x
    // + b y + c and Y = d x + e y + f.
    solve(x, y, X, det, abc);
    solve(x, y, Y, det, def);
    const double a = abc[0], b = abc[1], c = abc[2], d = def[0], e = def[1], f = def[2];
    // Each row of the linear part is read as a scale times a unit vector, (cos, -sin) for X and
    // (sin, cos) for Y, so its length is the scale. The test below weighs the determinant against
    // sx * sy, which makes it independent of how large the scales are.
    const double sx = std::hypot(a, b), sy = std::hypot(d, e);
    // Transformed points on one line make the linear part singular: no rotation or scale
    // can be read from it (and a scale of 0 would divide by zero below).
    if (!(sx > 0.0) || !(sy > 0.0) || std::fabs(a * e - b * d) < 1e-9 * sx * sy || !std::isfinite(c + f))
        return 0;
    // Each row yields its own estimate of the angle, and the output is their mean: t1 = 1000 and
    // t2 = 1010 give 1005, or 10.05 degrees.
    const double theta1 = std::atan2(-b / sx, a / sx), theta2 = std::atan2(d / sy, e / sy);
    const int32_t t1 = hundredths(theta1 * 180.0 / 3.1415926535);
    const int32_t t2 = hundredths(theta2 * 180.0 / 3.1415926535);
    *xTranslation = hundredths(c);
    *yTranslation = hundredths(f);
    *xScale = static_cast<uint32_t>(hundredths(sx));
    *yScale = static_cast<uint32_t>(hundredths(sy));
    *angle = (t1 + t2) / 2;
    return SUCCESS;
}

extern "C" QIMG_API int Q_ApplyTransformationParameters(BitmapHandle* bitmap, int32_t xTranslation,
                                                        int32_t yTranslation, int32_t angle, uint32_t xScale,
                                                        uint32_t yScale, uint32_t flags) noexcept {
    if (int rc = bitmap_checks(bitmap); rc != SUCCESS) return rc;
    if (xScale == 0 || yScale == 0) return ERR_INVALID_PARAMETER;
    // Kept for later, as the resize flags and the normalising both depend on it.
    const bool binary = bitmap->BitsPerPixel == 1;
    if (binary) {
        frame::StatusSuspend quiet;
        if (int rc = ConvertBitmapColorRes(bitmap, bitmap, kBitmapStructSize, 1, KERNEL_CONVERT_FIXED_PALETTE,
                                           nullptr, nullptr, 0, nullptr, nullptr);
            rc != SUCCESS)
            return rc;
    }
    // The low four bits of flags choose the quality used for both rotating and resizing; a value
    // without a case is refused.
    int quality;
    switch (flags & 0xF) {
        case TRANSFORM_QUALITY_0: quality = 0; break;
        case TRANSFORM_QUALITY_1: quality = 2; break;
        case TRANSFORM_QUALITY_2: quality = 4; break;
        default: return ERR_INVALID_PARAMETER;
    }
    // These bits matter only for a 1-bit bitmap. Normalising also sets the area flag, so it is the
    // area resize plus a UtilNormalizeBitmap call before and after.
    const uint32_t kind = flags & 0xF0;
    const bool normalise = binary && kind == TRANSFORM_BW_NORMALIZE;
    const int resizeFlags = quality | ((binary && (kind == TRANSFORM_BW_RESIZE || normalise)) ? KERNEL_RESIZE_AREA : 0);
    auto* status = static_cast<StatusRecord*>(MemAllocRecord(sizeof(StatusRecord), __LINE__, kModule));
    if (!status) return ERR_NO_MEMORY;
    // Frees the record on every later return, including a failed StatusReportBegin. It is declared
    // before region and so runs after region's destructor.
    struct Release {
        StatusRecord* s;
        ~Release() { MemFree(s, __LINE__, kModule); }
    } release{status};
    if (StatusReportBegin(status) != SUCCESS) return ERR_NO_MEMORY;
    frame::RegionSaveRestore region(*bitmap);
    const int32_t W = bitmap->Width, H = bitmap->Height;

    // The translation goes first because it is the constant term, added after rotation and scale
    // in the fitted map. The inner block ends quiet and the copy before progress is reported.
    if (xTranslation != 0 || yTranslation != 0) {
        {
            frame::StatusSuspend quiet;
            OwnedBitmap copy;
            if (int rc = DuplicateBitmap(&copy.b, bitmap, kBitmapStructSize); rc != SUCCESS) return rc;
            if (int rc = FillBitmap(bitmap, 0); rc != SUCCESS) return rc;
            // Reading the copy from an offset moves the picture back: with xTranslation = 250,
            // column 2 of the copy lands in column 0. The division drops fractions of a pixel, and
            // the strip left uncovered keeps the 0 from FillBitmap.
            if (int rc = CombineBitmaps(bitmap, 0, 0, W, H, &copy.b, xTranslation / 100, yTranslation / 100,
                                        COMBINE_COPY);
                rc != SUCCESS)
                return rc;
        }
    }
    // Reported even when the step was skipped. A result other than SUCCESS ends the work and
    // leaves the steps done so far in the bitmap.
    if (int rc = ReportStatus(status, 33); rc != SUCCESS) return rc;
    if (angle != 0) {
        frame::StatusSuspend quiet;
        if (int rc = KernelRotateBitmap(bitmap, -angle, quality, 0); rc != SUCCESS) return rc;
    }
    if (int rc = ReportStatus(status, 66); rc != SUCCESS) return rc;
    if (xScale != 100 || yScale != 100) {
        frame::StatusSuspend quiet;
        // The products are 64-bit because a width times 100 can exceed 32 bits. A scale of 125
        // turns 1000 pixels into 1000 * 100 / 125 = 800.
        const uint64_t nw = uint64_t(uint32_t(W)) * 100u / xScale, nh = uint64_t(uint32_t(H)) * 100u / yScale;
        // A scale so large that the copy has no pixels, or so small that its size overflows,
        // cannot be applied.
        if (nw < 1 || nh < 1 || nw > 0x7FFFFFFF || nh > 0x7FFFFFFF) return ERR_INVALID_PARAMETER;
        // Resizing a duplicate lets the caller's bitmap keep its own size; only the pixels are
        // copied back.
        OwnedBitmap copy;
        if (int rc = DuplicateBitmap(&copy.b, bitmap, kBitmapStructSize); rc != SUCCESS) return rc;
        if (normalise)
            if (int rc = UtilNormalizeBitmap(&copy.b); rc != SUCCESS) return rc;
        if (int rc = KernelResizeBitmap(&copy.b, static_cast<int>(nw), static_cast<int>(nh), resizeFlags); rc != SUCCESS)
            return rc;
        if (normalise)
            if (int rc = UtilNormalizeBitmap(&copy.b); rc != SUCCESS) return rc;
        if (int rc = FillBitmap(bitmap, 0); rc != SUCCESS) return rc;
        // Centres the result. A copy 2000 wide against a width of 1000 gives an offset of 500,
        // which cuts out the middle; one 800 wide gives -199 / 2 = -99, which leaves a margin of 0
        // on both sides.
        if (int rc = CombineBitmaps(bitmap, 0, 0, W, H, &copy.b, (copy.b.Width - W + 1) / 2,
                                    (copy.b.Height - H + 1) / 2, COMBINE_COPY);
            rc != SUCCESS)
            return rc;
    }
    return ReportStatus(status, 100);
}
