// SPDX-License-Identifier: Apache-2.0
//
// qimg lines, and the `lines` step of qimg clean: removes thin straight lines (form rules,
// table lines, underlines) from 1-bit pages, horizontal ones, vertical ones or both, and
// reports every line removed with its rectangle. The subcommand can also write the removed
// pixels as an image of their own (--changes), black on white, the size of the page.
#include <qimg/cleanup.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

enum class Direction { Horizontal, Vertical };

const char* direction_name(Direction d) { return d == Direction::Horizontal ? "horizontal" : "vertical"; }

// The options of both forms; the step names them with the prefix "lines-".
struct LineSettings {
    static constexpr const char* kName = "lines";
    static constexpr const char* kCommandSummary = "Remove form rules, table lines and underlines from 1-bit pages";
    static constexpr const char* kStepSummary = "Remove form rules, table lines and underlines";
    static constexpr int kOrder = 50;
    static constexpr bool kHasChanges = true;
    static constexpr bool kOnByDefault = false;  // lines on request: a page's rules may be content

    bool horizontal = false, vertical = false, both = false;
    Length minLength{1, LengthUnit::Inches};
    Length maxWidth{0.02, LengthUnit::Inches};
    Length wallHeight{0.05, LengthUnit::Inches};
    Length gap{0.01, LengthUnit::Inches};
    int maxWallPercent = 10;
    bool mendWalls = false;

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_flag("--" + prefix + "horizontal", horizontal, "Remove horizontal lines only");
        app.add_flag("--" + prefix + "vertical", vertical, "Remove vertical lines only");
        app.add_flag("--" + prefix + "both", both, "Remove horizontal and vertical lines (the default)");
        add_size_option(app, "--" + prefix + "min-length", minLength, "Shortest line removed");
        add_size_option(app, "--" + prefix + "max-width", maxWidth, "Thickest line removed (2px or more)");
        add_size_option(app, "--" + prefix + "wall-height", wallHeight,
                        "A stroke crossing a line that is taller than this is kept, not removed");
        app.add_option("--" + prefix + "max-wall-percent", maxWallPercent,
                       "Largest share of a line's length crossed by strokes, percent")
            ->check(CLI::Range(0, 100))
            ->capture_default_str();
        add_size_option(app, "--" + prefix + "gap", gap, "Longest white gap bridged inside a line (0: none)");
        app.add_flag("--" + prefix + "mend-walls", mendWalls,
                     "Remove the line also where strokes cross it (cuts the strokes)");
    }

    std::string check(const std::string& prefix) const {
        if (horizontal + vertical + both > 1)
            return "choose one of --" + prefix + "horizontal, --" + prefix + "vertical, --" + prefix + "both";
        if (minLength.value <= 0) return "--" + prefix + "min-length must be above 0";
        if (maxWidth.value <= 0) return "--" + prefix + "max-width must be above 0";
        return {};
    }

    std::vector<Direction> directions() const {
        if (horizontal) return {Direction::Horizontal};
        if (vertical) return {Direction::Vertical};
        return {Direction::Horizontal, Direction::Vertical};
    }

    StepOutcome run(Image& image, HRGN changes) const;
};

// Every line the library accepted, in stored coordinates.
struct Found : FoundBoxes {
    Direction direction = Direction::Horizontal;
};

int note_line(HRGN lineRegion, int startRow, int startColumn, int length, void* userData) {
    auto& found = *static_cast<Found*>(userData);
    RECT box{};
    if (lineRegion) {
        GetRgnBox(lineRegion, &box);
        DeleteObject(lineRegion);  // handed over with LINE_CALLBACK_REGION
    } else if (found.direction == Direction::Horizontal) {
        box = RECT{startColumn, startRow, startColumn + length, startRow + 1};
    } else {
        box = RECT{startColumn, startRow, startColumn + 1, startRow + length};
    }
    return found.note(box);  // 1: remove it
}

