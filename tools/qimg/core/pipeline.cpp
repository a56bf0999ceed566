// SPDX-License-Identifier: Apache-2.0
#include "core/pipeline.hpp"

#include <algorithm>

namespace qimgtool {

// Runs the cleanup steps over a page and merges their outcomes into one. The constructor sorts the
// steps and takes their defaults; add_options then ties the parser's flags to the same switches,
// so parsing must come before check_options, nothing_to_do and run. Steps and switches are matched
// by index alone, so neither may be reordered by itself. During run, AssumedResolution lends a
// resolution to a page that has none.
CleanPipeline::CleanPipeline(std::vector<CleanStep*> steps)
    : steps_(std::move(steps)), enabled_(new bool[steps_.size() + 1]) {
    // Stable, so steps of equal order keep the sequence they were passed in.
    std::stable_sort(steps_.begin(), steps_.end(),
                     [](const CleanStep* a, const CleanStep* b) { return a->order() < b->order(); });
    // Filled after the sort, so that switch i belongs to step i.
    for (size_t i = 0; i < steps_.size(); ++i) enabled_[i] = steps_[i]->on_by_default();
}

void CleanPipeline::add_options(CLI::App& app) {
    std::string list;
    for (size_t i = 0; i < steps_.size(); ++i) {
        CleanStep* step = steps_[i];
        const std::string n = step->name();
        // The parser writes straight into enabled_[i], so the pipeline must still exist when the
        // arguments are parsed. The "!" makes the --no- form store false.
        app.add_flag("--" + n + ",!--no-" + n, enabled_[i],
                     std::string(step->summary()) +
                         (step->on_by_default() ? " (on by default)" : " (off by default)"));
        step->add_options(app, n + "-");
        list += (list.empty() ? "" : ", ") + n;
    }
    app.footer(list.empty() ? "No cleanup steps are built in yet."
                            : "Steps, in the order they run: " + list + ".");
}

std::string CleanPipeline::check_options() const {
    for (size_t i = 0; i < steps_.size(); ++i) {
        // Bad options of a step that is switched off do not stop the run.
        if (!enabled_[i]) continue;
        if (std::string why = steps_[i]->check_options(); !why.empty())
            return std::string(steps_[i]->name()) + ": " + why;
    }
    return {};
}

std::string CleanPipeline::nothing_to_do() const {
    if (steps_.empty())
        return "no cleanup steps are built in yet, so there is nothing to clean; nothing was done";
    for (size_t i = 0; i < steps_.size(); ++i)
        if (enabled_[i]) return {};
    return "every cleanup step is switched off; nothing was done";
}

namespace {

// A page whose file records no resolution (and no --dpi was given) is cleaned as if scanned
// at kAssumedDpi, since the steps' sizes are given in inches; the file's own record is put
// back afterwards, so the output claims no resolution the input did not have.
class AssumedResolution {
public:
    explicit AssumedResolution(Image& image) : image_(image) {
        // With a recorded resolution or no picture, assumed_ stays false and the destructor
        // changes nothing.
        if (image.facts.resolutionGiven || image.empty()) return;
        assumed_ = true;
        savedX_ = image.bitmap()->XResolution;
        savedY_ = image.bitmap()->YResolution;
        image.bitmap()->XResolution = image.bitmap()->YResolution = kAssumedDpi;
        // Steps that look at this flag see the assumed value as a given one.
        image.facts.resolutionGiven = true;
    }
    ~AssumedResolution() {
        if (!assumed_) return;
        image_.facts.resolutionGiven = false;
        // A step may have left the image empty. The bitmap is fetched again here, not remembered,
        // so a replaced one gets the old values too.
        if (image_.empty()) return;
        image_.bitmap()->XResolution = savedX_;
        image_.bitmap()->YResolution = savedY_;
    }
    bool assumed() const { return assumed_; }

private:
    Image& image_;
    bool assumed_ = false;
    int savedX_ = 0, savedY_ = 0;
};

}  // namespace

StepOutcome CleanPipeline::run(Image& image) const {
    StepOutcome outcome;
    // Lives until run returns, so the file's own values come back on the early returns and on an
    // exception as well.
    const AssumedResolution resolution(image);
    if (resolution.assumed()) {
        outcome.found["assumed_dpi"] = kAssumedDpi;
        outcome.warnings.push_back("the file records no resolution; cleaned as " + std::to_string(kAssumedDpi) +
                                   " dpi (--dpi to change)");
        outcome.summary = "assumed " + std::to_string(kAssumedDpi) + " dpi";
    }
    outcome.found["steps"] = nlohmann::json::array();
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (!enabled_[i]) continue;
        const CleanStep* step = steps_[i];
        StepOutcome done = step->run(image);
        // Recorded before the error is looked at, so the report includes the step that failed.
        nlohmann::json entry = {{"step", step->name()}, {"changed", done.changed}, {"found", done.found}};
        if (!done.summary.empty()) entry["summary"] = done.summary;
        if (!done.error.empty()) entry["error"] = done.error;
        for (std::string& warning : done.warnings) outcome.warnings.push_back(step->name() + (": " + warning));
        outcome.found["steps"].push_back(std::move(entry));
        outcome.changed = outcome.changed || done.changed;
        if (!outcome.summary.empty()) outcome.summary += "; ";
        // Parts are joined by "; ", as in "assumed 300 dpi; NAME: nothing found". A step without a
        // summary of its own gets "changed" or "nothing found".
        outcome.summary += std::string(step->name()) + ": " +
                           (!done.summary.empty() ? done.summary
                                                  : done.changed ? "changed" : "nothing found");
        // Tested before dropPage, so a step that reports both counts as failed and the page is not
        // marked as dropped.
        if (!done.error.empty()) {
            outcome.error = std::string(step->name()) + ": " + done.error;
            return outcome;
        }
        if (done.dropPage) {
            outcome.dropPage = true;
            // Names the step that dropped the page; the steps after it do not run.
            outcome.found["dropped"] = step->name();
            return outcome;
        }
    }
    return outcome;
}

}  // namespace qimgtool
