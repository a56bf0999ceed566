// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "support/binary_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"
#include "qimg/kernel.h"

namespace qimg::test {
namespace {

class RotateTest : public MemoryKindTest {};

// A random 8-bit gray image.
void random_gray(TestBitmap& b, int w, int h, int kind, uint64_t seed) {
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), kind, w, h, 8, ORDER_GRAY, nullptr, TOP_LEFT,
                                 nullptr),
              SUCCESS);
    Rng rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.set(x, y, static_cast<uint64_t>(rng.uniform(0, 255)));
}

TEST_P(RotateTest, QuarterTurnsAreExact) {
    struct Case {
        int angle;
        int flags;
    };
    for (const Case c : {Case{9000, KERNEL_ROTATE_RESIZE}, Case{-27000, KERNEL_ROTATE_RESIZE | KERNEL_ROTATE_BICUBIC},
                         Case{27000, KERNEL_ROTATE_RESIZE}, Case{18000, 0}, Case{-18000, KERNEL_ROTATE_BILINEAR},
                         Case{36000, 0}}) {
        TestBitmap src, b;
        random_gray(src, 7, 4, GetParam(), 3);
        random_gray(b, 7, 4, GetParam(), 3);
        ASSERT_EQ(KernelRotateBitmap(b.get(), c.angle, c.flags, RGB(255, 0, 0)), SUCCESS) << c.angle;
        const int a = ((c.angle % 36000) + 36000) % 36000;
        ASSERT_EQ(b->Width, a % 18000 ? 4 : 7);
        for (int y = 0; y < b->Height; ++y)
            for (int x = 0; x < b->Width; ++x) {
                // Clockwise as viewed: new (x, y) shows old (y, H - 1 - x).
                const uint64_t want = a == 0       ? src.at(x, y)
                                      : a == 9000  ? src.at(y, 3 - x)
                                      : a == 18000 ? src.at(6 - x, 3 - y)
                                                   : src.at(6 - y, x);
                ASSERT_EQ(b.at(x, y), want) << c.angle << " at " << x << "," << y;
            }
    }
}

TEST_P(RotateTest, SquareQuarterTurnKeepsTheRegionAndSwapsResolutions) {
    TestBitmap b;
    random_gray(b, 6, 6, GetParam(), 5);
    b->XResolution = 200;
    b->YResolution = 300;
    attach_rects(b.get(), {RECT{0, 0, 2, 1}});
    ASSERT_EQ(KernelRotateBitmap(b.get(), 9000, 0, 0), SUCCESS);
    EXPECT_EQ(b->XResolution, 300);
    EXPECT_EQ(b->YResolution, 200);
    const RECT r = region_bounds(b.get());
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 6);
    EXPECT_EQ(r.bottom, 2);
}

// Nearest neighbour there and back again moves no interior pixel by more than one place: on
// a gradient of slope 1 across and 3 down the level differs by at most 4.
TEST_P(RotateTest, NearestThereAndBackStaysClose) {
    for (int angle : {1700, -650, 3333, 12000}) {
        TestBitmap b;
        ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), GetParam(), 61, 61, 8, ORDER_GRAY, nullptr,
                                     TOP_LEFT, nullptr),
                  SUCCESS);
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 61; ++x) b.set(x, y, static_cast<uint64_t>(x + 3 * y));
        ASSERT_EQ(KernelRotateBitmap(b.get(), angle, 0, RGB(255, 255, 255)), SUCCESS);
        ASSERT_EQ(KernelRotateBitmap(b.get(), -angle, 0, RGB(255, 255, 255)), SUCCESS);
        ASSERT_EQ(b->Width, 61);
        int moved = 0;
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 61; ++x) {
                if ((x - 30) * (x - 30) + (y - 30) * (y - 30) > 25 * 25) continue;
                const int d = std::abs(static_cast<int>(b.at(x, y)) - (x + 3 * y));
                ASSERT_LE(d, 4) << angle << " at " << x << "," << y;
                moved += d != 0;
            }
        EXPECT_LT(moved, 61 * 61 / 2) << angle;
    }
}

