// SPDX-License-Identifier: Apache-2.0
//
// The spectrum record and the fast and direct transforms: results against the plain
// transforms of reference.hpp, round trips, channels, regions and perspectives, the checks
// in their order, and the failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "frequency/reference.hpp"
#include "platform/util/simd.hpp"
#include "qimg/qimg.h"
#include "support/fixtures.hpp"
#include "support/ft_fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// A forward call passes with only a direction and a channel: the part and mapping flags that an
// inverse needs are left out here.
constexpr uint32_t kForwardGray = FT_FORWARD | FT_GRAY;
// An inverse needs all four kinds of flag. check_common_refusals shows that leaving out the part
// (FT_BOTH and its kin) or the mapping (FT_CLIP or FT_SCALE) gives ERR_INVALID_PARAMETER.
constexpr uint32_t kInverseGray = FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP;

// Both ends of a Band are inclusive, hence n - 1: for n = 5 the band holds 0 to 4.
ft::Band whole(int n) { return ft::Band{0, n - 1, true}; }

// Both builds of the kernels: the vector one where the processor has it, and the plain one.
template <class Fn>
void on_both_paths(Fn fn) {
    // The callable runs twice, the second time while the scope object below is alive. A failed
    // ASSERT inside a lambda returns from that lambda only, so the second run still takes place.
    // Whatever the first run changed in captured objects is what the second starts from, so
    // callers make their spectrum, and where it matters their picture, inside the lambda.
    fn();
    simd::PlainPathsScope plain;
    fn();
}

// Exact equality: the fast transforms make the reference's operations in the reference's
// order, so not a bit may differ.
void expect_same(const FTArray& ft, const ft::Plane& p, const char* what) {
    // The sizes are asserted first because the loop indexes ft.Data by the plane's element count
    // and would run past a smaller record. The comparison is ==, so a NaN on either side fails,
    // while 0.0 and -0.0 pass as equal.
    ASSERT_EQ(int(ft.Width), p.width);
    ASSERT_EQ(int(ft.Height), p.height);
    for (size_t i = 0; i < p.v.size(); ++i) {
        ASSERT_EQ(ft.Data[i].Re, p.v[i].re) << what << " element " << i;
        ASSERT_EQ(ft.Data[i].Im, p.v[i].im) << what << " element " << i;
    }
}

// ---------------------------------------------------------------------------------------
// The record

TEST(FTArrayRecord, AllocatesAZeroedSpectrumOfTheBitmapsSize) {
    // 6 x 3 is no power of two on either side: the record can be made for sizes that Q_FFTBitmap
    // refuses.
    TestBitmap b(Shape{6, 3, 8});
    fill_gray(b, random_samples(6, 3, 1));
    // Taken before the allocation and compared after the free, so the pair must bring the counters
    // back to where they started.
    const KernelCounters before = counters();
    FTArray* ft = nullptr;
    ASSERT_EQ(Q_AllocFTArray(b.get(), &ft, FTARRAY_STRUCT_SIZE), SUCCESS);
    EXPECT_EQ(ft->Width, 6u);
    EXPECT_EQ(ft->Height, 3u);
    EXPECT_EQ(ft->StructSize, FTARRAY_STRUCT_SIZE);
    // The data and the spare element after it are zero and addressable.
    for (int i = 0; i <= 18; ++i) EXPECT_EQ(ft->Data[i].Re + ft->Data[i].Im, 0.0);
    EXPECT_EQ(Q_FreeFTArray(ft), SUCCESS);
    EXPECT_TRUE(same(before, counters()));
}

TEST(FTArrayRecord, StoresTheStructSizeItIsGivenAndOthersRefuseIt) {
    TestBitmap b(Shape{4, 4, 8});
    FTArray* ft = nullptr;
    // The allocation does not judge the size it is told, it only stores it. The check falls to the
    // calls that later receive the record, here Q_FFTBitmap and Q_FreeFTArray.
    ASSERT_EQ(Q_AllocFTArray(b.get(), &ft, FTARRAY_STRUCT_SIZE + 1), SUCCESS);
    EXPECT_EQ(ft->StructSize, FTARRAY_STRUCT_SIZE + 1);
    EXPECT_EQ(Q_FFTBitmap(b.get(), ft, kForwardGray), ERR_WRONG_STRUCT_SIZE);
    const KernelCounters before = counters();
    EXPECT_EQ(Q_FreeFTArray(ft), ERR_WRONG_STRUCT_SIZE);
    EXPECT_TRUE(same(before, counters())) << "a refused record is not freed";
    // The record was refused, not freed, so the size must be put right before it can be released;
    // without this line the test would leak it.
    ft->StructSize = FTARRAY_STRUCT_SIZE;
    EXPECT_EQ(Q_FreeFTArray(ft), SUCCESS);
    EXPECT_EQ(Q_FreeFTArray(nullptr), ERR_POINTER_NULL);
}

// Most calls here carry two or more faults at once, and the code returned tells which check comes
// first. The faults are put into copies of the handle, so the bitmap itself stays valid for the
// next step.
TEST(FTArrayRecord, ChecksComeInTheirOrder) {
    TestBitmap b(Shape{4, 4, 8});
    FTArray* ft = nullptr;
    BitmapHandle r = *b;
    r.StructSize = sizeof(BitmapHandle) + 1;
    // The output pointer is null as well, so this result shows that the bitmap's structure size is
    // looked at earlier.
    EXPECT_EQ(Q_AllocFTArray(&r, nullptr, FTARRAY_STRUCT_SIZE), ERR_WRONG_STRUCT_SIZE);
    r = *b;
    r.BitsPerPixel = 32;
    r.Flags &= ~BITMAP_ALLOCATED;
    // Three faults together: 32 bits per pixel, no allocated pixels and a null output pointer. The
    // data order is reported before the other two.
    EXPECT_EQ(Q_AllocFTArray(&r, nullptr, FTARRAY_STRUCT_SIZE), ERR_DATA_ORDER_NOT_SUPPORTED);
    r = *b;
    r.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_AllocFTArray(&r, nullptr, FTARRAY_STRUCT_SIZE), ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(Q_AllocFTArray(b.get(), nullptr, FTARRAY_STRUCT_SIZE), ERR_INVALID_PARAMETER);
    EXPECT_EQ(Q_AllocFTArray(nullptr, &ft, FTARRAY_STRUCT_SIZE), ERR_NO_BITMAP);
    r = *b;
    r.Flags &= ~BITMAP_ALLOCATED;
    // A bitmap without allocated pixels gives the same code as no bitmap at all, and neither
    // refusal touches the output pointer, which the next line still finds null.
    EXPECT_EQ(Q_AllocFTArray(&r, &ft, FTARRAY_STRUCT_SIZE), ERR_NO_BITMAP);
    EXPECT_EQ(ft, nullptr);
}

