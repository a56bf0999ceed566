// SPDX-License-Identifier: Apache-2.0
//
// Runs a subcommand over its inputs: reads each file page by page, hands every page to the
// operation, writes the output atomically (all pages, or nothing when one fails), and keeps
// going when a file fails. Files run on --jobs
// threads; the report lists them in the order given. SIGINT or SIGTERM stops the batch
// cleanly: the running files fail without output, the rest are not started, and the report
// is still written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/registry.hpp"

namespace qimgtool {

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;  // at least one file failed; the others were done
constexpr int kExitUsage = 2;       // the command line is wrong; nothing was done
constexpr int kExitNothingToDo = 3; // the command would change nothing; nothing was done
constexpr int kExitNotBlank = 4;    // qimg blank: every file was judged, some page is not blank
// 128 + the signal's number: stopped by SIGINT or SIGTERM; finished outputs are complete,
// the others were not written.

struct CommonOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::string report;
    std::string format;
    std::string compression = "default";
    int quality = 0;        // --quality for JPEG output; 0: not given
    std::string pages;      // --pages as given; empty: every page
    int jobs = 0;
    int dpi = 0;
    std::string maxMemory;  // --max-memory as given; empty: from the machine's memory
    bool quiet = false;
    bool verbose = false;   // a line per file on stderr with its pages and the time of each phase
    bool inPlace = false;   // an output may replace its own input
    bool dryRun = false;    // read and check every input, say what would be written, write nothing
};

// "512M", "2G", "1.5GiB", "1000000" as bytes; nullopt when it is not a size.
std::optional<long long> parse_memory_size(const std::string& text);

void add_common_options(CLI::App& command, CommonOptions& options, bool canWrite);

// The message of an operation that failed on `image`: the operation's name, the reason and,
// for a page of a kind the library refused, what kind of page it is.
std::string failure_message(const Operation& operation, const StepOutcome& outcome, const Image& image);

// Runs `operation` (already configured by parsing) on every input.
int run_operation(const Operation& operation, const CommonOptions& options);

}  // namespace qimgtool
