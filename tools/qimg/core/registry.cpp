// SPDX-License-Identifier: Apache-2.0
#include "core/registry.hpp"

#include <algorithm>
#include <cstring>

#include "core/result_names.hpp"

namespace qimgtool {
namespace {

// Function-local, so that registrations from other files' static initialisers find them.
std::vector<OperationFactory>& operations() {
    static std::vector<OperationFactory> all;
    return all;
}

std::vector<CleanStepFactory>& steps() {
    static std::vector<CleanStepFactory> all;
    return all;
}

// Answers 0 when the file gave no resolution, whatever the record holds, so a conversion never
// rests on a figure the file did not supply.
int resolution(const Image& image, Axis axis) {
    if (!image.facts.resolutionGiven) return 0;
    return axis == Axis::Horizontal ? image.record().XResolution : image.record().YResolution;
}

// The hint goes on after any failed conversion of an image without a given resolution; with one
// given, the error passes through unchanged.
std::string with_hint(std::string error, const Image& image) {
    if (!image.facts.resolutionGiven) error += " (the file gives none; pass --dpi)";
    return error;
}

}  // namespace

StepOutcome failed_call(const char* function, int code) {
    StepOutcome outcome;
    // In words for people; the call and its code go with it for a bug report.
    outcome.error = result_meaning(code) + " [" + function + ": " + result_name(code) + " (" +
                    std::to_string(code) + ")]";
    outcome.found["function"] = function;
    outcome.found["result"] = result_name(code);
    outcome.found["code"] = code;
    return outcome;
}

StepOutcome failed_step(std::string reason) {
    StepOutcome outcome;
    outcome.error = std::move(reason);
    return outcome;
}

void add_operation(OperationFactory make) { operations().push_back(make); }

void add_clean_step(CleanStepFactory make) { steps().push_back(make); }

std::vector<std::unique_ptr<Operation>> make_operations() {
    std::vector<std::unique_ptr<Operation>> out;
    for (OperationFactory make : operations()) out.push_back(make());
    // Registration runs in static initialisers, whose order across source files the language
    // leaves open, so sorting by name gives the list a fixed order.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a->name(), b->name()) < 0; });
    return out;
}

std::vector<std::unique_ptr<CleanStep>> make_clean_steps() {
    std::vector<std::unique_ptr<CleanStep>> out;
    for (CleanStepFactory make : steps()) out.push_back(make());
    // Steps with equal order() keep the order in which they registered, which across source files
    // is not fixed; steps that depend on one another need different numbers.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->order() < b->order(); });
    return out;
}

std::unique_ptr<Operation> make_operation(const std::string& name) {
    // The name is known only to an instance, so each factory is run until one matches and the
    // misses are destroyed at once. If two share a name, the first registered wins.
    for (OperationFactory make : operations()) {
        std::unique_ptr<Operation> operation = make();
        if (name == operation->name()) return operation;
    }
    return nullptr;
}

CLI::Option* add_size_option(CLI::App& app, const std::string& name, Length& target,
                             const std::string& help) {
    // The callback keeps a reference to target, which must therefore outlive the parsing, but its
    // own copy of name. It runs when the option is parsed, and a text that does not parse throws
    // before target is touched.
    auto* option = app.add_option_function<std::string>(
        name,
        [&target, name](const std::string& text) {
            std::string error;
            auto length = parse_length(text, &error);
            if (!length) throw CLI::ValidationError(name, error);
            target = *length;
        },
        help + " (px, in or mm)");
    option->type_name("SIZE");
    // The default shown is the value target holds now, so the caller must set it before adding the
    // option.
    option->default_str(format_length(target));
    return option;
}

std::optional<int> to_pixels(const Length& length, const Image& image, Axis axis,
                             std::string* error, Rounding rounding) {
    auto pixels = length_to_pixels(length, resolution(image, axis), error, rounding);
    // The caller may pass a null error; the text is extended only when there is somewhere to put
    // it.
    if (!pixels && error) *error = with_hint(*error, image);
    return pixels;
}

std::optional<int> to_mils(const Length& length, const Image& image, Axis axis,
                           std::string* error) {
    auto mils = length_to_mils(length, resolution(image, axis), error);
    if (!mils && error) *error = with_hint(*error, image);
    return mils;
}

}  // namespace qimgtool