TEST_P(RotateTest, CornersTakeTheFillColour) {
    TestBitmap b;
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), GetParam(), 40, 20, 24, ORDER_BGR, nullptr,
                                 TOP_LEFT, nullptr),
              SUCCESS);
    ASSERT_EQ(FillBitmap(b.get(), RGB(200, 100, 50)), SUCCESS);
    ASSERT_EQ(KernelRotateBitmap(b.get(), 4500, KERNEL_ROTATE_RESIZE | KERNEL_ROTATE_BILINEAR, RGB(10, 20, 30)),
              SUCCESS);
    // The bounding box of 40 x 20 turned by 45 degrees: 60 / sqrt 2 = 42.4 each way.
    EXPECT_EQ(b->Width, 43);
    EXPECT_EQ(b->Height, 43);
    const uint64_t fill = 10u << 16 | 20u << 8 | 30u, page = 200u << 16 | 100u << 8 | 50u;  // blue first
    for (auto [x, y] : {std::pair{0, 0}, std::pair{42, 0}, std::pair{0, 42}, std::pair{42, 42}})
        EXPECT_EQ(b.at(x, y), fill) << x << "," << y;
    EXPECT_EQ(b.at(21, 21), page);
    EXPECT_EQ(b.at(21, 8), page);
}

TEST_P(RotateTest, InterpolationKeepsAFlatImageFlat) {
    for (int flags : {KERNEL_ROTATE_BILINEAR, KERNEL_ROTATE_BICUBIC}) {
        TestBitmap b;
        ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), GetParam(), 30, 30, 16, ORDER_GRAY, nullptr,
                                     TOP_LEFT, nullptr),
                  SUCCESS);
        b->HighBit = 11;
        b.fill({1000});
        ASSERT_EQ(KernelRotateBitmap(b.get(), 1234, flags, 0), SUCCESS);
        EXPECT_EQ(b.at(15, 15), 1000u);
        EXPECT_EQ(b.at(15, 2), 1000u);
        EXPECT_EQ(b.at(0, 0), 0u);  // a corner, black
    }
}

TEST_P(RotateTest, SignedGrayIsFilteredByValue) {
    // -100 and +100 in 12 significant bits of 16: a blend near the edge lies between them,
    // never near the unsigned middle of the patterns.
    TestBitmap b;
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), GetParam(), 20, 20, 16, ORDER_GRAY, nullptr,
                                 TOP_LEFT, nullptr),
              SUCCESS);
    b->HighBit = 11;
    b->Flags |= BITMAP_SIGNED;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) b.set(x, y, twos(x < 10 ? -100 : 100, 16));
    ASSERT_EQ(KernelRotateBitmap(b.get(), 1000, KERNEL_ROTATE_BICUBIC, 0), SUCCESS);
    for (int y = 4; y < 16; ++y)
        for (int x = 4; x < 16; ++x) {
            const auto v = static_cast<int16_t>(b.at(x, y));
            EXPECT_GE(v, -120) << x << "," << y;  // cubic overshoot stays small
            EXPECT_LE(v, 120) << x << "," << y;
        }
    EXPECT_EQ(static_cast<int16_t>(b.at(4, 10)), -100);
    EXPECT_EQ(static_cast<int16_t>(b.at(15, 10)), 100);
}

TEST_P(RotateTest, BilinearBlendsNeighbours) {
    // A left half at 0 and a right half at 200, turned a little: the edge pixels take values
    // between the two, never outside.
    TestBitmap b;
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), GetParam(), 20, 20, 8, ORDER_GRAY, nullptr,
                                 TOP_LEFT, nullptr),
              SUCCESS);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) b.set(x, y, x < 10 ? 0 : 200);
    ASSERT_EQ(KernelRotateBitmap(b.get(), 1000, KERNEL_ROTATE_BILINEAR, RGB(0, 0, 0)), SUCCESS);
    bool between = false;
    for (int y = 3; y < 17; ++y)
        for (int x = 5; x < 15; ++x) {
            const uint64_t v = b.at(x, y);
            EXPECT_LE(v, 200u);
            between = between || (v > 50 && v < 150);
        }
    EXPECT_TRUE(between);
    EXPECT_EQ(b.at(3, 4), 0u);
    EXPECT_EQ(b.at(17, 4), 200u);
}

