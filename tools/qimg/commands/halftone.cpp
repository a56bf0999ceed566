// SPDX-License-Identifier: Apache-2.0
//
// qimg halftone: any image to a 1-bit halftone, by a turned 8 x 8 screen or by cells painted
// with dot patterns (generated, or the images of --patterns DIR).
// qimg wave: a picture rendered as a two-colour wave pattern inside its region.
#include <qimg/resample.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "core/image_io.hpp"
#include "core/registry.hpp"
#include "core/turn_options.hpp"

namespace qimgtool {
namespace {

// Both operations change the image in place through a single library call, after turning option
// words into library constants and degrees into hundredths. The name tables serve the help text,
// the option check and the lookup in run() alike, so one new entry reaches all three. For
// halftones made of pattern images, PatternImages first reads a directory into a bitmap list,
// which has to live until the library call has returned.
const std::map<std::string, int>& halftone_types() {
    // Built once, at the first call, and handed out by reference. The map sorts by name, so the
    // help lists the types alphabetically, not in the order written here.
    static const std::map<std::string, int> names = {
        {"screen", HALFTONE_SCREEN}, {"screen-fine", HALFTONE_DITHER}, {"square", HALFTONE_SQUARE},
        {"round", HALFTONE_ROUND},   {"ellipse", HALFTONE_ELLIPSE},    {"random", HALFTONE_RANDOM},
        {"line", HALFTONE_LINE},     {"patterns", HALFTONE_USER}};
    return names;
}

const std::map<std::string, int>& wave_kinds() {
    static const std::map<std::string, int> names = {
        {"grid", PATTERN_GRID}, {"lines", PATTERN_LINES}, {"circles", PATTERN_CIRCLES}, {"ellipses", PATTERN_ELLIPSES}};
    return names;
}

std::string names_of(const std::map<std::string, int>& names) {
    std::string text;
    // The bar is put before each name except the first, when text is still empty; the wave kinds
    // give "circles|ellipses|grid|lines".
    for (const auto& [name, value] : names) text += (text.empty() ? "" : "|") + name;
    return text;
}

// Degrees as the library's hundredths, rounded.
int hundredths(double degrees) { return static_cast<int>(std::lround(degrees * 100.0)); }

// The pattern images of a directory, in the order of their file names, and the list the
// library reads them through.
struct PatternImages {
    // The destructor's body runs before the members are destroyed, so the list is gone before the
    // images whose bitmaps were inserted into it.
    std::vector<Image> images;
    BitmapList list = nullptr;
    PatternImages() = default;
    ~PatternImages() { DestroyBitmapList(list); }
    // A copy would hold the same list handle, and both destructors would destroy it.
    PatternImages(const PatternImages&) = delete;
    PatternImages& operator=(const PatternImages&) = delete;

