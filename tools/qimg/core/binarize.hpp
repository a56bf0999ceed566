// SPDX-License-Identifier: Apache-2.0
//
// Gray and colour pages made 1 bit for the cleanup steps: a global threshold (Otsu's, from
// the page's histogram) where the paper is evenly lit, and an adaptive one (Sauvola's, from
// the mean and spread of a square window around each pixel) where it is not (shadows at a
// book's gutter, a darker half, a stained sheet). The automatic choice measures the paper's
// level in tiles of the page and takes the adaptive threshold when it varies by more than
// kUnevenPaperLevels.
#pragma once

#include <string>

#include "core/image.hpp"

namespace qimgtool {

enum class BinarizeMethod { Auto, Otsu, Sauvola };

struct BinarizeSettings {
    BinarizeMethod method = BinarizeMethod::Auto;
    int windowPixels = 51;  // Sauvola's window, odd, at least 3
    double k = 0.3;         // Sauvola's weight of the spread
};

inline constexpr int kUnevenPaperLevels = 48;

struct BinarizeResult {
    std::string error;          // not empty: failed, and why (the image is unchanged)
    BinarizeMethod used = BinarizeMethod::Otsu;
    int threshold = -1;         // the global threshold, when used (black below it)
    int paperSpread = 0;        // highest minus lowest paper level of the tiles
};

const char* binarize_method_name(BinarizeMethod method);

// Replaces a page of more than 1 bit per pixel by a 1-bit page (0 is black, 1 white) with
// its size, orientation and resolution. A 1-bit page is left alone (used stays Otsu,
// threshold -1).
BinarizeResult binarize(Image& image, const BinarizeSettings& settings);

}  // namespace qimgtool