TEST(FTArrayRecord, RefusesASpectrumThatCannotFitInMemory) {
    TestBitmap b(Shape{4, 4, 8});
    // Only the record's sizes are read: the pixels are never touched.
    for (int32_t side : {0x40000000, 0x7FFFFFFF}) {
        // With two doubles to an element, the byte count overflows 64 bits for both sides.
        // 0x40000000 squared is 2^60 elements, times 16 bytes is 2^64, which wraps to 0, so an
        // unchecked product would ask for next to nothing and succeed. 0x7FFFFFFF wraps to a huge
        // number instead.
        BitmapHandle r = *b;
        r.Width = side;
        r.Height = side;
        FTArray* ft = nullptr;
        const KernelCounters before = counters();
        EXPECT_EQ(Q_AllocFTArray(&r, &ft, FTARRAY_STRUCT_SIZE), ERR_NO_MEMORY) << side;
        EXPECT_EQ(ft, nullptr);
        EXPECT_TRUE(same(before, counters()));
    }
}

TEST(FTArrayRecord, Sweep) {
    TestBitmap b(Shape{4, 4, 8});
    // The state of each try is a single null FTArray pointer on the heap. The unique_ptr owns that
    // pointer variable, not the record it may come to point to.
    alloc_failure_sweep([] { return std::make_unique<FTArray*>(nullptr); },
                        [&](FTArray*& ft) {
                            int rc = Q_AllocFTArray(b.get(), &ft, FTARRAY_STRUCT_SIZE);
                            // Nothing else releases a record that was made, so a successful try
                            // frees it here.
                            if (rc == SUCCESS) Q_FreeFTArray(ft);
                            return rc;
                        },
                        [](FTArray*& ft, int) { EXPECT_EQ(ft, nullptr); });
}

// ---------------------------------------------------------------------------------------
// Fast transform

struct Size {
    int w, h;
};

// The reference plane is worked out once, outside the lambda, so both kernel paths are held to the
// same numbers. The sizes cover square, wide and tall pictures and the smallest side, 2.
TEST(FFT, ForwardEqualsThePlainTransformBitForBit) {
    for (Size s : {Size{2, 2}, Size{4, 2}, Size{2, 16}, Size{8, 8}, Size{32, 4}, Size{64, 128}}) {
        const auto samples = random_samples(s.w, s.h, uint64_t(s.w) * 131 + s.h);
        auto b = gray_picture(s.w, s.h, samples);
        // from_samples puts the samples in the real parts, and the forward transform applies no
        // division; the division by Width x Height belongs to the inverse.
        ft::Plane expected = ft::from_samples(samples, s.w, s.h);
        ft::fft_plane(expected, false);
        on_both_paths([&] {
            // The variable ft and the namespace ft live side by side: in a name followed by ::,
            // the lookup ignores variables, so ft::Plane still means the namespace.
            auto ft = spectrum_for(b->get());
            ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
            expect_same(*ft, expected, "forward");
            EXPECT_EQ(gray_samples(*b), samples) << "a forward call leaves the pixels";
        });
    }
}

TEST(FFT, InverseEqualsThePlainTransformForEveryPartAndMapping) {
    struct Case {
        uint32_t part;
        ft::Part ref;
        uint32_t mapping;
    } cases[] = {{FT_BOTH, ft::Part::Both, FT_CLIP},
                 {FT_BOTH, ft::Part::Both, FT_SCALE},
                 {FT_MAGNITUDE, ft::Part::Magnitude, FT_SCALE},
                 {FT_PHASE, ft::Part::Phase, FT_SCALE},
                 {FT_PHASE, ft::Part::Phase, FT_CLIP}};
    // Rows two at a time and four at a time; columns fewer than four, whole groups of four
    // and several groups gathered together, the last row of a mapping shorter than four.
    for (Size s : {Size{16, 8}, Size{2, 2}, Size{4, 2}, Size{2, 16}, Size{8, 32}, Size{64, 16}}) {
        const int w = s.w, h = s.h;
        const size_t count = size_t(w) * h;
        const auto samples = random_samples(w, h, 77 + count);
        for (const Case& c : cases) {
            on_both_paths([&] {
                // Picture and spectrum are made anew for each path, because the inverse overwrites
                // both the pixels and the record.
                auto b = gray_picture(w, h, samples);
                auto ft = spectrum_for(b->get());
                ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
                // A filtered spectrum, so that the results are not the samples again.
                ft->Data[3 % count].Re *= 7.5;
                // The remainders keep both indexes inside the smallest spectra: for 2 x 2 they are
                // 3 and 9 % 4 = 1, for 16 x 8 they are 3 and 37. Changing single elements without
                // their mirror partners also leaves imaginary parts in the result, so expect_same
                // has something to compare there.
                ft->Data[(size_t(w) * 2 + 5) % count].Im -= 900.0;
                ft::Plane p{w, h, {}};
                // The copy must be taken before the inverse call, which replaces the record's
                // contents with its result.
                for (size_t i = 0; i < count; ++i) p.v.push_back(ft::C{ft->Data[i].Re, ft->Data[i].Im});
                // The order counts: the part is chosen and divided by Width x Height first, then
                // transformed. Taking magnitude or phase after the transform would give other
                // values.
                ft::normalise(p, c.ref);
                ft::fft_plane(p, true);
                // real_range only widens the limits it is given, so they start crossed over, low
                // far above and high far below the values expected. Starting both at 0 would
                // wrongly keep 0 in every range.
                double low = 999999999.0, high = -999999999.0;
                ft::real_range(p, &low, &high);
                ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_INVERSE | FT_GRAY | c.part | c.mapping), SUCCESS);
                expect_same(*ft, p, "inverse");
                // low and high matter only for FT_SCALE; under FT_CLIP to_bytes uses the real
                // parts as they are.
                EXPECT_EQ(gray_samples(*b), ft::to_bytes(p, c.mapping == FT_SCALE, low, high))
                    << w << "x" << h << " " << std::hex << c.part << " " << c.mapping;
            });
        }
    }
}

