// SPDX-License-Identifier: Apache-2.0
//
// qimg colorize: a false-colour picture of an 8-, 12- or 16-bit gray image, from a table of
// value ranges (--ranges) or, without one, from a colour cube over the whole value range.
#include <qimg/gray.h>

#include <cstring>
#include <cstdlib>

#include "core/registry.hpp"

namespace qimgtool {
namespace {

// "END=RRGGBB": the values up to END take the colour (hex red, green, blue).
bool parse_range(const std::string& text, ColorizeEntry& entry) {
    const size_t eq = text.find('=');
    // An empty END has to be refused here: strtol would convert nothing and leave `end` at the
    // start of the text, which for eq == 0 is just where the next check expects it.
    if (eq == std::string::npos || eq == 0) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The number must run right up to the '=', so "12x=FF0000" fails, and it must fit the int32_t
    // it is cast to below.
    if (end != text.c_str() + eq || value < -2147483647L || value > 2147483647L) return false;
    std::string hex = text.substr(eq + 1);
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    // With exactly six hex digits assured, strtoul needs no error check and the result fits in 24
    // bits.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned long rgb = std::strtoul(hex.c_str(), nullptr, 16);
    entry.StructSize = sizeof(ColorizeEntry);
    // RGBQUAD stores blue first, so "FF8000" becomes blue 0x00, green 0x80, red 0xFF.
    entry.Color = RGBQUAD{static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                          static_cast<uint8_t>(rgb >> 16), 0};
    entry.RangeEnd = static_cast<int32_t>(value);
    return true;
}

// Keeps the --ranges texts unparsed; the option check and each run build the table anew through
// make_table, so both apply the same rules.
class Colorize : public Operation {
public:
    const char* name() const override { return "colorize"; }
    const char* summary() const override { return "False-colour 8-, 12- and 16-bit gray images into 24-bit colour"; }
    void add_options(CLI::App& app) override {
        app.add_option("--ranges", ranges_,
                       "Colour of each value range, ascending: END=RRGGBB,... (default: a colour cube)")
            ->delimiter(',')
            ->type_name("END=RRGGBB,...");
    }
    std::string check_options() const override {
        std::vector<ColorizeEntry> table;
        return make_table(table);
    }
    StepOutcome run(Image& image) const override {
        std::vector<ColorizeEntry> table;
        if (std::string why = make_table(table); !why.empty()) return failed_step(why);
        BitmapHandle colour;
        std::memset(&colour, 0, sizeof(colour));
        colour.StructSize = sizeof(BitmapHandle);
        // Without ranges the call gets a null table and a count of 0, which selects the colour
        // cube.
        const int rc = Q_ColorizeGrayBitmap(&colour, image.bitmap(), table.empty() ? nullptr : table.data(),
                                            static_cast<unsigned>(table.size()));
        if (rc != SUCCESS) return failed_call("Q_ColorizeGrayBitmap", rc);
        // Reached only on success, so a failed call never hands `colour` to the image.
        image.adopt(colour);
        StepOutcome outcome;
        outcome.found["table"] = table.empty() ? "colour cube" : "ranges";
        outcome.found["ranges"] = table.size();
        outcome.changed = true;
        outcome.summary = table.empty() ? "coloured with the colour cube"
                                         : "coloured with " + std::to_string(table.size()) + " ranges";
        return outcome;
    }

private:
    // The table the ranges give; "" when they make one, otherwise what is wrong.
    std::string make_table(std::vector<ColorizeEntry>& table) const {
        for (const std::string& text : ranges_) {
            ColorizeEntry entry{};
            if (!parse_range(text, entry)) return "--ranges: '" + text + "' is not END=RRGGBB";
            // Ends must rise strictly, so a repeated end is refused too: after 50=FF0000,
            // 200=00FF00 colours 51 to 200, while a second 50 would cover nothing.
            if (!table.empty() && entry.RangeEnd <= table.back().RangeEnd)
                return "--ranges: the ends must rise (" + text + ")";
            table.push_back(entry);
        }
        return {};
    }

    // One element per comma-separated item, in the order given; empty means the colour cube.
    std::vector<std::string> ranges_;
};

}  // namespace
}  // namespace qimgtool

using qimgtool::Colorize;
QIMG_REGISTER_OPERATION(Colorize)
