// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>

#include "qimg/qimg.h"
#include "support/binary_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Checks the two calls that measure and undo a geometric transformation: one derives shift, angle
// and scale from three reference points and their moved counterparts, the other applies such
// numbers backwards to a bitmap. For the first, transform builds moved points from known values
// and get recovers them; for the second, block draws a bright square and bright_centre finds where
// it went. Points, shifts and angles are in hundredths and scales in percent: 500 is 5 pixels,
// 18000 a half turn, 100 unchanged size. Params starts with 7 in each field so that a call that
// writes nothing can be told from one that writes 0.
struct Params {
    int32_t tx = 7, ty = 7, angle = 7;
    uint32_t sx = 7, sy = 7;
};

int get(BitmapHandle* b, const POINT* ref, const POINT* moved, Params& p) {
    // The call takes non-const points, so it gets copies and the constant arrays of the tests can
    // be passed, even the same one twice. Both inputs must hold three points, also when b is null,
    // because they are read here first.
    POINT r[3] = {ref[0], ref[1], ref[2]}, m[3] = {moved[0], moved[1], moved[2]};
    return Q_GetTransformationParameters(b, r, m, &p.tx, &p.ty, &p.angle, &p.sx, &p.sy);
}

// Points of the scan for template points under scale s, clockwise angle (degrees) and shift,
// about the centre of a W x H bitmap, in hundredths.
void transform(const POINT* in, POINT* out, int w, int h, double s, double degrees, double dx, double dy) {
    // The centre is half the size, 100 for a width of 200, and not the middle pixel index 99.5.
    // With y growing downward, the matrix below turns clockwise for a positive angle.
    const double a = degrees * M_PI / 180.0, cx = w / 2.0, cy = h / 2.0;
    for (int i = 0; i < 3; ++i) {
        const double x = in[i].x / 100.0 - cx, y = in[i].y / 100.0 - cy;
        // Rounding to whole hundredths moves a point by up to 0.005 pixel in each direction, so
        // the parameters recovered from it are compared with a tolerance.
        out[i].x = int32_t(std::lround((cx + s * (std::cos(a) * x - std::sin(a) * y) + dx) * 100));
        out[i].y = int32_t(std::lround((cy + s * (std::sin(a) * x + std::cos(a) * y) + dy) * 100));
    }
}

TEST(TransformationParameters, IdentityAndShiftAsDocumented) {
    TestBitmap b(Shape{200, 100, 8});
    const POINT ref[3] = {{1000, 2000}, {15000, 2500}, {3000, 9000}};
    Params p;
    ASSERT_EQ(get(b.get(), ref, ref, p), SUCCESS);
    EXPECT_EQ(p.tx, 0);
    EXPECT_EQ(p.ty, 0);
    EXPECT_EQ(p.angle, 0);
    EXPECT_EQ(p.sx, 100u);
    EXPECT_EQ(p.sy, 100u);
    // 5 right, 3 up: 0.005 is added before truncation toward zero, so -3 becomes -2.99.
    POINT moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = {ref[i].x + 500, ref[i].y - 300};
    ASSERT_EQ(get(b.get(), ref, moved, p), SUCCESS);
    // 5 + 0.005 is 5.005, which truncates to 5.00 and gives 500; -3 + 0.005 is -2.995, which
    // truncates to -2.99 and gives -299. Only negative shifts lose a hundredth.
    EXPECT_EQ(p.tx, 500);
    EXPECT_EQ(p.ty, -299);
    EXPECT_EQ(p.angle, 0);
}

