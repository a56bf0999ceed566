// SPDX-License-Identifier: Apache-2.0
//
// Growth orders of the halftone cells and the pattern sets built from them.
//
// Every generator first puts the centre (index A / 2) in level 1, then walks positions
// (dx, dy) around the centre, numbering them from 2: position k joins every level from k up
// unless an earlier position already put its index lower. Positions that fall outside the
// cell still take their number, so a level may hold fewer dots than its number. The walks use
// the fixed constants below for pi and its fractions, and their own rounding rules, so that
// every cell size gets the same dots on every build.
#include "resample/dot_patterns.hpp"

#include <cmath>
#include <cstring>

#include "frame/frame.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/pixel_colour.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/halftone";

constexpr double kPi = 3.1415926535;
constexpr double kHalfPi = 1.57079632675;
constexpr double kQuarterPi = 0.785398163375;
constexpr double kThreeHalvesPi = 4.71238898025;
constexpr double kTwoPi = 6.283185307;

double sign_of(double v) { return v < 0 ? -1.0 : 1.0; }
// sign x ceil(|v|)
int64_t round_up_away(double v) { return static_cast<int64_t>(sign_of(v) * std::ceil(std::fabs(v))); }
// sign x trunc(|v| + 0.50001)
int64_t round_biased(double v) { return static_cast<int64_t>(sign_of(v) * std::trunc(std::fabs(v) + 0.50001)); }
// sign x trunc(|v| + 0.5)
int64_t round_half(double v) { return static_cast<int64_t>(sign_of(v) * std::trunc(std::fabs(v) + 0.5)); }
double zero_below(double v, double limit) { return std::fabs(v) < limit ? 0.0 : v; }

// The numbered walk over one cell.
class Walk {
public:
    Walk(int32_t n, int32_t* rank) : n_(n), area_(int64_t{n} * n), rank_(rank) {
        for (int64_t i = 0; i < area_; ++i) rank_[i] = static_cast<int32_t>(area_ + 1);
        rank_[area_ / 2] = 1;
    }
    // The next position, numbered `next_`.
    void add(int64_t dx, int64_t dy) { add_at(next_++, dx, dy); }
    // A position with a number of its own (the random order numbers its draws from 1).
    void add_at(int64_t number, int64_t dx, int64_t dy) {
        const int64_t i = cell_index(n_, dx, dy);
        if (i < 0 || i >= area_) return;
        if (number < rank_[i]) rank_[i] = static_cast<int32_t>(number);
    }

private:
    int32_t n_;
    int64_t area_;
    int32_t* rank_;
    int64_t next_ = 2;
};

// Degrees to radians with the walks' own pi.
double radians(double degrees) { return degrees * kPi / 180.0; }

// Start angle of turn j of ring k (round and elliptical rings).
double ring_start(int32_t j, int32_t k, double d) {
    if (j % 2 == 0 && k > 1) return -0.5 * j * d;
    return ((j + 1) / 2) * d;
}

int check(int32_t n, const int32_t* rank) {
    if (n < 1) return ERR_INVALID_PARAMETER;
    if (!rank) return ERR_NO_MEMORY;
    return SUCCESS;
}

// A small uniform generator for the random order (xorshift32 after a splitmix step of the
// seed); each call has its own, so concurrent calls share nothing.
class CellRandom {
public:
    explicit CellRandom(uint32_t seed) {
        uint64_t z = seed + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        state_ = static_cast<uint32_t>(z ^ (z >> 31));
        if (state_ == 0) state_ = 0x6D2B79F5u;
    }
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_;
};

}  // namespace

