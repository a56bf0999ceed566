// SPDX-License-Identifier: Apache-2.0
//
// The cleanup pipeline and the option helpers that steps use, with steps made in the test:
// order, switching from the command line, per-step options, stopping at a failure, and what
// goes into the report.
#include "core/pipeline.hpp"
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::CleanPipeline;
using qimgtool::CleanStep;
using qimgtool::Image;
using qimgtool::Length;
using qimgtool::StepOutcome;

// Blackens pixel (index, 0) and notes that it ran; fails when told to.
class MarkStep : public CleanStep {
public:
    // The log is kept by reference and the name as a bare pointer, so both must outlive the step.
    // The order also serves as the column of the pixel to mark, so it must lie within the width of
    // the page.
    MarkStep(const char* name, int order, bool onByDefault, std::vector<std::string>& log,
             bool fail = false)
        : name_(name), order_(order), on_(onByDefault), log_(log), fail_(fail) {}
    const char* name() const override { return name_; }
    const char* summary() const override { return "marks a pixel"; }
    int order() const override { return order_; }
    bool on_by_default() const override { return on_; }
    // The pipeline supplies the prefix, which already ends in a hyphen: the step "early" gets
    // "--early-size". Parsing stores the value in size_, so the step has to live as long as the
    // parser is used.
    void add_options(CLI::App& clean, const std::string& prefix) override {
        qimgtool::add_size_option(clean, "--" + prefix + "size", size_, "A size");
    }
    std::string check_options() const override {
        // The bare number is compared, without regard to its unit. An empty string means that the
        // options are accepted.
        return size_.value > 100 ? "size too large" : std::string();
    }
    StepOutcome run(Image& image) const override {
        // Logged before anything can fail, so the log also shows a step that was started and then
        // failed.
        log_.push_back(name_);
        StepOutcome done;
        if (fail_) return qimgtool::failed_call("Q_MarkBitmap", ERR_NOT_BLACK_WHITE);
        std::string error;
        // The vertical axis makes a size in inches or millimetres depend on YResolution; a size in
        // pixels needs no resolution.
        auto px = qimgtool::to_pixels(size_, image, qimgtool::Axis::Vertical, &error);
        if (!px) return qimgtool::failed_step(error);
        std::vector<uint8_t> row;
        image.read_row(0, row);
        // The leftmost pixel is the highest bit of its byte: order 1 sets 0x40 and order 5 sets
        // 0x04, both in byte 0. The OR keeps the marks of earlier steps.
        row[static_cast<size_t>(order_) / 8] |= static_cast<uint8_t>(0x80u >> (order_ % 8));
        image.write_row(0, row);
        done.found["size_px"] = *px;
        done.changed = true;
        done.summary = "marked";
        return done;
    }

private:
    const char* name_;
    int order_;
    bool on_;
    std::vector<std::string>& log_;
    bool fail_;
    Length size_{2, qimgtool::LengthUnit::Pixels};
};

// Turns a parse error into its message, so a test can compare with "" for success or search the
// text for the reason.
std::string parse(CLI::App& app, std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());  // CLI11 takes the vector last argument first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    return {};
}

TEST(CleanPipeline, RunsTheEnabledStepsInTheirOrderAndReportsEach) {
    std::vector<std::string> log;
    MarkStep late("late", 5, true, log), early("early", 1, true, log), optional("optional", 3, false, log);
    // The steps are handed over out of order on purpose; the pipeline has to go by order(), not by
    // their place in this list.
    CleanPipeline pipeline({&late, &early, &optional});
    CLI::App app;
    pipeline.add_options(app);
    // One step is switched off by its "--no-" option and "optional" is off by default, which
    // leaves "early" alone to run.
    ASSERT_EQ(parse(app, {"--early-size", "0.1in", "--no-late"}), "");
    EXPECT_EQ(pipeline.nothing_to_do(), "");
    Image page = make_binary({"........"}, true);
    page.bitmap()->YResolution = 200;
    // Without this flag the recorded 200 dpi would be passed over for the assumed 300, and 0.1 in
    // would give 30 pixels instead of 20.
    page.facts.resolutionGiven = true;
    StepOutcome outcome = pipeline.run(page);
    EXPECT_EQ(log, std::vector<std::string>{"early"});
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_TRUE(outcome.changed);
    ASSERT_EQ(outcome.found["steps"].size(), 1u);
    EXPECT_EQ(outcome.found["steps"][0]["step"], "early");
    EXPECT_EQ(outcome.found["steps"][0]["found"]["size_px"], 20);  // 0.1 in at 200 dpi, vertically
    EXPECT_TRUE(is_black(page, 1, 0));
    EXPECT_FALSE(is_black(page, 5, 0));

    // The steps append to one shared log, so it is emptied before the second run. Which steps are
    // on belongs to the pipeline and not to the step: "late" runs again in the new one although
    // the first had it switched off.
    log.clear();
    CleanPipeline all({&late, &early, &optional});
    CLI::App again;
    all.add_options(again);
    ASSERT_EQ(parse(again, {"--optional"}), "");
    all.run(page);
    EXPECT_EQ(log, (std::vector<std::string>{"early", "optional", "late"}));
    // The footer of the help names the steps in the order they run, not in the order they were
    // handed over.
    EXPECT_NE(again.get_footer().find("early, optional, late"), std::string::npos);
}

