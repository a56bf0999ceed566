// SPDX-License-Identifier: Apache-2.0
//
// qimg enhance: multi-scale enhancement of radiographs and other gray (or colour) images:
// fine and medium detail gains contrast over a pyramid of scales, the finest levels
// optionally boosted and the coarsest damped.
#include <qimg/gray.h>

#include <cstdio>
#include <map>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Turns the command's options into one call of the library's multi-scale enhancement, which works
// on the image in place. The option strings and numbers are stored in members at parse time; the
// run combines the resampling name and two optional parts into a flag word, passes the numbers on
// and reports them. The name table here and the list accepted by the parser must hold the same
// four words.
const std::map<std::string, unsigned>& resamplings() {
    static const std::map<std::string, unsigned> names{{"own", MSE_RESAMPLE_OWN},
                                                       {"bilinear", MSE_RESAMPLE_BILINEAR},
                                                       {"bicubic", MSE_RESAMPLE_BICUBIC},
                                                       {"nearest", MSE_RESAMPLE_NEAREST}};
    return names;
}

class Enhance : public Operation {
public:
    const char* name() const override { return "enhance"; }
    const char* summary() const override { return "Lift fine and medium detail over a pyramid of scales"; }
    void add_options(CLI::App& app) override {
        app.add_option("--contrast", contrast_, "Strength, 0 (none) to 10000 (default 5000)")->check(CLI::Range(0, 10000));
        // The range check is only a parse-time bound, since the number of levels is not known
        // before an image is loaded. It also keeps -1 out of user input, leaving that value free
        // to mean "not given".
        app.add_option("--edge-levels", edgeLevels_,
                       "Boost the finest N levels (1 to the number of levels; default 3 with --edge-boost)")
            ->check(CLI::Range(1, 64));
        app.add_option("--edge-boost", edgeBoost_, "Boost of the finest level in percent (170 lifts by 1.7)")
            ->check(CLI::Range(0, 100000));
        app.add_option("--latitude-levels", latitudeLevels_,
                       "Damp the coarsest N levels (1 to the number of levels; default 5 with --latitude-damp)")
            ->check(CLI::Range(1, 64));
        app.add_option("--latitude-damp", latitudeDamp_, "Damping of the coarsest levels in percent (140 divides by 1.4)")
            ->check(CLI::Range(0, 100000));
        app.add_option("--resampling", resampling_, "Halving and doubling: own (default), bilinear, bicubic, nearest")
            ->check(CLI::IsMember({"own", "bilinear", "bicubic", "nearest"}));
    }
    StepOutcome run(Image& image) const override {
        // A level count or a percentage given alone switches its part on with the other's default.
        const bool boost = edgeLevels_ != -1 || edgeBoost_ != -1;
        // Tests against -1 and not 0, because a damping of 0 percent is a legal input and still
        // switches the part on. With --latitude-damp 140 alone, damp is true and the level count
        // goes to the library as -1.
        const bool damp = latitudeLevels_ != -1 || latitudeDamp_ != -1;
        // The lookup with at() throws on an unknown key; the membership check on --resampling and
        // the default "own" keep it from being reached with one. A name added to one list needs
        // adding to the other.
        const unsigned flags =
            resamplings().at(resampling_) | (boost ? MSE_EDGE_BOOST : 0u) | (damp ? MSE_LATITUDE_DAMP : 0u);
        if (int rc = Q_MultiScaleEnhancementBitmap(image.bitmap(), contrast_, edgeLevels_, edgeBoost_, latitudeLevels_,
                                                   latitudeDamp_, flags);
            rc != SUCCESS)
            return failed_call("Q_MultiScaleEnhancementBitmap", rc);
        StepOutcome outcome;
        // Records the values as passed, so an option left out appears as -1, not as the default
        // the library puts in its place.
        outcome.found["enhance"] = {{"contrast", contrast_},           {"edge_levels", edgeLevels_},
                                    {"edge_boost", edgeBoost_},        {"latitude_levels", latitudeLevels_},
                                    {"latitude_damp", latitudeDamp_}, {"resampling", resampling_}};
        // Set on success without comparing pixels, even at contrast 0.
        outcome.changed = true;
        // The longest text, contrast 10000 with both parts on, takes 56 characters, so it fits
        // with its terminator.
        char text[96];
        std::snprintf(text, sizeof(text), "enhanced, contrast %u%s%s", contrast_, boost ? ", edges boosted" : "",
                      damp ? ", latitude damped" : "");
        outcome.summary = text;
        return outcome;
    }

private:
    unsigned contrast_ = 5000;
    int edgeLevels_ = -1, edgeBoost_ = -1, latitudeLevels_ = -1, latitudeDamp_ = -1;
    std::string resampling_ = "own";
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Enhance;
QIMG_REGISTER_OPERATION(Enhance)
