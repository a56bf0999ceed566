// SPDX-License-Identifier: Apache-2.0
//
// Which pages of a file to read, and which page file a page goes to.
//
// A selection is a list of pages and ranges numbered from 1, as people count pages: "3",
// "2-5", "1,4-6". It is given with --pages or as a suffix of the file's name, "scan.tif[2-5]".
// The suffix is taken only when no file has the whole name, so a file whose real name ends
// in "]" is read as it is. Pages are read in the order the selection lists them.
//
// An output pattern names one file per page: "page-%03d.png" holds a printf-style field for
// the page number (%d, or %0Nd for N digits with leading zeros) and %% for a literal %.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qimgtool {

class PageSelection {
public:
    // Every page of the file.
    PageSelection() = default;
    // "1,4-6"; nullopt (and the reason in `why`) when it is not a selection.
    static std::optional<PageSelection> parse(std::string_view text, std::string* why = nullptr);

    bool all() const { return ranges_.empty(); }
    const std::string& text() const { return text_; }
    // The pages (from 0) of a file of `pages` pages, in the order selected; "" or the reason
    // a page selected is not in the file.
    std::string resolve(int pages, std::vector<int>& chosen) const;

private:
    std::vector<std::pair<int, int>> ranges_;  // first, last; from 1
    std::string text_;
};

// A name as given on the command line: the file to open and the pages its suffix selects.
struct InputName {
    std::string path;
    std::optional<PageSelection> pages;  // set when the name ended in a selection
};
// "scan.tif[2-5]" is scan.tif, pages 2 to 5, unless a file is named "scan.tif[2-5]".
InputName split_input_name(const std::string& given);

// A checked output pattern.
class PagePattern {
public:
    // nullopt (and the reason) when `text` holds a % that is not %d, %0Nd or %%.
    static std::optional<PagePattern> parse(std::string_view text, std::string* why = nullptr);
    // Whether it holds a page number field (a pattern of %% alone names one file).
    bool per_page() const;
    // The file name of page `page` (from 1).
    std::string name(int page) const;

private:
    struct Piece {
        std::string literal;
        int width = -1;  // -1: literal text; otherwise a page number field of this many digits
    };
    std::vector<Piece> pieces_;
};

}  // namespace qimgtool
