// SPDX-License-Identifier: Apache-2.0
//
// The subcommands and cleanup steps of the tool. Each lives in a file of its own under
// tools/qimg/commands/ and registers itself there; the build picks up a new file by itself.
// A subcommand alone is an Operation (commands/info.cpp is the shortest):
//
//   class Info : public Operation {
//   public:
//       const char* name() const override { return "info"; }
//       const char* summary() const override { return "Show size, depth, ... of each file"; }
//       bool can_write() const override { return false; }
//       void add_options(CLI::App&) override {}
//       StepOutcome run(Image& image) const override {
//           StepOutcome outcome;
//           outcome.summary = describe_image_line(image);
//           return outcome;
//       }
//   };
//   QIMG_REGISTER_OPERATION(Info)
//
// An Operation is a subcommand (`qimg lines ...`) that runs once on every input image; a
// CleanStep is one step of `qimg clean`, switched with --NAME / --no-NAME and configured with
// options that begin with NAME-. A family that offers both writes one settings type and
// registers FamilyCommand<Settings> and FamilyStep<Settings> (core/family.hpp, which shows
// the settings of commands/holes.cpp), so that both share their options and their run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "core/image.hpp"
#include "core/units.hpp"

namespace qimgtool {

// What one operation did to one image.
struct StepOutcome {
    std::string error;    // not empty: the operation failed, and this says why
    nlohmann::json found = nlohmann::json::object();  // what it found and did, for the report
    std::string summary;  // one short line for people ("3 hole punches removed")
    bool changed = false; // whether pixels changed
    bool dropPage = false; // the page is left out of the output (later steps do not run)
    std::vector<std::string> warnings;  // printed on standard error, the run goes on
};

// The outcome of a library call that answered `code` instead of SUCCESS.
StepOutcome failed_call(const char* function, int code);
// The outcome of a step that could not run, for the reason given.
StepOutcome failed_step(std::string reason);

class Operation {
public:
    virtual ~Operation() = default;
    virtual const char* name() const = 0;
    virtual const char* summary() const = 0;
    // Whether the subcommand offers -o (an output image) at all.
    virtual bool can_write() const { return true; }
    virtual void add_options(CLI::App& command) = 0;
    // After parsing: "" when the options fit together, otherwise the reason.
    virtual std::string check_options() const { return {}; }
    // After parsing: whether this run changes the image, so that an output is needed.
    virtual bool writes_output() const { return can_write(); }
    // After parsing: whether every page it writes is 1-bit (a threshold, a halftone, a mask),
    // so that an output format without 1-bit pages is refused before any work.
    virtual bool writes_one_bit() const { return false; }
    // After parsing: not empty when the run would do nothing at all, saying why.
    virtual std::string nothing_to_do() const { return {}; }
    // After parsing: whether the JSON report goes to standard output (as with --report -).
    virtual bool report_to_stdout() const { return false; }
    // Whether --quiet still prints the per-file answers of a run that writes no image (they
    // are its output); false where the exit status alone answers.
    virtual bool quiet_keeps_answers() const { return true; }
    // The exit status of a run in which every file succeeded, from the finished report; an
    // operation that answers a question per page (is it blank?) says so here.
    virtual int exit_code(const nlohmann::json& /*report*/) const { return 0; }
    virtual StepOutcome run(Image& image) const = 0;
    // Whether run_collecting can hand over the pixels it changed (the removal families).
    virtual bool collects_changes() const { return false; }
    // run, adding the pixels changed to `changes` (a region) when collects_changes().
    virtual StepOutcome run_collecting(Image& image, HRGN /*changes*/) const { return run(image); }
};

class CleanStep {
public:
    virtual ~CleanStep() = default;
    virtual const char* name() const = 0;
    virtual const char* summary() const = 0;
    // Place in the pipeline; lower runs first.
    virtual int order() const = 0;
    virtual bool on_by_default() const { return true; }
    // Options of the step, each named prefix + its own name (prefix is "NAME-").
    virtual void add_options(CLI::App& clean, const std::string& prefix) = 0;
    virtual std::string check_options() const { return {}; }
    virtual StepOutcome run(Image& image) const = 0;
};

// Registration keeps a way to make each kind, so that every run of the command line (and
// every call from another program) configures instances of its own, and runs on several
// threads at once share no settings.
using OperationFactory = std::unique_ptr<Operation> (*)();
using CleanStepFactory = std::unique_ptr<CleanStep> (*)();
void add_operation(OperationFactory make);
void add_clean_step(CleanStepFactory make);
// New instances of every operation, sorted by name, and of every step, in pipeline order.
std::vector<std::unique_ptr<Operation>> make_operations();
std::vector<std::unique_ptr<CleanStep>> make_clean_steps();
// A new instance of the operation called `name`, or null.
std::unique_ptr<Operation> make_operation(const std::string& name);

#define QIMG_REGISTER_OPERATION(Type)                                                    \
    namespace {                                                                          \
    const bool qimg_registered_##Type = (::qimgtool::add_operation(                      \
        []() -> std::unique_ptr<::qimgtool::Operation> { return std::make_unique<Type>(); }), true); \
    }
#define QIMG_REGISTER_CLEAN_STEP(Type)                                                   \
    namespace {                                                                          \
    const bool qimg_registered_##Type = (::qimgtool::add_clean_step(                     \
        []() -> std::unique_ptr<::qimgtool::CleanStep> { return std::make_unique<Type>(); }), true); \
    }

// ---- Helpers for option files ------------------------------------------------------------

// A size option ("1in", "3px", "2mm"): checked when parsed, kept as a Length, turned into
// pixels for each image by to_pixels.
CLI::Option* add_size_option(CLI::App& app, const std::string& name, Length& target,
                             const std::string& help);

enum class Axis { Horizontal, Vertical };

// A size in pixels of this image, along one axis (its XResolution or YResolution); a size in
// inches or millimetres on an image whose file gave no resolution fails, saying so.
std::optional<int> to_pixels(const Length& length, const Image& image, Axis axis,
                             std::string* error, Rounding rounding = Rounding::Nearest);
// A size in thousandths of an inch, as the library's options records take sizes.
std::optional<int> to_mils(const Length& length, const Image& image, Axis axis,
                           std::string* error);

}  // namespace qimgtool
