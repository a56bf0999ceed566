// SPDX-License-Identifier: Apache-2.0
//
// qimg dots, and the `dots` step of qimg clean: removes small black objects (specks, dust,
// scanner noise) whose bounding box lies within the sizes given, and reports how many.
#include <qimg/objects.h>

#include <algorithm>
#include <new>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/family.hpp"
#include "core/removal.hpp"

namespace qimgtool {
namespace {

struct DotSettings {
    static constexpr const char* kName = "dots";
    static constexpr const char* kCommandSummary = "Remove specks and small dots from 1-bit pages";
    static constexpr const char* kStepSummary = "Remove specks and small dots";
    static constexpr int kOrder = 30;
    static constexpr bool kHasChanges = true;
    static constexpr bool kOnByDefault = true;

    Length minSize{1, LengthUnit::Pixels};
    Length maxSize{0.01, LengthUnit::Inches};  // 3 px at 300 dpi: an i's dot is larger
    // 8-connected: a diagonal step joins a speck, so the 1-pixel diagonal hairlines of M, W, N,
    // italics and small digits stay part of their glyph instead of reading as specks.
    bool eightConnected = true;
    bool listDots = false;
    // The dots of a dithered or halftoned picture are specks one by one; a speck with many
    // others around it belongs to such a picture and is kept. Paper specks lie far apart.
    bool inPictures = false;
    Length crowdReach{0.1, LengthUnit::Inches};
    int crowd = 3;
    // A dithered photograph's light parts, and the gaps of its dark parts, hold dots too sparse
    // to crowd; they lie within its crowded middle tones' reach.
    Length pictureReach{0.5, LengthUnit::Inches};
    // The dots along a picture's edge lie one white pixel from its body.
    Length nearInk{2, LengthUnit::Pixels};

