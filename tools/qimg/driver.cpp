// SPDX-License-Identifier: Apache-2.0
#include "driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/image_io.hpp"
#include "core/stop.hpp"
#include "describe.hpp"
#include "progress.hpp"

#ifndef QIMG_TOOL_VERSION
#define QIMG_TOOL_VERSION "unknown"
#endif

namespace qimgtool {
namespace fs = std::filesystem;
namespace {

struct Plan {
    long long memoryBudget = 0;        // the most bytes one file's image may take
    std::vector<std::string> outputs;  // per input; empty when nothing is written
    std::string outputDirectory;       // set when -o names a directory
    WriteOptions write;
    std::string error;                 // a usage error: nothing is done
    std::string outputError;           // the outputs cannot be written at all
};

bool names_directory(const CommonOptions& options) {
    const std::string& o = options.output;
    std::error_code ec;
    return options.inputs.size() > 1 || (!o.empty() && o.back() == '/') || fs::is_directory(o, ec);
}

std::string output_name(const std::string& input, const Plan& plan) {
    fs::path in(input);
    std::string extension;
    if (plan.write.format != FileFormat::Unknown)
        extension = extension_for(plan.write.format);
    else if (format_for_path(input) != FileFormat::Unknown)
        extension = in.extension().string();
    else
        extension = ".tif";
    return (fs::path(plan.outputDirectory) / (in.stem().string() + extension)).string();
}

Plan make_plan(const Operation& operation, const CommonOptions& options) {
    Plan plan;
    if (!options.format.empty()) {
        auto format = parse_format(options.format);
        if (!format) {
            plan.error = "unknown format '" + options.format + "' (use tiff or png)";
            return plan;
        }
        plan.write.format = *format;
    }
    auto compression = parse_compression(options.compression);
    if (!compression) {
        plan.error = "unknown compression '" + options.compression + "' (use g4, lzw, deflate or none)";
        return plan;
    }
    plan.write.compression = *compression;
    if (!operation.writes_output()) {
        if (!options.output.empty())
            plan.error = std::string(operation.name()) +
                         " changes nothing with these options, so there is nothing to write to " +
                         options.output;
        return plan;
    }
    if (options.output.empty()) {
        plan.error = std::string(operation.name()) + " writes images: give -o FILE or -o DIR/";
        return plan;
    }
    if (!names_directory(options)) {
        plan.outputs.push_back(options.output);
        return plan;
    }
    plan.outputDirectory = options.output;
    std::map<std::string, std::string> seen;
    for (const std::string& input : options.inputs) {
        std::string out = output_name(input, plan);
        auto [it, fresh] = seen.emplace(fs::path(out).lexically_normal().string(), input);
        if (!fresh) {
            plan.error = "'" + it->second + "' and '" + input + "' would both be written to " + out;
            return plan;
        }
        plan.outputs.push_back(out);
    }
    std::error_code ec;
    fs::create_directories(plan.outputDirectory, ec);
    if (ec || !fs::is_directory(plan.outputDirectory))
        plan.outputError = "cannot create the output directory " + plan.outputDirectory + ": " +
                           (ec ? ec.message() : std::string("not a directory"));
    return plan;
}

struct FileResult {
    nlohmann::json entry;
    bool ok = false;
};

// One file, start to end. Never throws; every failure lands in the entry.
FileResult run_file(const Operation& operation, const CommonOptions& options, const Plan& plan,
                    size_t index, bool printLines, ProgressBoard& board) {
    FileResult result;
    const std::string& input = options.inputs[index];
    result.entry["input"] = input;
    auto fail = [&](const std::string& why) {
        result.entry["ok"] = false;
        result.entry["error"] = why;
        board.print(stderr, "qimg: " + input + ": " + why);
        return result;
    };
    if (stop_signal()) {
        result.entry["ok"] = false;
        result.entry["error"] = "not processed: interrupted";
        return result;
    }

    // Wall-clock milliseconds of each phase over all pages, so that a batch can be audited.
    auto clock = std::chrono::steady_clock::now();
    auto lap = [&](const char* phase) {
        const auto now = std::chrono::steady_clock::now();
        auto& total = result.entry["milliseconds"][phase];
        total = (total.is_number() ? total.get<double>() : 0.0) +
                std::chrono::duration<double, std::milli>(now - clock).count();
        clock = now;
    };

    ReadOptions read;
    read.assumedDpi = options.dpi;
    read.maxImageBytes = plan.memoryBudget;
    ImageReader reader;
    if (std::string why = reader.open(input, read); !why.empty()) return fail(why);
    const int pages = reader.pages();
    const std::string output = plan.outputs.empty() ? std::string() : plan.outputs[index];
    if (!output.empty() && !plan.outputError.empty()) return fail(plan.outputError);
    ImageWriter writer;
    if (!output.empty())
        if (std::string why = writer.open(output, plan.write); !why.empty()) return fail(output + ": " + why);

    // Page after page: read, run, add to the output; the output is put in place at the end.
    result.entry["pages"] = nlohmann::json::array();
    bool changed = false;
    int written = 0;      // pages added to the output
    std::string summary;  // of a file of one page, printed with its output
    for (int p = 0; p < pages; ++p) {
        const std::string page = pages > 1 ? "page " + std::to_string(p + 1) + ": " : "";
        if (stop_signal()) return fail("interrupted; no output written");
        Image image;
        if (std::string why = reader.read(p, image); !why.empty()) return fail(page + why);
        image.facts.source = input;
        image.facts.page = p + 1;
        lap("read");
        nlohmann::json entry = {{"page", p + 1}, {"image", describe_image(image)}};
        StepOutcome outcome = operation.run(image);
        lap("run");
        for (const std::string& warning : outcome.warnings)
            board.print(stderr, "qimg: " + input + ": " + page + "warning: " + warning);
        entry["result"] = outcome.found;
        entry["changed"] = outcome.changed;
        result.entry["pages"].push_back(std::move(entry));
        changed = changed || outcome.changed;
        if (stop_signal()) return fail("interrupted; no output written");
        if (!outcome.error.empty()) return fail(page + operation.name() + ": " + outcome.error);
        if (outcome.dropPage) {
            result.entry["pages"].back()["dropped"] = true;
        } else if (!output.empty()) {
            if (std::string why = writer.add(image); !why.empty()) return fail(output + ": " + page + why);
            lap("write");
            ++written;
        }
        if (pages == 1) {
            summary = outcome.summary;
        } else if (printLines && !outcome.summary.empty()) {
            board.print(stdout, input + " page " + std::to_string(p + 1) + "/" +
                                    std::to_string(pages) + ": " + outcome.summary);
        }
    }
    // Every page left out: no file of no pages; whatever stands at the output is left alone.
    const bool allDropped = !output.empty() && written == 0;
    if (allDropped) {
        result.entry["all_pages_dropped"] = true;
    } else if (!output.empty()) {
        if (std::string why = writer.commit(); !why.empty()) return fail(output + ": " + why);
        lap("write");
        result.entry["output"] = output;
    }
    if (printLines && (!output.empty() || !summary.empty())) {
        std::string line = input;
        if (allDropped)
            line += pages > 1 ? ": every page was dropped; nothing written" : ": page dropped; nothing written";
        else if (!output.empty())
            line += " -> " + output;
        if (pages > 1 && !allDropped && written < pages)
            line += " (" + std::to_string(written) + " of " + std::to_string(pages) + " pages written)";
        else if (pages > 1)
            line += " (" + std::to_string(pages) + " pages)";
        if (!summary.empty()) line += ": " + summary;
        board.print(stdout, line);
    }
    result.entry["changed"] = changed;
    result.entry["ok"] = true;
    result.ok = true;
    return result;
}

std::string write_report(const std::string& path, const nlohmann::json& report) {
    const std::string text = report.dump(2) + "\n";
    return write_atomically(path, [&](int fd, const std::string&) -> std::string {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) return "cannot write the report";
            done += static_cast<size_t>(n);
        }
        return {};
    }, /*stoppable=*/false);  // an interrupted batch still gets its report
}

}  // namespace

