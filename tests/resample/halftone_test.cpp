// SPDX-License-Identifier: Apache-2.0
// Q_HalfToneBitmap against plain references of the screens and the cells on every depth,
// the black fraction on gray ramps, the caller's patterns, the checks in their order and the
// failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/util/simd.hpp"
#include "qimg/qimg.h"
#include "resample/dot_patterns.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// The two screens, [row][column].
constexpr uint8_t kScreen[2][8][8] = {
    {{112, 40, 72, 104, 144, 176, 208, 136}, {88, 8, 16, 48, 192, 232, 240, 168},
     {56, 24, 0, 80, 160, 224, 248, 200}, {96, 64, 32, 120, 128, 216, 184, 152},
     {148, 180, 212, 140, 116, 44, 76, 108}, {196, 236, 244, 172, 92, 12, 20, 52},
     {164, 228, 252, 204, 60, 28, 4, 84}, {132, 220, 188, 156, 100, 68, 36, 124}},
    {{0, 128, 32, 160, 8, 136, 40, 168}, {192, 64, 224, 96, 200, 72, 232, 104},
     {48, 176, 16, 144, 56, 184, 24, 152}, {236, 112, 208, 80, 244, 120, 216, 88},
     {12, 140, 44, 172, 4, 132, 36, 164}, {204, 76, 232, 108, 196, 68, 228, 100},
     {60, 188, 28, 156, 52, 180, 20, 148}, {248, 124, 220, 92, 240, 116, 212, 84}},
};

// The weights 1, 5 and 2 add up to 8, and the 4 rounds. White gives 2044 >> 3 = 255, so the result
// fits a byte. The arguments come in the order blue, green, red.
uint8_t weighted(uint32_t b, uint32_t g, uint32_t r) { return static_cast<uint8_t>((b + 5 * g + 2 * r + 4) >> 3); }
uint8_t weighted(const RGBQUAD& c) { return weighted(c.rgbBlue, c.rgbGreen, c.rgbRed); }

// A negative HighBit stands for the top bit of the depth, 15 on 16-bit data.
int high_bit(const BitmapHandle& b) { return b.HighBit >= 0 ? b.HighBit : b.BitsPerPixel - 1; }
// Cuts the bits from LowBit to the high bit out of a pixel and moves them down: a range of 4 to 13
// gives values from 0 to 1023.
uint32_t field(const BitmapHandle& b, uint64_t raw) {
    const int bits = high_bit(b) - b.LowBit + 1;
    return static_cast<uint32_t>((raw >> b.LowBit) & ((uint64_t{1} << bits) - 1));
}
bool lut_in_force(const BitmapHandle& b) { return (b.Flags & BITMAP_USE_LUT) && b.Lut; }
// Indexes past the end take the last entry, so a table may be shorter than the range of the field.
// It needs at least one entry.
const RGBQUAD& lut_entry(const BitmapHandle& b, uint32_t i) { return b.Lut[std::min(i, b.LutLength - 1)]; }

// The 8-bit gray level the screens read.
uint8_t screen_gray(const BitmapHandle& b, uint64_t raw) {
    const int bits = b.BitsPerPixel;
    // With few bits the pixel is an index, so the gray comes from the table in force or else from
    // the palette.
    if (bits <= 8) return lut_in_force(b) ? weighted(lut_entry(b, field(b, raw))) : weighted(b.Palette[raw]);
    if (bits == 12 || bits == 16) {
        const uint32_t u = field(b, raw);
        if (lut_in_force(b)) return weighted(lut_entry(b, u));
        const int width = high_bit(b) - b.LowBit + 1;
        // Wide fields lose their low bits, narrow ones are shifted up without filling the gap: for
        // bits 2 to 7 the largest value, 63, becomes 252 and not 255.
        return static_cast<uint8_t>(width >= 8 ? u >> (width - 8) : u << (8 - width));
    }
    // Takes the upper byte of 16-bit components (bits 8, 24 and 40 on) and whole bytes otherwise.
    // A fourth component is not read.
    const int shift = bits >= 48 ? 16 : 8;
    const uint32_t c0 = (raw >> (shift - 8)) & 0xFF, c1 = (raw >> (2 * shift - 8)) & 0xFF,
                   c2 = (raw >> (3 * shift - 8)) & 0xFF;
    return b.Order == ORDER_BGR ? weighted(c0, c1, c2) : weighted(c2, c1, c0);
}

// The samples the cells average, and their top.
bool wide(const BitmapHandle& b) { return b.BitsPerPixel == 12 || b.BitsPerPixel == 16; }
// Cells average 12- and 16-bit data at full width and without a lookup table; a table there only
// decides the two output colours. The other depths, apart from 8-bit gray, use the same gray as
// the screens.
uint32_t cell_sample(const BitmapHandle& b, uint64_t raw) {
    if (wide(b)) return field(b, raw);
    if (b.BitsPerPixel == 8 && IsGrayBitmap(&b)) return static_cast<uint32_t>(raw);
    return screen_gray(b, raw);
}
// The top follows the bit range, not the depth: bits 2 to 7 of 12-bit data have 63 as their white.
uint32_t cell_top(const BitmapHandle& b) { return wide(b) ? (1u << (high_bit(b) - b.LowBit + 1)) - 1 : 255; }

// Pixels as 0 (black) and 1 (white) from a 1-bit result with the palette black, white.
std::vector<int> result_pixels(TestBitmap& b) {
    std::vector<int> out;
    for (uint64_t v : b.values()) out.push_back(static_cast<int>(v));
    return out;
}