TEST(FFT, InverseNormalisesElementsOfEveryMagnitudeAsTheDivisionDoes) {
    // Elements from subnormal to huge, whose quotients by Width x Height fall below the
    // normal range, lose bits there or stay exact: the record after the inverse holds the
    // plain division's results transformed, bit for bit.
    const int w = 8, h = 4;
    // Width x Height is 32, a power of two, so a quotient in the normal range is exact: 255 / 32 =
    // 7.96875. Below it bits are lost: 4.9e-324, the smallest subnormal, becomes 0, and
    // 2.2250738585072014e-308, the smallest normal double, becomes subnormal.
    const double magnitudes[] = {4.9e-324, 3e-320, 2.2250738585072014e-308, 1e-300, 0.7, 255.0, 1e150, 1e290};
    // One picture serves both runs although the inverse overwrites it: the spectrum is filled by
    // hand, so the pixels are never an input.
    auto b = gray_picture(w, h, random_samples(w, h, 3));
    on_both_paths([&] {
        auto ft = spectrum_for(b->get());
        ft::Plane p{w, h, {}};
        for (int i = 0; i < w * h; ++i) {
            const double m = magnitudes[i % 8];
            // Signs and imaginary parts vary with periods of 3 and 5 against the 8 magnitudes. For
            // i = 3 the element is -1e-300 with the imaginary part 1e-300 / 4.
            ft->Data[i] = FTComplex{(i % 3 == 0 ? -m : m), m / (1 + i % 5)};
            p.v.push_back(ft::C{ft->Data[i].Re, ft->Data[i].Im});
        }
        ft::normalise(p, ft::Part::Both);
        ft::fft_plane(p, true);
        ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_INVERSE | FT_GRAY | FT_BOTH | FT_SCALE), SUCCESS);
        expect_same(*ft, p, "inverse of extreme elements");
    });
}

TEST(FFT, RoundTripGivesBackTheSamplesExactly) {
    for (Size s : {Size{2, 2}, Size{256, 4}, Size{64, 64}, Size{8, 512}}) {
        const auto samples = random_samples(s.w, s.h, uint64_t(s.w) + 9 * s.h);
        auto b = gray_picture(s.w, s.h, samples);
        auto ft = spectrum_for(b->get());
        ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
        double sum = 0;
        for (uint8_t v : samples) sum += v;
        // Exact equality is right here. On the way to element 0 each butterfly uses table entry 0,
        // cosine 1 and sine 0, so only whole numbers are added, at most 4096 x 255, which a double
        // holds exactly.
        EXPECT_EQ(ft->Data[0].Re, sum) << "the constant term is the sum of the samples";
        EXPECT_EQ(ft->Data[0].Im, 0.0);
        // Scrambling the pixels first shows that the inverse writes every one of them.
        fill_gray(*b, random_samples(s.w, s.h, 5));
        // The transformed values miss the samples by round-off, and plain truncation would make 76
        // of 76.9999999. The equality relies on a value within a millionth below an integer
        // counting as that integer, the rule written out in to_bytes.
        ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kInverseGray), SUCCESS);
        EXPECT_EQ(gray_samples(*b), samples) << s.w << "x" << s.h;
    }
}

TEST(FFT, ConstantPictureHasOnlyAConstantTerm) {
    auto b = gray_picture(32, 16, std::vector<uint8_t>(32 * 16, 77));
    auto ft = spectrum_for(b->get());
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
    // 77 x 512 = 39424, again a sum of whole numbers and so exact.
    EXPECT_EQ(ft->Data[0].Re, 77.0 * 32 * 16);
    for (size_t i = 1; i < 32 * 16; ++i)
        ASSERT_LT(std::hypot(ft->Data[i].Re, ft->Data[i].Im), 1e-6) << i;
}

TEST(FFT, ScaleStretchesTheRangeAndMagnitudeGivesASymmetricPicture) {
    const int w = 16, h = 16;
    std::vector<uint8_t> samples(w * h);
    // The samples run from 100 to 149, since 7 and 50 share no factor and 256 steps pass through
    // all 50 remainders. Clipping would give that same range back; only a stretch reaches both 0
    // and 255.
    for (int i = 0; i < w * h; ++i) samples[i] = static_cast<uint8_t>(100 + (i * 7) % 50);
    auto b = gray_picture(w, h, samples);
    auto ft = spectrum_for(b->get());
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_INVERSE | FT_GRAY | FT_BOTH | FT_SCALE), SUCCESS);
    const auto out = gray_samples(*b);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);

    // The first inverse left stretched pixels in the bitmap and its result in the record, so both
    // are rebuilt before the magnitude run.
    fill_gray(*b, samples);
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_INVERSE | FT_GRAY | FT_MAGNITUDE | FT_SCALE), SUCCESS);
    // A real, even spectrum gives a real, even result: f(x, y) = f(-x, -y), up to the
    // tables' pi (3.1415926535, 1e-10 short), whose angles drift by up to 2e-10 radians
    // over a line: 1e-6 bounds that for values of 255 summed over 256 terms.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const FTComplex& a = ft->Data[y * w + x];
            // The mirror position wraps at zero: x = 3 pairs with 13, while x = 0 gives 16 % 16 =
            // 0 and pairs with itself. Without the outer remainder, row or column 0 would index
            // past its end.
            const FTComplex& m = ft->Data[((h - y) % h) * w + (w - x) % w];
            EXPECT_NEAR(a.Re, m.Re, 1e-6);
            EXPECT_NEAR(a.Im, 0.0, 1e-6);
        }
}