TEST(TransformationParameters, RecoverKnownRotationScaleAndShift) {
    TestBitmap b(Shape{2550, 3300, 1, ORDER_BGR});
    // The points lie 1950 and 2700 pixels apart, so that rounding them to hundredths hardly turns
    // the lines between them: 0.01 pixel over 1950 is about 0.0003 degree.
    const POINT ref[3] = {{30000, 30000}, {225000, 30000}, {30000, 300000}};
    struct Case {
        double s, degrees, dx, dy;
    } cases[] = {{1.0, 2.5, 12, -7}, {0.95, -3.0, -20, 15}, {1.05, 1.0, 0, 0}, {1.02, -0.5, 33.5, 8.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        POINT moved[3];
        transform(ref, moved, 2550, 3300, c.s, c.degrees, c.dx, c.dy);
        Params p;
        ASSERT_EQ(get(b.get(), ref, moved, p), SUCCESS);
        // Shifts may be off by 0.02 pixel, from the rounded points and the truncated result. The
        // angle may be off by 0.01 degree and the scales by one percent, since a ratio just under
        // 0.95 can truncate to 94.
        EXPECT_NEAR(p.tx, c.dx * 100, 2);
        EXPECT_NEAR(p.ty, c.dy * 100, 2);
        EXPECT_NEAR(p.angle, c.degrees * 100, 1);
        EXPECT_NEAR(double(p.sx), c.s * 100, 1);
        EXPECT_NEAR(double(p.sy), c.s * 100, 1);
    }
}

TEST(TransformationParameters, DegeneratePointsGiveZeroAndWriteNothing) {
    TestBitmap b(Shape{100, 100, 8});
    const POINT good[3] = {{1000, 1000}, {9000, 1000}, {1000, 9000}};
    // All three points lie on x = y, so they span no area and cannot fix a rotation and two
    // scales. The same holds for twoEqual, where the first two points coincide.
    const POINT line[3] = {{1000, 1000}, {5000, 5000}, {9000, 9000}};
    const POINT twoEqual[3] = {{1000, 1000}, {1000, 1000}, {9000, 2000}};
    const POINT allEqual[3] = {{4000, 4000}, {4000, 4000}, {4000, 4000}};
    struct Case {
        const char* name;
        const POINT *ref, *moved;
    } cases[] = {{"collinear reference", line, good},
                 {"two equal reference", twoEqual, good},
                 // A map of everything onto one point or one line has no scale to divide by.
                 {"transformed all equal", good, allEqual},
                 {"transformed collinear", good, line}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params p;
        EXPECT_EQ(get(b.get(), c.ref, c.moved, p), 0);
        // The 7s from Params are still there, so a caller's variables keep their old values when
        // no transformation can be derived.
        EXPECT_EQ(p.tx, 7);
        EXPECT_EQ(p.angle, 7);
        EXPECT_EQ(p.sx, 7u);
    }
}

TEST(TransformationParameters, ChecksInOrder) {
    const POINT pts[3] = {{0, 0}, {100, 0}, {0, 100}};
    Params p;
    EXPECT_EQ(get(nullptr, pts, pts, p), ERR_NO_BITMAP);
    TestBitmap b(Shape{10, 10, 8});
    b->StructSize = sizeof(BitmapHandle) + 1;
    EXPECT_EQ(get(b.get(), pts, pts, p), ERR_WRONG_STRUCT_SIZE);
    // The size is put back so that the later calls on b get past the structure check and reach the
    // checks behind it.
    b->StructSize = sizeof(BitmapHandle);
    TestBitmap gray32(Shape{4, 4, 32});
    EXPECT_EQ(get(gray32.get(), pts, pts, p), ERR_DATA_ORDER_NOT_SUPPORTED);
    b->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(get(b.get(), pts, pts, p), ERR_SIGNED_DATA_NOT_SUPPORTED);
    b->Flags &= ~BITMAP_SIGNED;
    POINT r[3] = {pts[0], pts[1], pts[2]};
    EXPECT_EQ(Q_GetTransformationParameters(b.get(), r, r, &p.tx, &p.ty, &p.angle, &p.sx, nullptr),
              ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_GetTransformationParameters(b.get(), nullptr, r, &p.tx, &p.ty, &p.angle, &p.sx, &p.sy),
              ERR_INVALID_PARAMETER);
}

TEST(TransformationParameters, UsesTheSizeAsViewed) {
    // A bitmap stored turned a quarter (ViewPerspective 6 or so) is measured as viewed: the
    // centre is that of the viewed width and height.
    TestBitmap b;
    make_picture(b, blank(40, 20), BinaryKind{Palette::ZeroIsBlack, KERNEL_MEMORY_CONVENTIONAL}, 6);
    // Taken before any call touches the record, so that the last line of the test can show that
    // measuring leaves the stored orientation as it was.
    const int vp = b->ViewPerspective;
    const POINT ref[3] = {{0, 0}, {1000, 0}, {0, 1000}};
    POINT turned[3];
    // A half turn about the viewed centre.
    BitmapHandle probe{};
    // The reoriented copy supplies the viewed width and height. It has its own pixels to free, so
    // the sizes are read out before FreeBitmap.
    ASSERT_EQ(ReorientBitmap(&probe, b.get(), sizeof(BitmapHandle), TOP_LEFT, 0), SUCCESS);
    const int vw = probe.Width, vh = probe.Height;
    FreeBitmap(&probe);
    transform(ref, turned, vw, vh, 1.0, 180.0, 0, 0);
    Params p;
    ASSERT_EQ(get(b.get(), ref, turned, p), SUCCESS);
    // A half turn about the wrong centre would show up as a shift of twice the distance between
    // the centres. Measured as 20 x 40 instead of 40 x 20, the centre would be off by 10 pixels
    // each way and the shifts would be 2000 in size, not 0.
    EXPECT_EQ(p.tx, 0);
    EXPECT_EQ(p.ty, 0);
    EXPECT_EQ(b->ViewPerspective, vp);
}

// A gray bitmap with a bright 4 x 4 block at (x, y).
void block(TestBitmap& b, int x, int y) {
    // The block covers x..x + 3, so its centre is x + 1.5: a block at (20, 10) has its centre at
    // (21.5, 11.5). The caller keeps it inside the bitmap.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) b.set(x + i, y + j, 255);
}

// The centre of the bright pixels.
std::pair<double, double> bright_centre(TestBitmap& b) {
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x)
            if (b.at(x, y) > 127) sx += x, sy += y, n += 1;
    // With no bright pixel left the result is (-1, -1), which is no possible centre and fails the
    // comparison instead of dividing by zero.
    return {n ? sx / n : -1, n ? sy / n : -1};
}

