// SPDX-License-Identifier: Apache-2.0
#include "core/units.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

namespace qimgtool {
namespace {

// Reads a size from text and converts it to whole pixels or thousandths of an inch. parse_length()
// keeps the number and unit as given, and the two converters apply a resolution later, so one
// Length serves many images. The converters finish in rounded(), which checks the range of the
// result. Failures return nullopt and leave a reason through fail(), which accepts a null error
// pointer.
constexpr double kMillimetresPerInch = 25.4;
constexpr double kLargest = 1e7;  // pixels or thousandths of an inch; beyond this is a typo

bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<int> rounded(double v, std::string* error, Rounding rounding = Rounding::Nearest) {
    // Written as a negated comparison so that NaN is refused as well. The limit also keeps the
    // casts to int below in range.
    if (!(v <= kLargest)) {
        fail(error, "size is too large");
        return std::nullopt;
    }
    // Down: a hair of tolerance, so that 0.01in at 300 dpi stays 3 pixels.
    return rounding == Rounding::Down ? static_cast<int>(std::floor(v + 1e-6)) : static_cast<int>(std::lround(v));
}

}  // namespace

// GCC 12 warns falsely here at -O3 (-Wrestrict inside the inlined std::string operator+,
// GCC bug 105329); the warning is off for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::optional<Length> parse_length(std::string_view text, std::string* error) {
    size_t digits = 0;
    bool point = false;
    // Takes digits and at most one point. A sign or exponent ends the number: "-3px" has no number
    // at all, and "1e3" leaves "e3" to be refused as a unit.
    while (digits < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[digits])) ||
            (text[digits] == '.' && !point))) {
        point = point || text[digits] == '.';
        ++digits;
    }
    std::string_view number = text.substr(0, digits);
    if (number.empty() || number == ".") {
        fail(error, "'" + std::string(text) + "' is not a size: give a number and px, in or mm");
        return std::nullopt;
    }
    Length length;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), length.value);
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(length.value)) {
        fail(error, "'" + std::string(text) + "' is not a size");
        return std::nullopt;
    }
    std::string unit = lower(text.substr(digits));
    if (unit.empty() || unit == "px") {
        length.unit = LengthUnit::Pixels;
    } else if (unit == "in") {
        length.unit = LengthUnit::Inches;
    } else if (unit == "mm") {
        length.unit = LengthUnit::Millimetres;
    } else {
        fail(error, "'" + std::string(text) + "': unknown unit '" + std::string(text.substr(digits)) +
                        "' (use px, in or mm)");
        return std::nullopt;
    }
    // Tests the number before any unit is applied; rounded() tests again once the resolution has
    // scaled it.
    if (length.value > kLargest) {
        fail(error, "'" + std::string(text) + "' is too large");
        return std::nullopt;
    }
    return length;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::optional<int> length_to_pixels(const Length& length, int dpi, std::string* error, Rounding rounding) {
    // Pixel lengths go to the nearest whole number whatever rounding was asked for: 2.6px gives 3.
    if (length.unit == LengthUnit::Pixels) return rounded(length.value, error);
    if (dpi <= 0) {
        fail(error, format_length(length) + " needs the image's resolution, which is not known");
        return std::nullopt;
    }
    // For example, 1mm at 300 dpi is 11.81 pixels: 12 to the nearest, 11 rounded down.
    double inches = length.unit == LengthUnit::Inches ? length.value
                                                      : length.value / kMillimetresPerInch;
    return rounded(inches * dpi, error, rounding);
}

std::optional<int> length_to_mils(const Length& length, int dpi, std::string* error) {
    // Inches and millimetres return from the switch without looking at dpi. Pixels leave it for
    // the resolution check, which also guards the division: 150px at 300 dpi gives 500.
    switch (length.unit) {
    case LengthUnit::Inches: return rounded(length.value * 1000, error);
    case LengthUnit::Millimetres: return rounded(length.value * 1000 / kMillimetresPerInch, error);
    case LengthUnit::Pixels: break;
    }
    if (dpi <= 0) {
        fail(error, format_length(length) + " needs the image's resolution, which is not known");
        return std::nullopt;
    }
    return rounded(length.value * 1000 / dpi, error);
}

std::string format_length(const Length& length) {
    std::ostringstream out;
    out << length.value;
    switch (length.unit) {
    case LengthUnit::Pixels: out << "px"; break;
    case LengthUnit::Inches: out << "in"; break;
    case LengthUnit::Millimetres: out << "mm"; break;
    }
    return out.str();
}

}  // namespace qimgtool
