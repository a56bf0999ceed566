// SPDX-License-Identifier: Apache-2.0
// One CT-like case through every gray display export: signed 12-bit stored samples, rescale
// slope 1 and intercept -1024 (HU = stored - 1024), window center 40 and width 400. Expected
// values are worked out from the DICOM formulas: the window maps HU <= -160 to black, HU > 239
// to white and HU between to trunc(((HU - 39.5) / 399 + 0.5) * 255).
#include <gtest/gtest.h>

#include "qimg/qimg.h"
#include "support/fixtures.hpp"

namespace qimg::test {
namespace {

constexpr uint64_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (uint64_t{r} << 16) | (g << 8) | b; }

const std::vector<int64_t> kStored = {0, 24, 864, 1024, 1064, 1224, 1263, 2047};
const std::vector<int64_t> kHu = {-1024, -1000, -160, 0, 40, 200, 239, 1023};
const std::vector<uint64_t> kDisplay = {0, 0, 0, 102, 127, 230, 255, 255};

std::vector<uint64_t> patterns(const std::vector<int64_t>& values) {
    std::vector<uint64_t> out;
    for (int64_t v : values) out.push_back(twos(v, 12));
    return out;
}

class CtCase : public MemoryKindTest {
protected:
    // The stored image, signed 12-bit.
    void make_stored(TestBitmap& b) {
        b.fill(patterns(kStored));
        b->Flags |= BITMAP_SIGNED;
    }
    // The image in HU, by the modality table that the rescale describes.
    void make_hu(TestBitmap& b) {
        make_stored(b);
        std::vector<uint16_t> table(4096);
        for (int s = -2048; s < 2048; ++s) table[s + 2048] = static_cast<uint16_t>(s - 1024);
        const LutDescriptor d{sizeof(LutDescriptor), 4096, -2048, 12};
        ASSERT_EQ(Q_ApplyModalityLUT(b.get(), table.data(), &d, MODALITY_SIGNED | MODALITY_UPDATE_MINMAX), SUCCESS);
    }
};
QIMG_MEMORY_KINDS(CtCase);

TEST_P(CtCase, ModalityTableGivesHu) {
    TestBitmap b(shape(4, 2, 12));
    make_hu(b);
    EXPECT_EQ(b.values(), patterns(kHu));
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
    EXPECT_EQ(b->MinVal, -1024);
    EXPECT_EQ(b->MaxVal, 1023);
}

TEST_P(CtCase, LinearRescaleGivesHu) {
    TestBitmap b(shape(4, 2, 12));
    make_stored(b);
    ASSERT_EQ(Q_ApplyLinearModalityLUT(b.get(), -1024.0, 1.0, 0), SUCCESS);
    EXPECT_EQ(b.values(), patterns(kHu));
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
}

TEST_P(CtCase, MinMaxWindowOfTheHuImage) {
    TestBitmap b(shape(4, 2, 12));
    make_hu(b);
    double center = 1, width = 1;
    ASSERT_EQ(Q_GetLinearVOILUT(b.get(), &center, &width, 0), SUCCESS);
    EXPECT_DOUBLE_EQ(center, 0.0);   // (-1024 + 1023 + 1) / 2
    EXPECT_DOUBLE_EQ(width, 2048.0); // 1023 - (-1024) + 1
}

TEST_P(CtCase, LinearWindowAndTableWindowShowTheSameGrays) {
    TestBitmap linear(shape(4, 2, 12));
    make_hu(linear);
    ASSERT_EQ(Q_ApplyLinearVOILUT(linear.get(), 40.0, 400.0, 0), SUCCESS);
    // The same window as a VOI table: HU -160 .. 239, 8-bit entries.
    std::vector<uint16_t> voi(400);
    for (int k = 0; k < 400; ++k)
        voi[k] = static_cast<uint16_t>((((-160.0 + k) - 39.5) / 399.0 + 0.5) * 255.0);
    TestBitmap table(shape(4, 2, 12));
    make_hu(table);
    const LutDescriptor d{sizeof(LutDescriptor), 400, -160, 8};
    ASSERT_EQ(Q_ApplyVOILUT(table.get(), voi.data(), &d, VOI_UPDATE_MINMAX), SUCCESS);
    EXPECT_EQ(table->MinVal, 0);
    EXPECT_EQ(table->MaxVal, 255);
    for (size_t i = 0; i < kHu.size(); ++i) {
        const uint32_t index = static_cast<uint32_t>(kHu[i]) & 0xFFF;
        EXPECT_EQ(linear->Lut[index].rgbRed, kDisplay[i]) << "HU " << kHu[i];
        EXPECT_EQ(table->Lut[index].rgbRed, kDisplay[i]) << "HU " << kHu[i];
    }
    unsigned count = 0;
    int first = 0;
    ASSERT_EQ(Q_CountLUTColors(table->Lut, table->LutLength, &count, &first, COUNTLUT_SIGNED), SUCCESS);
    EXPECT_EQ(first, -159);
    EXPECT_EQ(count, 399u);
}

TEST_P(CtCase, WindowLevelBakesTheDisplay) {
    TestBitmap b(shape(4, 2, 12));
    make_hu(b);
    ASSERT_EQ(Q_ApplyLinearVOILUT(b.get(), 40.0, 400.0, 0), SUCCESS);
    ASSERT_EQ(Q_WindowLevelBitmap(b.get(), 0, 11, b->Lut, b->LutLength, 0), SUCCESS);
    EXPECT_EQ(b->BitsPerPixel, 8);
    EXPECT_EQ(b.values(), kDisplay);
}

TEST_P(CtCase, BitSelectionMarksTissueAboveWater) {
    // Signed HU read unsigned: u = HU + 2048, so bit 11 is set exactly from HU 0 on. The gray
    // is the upper byte of u << 4: HU -1024 -> 0x40, -1000 -> 0x41, -160 -> 0x76, 0 -> 0x80.
    TestBitmap b(shape(4, 2, 12));
    make_hu(b);
    TestBitmap out;
    ASSERT_EQ(Q_SelectBitmapData(out.get(), b.get(), 0x0000FF, 11, 11, 1, 1), SUCCESS);
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{rgb(0x40, 0x40, 0x40), rgb(0x41, 0x41, 0x41), rgb(0x76, 0x76, 0x76),
                                                   rgb(255, 0x80, 0x80), rgb(255, 0x82, 0x82), rgb(255, 0x8C, 0x8C),
                                                   rgb(255, 0x8E, 0x8E), rgb(255, 0xBF, 0xBF)}));
    EXPECT_EQ(b.values(), patterns(kHu)) << "the source comes back signed";
    EXPECT_TRUE(b->Flags & BITMAP_SIGNED);
}

TEST_P(CtCase, ColorizeAirSoftTissueBone) {
    TestBitmap b(shape(4, 2, 12));
    make_hu(b);
    const ColorizeEntry ranges[] = {
        {sizeof(ColorizeEntry), {0, 0, 0, 0}, -500},        // air
        {sizeof(ColorizeEntry), {0, 0, 200, 0}, 100},       // soft tissue, red
        {sizeof(ColorizeEntry), {255, 255, 255, 0}, 2047},  // bone
    };
    TestBitmap out;
    ASSERT_EQ(Q_ColorizeGrayBitmap(out.get(), b.get(), ranges, 3), SUCCESS);
    const uint64_t air = 0, tissue = rgb(200, 0, 0), bone = rgb(255, 255, 255);
    EXPECT_EQ(out.values(), (std::vector<uint64_t>{air, air, tissue, tissue, tissue, bone, bone, bone}));
}

}  // namespace
}  // namespace qimg::test
