// SPDX-License-Identifier: Apache-2.0
#include "compare.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>

namespace qimg::bench {

// Times contenders, formats and prints their tables, counts differing pixels and keeps the list of
// tables to run. Tables enter the list through register_table during static initialisation, and
// run_tables calls them later from main, after pin_to_one_core has fixed the core. Each table
// function then measures, collects its cells as strings and prints them itself. Medians come back
// in the order of the contenders, which callers rely on when they index the result.
std::vector<double> interleaved_medians(const std::vector<Contender>& contenders, int repetitions) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> times(contenders.size());
    for (const Contender& c : contenders) {  // warm-up: caches, first-touch pages
        if (c.prepare) c.prepare();
        c.run();
    }
    // Going round by round, instead of finishing one contender first, spreads slow drifts such as
    // clock speed changes over all of them.
    for (int r = 0; r < repetitions; ++r) {
        for (size_t i = 0; i < contenders.size(); ++i) {
            // Runs before the clock is read, so putting an input back costs the contender nothing.
            if (contenders[i].prepare) contenders[i].prepare();
            const auto t0 = Clock::now();
            contenders[i].run();
            times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    std::vector<double> medians;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        // With 7 samples this is index 3, the true median; an even count gives the upper of the
        // two middle values, and no repetitions give 0.
        medians.push_back(t.empty() ? 0.0 : t[t.size() / 2]);
    }
    return medians;
}

Table::Table(std::string title, std::vector<std::string> columns)
    : title_(std::move(title)), columns_(std::move(columns)) {}

void Table::note(std::string text) { notes_.push_back(std::move(text)); }

// The cell count is not checked against the columns, so callers must pass one cell per column, in
// order.
void Table::row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

void Table::print() const {
    std::printf("\n### %s\n\n|", title_.c_str());
    for (const auto& c : columns_) std::printf(" %s |", c.c_str());
    std::printf("\n|");
    for (size_t i = 0; i < columns_.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const auto& r : rows_) {
        std::printf("|");
        for (const auto& c : r) std::printf(" %s |", c.c_str());
        std::printf("\n");
    }
    for (const auto& n : notes_) std::printf("\n%s\n", n.c_str());
    std::fflush(stdout);
}

std::string fmt_ms(double ms) {
    char b[32];
    std::snprintf(b, sizeof b, ms < 10 ? "%.2f" : "%.1f", ms);
    return b;
}

std::string fmt_ratio(double ratio) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2fx", ratio);
    return b;
}

Difference differing_bits(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int width, int height) {
    Difference d;
    const int fullBytes = width / 8;
    // The cast keeps the low byte: width 2550 leaves 6 bits, and 0xFF00 >> 6 is 0x3FC, giving
    // 0xFC, the six leftmost pixels.
    const auto tailMask = static_cast<uint8_t>(0xFF00u >> (width % 8));
    for (int y = 0; y < height; ++y) {
        const uint8_t* ra = a + static_cast<size_t>(y) * strideA;
        const uint8_t* rb = b + static_cast<size_t>(y) * strideB;
        for (int i = 0; i < fullBytes; ++i) d.pixels += __builtin_popcount(static_cast<unsigned>(ra[i] ^ rb[i]));
        // Skipped when the width is a multiple of 8, where reading this byte would go past the
        // last pixel of the row.
        if (width % 8) d.pixels += __builtin_popcount(static_cast<unsigned>((ra[fullBytes] ^ rb[fullBytes]) & tailMask));
    }
    d.largest = d.pixels ? 1 : 0;
    return d;
}

namespace {
template <class T>
Difference differing(const T* a, size_t strideA, const T* b, size_t strideB, int width, int height) {
    Difference d;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Both samples are widened to int before subtracting, so 10 against 12 gives 2 and
            // does not wrap.
            const int diff = std::abs(int{a[static_cast<size_t>(y) * strideA + x]} - int{b[static_cast<size_t>(y) * strideB + x]});
            if (diff == 0) continue;
            ++d.pixels;
            d.largest = std::max(d.largest, diff);
        }
    return d;
}
}  // namespace

Difference differing_samples(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int width, int height) {
    return differing(a, strideA, b, strideB, width, height);
}

Difference differing_samples(const uint16_t* a, size_t strideA, const uint16_t* b, size_t strideB, int width,
                             int height) {
    return differing(a, strideA, b, strideB, width, height);
}

std::string fmt_difference(const Difference& d, int64_t totalPixels) {
    // Returns before the division, so equal results need no valid pixel total.
    if (d.pixels == 0) return "0";
    char b[96];
    std::snprintf(b, sizeof b, "%lld (%.3g%%)", static_cast<long long>(d.pixels),
                  100.0 * static_cast<double>(d.pixels) / static_cast<double>(totalPixels));
    std::string s = b;
    if (d.largest > 1) s += ", at most " + std::to_string(d.largest);
    return s;
}

namespace {
std::map<std::string, TableFn>& tables() {
    // Built on first use, so registrations from other source files work whatever order their
    // static initialisers run in.
    static std::map<std::string, TableFn> t;
    return t;
}
}  // namespace

// The result is there to initialise the macro's static bool, which is what makes the call happen
// at startup. A second table of the same name replaces the first.
bool register_table(const char* name, TableFn fn) {
    tables()[name] = fn;
    return true;
}

void run_tables(const std::string& filter) {
    // The map runs tables in name order, not in the order of registration.
    for (const auto& [name, fn] : tables())
        if (filter.empty() || name.find(filter) != std::string::npos) fn();
}

void pin_to_one_core() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) std::printf("pinned to core %d\n", c);
        // Only the first allowed core is tried; if pinning to it fails, the program goes on
        // unpinned and prints nothing.
        return;
    }
}

}  // namespace qimg::bench