TEST(FFT, PhaseOfAZeroElementIsZeroNotNaN) {
    // A constant picture: every element but the constant term is (nearly) zero; the exact
    // zeros must not spread NaN over the picture.
    auto b = gray_picture(8, 8, std::vector<uint8_t>(64, 200));
    auto ft = spectrum_for(b->get());
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
    // The small residues are replaced with exact zeros, because only an exact zero leads to 0 / 0
    // when an element is divided by its magnitude.
    for (int i = 1; i < 64; ++i) ft->Data[i] = FTComplex{0.0, 0.0};
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), FT_INVERSE | FT_GRAY | FT_PHASE | FT_SCALE), SUCCESS);
    for (const FTComplex& e : elements(*ft)) {
        EXPECT_TRUE(std::isfinite(e.Re));
        // The constant term keeps only its direction, 1, divided by 64 elements. The inverse
        // spreads it evenly, so each pixel gets 1 / 64 whatever the gray level was.
        EXPECT_NEAR(e.Re, 1.0 / 64, 1e-15);
    }
}

TEST(FFT, SizesThatAreNotPowersOfTwoAreRefused) {
    struct Case {
        int w, h, rc;
    } cases[] = {{256, 128, SUCCESS}, {256, 100, ERR_INVALID_PARAMETER}, {100, 256, ERR_INVALID_PARAMETER},
                 {1, 256, ERR_INVALID_PARAMETER}, {256, 1, ERR_INVALID_PARAMETER}, {2, 2, SUCCESS}};
    // A side of 1 is refused although it is a power of two, so the smallest side is 2. The
    // spectrum is made for each bitmap, which leaves the sides as the only possible reason for a
    // refusal.
    for (const Case& c : cases) {
        TestBitmap b(Shape{c.w, c.h, 8});
        auto ft = spectrum_for(b.get());
        EXPECT_EQ(Q_FFTBitmap(b.get(), ft.get(), kForwardGray), c.rc) << c.w << "x" << c.h;
    }
}

// The checks both transforms make before their own, in their order; nothing is changed.
template <class Call>
void check_common_refusals(Call call) {
    // 8 x 4 suits the fast transform too, so its rule about powers of two cannot hide the check
    // under test. The callable takes bitmap, record and flags, which lets both transforms share
    // the list.
    TestBitmap b(Shape{8, 4, 8});
    fill_gray(b, random_samples(8, 4, 3));
    const auto pixels = b.bytes();
    auto ft = spectrum_for(b.get());
    // A new spectrum is all zeros, so a call that wrongly cleared it would go unnoticed without
    // this one marked element.
    ft->Data[5].Re = 12.5;
    const auto spectrum = elements(*ft);
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(b.bytes(), pixels) << what;
        EXPECT_EQ(std::memcmp(elements(*ft).data(), spectrum.data(), spectrum.size() * sizeof(FTComplex)), 0) << what;
    };
    BitmapHandle r = *b;
    r.StructSize = sizeof(BitmapHandle) - 1;
    // The record is null in this call and the two after it: the bitmap's structure size, data
    // order and sign are all judged before the record pointer.
    EXPECT_EQ(call(&r, nullptr, kForwardGray), ERR_WRONG_STRUCT_SIZE);
    r = *b;
    r.BitsPerPixel = 32;
    EXPECT_EQ(call(&r, nullptr, kForwardGray), ERR_DATA_ORDER_NOT_SUPPORTED);
    r = *b;
    r.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(call(&r, nullptr, kForwardGray), ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(call(b.get(), nullptr, kForwardGray), ERR_POINTER_NULL);
    ft->StructSize = FTARRAY_STRUCT_SIZE - 1;
    // Now the bitmap is the null one: the record's structure size is checked before a missing
    // bitmap is reported.
    EXPECT_EQ(call(nullptr, ft.get(), kForwardGray), ERR_WRONG_STRUCT_SIZE);
    ft->StructSize = FTARRAY_STRUCT_SIZE;
    EXPECT_EQ(call(nullptr, ft.get(), kForwardGray), ERR_NO_BITMAP);
    r = *b;
    r.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(call(&r, ft.get(), kForwardGray), ERR_NO_BITMAP);
    // 4 x 8 has the same 32 elements as the 8 x 4 record, so this shows that the sides are
    // compared and not just the element count.
    TestBitmap other(Shape{4, 8, 8});
    EXPECT_EQ(call(other.get(), ft.get(), kForwardGray), ERR_INVALID_PARAMETER);
    // Among these are a call without a direction, a forward call without a channel, and inverse
    // calls without a part or without a mapping.
    for (uint32_t flags : {0x0u | FT_GRAY, 0x3u | FT_GRAY, FT_FORWARD, FT_FORWARD | 0x50u,
                           FT_INVERSE | FT_GRAY | FT_CLIP, FT_INVERSE | FT_GRAY | 0x400u | FT_CLIP,
                           FT_INVERSE | FT_GRAY | FT_BOTH, FT_INVERSE | FT_GRAY | FT_BOTH | 0x3000u})
        EXPECT_EQ(call(b.get(), ft.get(), flags), ERR_INVALID_PARAMETER) << std::hex << flags;
    // One comparison at the end covers all the refused calls above, since a change made by an
    // earlier one would still be there.
    unchanged("after the refusals");
}

TEST(FFT, RefusesBadArgumentsInOrder) {
    check_common_refusals([](BitmapHandle* b, FTArray* ft, uint32_t flags) { return Q_FFTBitmap(b, ft, flags); });
}

TEST(DFT, RefusesBadArgumentsInOrder) {
    check_common_refusals([](BitmapHandle* b, FTArray* ft, uint32_t flags) {
        // DFT_ALL with a null range meets the direct transform's own demands, so that only the
        // shared checks can refuse.
        return Q_DFTBitmap(b, ft, nullptr, flags | DFT_ALL);
    });
}

