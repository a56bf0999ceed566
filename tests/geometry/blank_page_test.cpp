// SPDX-License-Identifier: Apache-2.0
// Blank page detection: the judgments and their graded accuracies, margins, the page left as
// it was, bad input in its order, and the failure sweeps.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "qimg/qimg.h"
#include "support/binary_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/sweep.hpp"

namespace qimg::test {
namespace {

// Four 32-bit fields on every build.
static_assert(offsetof(BlankPageMargins, Top) == 0 && offsetof(BlankPageMargins, Bottom) == 4 &&
              offsetof(BlankPageMargins, Left) == 8 && offsetof(BlankPageMargins, Right) == 12 &&
              sizeof(BlankPageMargins) == 16);

// Bundles the return code with both outputs of one detector call, so that a test can pass the
// whole answer to expect_verdict in one expression.
struct Verdict {
    int rc;
    int isBlank;
    int accuracy;
};

// Both outputs start at -1, a value that means neither blank nor not blank, so an output the
// detector failed to write fails the comparison instead of passing by chance. The margins go in by
// pointer and can come back changed, which is why callers that reuse a struct set it again first.
Verdict judge(BitmapHandle* b, unsigned flags, BlankPageMargins* margins = nullptr) {
    Verdict v{0, -1, -1};
    v.rc = Q_BlankPageDetectorBitmap(b, &v.isBlank, &v.accuracy, margins, flags);
    return v;
}

// Uses EXPECT rather than ASSERT, so a wrong return code still shows what the two outputs held.
// Accuracy is compared exactly on a scale where 10000 is full certainty.
void expect_verdict(const Verdict& v, int isBlank, int accuracy) {
    EXPECT_EQ(v.rc, SUCCESS);
    EXPECT_EQ(v.isBlank, isBlank);
    EXPECT_EQ(v.accuracy, accuracy);
}

// A white 1-bit page with black rectangles (right and bottom exclusive).
void page(TestBitmap& b, int w, int h, std::initializer_list<RECT> ink, const BinaryKind& kind) {
    // The page is built as a plain Picture first, and make_picture then turns it into the palette
    // order and memory kind under test, so one drawing serves all the kinds.
    Picture p = blank(w, h);
    // draw takes inclusive corners, hence the - 1. The rectangle {60, 60, 62, 62} covers columns
    // and rows 60 and 61, which is 4 pixels.
    for (const RECT& r : ink) draw(p, r.left, r.top, r.right - 1, r.bottom - 1);
    make_picture(b, p, kind);
}

// The same for large pages, written a row at a time.
void large_page(TestBitmap& b, int w, int h, const RECT& ink, const BinaryKind& kind) {
    // RGBQUAD holds blue, green, red and a reserved byte.
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    const bool blackFirst = kind.palette == Palette::ZeroIsBlack;
    const RGBQUAD palette[2] = {blackFirst ? black : white, blackFirst ? white : black};
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), kind.memoryKind, w, h, 1, ORDER_BGR,
                                 palette, TOP_LEFT, nullptr),
              SUCCESS);
    // One buffer serves all rows. The inner loop stores each of the w pixels anew, so no ink is
    // carried over from the row above.
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool dark = x >= ink.left && x < ink.right && y >= ink.top && y < ink.bottom;
            // Maps darkness to a palette index. With black first, dark gives 0 and light gives 1;
            // with white first, dark == blackFirst is false for dark pixels, so they get 1 and
            // light ones 0.
            store_pixel(row.data(), x, 1, dark == blackFirst ? 0 : 1);
        }
        // An ASSERT in a void helper leaves only the helper, so after a failed row the calling
        // test still runs on with a partly written page.
        ASSERT_GT(PutBitmapRow(b.get(), row.data(), y, static_cast<uint32_t>(row.size())), 0);
    }
}