    std::string load(const std::string& dir) {
        namespace fs = std::filesystem;
        std::error_code ec;
        // With the error code the test does not throw: a path that is missing or cannot be
        // examined gives false and ends in this message too.
        if (!fs::is_directory(dir, ec)) return "--patterns: '" + dir + "' is not a directory";
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file() && format_for_path(entry.path().string()) != FileFormat::Unknown)
                files.push_back(entry.path());
        // A directory is read in no particular order, while the patterns must run from dark to
        // light. Names compare character by character, so "10.png" sorts before "2.png" and
        // numbered files need leading zeros.
        std::sort(files.begin(), files.end());
        // Sized once in advance, so images[i] belongs to files[i] and a failed read can name its
        // file.
        images.resize(files.size());
        for (size_t i = 0; i < files.size(); ++i)
            if (std::string why = read_image(files[i].string(), images[i]); !why.empty())
                return "--patterns: " + files[i].filename().string() + ": " + why;
        if (CreateBitmapList(&list) != SUCCESS) return "--patterns: out of memory";
        // Inserted in the sorted order. If an insertion fails, the destructor still releases the
        // list built so far.
        for (Image& image : images)
            if (InsertBitmapListItem(list, image.bitmap()) != SUCCESS) return "--patterns: out of memory";
        return {};
    }
};

class Halftone : public Operation {
public:
    const char* name() const override { return "halftone"; }
    const char* summary() const override { return "Halftone any image to 1 bit: turned screens or dot-pattern cells"; }
    bool writes_one_bit() const override { return true; }
    void add_options(CLI::App& app) override {
        app.add_option("--type", type_, "Method: " + names_of(halftone_types()))
            ->check(CLI::IsMember(halftone_types()))
            ->capture_default_str();
        app.add_option("--angle", angle_, "Turn of the screen, the ellipse or the lines, in degrees")
            ->capture_default_str();
        app.add_option("--cell", cell_, "Cell side in pixels (cell methods)")
            ->type_name("N")
            ->check(CLI::Range(1, HALFTONE_MAX_CELL))
            ->capture_default_str();
        app.add_option("--patterns", patterns_,
                       "Directory of N * N + 1 pattern images for --type patterns, darkest first by file name")
            ->type_name("DIR");
    }
    std::string check_options() const override {
        // Together these two tests ensure that a directory is given exactly when the type is
        // "patterns", which run() relies on when it loads it.
        if (!patterns_.empty() && type_ != "patterns") return "--patterns needs --type patterns";
        if (patterns_.empty() && type_ == "patterns") return "--type patterns needs --patterns DIR";
        return {};
    }
    StepOutcome run(Image& image) const override {
        const int type = halftone_types().at(type_);
        // Declared outside the branch so that the list is still alive during the library call; for
        // the other types it stays empty and a null pointer is passed.
        PatternImages patterns;
        if (type == HALFTONE_USER) {
            if (std::string why = patterns.load(patterns_); !why.empty()) return failed_step(why);
        }
        // The default angle of 45.0 goes over as 4500 and -22.5 as -2250.
        const int rc = Q_HalfToneBitmap(image.bitmap(), type, hundredths(angle_), cell_,
                                        type == HALFTONE_USER ? patterns.list : nullptr);
        if (rc != SUCCESS) {
            StepOutcome failed = failed_call("Q_HalfToneBitmap", rc);
            // An N x N cell can have from 0 to N * N dots set, hence one image more than it has
            // pixels: the default cell of 8 wants 65. The message sets that beside the number of
            // images loaded.
            if (rc == ERR_PATTERN_COUNT)
                failed.error += " (" + std::to_string(patterns.images.size()) + " images in " + patterns_ + ", " +
                                std::to_string(cell_ * cell_ + 1) + " wanted)";
            return failed;
        }
        // This leans on the numeric order of the library's constants: a type from HALFTONE_SQUARE
        // upwards is reported as a cell method. A type added to the table has to fit that order,
        // or the report will show the wrong settings.
        const bool cells = type >= HALFTONE_SQUARE;
        StepOutcome outcome;
        outcome.found["type"] = type_;
        // The angle is passed to the library for every type but reported only where the option is
        // said to act: the screens, the ellipse and the lines.
        if (!cells || type == HALFTONE_ELLIPSE || type == HALFTONE_LINE) outcome.found["angle"] = angle_;
        if (cells) outcome.found["cell"] = cell_;
        outcome.changed = true;
        outcome.summary = "halftoned by " + type_ + (cells ? " cells of " + std::to_string(cell_) + " px" : "");
        return outcome;
    }

private:
    std::string type_ = "screen";
    double angle_ = 45.0;
    int cell_ = 8;
    std::string patterns_;
};

// Colours are parsed twice, once in check_options() to refuse bad text and again in run() for the
// values. Without --colors the list stays empty, passes the check and leaves the pattern black and
// white.
class Wave : public Operation {
public:
    const char* name() const override { return "wave"; }
    const char* summary() const override { return "Render the picture as a two-colour wave pattern"; }
    void add_options(CLI::App& app) override {
        app.add_option("--kind", kind_, "Pattern: " + names_of(wave_kinds()))
            ->check(CLI::IsMember(wave_kinds()))
            ->capture_default_str();
        app.add_option("--colors", colours_,
                       "The dark colour and the pattern's second colour: white, black or #RRGGBB, twice")
            ->delimiter(',')
            ->expected(2)
            ->type_name("A,B");
        app.add_option("--amplitude", amplitude_, "Wave height in percent")->capture_default_str();
        app.add_option("--frequency", frequency_, "Extra waves across the picture, in percent")->capture_default_str();
        app.add_option("--spokes", spokes_, "Spokes around the centre (circles and ellipses)")->capture_default_str();
        app.add_option("--spoke-amplitude", spokeAmplitude_, "Spoke height in percent, 0 for none")
            ->capture_default_str();
        app.add_option("--spoke-angle", spokeAngle_, "Turn of the spokes, in degrees")->capture_default_str();
    }
    std::string check_options() const override {
        // run() takes the parsed values without testing them, so this check has to come first.
        for (const std::string& c : colours_)
            if (!parse_colour(c)) return "--colors: '" + c + "' is not white, black or #RRGGBB";
        return {};
    }
    StepOutcome run(Image& image) const override {
        const COLORREF a = colours_.size() == 2 ? *parse_colour(colours_[0]) : RGB(0, 0, 0);
        const COLORREF b = colours_.size() == 2 ? *parse_colour(colours_[1]) : RGB(255, 255, 255);
        // The library takes the two colours as plain ints; white, RGB(255, 255, 255), is 0xFFFFFF
        // and fits without a change of sign. Amplitudes and frequency go over as given, in
        // percent, and only the spoke angle is converted, so 12.5 degrees becomes 1250.
        const int rc = Q_HalfTonePatternBitmap(image.bitmap(), amplitude_, frequency_, spokeAmplitude_, spokes_,
                                               hundredths(spokeAngle_), static_cast<int>(a), static_cast<int>(b),
                                               wave_kinds().at(kind_));
        if (rc != SUCCESS) return failed_call("Q_HalfTonePatternBitmap", rc);
        StepOutcome outcome;
        outcome.found["kind"] = kind_;
        outcome.found["amplitude"] = amplitude_;
        outcome.found["frequency"] = frequency_;
        outcome.changed = true;
        outcome.summary = kind_ + " wave pattern";
        return outcome;
    }

private:
    std::string kind_ = "circles";
    std::vector<std::string> colours_;
    int amplitude_ = 100;
    int frequency_ = 900;
    int spokes_ = 0;
    int spokeAmplitude_ = 0;
    // Kept in degrees, as typed, and turned into hundredths only at the library call.
    double spokeAngle_ = 0;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Halftone;
using qimgtool::Wave;
// Each operation needs its own line here, with a using-declaration above it, because the classes
// are in an unnamed namespace.
QIMG_REGISTER_OPERATION(Halftone)
QIMG_REGISTER_OPERATION(Wave)