TEST(FFT, ColourBitmapsTransformOneChannelAndKeepTheOthers) {
    const int w = 8, h = 4;
    TestBitmap b(Shape{w, h, 24, ORDER_BGR});
    Rng rng(11);
    std::vector<uint64_t> px(w * h);
    for (auto& v : px) v = rng.next() & 0xFFFFFF;
    b.fill(px);
    // Reads the bitmap at the moment of the call and cuts out one byte of each pixel value: a
    // shift of 8 gives the green samples.
    auto component = [&](int shift) {
        std::vector<uint8_t> s;
        for (uint64_t v : b.values()) s.push_back(static_cast<uint8_t>(v >> shift));
        return s;
    };
    // Stored bytes blue, green, red: the pixel value has blue in its lowest byte.
    struct Case {
        uint32_t channel;
        int shift;
    } cases[] = {{FT_BLUE, 0}, {FT_GREEN, 8}, {FT_RED, 16}};
    for (const Case& c : cases) {
        auto ft = spectrum_for(b.get());
        ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), FT_FORWARD | c.channel), SUCCESS);
        double sum = 0;
        for (uint8_t v : component(c.shift)) sum += v;
        // The constant term is the sum of the samples read, so it tells which channel the
        // transform took.
        EXPECT_EQ(ft->Data[0].Re, sum) << c.channel;
        // Zero the channel through a spectrum of zeros; the others stay.
        const auto before = b.values();
        std::fill(ft->Data, ft->Data + w * h, FTComplex{0, 0});
        ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), FT_INVERSE | c.channel | FT_BOTH | FT_CLIP), SUCCESS);
        const auto after = b.values();
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_EQ(after[i], before[i] & ~(uint64_t{0xFF} << c.shift)) << c.channel << " pixel " << i;
        // The channel just zeroed is restored, for the next channel and for the gray level check
        // after the loop, which works from px.
        b.fill(px);
    }
    // The gray level of a colour picture, and written to all three components.
    auto ft = spectrum_for(b.get());
    ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), FT_FORWARD | FT_GRAY), SUCCESS);
    double sum = 0;
    // The weights add up to 1000 and the 500 rounds to the nearest level. Pure red gives (255 x
    // 299 + 500) / 1000 = 76.
    for (uint64_t v : px) sum += ((v >> 16 & 0xFF) * 299 + (v >> 8 & 0xFF) * 587 + (v & 0xFF) * 114 + 500) / 1000;
    EXPECT_EQ(ft->Data[0].Re, sum);
    ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), FT_INVERSE | FT_GRAY | FT_BOTH | FT_CLIP), SUCCESS);
    for (size_t i = 0; i < px.size(); ++i) {
        const uint64_t v = px[i];
        const uint64_t l = ((v >> 16 & 0xFF) * 299 + (v >> 8 & 0xFF) * 587 + (v & 0xFF) * 114 + 500) / 1000;
        // The level fills all three bytes, so the colour is gone after a gray round trip: pure
        // red, level 76, comes back as 0x4C4C4C.
        ASSERT_EQ(b.values()[i], l | l << 8 | l << 16) << i;
    }
}

TEST(FFT, RoundTripOnAColourChannelKeepsTheOtherChannels) {
    const int w = 16, h = 8;
    TestBitmap b(Shape{w, h, 24, ORDER_BGR});
    Rng rng(5);
    std::vector<uint64_t> px(w * h);
    for (auto& v : px) v = rng.next() & 0xFFFFFF;
    b.fill(px);
    auto ft = spectrum_for(b.get());
    ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), FT_FORWARD | FT_GREEN), SUCCESS);
    ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), FT_INVERSE | FT_GREEN | FT_BOTH | FT_CLIP), SUCCESS);
    // Comparing whole pixel values checks both things at once: green returns exactly and blue and
    // red were not touched.
    EXPECT_EQ(b.values(), px);
}

TEST(FFT, SixteenBitGrayIsReadByItsUpperByte) {
    TestBitmap b(Shape{4, 2, 16});
    // Four values for eight pixels: the pattern repeats, which is why the sum below is doubled and
    // the final list holds it twice.
    b.fill({0x1234, 0xFF00, 0x00FF, 0x8080});
    auto ft = spectrum_for(b.get());
    ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), kForwardGray), SUCCESS);
    EXPECT_EQ(ft->Data[0].Re, 2.0 * (0x12 + 0xFF + 0x00 + 0x80));
    ASSERT_EQ(Q_FFTBitmap(b.get(), ft.get(), kInverseGray), SUCCESS);
    // The result byte goes into both halves of the pixel, so the old lower byte is lost: 0x1234 is
    // read as 0x12 and written as 0x1212, and 0x00FF becomes 0.
    EXPECT_EQ(b.values(), (std::vector<uint64_t>{0x1212, 0xFFFF, 0x0000, 0x8080, 0x1212, 0xFFFF, 0x0000, 0x8080}));
}

TEST(FFT, InverseWritesOnlyInsideTheRegion) {
    const int w = 8, h = 8;
    const auto samples = random_samples(w, h, 21);
    auto b = gray_picture(w, h, samples, KERNEL_MEMORY_ROWS_ONLY);
    // Right and bottom are exclusive here, unlike the frequency ranges of Q_DFTBitmap: the region
    // covers x from 2 to 5 and y from 1 to 3, 12 pixels.
    attach_rects(b->get(), {RECT{2, 1, 6, 4}});
    auto ft = spectrum_for(b->get());
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kForwardGray), SUCCESS);
    double sum = 0;
    for (uint8_t v : samples) sum += v;
    EXPECT_EQ(ft->Data[0].Re, sum) << "the forward transform reads every pixel";
    // Only the constant term: the inverse is the mean everywhere, written inside the region.
    std::fill(ft->Data + 1, ft->Data + w * h, FTComplex{0, 0});
    ASSERT_EQ(Q_FFTBitmap(b->get(), ft.get(), kInverseGray), SUCCESS);
    const auto out = gray_samples(*b);
    // The same truncation with a millionth of allowance as in to_bytes, so that a mean that is a
    // whole number does not drop by one.
    const auto mean = static_cast<uint8_t>(sum / (w * h) + 1e-6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            EXPECT_EQ(out[y * w + x], inside ? mean : samples[y * w + x]) << x << "," << y;
        }
    // The region must still be attached after the calls.
    EXPECT_EQ(region_bounds(b->get()).right, 6);
}