// The screen method, stepped pixel by pixel.
std::vector<int> reference_screen(TestBitmap& b, int type, int angle) {
    // The turn runs against the given angle and is brought into 0 to 35999. A C++ remainder keeps
    // the sign, hence the second step: 4500 becomes 31500 and 100001 becomes 7999.
    int64_t a = -static_cast<int64_t>(angle) % 36000;
    if (a < 0) a += 36000;
    const int vp = b->ViewPerspective;
    // These four perspectives turn the screen the other way. An angle of 0 becomes 36000 here,
    // which is the same full turn.
    if (vp == 2 || vp == 4 || vp == 5 || vp == 7) a = 36000 - a;
    const double rad = static_cast<double>(a) * 3.14159265358979323846 / 18000.0;
    // Steps are fixed-point numbers with 16384 as one pixel; at 45 degrees each component is 11585
    // in size. Adding whole numbers keeps long rows free of floating-point drift.
    const int c = static_cast<int>(std::lround(16384 * std::cos(rad)));
    const int s = static_cast<int>(std::lround(16384 * std::sin(rad)));
    struct Coord {
        int i = 0, f = 0;
        // Keeps the fraction between -16383 and 16383 with its own sign. Two steps of -11585 give
        // -23170, stored as i = -1, f = -6786; after the first step alone i is still 0, where
        // rounding down would say -1. One correction is enough, as no step is longer than 16384.
        void add(int d) {
            f += d;
            if (f < -16383) f += 16384, --i;
            else if (f > 16383) f -= 16384, ++i;
        }
    };
    std::vector<int> out;
    Coord ru, rv;
    for (int y = 0; y < b->Height; ++y) {
        // Row starts advance along the turned vertical axis, and each row is then stepped from its
        // own start. Running on from the end of the previous row would give other positions.
        if (y > 0) ru.add(-s), rv.add(c);
        Coord u = ru, v = rv;
        for (int x = 0; x < b->Width; ++x) {
            if (x > 0) u.add(c), v.add(s);
            // The mask repeats the 8 x 8 screen and also works for negative positions: -1 & 7 is
            // 7. The comparison is strict, so gray 0 is black even at threshold 0, while 255
            // exceeds every threshold and is white.
            out.push_back(screen_gray(*b, b.at(x, y)) > kScreen[type][v.i & 7][u.i & 7] ? 1 : 0);
        }
    }
    return out;
}

// Covers the four kinds whose order depends only on size and angle. The random order, the caller's
// patterns and the screens end in the error.
int make_order(int type, int n, int angle, int32_t* rank) {
    switch (type) {
    case HALFTONE_SQUARE: return SquareGrowthOrder(n, rank);
    case HALFTONE_ROUND: return RoundGrowthOrder(n, rank);
    case HALFTONE_ELLIPSE: return EllipseGrowthOrder(n, angle, rank);
    case HALFTONE_LINE: return LineGrowthOrder(n, angle, rank);
    default: return ERR_INVALID_PARAMETER;
    }
}

// The cell method with a growth order: cell means, levels and the pattern's dots.
std::vector<int> reference_cells(TestBitmap& b, const std::vector<int32_t>& rank, int n, bool zeroLight = false,
                                 bool topLight = true) {
    const int w = b->Width, h = b->Height;
    const uint64_t area = uint64_t(n) * n, top = cell_top(*b);
    std::vector<int> out(static_cast<size_t>(w) * h);
    // Cells are laid from the top left corner, so those at the right and bottom edges may be cut
    // off. Their mean counts only the pixels that exist.
    for (int y0 = 0; y0 < h; y0 += n)
        for (int x0 = 0; x0 < w; x0 += n) {
            uint64_t sum = 0, count = 0;
            for (int y = y0; y < std::min(h, y0 + n); ++y)
                for (int x = x0; x < std::min(w, x0 + n); ++x, ++count) sum += cell_sample(*b, b.at(x, y));
            // The level is the number of dots wanted, cut twice: in the mean and in its share of
            // the area. With n = 3, a mean of 142 gives 142 * 9 / 255 = 5 and so level 4; white
            // gives level 0 and black level 9.
            const int64_t level = static_cast<int64_t>(area - (sum / count) * area / top);
            for (int y = y0; y < std::min(h, y0 + n); ++y)
                for (int x = x0; x < std::min(w, x0 + n); ++x) {
                    // A pixel is a dot when its rank is within the level. The index uses the full
                    // cell width n even in cut cells, so the pattern isn't squeezed.
                    const bool dot = rank[static_cast<size_t>((y - y0) * n + (x - x0))] <= level;
                    out[static_cast<size_t>(y) * w + x] = (dot ? zeroLight : topLight) ? 1 : 0;
                }
        }
    return out;
}

// Inputs of every depth the halftones take, filled with seeded random pixels.
struct Depth {
    const char* name;
    int bits;
    int order;
    int lowBit = -2, highBit = -2;  // -2: the record's own
    bool reversedPalette = false;    // 1 bit: white, black
    bool colourPalette = false;      // 4 and 8 bits: colours
    bool lut = false;                // a lookup table in force
};