TEST(CleanPipeline, AFailingStepStopsThePageAndNamesItself) {
    std::vector<std::string> log;
    MarkStep first("first", 1, true, log), broken("broken", 2, true, log, true), last("last", 3, true, log);
    CleanPipeline pipeline({&first, &broken, &last});
    CLI::App app;
    pipeline.add_options(app);
    ASSERT_EQ(parse(app, {}), "");
    Image page = make_binary({"........"}, true);
    StepOutcome outcome = pipeline.run(page);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "broken"}));
    // The step passes just the call's name and code, so the leading "broken: " is put there by the
    // pipeline.
    EXPECT_EQ(outcome.error, "broken: the 1-bit image is not black and white [Q_MarkBitmap: ERR_NOT_BLACK_WHITE (-40)]");
    // The failed step has its own entry in the report, while "last", which never started, has
    // none.
    ASSERT_EQ(outcome.found["steps"].size(), 2u);
    EXPECT_EQ(outcome.found["steps"][1]["found"]["result"], "ERR_NOT_BLACK_WHITE");
}

TEST(CleanPipeline, SaysWhenThereIsNothingToDoAndChecksStepOptions) {
    CleanPipeline none({});
    CLI::App app;
    none.add_options(app);
    EXPECT_NE(none.nothing_to_do().find("no cleanup steps are built in yet"), std::string::npos);

    std::vector<std::string> log;
    MarkStep only("only", 1, true, log);
    CleanPipeline one({&only});
    CLI::App off;
    one.add_options(off);
    ASSERT_EQ(parse(off, {"--no-only"}), "");
    EXPECT_NE(one.nothing_to_do().find("every cleanup step is switched off"), std::string::npos);

    CleanPipeline checked({&only});
    CLI::App big;
    checked.add_options(big);
    // "101px" is a well-formed size, so parsing accepts it and the step's limit shows only when
    // check_options is called afterwards.
    ASSERT_EQ(parse(big, {"--only-size", "101px"}), "");
    EXPECT_EQ(checked.check_options(), "only: size too large");
    CLI::App bad;
    CleanPipeline malformed({&only});
    malformed.add_options(bad);
    // An unknown unit, by contrast, already fails while the command line is parsed.
    EXPECT_NE(parse(bad, {"--only-size", "3pt"}).find("unknown unit"), std::string::npos);
}

// A page whose file records no resolution is cleaned at the assumed 300 dpi, with a warning
// and the assumption in the report, and its record is put back afterwards; a page with a
// resolution is cleaned at its own, without a warning.
TEST(CleanPipeline, SizesInInchesUseTheFilesResolutionOrTheAssumedOne) {
    struct Case {
        bool given;
        int dpi;
        int expectedPx;  // 2mm
    };
    // 2 mm is 2 / 25.4 = 0.0787 in, rounded to the nearest pixel: 23.6 gives 24 at 300 dpi, 15.7
    // gives 16 at 200, and 47.2 gives 47 at 600.
    for (const Case c : {Case{false, 0, 24}, Case{true, 200, 16}, Case{true, 600, 47}}) {
        SCOPED_TRACE(c.dpi);
        std::vector<std::string> log;
        MarkStep step("step", 1, true, log);
        CleanPipeline pipeline({&step});
        CLI::App app;
        pipeline.add_options(app);
        ASSERT_EQ(parse(app, {"--step-size", "2mm"}), "");
        Image page = make_binary({"........"}, true);
        page.facts.resolutionGiven = c.given;
        // When no resolution is given, the record still holds 77 and 55. They differ from each
        // other and from 300, so using them for the size, swapping them or failing to restore them
        // would all be noticed; at 55 dpi, 2 mm would be 4 pixels instead of 24.
        const int recordedX = c.given ? c.dpi : 77, recordedY = c.given ? c.dpi : 55;
        page.bitmap()->XResolution = recordedX;
        page.bitmap()->YResolution = recordedY;
        StepOutcome outcome = pipeline.run(page);
        ASSERT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.found["steps"][0]["found"]["size_px"], c.expectedPx);
        EXPECT_EQ(page.facts.resolutionGiven, c.given);
        EXPECT_EQ(page.record().XResolution, recordedX);
        EXPECT_EQ(page.record().YResolution, recordedY);
        if (c.given) {
            EXPECT_FALSE(outcome.found.contains("assumed_dpi"));
            EXPECT_TRUE(outcome.warnings.empty());
        } else {
            EXPECT_EQ(outcome.found["assumed_dpi"], 300);
            // Fatal, because the lines below index the first warning.
            ASSERT_EQ(outcome.warnings.size(), 1u);
            EXPECT_NE(outcome.warnings[0].find("300 dpi"), std::string::npos) << outcome.warnings[0];
            EXPECT_NE(outcome.warnings[0].find("--dpi"), std::string::npos) << outcome.warnings[0];
        }
    }
}

}  // namespace
}  // namespace qimg::tooltest