// The parameter is a pairing of palette order and memory kind. The verdicts below are the same for
// each, as neither may influence what counts as ink.
class BlankPage : public testing::TestWithParam<BinaryKind> {};
INSTANTIATE_TEST_SUITE_P(Kinds, BlankPage, all_binary_kinds(),
                         [](const auto& info) { return kind_name(info.param); });

// Margins of 10 pixels on every side.
BlankPageMargins tens() { return {10, 10, 10, 10}; }

// The flag for caller margins is absent here, so the detector picks its own margins and reports
// them through m. The bottom margin of 300 starts at row 3000, so a number in rows 3100 to 3139
// falls outside the working page, while one in rows 2900 to 2939 stays inside it.
TEST_P(BlankPage, PageNumberInTheBottomMarginIsCutAway) {
    TestBitmap b;
    large_page(b, 2550, 3300, {1260, 3100, 1290, 3140}, GetParam());
    // Negative margins would be refused with BLANKPAGE_USE_MARGINS set. Without it they are pure
    // output, and the -1 values show that all four fields get written.
    BlankPageMargins m{-1, -1, -1, -1};
    expect_verdict(judge(b.get(), 0, &m), 1, 10000);
    EXPECT_EQ(m.Top, 300);
    EXPECT_EQ(m.Bottom, 300);
    EXPECT_EQ(m.Left, 392);
    EXPECT_EQ(m.Right, 392);
    // Inside the margins the same number is ink.
    TestBitmap inside;
    large_page(inside, 2550, 3300, {1260, 2900, 1290, 2940}, GetParam());
    expect_verdict(judge(inside.get(), 0), 0, 10000);
}

// With simple judging, flags 0, four black pixels make this page not blank and a single one leaves
// it blank. The graded calls then show how a single pixel costs accuracy unless it is despeckled
// away.
TEST_P(BlankPage, SpecksAndDespeckle) {
    TestBitmap speck;
    page(speck, 120, 120, {{60, 60, 62, 62}}, GetParam());
    expect_verdict(judge(speck.get(), 0, nullptr), 0, 10000);  // b = 4

    TestBitmap lone;
    page(lone, 120, 120, {{60, 60, 61, 61}}, GetParam());
    // Taken before either judgment, so the comparison below also covers the call that despeckles
    // and would remove this very pixel if it worked on the caller's data.
    const Picture before = picture_of(lone);
    expect_verdict(judge(lone.get(), 0), 1, 10000);                     // b = 1
    expect_verdict(judge(lone.get(), BLANKPAGE_DESPECKLE), 1, 10000);   // despeckled to p = 0
    EXPECT_EQ(picture_of(lone), before) << "the caller's page keeps its pixel";

    // Graded without despeckling on a 20 x 20 working page: p = 100 / 399, 10000 - 25.
    TestBitmap small;
    // Margins of 10 leave 20 x 20 = 400 pixels, and (15, 15) lies inside them. One is black and
    // 399 are white; p is black in percent of white, not of the whole page, so p = 0.2506 and 100
    // p truncates to 25.
    page(small, 40, 40, {{15, 15, 16, 16}}, GetParam());
    BlankPageMargins m = tens();
    expect_verdict(judge(small.get(), 2 | BLANKPAGE_USE_MARGINS, &m), 1, 9975);
    // The margins are set anew before each call, since the struct is handed over by a pointer the
    // detector may write through.
    m = tens();
    expect_verdict(judge(small.get(), BLANKPAGE_DESPECKLE | BLANKPAGE_USE_MARGINS, &m), 1, 10000);
}

TEST_P(BlankPage, RuleOnlyPageIsBlankOnceTheRuleIsRemoved) {
    TestBitmap b;
    // The rule is 260 x 3 = 780 pixels and lies wholly within the 300 x 100 working page, so the
    // margins cannot be what removes it.
    page(b, 320, 120, {{30, 60, 290, 63}}, GetParam());
    BlankPageMargins m = tens();
    expect_verdict(judge(b.get(), BLANKPAGE_USE_MARGINS, &m), 0, 10000);
    m = tens();
    expect_verdict(judge(b.get(), BLANKPAGE_REMOVE_LINES | BLANKPAGE_USE_MARGINS, &m), 1, 10000);
}

