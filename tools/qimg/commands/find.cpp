// SPDX-License-Identifier: Apache-2.0
//
// qimg find: where templates occur on each page. One --template searches with
// Q_CorrelationBitmap (the sum of exclusive-ors, exact copies at --percent 100); several
// templates of one size search with Q_CorrelationListBitmap, which reports at each place
// the template that fits best. The places (and the template of each) go to the text output
// and to the report; with -o the page is written with every match outlined.
//
// Pages and templates in 1 or 4 bits or with a colour palette are searched as 8-bit gray
// (the outlined page keeps its own form).
#include <qimg/match.h>

#include <memory>

#include "core/image_io.hpp"
#include "core/registry.hpp"

namespace qimgtool {
namespace {

// True for data the search takes as it is: grayscale, or colour of 24 bits and more.
bool searchable(const BitmapHandle& b) { return IsGrayBitmap(&b) || b.BitsPerPixel >= 24; }

// An 8-bit gray copy of palette data in `gray`, or "" when the bitmap is searchable as it is.
std::string gray_copy(const BitmapHandle& source, Image& gray) {
    if (searchable(source)) return {};
    BitmapHandle made{};
    if (int rc = ConvertBitmapColorRes(&made, const_cast<BitmapHandle*>(&source), sizeof(BitmapHandle), 8, 0,
                                       nullptr, nullptr, 0, nullptr, nullptr);
        rc != SUCCESS)
        return "cannot convert to gray (code " + std::to_string(rc) + ")";
    gray.adopt(made);
    return {};
}

// A 1-pixel frame around (x, y, w, h): black on gray and 1-bit data, red on colour.
void outline(Image& image, int x0, int y0, int w, int h) {
    const int bits = image.bits();
    const bool zeroIsWhite = bits == 1 && binary_palette(image.record()) == BinaryPalette::ZeroIsWhite;
    std::vector<uint8_t> row;
    auto mark = [&](int x) {
        switch (bits) {
        case 1: {
            const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
            row[x >> 3] = static_cast<uint8_t>(zeroIsWhite ? row[x >> 3] | bit : row[x >> 3] & ~bit);
            return;
        }
        case 8: row[x] = 0; return;
        case 12: {
            uint8_t* p = row.data() + x + x / 2;
            if (x & 1) p[0] &= 0x0F, p[1] = 0;
            else p[0] = 0, p[1] &= 0xF0;
            return;
        }
        case 16: row[2 * x] = row[2 * x + 1] = 0; return;
        default: {
            const int bytes = bits / 8, per = bits >= 48 ? 2 : 1;
            uint8_t* p = row.data() + static_cast<size_t>(x) * bytes;
            std::fill(p, p + bytes, uint8_t{0});
            const int red = image.record().Order == ORDER_BGR ? 2 : 0;
            std::fill(p + red * per, p + (red + 1) * per, uint8_t{255});
        }
        }
    };
    for (int y = y0; y < y0 + h; ++y) {
        image.read_row(y, row);
        if (y == y0 || y == y0 + h - 1) {
            for (int x = x0; x < x0 + w; ++x) mark(x);
        } else {
            mark(x0);
            mark(x0 + w - 1);
        }
        image.write_row(y, row);
    }
}

class Find : public Operation {
public:
    const char* name() const override { return "find"; }
    const char* summary() const override {
        return "Find where templates occur on each page (-o writes the page with the matches outlined)";
    }
    void add_options(CLI::App& app) override {
        app_ = &app;
        app.add_option("--template", templatePaths_, "Template image to look for (repeat for a list of one size)")
            ->type_name("FILE")
            ->required();
        app.add_option("--percent", percent_,
                       "How close a place must be: 100 exact copies only; 90 copies with specks or "
                       "noise; lower accepts more")
            ->type_name("P")
            ->check(CLI::Range(0, 100))
            ->capture_default_str();
        app.add_option_function<std::string>(
               "--step",
               [this](const std::string& text) {
                   const size_t comma = text.find(',');
                   try {
                       size_t used = 0;
                       const long x = std::stol(text.substr(0, comma), &used);
                       if (used != (comma == std::string::npos ? text.size() : comma)) throw std::invalid_argument("x");
                       long y = x;
                       if (comma != std::string::npos) {
                           const std::string rest = text.substr(comma + 1);
                           y = std::stol(rest, &used);
                           if (used != rest.size()) throw std::invalid_argument("y");
                       }
                       if (x < 1 || y < 1 || x > (1 << 24) || y > (1 << 24)) throw std::out_of_range("step");
                       stepX_ = static_cast<uint32_t>(x);
                       stepY_ = static_cast<uint32_t>(y);
                   } catch (const std::exception&) {
                       throw CLI::ValidationError("--step", "give X,Y (or one number for both), each 1 or more");
                   }
               },
               "Distance between places tried, X,Y pixels (default 1,1)")
            ->type_name("X,Y");
        app.add_option("--max", max_, "Most places reported per page")
            ->type_name("N")
            ->check(CLI::Range(1, 1 << 20))
            ->capture_default_str();
    }
    bool writes_output() const override {
        const CLI::Option* o = app_ ? app_->get_option_no_throw("--output") : nullptr;
        return o && o->count() > 0;
    }
    std::string check_options() const override {
        templates_.clear();
        for (const std::string& path : templatePaths_) {
            auto image = std::make_unique<Image>();
            if (std::string why = read_image(path, *image); !why.empty()) return "--template " + path + ": " + why;
            auto gray = std::make_unique<Image>();
            if (std::string why = gray_copy(image->record(), *gray); !why.empty())
                return "--template " + path + ": " + why;
            templates_.push_back(gray->empty() ? std::move(image) : std::move(gray));
        }
        for (const auto& t : templates_)
            if (t->width() != templates_[0]->width() || t->height() != templates_[0]->height())
                return "templates of a list must have one size: " + templatePaths_[0] + " is " +
                       size_text(*templates_[0]) + ", another " + size_text(*t);
        return {};
    }
    StepOutcome run(Image& image) const override {
        // Places are given as the page is viewed; the outlined page is written turned so
        // that its stored rows are the viewed ones, and the outlines land on the matches.
        if (writes_output() && image.record().ViewPerspective != TOP_LEFT) {
            BitmapHandle turned{};
            if (int rc = ReorientBitmap(&turned, image.bitmap(), sizeof(BitmapHandle), TOP_LEFT, 0); rc != SUCCESS)
                return failed_call("ReorientBitmap", rc);
            image.adopt(turned);
        }
        Image grayPage;
        if (std::string why = gray_copy(image.record(), grayPage); !why.empty()) return failed_step(why);
        BitmapHandle* page = grayPage.empty() ? image.bitmap() : grayPage.bitmap();

        std::vector<POINT> points(max_);
        std::vector<uint32_t> indices(max_, 0);
        uint32_t count = 0;
        if (templates_.size() == 1) {
            // The library leaves the template as it is, so one record serves every page.
            if (int rc = Q_CorrelationBitmap(page, templates_[0]->bitmap(), points.data(), max_, &count, stepX_,
                                             stepY_, percent_);
                rc != SUCCESS)
                return failed_call("Q_CorrelationBitmap", rc);
        } else {
            BitmapList list = nullptr;
            if (int rc = CreateBitmapList(&list); rc != SUCCESS) return failed_call("CreateBitmapList", rc);
            std::unique_ptr<QimgBitmapList, int (*)(BitmapList)> owned(list, DestroyBitmapList);
            for (const auto& t : templates_)
                if (int rc = InsertBitmapListItem(list, t->bitmap()); rc != SUCCESS)
                    return failed_call("InsertBitmapListItem", rc);
            if (int rc = Q_CorrelationListBitmap(page, list, points.data(), indices.data(), max_, &count, stepX_,
                                                 stepY_, percent_);
                rc != SUCCESS)
                return failed_call("Q_CorrelationListBitmap", rc);
        }

        StepOutcome outcome;
        outcome.found["percent"] = percent_;
        outcome.found["step"] = {stepX_, stepY_};
        outcome.found["matches"] = nlohmann::json::array();
        std::string places;
        const int w = templates_[0]->width(), h = templates_[0]->height();
        for (uint32_t i = 0; i < count; ++i) {
            const std::string& path = templatePaths_[indices[i]];
            outcome.found["matches"].push_back({{"x", points[i].x}, {"y", points[i].y}, {"width", w}, {"height", h},
                                                {"template", path}});
            places += (i ? ", (" : " at (") + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + ")";
            if (templates_.size() > 1) places += " " + path;
            if (writes_output()) outline(image, points[i].x, points[i].y, w, h);
        }
        outcome.found["count"] = count;
        outcome.summary = std::to_string(count) + (count == 1 ? " match" : " matches") + places;
        outcome.changed = writes_output() && count > 0;
        return outcome;
    }

private:
    static std::string size_text(const Image& i) { return std::to_string(i.width()) + " x " + std::to_string(i.height()); }

    CLI::App* app_ = nullptr;
    std::vector<std::string> templatePaths_;
    mutable std::vector<std::unique_ptr<Image>> templates_;
    uint32_t percent_ = 90;
    uint32_t stepX_ = 1, stepY_ = 1;
    uint32_t max_ = 1000;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Find;
QIMG_REGISTER_OPERATION(Find)