TEST_P(RotateTest, OneBitPagesStayOneBit) {
    for (int flags : {0, KERNEL_ROTATE_BILINEAR, KERNEL_ROTATE_BICUBIC | KERNEL_ROTATE_RESIZE}) {
        TestBitmap b;
        Picture pic(24, std::string(24, '.'));
        for (int y = 10; y < 14; ++y) pic[y] = std::string(24, '#');
        make_picture(b, pic, {Palette::ZeroIsWhite, GetParam()});
        ASSERT_EQ(KernelRotateBitmap(b.get(), 9000 + 300, flags, RGB(255, 255, 255)), SUCCESS);
        EXPECT_EQ(b->BitsPerPixel, 1);
        ASSERT_NE(b->Palette, nullptr);
        EXPECT_EQ(b->Palette[1].rgbRed, 0);  // the palette stays
        const Picture out = picture_of(b);
        const int cx = b->Width / 2, cy = b->Height / 2;
        // The bar now stands upright through the centre.
        EXPECT_EQ(out[cy - 8][cx], '#') << flags;
        EXPECT_EQ(out[cy + 8][cx], '#') << flags;
        EXPECT_EQ(out[cy][cx - 6], '.') << flags;
        EXPECT_EQ(out[cy][cx + 6], '.') << flags;
    }
}

