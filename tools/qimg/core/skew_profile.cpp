// SPDX-License-Identifier: Apache-2.0
#include "core/skew_profile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qimgtool {
namespace {

constexpr int kStrip = 32;               // pixels per strip
constexpr int kCoarseStep = 20;          // hundredths of a degree
constexpr int kFineStep = 2;
constexpr double kSurePeak = 1.6;        // the best score at least this times the median score
constexpr double kSureRunnerUp = 0.8;    // and nothing two degrees away scoring near it
constexpr int kRunnerUpApart = 200;      // hundredths

class Profiles {
public:
    // Black pixels of every strip, row by row; false when the page is not black and white.
    bool count(const Image& page) {
        const BitmapHandle& b = page.record();
        const BinaryPalette palette = binary_palette(b);
        if (b.BitsPerPixel != 1 || palette == BinaryPalette::NotBlackWhite) return false;
        width_ = b.Width;
        height_ = b.Height;
        strips_ = (width_ + kStrip - 1) / kStrip;
        counts_.assign(static_cast<size_t>(strips_) * height_, 0);
        const uint32_t invert = palette == BinaryPalette::ZeroIsBlack ? 0xFFFFFFFFu : 0u;
        // The bits of the last strip that lie past the page's width, in memory order.
        uint8_t tail[4] = {0, 0, 0, 0};
        const int tailBits = width_ - (strips_ - 1) * kStrip;
        for (int i = 0; i < 4; ++i) {
            const int bits = std::clamp(tailBits - 8 * i, 0, 8);
            tail[i] = static_cast<uint8_t>(0xFF00u >> bits);
        }
        uint32_t tailMask;
        std::memcpy(&tailMask, tail, 4);
        tailMask = ~tailMask;
        std::vector<uint8_t> row;
        for (int y = 0; y < height_; ++y) {
            if (page.read_row(y, row) != SUCCESS) return false;
            row.resize(static_cast<size_t>(strips_) * 4, 0);
            for (int s = 0; s < strips_; ++s) {
                uint32_t word;
                std::memcpy(&word, row.data() + 4 * s, 4);
                word ^= invert;
                if (s == strips_ - 1) word &= tailMask;
                counts_[static_cast<size_t>(s) * height_ + y] = static_cast<uint8_t>(std::popcount(word));
            }
        }
        return true;
    }

    // The score of the angle whose tangent is `slope`: strips shifted up by their distance from
    // the middle times the slope, counts summed across, squared differences down.
    double score(double slope, int maxShift) {
        profile_.assign(static_cast<size_t>(height_) + 2 * static_cast<size_t>(maxShift) + 1, 0);
        for (int s = 0; s < strips_; ++s) {
            const double x = s * kStrip + kStrip / 2.0 - width_ / 2.0;
            const int shift = std::clamp(static_cast<int>(std::lround(x * slope)), -maxShift, maxShift);
            uint32_t* p = profile_.data() + (maxShift - shift);
            const uint8_t* c = counts_.data() + static_cast<size_t>(s) * height_;
            for (int y = 0; y < height_; ++y) p[y] += c[y];
        }
        double sum = 0;
        for (size_t i = 1; i < profile_.size(); ++i) {
            const double d = static_cast<double>(profile_[i]) - static_cast<double>(profile_[i - 1]);
            sum += d * d;
        }
        return sum;
    }

    int width() const { return width_; }

private:
    int width_ = 0, height_ = 0, strips_ = 0;
    std::vector<uint8_t> counts_;
    std::vector<uint32_t> profile_;
};

double tangent_of(int hundredths) { return std::tan(hundredths * 3.14159265358979323846 / 18000.0); }

}  // namespace

ProfileSkew measure_profile_skew(const Image& page, int rangeHundredths) {
    ProfileSkew result;
    if (page.record().ViewPerspective != TOP_LEFT) return result;
    Profiles profiles;
    if (!profiles.count(page)) return result;
    result.measured = true;
    const int steps = std::max(1, rangeHundredths / kCoarseStep);
    const int maxShift = static_cast<int>(std::ceil(profiles.width() / 2.0 * tangent_of(steps * kCoarseStep))) + 1;

    std::vector<double> coarse(2 * static_cast<size_t>(steps) + 1);
    for (int k = -steps; k <= steps; ++k) coarse[k + steps] = profiles.score(tangent_of(k * kCoarseStep), maxShift);
    const size_t best = static_cast<size_t>(std::max_element(coarse.begin(), coarse.end()) - coarse.begin());
    const int bestAngle = (static_cast<int>(best) - steps) * kCoarseStep;
    std::vector<double> sorted = coarse;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double apart = 0;
    for (int k = -steps; k <= steps; ++k)
        if (std::abs(k * kCoarseStep - bestAngle) >= kRunnerUpApart) apart = std::max(apart, coarse[k + steps]);
    const double top = coarse[best];
    result.peak = median > 0 ? top / median : 0;
    result.runnerUp = top > 0 ? apart / top : 1;

    // Around the best coarse angle, finely.
    int fineAngle = bestAngle;
    double fineScore = top;
    for (int a = bestAngle - kCoarseStep + kFineStep; a < bestAngle + kCoarseStep; a += kFineStep) {
        if (a == bestAngle) continue;
        const double s = profiles.score(tangent_of(a), maxShift);
        if (s > fineScore) fineScore = s, fineAngle = a;
    }
    // A line descending to the right (in the stored rows, y downwards) has a positive slope;
    // turning it back is a turn the other way.
    result.angle = -fineAngle;

    if (top <= 0) {
        result.reason = "the page has nothing to measure";
    } else if (best == 0 || best == coarse.size() - 1) {
        result.reason = "the profile's best angle lies at the edge of its range";
    } else if (result.peak < kSurePeak) {
        result.reason = "the profile has no clear peak";
    } else if (result.runnerUp > kSureRunnerUp) {
        result.reason = "the profile peaks at two angles";
    } else {
        result.sure = true;
    }
    return result;
}

}  // namespace qimgtool
