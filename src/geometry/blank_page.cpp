// SPDX-License-Identifier: Apache-2.0
//
// Blank page detection: Q_BlankPageDetectorBitmap.
//
// The page inside its margins is copied, made black and white, and its ink measured as the
// percentage p of black pixels relative to white ones. A page without ink is blank; one with
// much ink is not. Between the two the working copy is cleaned as the flags ask (specks,
// horizontal rules, the edges) and measured again, and a graded answer says how sure the
// judgment is from the ink that remains. The caller's page is only read.
#include <algorithm>
#include <cmath>

#include "binary/pixel_family.hpp"
#include "cleanup/rule_options.hpp"
#include "frame/frame.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/bitmap_rect.hpp"
#include "platform/util/object_services.hpp"
#include "qimg/cleanup.h"
#include "qimg/page.h"
#include "qimg/retouch.h"

namespace qimg {
namespace {

constexpr int kCertain = 10000;        // accuracy in hundredths of a percent
constexpr double kMuchInk = 8.0;       // p from which a page has text on it
constexpr double kSomeInk = 1.0;       // p from which cleaning cannot make a page blank
constexpr uint32_t kFewBlack = 3;      // black pixels a simple judgment lets pass
constexpr uint32_t kFewBlackGraded = 12;
constexpr int kThresholdLevel = 190;   // lightness below which a pixel is ink
constexpr int kThresholdLevelLow = 128;
constexpr unsigned kTrimThreshold = 128;

// Black and white pixel counts of the 1-bit working copy and p = 100 b / w.
struct Ink {
    uint32_t black = 0;
    uint32_t white = 0;
    double percent = 0.0;
};

int measure(BitmapHandle& copy, Ink& ink) {
    uint32_t histogram[256] = {};
    if (int rc = GetBitmapHistogram(&copy, histogram, 256, 0x11, 0, 0); rc != SUCCESS) return rc;
    ink.black = histogram[0];
    ink.white = histogram[255];
    // A page without white pixels holds as much ink as a page can.
    ink.percent = ink.white ? 100.0 * ink.black / ink.white : (ink.black ? HUGE_VAL : 0.0);
    return SUCCESS;
}

// min(trunc(666 p) + base, 10000).
int graded(double percent, int base) {
    const double v = std::trunc(666.0 * percent) + base;
    return v >= kCertain ? kCertain : static_cast<int>(v);
}

int certainty_less(double percent) {
    const double v = std::trunc(100.0 * percent);
    return v >= kCertain ? 0 : kCertain - static_cast<int>(v);
}

struct Answer {
    int isBlank;
    int accuracy;
};

// The margins in force, checked against the page (as unsigned values: negative ones fail).
int take_margins(const BitmapHandle& b, BlankPageMargins* given, unsigned flags,
                 BlankPageMargins& m) {
    if (flags & BLANKPAGE_USE_MARGINS) {
        if (!given) return ERR_POINTER_NULL;
        m = *given;
    } else {
        m.Top = m.Bottom = b.Height / 11;
        m.Left = m.Right = static_cast<int32_t>(b.Width / 6.5);
        if (given) *given = m;
    }
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    const uint32_t w = u(b.Width), h = u(b.Height);
    if (u(m.Left) >= w || u(m.Right) >= w || u(m.Top) >= h || u(m.Bottom) >= h)
        return ERR_INVALID_PARAMETER;
    if (m.Left >= b.Width - m.Right || m.Top >= b.Height - m.Bottom) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

// The page inside the margins as a black-and-white bitmap without a region.
int make_working_copy(BitmapHandle& page, const BlankPageMargins& m, unsigned flags,
                      BitmapHandle& copy) {
    if (int rc = CopyBitmapRect(&copy, &page, kBitmapStructSize, m.Left, m.Top,
                                page.Width - m.Right - m.Left, page.Height - m.Bottom - m.Top);
        rc != SUCCESS)
        return rc;
    if (copy.Region) FreeBitmapRegion(&copy);
    if (copy.BitsPerPixel > 1) {
        const int level = (flags & BLANKPAGE_THRESHOLD_128) ? kThresholdLevelLow : kThresholdLevel;
        if (int rc = UtilThresholdBitmap(&copy, level, 0xFF, RGB(255, 255, 255), RGB(0, 0, 0), 0);
            rc != SUCCESS)
            return rc;
    }
    // A black-and-white page (either palette order) already is what the conversion makes.
    if (copy.BitsPerPixel == 1 && GetBinaryPaletteKind(&copy) != PALETTE_NOT_BLACK_WHITE)
        return SUCCESS;
    return ConvertBitmapColorRes(&copy, &copy, kBitmapStructSize, 1, KERNEL_CONVERT_FIXED_PALETTE,
                                 nullptr, nullptr, 0, nullptr, nullptr);
}

int remove_rules(BitmapHandle& copy) {
    LineRemoveOptions o = cleanup::horizontal_rule_options(LINE_MEND_WALLS | LINE_USE_GAP | LINE_USE_VARIANCE);
    return Q_LineRemoveBitmap(&copy, &o, nullptr, nullptr);
}

// The judgment on the working copy, cleaning it on the way.
int judge(BitmapHandle& copy, unsigned flags, Answer& a) {
    const unsigned level = flags & BLANKPAGE_LEVEL_MASK;
    const bool removeLines = (flags & BLANKPAGE_REMOVE_LINES) != 0;
    Ink ink;
    if (int rc = measure(copy, ink); rc != SUCCESS) return rc;
    if (ink.percent == 0.0) return a = {1, kCertain}, SUCCESS;
    if (level == 0 && !removeLines && ink.black >= kFewBlack) return a = {0, kCertain}, SUCCESS;
    if (ink.percent >= kMuchInk)
        return a = {0, level == 0 ? kCertain : graded(ink.percent, 3500)}, SUCCESS;

    // Cleaning steps that fail leave the copy as it is for the measurements that follow.
    if (level == BLANKPAGE_DESPECKLE) {
        Q_DespeckleBitmap(&copy);
        if (int rc = measure(copy, ink); rc != SUCCESS) return rc;
        if (ink.percent == 0.0) return a = {1, kCertain}, SUCCESS;
    }
    if (removeLines) {
        const double before = ink.percent;
        remove_rules(copy);
        if (int rc = measure(copy, ink); rc != SUCCESS) return rc;
        const double removed = before - ink.percent;
        if (level == 0 && ink.percent > 0.0 && ink.black >= kFewBlack)
            return a = {0, kCertain}, SUCCESS;
        if (ink.percent == 0.0) return a = {1, kCertain}, SUCCESS;
        if (removed < 2.0 && ink.percent >= 0.2)
            return a = {0, graded(ink.percent, 4500)}, SUCCESS;
        if (removed >= 2.0 && ink.percent >= 0.5)
            return a = {0, graded(ink.percent, 6000)}, SUCCESS;
    }
    if (ink.percent >= kSomeInk) return a = {0, graded(ink.percent, 3500)}, SUCCESS;
    if (flags & BLANKPAGE_TRIM) {
        Q_AutoTrimBitmap(&copy, kTrimThreshold);
        if (int rc = measure(copy, ink); rc != SUCCESS) return rc;
        if (level == 0) return a = {ink.black < kFewBlack ? 1 : 0, kCertain}, SUCCESS;
        const bool blank = ink.black < kFewBlackGraded || ink.percent < kSomeInk;
        return a = {blank ? 1 : 0, certainty_less(ink.percent)}, SUCCESS;
    }
    if (level == 0) return a = {ink.black < kFewBlack ? 1 : 0, kCertain}, SUCCESS;
    return a = {1, certainty_less(ink.percent)}, SUCCESS;
}

int detect(BitmapHandle* bitmap, int* isBlank, int* accuracy, BlankPageMargins* margins,
           unsigned flags) {
    if (int rc = frame::CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (!bitmap) return ERR_POINTER_NULL;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;
    if (int rc = frame::CallFrame::data_order(bitmap); rc != SUCCESS) return rc;
    if (is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    if (!isBlank || !accuracy) return ERR_POINTER_NULL;
    BlankPageMargins m{};
    if (int rc = take_margins(*bitmap, margins, flags, m); rc != SUCCESS) return rc;

    OwnedBitmap copy;
    if (int rc = make_working_copy(*bitmap, m, flags, copy.b); rc != SUCCESS) return rc;
    Answer a{};
    if (int rc = judge(copy.b, flags, a); rc != SUCCESS) return rc;
    *isBlank = a.isBlank;
    *accuracy = a.accuracy;
    return SUCCESS;
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_BlankPageDetectorBitmap(BitmapHandle* bitmap, int* isBlank,
                                                  int* accuracy, BlankPageMargins* margins,
                                                  unsigned flags) noexcept {
    frame::StatusSuspend suspend;
    return detect(bitmap, isBlank, accuracy, margins, flags);
}
