// SPDX-License-Identifier: Apache-2.0
#include "driver.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <qimg/qimg.h>

#include "core/image_io.hpp"
#include "core/page_selection.hpp"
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
    bool outputToStdout = false;       // -o -: standard output carries the one image
    std::vector<std::string> outputs;  // per input; empty when nothing is written
    std::optional<PagePattern> perPage; // -o with a page number field: one file per page
    std::string outputDirectory;       // set when -o names a directory
    std::string patternDirectory;      // the folder of an output pattern's files
    PageSelection pages;               // --pages, for names without a selection of their own
    WriteOptions write;
    std::string error;                 // a usage error: nothing is done
};

bool names_directory(const CommonOptions& options) {
    const std::string& o = options.output;
    if (o == "-") return false;
    std::error_code ec;
    return options.inputs.size() > 1 || (!o.empty() && o.back() == '/') || fs::is_directory(o, ec);
}

FileFormat output_format(const std::string& output, const Plan& plan) {
    return plan.write.format != FileFormat::Unknown ? plan.write.format : format_for_path(output);
}

ReadOptions read_options(const CommonOptions& options, const Plan& plan) {
    ReadOptions read;
    read.assumedDpi = options.dpi;
    read.maxImageBytes = plan.memoryBudget;
    read.pages = plan.pages;
    return read;
}

// The output file of page `number` (from 1) of input `index`.
std::string page_output(const Plan& plan, size_t index, int number) {
    return plan.perPage ? plan.perPage->name(number) : plan.outputs[index];
}

// The output settings, checked before any file is read: "" or the usage error.
std::string check_outputs(const Operation& operation, const CommonOptions& options, const Plan& plan) {
    for (size_t i = 0; i < plan.outputs.size(); ++i) {
        const std::string& input = options.inputs[i];
        // The input is looked at only where its pages decide: one file per page, a format of
        // one page, JPEG's depths. Every output of a pattern has the pattern's format.
        const FileFormat first = output_format(plan.perPage ? plan.perPage->name(1) : plan.outputs[i], plan);
        ImageReader reader;
        const bool readable = input != "-" && (plan.perPage || holds_one_page(first)) &&
                              reader.open(input, read_options(options, plan)).empty();
        // The outputs of this input: one, or one per page selected.
        std::vector<std::string> outputs;
        if (plan.perPage && readable)
            for (int p = 0; p < reader.pages(); ++p) outputs.push_back(page_output(plan, i, reader.page_number(p)));
        else
            outputs.push_back(plan.perPage ? plan.perPage->name(1) : plan.outputs[i]);
        for (const std::string& output : outputs) {
            // An output that is one of the inputs (by any name or link) would replace it.
            if (!options.inPlace && output != "-")
                for (const std::string& other : options.inputs) {
                    std::error_code ec;
                    const std::string path = split_input_name(other).path;
                    if (path != "-" && fs::equivalent(path, output, ec) && !ec)
                        return "'" + output + "' is the input '" + other +
                               "': give another output, or --in-place to replace it";
                }
            const FileFormat format = output_format(output, plan);
            if (format == FileFormat::Unknown)
                return "cannot tell the output format from '" + output +
                       "': name it .tif, .png, .jpg, .pnm or .dcm, or give --format";
            if (std::string why = check_output_settings(format, plan.write); !why.empty()) return why;
            // A format of one page takes a file of several only page by page; refused now
            // rather than after its work.
            if (!plan.perPage && holds_one_page(format) && readable && reader.pages() > 1)
                return "'" + input + "' has " + std::to_string(reader.pages()) + " pages and " +
                       format_label(format) + " holds one; write TIFF, or one file per page with -o NAME-%d" +
                       extension_for(format);
            if (format == FileFormat::Jpeg && operation.writes_one_bit())
                return std::string(operation.name()) +
                       " writes 1-bit pages, which JPEG cannot hold; write TIFF, PNG or PBM";
            if (readable)
                if (std::string why = check_input_for_output(reader, input, format); !why.empty()) return why;
        }
    }
    return {};
}