int SquareGrowthOrder(int32_t n, int32_t* rank) {
    if (int rc = check(n, rank); rc != SUCCESS) return rc;
    Walk walk(n, rank);
    const double snaps[] = {kHalfPi, kPi, kThreeHalvesPi, kTwoPi};
    for (int32_t k = 1; k <= n / 2; ++k) {
        const double d = radians(90.0 / (2.0 * k));
        double t = (k - 1) * d;
        while (std::fabs(t) <= kTwoPi + d) {
            const double x = zero_below(k * std::cos(t), 0.00035);
            const double y = zero_below(k * std::sin(t), 0.00035);
            walk.add(round_up_away(x), round_up_away(y));
            t -= d;
            for (double s : snaps) {
                if (std::fabs(std::fabs(t) - s) <= d / 10.0) {
                    t = t > 0 ? s : -s;
                    break;
                }
            }
        }
    }
    return SUCCESS;
}

int RoundGrowthOrder(int32_t n, int32_t* rank) {
    if (int rc = check(n, rank); rc != SUCCESS) return rc;
    Walk walk(n, rank);
    for (int32_t k = 1; k <= n / 2; ++k) {
        const double d = radians(90.0 / (2.0 * k));
        for (int32_t j = 0; j < 2 * k; ++j) {
            for (double t = ring_start(j, k, d); t < kTwoPi; t += kHalfPi) {
                const double x = zero_below(std::cos(t + kQuarterPi), 0.00001);
                const double y = zero_below(std::sin(t + kQuarterPi), 0.00001);
                walk.add(round_biased(k * x), round_biased(k * y));
            }
        }
    }
    return SUCCESS;
}

int EllipseGrowthOrder(int32_t n, int32_t angle, int32_t* rank) {
    if (int rc = check(n, rank); rc != SUCCESS) return rc;
    Walk walk(n, rank);
    const double theta = angle * kPi / 18000.0;
    for (int32_t k = 1; k <= n / 2; ++k) {
        const double d = radians(static_cast<double>(90 / (2 * k)));
        const double minor = static_cast<double>(k / 2);
        for (int32_t j = 0; j < 2 * k; ++j) {
            for (double t = ring_start(j, k, d); t < kTwoPi; t += kHalfPi) {
                const double c = zero_below(std::cos(t), 0.00001);
                const double s = zero_below(std::sin(t), 0.00001);
                const double r = std::sqrt((k * c) * (k * c) + (minor * s) * (minor * s));
                walk.add(round_biased(r * std::cos(t + theta)), round_biased(r * std::sin(t + theta)));
            }
        }
    }
    return SUCCESS;
}

int LineGrowthOrder(int32_t n, int32_t angle, int32_t* rank) {
    if (int rc = check(n, rank); rc != SUCCESS) return rc;
    Walk walk(n, rank);
    const double theta = angle * kPi / 18000.0;
    auto add = [&](double r, double phi) { walk.add(round_half(r * std::cos(phi)), round_half(r * std::sin(phi))); };
    // The centre line: +1, -1, +2, -2, ... along it.
    for (int32_t i = 0; i + 2 <= n; ++i) {
        const double a = (i / 2 + 1) * (i % 2 == 0 ? 1.0 : -1.0);
        add(std::fabs(a), std::atan2(0.0, a) + theta);
    }
    // Then the lines beside it, alternately on either side, each from its middle outward.
    for (int32_t m = 1; m < n; ++m) {
        const double b = ((m - 1) / 2 + 1) * (m % 2 == 1 ? 1.0 : -1.0);
        for (int32_t j = 0; j < n; ++j) {
            const double a = j == 0 ? 0.0 : (j % 2 == 1 ? (j + 1) / 2 : -(j / 2));
            add(std::sqrt(a * a + b * b), std::atan2(b, a) + theta);
        }
    }
    return SUCCESS;
}

int RandomGrowthOrder(int32_t n, uint32_t seed, int32_t* rank) {
    if (int rc = check(n, rank); rc != SUCCESS) return rc;
    const int64_t area = int64_t{n} * n;
    WorkBuffer<int32_t> left(static_cast<size_t>(area), __LINE__, kModule);
    if (!left) return ERR_NO_MEMORY;
    Walk walk(n, rank);
    for (int64_t i = 0; i < area; ++i) left[i] = static_cast<int32_t>(i);
    CellRandom random(seed);
    int64_t remaining = area;
    for (int64_t k = 1; k <= area; ++k) {
        const int64_t pick = random.next() % static_cast<uint64_t>(remaining);
        const int32_t index = left[pick];
        // The walk's positions are offsets from the centre: this one lands on `index`.
        walk.add_at(k, area / 2 - index, 0);
        left[pick] = left[--remaining];
    }
    return SUCCESS;
}