TEST_P(BlankPage, InkAboveEightPercent) {
    // 800 black pixels on a 100 x 100 working page: p = 800 / 92 = 8.6956...
    TestBitmap b;
    // The white count is 10000 - 800 = 9200, so p = 100 x 800 / 9200. That is just over eight
    // percent because it is measured against white; as a share of the page it would be exactly 8.
    page(b, 120, 120, {{20, 20, 60, 40}}, GetParam());
    BlankPageMargins m = tens();
    expect_verdict(judge(b.get(), BLANKPAGE_USE_MARGINS, &m), 0, 10000);
    m = tens();
    // 666 x 8.6956 is 5791.3, truncated to 5791; with the base of 3500 the accuracy is 9291.
    expect_verdict(judge(b.get(), 2 | BLANKPAGE_USE_MARGINS, &m), 0, 5791 + 3500);
}

TEST_P(BlankPage, GradedAfterRuleRemoval) {
    // A 200 x 100 working page: a rule of 180 x 3 and a block of 10 x 12. Before removal
    // p0 = 660 / 19340 = 3.41 %, after it p = 120 / 19880 = 0.6036 %: more than 2 points
    // removed and at least 0.5 left, so (0, 6000 + trunc(666 p)).
    TestBitmap b;
    // The rule gives 180 x 3 = 540 pixels and the block 10 x 12 = 120, together the 660 of p0.
    // Removal takes away 3.41 - 0.60 = 2.81 points, and 666 x 0.6036 truncates to 402, hence 6402.
    page(b, 220, 120, {{20, 40, 200, 43}, {100, 80, 110, 92}}, GetParam());
    BlankPageMargins m = tens();
    expect_verdict(judge(b.get(), 2 | BLANKPAGE_REMOVE_LINES | BLANKPAGE_USE_MARGINS, &m), 0, 6402);
    // Less than 2 points removed with 0.2 or more left: (0, 4500 + trunc(666 p)), p = 120 / 19880.
    TestBitmap block;
    page(block, 220, 120, {{100, 80, 110, 92}}, GetParam());
    m = tens();
    // There is no rule to take out, so p is the same before and after, and 0 points are removed.
    // The same 402 is added to the lower base, giving 4902.
    expect_verdict(judge(block.get(), 2 | BLANKPAGE_REMOVE_LINES | BLANKPAGE_USE_MARGINS, &m), 0,
                   4902);
    // Between 1 and 8 percent without rule removal: (0, 3500 + trunc(666 p)); 300 / 19700.
    TestBitmap some;
    // The block is 20 x 15 = 300 pixels against 19700 white ones, so p = 1.5228 and 666 p
    // truncates to 1014.
    page(some, 220, 120, {{100, 60, 120, 75}}, GetParam());
    m = tens();
    expect_verdict(judge(some.get(), 2 | BLANKPAGE_USE_MARGINS, &m), 0, 3500 + 1014);
}

TEST_P(BlankPage, TrimJudgesWhatIsLeft) {
    // 6 black pixels (p < 1) on a 100 x 100 working page: a simple judgment says not blank;
    // graded with trim, fewer than 12 black pixels are blank.
    TestBitmap b;
    // The block spans 3 columns and 2 rows. Against 9994 white pixels that is p = 0.06, far too
    // little for ink density to explain a verdict of not blank.
    page(b, 120, 120, {{50, 50, 53, 52}}, GetParam());
    BlankPageMargins m = tens();
    expect_verdict(judge(b.get(), BLANKPAGE_TRIM | BLANKPAGE_USE_MARGINS, &m), 0, 10000);
    m = tens();
    // After the trim the page is the 3 x 2 block itself: no white, p is as large as it gets.
    const Verdict v = judge(b.get(), 2 | BLANKPAGE_TRIM | BLANKPAGE_USE_MARGINS, &m);
    // The verdict and its accuracy are checked apart here: the 6 pixels stay under the limit of 12
    // and so are blank, yet an accuracy of 0 marks the answer as having no certainty behind it.
    EXPECT_EQ(v.rc, SUCCESS);
    EXPECT_EQ(v.isBlank, 1);
    EXPECT_EQ(v.accuracy, 0);
}

