// SPDX-License-Identifier: Apache-2.0
#include "core/turn_options.hpp"

#include <cctype>

namespace qimgtool {

// Turns option words into values and back. A colour is lowercased, so "#FF8000" and "ff8000" both
// split into 255, 128 and 0. The name maps are built on first use and live until the program ends,
// so the references and the text rotation_name() hands out stay valid.
std::optional<COLORREF> parse_colour(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "white") return RGB(255, 255, 255);
    if (text == "black") return RGB(0, 0, 0);
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    // The length test also refuses the empty string, and with the digit test before it std::stoul
    // gets exactly six hex digits, so it cannot throw.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    const unsigned long v = std::stoul(text, nullptr, 16);
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

const std::map<std::string, Rotation>& rotation_names(bool withFast) {
    static const std::map<std::string, Rotation> names = {{"fast", Rotation::Fast},
                                                          {"nearest", Rotation::Nearest},
                                                          {"bilinear", Rotation::Bilinear},
                                                          {"bicubic", Rotation::Bicubic}};
    // Copied from names, so a name added there appears in both lists.
    static const std::map<std::string, Rotation> exact = [] {
        std::map<std::string, Rotation> all = names;
        all.erase("fast");
        return all;
    }();
    return withFast ? names : exact;
}

const std::map<std::string, int>& quarter_turn_names() {
    static const std::map<std::string, int> names = {{"90", 9000}, {"180", 18000}, {"270", 27000}};
    return names;
}

const std::map<std::string, Mirror>& mirror_names() {
    static const std::map<std::string, Mirror> names = {{"horizontal", Mirror::Horizontal},
                                                        {"vertical", Mirror::Vertical}};
    return names;
}

const char* rotation_name(Rotation rotation) {
    // Searches the full list, so Fast has a name here too.
    for (const auto& [name, r] : rotation_names())
        if (r == rotation) return name.c_str();
    return "?";
}

}  // namespace qimgtool