// Other tests take entry 3, plain 8-bit gray, by position, so rows can't be inserted ahead of it.
const std::vector<Depth>& depths() {
    static const std::vector<Depth> d = {
        {"1 bit", 1, ORDER_BGR},
        {"1 bit white-black", 1, ORDER_BGR, -2, -2, true},
        {"4 bits colour", 4, ORDER_BGR, -2, -2, false, true},
        {"8 bits gray", 8, ORDER_GRAY},
        {"8 bits colour palette", 8, ORDER_BGR, -2, -2, false, true},
        {"12 bits", 12, ORDER_GRAY},
        {"12 bits 2..7", 12, ORDER_GRAY, 2, 7},
        {"16 bits", 16, ORDER_GRAY},
        {"16 bits 4..13", 16, ORDER_GRAY, 4, 13},
        {"16 bits with table", 16, ORDER_GRAY, 0, 9, false, false, true},
        {"24 bits BGR", 24, ORDER_BGR},
        {"24 bits RGB", 24, ORDER_RGB},
        {"32 bits", 32, ORDER_BGR},
        {"48 bits", 48, ORDER_BGR},
        {"64 bits RGB", 64, ORDER_RGB},
    };
    return d;
}

void make_input(TestBitmap& b, const Depth& d, Rng& rng) {
    // The marker for "leave alone" is -2 because a HighBit of -1 already has a meaning of its own.
    if (d.lowBit != -2) b->LowBit = d.lowBit;
    if (d.highBit != -2) b->HighBit = d.highBit;
    if (d.reversedPalette) {
        const RGBQUAD wb[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        SetBitmapColors(b.get(), 0, 2, wb);
    }
    if (d.colourPalette) {
        std::vector<RGBQUAD> p(static_cast<size_t>(1) << d.bits);
        for (auto& e : p) e = RGBQUAD{uint8_t(rng.next()), uint8_t(rng.next()), uint8_t(rng.next()), 0};
        SetBitmapColors(b.get(), 0, static_cast<int>(p.size()), p.data());
    }
    if (d.lut) {
        std::vector<RGBQUAD> t(700);  // shorter than the 10-bit range: the last entry repeats
        for (size_t i = 0; i < t.size(); ++i) t[i] = RGBQUAD{uint8_t(255 - i * 255 / 699), uint8_t(i % 256), 40, 0};
        ASSERT_EQ(SetBitmapLut(b.get(), d.lowBit, d.highBit, t.data(), static_cast<uint32_t>(t.size()), 1), SUCCESS);
    }
    std::vector<uint64_t> v;
    // The mask keeps random values within the depth; 64 bits are handled apart because a shift by
    // the full width is undefined.
    const uint64_t mask = d.bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << d.bits) - 1;
    for (int i = 0; i < b->Width * b->Height; ++i) v.push_back(rng.next() & mask);
    b.fill(v);
}

class Halftone : public MemoryKindTest {};
QIMG_MEMORY_KINDS(Halftone);

TEST_P(Halftone, ScreensMatchTheReferenceOnEveryDepthAngleAndPerspective) {
    Rng rng(11);
    // The list holds quarter turns, odd angles, negative ones and one beyond two full turns. -9000
    // and 27000 are the same turn and must give the same screen.
    const int angles[] = {0, 4500, 3333, -9000, 18000, 27000, 100001};
    for (const Depth& d : depths()) {
        for (int type : {HALFTONE_SCREEN, HALFTONE_DITHER}) {
            for (int angle : angles) {
                for (int vp : {1, 2, 5, 6}) {
                    SCOPED_TRACE(testing::Message() << d.name << ", type " << type << ", angle " << angle << ", vp " << vp);
                    // 45 pixels don't fill whole bytes at 1 bit each, so each row of the result
                    // ends in a partly used byte.
                    TestBitmap b(shape(45, 11, d.bits, d.order));
                    make_input(b, d, rng);
                    b->ViewPerspective = vp;
                    // The reference has to be worked out first, because the call replaces the
                    // picture with its 1-bit result in place.
                    const auto expected = reference_screen(b, type, angle);
                    ASSERT_EQ(Q_HalfToneBitmap(b.get(), type, angle, 0, nullptr), SUCCESS);
                    ASSERT_EQ(b->BitsPerPixel, 1);
                    EXPECT_EQ(b->ViewPerspective, vp);
                    ASSERT_EQ(result_pixels(b), expected);
                }
            }
        }
    }
}

TEST_P(Halftone, ScreensAtRandomAnglesOnEveryPerspective) {
    Rng rng(17);
    for (int i = 0; i < 40; ++i) {
        // Angles of up to two turns in both directions meet all eight perspectives, including
        // those the fixed list above leaves out.
        const int angle = rng.uniform(-72000, 72000), vp = rng.uniform(1, 8), type = rng.uniform(0, 1);
        SCOPED_TRACE(testing::Message() << "angle " << angle << ", vp " << vp << ", type " << type);
        TestBitmap b(shape(150, 23, 8));
        make_input(b, depths()[3], rng);
        b->ViewPerspective = vp;
        const auto expected = reference_screen(b, type, angle);
        ASSERT_EQ(Q_HalfToneBitmap(b.get(), type, angle, 0, nullptr), SUCCESS);
        ASSERT_EQ(result_pixels(b), expected);
    }
}