// Gray 150 lies between the two thresholds, so the same page flips from all ink to all paper with
// the flag. The rest proves that neither conversion nor cleaning reaches the caller's bitmap.
TEST(BlankPageGray, ThresholdAndTheCallersPage) {
    for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
        SCOPED_TRACE(kind);
        TestBitmap b({130, 110, 8, ORDER_GRAY, kind});
        ASSERT_EQ(FillBitmap(b.get(), RGB(150, 150, 150)), SUCCESS);
        // The region covers only part of the page and must survive the calls unchanged; its right
        // edge of 100 is read back below.
        attach_rects(b.get(), {{5, 5, 100, 100}});
        const std::vector<uint8_t> before = b.bytes();
        expect_verdict(judge(b.get(), 0), 0, 10000);                         // all ink at 190
        expect_verdict(judge(b.get(), BLANKPAGE_THRESHOLD_128), 1, 10000);   // all paper at 128
        // Asks for rule removal and trimming together on a page that is all ink, the case in which
        // the cleaning steps would alter the most pixels if they touched the original.
        expect_verdict(judge(b.get(), 3 | BLANKPAGE_REMOVE_LINES | BLANKPAGE_TRIM), 0, 10000);
        EXPECT_EQ(b.bytes(), before);
        EXPECT_EQ(b->Width, 130);
        // Zeroed first, so a bounds call that wrote nothing would leave right at 0 and fail the
        // check.
        RECT bounds{};
        GetBitmapRegionBounds(b.get(), 0, &bounds);
        EXPECT_EQ(bounds.right, 100);

        // A white colour page takes the 24-bit route to the same judgment and comes out blank with
        // full accuracy, even when graded.
        TestBitmap c({130, 110, 24, ORDER_BGR, kind});
        ASSERT_EQ(FillBitmap(c.get(), RGB(255, 255, 255)), SUCCESS);
        expect_verdict(judge(c.get(), 2), 1, 10000);
    }
}

TEST(BlankPageGray, ColourPairPaletteIsSeenByLightness) {
    // Dark blue ink on light yellow paper, entry 0 the paper.
    const RGBQUAD palette[2] = {{160, 240, 250, 0}, {90, 20, 10, 0}};
    TestBitmap b;
    ASSERT_EQ(KernelCreateBitmap(b.get(), sizeof(BitmapHandle), KERNEL_MEMORY_CONVENTIONAL, 60, 60, 1,
                                 ORDER_BGR, palette, TOP_LEFT, nullptr),
              SUCCESS);
    // No fill comes first: the test relies on a new bitmap starting out as index 0, which is paper
    // here.
    b.set(30, 30, 1);
    b.set(31, 30, 1);
    expect_verdict(judge(b.get(), 0), 1, 10000);  // b = 2
    // The third pixel tips the simple judgment, so the limit for this page lies between 2 and 3
    // black pixels.
    b.set(32, 30, 1);
    expect_verdict(judge(b.get(), 0), 0, 10000);  // b = 3
}