int DotPatterns::allocate(int32_t n) {
    if (n < 1 || n > HALFTONE_MAX_CELL) return ERR_INVALID_PARAMETER;
    n_ = n;
    words_ = (n + 63) / 64;
    const size_t count = (static_cast<size_t>(n) * n + 1) * n * words_;
    bits_ = WorkBuffer<uint64_t>(count, __LINE__, kModule);
    if (!bits_) return ERR_NO_MEMORY;
    std::memset(bits_.get(), 0, count * sizeof(uint64_t));
    return SUCCESS;
}

int DotPatterns::from_growth_order(const int32_t* rank) {
    const int32_t a = area();
    // The indexes sorted by rank (counting sort): those of rank L at [first[L], first[L + 1]).
    WorkBuffer<int32_t> first(static_cast<size_t>(a) + 3, __LINE__, kModule);
    WorkBuffer<int32_t> byRank(static_cast<size_t>(a), __LINE__, kModule);
    if (!first || !byRank) return ERR_NO_MEMORY;
    std::memset(first.get(), 0, (static_cast<size_t>(a) + 3) * sizeof(int32_t));
    for (int32_t i = 0; i < a; ++i) ++first[std::min(rank[i], a + 1) + 1];
    for (int32_t level = 1; level <= a + 2; ++level) first[level] += first[level - 1];
    for (int32_t i = 0; i < a; ++i) byRank[first[std::min(rank[i], a + 1)]++] = i;
    // first[L] now ends rank L; level L is level L - 1 plus the indexes of rank L.
    const size_t levelWords = static_cast<size_t>(n_) * words_;
    int32_t next = first[0];
    for (int32_t level = 1; level <= a; ++level) {
        std::memcpy(row(level, 0), row(level - 1, 0), levelWords * sizeof(uint64_t));
        for (; next < first[level]; ++next) {
            const int32_t i = byRank[next], r = i / n_, j = i % n_;
            row(level, r)[j / 64] |= uint64_t{1} << (63 - j % 64);
        }
    }
    return SUCCESS;
}

int UserPatterns(DotPatterns& set, BitmapList list) {
    const int32_t n = set.n(), a = set.area();
    for (int32_t i = 0; i <= a; ++i) {
        BitmapHandle* item = nullptr;
        if (int rc = GetBitmapListItem(list, static_cast<uint32_t>(i), &item); rc != SUCCESS) return rc;
        OwnedBitmap copy;  // DuplicateBitmap leaves it empty when it fails
        if (int rc = DuplicateBitmap(&copy.b, item, kBitmapStructSize); rc != SUCCESS) return rc;
        {
            frame::StatusSuspend quiet;
            if (int rc = KernelResizeBitmap(&copy.b, n, n, KERNEL_RESIZE_BILINEAR); rc != SUCCESS) return rc;
        }
        ColourReader reader;
        if (int rc = reader.begin(copy.b, __LINE__, kModule); rc != SUCCESS) return rc;
        StoredRows rows(copy.b);
        if (int rc = rows.prepare(__LINE__, kModule); rc != SUCCESS) return rc;
        const int32_t level = a - i;
        for (int32_t r = 0; r < n; ++r) {
            const uint8_t* light = reader.lightness(rows.read(r));
            uint64_t* out = set.row(level, r);
            for (int32_t j = 0; j < n; ++j)
                if (light[j] < 128) out[j / 64] |= uint64_t{1} << (63 - j % 64);
        }
    }
    return SUCCESS;
}

}  // namespace qimg
