// SPDX-License-Identifier: Apache-2.0
#include "core/skew_profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qimgtool {
namespace {

constexpr int kStrip = 32;               // pixels per strip
constexpr int kCoarseStep = 20;          // hundredths of a degree
constexpr int kFineStep = 2;
constexpr int kCoarseRows = 4;           // rows per bin of the coarse sweep
// A profile's row sums the strips' bins: at most 32 x kCoarseRows black pixels from each strip
// fit 16 bits up to this width.
constexpr int kWidest = 65535 / kCoarseRows;
constexpr double kSurePeak = 1.6;        // the best score at least this times the median score
constexpr double kSureRunnerUp = 0.8;    // and nothing two degrees away scoring near it
constexpr int kRunnerUpApart = 200;      // hundredths
constexpr int kShoulderHundredths = 60;  // where the peak's breadth is judged
constexpr double kTopShare = 0.98;       // the top of a peak
constexpr int kFineMoves = 4;

// Black pixels of every strip, row by row, and profiles of them at a given slope. Rows may be
// taken in bins of several (the coarse sweep: text lines are tens of rows high).
class Profiles {
public:
    // False when the page is not black and white, or too wide for the profile's 16-bit sums.
    bool count(const Image& page) {
        const BitmapHandle& b = page.record();
        const BinaryPalette palette = binary_palette(b);
        if (b.BitsPerPixel != 1 || palette == BinaryPalette::NotBlackWhite) return false;
        if (b.Width > kWidest) return false;
        width_ = b.Width;
        height_ = b.Height;
        strips_ = (width_ + kStrip - 1) / kStrip;
        counts_.assign(static_cast<size_t>(strips_) * height_, 0);
        const uint32_t invert = palette == BinaryPalette::ZeroIsBlack ? 0xFFFFFFFFu : 0u;
        // The bits of the last strip that lie within the page's width, in memory order.
        uint8_t tail[4] = {0, 0, 0, 0};
        const int tailBits = width_ - (strips_ - 1) * kStrip;
        for (int i = 0; i < 4; ++i) tail[i] = static_cast<uint8_t>(~(0xFF >> std::clamp(tailBits - 8 * i, 0, 8)));
        uint32_t tailMask;
        std::memcpy(&tailMask, tail, 4);
        std::vector<uint8_t> row;
        for (int y = 0; y < height_; ++y) {
            if (page.read_row(y, row) != SUCCESS) return false;
            row.resize(static_cast<size_t>(strips_) * 4, 0);
            for (int s = 0; s < strips_; ++s) {
                uint32_t word;
                std::memcpy(&word, row.data() + 4 * s, 4);
                word ^= invert;
                if (s == strips_ - 1) word &= tailMask;
                counts_[static_cast<size_t>(s) * height_ + y] = ones(word);
            }
        }
        return true;
    }

    // Bins of `rows` rows for the sweeps that follow; 1 is the rows themselves.
    void bin(int rows) {
        rows_ = rows;
        binned_ = (height_ + rows - 1) / rows;
        if (rows == 1) return;
        bins_.assign(static_cast<size_t>(strips_) * binned_, 0);
        for (int s = 0; s < strips_; ++s) {
            const uint16_t* c = counts_.data() + static_cast<size_t>(s) * height_;
            uint16_t* b = bins_.data() + static_cast<size_t>(s) * binned_;
            for (int y = 0, k = 0; y < height_; ++k)
                for (int end = std::min(height_, y + rows); y < end; ++y) b[k] = static_cast<uint16_t>(b[k] + c[y]);
        }
    }

    // The score of the angle whose tangent is `slope`: strips shifted up by their distance from
    // the middle times the slope (in bins), counts summed across, squared differences down.
    double score(double slope, double maxShiftRows) {
        const int maxShift = static_cast<int>(std::ceil(maxShiftRows / rows_)) + 1;
        profile_.assign(static_cast<size_t>(binned_) + 2 * static_cast<size_t>(maxShift) + 1, 0);
        const uint16_t* source = rows_ == 1 ? counts_.data() : bins_.data();
        for (int s = 0; s < strips_; ++s) {
            const double x = s * kStrip + kStrip / 2.0 - width_ / 2.0;
            const int shift = std::clamp(static_cast<int>(std::lround(x * slope / rows_)), -maxShift, maxShift);
            add_to(profile_.data() + (maxShift - shift), source + static_cast<size_t>(s) * binned_, binned_);
        }
        int64_t sum = 0;
        for (size_t i = 1; i < profile_.size(); ++i) {
            const int64_t d = int64_t{profile_[i]} - int64_t{profile_[i - 1]};
            sum += d * d;
        }
        return static_cast<double>(sum);
    }

    int width() const { return width_; }

private:
    // The sweeps' inner loop: a strip's counts added into the profile, vectorised.
    static void add_to(uint16_t* __restrict p, const uint16_t* __restrict c, int n) {
        for (int y = 0; y < n; ++y) p[y] = static_cast<uint16_t>(p[y] + c[y]);
    }
    // Set bits of a word (the machine's baseline has no popcount instruction).
    static uint16_t ones(uint32_t v) {
        v = v - ((v >> 1) & 0x55555555u);
        v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
        return static_cast<uint16_t>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
    }

    int width_ = 0, height_ = 0, strips_ = 0, rows_ = 1, binned_ = 0;
    std::vector<uint16_t> counts_, bins_;
    std::vector<uint16_t> profile_;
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
    const double maxShift = profiles.width() / 2.0 * tangent_of(steps * kCoarseStep) + 1;

    // The coarse sweep on bins of rows, then around its best angle finely on the rows.
    profiles.bin(kCoarseRows);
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
    // How broad the peak is: the better score half a degree to either side.
    const int side = kShoulderHundredths / kCoarseStep;
    double shoulder = 0;
    for (int k : {static_cast<int>(best) - side, static_cast<int>(best) + side})
        if (k >= 0 && k < static_cast<int>(coarse.size())) shoulder = std::max(shoulder, coarse[k]);
    result.shoulder = top > 0 ? shoulder / top : 1;

    // The fine angle is the middle of the top of the peak (the angles scoring within 2% of the
    // best next to it): short lines give a broad, flat top whose highest point wanders.
    // The bins of the coarse sweep can put the best a step or two off; where the fine best
    // lies at the end of its window the window moves on (up to the range).
    profiles.bin(1);
    const int fineSteps = 2 * kCoarseStep / kFineStep;
    int centre = bestAngle;
    std::vector<double> fine(2 * static_cast<size_t>(fineSteps) + 1);
    int low = 0, high = 0;
    for (int moves = 0; moves < kFineMoves; ++moves) {
        for (int k = -fineSteps; k <= fineSteps; ++k)
            fine[k + fineSteps] = profiles.score(tangent_of(centre + k * kFineStep), maxShift);
        const int fineBest = static_cast<int>(std::max_element(fine.begin(), fine.end()) - fine.begin());
        low = high = fineBest;
        while (low > 0 && fine[low - 1] >= kTopShare * fine[fineBest]) --low;
        while (high + 1 < static_cast<int>(fine.size()) && fine[high + 1] >= kTopShare * fine[fineBest]) ++high;
        const int end = low == 0 ? -1 : high == 2 * fineSteps ? 1 : 0;
        const int next = centre + end * fineSteps * kFineStep;
        if (end == 0 || std::abs(next) > steps * kCoarseStep) break;
        centre = next;
    }
    const int fineAngle = centre + ((low + high) / 2 - fineSteps) * kFineStep;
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