// The 1-bit rotation pixel by pixel, as the engine defines it: the new pixel's centre mapped
// back about the image centre; nearest neighbour takes the source pixel under it, the
// interpolations clamp their taps to the source and are dark below half the lightness. The
// engine copies runs of nearest pixels as blocks of bits and takes interpolated runs whose
// taps see one colour without the arithmetic; both must agree everywhere, on pages with
// white, black and speckled areas touching the edges.
// A centre given (centreX >= 0) turns about that point of the source, which stays put;
// KERNEL_ROTATE_RESIZE makes the new image the turned source's bounding box, centre on centre.
Picture plain_rotation(const Picture& src, int angle, int flags, char fill, double centreX = -1, double centreY = -1) {
    const bool nearest = !(flags & (KERNEL_ROTATE_BILINEAR | KERNEL_ROTATE_BICUBIC));
    const bool cubic = (flags & KERNEL_ROTATE_BICUBIC) != 0;
    const int h = static_cast<int>(src.size()), w = static_cast<int>(src[0].size());
    // The angle is taken as its turn of 0 to 360 degrees.
    const double r = ((angle % 36000 + 36000) % 36000) * std::numbers::pi / 18000.0, sn = std::sin(r), cs = std::cos(r);
    const bool resize = (flags & KERNEL_ROTATE_RESIZE) != 0;
    const double cx = centreX >= 0 && !resize ? centreX : w / 2.0, cy = centreX >= 0 && !resize ? centreY : h / 2.0;
    int nw = w, nh = h;
    double dcx = cx, dcy = cy;
    if (resize) {
        nw = std::max(1, static_cast<int>(std::ceil(w * std::fabs(cs) + h * std::fabs(sn) - 1e-6)));
        nh = std::max(1, static_cast<int>(std::ceil(w * std::fabs(sn) + h * std::fabs(cs) - 1e-6)));
        dcx = nw / 2.0;
        dcy = nh / 2.0;
    }
    const double ox = (0.5 - dcx) * cs + (0.5 - dcy) * sn + cx, oy = -(0.5 - dcx) * sn + (0.5 - dcy) * cs + cy;
    auto at = [&](int x, int y) {
        return src[std::clamp(y, 0, h - 1)][std::clamp(x, 0, w - 1)] == '#' ? 0.0 : 255.0;
    };
    auto weights = [cubic](double t, double* wt) {
        if (!cubic) {
            wt[0] = 1 - t, wt[1] = t;
            return;
        }
        const double t2 = t * t, t3 = t2 * t;
        wt[0] = -0.5 * t3 + t2 - 0.5 * t;
        wt[1] = 1.5 * t3 - 2.5 * t2 + 1;
        wt[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
        wt[3] = 0.5 * t3 - 0.5 * t2;
    };
    const int taps = cubic ? 4 : 2, first = cubic ? -1 : 0;
    Picture out(static_cast<size_t>(nh), std::string(static_cast<size_t>(nw), fill));
    for (int y = 0; y < nh; ++y) {
        const double rx = ox + y * sn, ry = oy + y * cs;
        for (int x = 0; x < nw; ++x) {
            const double sx = rx + x * cs, sy = ry + x * -sn;
            const double fx = std::floor(sx), fy = std::floor(sy);
            if (fx < 0 || fy < 0 || fx >= w || fy >= h) continue;
            if (nearest) {
                out[static_cast<size_t>(y)][static_cast<size_t>(x)] = src[static_cast<size_t>(fy)][static_cast<size_t>(fx)];
                continue;
            }
            const double px = sx - 0.5, py = sy - 0.5, x0 = std::floor(px), y0 = std::floor(py);
            double wx[4], wy[4], v = 0;
            weights(px - x0, wx);
            weights(py - y0, wy);
            for (int j = 0; j < taps; ++j) {
                double across = 0;
                for (int i = 0; i < taps; ++i)
                    across += wx[i] * at(static_cast<int>(x0) + first + i, static_cast<int>(y0) + first + j);
                v += wy[j] * across;
            }
            out[static_cast<size_t>(y)][static_cast<size_t>(x)] = v < 127.5 ? '#' : '.';
        }
    }
    return out;
}

TEST_P(RotateTest, OneBitRotationByRunsMatchesThePixelByPixelRule) {
    Rng rng(77);
    // Wider than one block of bits several times over, with a width that is no multiple of 8.
    Picture page(110, std::string(203, '.'));
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 203; ++x) {
            if (x >= 90 && x < 140 && y >= 10 && y < 50) page[y][x] = '#';                  // solid black
            if ((x < 60 || x > 150) && y >= 60) page[y][x] = rng.uniform(0, 3) == 0 ? '#' : '.';  // speckles
            if (y >= 20 && y < 23 && x >= 5 && x < 80) page[y][x] = '#';                    // a thin rule
            if (x == 202 || y == 0) page[y][x] = '#';                                       // ink on the border
        }
    for (int angle : {7, -44, 250, -1234, 4500, 8999, -8999, 13000, 33000}) {
        for (int flags : {0, KERNEL_ROTATE_BILINEAR, KERNEL_ROTATE_BICUBIC}) {
            for (const Palette palette : {Palette::ZeroIsWhite, Palette::ZeroIsBlack}) {
                SCOPED_TRACE(testing::Message() << "angle " << angle << " flags " << flags);
                TestBitmap b;
                make_picture(b, page, {palette, GetParam()});
                ASSERT_EQ(KernelRotateBitmap(b.get(), angle, flags, RGB(0, 0, 0)), SUCCESS);
                ASSERT_EQ(picture_of(b), plain_rotation(page, angle, flags, '#'));
            }
        }
    }
}

