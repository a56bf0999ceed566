// SPDX-License-Identifier: Apache-2.0
//
// qimg clean: the document-cleanup pipeline. Its steps are the CleanSteps in the registry,
// run in their order on each page; each is switched with --NAME / --no-NAME and configured
// with its --NAME-... options. A step that fails fails the page (no output is written), and
// the report lists what every step found and did. With no step to run, clean says so and
// does nothing.
#include <map>

#include "registry.hpp"

namespace qimgtool {
namespace {

class Clean : public Operation {
public:
    const char* name() const override { return "clean"; }
    const char* summary() const override {
        return "Clean scanned 1-bit pages: run the cleanup steps in order";
    }
    void add_options(CLI::App& app) override {
        std::string list;
        for (CleanStep* step : registered_clean_steps()) {
            const std::string n = step->name();
            enabled_[step] = step->on_by_default();
            app.add_flag("--" + n + ",!--no-" + n, enabled_[step],
                         std::string(step->summary()) +
                             (step->on_by_default() ? " (on by default)" : " (off by default)"));
            step->add_options(app, n + "-");
            list += (list.empty() ? "" : ", ") + n;
        }
        app.footer(list.empty() ? "No cleanup steps are built in yet."
                                : "Steps, in the order they run: " + list + ".");
    }
    std::string check_options() const override {
        for (const auto& [step, on] : enabled_) {
            if (!on) continue;
            if (std::string why = step->check_options(); !why.empty())
                return std::string(step->name()) + ": " + why;
        }
        return {};
    }
    std::string nothing_to_do() const override {
        if (enabled_.empty())
            return "no cleanup steps are built in yet, so there is nothing to clean; "
                   "nothing was done";
        for (const auto& [step, on] : enabled_)
            if (on) return {};
        return "every cleanup step is switched off; nothing was done";
    }

    StepOutcome run(Image& image) const override {
        StepOutcome outcome;
        outcome.found["steps"] = nlohmann::json::array();
        for (CleanStep* step : registered_clean_steps()) {
            if (!enabled_.at(step)) continue;
            StepOutcome done = step->run(image);
            nlohmann::json entry = {{"step", step->name()}, {"changed", done.changed},
                                    {"found", done.found}};
            if (!done.summary.empty()) entry["summary"] = done.summary;
            if (!done.error.empty()) entry["error"] = done.error;
            outcome.found["steps"].push_back(entry);
            outcome.changed = outcome.changed || done.changed;
            if (!outcome.summary.empty()) outcome.summary += "; ";
            outcome.summary += std::string(step->name()) + ": " +
                               (done.summary.empty() ? (done.changed ? "changed" : "nothing found")
                                                     : done.summary);
            if (!done.error.empty()) {
                outcome.error = std::string(step->name()) + ": " + done.error;
                return outcome;
            }
        }
        return outcome;
    }

private:
    std::map<CleanStep*, bool> enabled_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Clean;
QIMG_REGISTER_OPERATION(Clean)
