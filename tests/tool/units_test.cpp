// SPDX-License-Identifier: Apache-2.0
//
// Sizes as people write them, turned into pixels and thousandths of an inch.
#include <gtest/gtest.h>

#include "core/units.hpp"

namespace qimgtool {
namespace {

// One size as text, the image resolution and the pixels expected; a dpi of 0 stands for an image
// without a resolution.
struct PixelCase {
    const char* text;
    int dpi;
    int pixels;
};

TEST(Units, SizesBecomePixelsAtTheImageResolution) {
    // A bare number means pixels, and units ignore case. Results go to the nearest pixel: 1 mm at
    // 300 dpi is 11.81 and gives 12, 2 mm at 600 dpi is 47.24 and gives 47, and the half in 1.5px
    // goes up to 2.
    const PixelCase cases[] = {
        {"3px", 300, 3},     {"3", 300, 3},         {"3PX", 0, 3},       {"0", 300, 0},
        {"1in", 300, 300},   {"1in", 200, 200},     {"0.5in", 300, 150}, {".25in", 300, 75},
        {"25.4mm", 300, 300}, {"1mm", 300, 12},     {"2mm", 600, 47},    {"1.5px", 300, 2},
        {"1IN", 150, 150},   {"0.001in", 300, 0},   {"0.002in", 300, 1},
    };
    for (const auto& c : cases) {
        std::string error;
        auto length = parse_length(c.text, &error);
        ASSERT_TRUE(length) << c.text << ": " << error;
        auto pixels = length_to_pixels(*length, c.dpi, &error);
        ASSERT_TRUE(pixels) << c.text << " at " << c.dpi << ": " << error;
        EXPECT_EQ(*pixels, c.pixels) << c.text << " at " << c.dpi << " dpi";
    }
}

// Rounded down, a largest size never takes in the pixel just beyond it; exact values stay.
TEST(Units, SizesCanRoundDown) {
    // 0.01in is 1.5 pixels at 150 dpi and gives 1, but at 300 dpi it is 3 and must not slip to 2
    // through floating-point error. A size given in pixels is not rounded down: 1.5px still gives
    // 2.
    const PixelCase cases[] = {
        {"0.01in", 150, 1}, {"0.01in", 200, 2}, {"0.01in", 300, 3}, {"0.01in", 600, 6},
        {"1mm", 300, 11},   {"1in", 300, 300},  {"1.5px", 300, 2},  {"0.002in", 300, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        auto length = parse_length(c.text, &error);
        ASSERT_TRUE(length) << c.text << ": " << error;
        auto pixels = length_to_pixels(*length, c.dpi, &error, Rounding::Down);
        ASSERT_TRUE(pixels) << c.text << " at " << c.dpi << ": " << error;
        EXPECT_EQ(*pixels, c.pixels) << c.text << " at " << c.dpi << " dpi";
    }
}

TEST(Units, SizesBecomeThousandthsOfAnInch) {
    // Inches and millimetres convert without a resolution, so dpi may be 0, while pixels need one:
    // 3 / 300 in is 10 mils. 1 mm is 39.37 mils and gives 39.
    struct Case {
        const char* text;
        int dpi;
        int mils;
    } const cases[] = {{"1in", 0, 1000}, {"25.4mm", 0, 1000}, {"300px", 300, 1000},
                       {"3px", 300, 10}, {"1mm", 0, 39},      {"0.125in", 72, 125}};
    for (const auto& c : cases) {
        std::string error;
        auto length = parse_length(c.text, &error);
        ASSERT_TRUE(length) << c.text;
        auto mils = length_to_mils(*length, c.dpi, &error);
        ASSERT_TRUE(mils) << c.text << ": " << error;
        EXPECT_EQ(*mils, c.mils) << c.text;
    }
}

TEST(Units, MalformedSizesAreRefusedWithAReason) {
    // Signs, spaces, exponents, second points and trailing text are refused, as are a unit without
    // a number and a number beyond the range of a 32-bit int.
    const char* const bad[] = {"", "px", "in", ".", "-3px", "+3px", "3 px", "3pt", "3cm",
                               "1..2in", "1.2.3", "abc", "3pxx", "1e3px", "1in2", "99999999999px"};
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(parse_length(text, &error)) << "'" << text << "' was accepted";
        // The string is new in each round, so its text can only come from this refusal.
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string error;
    parse_length("3pt", &error);
    EXPECT_NE(error.find("unknown unit"), std::string::npos) << error;
}

TEST(Units, InchesAndMillimetresNeedAResolutionPixelsDoNot) {
    std::string error;
    auto inch = parse_length("1in", &error);
    ASSERT_TRUE(inch);
    // With a resolution of 0 there is no result, which is not the same as zero pixels, and the
    // reason has to say what is missing.
    EXPECT_FALSE(length_to_pixels(*inch, 0, &error));
    EXPECT_NE(error.find("resolution"), std::string::npos) << error;
    auto px = parse_length("7px", &error);
    ASSERT_TRUE(px);
    EXPECT_EQ(length_to_pixels(*px, 0, &error), 7);
    // The need is reversed for mils: here it is the pixel length that cannot convert without a
    // resolution.
    EXPECT_FALSE(length_to_mils(*px, 0, &error));
    EXPECT_EQ(format_length(*inch), "1in");
}

}  // namespace
}  // namespace qimgtool