// Nearest 1-bit rotation copies spans of source pixels between the places where the source
// row changes or a source column repeats: on random pages of widths on and off word
// boundaries, at angles of both signs from the least step to near a quarter turn, about the
// centre, about a given point and into the bounding box, with either fill.
TEST_P(RotateTest, OneBitNearestBySpansMatchesThePixelByPixelRule) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {7, 3}, {9, 64}, {63, 31}, {64, 17}, {65, 129}, {333, 71}, {1001, 40}};
    const int angles[] = {1, -1, 37, -37, 119, -250, 800, -1000, 1976, -4500, 8999, -8999};
    enum class Mode { Centre, GivenCentre, Resize };
    Rng rng(4242);
    for (const Size size : sizes) {
        // Ink from sparse specks to mostly black, changing from page to page.
        const int ink = rng.uniform(1, 9);
        Picture page(static_cast<size_t>(size.h), std::string(static_cast<size_t>(size.w), '.'));
        for (auto& row : page)
            for (char& c : row) c = rng.uniform(0, 9) < ink ? '#' : '.';
        for (int angle : angles) {
            for (Mode mode : {Mode::Centre, Mode::GivenCentre, Mode::Resize}) {
                const bool blackFill = rng.uniform(0, 1) == 1;
                const Palette palette = rng.uniform(0, 1) ? Palette::ZeroIsWhite : Palette::ZeroIsBlack;
                SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << ", angle " << angle << ", mode "
                                                << static_cast<int>(mode) << ", black fill " << blackFill);
                TestBitmap b;
                make_picture(b, page, {palette, GetParam()});
                // A region does not limit the rotation, and its coordinates no longer fit after it.
                attach_rects(b.get(), {RECT{0, 0, (size.w + 1) / 2, (size.h + 1) / 2}});
                const COLORREF fill = blackFill ? RGB(0, 0, 0) : RGB(255, 255, 255);
                const char fillChar = blackFill ? '#' : '.';
                const float cx = static_cast<float>(size.w * 0.3 + 0.25), cy = static_cast<float>(size.h * 0.7);
                switch (mode) {
                case Mode::Centre:
                    ASSERT_EQ(KernelRotateBitmap(b.get(), angle, 0, fill), SUCCESS);
                    ASSERT_EQ(picture_of(b), plain_rotation(page, angle, 0, fillChar));
                    break;
                case Mode::GivenCentre:
                    ASSERT_EQ(KernelRotateBitmapEx(b.get(), angle, 0, fill, 0, 100, cx, cy), SUCCESS);
                    ASSERT_EQ(picture_of(b), plain_rotation(page, angle, 0, fillChar, cx, cy));
                    break;
                case Mode::Resize:
                    ASSERT_EQ(KernelRotateBitmap(b.get(), angle, KERNEL_ROTATE_RESIZE, fill), SUCCESS);
                    ASSERT_EQ(picture_of(b), plain_rotation(page, angle, KERNEL_ROTATE_RESIZE, fillChar));
                    break;
                }
                EXPECT_EQ(b->Region, nullptr);
            }
        }
    }
}

// Nearest neighbour at whole-byte depths, pixel by pixel: the stored pixel under the new
// pixel's centre mapped back, the fill's stored value outside. The engine copies runs of
// pixels from one source row at once.
TEST_P(RotateTest, NearestByRunsMatchesThePixelByPixelRuleAtEveryByteDepth) {
    const int w = 203, h = 97;
    for (const auto& [bits, order] : {std::pair{8, ORDER_GRAY}, std::pair{16, ORDER_GRAY}, std::pair{24, ORDER_BGR},
                                      std::pair{32, ORDER_BGR}}) {
        for (int angle : {7, -44, 250, -1234, 4500, 8999, 13000}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, angle " << angle);
            TestBitmap b(shape(w, h, bits, order));
            Rng rng(static_cast<uint64_t>(bits * 1000 + angle + 50000));
            const uint64_t top = bits == 32 ? 0xFFFFFF : (uint64_t{1} << bits) - 1;
            std::vector<uint64_t> src(static_cast<size_t>(w) * h);
            for (auto& v : src) v = (rng.next() & top) | 1;  // never the black fill
            b.fill(src);
            ASSERT_EQ(KernelRotateBitmap(b.get(), angle, 0, RGB(0, 0, 0)), SUCCESS);
            const double r = angle * std::numbers::pi / 18000.0, sn = std::sin(r), cs = std::cos(r);
            const double cx = w / 2.0, cy = h / 2.0;
            const double ox = (0.5 - cx) * cs + (0.5 - cy) * sn + cx, oy = -(0.5 - cx) * sn + (0.5 - cy) * cs + cy;
            std::vector<uint64_t> want(src.size(), 0);
            for (int y = 0; y < h; ++y) {
                const double rx = ox + y * sn, ry = oy + y * cs;
                for (int x = 0; x < w; ++x) {
                    const double fx = std::floor(rx + x * cs), fy = std::floor(ry + x * -sn);
                    if (fx < 0 || fy < 0 || fx >= w || fy >= h) continue;
                    want[static_cast<size_t>(y) * w + x] = src[static_cast<size_t>(fy) * w + static_cast<size_t>(fx)];
                }
            }
            ASSERT_EQ(b.values(), want);
        }
    }
}