TEST(FFT, ATurnedBitmapIsTransformedAsViewedAndStaysTurned) {
    const int w = 8, h = 4;  // as viewed
    const auto samples = random_samples(w, h, 8);
    auto upright = gray_picture(w, h, samples);
    TestBitmap turned;
    ASSERT_EQ(ReorientBitmap(turned.get(), upright->get(), sizeof(BitmapHandle), RIGHT_TOP, 0), SUCCESS);
    const auto stored = turned.bytes();
    auto expected = spectrum_for(upright->get());
    ASSERT_EQ(Q_FFTBitmap(upright->get(), expected.get(), kForwardGray), SUCCESS);
    auto ft = spectrum_for(turned.get());
    // The record takes its size from the picture as viewed, so both spectra are 8 x 4 and can be
    // compared element by element.
    ASSERT_EQ(ft->Width, 8u);
    ASSERT_EQ(Q_FFTBitmap(turned.get(), ft.get(), kForwardGray), SUCCESS);
    EXPECT_EQ(std::memcmp(ft->Data, expected->Data, sizeof(FTComplex) * w * h), 0);
    EXPECT_EQ(turned->ViewPerspective, RIGHT_TOP);
    EXPECT_EQ(turned.bytes(), stored);
    // The pixels are blanked first; otherwise an inverse that wrote nothing would pass the
    // comparison with the stored bytes.
    fill_gray(turned, std::vector<uint8_t>(32, 0));
    ASSERT_EQ(Q_FFTBitmap(turned.get(), ft.get(), kInverseGray), SUCCESS);
    EXPECT_EQ(turned.bytes(), stored);
}

// The percentages a call passes to the status callback.
template <class Call>
std::vector<int> reports_of(Call call) {
    std::vector<int> seen;
    // The lambda captures nothing, so that it can be passed as a plain function pointer; the list
    // reaches it through the user argument.
    auto record = [](int percent, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(percent);
        return SUCCESS;
    };
    SetStatusCallback(record, &seen, nullptr, nullptr);
    EXPECT_EQ(call(), SUCCESS);
    // The callback holds the address of the local list, so it must be removed before this function
    // returns. The check above is an EXPECT, which lets a failed call still get here.
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    return seen;
}

bool has(const std::vector<int>& v, int p) { return std::find(v.begin(), v.end(), p) != v.end(); }

TEST(FourierProgress, ReportsItsPointsInOrder) {
    // The four calls share one picture and one record and run in the order listed, so each inverse
    // works on the spectrum that the forward call before it left.
    auto b = gray_picture(16, 8, random_samples(16, 8, 1));
    auto ft = spectrum_for(b->get());
    struct Case {
        const char* name;
        std::function<int()> call;
        std::vector<int> first;  // the opening reports
        std::vector<int> within; // reports that must come
    } cases[] = {
        {"fft forward", [&] { return Q_FFTBitmap(b->get(), ft.get(), kForwardGray); }, {2, 5}, {50, 100}},
        {"fft inverse", [&] { return Q_FFTBitmap(b->get(), ft.get(), kInverseGray); }, {2, 3, 5}, {50, 90, 100}},
        {"dft forward", [&] { return Q_DFTBitmap(b->get(), ft.get(), nullptr, kForwardGray | DFT_ALL); }, {2, 5}, {50, 100}},
        {"dft inverse", [&] { return Q_DFTBitmap(b->get(), ft.get(), nullptr, kInverseGray | DFT_ALL); }, {2, 5}, {50, 90, 100}},
    };
    for (const Case& c : cases) {
        const auto seen = reports_of(c.call);
        // Asserted because the next line builds a range of that many reports from the start of the
        // list.
        ASSERT_GE(seen.size(), c.first.size()) << c.name;
        EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + c.first.size()), c.first) << c.name;
        // Sorted and, by the next check, without equal neighbours: together the percentages must
        // strictly rise.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << c.name;
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << c.name << ": a report that did not move";
        for (int p : c.within) EXPECT_TRUE(has(seen, p)) << c.name << " " << p;
        // Rows step by 45 / Height: every row of 8 reports.
        EXPECT_TRUE(has(seen, 5 + 45 * 7 / 8)) << c.name;
    }
}

// Everything one try of a sweep may change, made new by the setup so that no try sees the damage
// of the one before. pixels is the copy of the bitmap's bytes from just before the call.
struct SweepState {
    std::unique_ptr<TestBitmap> b;
    Spectrum ft;
    std::vector<uint8_t> pixels;
};

// Allocation failures and stops on a call; a failed or stopped forward leaves the bitmap.
template <class Call>
void sweep_transform(int w, int h, Call call, bool forward) {
    auto setup = [&] {
        auto s = std::make_unique<SweepState>();
        s->b = gray_picture(w, h, random_samples(w, h, 4));
        // The region starts at 1, 1 rather than 0, 0, so the check can tell the original region
        // from one that was lost or reset to the full picture.
        attach_rects(s->b->get(), {RECT{1, 1, w, h}});
        s->ft = spectrum_for(s->b->get());
        if (!forward) Q_FFTBitmap(s->b->get(), s->ft.get(), kForwardGray);
        s->pixels = s->b->bytes();
        return s;
    };
    // The region and the view perspective must survive a broken-off call in either direction. The
    // pixels are compared for forward calls only, because an inverse that is stopped may already
    // have written some rows.
    auto check = [&](SweepState& s, int) {
        EXPECT_EQ(region_bounds(s.b->get()).left, 1);
        EXPECT_EQ((*s.b)->ViewPerspective, TOP_LEFT);
        if (forward) {
            EXPECT_EQ(s.b->bytes(), s.pixels);
        }
    };
    alloc_failure_sweep(setup, [&](SweepState& s) { return call(s.b->get(), s.ft.get()); },
                        [&](SweepState& s, int k) {
                            check(s, k);
                            EXPECT_EQ(s.b->bytes(), s.pixels) << "nothing is written before the buffers are made";
                        });
    // Stops use the plain check, without the stricter pixel comparison of the allocation sweep, as
    // they can come after writing has begun.
    stop_sweep(setup, [&](SweepState& s) { return call(s.b->get(), s.ft.get()); }, check);
}

