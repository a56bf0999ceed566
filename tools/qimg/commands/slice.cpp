// SPDX-License-Identifier: Apache-2.0
//
// qimg slice: cuts each scanned page into the pictures on it (photographs on a flatbed
// scan), straightening the page first unless --no-deskew, and writes every picture as a file
// of its own in the output directory: NAME-1.EXT, NAME-2.EXT, ... (NAME-pP-K.EXT for page P of
// a file of several pages), in the input's format unless --format says otherwise. Each file
// is written atomically; the input is never changed. --json puts the report on standard
// output.
#include <qimg/page.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "core/image_io.hpp"
#include "core/registry.hpp"
#include "core/removal.hpp"
#include "core/turn_options.hpp"

namespace qimgtool {
namespace {

namespace fs = std::filesystem;

// The pictures of one page as the callback hands them over.
struct Pictures {
    std::vector<Image> images;
    // Runs parallel to images: rects[i] is the place of images[i] on the page, so both must grow
    // together.
    std::vector<RECT> rects;

    // Static, so that it can be passed as a plain callback; the Pictures to fill arrives through
    // user.
    static int take(BitmapHandle* slice, RECT* rect, int32_t, void* user) {
        auto* p = static_cast<Pictures*>(user);
        BitmapHandle copy{};
        const int rc = slice ? DuplicateBitmap(&copy, slice, sizeof copy) : ERR_POINTER_NULL;
        // Comes before the test of rc, so that the early return after a failed copy does not skip
        // it. Only the duplicate lives on.
        FreeBitmapTracked(slice);
        if (rc != SUCCESS) return rc;
        Image image;
        image.adopt(copy);
        p->images.push_back(std::move(image));
        // Stored by value, so nothing depends on the callback's pointer after it returns.
        p->rects.push_back(*rect);
        return SUCCESS;
    }
};

class SliceCommand : public Operation {
public:
    const char* name() const override { return "slice"; }
    const char* summary() const override {
        return "Cut scanned pages into the pictures on them, each written as a file of its own";
    }
    bool can_write() const override { return false; }
    void add_options(CLI::App& app) override {
        // Looks up an option registered elsewhere, which must exist by now: get_option() throws
        // when the name is unknown.
        inputs_ = app.get_option("inputs");
        app.add_option("-o,--output", directory_, "Directory the pictures are written to (made when missing)")
            ->type_name("DIR");
        app.add_option("--format", format_, "Format of the pictures: tiff or png (default: the input's)");
        app.add_flag("--no-deskew", noDeskew_, "Slice the page as it is, without straightening it");
        app.add_option("--max-angle", maxAngle_, "Largest skew correction, degrees")
            ->check(CLI::Range(0.0, 45.0))
            ->capture_default_str();
        app.add_option("--rotation", rotation_, "How the page is straightened: nearest, bilinear or bicubic")
            ->transform(CLI::CheckedTransformer(rotation_names(/*withFast=*/false), CLI::ignore_case))
            ->default_str("bilinear");
        app.add_option("--fill", fill_, "Colour of the corners the turn uncovers: white, black or #RRGGBB")
            ->capture_default_str();
        app.add_flag("--json", json_, "Print the results as JSON on standard output (as --report -)");
    }
    std::string check_options() const override {
        if (directory_.empty()) return "slice writes its pictures to a directory: give -o DIR";
        if (!parse_colour(fill_)) return "--fill: '" + fill_ + "' is not white, black or #RRGGBB";
        // The order of the tests matters: parse_format() is dereferenced only once it is known to
        // hold a value. run() dereferences it again on the strength of this check.
        if (!format_.empty() && (!parse_format(format_) || !writable_format(*parse_format(format_))))
            return "unknown format '" + format_ + "' (use tiff, png, jpeg or pnm)";
        // Maps each stem to the first input that has it. Output names drop the input's directory
        // and extension, so a/scan.tif and b/scan.png would both write scan-1 into the one output
        // directory; emplace() keeps the first entry and reports the clash.
        std::map<std::string, std::string> stems;
        if (inputs_)
            for (const std::string& input : inputs_->results()) {
                auto [it, fresh] = stems.emplace(fs::path(input).stem().string(), input);
                if (!fresh) return "'" + it->second + "' and '" + input + "' would write pictures of the same names";
            }
        return {};
    }
    bool report_to_stdout() const override { return json_; }
    StepOutcome run(Image& image) const override;

private:
    std::string directory_;
    std::string format_;
    bool noDeskew_ = false;
    double maxAngle_ = 5.0;
    Rotation rotation_ = Rotation::Bilinear;
    std::string fill_ = "white";
    bool json_ = false;
    CLI::Option* inputs_ = nullptr;
};

StepOutcome SliceCommand::run(Image& image) const {
    SliceOptions o{};
    o.StructSize = sizeof o;
    // The option is in degrees, the library field in hundredths: 5.0 becomes 500. Rounding matters
    // because 0.29 * 100.0 falls just below 29 and a plain cast would give 28.
    o.MaxAngle = static_cast<int32_t>(std::lround(maxAngle_ * 100.0));
    // check_options() has already refused a colour that does not parse, so the white fallback is
    // not expected to be used.
    o.Fill = parse_colour(fill_).value_or(RGB(255, 255, 255));
    o.Flags = SLICE_CREATE_BITMAPS;
    if (noDeskew_) o.Flags |= SLICE_NO_DESKEW;
    // Nearest sets neither quality flag.
    if (rotation_ == Rotation::Bilinear) o.Flags |= SLICE_ROTATE_QUALITY_1;
    if (rotation_ == Rotation::Bicubic) o.Flags |= SLICE_ROTATE_QUALITY_2;
    Pictures pictures;
    int32_t angle = 0;
    // All pictures of the page are collected in memory before the first is written, so a failure
    // here leaves no files and creates no directory.
    if (int rc = Q_SliceBitmap(image.bitmap(), &o, &angle, &Pictures::take, &pictures); rc != SUCCESS)
        return failed_call("Q_SliceBitmap", rc);

    WriteOptions write;
    write.format = format_.empty() ? image.facts.format : *parse_format(format_);
    // Reached when the input's own format can be read but not written; a format given with
    // --format has passed this test in check_options().
    if (!writable_format(write.format)) write.format = FileFormat::Tiff;
    std::error_code ec;
    fs::create_directories(directory_, ec);
    // Success is judged by the directory being there, not by the error code of the creation, so an
    // existing directory is fine while a plain file of that name fails.
    if (!fs::is_directory(directory_, ec)) return failed_step("cannot create the output directory " + directory_);
    const fs::path input(image.facts.source);
    std::string stem = input.stem().string();
    // The third picture on page 2 of a multi-page scan.tif is named scan-p2-3 plus the extension;
    // for a single-page file it is scan-3.
    if (image.facts.pages > 1) stem += "-p" + std::to_string(image.facts.page);

    StepOutcome outcome;
    outcome.found["angle"] = angle / 100.0;
    outcome.found["pictures"] = nlohmann::json::array();
    // File numbers start at 1. A failed write ends the step at once, and the pictures written
    // before it stay in the directory.
    for (size_t i = 0; i < pictures.images.size(); ++i) {
        const std::string path =
            (fs::path(directory_) / (stem + "-" + std::to_string(i + 1) + extension_for(write.format))).string();
        if (std::string why = write_image(path, pictures.images[i], write); !why.empty())
            return failed_step(path + ": " + why);
        outcome.found["pictures"].push_back({{"rect", box_json(pictures.rects[i])}, {"output", path}});
    }
    char angleText[32];
    std::snprintf(angleText, sizeof angleText, "%.2f", angle / 100.0);
    // Two pictures and an angle of 125 give "2 pictures, straightened by 1.25 degrees -> DIR".
    // With no pictures the directory is left out, as nothing was written to it.
    outcome.summary = std::to_string(pictures.images.size()) + (pictures.images.size() == 1 ? " picture" : " pictures") +
                      (noDeskew_ ? std::string() : std::string(", straightened by ") + angleText + " degrees") +
                      (pictures.images.empty() ? std::string() : " -> " + directory_);
    return outcome;
}

}  // namespace
}  // namespace qimgtool

using SliceCommand = qimgtool::SliceCommand;
QIMG_REGISTER_OPERATION(SliceCommand)
