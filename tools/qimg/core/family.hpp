// SPDX-License-Identifier: Apache-2.0
//
// A cleanup family offered both as a subcommand and as a step of qimg clean, from one
// settings type that knows its options and how to run:
//
//   struct HoleSettings {
//       static constexpr const char* kName = "holes";
//       static constexpr const char* kCommandSummary = "Remove binder hole punches ...";
//       static constexpr const char* kStepSummary = "Remove hole punches";
//       static constexpr int kOrder = 10;
//       static constexpr bool kOnByDefault = true;
//       void add_options(CLI::App& app, const std::string& prefix);  // "" or "holes-"
//       std::string check(const std::string& prefix) const;          // "" when fine
//       StepOutcome run(Image& image) const;
//   };
//   using Holes = FamilyCommand<HoleSettings>;
//   using HolesStep = FamilyStep<HoleSettings>;
//   QIMG_REGISTER_OPERATION(Holes)
//   QIMG_REGISTER_CLEAN_STEP(HolesStep)
#pragma once

#include <string>

#include "core/registry.hpp"

namespace qimgtool {

template <class Settings>
class FamilyCommand : public Operation {
public:
    const char* name() const override { return Settings::kName; }
    const char* summary() const override { return Settings::kCommandSummary; }
    void add_options(CLI::App& app) override { settings_.add_options(app, ""); }
    std::string check_options() const override { return settings_.check(""); }
    StepOutcome run(Image& image) const override { return settings_.run(image); }

private:
    Settings settings_;
};

template <class Settings>
class FamilyStep : public CleanStep {
public:
    const char* name() const override { return Settings::kName; }
    const char* summary() const override { return Settings::kStepSummary; }
    int order() const override { return Settings::kOrder; }
    bool on_by_default() const override { return Settings::kOnByDefault; }
    void add_options(CLI::App& clean, const std::string& prefix) override {
        prefix_ = prefix;
        settings_.add_options(clean, prefix);
    }
    std::string check_options() const override { return settings_.check(prefix_); }
    StepOutcome run(Image& image) const override { return settings_.run(image); }

private:
    Settings settings_;
    std::string prefix_;
};

}  // namespace qimgtool
