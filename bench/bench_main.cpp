// SPDX-License-Identifier: Apache-2.0
//
// Runs every benchmark, then prints each one's throughput against the reference of its
// group (the memcpy of the same bytes, or a peer) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-52s %12s %10s  %s\n", "benchmark", "MB/s", "ratio", "reference");
        for (const auto& [name, rate] : rates_) {
            const std::string ref = qimg::bench::reference_of(name);
            auto r = rates_.find(ref);
            if (ref.empty() || r == rates_.end() || name == ref) {
                std::printf("%-52s %12.1f %10s\n", name.c_str(), rate / 1e6, "-");
            } else {
                std::printf("%-52s %12.1f %9.1f%%  %s\n", name.c_str(), rate / 1e6,
                            100.0 * rate / r->second, ref.c_str());
            }
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