void add_common_options(CLI::App& command, CommonOptions& options, bool canWrite) {
    command.add_option("inputs", options.inputs, "Image files (TIFF or PNG)")
        ->required()
        ->type_name("FILE");
    if (canWrite) {
        command.add_option("-o,--output", options.output,
                           "Output file, or directory (for several inputs, or ending in /)")
            ->type_name("PATH");
        command.add_option("--format", options.format,
                           "Output format: tiff or png (default: from the output name, or the input's)");
        command.add_option("--compression", options.compression,
                           "TIFF: g4 (1-bit default), lzw (default otherwise), deflate or none; "
                           "PNG: deflate or none")
            ->capture_default_str();
    }
    command.add_option("--report", options.report,
                       "Write a JSON report of every file to FILE (- for standard output)")
        ->type_name("FILE");
    command.add_option("-j,--jobs", options.jobs, "Files processed at once (default: the cores)")
        ->check(CLI::Range(0, 1024));
    command.add_option("--dpi", options.dpi,
                       "Resolution taken for files that record none (sizes in in or mm need one)")
        ->check(CLI::Range(1, 100000));
    command.add_option("--max-memory", options.maxMemory,
                       "Largest image one file may hold, e.g. 512M or 2G (default: the machine's "
                       "memory shared among the files processed at once, halved)")
        ->type_name("SIZE");
    command.add_flag("-q,--quiet", options.quiet, "No progress bar and no line per file");
}

