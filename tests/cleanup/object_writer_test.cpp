// SPDX-License-Identifier: Apache-2.0
// The object engine's writer against the pixel family it stands for: on random pages,
// random runs and random regions (none, rectangles, many small pieces), both memory kinds,
// both palette orders, whitening and inverting, the writer leaves the same rows and the same
// foreground plane as the family's writer and foreground test applied pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "binary/binary_rows.hpp"
#include "binary/bit_plane.hpp"
#include "binary/foreground_plane.hpp"
#include "binary/pixel_family.hpp"
#include "cleanup/object_writer.hpp"
#include "platform/kernel/grid_map.hpp"
#include "support/binary_fixtures.hpp"

namespace qimg::test {
namespace {

constexpr char kModule[] = "Test/objects";

struct Span {
    int32_t y, x1, x2;
};

// A random page of the kind, with a region of `pieces` random rectangles (none for 0).
void random_page(TestBitmap& b, const BinaryKind& kind, Rng& rng, int w, int h, int pieces) {
    Picture pic = blank(w, h);
    for (auto& row : pic)
        for (char& c : row) c = rng.uniform(0, 99) < 45 ? '#' : '.';
    make_picture(b, pic, kind);
    for (int i = 0; i < pieces; ++i) {
        const int x1 = rng.uniform(-3, w), y1 = rng.uniform(-1, h);
        const RECT r{x1, y1, x1 + rng.uniform(1, w / 2 + 2), y1 + rng.uniform(1, h / 2 + 2)};
        ASSERT_EQ(SetBitmapRegionRect(b.get(), 0, &r, i == 0 ? REGION_SET : REGION_OR), SUCCESS);
    }
}

// Rows and foreground plane of a bitmap after the spans were written, by `write`.
struct Outcome {
    std::vector<uint8_t> rows;
    std::vector<uint8_t> plane;
};

template <class Write>
Outcome apply(TestBitmap& b, const std::vector<Span>& spans, Write&& write) {
    Outcome out;
    {
        BinaryRows rows(*b, kModule);
        EXPECT_EQ(rows.open(), SUCCESS);
        OwnedBitPlane plane(kModule);
        EXPECT_EQ(BuildForegroundPlane(rows, GetBinaryPaletteKind(b.get()), identity_map(b->Height, b->Width), plane,
                                       kModule),
                  SUCCESS);
        for (const Span& s : spans) {
            write(rows, bit_plane_row(*plane, s.y), s);
            rows.touch(s.y);
        }
        EXPECT_EQ(rows.flush(), SUCCESS);
        out.plane.assign(plane->Bits, plane->Bits + static_cast<size_t>(plane->BytesPerRow) * plane->Rows);
    }
    out.rows = b.bytes();
    return out;
}

class ObjectWriterTest : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, ObjectWriterTest, all_binary_kinds(),
                         [](const auto& info) { return kind_name(info.param); });

TEST_P(ObjectWriterTest, WritesWhatThePixelFamilyWritesPixelByPixel) {
    const BinaryKind kind = GetParam();
    Rng rng(kind.memoryKind * 7 + (kind.palette == Palette::ZeroIsBlack ? 1 : 2));
    for (int page = 0; page < 60; ++page) {
        const int w = rng.uniform(1, 140), h = rng.uniform(1, 12);
        const int pieces = page % 3 == 0 ? 0 : rng.uniform(1, page % 3 == 1 ? 2 : 12);
        std::vector<Span> spans;
        for (int i = rng.uniform(1, 30); i > 0; --i) {
            const int32_t x1 = rng.uniform(0, w - 1);
            const int32_t x2 = rng.uniform(0, 3) == 0 ? w - 1 : std::min(w - 1, x1 + rng.uniform(0, 40));
            spans.push_back({rng.uniform(0, h - 1), x1, x2});
        }
        for (ObjectChange change : {ObjectChange::MakeWhite, ObjectChange::Invert}) {
            SCOPED_TRACE(testing::Message() << "page " << page << " " << w << " x " << h << ", " << pieces
                                            << " pieces, " << (change == ObjectChange::Invert ? "invert" : "white"));
            const uint64_t seed = rng.next();
            TestBitmap reference, fast;
            Rng a(seed), c(seed);
            random_page(reference, kind, a, w, h, pieces);
            random_page(fast, kind, c, w, h, pieces);
            ASSERT_EQ(reference.bytes(), fast.bytes());

            // The members the operations used before the writer: the removal roles' whitener,
            // and the region-guarded inverter of the memory kind.
            const PixelSource source = pixel_source_for(*reference);
            const PixelRoles roles = SelectPixelRoles(*reference, GetBinaryPaletteKind(reference.get()), source);
            const PixelWrite member =
                change == ObjectChange::MakeWhite ? roles.makeWhite
                : source == PixelSource::RowBuffer
                    ? &pixel::write<pixel::kRow, pixel::kRegionGuard, PixelChange::Invert>
                    : WriteInvertMemRegion;
            const Outcome expect = apply(reference, spans, [&](BinaryRows& rows, uint8_t* plane, const Span& s) {
                for (int32_t x = s.x1; x <= s.x2; ++x) {
                    member(reference.get(), rows.row(s.y), s.y, x);
                    if (roles.foreground(reference.get(), rows.row(s.y), s.y, x)) {
                        SetRowBit(plane, x);
                    } else {
                        ClearRowBit(plane, x);
                    }
                }
            });
            const ObjectWriter writer(*fast, GetBinaryPaletteKind(fast.get()), change);
            const Outcome got = apply(fast, spans, [&](BinaryRows& rows, uint8_t* plane, const Span& s) {
                writer.write(rows.row(s.y), plane, s.y, s.x1, s.x2);
            });
            ASSERT_EQ(got.rows, expect.rows);
            ASSERT_EQ(got.plane, expect.plane);
        }
    }
}

TEST_P(ObjectWriterTest, ChangesOnlyTheRunInsideTheRegion) {
    // One row of 20 black pixels; the region keeps [3, 6) and [9, 17); the run is [1, 12].
    for (ObjectChange change : {ObjectChange::MakeWhite, ObjectChange::Invert}) {
        TestBitmap b;
        make_picture(b, {"####################"}, GetParam());
        attach_rects(b.get(), {RECT{3, 0, 6, 1}, RECT{9, 0, 17, 1}});
        const ObjectWriter writer(*b, GetBinaryPaletteKind(b.get()), change);
        const Outcome got = apply(b, {Span{0, 1, 12}}, [&](BinaryRows& rows, uint8_t* plane, const Span& s) {
            writer.write(rows.row(s.y), plane, s.y, s.x1, s.x2);
        });
        EXPECT_EQ(picture_of(b), (Picture{"###...###....#######"}));
        // The plane: black inside the region, so only 13 to 16, beyond the run, stay.
        EXPECT_EQ(got.plane, (std::vector<uint8_t>{0x00, 0x07, 0x80}));
    }
}

}  // namespace
}  // namespace qimg::test
