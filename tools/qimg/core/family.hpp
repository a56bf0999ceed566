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
//       static constexpr bool kHasChanges = true;  // run() can collect what it changed
//       void add_options(CLI::App& app, const std::string& prefix);  // "" or "holes-"
//       std::string check(const std::string& prefix) const;          // "" when fine
//       // With `changes` (not null), the pixels changed are added to that region.
//       StepOutcome run(Image& image, HRGN changes) const;
//       bool writes_output() const;  // optional: false when this run only measures
//   };
//   using Holes = FamilyCommand<HoleSettings>;
//   using HolesStep = FamilyStep<HoleSettings>;
//   QIMG_REGISTER_OPERATION(Holes)
//   QIMG_REGISTER_CLEAN_STEP(HolesStep)
//
// A subcommand whose settings can collect their changes offers --changes FILE: the pixels
// changed, black on white, as an image of the page's size.
#pragma once

#include <new>
#include <string>

#include "core/registry.hpp"
#include "core/removal.hpp"

namespace qimgtool {

template <class Settings>
class FamilyCommand : public Operation {
public:
    const char* name() const override { return Settings::kName; }
    const char* summary() const override { return Settings::kCommandSummary; }
    void add_options(CLI::App& app) override {
        settings_.add_options(app, "");
        if constexpr (Settings::kHasChanges) {
            inputs_ = app.get_option("inputs");
            app.add_option("--changes", changes_,
                           "Write the changed pixels to FILE, black on white (one input of one page)")
                ->type_name("FILE");
        }
    }
    std::string check_options() const override {
        if (std::string why = settings_.check(""); !why.empty()) return why;
        if (!changes_.empty() && inputs_ && inputs_->results().size() > 1)
            return "--changes writes one file: give one input";
        return {};
    }
    // Settings that can run without changing the image (a measuring mode) say so.
    bool writes_output() const override {
        if constexpr (requires(const Settings& s) { s.writes_output(); })
            return settings_.writes_output();
        else
            return can_write();
    }
    bool collects_changes() const override { return Settings::kHasChanges; }
    StepOutcome run_collecting(Image& image, HRGN changes) const override {
        if constexpr (Settings::kHasChanges) return settings_.run(image, changes);
        else return run(image);
    }
    // Settings whose pages always come out 1-bit say so with kWritesOneBit.
    bool writes_one_bit() const override {
        if constexpr (requires { Settings::kWritesOneBit; })
            return Settings::kWritesOneBit;
        else
            return false;
    }
    StepOutcome run(Image& image) const override {
        if (changes_.empty()) return settings_.run(image, nullptr);
        if (image.facts.pages > 1) return failed_step("--changes writes one page: give a file of one page");
        RegionHandle changes(CreateRectRgn(0, 0, 0, 0));
        if (!changes.get()) throw std::bad_alloc();
        StepOutcome outcome = settings_.run(image, changes.get());
        if (!outcome.error.empty()) return outcome;
        if (std::string why = write_changes_image(changes_, image, changes.get()); !why.empty())
            return failed_step("--changes: " + why);
        outcome.found["changes"] = changes_;
        return outcome;
    }

private:
    Settings settings_;
    std::string changes_;
    CLI::Option* inputs_ = nullptr;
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
    StepOutcome run(Image& image) const override { return settings_.run(image, nullptr); }

private:
    Settings settings_;
    std::string prefix_;
};

}  // namespace qimgtool
