// SPDX-License-Identifier: Apache-2.0
#include "core/page_selection.hpp"

#include <utility>

#include <sys/stat.h>

#include <cstdio>

namespace qimgtool {
namespace {

// A page number from 1 at `text[at]`, advancing `at`; 0 when there is none or it is too long.
int read_number(std::string_view text, size_t& at) {
    // Turns what the user types about pages into checked values: selections, file names with a
    // selection suffix, and output name patterns. Selections are parsed without knowing the file,
    // so split_input_name can try a suffix on any name; resolve later holds the ranges against the
    // real page count and turns them into indexes from 0. Patterns are cut into pieces once by
    // PagePattern::parse, and name then joins them for a page. Malformed text yields nullopt, with
    // a reason if the caller passed a string for it.
    long long value = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        // Tested after each digit, so the value neither overflows here nor exceeds an int when
        // returned.
        if (value > 1000000000) return 0;
        ++at;
    }
    return at == start ? 0 : static_cast<int>(value);
}

}  // namespace

std::optional<PageSelection> PageSelection::parse(std::string_view text, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<PageSelection> {
        if (why) {
            // Appended piece by piece: g++ 12 at -O2 warns falsely (-Wrestrict) on
            // "literal" + std::string temporaries.
            std::string message(1, '\'');
            message.append(text).append("' is not a page selection such as 3, 2-5 or 1,4-6: ").append(reason);
            *why = std::move(message);
        }
        return std::nullopt;
    };
    PageSelection selection;
    selection.text_ = std::string(text);
    size_t at = 0;
    while (true) {
        const int first = read_number(text, at);
        // Also catches empty text, a leading or trailing comma and a page 0, since read_number
        // gives 0 for them all.
        if (first == 0) return refuse("pages are numbered from 1");
        int last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            last = read_number(text, at);
            if (last == 0) return refuse("a range needs its last page");
            // "5-2" is refused, "3-3" is the single page 3.
            if (last < first) return refuse("a range runs from its first page to a later one");
        }
        // "1,4-6" becomes (1,1) and (4,6). Overlaps are kept, so a page listed twice is chosen
        // twice.
        selection.ranges_.emplace_back(first, last);
        if (at == text.size()) break;
        if (text[at] != ',') return refuse("pages are separated by commas");
        ++at;
    }
    return selection;
}

std::string PageSelection::resolve(int pages, std::vector<int>& chosen) const {
    chosen.clear();
    if (all()) {
        for (int p = 0; p < pages; ++p) chosen.push_back(p);
        return {};
    }
    for (const auto& [first, last] : ranges_) {
        // Checked before the range is expanded, so a huge last page costs no memory. Pages of
        // earlier ranges are already in `chosen` when a reason is returned.
        if (last > pages) {
            const std::string asked = first == last ? "page " + std::to_string(first)
                                                    : "pages " + std::to_string(first) + "-" + std::to_string(last);
            return asked + " selected, but the file has " + std::to_string(pages) +
                   (pages == 1 ? " page" : " pages");
        }
        for (int p = first; p <= last; ++p) chosen.push_back(p - 1);
    }
    return {};
}

InputName split_input_name(const std::string& given) {
    InputName name{given, std::nullopt};
    const size_t open = given.rfind('[');
    // A bracket at the very start would leave no path, so "[3]" stays a plain name.
    if (given.size() < 3 || given.back() != ']' || open == std::string::npos || open == 0) return name;
    // A file by the whole name wins over a selection.
    struct stat info {};
    if (::stat(given.c_str(), &info) == 0) return name;
    // For "scan.tif[2-5]" the bracket is at 8 and the size is 13, so 13 - 8 - 2 = 3 characters are
    // taken: "2-5".
    auto pages = PageSelection::parse(std::string_view(given).substr(open + 1, given.size() - open - 2));
    // Brackets that hold something else, as in "a[b]", belong to the name.
    if (!pages) return name;
    name.path = given.substr(0, open);
    name.pages = std::move(pages);
    return name;
}

// "page-%03d.png" becomes the literal "page-", a field of width 3 and the literal ".png".
std::optional<PagePattern> PagePattern::parse(std::string_view text, std::string* why) {
    PagePattern pattern;
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            literal += text[i];
            continue;
        }
        size_t j = i + 1;
        if (j < text.size() && text[j] == '%') {
            literal += '%';
            i = j;
            continue;
        }
        int width = 0;
        const bool padded = j < text.size() && text[j] == '0';
        if (padded) ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width < 100) width = width * 10 + (text[j++] - '0');
        // %d has width 0 and %03d width 3. "%3d", "%0d" and "%010d" are refused, as is a % at the
        // end. The digit loop stops once the width reaches 100, so it cannot overflow.
        if (j >= text.size() || text[j] != 'd' || (padded && width == 0) || (!padded && width != 0) || width > 9) {
            if (why)
                *why = "the output pattern '" + std::string(text) +
                       "' may hold only %d or %0Nd (N from 1 to 9) for the page number and %% for a %";
            return std::nullopt;
        }
        if (!literal.empty()) pattern.pieces_.push_back({std::move(literal), -1});
        // A moved-from string has no guaranteed content, so it is emptied before the next literal.
        literal.clear();
        pattern.pieces_.push_back({{}, width});
        i = j;
    }
    if (!literal.empty()) pattern.pieces_.push_back({std::move(literal), -1});
    return pattern;
}

bool PagePattern::per_page() const {
    for (const Piece& piece : pieces_)
        if (piece.width >= 0) return true;
    return false;
}

std::string PagePattern::name(int page) const {
    std::string out;
    for (const Piece& piece : pieces_) {
        if (piece.width < 0) {
            out += piece.literal;
            continue;
        }
        char number[32];
        // Page 7 gives "007" at width 3 and "7" at width 0; page 1234 is not cut at width 3. With
        // widths of 9 at most the buffer is ample.
        std::snprintf(number, sizeof number, "%0*d", piece.width, page);
        out += number;
    }
    return out;
}

}  // namespace qimgtool