TEST(ApplyTransformation, UndoesEachPart) {
    // The call undoes the parameters, so a shift of 500 moves the block 5 left, to 16.5, and -299
    // moves it down by 2.99 cut to 2, to 13.5. A half turn sends index x to width - 1 - x. In the
    // last case the halved block centre is (10.5, 5.5) in the copy, and the copy's offset of (15,
    // 11) in the result makes it (25.5, 16.5).
    struct Case {
        const char* name;
        int32_t tx, ty, angle;
        uint32_t scale;
        double ex, ey;  // where the block centre (21.5, 11.5) goes
    } cases[] = {
        {"shift", 500, -299, 0, 100, 16.5, 13.5},
        {"half turn", 0, 0, 18000, 100, 64 - 21.5 - 1, 48 - 11.5 - 1},
        {"quarter turn back", 0, 0, 9000, 100, 19.5, 33.5},
        // Halved about the centre; the copy is placed at ((32 - 64 + 1) / 2, (24 - 48 + 1) / 2) =
        // (-15, -11), truncated toward zero.
        {"scale 200 shrinks", 0, 0, 0, 200, 25.5, 16.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap b(Shape{64, 48, 8});
        block(b, 20, 10);
        ASSERT_EQ(Q_ApplyTransformationParameters(b.get(), c.tx, c.ty, c.angle, c.scale, c.scale, TRANSFORM_QUALITY_0),
                  SUCCESS);
        // The bitmap keeps its size even where the content shrinks or is turned by a quarter.
        EXPECT_EQ(b->Width, 64);
        EXPECT_EQ(b->Height, 48);
        const auto [x, y] = bright_centre(b);
        EXPECT_NEAR(x, c.ex, 1.0);
        EXPECT_NEAR(y, c.ey, 1.0);
    }
}

TEST(ApplyTransformation, NothingToUndoStillConvertsAndReports) {
    TestBitmap b;
    make_picture(b, {"#..#", "....", ".##."}, BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_ROWS_ONLY});
    const Picture before = picture_of(b);
    std::vector<int> seen;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
    // it through the user pointer. Returning SUCCESS lets the operation go on.
    auto record = [](int percent, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(percent);
        return SUCCESS;
    };
    SetStatusCallback(record, &seen, nullptr, nullptr);
    const int rc = Q_ApplyTransformationParameters(b.get(), 0, 0, 0, 100, 100, TRANSFORM_QUALITY_1);
    // Unset before the first assertion: a failing ASSERT leaves the test at once, and the callback
    // would then point to a vector that no longer exists.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(rc, SUCCESS);
    EXPECT_EQ(picture_of(b), before);
    // The conversion to the fixed palette puts black first.
    RGBQUAD entries[2];
    GetBitmapColors(b.get(), 0, 2, entries);
    EXPECT_EQ(entries[0].rgbRed, 0);
    EXPECT_EQ(seen, (std::vector<int>{33, 66, 100}));
}