TEST_P(Halftone, VectorAndPlainBuildsAgree) {
    Rng rng(5);
    struct Case {
        int type, angle, cell;
    };
    const Case cases[] = {{HALFTONE_SCREEN, 0, 0},      {HALFTONE_SCREEN, 4500, 0}, {HALFTONE_DITHER, 3333, 0},
                          {HALFTONE_SCREEN, -12345, 0}, {HALFTONE_ROUND, 0, 5},     {HALFTONE_LINE, 3000, 8}};
    for (const Case& c : cases) {
        // Widths of 31, 32 and 33 lie on both sides of a full block of 32 pixels; 1 and 7 are
        // short rows that don't fill one.
        for (int width : {1, 7, 31, 32, 33, 100}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << ", angle " << c.angle << ", width " << width);
            std::vector<uint64_t> pixels;
            for (int i = 0; i < width * 9; ++i) pixels.push_back(rng.next() & 0xFF);
            TestBitmap fast(shape(width, 9, 8)), plain(shape(width, 9, 8));
            fast.fill(pixels);
            plain.fill(pixels);
            // Only the two screens have a reference here, and the test relies on their type
            // numbers being the lowest. For the cells the vector and plain results are just
            // compared with each other.
            const auto expected = c.type <= HALFTONE_DITHER ? reference_screen(plain, c.type, c.angle) : std::vector<int>{};
            ASSERT_EQ(Q_HalfToneBitmap(fast.get(), c.type, c.angle, c.cell, nullptr), SUCCESS);
            {
                // The scope object lives until the closing brace, so only the second call takes
                // the plain paths. Moving it out of the block would affect the following cases as
                // well.
                simd::PlainPathsScope off;
                ASSERT_EQ(Q_HalfToneBitmap(plain.get(), c.type, c.angle, c.cell, nullptr), SUCCESS);
            }
            if (!expected.empty()) { EXPECT_EQ(result_pixels(plain), expected); }
            EXPECT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

TEST_P(Halftone, CellsMatchTheReferenceOnEveryDepth) {
    Rng rng(3);
    for (const Depth& d : depths()) {
        for (int type : {HALFTONE_SQUARE, HALFTONE_ROUND, HALFTONE_ELLIPSE, HALFTONE_LINE}) {
            for (int n : {2, 3, 5, 8, 16}) {
                // Square and round orders take no angle, so it is 0 for them.
                const int angle = type == HALFTONE_ELLIPSE || type == HALFTONE_LINE ? 3000 : 0;
                SCOPED_TRACE(testing::Message() << d.name << ", type " << type << ", cell " << n);
                // 41 and 19 are primes that no cell size here divides, so every case has cut cells
                // at the right and bottom edges.
                TestBitmap b(shape(41, 19, d.bits, d.order));
                make_input(b, d, rng);
                std::vector<int32_t> rank(static_cast<size_t>(n) * n);
                ASSERT_EQ(make_order(type, n, angle, rank.data()), SUCCESS);
                // Normally dots are black and the ground is white. With a lookup table, each takes
                // black or white from the table's colour for the lowest and the highest sample.
                bool zeroLight = false, topLight = true;
                if (d.lut) {
                    // Light means a brightness of at least 128 under weights of 299, 587 and 114
                    // per thousand, rounded. These are not the weights the screens use for gray.
                    auto light = [&](uint32_t i) {
                        const RGBQUAD& e = lut_entry(*b, i);
                        return (e.rgbRed * 299 + e.rgbGreen * 587 + e.rgbBlue * 114 + 500) / 1000 >= 128;
                    };
                    zeroLight = light(0);
                    // The highest sample, 1023, lies past the 700 entries of the table, so this
                    // reads the last one.
                    topLight = light(cell_top(*b));
                }
                const auto expected = reference_cells(b, rank, n, zeroLight, topLight);
                ASSERT_EQ(Q_HalfToneBitmap(b.get(), type, angle, n, nullptr), SUCCESS);
                ASSERT_EQ(b->BitsPerPixel, 1);
                ASSERT_EQ(result_pixels(b), expected);
            }
        }
    }
}

TEST_P(Halftone, LargeCellsAndCellsWiderThanTheBitmap) {
    Rng rng(9);
    // Sizes 64 and 65 stand on either side of a 64-pixel row, and a cell of 100 is already taller
    // than the bitmap. Its mean then comes from the part that is covered.
    for (int n : {64, 65, 100, HALFTONE_MAX_CELL}) {
        SCOPED_TRACE(n);
        TestBitmap b(shape(150, 70, 8));
        make_input(b, depths()[3], rng);
        std::vector<int32_t> rank(static_cast<size_t>(n) * n);
        ASSERT_EQ(RoundGrowthOrder(n, rank.data()), SUCCESS);
        const auto expected = reference_cells(b, rank, n);
        ASSERT_EQ(Q_HalfToneBitmap(b.get(), HALFTONE_ROUND, 0, n, nullptr), SUCCESS);
        ASSERT_EQ(result_pixels(b), expected);
    }
}

// A gray ramp across the columns: 0 at the left, 255 at the right.
void fill_ramp(TestBitmap& b) {
    // The last column reaches 255 only from a width of 256 on. In a bitmap 37 pixels wide it gets
    // 36 * 256 / 37 = 249.
    std::vector<uint64_t> v;
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) v.push_back(static_cast<uint64_t>(x * 256 / b->Width));
    b.fill(v);
}

TEST(HalftoneRamp, BlackFractionFollowsTheGrayLevel) {
    struct Case {
        const char* name;
        int type, angle, cell;
        double tolerance;  // largest difference of a band's black fraction from 1 - level / 255
        // Walks that number positions falling outside the cell or repeating (the rings,
        // turned lines) hold fewer dots per level than its number: lighter toward black.
        bool losesDots = false;
    };
    // A tolerance of 1.0 switches the two-sided check off for the kinds that lose dots. For those
    // the one-sided bound in the loop does the work instead.
    const std::vector<Case> cases = {
        {"screen 0", HALFTONE_SCREEN, 0, 0, 0.015},
        {"screen 45", HALFTONE_SCREEN, 4500, 0, 0.03},
        {"screen 33.33", HALFTONE_SCREEN, 3333, 0, 0.03},
        {"dither 0", HALFTONE_DITHER, 0, 0, 0.015},
        {"dither 45", HALFTONE_DITHER, 4500, 0, 0.03},
        {"square 9", HALFTONE_SQUARE, 0, 9, 1.0, true},
        {"round 9", HALFTONE_ROUND, 0, 9, 1.0, true},
        {"round 8", HALFTONE_ROUND, 0, 8, 1.0, true},
        {"ellipse 9 at 30", HALFTONE_ELLIPSE, 3000, 9, 1.0, true},
        {"random 8", HALFTONE_RANDOM, 0, 8, 0.04},
        {"line 9", HALFTONE_LINE, 0, 9, 0.02},
        {"line 9 at 45", HALFTONE_LINE, 4500, 9, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bands of 36 columns (whole cells of 9, and 8 x 4.5: an 8-cell band has 4 or 5
        // whole cells) over 72 rows.
        const int bandWidth = c.cell == 8 ? 32 : 36, bands = 16, height = 72;
        TestBitmap b(Shape{bandWidth * bands, height, 8});
        fill_ramp(b);
        // The gray levels are copied before the call, since the bitmap holds only black and white
        // afterwards.
        const auto levels = b.values();
        ASSERT_EQ(Q_HalfToneBitmap(b.get(), c.type, c.angle, c.cell, nullptr), SUCCESS);
        const auto out = b.values();
        // The start value of 2.0 is above any possible fraction, so the first band passes the
        // comparison with its predecessor.
        double previous = 2.0, worst = 0.0;
        for (int band = 0; band < bands; ++band) {
            double black = 0, level = 0;
            for (int y = 0; y < height; ++y)
                for (int x = band * bandWidth; x < (band + 1) * bandWidth; ++x) {
                    black += out[static_cast<size_t>(y) * b->Width + x] == 0;
                    level += static_cast<double>(levels[static_cast<size_t>(y) * b->Width + x]);
                }
            black /= bandWidth * height;
            level /= bandWidth * height;
            worst = std::max(worst, std::fabs(black - (1.0 - level / 255.0)));
            // The ramp gets lighter to the right, so the black fraction may stay equal from band
            // to band but not rise. The tiny margin absorbs rounding.
            EXPECT_LE(black, previous + 1e-9) << "band " << band << " darker than the one before";
            if (c.losesDots) {
                // Lost dots can only make a band too light, so black is limited from above alone;
                // the 0.02 leaves room for levels cut to whole numbers.
                EXPECT_LE(black, 1.0 - level / 255.0 + 0.02) << "band " << band << ": walks only lose dots";
            }
            previous = black;
        }
        EXPECT_LE(worst, c.tolerance) << "the largest difference of a band from its level";
    }
}

TEST(HalftoneRamp, FlatGrayGivesARegularPattern) {
    struct Case {
        // The period is the cell size for cells, and 8 for the screens at angle 0, whatever cell
        // is passed.
        int type, cell, period;
    };
    for (const Case& c : std::vector<Case>{{HALFTONE_SCREEN, 0, 8},
                                            {HALFTONE_DITHER, 0, 8},
                                            {HALFTONE_SQUARE, 4, 4},
                                            {HALFTONE_ROUND, 5, 5},
                                            {HALFTONE_ELLIPSE, 7, 7},
                                            {HALFTONE_RANDOM, 6, 6},
                                            {HALFTONE_LINE, 3, 3}}) {
        SCOPED_TRACE(c.type);
        TestBitmap b(Shape{84, 42, 8});
        // Gray 100 lies well between the extremes: a cell of 4 has level 16 - 100 * 16 / 255 = 10,
        // so dots and ground both appear.
        b.fill({100});
        ASSERT_EQ(Q_HalfToneBitmap(b.get(), c.type, 0, c.cell, nullptr), SUCCESS);
        const auto v = b.values();
        int black = 0;
        for (int y = 0; y < 42; ++y)
            for (int x = 0; x < 84; ++x) {
                black += v[static_cast<size_t>(y) * 84 + x] == 0;
                // Comparing each pixel with the one a period to the left and above ties the whole
                // picture to its first cell.
                if (x >= c.period) { ASSERT_EQ(v[static_cast<size_t>(y) * 84 + x], v[static_cast<size_t>(y) * 84 + x - c.period]); }
                if (y >= c.period) { ASSERT_EQ(v[static_cast<size_t>(y) * 84 + x], v[static_cast<size_t>(y - c.period) * 84 + x]); }
            }
        // A picture of one colour would pass the periodic checks too, so both colours must occur.
        EXPECT_GT(black, 0);
        EXPECT_LT(black, 84 * 42);
    }
}

TEST(HalftoneEdges, WhiteStaysWhiteAndBlackBlack) {
    for (int type = HALFTONE_SCREEN; type <= HALFTONE_LINE; ++type) {
        for (uint64_t level : {0, 255}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", level " << level);
            TestBitmap b(Shape{19, 9, 8});
            b.fill({level});
            // For white the level of a cell is 0, and ranks start at 1, so no dot is set. For
            // black it is 9, which fills the cell only if the order reaches all nine positions.
            ASSERT_EQ(Q_HalfToneBitmap(b.get(), type, 0, 3, nullptr), SUCCESS);
            for (uint64_t v : b.values()) {
                // Black cells take the last pattern: every dot its walk reaches (all of an odd
                // cell for the screens, lines and the random order; the rings' corners may stay).
                if (level == 255) {
                    ASSERT_EQ(v, 1u);
                } else if (type <= HALFTONE_DITHER || type >= HALFTONE_RANDOM) {
                    ASSERT_EQ(v, 0u);
                }
            }
        }
    }
}

TEST(HalftoneEdges, ResultIsBlackAndWhiteAndTheRegionStays) {
    TestBitmap b(Shape{30, 20, 24, ORDER_BGR});
    b.fill({0x808080});
    attach_rects(b.get(), {{3, 2, 10, 9}});
    // The bounds are taken before the call so that the region can be compared across the change of
    // depth.
    const RECT before = region_bounds(b.get());
    ASSERT_EQ(Q_HalfToneBitmap(b.get(), HALFTONE_ROUND, 0, 4, nullptr), SUCCESS);
    EXPECT_EQ(b->BitsPerPixel, 1);
    RGBQUAD p[2];
    ASSERT_EQ(GetBitmapColors(b.get(), 0, 2, p), 2);
    EXPECT_EQ(p[0].rgbRed + p[0].rgbGreen + p[0].rgbBlue, 0);
    EXPECT_EQ(p[1].rgbRed + p[1].rgbGreen + p[1].rgbBlue, 3 * 255);
    ASSERT_TRUE(BitmapHasRegion(b.get()));
    const RECT after = region_bounds(b.get());
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.bottom, before.bottom);
    // Outside the region too: the whole bitmap is halftoned.
    int black = 0;
    // The region covers far fewer than the 150 pixels demanded below, so the count can only be met
    // by dots outside it.
    for (uint64_t v : b.values()) black += v == 0;
    EXPECT_GT(black, 30 * 20 / 4);
}

TEST(HalftoneEdges, CellSizeOneIsThePlainConversion) {
    Rng rng(2);
    TestBitmap a(Shape{17, 5, 24, ORDER_BGR}), b(Shape{17, 5, 24, ORDER_BGR});
    std::vector<uint64_t> v;
    for (int i = 0; i < 17 * 5; ++i) v.push_back(rng.next() & 0xFFFFFF);
    a.fill(v);
    b.fill(v);
    ASSERT_EQ(Q_HalfToneBitmap(a.get(), HALFTONE_ELLIPSE, 0, 1, nullptr), SUCCESS);
    // The same bitmap is source and target, so b ends up converted in place, just like a.
    ASSERT_EQ(ConvertBitmapColorRes(b.get(), b.get(), sizeof(BitmapHandle), 1, KERNEL_CONVERT_FIXED_PALETTE, nullptr,
                                    nullptr, 0, nullptr, nullptr),
              SUCCESS);
    EXPECT_EQ(a.values(), b.values());
}

TEST(HalftoneEdges, RandomCellsRepeatWithinOneSecond) {
    // The random order may change with the clock. The second is read before and after the two
    // calls, and their results are compared only when it stayed the same; three attempts allow for
    // a turn of the second in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
        TestBitmap a(Shape{40, 24, 8}), b(Shape{40, 24, 8});
        fill_ramp(a);
        fill_ramp(b);
        const std::time_t start = std::time(nullptr);
        ASSERT_EQ(Q_HalfToneBitmap(a.get(), HALFTONE_RANDOM, 0, 8, nullptr), SUCCESS);
        ASSERT_EQ(Q_HalfToneBitmap(b.get(), HALFTONE_RANDOM, 0, 8, nullptr), SUCCESS);
        if (std::time(nullptr) != start) continue;  // the second turned over: try again
        EXPECT_EQ(a.values(), b.values());
        return;
    }
    FAIL() << "no two calls within one second";
}