    void add_options(CLI::App& app, const std::string& prefix) {
        add_size_option(app, "--" + prefix + "min-size", minSize, "Smallest speck removed (width and height)");
        add_size_option(app, "--" + prefix + "max-size", maxSize, "Largest speck removed (width and height)");
        app.add_flag("--" + prefix + "8-connected,!--" + prefix + "4-connected", eightConnected,
                     "Diagonal neighbours belong to the same speck (the default; 4-connected takes "
                     "the pixels of thin diagonal strokes for specks)");
        app.add_flag("--" + prefix + "list", listDots, "List every speck's rectangle in the report");
        app.add_flag("--" + prefix + "in-pictures", inPictures,
                     "Also remove specks that crowd together, as the dots of a dithered or halftoned "
                     "picture do (by default they are kept)");
        add_size_option(app, "--" + prefix + "crowd-reach", crowdReach,
                        "Specks nearer each other than this count as neighbours");
        app.add_option("--" + prefix + "crowd", crowd,
                       "A speck with this many neighbours or more belongs to a picture and is kept")
            ->check(CLI::Range(1, 1000000))
            ->capture_default_str();
        add_size_option(app, "--" + prefix + "near-ink", nearInk,
                        "A speck this near other black pixels belongs to them and is kept (0: no such rule)");
        add_size_option(app, "--" + prefix + "picture-reach", pictureReach,
                        "A speck this near a crowd of specks belongs to its picture and is kept too (0: only "
                        "crowded specks are kept)");
    }
    std::string check(const std::string& prefix) const {
        if (maxSize.unit == minSize.unit && maxSize.value < minSize.value)
            return "--" + prefix + "max-size is below --" + prefix + "min-size";
        return {};
    }
    // With `changes`, the pixels changed are added to it.
    StepOutcome run(Image& image, HRGN changes) const;
};

int note_dot(HRGN, const RECT* bounds, int, int, void* userData) {
    return static_cast<FoundBoxes*>(userData)->note(*bounds);
}

using BoxKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;

BoxKey key_of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// Specks sorted into a grid of cells of one reach, to find the neighbours of a point.
class SpeckGrid {
public:
    SpeckGrid(int32_t reachX, int32_t reachY) : reachX_(std::max(1, reachX)), reachY_(std::max(1, reachY)) {}
    // `centre` is twice the centre of a speck's box, so that it stays whole.
    void add(size_t index, std::pair<int64_t, int64_t> centre) {
        cells_[cell(centre.first / 2, centre.second / 2)].push_back({index, centre});
    }
    // How many specks other than `self` lie within the reach of `centre`, counted up to `enough`.
    int count_near(std::pair<int64_t, int64_t> centre, size_t self, int enough) const {
        const int64_t x = centre.first / 2, y = centre.second / 2;
        int found = 0;
        for (int64_t dx = -1; dx <= 1 && found < enough; ++dx)
            for (int64_t dy = -1; dy <= 1 && found < enough; ++dy) {
                auto at = cells_.find(cell(x + dx * reachX_, y + dy * reachY_));
                if (at == cells_.end()) continue;
                for (const auto& [j, other] : at->second)
                    if (j != self && std::abs(other.first - centre.first) <= 2 * int64_t{reachX_} &&
                        std::abs(other.second - centre.second) <= 2 * int64_t{reachY_})
                        ++found;
            }
        return found;
    }

private:
    int64_t cell(int64_t x, int64_t y) const { return ((x / reachX_) << 32) ^ (y / reachY_); }
    int32_t reachX_, reachY_;
    std::unordered_map<int64_t, std::vector<std::pair<size_t, std::pair<int64_t, int64_t>>>> cells_;
};

struct CrowdRule {
    int32_t reachX, reachY;                // neighbours of a crowd
    int crowd;                             // how many make one
    int32_t pictureReachX, pictureReachY;  // how near a crowd a speck belongs to its picture
};

// The specks to remove: those with fewer than `crowd` others whose centres lie within the
// reach of their own (the dots of a picture's middle tones), and no such crowded speck within
// the picture reach (the sparse dots of its light parts and of the gaps in its dark ones).
std::set<BoxKey> lone_specks(const std::vector<RECT>& specks, const CrowdRule& rule) {
    std::vector<std::pair<int64_t, int64_t>> centres(specks.size());
    SpeckGrid all(rule.reachX, rule.reachY);
    for (size_t i = 0; i < specks.size(); ++i) {
        centres[i] = {int64_t{specks[i].left} + specks[i].right, int64_t{specks[i].top} + specks[i].bottom};
        all.add(i, centres[i]);
    }
    std::vector<size_t> alone;
    SpeckGrid crowded(rule.pictureReachX, rule.pictureReachY);
    for (size_t i = 0; i < specks.size(); ++i) {
        if (all.count_near(centres[i], i, rule.crowd) < rule.crowd) alone.push_back(i);
        else crowded.add(i, centres[i]);
    }
    std::set<BoxKey> lone;
    for (size_t i : alone)
        if (rule.pictureReachX <= 0 || rule.pictureReachY <= 0 || crowded.count_near(centres[i], i, 1) == 0)
            lone.insert(key_of(specks[i]));
    return lone;
}

// Whether black pixels other than the speck's own lie within `reach` of its box (the box
// widened, less the box itself).
bool near_ink(const Image& image, const RECT& box, int32_t reachX, int32_t reachY, std::vector<uint8_t>& row) {
    const BitmapHandle& b = image.record();
    const bool oneIsBlack = binary_palette(b) != BinaryPalette::ZeroIsBlack;
    const int32_t top = std::max(0, box.top - reachY), bottom = std::min(b.Height, box.bottom + reachY);
    const int32_t left = std::max(0, box.left - reachX), right = std::min(b.Width, box.right + reachX);
    for (int32_t y = top; y < bottom; ++y) {
        if (image.read_row(y, row) != SUCCESS) return false;
        const bool inside = y >= box.top && y < box.bottom;
        for (int32_t x = left; x < right; ++x) {
            if (inside && x >= box.left && x < box.right) continue;
            if (((row[static_cast<size_t>(x) >> 3] >> (7 - (x & 7))) & 1) == (oneIsBlack ? 1 : 0)) return true;
        }
    }
    return false;
}

// The second pass: removes the specks chosen, notes them, leaves the rest.
struct Chosen {
    const std::set<BoxKey>* remove = nullptr;
    FoundBoxes found;
};

int remove_chosen(HRGN, const RECT* bounds, int, int, void* userData) {
    auto& c = *static_cast<Chosen*>(userData);
    if (!c.remove->count(key_of(*bounds))) return 2;
    return c.found.note(*bounds);
}

StepOutcome DotSettings::run(Image& image, HRGN changes) const {
    const DotSettings& s = *this;
    std::string error;
    auto minW = to_pixels(s.minSize, image, Axis::Horizontal, &error);
    auto minH = minW ? to_pixels(s.minSize, image, Axis::Vertical, &error) : std::nullopt;
    // The largest speck rounds down: at 150 dpi 0.01 inch is 1.5 pixels, and 2 x 2 pixels is
    // a full stop or an i's dot there.
    auto maxW = minH ? to_pixels(s.maxSize, image, Axis::Horizontal, &error, Rounding::Down) : std::nullopt;
    auto maxH = maxW ? to_pixels(s.maxSize, image, Axis::Vertical, &error, Rounding::Down) : std::nullopt;
    if (!maxH) return failed_step(error);
    if (*maxW < *minW || *maxH < *minH) return failed_step("max-size is below min-size");

    DotRemoveOptions options{};
    options.StructSize = sizeof(DotRemoveOptions);
    options.Flags = DOT_USE_SIZE | (s.eightConnected ? DOT_8_CONNECTED : 0u) | (changes ? DOT_COLLECT_CHANGES : 0u);
    options.MinWidth = *minW;
    options.MinHeight = *minH;
    options.MaxWidth = *maxW;
    options.MaxHeight = *maxH;
    size_t crowded = 0;
    std::set<BoxKey> lone;
    Chosen chosen;
    chosen.remove = &lone;
    if (!s.inPictures) {
        // Every speck first, changing nothing, to see which of them crowd together.
        auto reachX = to_pixels(s.crowdReach, image, Axis::Horizontal, &error);
        auto reachY = reachX ? to_pixels(s.crowdReach, image, Axis::Vertical, &error) : std::nullopt;
        auto pictureX = reachY ? to_pixels(s.pictureReach, image, Axis::Horizontal, &error) : std::nullopt;
        auto pictureY = pictureX ? to_pixels(s.pictureReach, image, Axis::Vertical, &error) : std::nullopt;
        if (!pictureY) return failed_step(error);
        DotRemoveOptions look = options;
        look.Flags = (options.Flags & ~DOT_COLLECT_CHANGES) | DOT_DONT_MODIFY;
        FoundBoxes all;
        const int rc = Q_DotRemoveBitmap(image.bitmap(), &look, note_dot, &all);
        RegionHandle none(look.ChangesRegion);
        if (all.outOfMemory) throw std::bad_alloc();
        if (rc != SUCCESS) return failed_call("Q_DotRemoveBitmap", rc);
        lone = lone_specks(all.boxes, CrowdRule{*reachX, *reachY, s.crowd, *pictureX, *pictureY});
        auto inkX = to_pixels(s.nearInk, image, Axis::Horizontal, &error);
        auto inkY = inkX ? to_pixels(s.nearInk, image, Axis::Vertical, &error) : std::nullopt;
        if (!inkY) return failed_step(error);
        if (*inkX > 0 || *inkY > 0) {
            std::vector<uint8_t> row;
            for (auto it = lone.begin(); it != lone.end();) {
                const auto& [l, t, r, bt] = *it;
                if (near_ink(image, RECT{l, t, r, bt}, *inkX, *inkY, row)) it = lone.erase(it);
                else ++it;
            }
        }
        crowded = all.boxes.size() - lone.size();
    }
    const int rc = s.inPictures ? Q_DotRemoveBitmap(image.bitmap(), &options, note_dot, &chosen.found)
                                : Q_DotRemoveBitmap(image.bitmap(), &options, remove_chosen, &chosen);
    const FoundBoxes& found = chosen.found;
    RegionHandle collected(options.ChangesRegion);
    if (found.outOfMemory) throw std::bad_alloc();
    if (rc != SUCCESS) return failed_call("Q_DotRemoveBitmap", rc);
    merge_changes(changes, collected.get());

    StepOutcome outcome;
    outcome.found["removed"] = found.boxes.size();
    if (!s.inPictures) outcome.found["kept_in_pictures"] = crowded;
    if (s.listDots) outcome.found["dots"] = boxes_json(found.boxes);
    outcome.changed = !found.boxes.empty();
    outcome.summary = std::to_string(found.boxes.size()) + " specks removed";
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using Dots = qimgtool::FamilyCommand<qimgtool::DotSettings>;
using DotsStep = qimgtool::FamilyStep<qimgtool::DotSettings>;
QIMG_REGISTER_OPERATION(Dots)
QIMG_REGISTER_CLEAN_STEP(DotsStep)