TEST(BlankPageChecks, MarginsAreValidated) {
    TestBitmap b({100, 80, 8});
    ASSERT_EQ(FillBitmap(b.get(), RGB(255, 255, 255)), SUCCESS);
    struct Case { BlankPageMargins m; int rc; };
    // Each pair of opposite margins must leave at least one pixel. Top 79 of 80 leaves one row,
    // and 49 + 50 of 100 leaves one column, the smallest pages still accepted.
    const Case cases[] = {
        {{0, 0, 50, 50}, ERR_INVALID_PARAMETER},   // Left + Right = Width
        {{0, 0, 60, 40}, ERR_INVALID_PARAMETER},
        {{40, 40, 0, 0}, ERR_INVALID_PARAMETER},   // Top + Bottom = Height
        {{-1, 0, 0, 0}, ERR_INVALID_PARAMETER},    // negative
        {{0, 0, 0, -5}, ERR_INVALID_PARAMETER},
        {{0, 0, 100, 0}, ERR_INVALID_PARAMETER},   // not smaller than the side
        {{79, 0, 0, 0}, SUCCESS},
        {{0, 0, 49, 50}, SUCCESS},
    };
    for (const Case& c : cases) {
        BlankPageMargins m = c.m;
        EXPECT_EQ(judge(b.get(), BLANKPAGE_USE_MARGINS, &m).rc, c.rc)
            << m.Top << " " << m.Bottom << " " << m.Left << " " << m.Right;
    }
    // A null margins pointer is refused only when the flag says to read it; the calls with flags 0
    // elsewhere pass null and succeed.
    EXPECT_EQ(judge(b.get(), BLANKPAGE_USE_MARGINS, nullptr).rc, ERR_POINTER_NULL);
    TestBitmap tiny({1, 1, 8});
    EXPECT_EQ(judge(tiny.get(), 0).rc, SUCCESS) << "zero margins leave the one pixel";
}

// Most calls here carry more than one fault, and the code that comes back shows which check runs
// first.
TEST(BlankPageChecks, BadInputInOrder) {
    TestBitmap b({20, 20, 8});
    int isBlank = 0, accuracy = 0;
    // Copies the handle only, so spoiling its size leaves b usable for the later calls.
    BitmapHandle wrong = *b;
    wrong.StructSize = sizeof(BitmapHandle) - 1;
    // Both output pointers are null as well, so this answer shows that the struct size is checked
    // before them.
    EXPECT_EQ(Q_BlankPageDetectorBitmap(&wrong, nullptr, nullptr, nullptr, 0), ERR_WRONG_STRUCT_SIZE);
    EXPECT_EQ(Q_BlankPageDetectorBitmap(nullptr, &isBlank, &accuracy, nullptr, 0), ERR_POINTER_NULL);
    // Has an unsupported order and depth, signed data, null outputs and no pixel data all at once.
    // The data order is the fault reported, so it is checked ahead of the others.
    BitmapHandle order{};
    order.StructSize = sizeof(BitmapHandle);
    order.Order = ORDER_GRAY;
    order.BitsPerPixel = 32;
    order.HighBit = -1;
    order.Flags = BITMAP_SIGNED;
    EXPECT_EQ(Q_BlankPageDetectorBitmap(&order, nullptr, nullptr, nullptr, 0),
              ERR_DATA_ORDER_NOT_SUPPORTED);
    // 31 is BitsPerPixel - 1. The caller's handle is updated even though the call is then refused.
    EXPECT_EQ(order.HighBit, 31) << "the HighBit default comes first";
    BitmapHandle signedData = *b;
    signedData.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Q_BlankPageDetectorBitmap(&signedData, nullptr, nullptr, nullptr, 0),
              ERR_SIGNED_DATA_NOT_SUPPORTED);
    EXPECT_EQ(Q_BlankPageDetectorBitmap(b.get(), nullptr, &accuracy, nullptr, 0), ERR_POINTER_NULL);
    EXPECT_EQ(Q_BlankPageDetectorBitmap(b.get(), &isBlank, nullptr, nullptr, 0), ERR_POINTER_NULL);
    BlankPageMargins m{0, 0, -1, 0};
    EXPECT_EQ(Q_BlankPageDetectorBitmap(b.get(), &isBlank, &accuracy, &m, BLANKPAGE_USE_MARGINS),
              ERR_INVALID_PARAMETER);
    // Size and depth are plausible and the other arguments are valid, which leaves the absent
    // pixel data as the only thing to refuse.
    BitmapHandle empty{};
    empty.StructSize = sizeof(BitmapHandle);
    empty.Width = 20;
    empty.Height = 20;
    empty.BitsPerPixel = 8;
    EXPECT_EQ(Q_BlankPageDetectorBitmap(&empty, &isBlank, &accuracy, nullptr, 0), ERR_NO_BITMAP);
}