// ---- The caller's patterns

// n x n 8-bit patterns: bitmap i of the list has the dots of `dots(i)` (cell indexes).
struct PatternList {
    // The bitmaps sit behind pointers so that their records keep their addresses while the vector
    // grows. A later test changes a record after it was inserted and expects the call to see it
    // through the list.
    std::vector<std::unique_ptr<TestBitmap>> bitmaps;
    BitmapList list = nullptr;
    PatternList(int count, int side, const std::function<bool(int i, int x, int y)>& dark) {
        // A constructor can't use the ASSERT macros, which return from the function, so failures
        // here are only recorded.
        EXPECT_EQ(CreateBitmapList(&list), SUCCESS);
        for (int i = 0; i < count; ++i) {
            bitmaps.push_back(std::make_unique<TestBitmap>(Shape{side, side, 8}));
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) bitmaps.back()->set(x, y, dark(i, x, y) ? 0 : 255);
            EXPECT_EQ(InsertBitmapListItem(list, bitmaps.back()->get()), SUCCESS);
        }
    }
    // The body runs before the members are destroyed, so the list goes first and the bitmaps it
    // was built from after it.
    ~PatternList() { DestroyBitmapList(list); }
    // A copy would hold the same list handle and destroy it a second time.
    PatternList(const PatternList&) = delete;
    PatternList& operator=(const PatternList&) = delete;
};