std::optional<long long> parse_memory_size(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string unit = text.substr(used);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!unit.empty() && unit.back() == 'B') unit.pop_back();
    if (!unit.empty() && unit.back() == 'I') unit.pop_back();  // MiB, GiB
    double scale = 1;
    if (unit == "K") scale = 1024.0;
    else if (unit == "M") scale = 1024.0 * 1024;
    else if (unit == "G") scale = 1024.0 * 1024 * 1024;
    else if (unit == "T") scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty()) return std::nullopt;
    const double bytes = value * scale;
    if (!(bytes >= 1) || bytes > 9e18) return std::nullopt;
    return static_cast<long long>(bytes);
}

static long long default_memory_budget(size_t workers) {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    const long long total = pages > 0 && pageSize > 0 ? static_cast<long long>(pages) * pageSize : 4LL << 30;
    // Operations make working copies of a page; half of each worker's share is left for them.
    return std::max<long long>(256LL << 20, total / static_cast<long long>(2 * std::max<size_t>(1, workers)));
}

int run_operation(const Operation& operation, const CommonOptions& options) {
    const std::string name = operation.name();
    if (std::string why = operation.check_options(); !why.empty()) {
        std::fprintf(stderr, "qimg %s: %s\n", name.c_str(), why.c_str());
        return kExitUsage;
    }
    if (std::string why = operation.nothing_to_do(); !why.empty()) {
        std::fprintf(stderr, "qimg %s: %s\n", name.c_str(), why.c_str());
        return kExitNothingToDo;
    }
    Plan plan = make_plan(operation, options);
    if (!options.maxMemory.empty() && !parse_memory_size(options.maxMemory))
        plan.error = "--max-memory: '" + options.maxMemory + "' is not a size such as 512M or 2G";
    if (!plan.error.empty()) {
        std::fprintf(stderr, "qimg %s: %s\n", name.c_str(), terminal_safe(plan.error).c_str());
        return kExitUsage;
    }

    install_stop_handlers();
    const size_t files = options.inputs.size();
    // "--report -" puts the report on standard output, which then carries nothing else.
    const bool reportToStdout = options.report == "-" || operation.report_to_stdout();
    const bool printLines = !options.quiet && !reportToStdout;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    size_t workers = options.jobs > 0 ? static_cast<size_t>(options.jobs) : cores;
    workers = std::max<size_t>(1, std::min(workers, files));
    plan.memoryBudget = options.maxMemory.empty() ? default_memory_budget(workers)
                                                  : *parse_memory_size(options.maxMemory);
    ProgressBoard board(static_cast<int>(files), static_cast<int>(workers),
                        !options.quiet && ::isatty(STDERR_FILENO));

    std::vector<FileResult> results(files);
    std::atomic<size_t> next{0};
    auto work = [&](int worker) {
        board.install(worker);
        for (size_t i = next++; i < files; i = next++) {
            board.file_started(worker);
            try {
                results[i] = run_file(operation, options, plan, i, printLines, board);
            } catch (const std::exception& e) {  // out of memory in the tool's own containers
                results[i].entry = {{"input", options.inputs[i]}, {"ok", false}, {"error", e.what()}};
                board.print(stderr, "qimg: " + options.inputs[i] + ": " + e.what());
            }
            board.file_done(worker);
        }
        ProgressBoard::uninstall();
    };
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work, static_cast<int>(w));
    work(0);
    for (auto& t : threads) t.join();
    board.finish();

    size_t failed = 0;
    nlohmann::json report;
    report["tool"] = "qimg";
    report["version"] = QIMG_TOOL_VERSION;
    report["command"] = name;
    report["files"] = nlohmann::json::array();
    for (auto& r : results) {
        failed += r.ok ? 0 : 1;
        report["files"].push_back(std::move(r.entry));
    }
    report["summary"] = {{"files", files}, {"succeeded", files - failed}, {"failed", failed}};
    int exitCode = failed ? kExitSomeFailed : operation.exit_code(report);
    if (int signal = stop_signal()) {
        std::fprintf(stderr, "qimg %s: interrupted by signal %d; %zu of %zu file(s) done\n",
                     name.c_str(), signal, files - failed, files);
        exitCode = 128 + signal;
    }
    if (reportToStdout) {
        std::printf("%s\n", report.dump(2).c_str());
        std::fflush(stdout);
    }
    if (!options.report.empty() && options.report != "-") {
        if (std::string why = write_report(options.report, report); !why.empty()) {
            std::fprintf(stderr, "qimg: %s: %s\n", terminal_safe(options.report).c_str(), terminal_safe(why).c_str());
            exitCode = kExitSomeFailed;
        }
    }
    if (printLines && (files > 1 || failed)) {
        std::string where = plan.outputDirectory.empty() ? "" : "; output in " + plan.outputDirectory;
        std::printf("%s: %zu file(s), %zu done, %zu failed%s\n", name.c_str(), files, files - failed,
                    failed, where.c_str());
    }
    return exitCode;
}

}  // namespace qimgtool
