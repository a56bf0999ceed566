// SPDX-License-Identifier: Apache-2.0
//
// The document-cleanup pipeline behind `qimg clean`: a list of CleanSteps run in their order
// on each page, each switched on or off from the command line, stopping at the first step
// that fails. What every step found goes into the outcome, step by step, for the report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/registry.hpp"

namespace qimgtool {

// The resolution a page is cleaned at when its file records none and no --dpi was given.
inline constexpr int kAssumedDpi = 300;

class CleanPipeline {
public:
    // The steps are sorted by their order(); they must outlive the pipeline.
    explicit CleanPipeline(std::vector<CleanStep*> steps);

    // --NAME / --no-NAME for every step and the step's own --NAME-... options.
    void add_options(CLI::App& app);
    // After parsing.
    std::string check_options() const;
    std::string nothing_to_do() const;
    bool enabled(size_t step) const { return enabled_[step]; }
    size_t size() const { return steps_.size(); }
    // Whether the step of that name is on.
    bool enabled(const std::string& name) const {
        for (size_t i = 0; i < steps_.size(); ++i)
            if (name == steps_[i]->name()) return enabled_[i];
        return false;
    }

    // Runs the enabled steps; outcome.found["steps"] lists each with what it found.
    StepOutcome run(Image& image) const;

private:
    std::vector<CleanStep*> steps_;
    std::unique_ptr<bool[]> enabled_;  // stable addresses for the parser's flags
};

}  // namespace qimgtool
