// SPDX-License-Identifier: Apache-2.0
//
// qimg borders, and the `borders` step of qimg clean: whitens the black borders that
// scanners leave along the edges of a page, reporting each side's rectangle.
#include <qimg/objects.h>
#include <qimg/retouch.h>

#include <algorithm>
#include <new>
#include <sstream>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

const struct {
    const char* name;
    unsigned bit;
} kSides[] = {{"left", BORDER_LEFT}, {"right", BORDER_RIGHT}, {"top", BORDER_TOP}, {"bottom", BORDER_BOTTOM}};

const char* side_name(unsigned bit) {
    for (const auto& s : kSides)
        if (s.bit == bit) return s.name;
    return "unknown";
}

struct BorderSettings {
    static constexpr const char* kName = "borders";
    static constexpr const char* kCommandSummary = "Remove the black scanner borders along the edges of 1-bit pages";
    static constexpr const char* kStepSummary = "Remove scanner borders";
    static constexpr int kOrder = 20;
    static constexpr bool kHasChanges = true;
    static constexpr bool kOnByDefault = true;

    std::vector<std::string> sides = {"left", "right", "top", "bottom"};
    int maxPercent = 20;
    Length whiteNoise{3, LengthUnit::Pixels};
    Length variance{3, LengthUnit::Pixels};
    // What a border leaves behind along its edge: the cut-off ends of its teeth, islands of
    // it cut off by white gaps, a binder hole that ran into it, strips of its ragged edge.
    // Pieces no wider or no higher than `fringeSize` within `fringeReach` of the removed
    // border go with it; text stands farther from a border than that.
    bool fringe = true;
    Length fringeReach{0.08, LengthUnit::Inches};
    Length fringeSize{0.5, LengthUnit::Inches};

    void add_options(CLI::App& app, const std::string& prefix) {
        app.add_option("--" + prefix + "sides", sides, "Sides to clean, as the page is viewed")
            ->delimiter(',')
            ->check(CLI::IsMember({"left", "right", "top", "bottom"}))
            ->type_name("SIDE,...")
            ->default_str("left,right,top,bottom");
        app.add_option("--" + prefix + "max-percent", maxPercent,
                       "Widest border, percent of the page's width (height, for top and bottom)")
            ->check(CLI::Range(1, 100))
            ->capture_default_str();
        add_size_option(app, "--" + prefix + "white-noise", whiteNoise, "Longest white run inside a border");
        add_size_option(app, "--" + prefix + "variance", variance,
                        "Largest widening of the border from one row to the next");
        app.add_flag("--" + prefix + "fringe,!--" + prefix + "no-fringe", fringe,
                     "Also remove the pieces a border leaves along its edge: cut-off teeth, islands, a "
                     "binder hole that ran into it (the default)");
        add_size_option(app, "--" + prefix + "fringe-reach", fringeReach,
                        "How near the removed border a piece of its fringe lies");
        add_size_option(app, "--" + prefix + "fringe-size", fringeSize,
                        "Thickest piece of fringe removed (its width or its height)");
    }
    unsigned side_bits() const {
        unsigned bits = 0;
        for (const std::string& side : sides)
            for (const auto& s : kSides)
                if (side == s.name) bits |= s.bit;
        return bits;
    }
    std::string check(const std::string&) const { return {}; }
    // With `changes`, the pixels changed are added to it.
    StepOutcome run(Image& image, HRGN changes) const;
};

struct Borders : FoundBoxes {
    std::vector<unsigned> sides;
};

int note_border(HRGN, unsigned side, const RECT* bounds, void* userData) {
    auto& found = *static_cast<Borders*>(userData);
    try {
        found.sides.push_back(side);
    } catch (const std::bad_alloc&) {
        found.outOfMemory = true;
        return ERR_NO_MEMORY;
    }
    return found.note(*bounds);
}

// The fringe search: a piece is taken when its rectangle, widened by `reach`, meets the
// removed border, and it is an island or a tooth's end (no wider and no higher than the fringe
// size) or a strip of a band's ragged edge running along that band (no higher than the fringe
// size, near a top or bottom border; no wider, near a left or right one).
struct Fringe {
    HRGN border = nullptr;
    const Borders* borders = nullptr;
    int32_t reachX = 0, reachY = 0;
    int32_t sizeX = 0, sizeY = 0;
    FoundBoxes found;

    bool runs_along(const RECT& near, bool horizontal) const {
        for (size_t i = 0; i < borders->boxes.size(); ++i) {
            const bool across = borders->sides[i] == BORDER_TOP || borders->sides[i] == BORDER_BOTTOM;
            const RECT& b = borders->boxes[i];
            if (across == horizontal && near.left < b.right && b.left < near.right && near.top < b.bottom &&
                b.top < near.bottom)
                return true;
        }
        return false;
    }
};

