// SPDX-License-Identifier: Apache-2.0
//
// qimg blank: tells for every page whether it is blank, and how sure that is; writes no
// image. Exit status 0 when every page of every file is blank, 4 when some page is not
// blank, 1 when a file fails (which wins over 4). --json puts the report on standard output.
//
// The `drop-blank` step of qimg clean (off by default) judges each page the same way, after
// the cleanup steps and before trim: a blank page is reported and left out of the output.
#include <qimg/page.h>

#include <cstdio>

#include "core/family.hpp"
#include "driver.hpp"

namespace qimgtool {
namespace {

std::string percent_text(int hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d%%", hundredths / 100, hundredths % 100);
    return text;
}

struct BlankSettings {
    std::vector<Length> margins;  // left, top, right, bottom; empty: the library's own
    bool threshold128 = false;
    bool despeckle = false;
    bool removeLines = false;
    bool trim = false;
    bool graded = false;

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option_function<std::string>(
               "--" + prefix + "margins",
               [this, name = "--" + prefix + "margins"](const std::string& text) {
                   std::vector<Length> parsed;
                   size_t start = 0;
                   while (true) {
                       const size_t comma = text.find(',', start);
                       std::string error;
                       auto length = parse_length(text.substr(start, comma - start), &error);
                       if (!length) throw CLI::ValidationError(name, error);
                       parsed.push_back(*length);
                       if (comma == std::string::npos) break;
                       start = comma + 1;
                   }
                   if (parsed.size() != 4)
                       throw CLI::ValidationError(name, "give four sizes: LEFT,TOP,RIGHT,BOTTOM");
                   margins = std::move(parsed);
               },
               "Margins left out of the judgment, LEFT,TOP,RIGHT,BOTTOM (px, in or mm; default: "
               "1/6.5 of the width at the sides, 1/11 of the height at top and bottom)")
            ->type_name("L,T,R,B");
        app.add_flag("--" + prefix + "threshold-128", threshold128,
                     "Gray and colour pages: dark below 128 instead of 190");
        auto* speckles = app.add_flag("--" + prefix + "despeckle", despeckle,
                                      "Despeckle the page before judging it (graded accuracy)");
        app.add_flag("--" + prefix + "remove-lines", removeLines, "Remove horizontal rules before judging");
        app.add_flag("--" + prefix + "trim", trim, "Trim the page to its content before the last judgment");
        app.add_flag("--" + prefix + "graded", graded,
                     "Grade the accuracy by the ink left instead of answering certain")
            ->excludes(speckles);
    }
    std::string check(const std::string&) const { return {}; }

    unsigned flags() const {
        unsigned f = graded ? 2u : despeckle ? BLANKPAGE_DESPECKLE : 0u;
        if (threshold128) f |= BLANKPAGE_THRESHOLD_128;
        if (removeLines) f |= BLANKPAGE_REMOVE_LINES;
        if (trim) f |= BLANKPAGE_TRIM;
        if (!margins.empty()) f |= BLANKPAGE_USE_MARGINS;
        return f;
    }

    // found: blank, accuracy (percent), margins (pixels); summary "blank (accuracy 99.75%)".
    StepOutcome judge(Image& image) const {
        BlankPageMargins m{};
        if (!margins.empty()) {
            std::string error;
            auto left = to_pixels(margins[0], image, Axis::Horizontal, &error);
            auto top = left ? to_pixels(margins[1], image, Axis::Vertical, &error) : std::nullopt;
            auto right = top ? to_pixels(margins[2], image, Axis::Horizontal, &error) : std::nullopt;
            auto bottom = right ? to_pixels(margins[3], image, Axis::Vertical, &error) : std::nullopt;
            if (!bottom) return failed_step(error);
            m = {*top, *bottom, *left, *right};
        }
        int isBlank = 0, accuracy = 0;
        if (int rc = Q_BlankPageDetectorBitmap(image.bitmap(), &isBlank, &accuracy, &m, flags()); rc != SUCCESS)
            return failed_call("Q_BlankPageDetectorBitmap", rc);
        StepOutcome outcome;
        outcome.found["blank"] = isBlank != 0;
        outcome.found["accuracy"] = accuracy / 100.0;
        outcome.found["margins"] = {{"left", m.Left}, {"top", m.Top}, {"right", m.Right}, {"bottom", m.Bottom}};
        outcome.summary = std::string(isBlank ? "blank" : "not blank") + " (accuracy " + percent_text(accuracy) + ")";
        return outcome;
    }
};

class BlankCommand : public Operation {
public:
    const char* name() const override { return "blank"; }
    const char* summary() const override {
        return "Tell whether pages are blank, with the accuracy (exit 0 all blank, 4 some not blank)";
    }
    bool can_write() const override { return false; }
    void add_options(CLI::App& app) override {
        settings_.add_options(app, "");
        app.add_flag("--json", json_, "Print the results as JSON on standard output (as --report -)");
    }
    bool report_to_stdout() const override { return json_; }
    // The exit status is the answer; with --quiet a script wants nothing else.
    bool quiet_keeps_answers() const override { return false; }
    int exit_code(const nlohmann::json& report) const override {
        for (const auto& file : report.value("files", nlohmann::json::array())) {
            // A dry run counts the pages ("pages": N) and judges none of them.
            if (!file.contains("pages") || !file["pages"].is_array()) continue;
            for (const auto& page : file["pages"])
                if (page.value("result", nlohmann::json::object()).value("blank", true) == false)
                    return kExitNotBlank;
        }
        return 0;
    }
    StepOutcome run(Image& image) const override { return settings_.judge(image); }

private:
    BlankSettings settings_;
    bool json_ = false;
};

// Only a clean step (FamilyStep), never a subcommand: no command summary, no changes.
struct DropBlankSettings {
    static constexpr const char* kName = "drop-blank";
    static constexpr const char* kStepSummary = "Leave blank pages out of the output";
    static constexpr int kOrder = 90;
    static constexpr bool kOnByDefault = false;

    BlankSettings blank;

    void add_options(CLI::App& app, const std::string& prefix) { blank.add_options(app, prefix); }
    std::string check(const std::string& prefix) const { return blank.check(prefix); }
    StepOutcome run(Image& image, HRGN) const {
        StepOutcome outcome = blank.judge(image);
        if (outcome.error.empty() && outcome.found["blank"] == true) {
            outcome.dropPage = true;
            outcome.summary += ", dropped";
        }
        return outcome;
    }
};

}  // namespace
}  // namespace qimgtool

using BlankCommand = qimgtool::BlankCommand;
using DropBlankStep = qimgtool::FamilyStep<qimgtool::DropBlankSettings>;
QIMG_REGISTER_OPERATION(BlankCommand)
QIMG_REGISTER_CLEAN_STEP(DropBlankStep)