TEST(FFT, Sweeps) {
    sweep_transform(8, 4, [](BitmapHandle* b, FTArray* ft) { return Q_FFTBitmap(b, ft, kForwardGray); }, true);
    sweep_transform(8, 4, [](BitmapHandle* b, FTArray* ft) { return Q_FFTBitmap(b, ft, kInverseGray); }, false);
}

TEST(DFT, Sweeps) {
    // The range is valid for both 5 x 3 and 3 x 5: its inclusive end, 2, is the last index of the
    // shorter side.
    RECT band{1, 1, 2, 2};
    sweep_transform(5, 3, [](BitmapHandle* b, FTArray* ft) { return Q_DFTBitmap(b, ft, nullptr, kForwardGray | DFT_ALL); }, true);
    sweep_transform(3, 5, [&](BitmapHandle* b, FTArray* ft) {
        return Q_DFTBitmap(b, ft, &band, kForwardGray | DFT_RANGE | DFT_OUTSIDE_X | DFT_INSIDE_Y);
    }, true);
    sweep_transform(5, 3, [&](BitmapHandle* b, FTArray* ft) {
        return Q_DFTBitmap(b, ft, &band, kInverseGray | DFT_RANGE | DFT_OUTSIDE_Y);
    }, false);
}

// ---------------------------------------------------------------------------------------
// Direct transform

TEST(DFT, ForwardEqualsThePlainDirectTransformWithItsTables) {
    // The sizes mix odd and even sides, single rows and columns, and pictures wider and taller
    // than they are long, since the reference makes its first pass along the longer side.
    for (Size s : {Size{1, 1}, Size{3, 5}, Size{5, 3}, Size{7, 7}, Size{6, 4}, Size{9, 2}, Size{1, 6}, Size{23, 19}, Size{10, 16}}) {
        const auto samples = random_samples(s.w, s.h, uint64_t(s.w) * 7 + s.h);
        auto b = gray_picture(s.w, s.h, samples);
        // For an even line the middle frequency is its own mirror: with n = 6 and k = 3,
        // dft_forward writes the element and then overwrites it with the conjugate. The short pi
        // leaves a tiny imaginary part there, so the bit-for-bit match depends on that order.
        const ft::Plane expected = ft::dft_forward(samples, s.w, s.h, whole(s.w), whole(s.h));
        on_both_paths([&] {
            auto ft = spectrum_for(b->get());
            ASSERT_EQ(Q_DFTBitmap(b->get(), ft.get(), nullptr, kForwardGray | DFT_ALL), SUCCESS);
            expect_same(*ft, expected, "direct forward");
        });
    }
}

TEST(DFT, EqualsTheFastTransformOnPowersOfTwo) {
    for (Size s : {Size{8, 8}, Size{16, 4}, Size{4, 32}}) {
        const auto samples = random_samples(s.w, s.h, 99);
        auto b = gray_picture(s.w, s.h, samples);
        auto fast = spectrum_for(b->get());
        auto direct = spectrum_for(b->get());
        ASSERT_EQ(Q_FFTBitmap(b->get(), fast.get(), kForwardGray), SUCCESS);
        ASSERT_EQ(Q_DFTBitmap(b->get(), direct.get(), nullptr, kForwardGray | DFT_ALL), SUCCESS);
        // The two differ by more than rounding: the tables' pi is 1e-10 short, and the fast
        // transform's butterflies take w^(n/2) as exactly -1 where the direct one reads the
        // table. Each term's angle is off by at most 2e-10 radians, so each element is off
        // by at most 2e-10 x 255 x the number of terms.
        const double bound = 2e-10 * 255 * s.w * s.h;
        // The bound grows with the picture: 8 x 8 allows 2e-10 x 255 x 64, about 3.3e-6, and 4 x
        // 32 twice that.
        for (size_t i = 0; i < size_t(s.w) * s.h; ++i) {
            EXPECT_NEAR(direct->Data[i].Re, fast->Data[i].Re, bound) << i;
            EXPECT_NEAR(direct->Data[i].Im, fast->Data[i].Im, bound) << i;
        }
    }
}

TEST(DFT, RoundTripOnOddSizesGivesBackTheSamplesExactly) {
    for (Size s : {Size{3, 5}, Size{17, 9}, Size{1, 7}, Size{33, 1}, Size{25, 31}}) {
        const auto samples = random_samples(s.w, s.h, uint64_t(s.w) * 3 + s.h);
        auto b = gray_picture(s.w, s.h, samples);
        auto ft = spectrum_for(b->get());
        ASSERT_EQ(Q_DFTBitmap(b->get(), ft.get(), nullptr, kForwardGray | DFT_ALL), SUCCESS);
        // Blanked so that the samples found afterwards can only have come from the inverse.
        fill_gray(*b, std::vector<uint8_t>(samples.size(), 0));
        ASSERT_EQ(Q_DFTBitmap(b->get(), ft.get(), nullptr, kInverseGray | DFT_ALL), SUCCESS);
        EXPECT_EQ(gray_samples(*b), samples) << s.w << "x" << s.h;
    }
}