TEST(HalftoneUser, CellsTakeTheCallersPatterns) {
    // A 3 x 3 cell: bitmap i has a dot at each cell index below 9 - i, a diagonal too for
    // odd i, drawn at twice the cell's size (the patterns are scaled to the cell).
    const int n = 3;
    // Ten patterns serve the levels 0 to 9 in reverse: bitmap 0 is fully dark, bitmap 9 holds only
    // the diagonal. Level 0 therefore shows dots here, which proves that its pattern comes from
    // the caller and isn't taken as plain white.
    PatternList p(10, 6, [](int i, int x, int y) { return (y / 2) * 3 + x / 2 < 9 - i || (i % 2 && x / 2 == y / 2); });
    // Cells of the levels 0, 1, 4 and 9 (means 255, 227, 142 and 0).
    TestBitmap b(Shape{12, 3, 8});
    // 227 * 9 / 255 is 8, so level 1; 142 * 9 / 255 is 5, so level 4.
    const uint64_t means[] = {255, 227, 142, 0};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) b.set(x, y, means[x / 3]);
    ASSERT_EQ(Q_HalfToneBitmap(b.get(), HALFTONE_USER, 0, n, p.list), SUCCESS);
    const int levels[] = {0, 1, 4, 9};
    for (int cell = 0; cell < 4; ++cell) {
        const int i = 9 - levels[cell];  // the bitmap of the cell's level
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // For level 4 this is bitmap 5: indexes 0 to 3, plus the diagonal 0, 4 and 8, so
                // 5, 6 and 7 stay white.
                const bool dark = y * 3 + x < 9 - i || (i % 2 && x == y);
                EXPECT_EQ(b.at(cell * 3 + x, y), dark ? 0u : 1u) << "cell " << cell << " at " << x << "," << y;
            }
    }
    EXPECT_EQ(p.bitmaps[0]->get()->Width, 6) << "the caller's patterns stay as they were";
}