// A complete page for one sweep run, built afresh each time so that no run sees what an earlier
// one left. The rule and the single speck give the removal and trim steps something to work on.
struct Scan {
    TestBitmap b{Shape{90, 70, 8, ORDER_GRAY, KERNEL_MEMORY_ROWS_ONLY}};
    std::vector<uint8_t> before;
    int isBlank = -1, accuracy = -1;
    Scan() {
        FillBitmap(b.get(), RGB(255, 255, 255));
        for (int x = 15; x < 75; ++x) b.set(x, 30, 0);  // a rule
        b.set(40, 45, 0);
        attach_rects(b.get(), {{2, 2, 88, 68}});
        // Recorded last, after the ink and the region are in place; any later change to the page
        // would show up as a false failure.
        before = b.bytes();
    }
    // The margins are local, so each call begins with 6 on all sides whatever an earlier call
    // wrote. They leave a 78 x 58 working page that contains both the rule and the speck.
    int call(unsigned flags) {
        BlankPageMargins m{6, 6, 6, 6};
        return Q_BlankPageDetectorBitmap(b.get(), &isBlank, &accuracy, &m,
                                         flags | BLANKPAGE_USE_MARGINS);
    }
};

void expect_page_kept(Scan& s) {
    EXPECT_EQ(s.b.bytes(), s.before);
    EXPECT_TRUE(BitmapHasRegion(s.b.get()));
}

TEST(BlankPageSweeps, AllocationFailures) {
    for (unsigned flags : {0u, 1u | BLANKPAGE_REMOVE_LINES | BLANKPAGE_TRIM,
                           2u | BLANKPAGE_REMOVE_LINES | BLANKPAGE_TRIM}) {
        SCOPED_TRACE(flags);
        // A run without injected failures must succeed first, so that an error in the sweep can be
        // put down to the failed allocation.
        Scan reference;
        ASSERT_EQ(reference.call(flags), SUCCESS);
        // The absorbing sweep takes two checks: one for calls that report the failure, and one for
        // calls that succeed although an allocation failed.
        alloc_failure_sweep_absorbing(
            [] { return std::make_unique<Scan>(); }, [flags](Scan& s) { return s.call(flags); },
            [](Scan& s, int) {
                expect_page_kept(s);
                // isBlank still holds its starting -1, so the output is written only once the
                // judgment has succeeded.
                EXPECT_EQ(s.isBlank, -1) << "no answer on failure";
            },
            // A cleaning step that failed leaves an answer all the same.
            [](Scan& s, int) {
                expect_page_kept(s);
                // Only ranges are checked, because a skipped cleaning step can legitimately lead
                // to a different verdict than the undisturbed run.
                EXPECT_TRUE(s.isBlank == 0 || s.isBlank == 1);
                EXPECT_GE(s.accuracy, 0);
                EXPECT_LE(s.accuracy, 10000);
            });
    }
}

TEST(BlankPageSweeps, TheCallbackHearsNothingAndIsReinstated) {
    StopProbe probe;
    // Set to stop at the first report, so a single report that got through would show in the
    // return code as well as in the count.
    probe.stopAt = 1;
    SetStatusCallback(&StopProbe::callback, &probe, nullptr, nullptr);
    Scan s;
    const int rc = s.call(1u | BLANKPAGE_REMOVE_LINES | BLANKPAGE_TRIM);
    // Read before the callback is cleared, since the next line would hide whether the detector had
    // put it back. Clearing comes ahead of the other checks because probe is local to this test.
    EXPECT_EQ(GetStatusCallback(nullptr), &StopProbe::callback);
    SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SUCCESS) << "inner steps run with the callback suspended";
    EXPECT_EQ(probe.reports, 0);
    expect_page_kept(s);
}

}  // namespace
}  // namespace qimg::test
