// SPDX-License-Identifier: Apache-2.0
//
// Side-by-side tables: our call and the peers' calls for the same result, run interleaved
// (one repetition of each in turn, after one warm-up each) in this process on the one core
// the program is pinned to, reported as medians of the repetitions. A table is a function
// registered with QIMG_BENCH_TABLE; the benchmark program runs every table after Google
// Benchmark's own benchmarks (or only those whose name contains --tables=TEXT).
//
//   QIMG_BENCH_TABLE(median_8bit) {
//       qimg::bench::Table t("median, 8-bit 4096^2", {"window", "qimg ms", "OpenCV ms", "ratio", "aim"});
//       auto m = qimg::bench::interleaved_medians({{"qimg", [&] { ... }}, {"opencv", [&] { ... }}});
//       t.row({"7", fmt_ms(m[0]), fmt_ms(m[1]), fmt_ratio(m[0] / m[1]), "<= 0.2"});
//       t.print();
//   }
//
// Check that the outputs agree before timing (say what "agree" means in the table's note);
// differing() counts the pixels where two results differ. A contender that changes its
// input names a `prepare` step (putting the input back), run before each of its timed calls
// and not timed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qimg::bench {

struct Contender {
    std::string name;
    std::function<void()> run;
    std::function<void()> prepare = {};  // untimed, before every call of run (warm-up included)
};

// Median milliseconds of each contender over `repetitions` interleaved rounds.
std::vector<double> interleaved_medians(const std::vector<Contender>& contenders, int repetitions = 11);

class Table {
public:
    Table(std::string title, std::vector<std::string> columns);
    void note(std::string text);  // printed under the table (peer calls, what agreeing means)
    void row(std::vector<std::string> cells);
    void print() const;  // a Markdown table, ready for the README

private:
    std::string title_;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::string> notes_;
};

std::string fmt_ms(double ms);        // "12.3"
std::string fmt_ratio(double ratio);  // "0.84x"

// Where two results of the same size differ: the pixels that differ and the largest
// difference of a sample.
struct Difference {
    int64_t pixels = 0;
    int largest = 0;
};
// 1-bit rows, most significant bit leftmost; bits beyond `width` are not compared.
Difference differing_bits(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int width, int height);
// 8- or 16-bit samples; strides in samples.
Difference differing_samples(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int width, int height);
Difference differing_samples(const uint16_t* a, size_t strideA, const uint16_t* b, size_t strideB, int width,
                             int height);
// "0", or "1234 (0.015%)", with ", at most 1" when samples differ by more than one step.
std::string fmt_difference(const Difference& d, int64_t totalPixels);

using TableFn = void (*)();
bool register_table(const char* name, TableFn fn);
void run_tables(const std::string& filter);

// Pins the process to the first core it may run on (done once by the benchmark program).
void pin_to_one_core();

}  // namespace qimg::bench

#define QIMG_BENCH_TABLE(name)                                                      \
    static void qimg_bench_table_##name();                                          \
    [[maybe_unused]] static const bool qimg_bench_table_registered_##name =         \
        ::qimg::bench::register_table(#name, &qimg_bench_table_##name);             \
    static void qimg_bench_table_##name()
