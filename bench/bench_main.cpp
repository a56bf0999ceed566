// SPDX-License-Identifier: Apache-2.0
//
// Runs every benchmark and prints each one's throughput against the memcpy reference of its
// group measured in the same run; then runs the side-by-side tables, where our calls and the
// peers' run interleaved (compare.hpp). Says first which core it runs on and which peers
// (with their versions) are built in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compare.hpp"
#include "ratio.hpp"

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            rates_[run.benchmark_name()] = it->second.value;
            times_[run.benchmark_name()] =
                run.iterations ? 1e3 * run.real_accumulated_time / static_cast<double>(run.iterations) : 0;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %10s %12s %10s  %s\n", "benchmark", "ms", "MB/s", "ratio", "reference");
        for (const auto& [name, rate] : rates_) {
            const std::string ref = qimg::bench::reference_of(name);
            auto r = rates_.find(ref);
            const double ms = times_[name];
            if (ref.empty() || r == rates_.end() || name == ref) {
                std::printf("%-44s %10.2f %12.1f %10s\n", name.c_str(), ms, rate / 1e6, "-");
            } else {
                std::printf("%-44s %10.2f %12.1f %9.1f%%  %s\n", name.c_str(), ms, rate / 1e6,
                            100.0 * rate / r->second, ref.c_str());
            }
        }
    }

private:
    std::map<std::string, double> rates_;
    std::map<std::string, double> times_;  // real milliseconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    // --tables=TEXT runs only the side-by-side tables whose name holds TEXT; --tables-only
    // skips Google Benchmark's own benchmarks.
    std::string tableFilter;
    bool tablesOnly = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--tables=", 0) == 0) {
            tableFilter = a.substr(9);
        } else if (a == "--tables-only") {
            tablesOnly = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    qimg::bench::pin_to_one_core();
    std::printf("peers: %s\n", QIMG_BENCH_PEERS);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!tablesOnly) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    qimg::bench::run_tables(tableFilter);
    benchmark::Shutdown();
    return 0;
}