int note_fringe(HRGN, const RECT* bounds, int, int, void* userData) {
    auto& f = *static_cast<Fringe*>(userData);
    const bool narrow = bounds->right - bounds->left <= f.sizeX, low = bounds->bottom - bounds->top <= f.sizeY;
    if (!narrow && !low) return 2;
    const RECT near{bounds->left - f.reachX, bounds->top - f.reachY, bounds->right + f.reachX,
                    bounds->bottom + f.reachY};
    if (!RectInRegion(f.border, &near)) return 2;
    if (!(narrow && low) && !f.runs_along(near, low)) return 2;
    return f.found.note(*bounds);
}

StepOutcome BorderSettings::run(Image& image, HRGN changes) const {
    const BorderSettings& s = *this;
    std::string error;
    auto noise = to_pixels(s.whiteNoise, image, Axis::Horizontal, &error);
    auto step = noise ? to_pixels(s.variance, image, Axis::Horizontal, &error) : std::nullopt;
    auto reachX = step ? to_pixels(s.fringeReach, image, Axis::Horizontal, &error) : std::nullopt;
    auto reachY = reachX ? to_pixels(s.fringeReach, image, Axis::Vertical, &error) : std::nullopt;
    auto sizeX = reachY ? to_pixels(s.fringeSize, image, Axis::Horizontal, &error) : std::nullopt;
    auto sizeY = sizeX ? to_pixels(s.fringeSize, image, Axis::Vertical, &error) : std::nullopt;
    if (!sizeY) return failed_step(error);

    BorderRemoveOptions options{};
    options.StructSize = sizeof(BorderRemoveOptions);
    // The removed area is collected also for the fringe search.
    options.Flags = BORDER_USE_VARIANCE | (changes || s.fringe ? BORDER_COLLECT_CHANGES : 0u);
    options.BorderToRemove = s.side_bits();
    options.BorderPercent = s.maxPercent;
    options.WhiteNoiseLength = *noise;
    options.Variance = *step;
    Borders found;
    const int rc = Q_BorderRemoveBitmap(image.bitmap(), &options, note_border, &found);
    RegionHandle collected(options.ChangesRegion);
    if (found.outOfMemory) throw std::bad_alloc();
    if (rc != SUCCESS) return failed_call("Q_BorderRemoveBitmap", rc);
    merge_changes(changes, collected.get());

    Fringe pieceSearch;
    if (s.fringe && collected.get() && !found.boxes.empty()) {
        pieceSearch.border = collected.get();
        pieceSearch.borders = &found;
        pieceSearch.reachX = *reachX;
        pieceSearch.reachY = *reachY;
        pieceSearch.sizeX = std::max(1, *sizeX);
        pieceSearch.sizeY = std::max(1, *sizeY);
        DotRemoveOptions pieces{};
        pieces.StructSize = sizeof(DotRemoveOptions);
        pieces.Flags = DOT_USE_SIZE | DOT_8_CONNECTED | (changes ? DOT_COLLECT_CHANGES : 0u);
        pieces.MinWidth = pieces.MinHeight = 1;
        // Every piece is looked at; note_fringe keeps the thin ones near the border.
        pieces.MaxWidth = std::max(1, image.bitmap()->Width);
        pieces.MaxHeight = std::max(1, image.bitmap()->Height);
        const int fringeRc = Q_DotRemoveBitmap(image.bitmap(), &pieces, note_fringe, &pieceSearch);
        RegionHandle fringeChanges(pieces.ChangesRegion);
        if (pieceSearch.found.outOfMemory) throw std::bad_alloc();
        if (fringeRc != SUCCESS) return failed_call("Q_DotRemoveBitmap", fringeRc);
        merge_changes(changes, fringeChanges.get());
    }

    StepOutcome outcome;
    outcome.found["removed"] = found.boxes.size();
    if (s.fringe) outcome.found["fringe_pieces"] = pieceSearch.found.boxes.size();
    outcome.found["borders"] = nlohmann::json::array();
    std::string names;
    for (size_t i = 0; i < found.boxes.size(); ++i) {
        nlohmann::json border = box_json(found.boxes[i]);
        border["side"] = side_name(found.sides[i]);
        outcome.found["borders"].push_back(std::move(border));
        names += (names.empty() ? "" : ", ") + std::string(side_name(found.sides[i]));
    }
    outcome.changed = !found.boxes.empty();
    outcome.summary = found.boxes.empty() ? "no borders found" : "borders removed (" + names + ")";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using BordersCommand = qimgtool::FamilyCommand<qimgtool::BorderSettings>;
using BordersStep = qimgtool::FamilyStep<qimgtool::BorderSettings>;
QIMG_REGISTER_OPERATION(BordersCommand)
QIMG_REGISTER_CLEAN_STEP(BordersStep)