TEST(HalftoneUser, ListsThatDoNotServe) {
    const int n = 2;  // 5 patterns wanted
    // A cell of 2 x 2 has the levels 0 to 4 and so needs five patterns.
    PatternList enough(5, 2, [](int i, int x, int) { return x < i; });
    PatternList few(4, 2, [](int, int, int) { return false; });
    PatternList many(9, 7, [](int, int, int) { return true; });
    PatternList badRecord(5, 2, [](int, int, int) { return false; });
    // The record is spoiled only after it went into the list, because inserting it would otherwise
    // be part of what is tested.
    badRecord.bitmaps[3]->get()->StructSize = sizeof(BitmapHandle) + 1;
    struct Case {
        const char* name;
        BitmapList list;
        int expected;
    };
    const std::vector<Case> cases = {
        {"exactly A + 1", enough.list, SUCCESS},
        {"more, and larger", many.list, SUCCESS},
        {"A bitmaps", few.list, ERR_PATTERN_COUNT},
        {"no list", nullptr, ERR_INVALID_PARAMETER},
        {"a record of the wrong size", badRecord.list, ERR_WRONG_STRUCT_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(Shape{8, 4, 8});
        b.fill({77});
        // The counters must match after a successful call too, so whatever the conversion takes
        // for itself is given back.
        const KernelCounters before = counters();
        EXPECT_EQ(Q_HalfToneBitmap(b.get(), HALFTONE_USER, 0, n, c.list), c.expected);
        EXPECT_TRUE(same(before, counters()));
        // A refused list must leave the bitmap at its 8 bits.
        EXPECT_EQ(b->BitsPerPixel, c.expected == SUCCESS ? 1 : 8);
    }
    badRecord.bitmaps[3]->get()->StructSize = sizeof(BitmapHandle);  // so that it is freed
}

// ---- Checks and sweeps

TEST(HalftoneChecks, InTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(BitmapHandle&)> spoil;
        int type, cell;
        int expected;
    };
    // Rows with two faults fix the order of the checks: size, sign, missing pixels, then type. The
    // type also comes before the shortcut for cell size 1, as the row with type -1 shows.
    const std::vector<Case> cases = {
        {"StructSize 169, signed", [](BitmapHandle& b) { b.StructSize += 1; b.Flags |= BITMAP_SIGNED; }, 0, 0, ERR_WRONG_STRUCT_SIZE},
        {"StructSize 167", [](BitmapHandle& b) { b.StructSize -= 1; }, 2, 0, ERR_WRONG_STRUCT_SIZE},
        {"signed, no pixels", [](BitmapHandle& b) { b.Flags |= BITMAP_SIGNED; b.Flags &= ~BITMAP_ALLOCATED; }, 0, 4, ERR_SIGNED_DATA_NOT_SUPPORTED},
        {"no pixels, bad type", [](BitmapHandle& b) { b.Flags &= ~BITMAP_ALLOCATED; }, 9, 4, ERR_NO_BITMAP},
        {"type 8", [](BitmapHandle&) {}, 8, 4, ERR_INVALID_PARAMETER},
        {"type -1 with cell 1", [](BitmapHandle&) {}, -1, 1, ERR_INVALID_PARAMETER},
        {"cell 0", [](BitmapHandle&) {}, 3, 0, ERR_INVALID_PARAMETER},
        {"cell -4", [](BitmapHandle&) {}, 5, -4, ERR_INVALID_PARAMETER},
        {"cell past the largest", [](BitmapHandle&) {}, 6, HALFTONE_MAX_CELL + 1, ERR_INVALID_PARAMETER},
        {"screens ignore the cell", [](BitmapHandle&) {}, 1, -7, SUCCESS},
        {"no list", [](BitmapHandle&) {}, 7, 3, ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(Shape{9, 5, 16});
        // A HighBit of -1 shows whether the call has passed the size check: after that it holds
        // the resolved value 15.
        b->HighBit = -1;
        BitmapHandle saved = *b;
        c.spoil(*b);
        const KernelCounters before = counters();
        EXPECT_EQ(Q_HalfToneBitmap(b.get(), c.type, 0, c.cell, nullptr), c.expected);
        // This must be noted before the next line restores the size, or each case would look as if
        // it had passed the size check.
        const bool sized = b->StructSize == sizeof(BitmapHandle);
        b->StructSize = saved.StructSize;
        // Only the two flags that a case may spoil are reset. The rest stay as the call left them,
        // since the successful row ends with a different kind of bitmap.
        b->Flags = (b->Flags & ~(BITMAP_SIGNED | BITMAP_ALLOCATED)) | (saved.Flags & BITMAP_ALLOCATED);
        if (c.expected == SUCCESS) {
            EXPECT_EQ(b->BitsPerPixel, 1);
            continue;
        }
        EXPECT_TRUE(same(before, counters()));
        EXPECT_EQ(b->HighBit, sized ? 15 : -1) << "HighBit is set once the size is right";
        EXPECT_EQ(b->BitsPerPixel, 16);
    }
    EXPECT_EQ(Q_HalfToneBitmap(nullptr, 0, 0, 0, nullptr), ERR_POINTER_NULL);
}

TEST(HalftoneChecks, BitRangesPastTheDepthReadTheBitsThere) {
    // HighBit 40 on 16-bit data: the 16 bits that exist; a white picture stays white.
    for (int type : {HALFTONE_SCREEN, HALFTONE_ROUND}) {
        TestBitmap b(Shape{12, 6, 16});
        // White is written before the bit range is widened, so the fill works on an ordinary
        // record.
        b.fill({0xFFFF});
        b->HighBit = 40;
        ASSERT_EQ(Q_HalfToneBitmap(b.get(), type, 0, 3, nullptr), SUCCESS);
        for (uint64_t v : b.values()) ASSERT_EQ(v, 1u) << "type " << type;
    }
}

// Each run owns its bitmap and, where needed, its patterns, together with the bytes and bounds
// they are checked against. patterns stays null for the kinds that take no list.
struct SweepState {
    TestBitmap bitmap{Shape{37, 21, 8}};
    std::unique_ptr<PatternList> patterns;
    std::vector<uint8_t> bytes;
    RECT bounds{};
};

std::unique_ptr<SweepState> sweep_state(bool withPatterns) {
    auto s = std::make_unique<SweepState>();
    fill_ramp(s->bitmap);
    attach_rects(s->bitmap.get(), {{2, 3, 20, 15}});
    s->bounds = region_bounds(s->bitmap.get());
    // The copy is made once the ramp and the region are in place, so it shows the state right
    // before the call.
    s->bytes = s->bitmap.bytes();
    // Five patterns are what a 2 x 2 cell needs. They are drawn at 3 x 3, so the call must also
    // scale them and the sweep passes through that step.
    if (withPatterns) s->patterns = std::make_unique<PatternList>(5, 3, [](int i, int x, int) { return x < i; });
    return s;
}

TEST(HalftoneSweeps, AllocationFailuresAndStopsLeaveTheBitmapAsItWas) {
    struct Case {
        const char* name;
        int type, angle, cell;
    };
    for (const Case& c : std::vector<Case>{{"screen", HALFTONE_SCREEN, 3000, 0},
                                           {"round cells", HALFTONE_ROUND, 0, 4},
                                           {"random cells", HALFTONE_RANDOM, 0, 3},
                                           {"caller's patterns", HALFTONE_USER, 0, 2}}) {
        SCOPED_TRACE(c.name);
        const bool user = c.type == HALFTONE_USER;
        auto call = [&](SweepState& s) {
            return Q_HalfToneBitmap(s.bitmap.get(), c.type, c.angle, c.cell, user ? s.patterns->list : nullptr);
        };
        // One check serves both sweeps: depth, bytes and region must be untouched after a failed
        // allocation and after a stop. The call must therefore finish its result elsewhere before
        // it replaces the bitmap. The wave patterns differ, as a stop there keeps the rows already
        // written.
        auto unchanged = [](SweepState& s, int k) {
            EXPECT_EQ(s.bitmap->BitsPerPixel, 8) << k;
            EXPECT_EQ(s.bitmap.bytes(), s.bytes) << k;
            const RECT r = region_bounds(s.bitmap.get());
            EXPECT_TRUE(r.left == s.bounds.left && r.top == s.bounds.top && r.right == s.bounds.right &&
                        r.bottom == s.bounds.bottom)
                << k;
        };
        // Every run gets a fresh state, so a run that succeeds and leaves a 1-bit bitmap doesn't
        // affect the next.
        alloc_failure_sweep([&] { return sweep_state(user); }, call, unchanged);
        stop_sweep([&] { return sweep_state(user); }, call, unchanged);
    }
}

}  // namespace
}  // namespace qimg::test
