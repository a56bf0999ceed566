// SPDX-License-Identifier: Apache-2.0
//
// qimg grow: the structure around one seed point selected as a region (seeded region
// growing), written as a 1-bit mask: selected pixels white, the rest black.
#include <qimg/gray.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

// Grows a region from the seed with one library call, then asks for each pixel whether it lies in
// that region and sets the matching bit of a new 1-bit mask. The region is held by the source
// bitmap, so the mask can replace the image only after the last row is done. Window limits and
// tolerance are worked out beforehand in the units of the image's own value range.
class Grow : public Operation {
public:
    const char* name() const override { return "grow"; }
    const char* summary() const override {
        return "Select the structure around a seed point; write it as a 1-bit mask and report its area";
    }
    bool writes_one_bit() const override { return true; }
    void add_options(CLI::App& app) override {
        app.add_option("--seed", seed_, "The seed point")->required()->expected(2)->delimiter(',')->type_name("X,Y");
        app.add_option("--tolerance", tolerance_,
                       "How far from the seed's value a pixel may lie, in the image's units "
                       "(default: a twentieth of the value range)");
        windowOption_ = app.add_option("--window", window_, "Stretch CENTER - WIDTH/2 .. CENTER + WIDTH/2 over the range first")
                            ->expected(2)
                            ->delimiter(',')
                            ->type_name("CENTER,WIDTH");
        app.add_option("--filter", filter_, "Median-filter the working copy over an N x N window first")
            ->check(CLI::Range(0, 64));
        app.add_flag("--fill-holes", refine_, "Fill the holes of the grown region");
    }
    std::string check_options() const override {
        if (tolerance_ < -1) return "--tolerance must be 0 or more";
        // The values are looked at only when the option was given, as the vector is empty
        // otherwise. Infinite and NaN values are stopped here, before run() converts the limits to
        // int.
        if (windowOption_->count() && !(window_[1] >= 2 && std::isfinite(window_[0]) && std::isfinite(window_[1])))
            return "--window: the width must be 2 or more";
        return {};
    }
    StepOutcome run(Image& image) const override {
        BitmapHandle* b = image.bitmap();
        // Only 12-bit and 16-bit gray have a wider range; everything else, colour included, is
        // measured on 0..255.
        const int top = image.gray() && b->BitsPerPixel == 12 ? 4095 : image.gray() && b->BitsPerPixel == 16 ? 65535 : 255;
        int low = 0, high = top;
        if (windowOption_->count()) {
            // Clamping comes before the cast because a double too large for int has no defined
            // conversion. On a 12-bit image CENTER 40 and WIDTH 400 give -160 and 240, so low
            // becomes 0 and high 240.
            low = static_cast<int>(std::clamp(std::trunc(window_[0] - window_[1] / 2), 0.0, double(top)));
            high = static_cast<int>(std::clamp(std::trunc(window_[0] + window_[1] / 2), 0.0, double(top)));
        }
        // The default of -1 stands for no choice and becomes a twentieth of the range in whole
        // numbers: 12 for 255, 204 for 4095, 3276 for 65535.
        const int tolerance = tolerance_ >= 0 ? tolerance_ : top / 20;
        unsigned area = 0;
        if (int rc = Q_SetTunedRgnBitmap(b, nullptr, filter_, low, high, tolerance, seed_[0], seed_[1], refine_ ? 1 : 0,
                                         &area, REGION_SET);
            rc != SUCCESS)
            return failed_call("Q_SetTunedRgnBitmap", rc);
        Image mask;
        // Entry 1 is white, so a set bit means a selected pixel.
        const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        // The mask takes over the source's view perspective, so that row y means the same line in
        // both bitmaps.
        if (int rc = mask.create(b->Width, b->Height, 1, 0, palette, b->ViewPerspective); rc != SUCCESS)
            return failed_call("KernelCreateBitmap", rc);
        std::vector<uint8_t> row;
        for (int y = 0; y < b->Height; ++y) {
            // Reading first gives the buffer the length of a mask row; what was read is then
            // cleared.
            if (int rc = mask.read_row(y, row); rc != SUCCESS) return failed_call("GetBitmapRow", rc);
            std::fill(row.begin(), row.end(), uint8_t{0});
            // The leftmost pixel is the highest bit of a byte: x = 10 goes to byte 1 with 0x80 >>
            // 2 = 0x20. The region test takes the row before the column.
            for (int x = 0; x < b->Width; ++x)
                if (IsPointInBitmapRegion(b, y, x)) row[static_cast<size_t>(x) >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            if (int rc = mask.write_row(y, row); rc != SUCCESS) return failed_call("PutBitmapRow", rc);
        }
        // b was taken from the old image, so nothing after this line may rely on it for the source
        // or its region.
        image = std::move(mask);
        StepOutcome outcome;
        outcome.found["region"] = {{"seed", {seed_[0], seed_[1]}}, {"tolerance", tolerance}, {"low", low},
                                   {"high", high}, {"area", area}};
        outcome.changed = true;
        char text[96];
        std::snprintf(text, sizeof(text), "region of %u pixels from (%d, %d)", area, seed_[0], seed_[1]);
        outcome.summary = text;
        return outcome;
    }

private:
    std::vector<int> seed_;
    int tolerance_ = -1, filter_ = 0;
    CLI::Option* windowOption_ = nullptr;
    std::vector<double> window_;
    bool refine_ = false;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Grow;
QIMG_REGISTER_OPERATION(Grow)
