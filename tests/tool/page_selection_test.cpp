// SPDX-License-Identifier: Apache-2.0
//
// Page selections ("2-5", "1,4-6") and output patterns ("page-%03d.png") as the tool reads
// them, and names that end in a selection.
#include "core/page_selection.hpp"
#include "tool/tool_support.hpp"

namespace qimg::tooltest {
namespace {

using qimgtool::PagePattern;
using qimgtool::PageSelection;

TEST(PageSelection, ListsAndRangesGiveThePagesInTheOrderAsked) {
    struct Case {
        const char* text;
        int pages;
        std::vector<int> chosen;  // from 0
    };
    // The text counts pages from 1 and the result from 0, so "2-5" gives 1 to 4. The order asked
    // is kept and not sorted: "5,1" gives 4, then 0.
    const Case cases[] = {
        {"3", 5, {2}},
        {"2-5", 5, {1, 2, 3, 4}},
        {"1,4-6", 6, {0, 3, 4, 5}},
        {"5,1", 5, {4, 0}},
        {"2-2", 2, {1}},
    };
    for (const Case& c : cases) {
        auto selection = PageSelection::parse(c.text);
        ASSERT_TRUE(selection) << c.text;
        std::vector<int> chosen;
        // resolve returns an empty string on success and the error message otherwise.
        EXPECT_EQ(selection->resolve(c.pages, chosen), "") << c.text;
        EXPECT_EQ(chosen, c.chosen) << c.text;
    }
    std::vector<int> every;
    // A selection made without any text stands for every page of the file.
    EXPECT_EQ(PageSelection().resolve(3, every), "");
    EXPECT_EQ(every, (std::vector<int>{0, 1, 2}));
}

TEST(PageSelection, WhatIsNotASelectionOrNotInTheFileIsSaidInWords) {
    // Pages start at 1, ranges need both ends in rising order, and nothing may follow the last
    // number, not even a space. The last text is too large for a 32-bit int and must be refused,
    // not wrapped.
    for (const char* bad : {"", "0", "2-", "-3", "5-2", "1,,2", "a", "1;2", "3 ", "99999999999"}) {
        std::string why;
        EXPECT_FALSE(PageSelection::parse(bad, &why)) << bad;
        EXPECT_TRUE(contains(why, "is not a page selection")) << bad << ": " << why;
    }
    struct Case {
        const char* text;
        int pages;
        const char* message;
    };
    // These are well-formed, so parse accepts them; the page count is known only to resolve. The
    // message names the part as it was written: for "1,2-6" in a file of 5 pages it says 2-6, not
    // page 6.
    const Case beyond[] = {
        {"4", 3, "page 4 selected, but the file has 3 pages"},
        {"1,2-6", 5, "pages 2-6 selected, but the file has 5 pages"},
        {"2", 1, "page 2 selected, but the file has 1 page"},
    };
    for (const Case& c : beyond) {
        std::vector<int> chosen;
        EXPECT_EQ(PageSelection::parse(c.text)->resolve(c.pages, chosen), c.message) << c.text;
    }
}

TEST(PageSelection, ANameEndingInASelectionIsSplitUnlessAFileHasTheWholeName) {
    Scratch scratch;
    // The content does not matter here: splitting a name asks whether such a file exists.
    spit(scratch / "real[2].tif", "x");
    spit(scratch / "odd[3]", "x");
    struct Case {
        std::string given;
        std::string path;
        const char* pages;  // null: no selection
    };
    // scan.tif is not created, so a name is split without its file being there. A bracket is left
    // alone when it is not at the end, holds no valid selection, or has no name before it.
    const Case cases[] = {
        {(scratch / "scan.tif[2-5]").string(), (scratch / "scan.tif").string(), "2-5"},
        {(scratch / "scan.tif[1,4-6]").string(), (scratch / "scan.tif").string(), "1,4-6"},
        {(scratch / "odd[3]").string(), (scratch / "odd[3]").string(), nullptr},  // the file wins
        {(scratch / "real[2].tif").string(), (scratch / "real[2].tif").string(), nullptr},
        {(scratch / "scan.tif[x]").string(), (scratch / "scan.tif[x]").string(), nullptr},
        {"[3]", "[3]", nullptr},
    };
    for (const Case& c : cases) {
        const auto name = qimgtool::split_input_name(c.given);
        EXPECT_EQ(name.path, c.path) << c.given;
        // ASSERT, because pages is dereferenced next.
        ASSERT_EQ(name.pages.has_value(), c.pages != nullptr) << c.given;
        if (c.pages) {
            EXPECT_EQ(name.pages->text(), c.pages) << c.given;
        }
    }
}

TEST(PagePattern, PageFieldsAndPercentSignsMakeOneNamePerPage) {
    struct Case {
        const char* pattern;
        int page;
        const char* name;
        bool perPage;
    };
    // Every page field takes the same number, "%%" becomes one percent sign, and a pattern with no
    // field gives one name for all pages. Zeros pad up to the width, as 7 becomes 007.
    const Case cases[] = {
        {"page-%d.png", 7, "page-7.png", true},
        {"out/page-%03d.png", 7, "out/page-007.png", true},
        {"p%02d-%d.tif", 12, "p12-12.tif", true},
        {"100%%-%d.png", 3, "100%-3.png", true},
        {"100%%.png", 3, "100%.png", false},
        {"%d", 1234, "1234", true},
    };
    for (const Case& c : cases) {
        auto pattern = PagePattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->name(c.page), c.name) << c.pattern;
        EXPECT_EQ(pattern->per_page(), c.perPage) << c.pattern;
    }
    // A width needs the leading zero and a single digit that is not zero: "%3d" lacks the first,
    // "%0d" the second, and "%010d" has two digits.
    for (const char* bad : {"page-%s.png", "%", "a%3d.png", "%x", "%0d", "%-3d", "%010d", "%ld", "end%"}) {
        std::string why;
        EXPECT_FALSE(PagePattern::parse(bad, &why)) << bad;
        EXPECT_TRUE(contains(why, "may hold only %d or %0Nd")) << bad << ": " << why;
    }
}

}  // namespace
}  // namespace qimg::tooltest
