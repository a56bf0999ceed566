// SPDX-License-Identifier: Apache-2.0
//
// qimg clean: the document-cleanup pipeline over every CleanStep in the registry. A step
// that fails fails the page (no output is written for it); with no step to run, clean says
// so and does nothing.
#include "core/pipeline.hpp"

namespace qimgtool {
namespace {

class Clean : public Operation {
public:
    const char* name() const override { return "clean"; }
    const char* summary() const override {
        return "Clean scanned pages (gray and colour made 1 bit first): run the cleanup steps in order";
    }
    // Called from main, after every file's registrations have run.
    void add_options(CLI::App& app) override {
        steps_ = make_clean_steps();
        std::vector<CleanStep*> steps;
        for (auto& step : steps_) steps.push_back(step.get());
        pipeline_ = std::make_unique<CleanPipeline>(std::move(steps));
        pipeline_->add_options(app);
    }
    std::string check_options() const override { return pipeline_->check_options(); }
    std::string nothing_to_do() const override { return pipeline_->nothing_to_do(); }
    // With binarize on, every page comes out 1-bit.
    bool writes_one_bit() const override { return pipeline_->enabled("binarize"); }
    StepOutcome run(Image& image) const override { return pipeline_->run(image); }

private:
    std::vector<std::unique_ptr<CleanStep>> steps_;  // this command's own, configured by its options
    std::unique_ptr<CleanPipeline> pipeline_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Clean;
QIMG_REGISTER_OPERATION(Clean)
