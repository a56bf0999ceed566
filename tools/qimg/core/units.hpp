// SPDX-License-Identifier: Apache-2.0
//
// Sizes as people give them: "3px", "1in", "0.5mm", or a bare number of pixels. A size is
// parsed once from the command line and turned into pixels for each image with that image's
// resolution, since the files of one batch may differ in resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qimgtool {

enum class LengthUnit { Pixels, Inches, Millimetres };

struct Length {
    double value = 0;
    LengthUnit unit = LengthUnit::Pixels;
};

// A non-negative number with an optional unit px, in or mm (any case). On failure: nullopt
// and the reason in *error.
std::optional<Length> parse_length(std::string_view text, std::string* error);

// How a length in inches or millimetres becomes whole pixels: to the nearest, or down (for a
// largest size that must not take in what is just larger, such as a speck's).
enum class Rounding { Nearest, Down };

// The length in whole pixels at `dpi` dots per inch, rounded to the nearest pixel (or down).
// Inches and millimetres need a resolution above 0; pixels do not look at it.
std::optional<int> length_to_pixels(const Length& length, int dpi, std::string* error,
                                    Rounding rounding = Rounding::Nearest);

// The length in thousandths of an inch at `dpi`, rounded to the nearest; pixels need a
// resolution above 0.
std::optional<int> length_to_mils(const Length& length, int dpi, std::string* error);

std::string format_length(const Length& length);

}  // namespace qimgtool