std::string output_name(const std::string& given, const Plan& plan) {
    const fs::path in(split_input_name(given).path);
    std::string extension;
    if (plan.write.format != FileFormat::Unknown)
        extension = extension_for(plan.write.format);
    else if (writable_format(format_for_path(in.string())))
        extension = in.extension().string();
    else
        extension = ".tif";
    return (fs::path(plan.outputDirectory) / (in.stem().string() + extension)).string();
}

Plan make_plan(const Operation& operation, const CommonOptions& options, long long memoryBudget) {
    Plan plan;
    plan.memoryBudget = memoryBudget;
    if (!options.format.empty()) {
        auto format = parse_format(options.format);
        if (!format || !writable_format(*format)) {
            plan.error = "unknown output format '" + options.format + "' (use tiff, png, jpeg or pnm)";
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
    plan.write.quality = options.quality;
    if (!options.pages.empty()) {
        auto pages = PageSelection::parse(options.pages, &plan.error);
        if (!pages) {
            plan.error = "--pages: " + plan.error;
            return plan;
        }
        plan.pages = *pages;
    }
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
    if (options.output == "-") {
        if (options.inputs.size() != 1) {
            plan.error = "-o - writes one image to standard output; give one input";
            return plan;
        }
        if (options.report == "-" || operation.report_to_stdout()) {
            plan.error = "-o - and a report on standard output cannot share it";
            return plan;
        }
        if (plan.write.format == FileFormat::Unknown) {
            auto format = format_for_path(split_input_name(options.inputs[0]).path);
            plan.write.format = writable_format(format) ? format : FileFormat::Tiff;
        }
        plan.outputToStdout = true;
    }
    if (options.output.find('%') != std::string::npos) {
        // A pattern: checked whole before any file is read.
        auto pattern = PagePattern::parse(options.output, &plan.error);
        if (!pattern) return plan;
        if (pattern->per_page()) {
            if (options.inputs.size() != 1) {
                plan.error = "the output pattern '" + options.output +
                             "' names the pages of one input; give one input, or -o DIR/ for several";
                return plan;
            }
            plan.perPage = std::move(pattern);
            plan.outputs.push_back(options.output);
            plan.patternDirectory = fs::path(plan.perPage->name(1)).parent_path().string();
        } else {
            plan.outputs.push_back(pattern->name(1));
        }
        plan.error = check_outputs(operation, options, plan);
        return plan;
    }
    if (!names_directory(options)) {
        plan.outputs.push_back(options.output);
        plan.error = check_outputs(operation, options, plan);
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
    plan.error = check_outputs(operation, options, plan);
    return plan;
}

// The output directory is made when the first output is about to be written, so that a
// batch whose files all fail leaves nothing behind.
class OutputDirectory {
public:
    explicit OutputDirectory(std::string path) : path_(std::move(path)) {}
    // "" once the directory stands, otherwise the reason (the same for every caller).
    std::string ensure() {
        std::call_once(once_, [&] {
            if (path_.empty()) return;
            std::error_code ec;
            fs::create_directories(path_, ec);
            if (ec || !fs::is_directory(path_))
                error_ = "cannot create the output directory " + path_ + ": " +
                         (ec ? ec.message() : std::string("not a directory"));
        });
        return error_;
    }

private:
    std::string path_, error_;
    std::once_flag once_;
};

struct FileResult {
    nlohmann::json entry;
    bool ok = false;
    // The file's lines for people, printed when every earlier file's are, so that a batch
    // prints in input order whatever the number of jobs.
    std::vector<std::pair<std::FILE*, std::string>> lines;
};

// Prints each file's lines once the files before it have printed theirs.
class OrderedPrinter {
public:
    OrderedPrinter(std::vector<FileResult>& results, ProgressBoard& board)
        : results_(results), ready_(results.size(), false), board_(board) {}
    void done(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_[index] = true;
        while (next_ < ready_.size() && ready_[next_]) {
            for (auto& [stream, line] : results_[next_].lines) board_.print(stream, line);
            results_[next_].lines.clear();
            ++next_;
        }
    }

private:
    std::vector<FileResult>& results_;
    std::vector<bool> ready_;
    ProgressBoard& board_;
    std::mutex mutex_;
    size_t next_ = 0;
};

// What the run of one file needs besides its index.
struct Batch {
    const Operation& operation;
    const CommonOptions& options;
    const Plan& plan;
    bool chatter;          // lines about outputs written ("a.tif -> out/a.tif")
    bool answers;          // lines with what the operation found
    std::FILE* lineStream; // where those lines go: stdout, unless it carries the image
    ProgressBoard& board;
    OutputDirectory& outputDirectory;
};

// A failed library call in words: the operation, what went wrong, the page's kind where it
// matters, and the call with its code at the end for a bug report.
}  // namespace

std::string failure_message(const Operation& operation, const StepOutcome& outcome, const Image& image) {
    std::string message = std::string(operation.name()) + ": " + outcome.error;
    if (outcome.found.is_object() && outcome.found.contains("code") && !image.empty()) {
        const int code = outcome.found["code"].get<int>();
        if (code == ERR_INVALID_BITS_PER_PIXEL || code == ERR_INVALID_PARAMETER ||
            code == ERR_SAMPLE_FORMAT || code == ERR_NOT_BLACK_WHITE ||
            code == ERR_SIGNED_DATA_NOT_SUPPORTED) {
            const size_t bracket = message.rfind(" [");
            const std::string kind = "; this page is " + describe_kind(image);
            message.insert(bracket == std::string::npos ? message.size() : bracket, kind);
        }
    }
    return message;
}

namespace {

// One file, start to end. Never throws; every failure lands in the entry.
FileResult run_file(const Batch& batch, size_t index, int worker) {
    const Operation& operation = batch.operation;
    const Plan& plan = batch.plan;
    ProgressBoard& board = batch.board;
    FileResult result;
    const std::string& input = batch.options.inputs[index];
    result.entry["input"] = input;
    auto fail = [&](const std::string& why) {
        result.entry["ok"] = false;
        result.entry["error"] = why;
        result.lines.emplace_back(stderr, "qimg: " + input + ": " + why);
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

    ImageReader reader;
    if (std::string why = reader.open(input, read_options(batch.options, plan)); !why.empty()) return fail(why);
    const int pages = reader.pages();
    const std::string output = plan.outputs.empty() ? std::string() : plan.outputs[index];
    const std::string shownOutput = plan.outputToStdout ? "standard output" : output;
    if (batch.options.dryRun) {
        // Every input is opened and its pages counted; nothing runs and nothing is written.
        std::string line = input + ": " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
        if (!output.empty()) {
            line += ", would be written to " + (plan.perPage ? page_output(plan, index, reader.page_number(0)) : shownOutput);
            if (plan.perPage && pages > 1)
                line += " .. " + page_output(plan, index, reader.page_number(pages - 1));
        }
        result.lines.emplace_back(batch.lineStream, line);
        result.entry["pages"] = pages;
        result.entry["dry_run"] = true;
        if (!output.empty()) result.entry["output"] = output;
        result.entry["ok"] = true;
        result.ok = true;
        return result;
    }
    // One writer, or one per page for an output pattern. Each is opened with the first page
    // it takes, so that a file that fails before leaves nothing; all are put in place at the
    // end, so that a file that fails on a later page leaves none of its pages.
    std::vector<std::unique_ptr<ImageWriter>> writers;
    std::vector<std::string> writtenNames;
    auto open_writer = [&](const std::string& name) -> std::string {
        if (!writers.empty() && !plan.perPage) return {};
        if (std::string why = batch.outputDirectory.ensure(); !why.empty()) return why;
        auto writer = std::make_unique<ImageWriter>();
        if (std::string why = writer->open(name, plan.write); !why.empty()) return name + ": " + why;
        writers.push_back(std::move(writer));
        writtenNames.push_back(name);
        return {};
    };

    // Page after page: read, run, add to the output; the output is put in place at the end.
    result.entry["pages"] = nlohmann::json::array();
    bool changed = false;
    int written = 0;      // pages added to the output
    std::string summary;  // of a file of one page, printed with its output
    for (int p = 0; p < pages; ++p) {
        board.page_started(worker, p, pages);
        const int number = reader.page_number(p);
        const std::string page = pages > 1 ? "page " + std::to_string(number) + ": " : "";
        if (stop_signal()) return fail("interrupted; no output written");
        Image image;
        if (std::string why = reader.read(p, image); !why.empty()) return fail(page + why);
        image.facts.source = input;
        lap("read");
        nlohmann::json entry = {{"page", number}, {"image", describe_image(image)}};
        StepOutcome outcome = operation.run(image);
        lap("run");
        for (const std::string& warning : outcome.warnings)
            board.print(stderr, "qimg: " + input + ": " + page + "warning: " + warning);
        entry["result"] = outcome.found;
        entry["changed"] = outcome.changed;
        result.entry["pages"].push_back(std::move(entry));
        changed = changed || outcome.changed;
        if (stop_signal()) return fail("interrupted; no output written");
        if (!outcome.error.empty()) return fail(page + failure_message(operation, outcome, image));
        if (outcome.dropPage) {
            result.entry["pages"].back()["dropped"] = true;
        } else if (!output.empty()) {
            const std::string name = page_output(plan, index, number);
            if (std::string why = open_writer(name); !why.empty()) return fail(why);
            if (plan.perPage) result.entry["pages"].back()["output"] = name;
            const std::string shown = plan.perPage ? name : shownOutput;
            if (std::string why = writers.back()->add(image); !why.empty()) return fail(shown + ": " + page + why);
            lap("write");
            ++written;
        }
        if (pages == 1) {
            summary = outcome.summary;
        } else if (batch.answers && !outcome.summary.empty()) {
            // The page's number and the file's pages, whatever was selected.
            result.lines.emplace_back(batch.lineStream, input + " page " + std::to_string(number) + "/" +
                                                            std::to_string(std::max(pages, image.facts.pages)) +
                                                            ": " + outcome.summary);
        }
    }
    // Every page left out: no file of no pages; whatever stands at the output is left alone.
    const bool allDropped = !output.empty() && written == 0;
    if (allDropped) {
        result.entry["all_pages_dropped"] = true;
    } else if (!output.empty()) {
        for (size_t w = 0; w < writers.size(); ++w)
            if (std::string why = writers[w]->commit(); !why.empty())
                return fail((plan.perPage ? writtenNames[w] : shownOutput) + ": " + why);
        lap("write");
        result.entry["output"] = output;
    }
    const bool show = output.empty() ? batch.answers && !summary.empty() : batch.chatter;
    if (show) {
        std::string line = input;
        if (allDropped)
            line += pages > 1 ? ": every page was dropped; nothing written" : ": page dropped; nothing written";
        else if (plan.perPage)
            line += " -> " + writtenNames.front() + (writtenNames.size() > 1 ? " .. " + writtenNames.back() : "");
        else if (!output.empty())
            line += " -> " + shownOutput;
        if (pages > 1 && !allDropped && written < pages)
            line += " (" + std::to_string(written) + " of " + std::to_string(pages) + " pages written)";
        else if (pages > 1)
            line += " (" + std::to_string(pages) + " pages)";
        if (!summary.empty()) line += ": " + summary;
        result.lines.emplace_back(batch.lineStream, line);
    }
    if (batch.options.verbose) {
        char times[160] = "";
        int used = 0;
        for (const char* phase : {"read", "run", "write"}) {
            const auto& ms = result.entry["milliseconds"];
            if (ms.contains(phase) && used < static_cast<int>(sizeof times))
                used += std::snprintf(times + used, sizeof times - static_cast<size_t>(used), ", %s %.1f ms",
                                      phase, ms[phase].get<double>());
        }
        result.lines.emplace_back(stderr, "qimg: " + input + ": " + std::to_string(pages) +
                                              (pages == 1 ? " page" : " pages") + times);
    }
    result.entry["changed"] = changed;
    result.entry["ok"] = true;
    result.ok = true;
    return result;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        int more = 0;
        unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c < 0x80) { ++p; continue; }
        if (c >= 0xC2 && c <= 0xDF) more = 1;
        else if (c >= 0xE0 && c <= 0xEF) { more = 2; if (c == 0xE0) low = 0xA0; if (c == 0xED) high = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { more = 3; if (c == 0xF0) low = 0x90; if (c == 0xF4) high = 0x8F; }
        else return false;
        if (end - p <= more) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= more; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += more + 1;
    }
    return true;
}

// File names are bytes; JSON text is UTF-8. A string of the report that is not valid UTF-8
// is written with every byte that is not part of a valid sequence as \xNN and every
// backslash as \\, and its object gets a member "<key>_escaped": true, so that a reader can
// recover the exact bytes. Valid strings are left exactly as they are.
std::string escape_bytes(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') { out += "\\\\"; ++i; continue; }
        // The longest prefix from i that is one valid sequence, if any.
        size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + length <= text.size() && valid_utf8(text.substr(i, length))) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

void make_utf8(nlohmann::json& value) {
    if (value.is_object()) {
        std::vector<std::string> escaped;
        for (auto& [key, member] : value.items()) {
            if (member.is_string() && !valid_utf8(member.get_ref<const std::string&>())) {
                member = escape_bytes(member.get_ref<const std::string&>());
                escaped.push_back(key);
            } else {
                make_utf8(member);
            }
        }
        for (const std::string& key : escaped) value[key + "_escaped"] = true;
    } else if (value.is_array()) {
        for (auto& element : value) {
            if (element.is_string() && !valid_utf8(element.get_ref<const std::string&>()))
                element = escape_bytes(element.get_ref<const std::string&>());
            else
                make_utf8(element);
        }
    }
}

std::string report_text(nlohmann::json report) {
    make_utf8(report);
    return report.dump(2) + "\n";
}

std::string write_report(const std::string& path, const nlohmann::json& report) {
    const std::string text = report_text(report);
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
    command.add_option("inputs", options.inputs,
                       "Image files (TIFF, PNG, JPEG, PNM, BMP or DICOM, told by their contents); "
                       "NAME[2-5] reads pages 2 to 5 of NAME (pages from 1; also [3] or [1,4-6]), "
                       "unless a file has the whole name")
        ->required()
        ->type_name("FILE");
    command.add_option("--pages", options.pages,
                       "Pages to read of every file whose name selects none, from 1: 3, 2-5 or 1,4-6")
        ->type_name("LIST");
    if (canWrite) {
        command.add_option("-o,--output", options.output,
                           "Output file, or directory (for several inputs, or ending in /), or a "
                           "pattern for one file per page: %d or %03d for the page number, %% for %")
            ->type_name("PATH");
        command.add_flag("--in-place", options.inPlace,
                         "Allow an output to replace its own input (otherwise refused)");
        command.add_option("--format", options.format,
                           "Output format (default: from the output name, or the input's)")
            ->type_name("FORMAT:{tiff,png,jpeg,pnm,dicom}");
        command.add_option("--compression", options.compression,
                           "TIFF: g4 (1-bit default), lzw (default otherwise), deflate or none; "
                           "PNG: deflate or none")
            ->type_name("NAME:{default,g4,lzw,deflate,none}");
        command.add_option("--quality", options.quality, "JPEG quality (default 90)")
            ->check(CLI::Range(1, 100));
    }
    command.add_flag("--dry-run", options.dryRun,
                     "Check the command line and read every input, say what would be written, "
                     "and write no image");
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
    command.add_flag("-v,--verbose", options.verbose,
                     "A line per file on stderr with its pages and the time of each phase");
    command.add_flag("-q,--quiet", options.quiet,
                     "No progress bar, no line per file written and no summary; the answers "
                     "of a command that writes no image still print");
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

// The cores this process may run on (its CPU affinity, as taskset sets it), at least one.
static size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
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
    const size_t files = options.inputs.size();
    size_t workers = options.jobs > 0 ? static_cast<size_t>(options.jobs) : usable_cores();
    workers = std::max<size_t>(1, std::min(workers, files));
    const auto maxMemory = parse_memory_size(options.maxMemory);
    if (!options.maxMemory.empty() && !maxMemory) {
        std::fprintf(stderr, "qimg %s: --max-memory: '%s' is not a size such as 512M or 2G\n", name.c_str(),
                     terminal_safe(options.maxMemory).c_str());
        return kExitUsage;
    }
    // The budget holds from the first look at an input on, the checks of the plan included.
    const long long budget = maxMemory ? *maxMemory : default_memory_budget(workers);
    Plan plan = make_plan(operation, options, budget);
    if (!plan.error.empty()) {
        std::fprintf(stderr, "qimg %s: %s\n", name.c_str(), terminal_safe(plan.error).c_str());
        return kExitUsage;
    }

    install_stop_handlers();
    // "--report -" puts the report on standard output, which then carries nothing else.
    const bool reportToStdout = options.report == "-" || operation.report_to_stdout();
    ProgressBoard board(static_cast<int>(files), static_cast<int>(workers),
                        !options.quiet && ::isatty(STDERR_FILENO));
    OutputDirectory outputDirectory(plan.outputDirectory.empty() ? plan.patternDirectory : plan.outputDirectory);
    // The answers of an operation that writes no image are its output, so --quiet keeps them.
    const Batch batch{operation, options, plan,
                      /*chatter=*/!options.quiet && !reportToStdout,
                      /*answers=*/!reportToStdout && (!options.quiet || (!operation.writes_output() &&
                                                                        operation.quiet_keeps_answers())),
                      plan.outputToStdout ? stderr : stdout, board, outputDirectory};

    std::vector<FileResult> results(files);
    OrderedPrinter printer(results, board);
    std::atomic<size_t> next{0};
    auto work = [&](int worker) {
        board.install(worker);
        for (size_t i = next++; i < files; i = next++) {
            board.file_started(worker);
            try {
                results[i] = run_file(batch, i, worker);
            } catch (const std::exception& e) {  // out of memory in the tool's own containers
                results[i].entry = {{"input", options.inputs[i]}, {"ok", false}, {"error", e.what()}};
                results[i].lines.emplace_back(stderr, "qimg: " + options.inputs[i] + ": " + e.what());
            }
            board.file_done(worker);
            printer.done(i);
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
    report["jobs"] = workers;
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
        std::fputs(report_text(report).c_str(), stdout);
        std::fflush(stdout);
    }
    if (!options.report.empty() && options.report != "-") {
        if (std::string why = write_report(options.report, report); !why.empty()) {
            std::fprintf(stderr, "qimg: %s: %s\n", terminal_safe(options.report).c_str(), terminal_safe(why).c_str());
            exitCode = kExitSomeFailed;
        }
    }
    // The batch's summary is about the run, not data: it goes to stderr beside the messages.
    if (batch.chatter && (files > 1 || failed)) {
        std::string where = plan.outputDirectory.empty() ? "" : "; output in " + plan.outputDirectory;
        std::fprintf(stderr, "%s: %zu file(s), %zu done, %zu failed%s\n", name.c_str(), files,
                     files - failed, failed, terminal_safe(where).c_str());
    }
    return exitCode;
}

}  // namespace qimgtool