// Pixels of one axis for a size option, at least `least`.
std::optional<int> pixels(const Length& length, const Image& image, Axis axis, const char* option, int least,
                          std::string* error) {
    auto px = to_pixels(length, image, axis, error);
    if (!px) {
        *error = std::string(option) + ": " + *error;
        return std::nullopt;
    }
    return std::max(*px, least);
}

// Removes the lines the settings ask for; with `changes`, the removed pixels are added to it.
StepOutcome remove_lines(Image& image, const LineSettings& s, HRGN changes) {
    StepOutcome outcome;
    outcome.found["lines"] = nlohmann::json::array();
    int counts[2] = {0, 0};
    for (Direction d : s.directions()) {
        const Axis along = d == Direction::Horizontal ? Axis::Horizontal : Axis::Vertical;
        const Axis across = d == Direction::Horizontal ? Axis::Vertical : Axis::Horizontal;
        std::string error;
        auto minLength = pixels(s.minLength, image, along, "min-length", 1, &error);
        auto maxWidth = minLength ? pixels(s.maxWidth, image, across, "max-width", 1, &error) : std::nullopt;
        auto wall = maxWidth ? pixels(s.wallHeight, image, across, "wall-height", 0, &error) : std::nullopt;
        auto gap = wall ? pixels(s.gap, image, along, "gap", 0, &error) : std::nullopt;
        if (!gap) return failed_step(error);
        // The library measures thickness as rows - 1: a line of n pixels has thickness n - 1.
        const int thickness = std::max(1, *maxWidth - 1);
        if (thickness > 100) return failed_step("max-width: at most 101 pixels");

        LineRemoveOptions options{};
        options.StructSize = sizeof(LineRemoveOptions);
        options.Flags = LINE_CALLBACK_REGION;
        if (changes) options.Flags |= LINE_COLLECT_CHANGES;
        if (s.mendWalls) options.Flags |= LINE_MEND_WALLS;
        if (*gap > 0) options.Flags |= LINE_USE_GAP;
        options.MinLineLength = *minLength;
        options.MaxLineWidth = thickness;
        options.WallHeight = *wall;
        options.MaxWallPercent = s.maxWallPercent;
        options.GapLength = *gap;
        options.RemoveType = d == Direction::Horizontal ? LINE_HORIZONTAL : LINE_VERTICAL;

        Found found;
        found.direction = d;
        const int rc = Q_LineRemoveBitmap(image.bitmap(), &options, note_line, &found);
        RegionHandle collected(options.ChangesRegion);
        if (found.outOfMemory) throw std::bad_alloc();
        if (rc != SUCCESS) return failed_call("Q_LineRemoveBitmap", rc);
        merge_changes(changes, collected.get());

        counts[d == Direction::Horizontal ? 0 : 1] += static_cast<int>(found.boxes.size());
        for (const RECT& r : found.boxes) {
            nlohmann::json line = box_json(r);
            line["direction"] = direction_name(d);
            outcome.found["lines"].push_back(std::move(line));
        }
    }
    const int removed = counts[0] + counts[1];
    outcome.found["removed"] = removed;
    outcome.found["horizontal"] = counts[0];
    outcome.found["vertical"] = counts[1];
    outcome.changed = removed > 0;
    outcome.summary = std::to_string(removed) + (removed == 1 ? " line" : " lines") + " removed";
    if (s.directions().size() == 2)
        outcome.summary += " (" + std::to_string(counts[0]) + " horizontal, " + std::to_string(counts[1]) + " vertical)";
    return outcome;
}

StepOutcome LineSettings::run(Image& image, HRGN changes) const { return remove_lines(image, *this, changes); }

}  // namespace
}  // namespace qimgtool

using Lines = qimgtool::FamilyCommand<qimgtool::LineSettings>;
using LinesStep = qimgtool::FamilyStep<qimgtool::LineSettings>;
QIMG_REGISTER_OPERATION(Lines)
QIMG_REGISTER_CLEAN_STEP(LinesStep)