TEST(DFT, BandsEqualThePlainDirectTransform) {
    const int w = 9, h = 6;
    const auto samples = random_samples(w, h, 31);
    struct Case {
        RECT range;
        uint32_t flags;
        ft::Band bx, by;
    } cases[] = {
        // Around the middle frequency and away from it, inside and outside, one axis chosen.
        {{3, 2, 6, 4}, DFT_INSIDE_X | DFT_INSIDE_Y, {3, 6, true}, {2, 4, true}},
        {{3, 2, 6, 4}, DFT_OUTSIDE_X | DFT_OUTSIDE_Y, {3, 6, false}, {2, 4, false}},
        {{0, 0, 2, 1}, DFT_INSIDE_X | DFT_INSIDE_Y, {0, 2, true}, {0, 1, true}},
        {{0, 1, 1, 5}, DFT_OUTSIDE_X | DFT_INSIDE_Y, {0, 1, false}, {1, 5, true}},
        {{5, 0, 8, 0}, DFT_INSIDE_X, {5, 8, true}, {0, 0, false}},
    };
    // An axis without a flag is treated as outside its range: the last case sets only DFT_INSIDE_X
    // with the vertical range 0 to 0, and its expected band keeps rows 1 to 5. A band may also
    // split a mirror pair: 0 to 2 of 9 keeps frequency 1 and drops 8.
    for (const Case& c : cases) {
        for (bool tall : {false, true}) {
            // The 54 samples are the same list cut into rows of 6 instead of 9, not a transposed
            // picture; the expected values are worked out anew for each shape.
            const int bw = tall ? h : w, bh = tall ? w : h;
            RECT r = c.range;
            ft::Band bx = c.bx, by = c.by;
            uint32_t flags = c.flags;
            if (tall) {  // the same case on the transposed size
                // Left trades with top and right with bottom: {3, 2, 6, 4} becomes {2, 3, 4, 6}.
                r = RECT{c.range.top, c.range.left, c.range.bottom, c.range.right};
                std::swap(bx, by);
                // The flags for the two axes lie four bits apart, so shifting one pair up and the
                // other down swaps the choice between x and y.
                flags = ((c.flags & 0x300000) << 4) | ((c.flags & 0x3000000) >> 4);
            }
            auto b = gray_picture(bw, bh, samples);
            auto ft = spectrum_for(b->get());
            // Elements outside the band are expected to be zero, so old contents of 5 show that
            // the forward call clears them itself.
            std::fill(ft->Data, ft->Data + bw * bh, FTComplex{5, 5});
            ASSERT_EQ(Q_DFTBitmap(b->get(), ft.get(), &r, kForwardGray | DFT_RANGE | flags), SUCCESS);
            const ft::Plane expected = ft::dft_forward(samples, bw, bh, bx, by);
            expect_same(*ft, expected, tall ? "tall band" : "band");

            // The inverse over the same band.
            ft::Plane p = expected;
            ft::normalise(p, ft::Part::Both);
            // The row pass skips rows outside the vertical band, and the column pass then replaces
            // every element, so nothing of the spectrum is left in the plane.
            ft::dft_inverse(p, bx, by);
            double low = 99999999999.0, high = -999999999999.0;
            ft::real_range(p, &low, &high);
            // The record still holds the forward result just compared, and the same range and
            // flags must be given again, because the inverse sums over the band's frequencies
            // only.
            ASSERT_EQ(Q_DFTBitmap(b->get(), ft.get(), &r, FT_INVERSE | FT_GRAY | FT_BOTH | FT_SCALE | DFT_RANGE | flags), SUCCESS);
            expect_same(*ft, p, "band inverse");
            EXPECT_EQ(gray_samples(*b), ft::to_bytes(p, true, low, high));
        }
    }
}

TEST(DFT, RangeChecks) {
    TestBitmap b(Shape{5, 3, 8});
    fill_gray(b, random_samples(5, 3, 2));
    auto ft = spectrum_for(b.get());
    // 15 elements for 5 x 3, all set to a value that is not zero, so cleared() can tell whether a
    // call wiped the record.
    auto dirty = [&] { std::fill(ft->Data, ft->Data + 15, FTComplex{1, 2}); };
    auto cleared = [&] {
        for (const FTComplex& e : elements(*ft)) if (e.Re != 0 || e.Im != 0) return false;
        return true;
    };
    dirty();
    EXPECT_EQ(Q_DFTBitmap(b.get(), ft.get(), nullptr, kForwardGray | DFT_RANGE | DFT_INSIDE_X), ERR_INVALID_PARAMETER);
    EXPECT_TRUE(cleared()) << "a forward call clears the record before it looks at the range";
    dirty();
    EXPECT_EQ(Q_DFTBitmap(b.get(), ft.get(), nullptr, kInverseGray | DFT_RANGE | DFT_INSIDE_X), ERR_INVALID_PARAMETER);
    EXPECT_FALSE(cleared()) << "an inverse call does not";
    const auto pixels = b.bytes();
    // Valid indexes are 0 to 4 across and 0 to 2 down, both ends included. The ranges fail in turn
    // by a negative left, left beyond right, right = 5, top beyond bottom, and bottom = 3. The
    // vertical limits are checked although only the x axis is chosen.
    for (RECT r : {RECT{-1, 0, 2, 2}, RECT{3, 0, 2, 2}, RECT{0, 0, 5, 2}, RECT{0, 2, 4, 1}, RECT{0, 0, 4, 3}}) {
        dirty();
        EXPECT_EQ(Q_DFTBitmap(b.get(), ft.get(), &r, kInverseGray | DFT_RANGE | DFT_INSIDE_X), ERR_INVALID_PARAMETER)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    // The largest range allowed for 5 x 3, so in the loop below the flags alone are at fault.
    RECT fine{0, 0, 4, 2};
    // Among these are a call with neither DFT_ALL nor DFT_RANGE, one with DFT_RANGE but no axis
    // chosen, and one with both modes at once.
    for (uint32_t flags : {kForwardGray, kForwardGray | 0x30000u, kForwardGray | DFT_RANGE, kForwardGray | DFT_ALL | DFT_RANGE})
        EXPECT_EQ(Q_DFTBitmap(b.get(), ft.get(), &fine, flags), ERR_INVALID_PARAMETER) << std::hex << flags;
    EXPECT_EQ(b.bytes(), pixels);
    // The same range passes once a single axis is chosen; a flag for the other axis is not
    // required.
    EXPECT_EQ(Q_DFTBitmap(b.get(), ft.get(), &fine, kForwardGray | DFT_RANGE | DFT_OUTSIDE_Y), SUCCESS);
}

}  // namespace
}  // namespace qimg::test