TEST_P(RotateTest, CentreStaysPut) {
    // A single dark pixel at the given centre stays where it is.
    TestBitmap b;
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), GetParam(), 30, 20, 8, ORDER_GRAY, nullptr,
                                 TOP_LEFT, nullptr),
              SUCCESS);
    b.fill({255});
    b.set(5, 6, 0);
    ASSERT_EQ(KernelRotateBitmapEx(b.get(), 3700, 0, RGB(255, 255, 255), 0, 100, 5.5f, 6.5f), SUCCESS);
    EXPECT_EQ(b.at(5, 6), 0u);
    EXPECT_EQ(b.at(15, 10), 255u);
}

TEST(Rotate, MirroredPerspectiveTurnsAsViewed) {
    // ViewPerspective 2 mirrors the columns: a clockwise turn as viewed is counter-clockwise
    // in the stored rows.
    TestBitmap a, b;
    random_gray(a, 5, 3, KERNEL_MEMORY_CONVENTIONAL, 9);
    random_gray(b, 5, 3, KERNEL_MEMORY_CONVENTIONAL, 9);
    b->ViewPerspective = 2;
    ASSERT_EQ(KernelRotateBitmap(a.get(), -1500, 0, 0), SUCCESS);
    ASSERT_EQ(KernelRotateBitmap(b.get(), 1500, 0, 0), SUCCESS);
    EXPECT_EQ(a.values(), b.values());
}

