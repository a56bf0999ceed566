// SPDX-License-Identifier: Apache-2.0
#include "core/registry.hpp"

#include <algorithm>
#include <cstring>

#include "core/result_names.hpp"

namespace qimgtool {
namespace {

// Function-local, so that registrations from other files' static initialisers find them.
std::vector<std::unique_ptr<Operation>>& operations() {
    static std::vector<std::unique_ptr<Operation>> all;
    return all;
}

std::vector<std::unique_ptr<CleanStep>>& steps() {
    static std::vector<std::unique_ptr<CleanStep>> all;
    return all;
}

int resolution(const Image& image, Axis axis) {
    if (!image.facts.resolutionGiven) return 0;
    return axis == Axis::Horizontal ? image.record().XResolution : image.record().YResolution;
}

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

void add_operation(std::unique_ptr<Operation> operation) {
    operations().push_back(std::move(operation));
}

void add_clean_step(std::unique_ptr<CleanStep> step) { steps().push_back(std::move(step)); }

std::vector<Operation*> registered_operations() {
    std::vector<Operation*> out;
    for (auto& o : operations()) out.push_back(o.get());
    std::sort(out.begin(), out.end(),
              [](const Operation* a, const Operation* b) { return std::strcmp(a->name(), b->name()) < 0; });
    return out;
}

std::vector<CleanStep*> registered_clean_steps() {
    std::vector<CleanStep*> out;
    for (auto& s : steps()) out.push_back(s.get());
    std::stable_sort(out.begin(), out.end(),
                     [](const CleanStep* a, const CleanStep* b) { return a->order() < b->order(); });
    return out;
}

CLI::Option* add_size_option(CLI::App& app, const std::string& name, Length& target,
                             const std::string& help) {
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
    option->default_str(format_length(target));
    return option;
}

std::optional<int> to_pixels(const Length& length, const Image& image, Axis axis,
                             std::string* error, Rounding rounding) {
    auto pixels = length_to_pixels(length, resolution(image, axis), error, rounding);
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