TEST(ApplyTransformation, RefusesBadArgumentsInOrder) {
    EXPECT_EQ(Q_ApplyTransformationParameters(nullptr, 0, 0, 0, 100, 100, 1), ERR_NO_BITMAP);
    TestBitmap b(Shape{8, 8, 8});
    EXPECT_EQ(Q_ApplyTransformationParameters(b.get(), 0, 0, 0, 0, 100, 1), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_ApplyTransformationParameters(b.get(), 0, 0, 0, 100, 0, 1), ERR_INVALID_PARAMETER);
    for (uint32_t flags : {0u, 4u, 0x10u}) EXPECT_EQ(Q_ApplyTransformationParameters(b.get(), 0, 0, 0, 100, 100, flags), ERR_INVALID_PARAMETER);
    // The 1-bit conversion comes before the flags check.
    TestBitmap page;
    make_picture(page, {"#.", ".#"}, BinaryKind{Palette::ZeroIsWhite, KERNEL_MEMORY_CONVENTIONAL});
    // The call fails for its flags, yet the palette read below already starts with black: a
    // refused call can still have converted a 1-bit bitmap.
    EXPECT_EQ(Q_ApplyTransformationParameters(page.get(), 0, 0, 0, 100, 100, 4), ERR_INVALID_PARAMETER);
    RGBQUAD entries[2];
    GetBitmapColors(page.get(), 0, 2, entries);
    EXPECT_EQ(entries[0].rgbRed, 0);
    // A scale so large the copy has no pixel left.
    EXPECT_EQ(Q_ApplyTransformationParameters(b.get(), 0, 0, 0, 1000, 100, 1), ERR_INVALID_PARAMETER);
}

TEST(ApplyTransformation, KeepsTheRegionAndSweeps) {
    auto setup = [] {
        auto b = std::make_unique<TestBitmap>(Shape{24, 16, 8});
        block(*b, 6, 4);
        attach_rects(b->get(), {RECT{2, 2, 10, 10}});
        return b;
    };
    auto call = [](TestBitmap& b) {
        // A shift of 3 and 1 pixels, a turn of 10 degrees and two different scales: no parameter
        // is neutral, so no part of the work is skipped while failures are injected.
        return Q_ApplyTransformationParameters(b.get(), 300, 100, 1000, 90, 110, TRANSFORM_QUALITY_2);
    };
    auto regionKept = [](TestBitmap& b, int) {
        const RECT r = region_bounds(b.get());
        EXPECT_EQ(r.left, 2);
        EXPECT_EQ(r.right, 10);
    };
    {
        // A plain run comes first, so that a fault in the ordinary result shows up here and not
        // inside a sweep.
        auto b = setup();
        ASSERT_EQ(call(*b), SUCCESS);
        regionKept(*b, 0);
    }
    alloc_failure_sweep(setup, call, regionKept);
    stop_sweep(setup, call, regionKept);
}

}  // namespace
}  // namespace qimg::test
