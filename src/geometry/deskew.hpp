// SPDX-License-Identifier: Apache-2.0
//
// The skew measurement and correction shared by the deskew exports and page slicing.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/kernel/status.hpp"
#include "qimg/kernel.h"

namespace qimg {

// Measures and corrects as Q_DeskewBitmap (geometry.h) describes; its own progress goes
// through `status` (a record opened while the caller's callback was installed, or one
// without a callback), the services it calls report nothing. The caller's callback must be
// suspended by the caller. `finish` (may be empty) is the last step before the page changes
// and before a success is returned; its failure is returned with the page unchanged.
using DeskewFinish = std::function<int()>;
int DeskewBitmapCore(BitmapHandle* bitmap, int* angle, COLORREF fill, unsigned flags, StatusRecord& status,
                     const DeskewFinish& finish);

// The angle measured on stored rows is negated for these perspectives.
inline bool AngleNegated(int vp) { return vp == 1 || vp == 2 || vp == 6 || vp == 8; }

// The correction after a measurement of `angle` on a copy of width x height: nothing with
// DESKEW_DETECT_ONLY, an angle of 0 or a negligible one (DESKEW_SKIP_NEGLIGIBLE); otherwise
// the page is rotated (the fill, quality and fast rotation fields of the flags) as a copy
// that replaces it after `finish`. throughGray: a 1-bit page not fast-rotated is rotated as
// 8-bit gray and thresholded back at 200 with its palette. `finish` runs on every success.
int CorrectSkew(BitmapHandle& page, int32_t angle, COLORREF fill, unsigned flags, int32_t width, int32_t height,
                StatusRecord& status, const DeskewFinish& finish, bool throughGray);

// The copy of the blob measurement: reduced (with `reduce`: sides over 4000 a quarter, over
// 2000 a half), gray, thresholded at 128, smeared by a minimum or maximum filter whose size
// follows the diagonal and the ink share (the exported filters with exportFilters) so that
// text lines merge into bars, and made 1 bit (black and white).
// A 1-bit page without a region that is not reduced is smeared on packed words by default
// (SmearWay::Fastest), with the same pixels as the steps on gray samples (SmearWay::Gray).
struct OwnedBitmap;
enum class SmearWay { Fastest, Gray };
int SmearedCopy(BitmapHandle& page, OwnedBitmap& copy, bool reduce, bool exportFilters,
                SmearWay way = SmearWay::Fastest);

// The compared pixels of a 1-bit row for the extended deskew's scores, with n = width - shift:
// pixels [0, n) into `plain` and pixels [shift, shift + n) into `shifted` (ceil(n / 64) words
// each), white pixels as set bits, pixel x at bit 63 - x % 64 of word x / 64 (reading order),
// nothing past n.
// `whole` is room for (width + 63) / 64 + 2 words.
void PackComparedRow(const uint8_t* row, int32_t width, int32_t shift, bool whiteIsOne, uint64_t* whole,
                     uint64_t* plain, uint64_t* shifted);

// The peak of the extended deskew's scores raw[0 .. count): each score smoothed as the mean
// (integer) of itself and its two neighbours (clamped at the ends), the first largest.
int32_t SmoothedPeak(const int64_t* raw, int32_t count);

// The same peak without every score: score(i, &raw) computes raw[i] (its result, other than
// SUCCESS, is returned at once), and rise[i] >= raw[i + 1] - raw[i] and fall[i] >= raw[i] -
// raw[i + 1] (i < count - 1) bound the steps between neighbours. A score is computed only
// while its bounds leave it a chance to change the peak, so the peak is SmoothedPeak's.
using PeakScore = std::function<int(int32_t, int64_t*)>;
int BoundedSmoothedPeak(int32_t count, const int64_t* rise, const int64_t* fall, const PeakScore& score,
                        int32_t* peak);

// Every score of the extended deskew on m (1-bit or gray rows as the measurement reads them)
// for shift S and offsets -range ... range into raw[0 .. 2 range], and for 1-bit rows the step
// bounds that BoundedSmoothedPeak takes into rise and fall [0 .. 2 range).
int ExtendedScores(const BitmapHandle& m, int32_t shift, int32_t range, int64_t* raw, int64_t* rise, int64_t* fall);

}  // namespace qimg