TEST(Rotate, Errors) {
    TestBitmap b;
    random_gray(b, 4, 4, KERNEL_MEMORY_CONVENTIONAL, 1);
    EXPECT_EQ(KernelRotateBitmap(nullptr, 100, 0, 0), ERR_POINTER_NULL);
    EXPECT_EQ(KernelRotateBitmap(b.get(), 100, 8, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(KernelRotateBitmap(b.get(), 100, 6, 0), ERR_INVALID_PARAMETER);
    b->StructSize += 1;
    EXPECT_EQ(KernelRotateBitmap(b.get(), 100, 0, 0), ERR_WRONG_STRUCT_SIZE);
    b->StructSize -= 1;
    TestBitmap empty;
    EXPECT_EQ(KernelRotateBitmap(empty.get(), 100, 0, 0), ERR_NO_BITMAP);
    EXPECT_EQ(KernelRotateBitmapEx(b.get(), 100, 0, 0, 0, 100, NAN, 0), ERR_INVALID_PARAMETER);
}

TEST(Rotate, Sweeps) {
    struct State {
        TestBitmap b;
        std::vector<uint64_t> before;
    };
    auto setup = [] {
        auto s = std::make_unique<State>();
        random_gray(s->b, 30, 20, KERNEL_MEMORY_ROWS_ONLY, 2);
        s->before = s->b.values();
        return s;
    };
    auto unchanged = [](State& s, int) {
        EXPECT_EQ(s.b->Width, 30);
        EXPECT_EQ(s.b.values(), s.before);
    };
    for (int angle : {1000, 9000, 18000}) {
        auto call = [angle](State& s) {
            return KernelRotateBitmapEx(s.b.get(), angle, KERNEL_ROTATE_RESIZE | KERNEL_ROTATE_BICUBIC, 0, 10, 90,
                                        3, 3);
        };
        alloc_failure_sweep(setup, call, unchanged);
        stop_sweep(setup, call, unchanged);
    }
    auto plain = [](State& s) { return KernelRotateBitmap(s.b.get(), -700, 0, 0); };
    alloc_failure_sweep(setup, plain, unchanged);
    stop_sweep(setup, plain, unchanged);
}

TEST(Reorient, EveryPerspectiveShowsTheSameImage) {
    TestBitmap src;
    random_gray(src, 5, 3, KERNEL_MEMORY_ROWS_ONLY, 4);
    for (int vp = 1; vp <= 8; ++vp) {
        TestBitmap turned, back;
        ASSERT_EQ(ReorientBitmap(turned.get(), src.get(), sizeof(BitmapHandle), vp, KERNEL_REORIENT_ALL), SUCCESS);
        EXPECT_EQ(turned->ViewPerspective, vp);
        EXPECT_EQ(turned->Width, vp >= 5 ? 3 : 5);
        if (vp == 3) {
            EXPECT_EQ(turned.at(0, 0), src.at(4, 2));
        }
        if (vp == 2) {
            EXPECT_EQ(turned.at(0, 1), src.at(4, 1));
        }
        ASSERT_EQ(ReorientBitmap(back.get(), turned.get(), sizeof(BitmapHandle), TOP_LEFT, 0), SUCCESS);
        EXPECT_EQ(back.values(), src.values()) << vp;
    }
    TestBitmap d;
    EXPECT_EQ(ReorientBitmap(d.get(), src.get(), sizeof(BitmapHandle), 9, 0), ERR_INVALID_PARAMETER);
    EXPECT_EQ(ReorientBitmap(d.get(), src.get(), sizeof(BitmapHandle), 1, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(ReorientBitmap(d.get(), src.get(), sizeof(BitmapHandle) + 1, 1, 0), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(ReorientBitmap(nullptr, nullptr, sizeof(BitmapHandle), 1, 0), ERR_POINTER_NULL);
    alloc_failure_sweep([] { return std::make_unique<TestBitmap>(); },
                        [&](TestBitmap& t) { return ReorientBitmap(t.get(), src.get(), sizeof(BitmapHandle), 6, 0xF); },
                        [](TestBitmap& t, int) { EXPECT_FALSE(t->Flags & BITMAP_ALLOCATED); });
}

TEST(Reorient, InPlaceTurnsTheStoredRowsAndKeepsTheImage) {
    TestBitmap src;
    random_gray(src, 5, 3, KERNEL_MEMORY_CONVENTIONAL, 7);
    attach_rects(src.get(), {RECT{1, 0, 3, 2}});
    const auto values = src.values();
    TestBitmap expected;
    ASSERT_EQ(ReorientBitmap(expected.get(), src.get(), sizeof(BitmapHandle), 6, 0), SUCCESS);
    ASSERT_EQ(ReorientBitmap(nullptr, src.get(), sizeof(BitmapHandle), 6, 0), SUCCESS);
    EXPECT_EQ(src->ViewPerspective, 6);
    EXPECT_EQ(src.values(), expected.values());
    EXPECT_EQ(region_bounds(src.get()).right, region_bounds(expected.get()).right);
    // Already in that perspective: nothing to do.
    ASSERT_EQ(ReorientBitmap(nullptr, src.get(), sizeof(BitmapHandle), 6, 0), SUCCESS);
    EXPECT_EQ(src.values(), expected.values());
    ASSERT_EQ(ReorientBitmap(nullptr, src.get(), sizeof(BitmapHandle), TOP_LEFT, 0), SUCCESS);
    EXPECT_EQ(src.values(), values);
    EXPECT_EQ(region_bounds(src.get()).left, 1);
    EXPECT_EQ(region_bounds(src.get()).right, 3);
    // A failed turn leaves the bitmap as it was.
    alloc_failure_sweep(
        [] {
            auto b = std::make_unique<TestBitmap>();
            random_gray(*b, 5, 3, KERNEL_MEMORY_CONVENTIONAL, 7);
            return b;
        },
        [](TestBitmap& b) { return ReorientBitmap(nullptr, b.get(), sizeof(BitmapHandle), 8, 0); },
        [&](TestBitmap& b, int) {
            EXPECT_EQ(b->ViewPerspective, TOP_LEFT);
            EXPECT_EQ(b.values(), values);
        });
}

QIMG_MEMORY_KINDS(RotateTest);

}  // namespace
}  // namespace qimg::test
