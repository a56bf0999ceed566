// SPDX-License-Identifier: Apache-2.0
//
// pagegen: renders a scanned-looking 1-bit letter page and says in JSON what it put where.
//
// The page is laid out in inches and rendered at the chosen resolution (300 dpi gives 2550 x
// 3300): an inverted heading (white letters in a black band), paragraphs with some words
// underlined, a bold subheading, a ruled table, a signature rule. The printed content is
// rendered with FreeType as gray coverage, turned by a slight skew about the page centre and
// thresholded; then the scanner's marks are drawn straight onto the page: three hole
// punches in the left margin, a dark border of uneven width along two sides, and specks.
//
// Everything that varies comes from one seed through our own generator and integer
// arithmetic, so a seed gives the same file on every run (with the same fonts).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <nlohmann/json.hpp>

#include "core/image_io.hpp"

namespace {

using nlohmann::json;

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // The state moves by a fixed odd step and the result is mixed from a copy of it, so a value
    // depends only on the seed and on how many were drawn before. Adding, removing or reordering
    // draws anywhere changes the rest of the page for a given seed. The arithmetic wraps at 64
    // bits, which is well defined for unsigned values.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }

private:
    uint64_t state_;
};

// With exclusive ends the width is right - left, and boxes that meet at an edge do not overlap.
struct Box {
    int left, top, right, bottom;  // right and bottom exclusive
};

json to_json(const Box& b) {
    return {{"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}};
}

// Gray coverage of the printed content, 0 (paper) to 255 (ink), before the skew.
class Canvas {
public:
    // One byte per pixel, starting as blank paper. At 1200 dpi the page is 10200 x 13200, so this
    // takes about 135 MB.
    Canvas(int w, int h) : w_(w), h_(h), ink_(static_cast<size_t>(w) * h, 0) {}
    int width() const { return w_; }
    int height() const { return h_; }
    // Outside the canvas there is paper. render() relies on this: turned source points can fall
    // off the page, and its blend reads one pixel to the right and one below.
    uint8_t at(int x, int y) const {
        return (x < 0 || y < 0 || x >= w_ || y >= h_) ? 0 : ink_[static_cast<size_t>(y) * w_ + x];
    }
    void ink(int x, int y, uint8_t v) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        uint8_t& p = ink_[static_cast<size_t>(y) * w_ + x];
        // The darker value wins, so overlapping letters and rules never lighten each other and the
        // order of drawing does not matter among them.
        p = std::max(p, v);
    }
    void paper(int x, int y, uint8_t v) {  // white ink on a dark band
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        uint8_t& p = ink_[static_cast<size_t>(y) * w_ + x];
        // Coverage is taken away from the band: on ink of 255 a letter value of 100 leaves 155,
        // and 255 leaves bare paper. On blank paper nothing changes, so the band has to be filled
        // first.
        p = static_cast<uint8_t>(std::min<int>(p, 255 - v));
    }
    // Pixels beyond the canvas are dropped by ink(), and an empty or inverted box draws nothing.
    void fill(const Box& b) {
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x) ink(x, y, 255);
    }

private:
    int w_, h_;
    std::vector<uint8_t> ink_;
};

// Owns one FreeType face at one size, hence no copying: two owners would release the same face
// twice. The library has to outlive the object.
class Font {
public:
    Font(FT_Library library, const std::string& path, double points, int dpi) {
        // When this fails there is no face to release, and the destructor does not run after a
        // throwing constructor.
        if (FT_New_Face(library, path.c_str(), 0, &face_) != 0)
            throw std::runtime_error("cannot load the font " + path);
        // FreeType takes the size in 64ths of a point, so 11 points are passed as 704; a width of
        // 0 means the same as the height. At 300 dpi 11 points come to about 46 pixels.
        FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(points * 64), static_cast<FT_UInt>(dpi),
                         static_cast<FT_UInt>(dpi));
    }
    ~Font() { FT_Done_Face(face_); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int ascent() const { return static_cast<int>(face_->size->metrics.ascender >> 6); }
    // FreeType gives the descender as a negative number below the baseline; it is negated here so
    // that callers can add it as a distance downwards.
    int descent() const { return static_cast<int>(-face_->size->metrics.descender >> 6); }
    int line_height() const { return static_cast<int>(face_->size->metrics.height >> 6); }

    // Advance of a string in pixels.
    int measure(const std::string& text) const { return draw(nullptr, text, 0, 0, false); }

    // Draws text with its baseline at y; white letters when `white`. Returns the advance.
    int draw(Canvas* canvas, const std::string& text, int x, int y, bool white) const {
        // The pen keeps its 64ths of a pixel from letter to letter. They are dropped only when a
        // glyph is placed and in the result, so the losses do not add up along a line.
        FT_Pos pen = 0;  // 26.6
        FT_UInt previous = 0;
        // Each byte is taken as one character code, so the text has to be plain ASCII. The
        // unsigned type keeps bytes above 127 from turning negative.
        for (unsigned char c : text) {
            FT_UInt glyph = FT_Get_Char_Index(face_, c);
            // Index 0 stands for no glyph, so the first letter and the neighbours of a missing
            // character get no kerning.
            if (previous && glyph && FT_HAS_KERNING(face_)) {
                FT_Vector k;
                FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &k);
                pen += k.x;
            }
            // Without a canvas the glyph is loaded but not rendered. Measuring and drawing
            // otherwise share this loop, which keeps their advances in step. A glyph that fails to
            // load is skipped and takes no room.
            if (FT_Load_Glyph(face_, glyph, canvas ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
            if (canvas) {
                const FT_GlyphSlot slot = face_->glyph;
                const FT_Bitmap& bm = slot->bitmap;
                const int gx = x + static_cast<int>(pen >> 6) + slot->bitmap_left;
                // bitmap_top counts upwards from the baseline while canvas rows count downwards,
                // hence the subtraction.
                const int gy = y - slot->bitmap_top;
                for (unsigned r = 0; r < bm.rows; ++r)
                    for (unsigned col = 0; col < bm.width; ++col) {
                        // Rows are pitch bytes apart, which can be more than the width. Each byte
                        // is a coverage from 0 to 255.
                        uint8_t v = bm.buffer[r * bm.pitch + col];
                        if (!v) continue;
                        if (white)
                            canvas->paper(gx + static_cast<int>(col), gy + static_cast<int>(r), v);
                        else
                            canvas->ink(gx + static_cast<int>(col), gy + static_cast<int>(r), v);
                    }
            }
            pen += face_->glyph->advance.x;
            previous = glyph;
        }
        return static_cast<int>(pen >> 6);
    }

private:
    FT_Face face_ = nullptr;
};

// Kept to ASCII because Font::draw() reads one byte per character. The deck takes its size from
// this array, so adding or removing a sentence changes the text of every seed.
const char* const kSentences[] = {
    "The inspection covered every loading bay, the cold store and the two stairwells on the east side.",
    "Readings were taken at the start of each shift and again before the doors were closed at night.",
    "Where a value fell outside the agreed band, the supervisor on duty was told within the hour.",
    "Most of the faults found last quarter have been put right, and the rest are booked for March.",
    "The fire doors on the second floor now close on their own and no longer need to be pushed.",
    "Two of the older scales drift by a few grams during the day and should be replaced this year.",
    "Staff asked for better lighting in the yard, which would also help the night deliveries.",
    "The drains were cleared in January and have stayed clear since, even after the heavy rain.",
    "A new log book sits by the main door; please sign it whenever you enter the plant room.",
    "Figures in the table below are monthly means of the daily readings, rounded to one decimal.",
};

// Runs of spaces give no empty words: "a  b" yields "a" and "b", because a piece is kept only when
// it has length.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

// The defaults apply where the command line says nothing. An empty jsonPath is filled in by main()
// from the output name.
struct Settings {
    uint64_t seed = 1;
    int dpi = 300;
    double skewDegrees = 0.35;
    int specks = 160;
    std::string fontDir = "/usr/share/fonts/truetype/dejavu";
    std::string output = "samples/page.tif";
    std::string jsonPath;
};

// The calls have an order: layout() draws upright content and records its boxes, render() turns
// both, scan_marks() draws on the rows that render() returned, and facts() comes last. Layout and
// marks draw from the same generator, so their order is part of what a seed means.
class Page {
public:
    explicit Page(const Settings& s)
        : s_(s), w_(static_cast<int>(std::lround(8.5 * s.dpi))),
          h_(static_cast<int>(std::lround(11.0 * s.dpi))), canvas_(w_, h_), random_(s.seed) {}

    // Lengths are rounded to whole pixels, so thin ones can shrink to 1 or 0 at low resolutions;
    // the rules guard against that with a minimum of 2.
    int px(double inches) const { return static_cast<int>(std::lround(inches * s_.dpi)); }

    void layout(FT_Library ft) {
        Font body(ft, s_.fontDir + "/DejaVuSerif.ttf", 11, s_.dpi);
        Font bold(ft, s_.fontDir + "/DejaVuSans-Bold.ttf", 12, s_.dpi);
        Font heading(ft, s_.fontDir + "/DejaVuSans-Bold.ttf", 22, s_.dpi);
        Font cell(ft, s_.fontDir + "/DejaVuSans.ttf", 10, s_.dpi);
        // The text column runs from 1.25 in to 1 in short of the right edge: 375 to 2250 at 300
        // dpi. The wider left margin leaves room for the punched holes.
        left_ = px(1.25);
        right_ = w_ - px(1.0);
        int y = px(1.0);

        // Inverted heading: a black band with the title in white.
        Box band{left_, y, right_, y + px(0.55)};
        // The band has to be inked before the title is drawn, since white letters only remove ink
        // that is already there.
        canvas_.fill(band);
        const std::string title = "QUARTERLY SITE INSPECTION";
        const int tw = heading.measure(title);
        // Centres the space from ascent to descent in the band. With a height of 165, an ascent of
        // 80 and a descent of 20 the baseline is 112 down, leaving 32 above the letters and 33
        // below.
        const int baseline = band.top + (band.bottom - band.top + heading.ascent() - heading.descent()) / 2;
        heading.draw(&canvas_, title, (left_ + right_ - tw) / 2, baseline, true);
        add_block("inverted-heading", band);
        y = band.bottom + px(0.35);

        // Each part returns its bottom edge, from which the next one is spaced. The underlined
        // lines count from 0, so 3 and 4 are the fourth and fifth.
        y = paragraph(body, y, 4, {3, 4});
        y = paragraph(body, y + px(0.15), 3, {});
        y = subheading(bold, y + px(0.2), "Monthly readings");
        y = table(cell, bold, y + px(0.15));
        y = paragraph(body, y + px(0.3), 3, {1});
        y = paragraph(body, y + px(0.15), 2, {});
        // The signature sits 2 in above the page's bottom edge, or lower when the text before it
        // reaches further down.
        signature(body, std::max(y + px(0.5), h_ - px(2.0)));
    }

    // Turns the content by the skew, thresholds it and returns 1-bit rows (1 = black).
    std::vector<uint8_t> render(long long& inkPixels) {
        const double angle = s_.skewDegrees * 3.14159265358979323846 / 180.0;
        // Sine and cosine are rounded once to 16.16, after which the pixel loop uses integers
        // only. For 0.35 degrees they are 65535 and 400.
        const int64_t c = std::llround(std::cos(angle) * 65536.0);
        const int64_t sn = std::llround(std::sin(angle) * 65536.0);
        const int64_t cx = int64_t{w_} * 32768, cy = int64_t{h_} * 32768;  // centre, 16.16
        // One byte per pixel, 0 or 1; write_page() packs them into bits.
        std::vector<uint8_t> bits(static_cast<size_t>(w_) * h_, 0);
        // Counts the turned content only, as the marks are added later.
        inkPixels = 0;
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                // The source point that lands on (x, y): the inverse turn, in 16.16.
                const int64_t dx = int64_t{x} * 65536 + 32768 - cx;
                // The 32768 moves to the middle of the pixel, so that the turn is about the true
                // page centre. It is taken off again below, and with no skew the source point is
                // exactly (x, y) with no fraction.
                const int64_t dy = int64_t{y} * 65536 + 32768 - cy;
                // The products reach about 2 to the 46th at the largest page, far beyond 32 bits,
                // which is why these are 64-bit values.
                const int64_t sx = ((dx * c + dy * sn) >> 16) + cx - 32768;
                const int64_t sy = ((-dx * sn + dy * c) >> 16) + cy - 32768;
                // The shift rounds down, also below zero, and the mask gives the matching
                // fraction: -0.25 becomes pixel -1 and fraction 0.75.
                const int x0 = static_cast<int>(sx >> 16), y0 = static_cast<int>(sy >> 16);
                const int64_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
                // Blends the two pixels of the upper row by the horizontal fraction; the lower row
                // follows, then both are blended by the vertical one. The weights add up to 65536
                // each time, so the shift by 32 brings the result back to 0 to 255.
                const int64_t top = canvas_.at(x0, y0) * (65536 - fx) + canvas_.at(x0 + 1, y0) * fx;
                const int64_t bottom = canvas_.at(x0, y0 + 1) * (65536 - fx) + canvas_.at(x0 + 1, y0 + 1) * fx;
                const int64_t v = (top * (65536 - fy) + bottom * fy) >> 32;
                // A pixel needs at least 128 of 255 to become ink. Halfway between full ink and
                // paper the blend is 127.5, cut to 127, and stays white.
                if (v >= 128) {
                    bits[static_cast<size_t>(y) * w_ + x] = 1;
                    ++inkPixels;
                }
            }
        }
        // Replaces the upright boxes by the turned ones, so render() may run only once on a page:
        // a second call would turn them again.
        skew(contentBlocks_);
        return bits;
    }

    // The scanner's marks, drawn on the final page.
    void scan_marks(std::vector<uint8_t>& bits) {
        // Marks may reach over the edge of the page, as a speck at the last column does; those
        // pixels are dropped here.
        auto set = [&](int x, int y) {
            if (x >= 0 && y >= 0 && x < w_ && y < h_) bits[static_cast<size_t>(y) * w_ + x] = 1;
        };
        // Three punched holes, 4.25 in apart, centred in the left margin.
        const int r = px(0.14), hx = px(0.5);
        for (int k = -1; k <= 1; ++k) {
            const int hy = h_ / 2 + k * px(4.25);
            for (int y = hy - r; y <= hy + r; ++y)
                for (int x = hx - r; x <= hx + r; ++x)
                    if ((x - hx) * (x - hx) + (y - hy) * (y - hy) <= r * r) set(x, y);
            // The circle includes the pixels at distance r, so the exclusive right and bottom of
            // the box lie one further.
            holes_.push_back({{"center", {{"x", hx}, {"y", hy}}},
                              {"radius", r},
                              {"box", to_json(Box{hx - r, hy - r, hx + r + 1, hy + r + 1})}});
        }
        // A dark border of uneven width along the right and the bottom edge.
        border(bits, true);
        // The bottom edge comes second; both calls draw from random_, so swapping them would give
        // other borders for the same seed.
        border(bits, false);
        // Specks: small dots anywhere on the page.
        for (int i = 0; i < s_.specks; ++i) {
            // Each speck takes four draws in a fixed order: x, y, width, height. Its top left
            // corner is always on the page.
            const int x = random_.range(0, w_ - 1), y = random_.range(0, h_ - 1);
            const int sw = random_.range(1, 4), sh = random_.range(1, 4);
            for (int yy = y; yy < y + sh; ++yy)
                for (int xx = x; xx < x + sw; ++xx) set(xx, yy);
            // The box is cut at the page edge like the pixels are. A speck is listed even when it
            // falls on ink that was already black.
            specks_.push_back(to_json(Box{x, y, std::min(x + sw, w_), std::min(y + sh, h_)}));
        }
    }

    // Call this after render() and scan_marks(): before them the boxes are still upright and the
    // lists of marks empty.
    json facts(long long inkPixels) const {
        json out;
        out["generator"] = "pagegen";
        out["seed"] = s_.seed;
        out["width"] = w_;
        out["height"] = h_;
        out["dpi"] = s_.dpi;
        out["skew_degrees"] = s_.skewDegrees;
        out["skew_note"] = "content turned clockwise as viewed, about the page centre; boxes below are after the turn";
        out["content_ink_pixels"] = inkPixels;
        // Set to an array explicitly, so that a page without content would give [] and not null.
        out["content"] = json::array();
        for (const auto& b : contentBlocks_) out["content"].push_back({{"kind", b.kind}, {"box", to_json(b.box)}});
        out["hole_punches"] = holes_;
        out["borders"] = borders_;
        out["specks"] = specks_;
        out["boxes"] = "left, top inclusive; right, bottom exclusive; pixels";
        return out;
    }

    int width() const { return w_; }
    int height() const { return h_; }

private:
    // A piece of printed content. The box is in upright page coordinates until render() replaces
    // it by the bounds of the turned shape.
    struct Block {
        std::string kind;
        Box box;
    };

    void add_block(const std::string& kind, const Box& box) { contentBlocks_.push_back({kind, box}); }

    // Sentences from a shuffled deck, so that none repeats before all have been used.
    std::string next_sentence() {
        // The deck is refilled only when it is used up. The layout asks for 4 + 3 + 3 + 2 = 12
        // sentences from ten, so the last paragraph starts a new deck and no paragraph repeats a
        // sentence.
        if (deck_.empty()) {
            for (size_t i = 0; i < std::size(kSentences); ++i) deck_.push_back(static_cast<int>(i));
            // Swaps each place with a random one at or below it. The index is unsigned, so the
            // loop has to stop at 1; place 0 has nothing left to swap with.
            for (size_t i = deck_.size() - 1; i > 0; --i)
                std::swap(deck_[i], deck_[static_cast<size_t>(random_.range(0, static_cast<int>(i)))]);
        }
        const int pick = deck_.back();
        deck_.pop_back();
        return kSentences[pick];
    }

    // A paragraph of `sentences` sentences; lines listed in `underlined` get words underlined.
    int paragraph(const Font& font, int y, int sentences, const std::vector<int>& underlined) {
        std::string text;
        for (int i = 0; i < sentences; ++i) text += (text.empty() ? "" : " ") + next_sentence();
        const std::vector<std::string> words = words_of(text);
        const int space = font.measure(" ");
        // Adds 0.03 in to the font's own spacing, which also leaves room for the underlines.
        const int lineHeight = font.line_height() + px(0.03);
        const int top = y;
        int baseline = y + font.ascent();
        size_t i = 0;
        int lineNo = 0;
        while (i < words.size()) {
            size_t j = i;
            int width = 0;
            while (j < words.size()) {
                // The first word of a line brings no space with it. Words are measured one by one,
                // just as they are drawn below, so the widths agree.
                const int add = font.measure(words[j]) + (j > i ? space : 0);
                // The test for j > i lets a word wider than the column have a line of its own;
                // without it such a word would never be placed and the outer loop would not end.
                if (width + add > right_ - left_ && j > i) break;
                width += add;
                ++j;
            }
            int x = left_;
            const bool underline = std::find(underlined.begin(), underlined.end(), lineNo) != underlined.end();
            for (size_t k = i; k < j; ++k) {
                const int advance = font.draw(&canvas_, words[k], x, baseline, false);
                // Underline the second and third word of the line as one phrase.
                if (underline && k == i + 1 && k + 1 < j) {
                    // The rule runs from the start of this word across the gap to the end of the
                    // next. A line with fewer than three words gets none.
                    const int end = x + advance + space + font.measure(words[k + 1]);
                    // At 300 dpi the rule starts 9 pixels below the baseline and is 3 thick; below
                    // 150 dpi the minimum of 2 takes over.
                    Box rule{x, baseline + px(0.03), end, baseline + px(0.03) + std::max(2, px(0.01))};
                    canvas_.fill(rule);
                    add_block("underline", rule);
                }
                x += advance + space;
            }
            baseline += lineHeight;
            i = j;
            ++lineNo;
        }
        // The loop has already moved the baseline one line past the last, so that step is taken
        // back before adding the descent.
        const int bottom = baseline - lineHeight + font.descent();
        // The box takes the full column width, not the width of the longest line.
        add_block("paragraph", Box{left_, top, right_, bottom});
        return bottom;
    }

    int subheading(const Font& font, int y, const std::string& text) {
        const int baseline = y + font.ascent();
        const int advance = font.draw(&canvas_, text, left_, baseline, false);
        add_block("subheading", Box{left_, y, left_ + advance, baseline + font.descent()});
        return baseline + font.descent();
    }

    // Draws the rules first, then the text row by row from left to right. The random readings and
    // names are drawn in that same order.
    int table(const Font& font, const Font& headerFont, int y) {
        const char* const header[] = {"Area", "Temperature", "Humidity", "Checked by"};
        const char* const areas[] = {"Loading bay", "Cold store", "Plant room", "East stairs", "Yard", "Offices"};
        const char* const people[] = {"A. Moreau", "J. Lindqvist", "R. Okafor", "M. Silva"};
        // Shares of the table width, which add up to 1.
        const double columns[] = {0.3, 0.24, 0.19, 0.27};
        // One header row and one row for each of the six areas; a change to the areas has to be
        // matched here, as the row number indexes them.
        const int rows = 7, rowHeight = px(0.32), rule = std::max(2, px(0.013));
        const int width = right_ - left_;
        std::vector<int> xs{left_};
        for (double f : columns) xs.push_back(xs.back() + static_cast<int>(std::lround(f * width)));
        // Rounding each column on its own can miss the right edge by a pixel or so, so the last
        // rule is set to it exactly.
        xs.back() = right_;
        const int top = y, bottom = y + rows * rowHeight;
        // Seven rows need eight lines, hence the <= here.
        for (int r = 0; r <= rows; ++r) {
            Box line{left_, top + r * rowHeight, right_, top + r * rowHeight + rule};
            canvas_.fill(line);
            add_block("table-rule-horizontal", line);
        }
        for (int x : xs) {
            // The last rule is moved left so that it ends at the column edge: with right_ at 2250
            // and a rule of 4 it covers 2246 to 2249. Reaching down to bottom + rule closes the
            // lower corners.
            Box line{std::min(x, right_ - rule), top, std::min(x, right_ - rule) + rule, bottom + rule};
            canvas_.fill(line);
            add_block("table-rule-vertical", line);
        }
        for (int r = 0; r < rows; ++r) {
            const Font& f = r == 0 ? headerFont : font;
            // Centres the text as in the heading, then moves it down by half a rule because the
            // row begins with the line above it.
            const int baseline = top + r * rowHeight + (rowHeight + f.ascent() - f.descent()) / 2 + rule / 2;
            for (int c = 0; c < 4; ++c) {
                std::string text;
                if (r == 0) {
                    text = header[c];
                } else if (c == 0) {
                    text = areas[r - 1];
                } else if (c == 1) {
                    // Drawn in tenths of a degree and printed from integers: 57 becomes "5.7 C",
                    // and the span is 2.0 to 24.0.
                    const int t = random_.range(20, 240);
                    text = std::to_string(t / 10) + "." + std::to_string(t % 10) + " C";
                } else if (c == 2) {
                    text = std::to_string(random_.range(30, 70)) + " %";
                } else {
                    text = people[random_.range(0, 3)];
                }
                f.draw(&canvas_, text, xs[c] + px(0.08), baseline, false);
            }
        }
        add_block("table", Box{left_, top, right_, bottom + rule});
        return bottom + rule;
    }

    // Writes the label and rules a 2.5 in line after it. They are recorded with the same kinds as
    // running text and underlined words.
    void signature(const Font& font, int y) {
        const std::string label = "Approved by:";
        const int baseline = y + font.ascent();
        const int advance = font.draw(&canvas_, label, left_, baseline, false);
        add_block("paragraph", Box{left_, y, left_ + advance, baseline + font.descent()});
        const int x = left_ + advance + px(0.15);
        Box rule{x, baseline + px(0.02), x + px(2.5), baseline + px(0.02) + std::max(2, px(0.01))};
        canvas_.fill(rule);
        add_block("underline", rule);
    }

    // Boxes of the content after the turn: the bounding box of the turned corners.
    void skew(std::vector<Block>& blocks) const {
        // This is the forward turn, where render() uses the inverse to look up sources; both have
        // to take the same angle and centre, or the boxes would leave their ink.
        const double a = s_.skewDegrees * 3.14159265358979323846 / 180.0;
        const double c = std::cos(a), sn = std::sin(a), cx = w_ / 2.0, cy = h_ / 2.0;
        for (Block& b : blocks) {
            // Starting values far outside any page, so that the first corner replaces them all.
            double l = 1e9, t = 1e9, r = -1e9, bo = -1e9;
            // Bit 0 of the number picks right or left, bit 1 bottom or top, which gives the four
            // corners.
            for (int corner = 0; corner < 4; ++corner) {
                const double x = (corner & 1) ? b.box.right : b.box.left;
                const double y = (corner & 2) ? b.box.bottom : b.box.top;
                const double dx = x - cx, dy = y - cy;
                // Rows count downwards, so a positive angle turns clockwise: at 0.35 degrees a
                // point 1000 pixels right of the centre moves down by about 6.
                const double tx = dx * c - dy * sn + cx, ty = dx * sn + dy * c + cy;
                l = std::min(l, tx), t = std::min(t, ty), r = std::max(r, tx), bo = std::max(bo, ty);
            }
            // Rounded outwards, so that the box never cuts the turned shape. A wide, flat box
            // grows mostly in height: 1875 pixels of width add about 11 rows at 0.35 degrees.
            b.box = Box{static_cast<int>(std::floor(l)), static_cast<int>(std::floor(t)),
                        static_cast<int>(std::ceil(r)), static_cast<int>(std::ceil(bo))};
        }
    }

    void border(std::vector<uint8_t>& bits, bool right) {
        const int length = right ? h_ : w_;
        const int low = px(0.08), high = px(0.2);
        // Starts midway between the limits; at 300 dpi they are 24 and 60, so the depth starts
        // from 42.
        int depth = (low + high) / 2, widest = 0;
        for (int i = 0; i < length; ++i) {
            // Every 8 pixels the depth moves by at most 2 and is held within the limits, which
            // gives a ragged edge without jumps.
            if (i % 8 == 0) depth = std::clamp(depth + random_.range(-2, 2), low, high);
            widest = std::max(widest, depth);
            for (int d = 0; d < depth; ++d) {
                // The depth counts inwards from the edge. No bounds check is needed, as 0.2 in is
                // far less than either side of the page.
                const int x = right ? w_ - 1 - d : i, y = right ? i : h_ - 1 - d;
                bits[static_cast<size_t>(y) * w_ + x] = 1;
            }
        }
        // The box reaches as far in as the deepest place, so it also takes in paper where the
        // border is thinner.
        const Box box = right ? Box{w_ - widest, 0, w_, h_} : Box{0, h_ - widest, w_, h_};
        // min_width is the lower limit of the depth, while max_width is the depth actually
        // reached.
        borders_.push_back({{"side", right ? "right" : "bottom"},
                            {"box", to_json(box)},
                            {"min_width", low},
                            {"max_width", widest}});
    }

    // Only a reference is kept, so the settings have to outlive the page.
    const Settings& s_;
    // These must stay declared before canvas_: members are initialised in the order of
    // declaration, and the canvas is sized from them.
    int w_, h_;
    Canvas canvas_;
    Random random_;
    int left_ = 0, right_ = 0;
    std::vector<Block> contentBlocks_;
    std::vector<int> deck_;
    json holes_ = json::array(), borders_ = json::array(), specks_ = json::array();
};

// Packs the rows into a 1-bit image and writes it. Returns an empty string on success and
// otherwise the reason.
std::string write_page(const Settings& s, const Page& page, const std::vector<uint8_t>& bits) {
    using namespace qimgtool;
    const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};  // 0 is white
    Image image;
    if (image.create(page.width(), page.height(), 1, ORDER_BGR, palette, TOP_LEFT) != SUCCESS)
        return "cannot make the bitmap";
    image.bitmap()->XResolution = image.bitmap()->YResolution = s.dpi;
    // Sized by the bitmap's own line length, which can include padding after the last pixel.
    std::vector<uint8_t> row(static_cast<size_t>(image.record().BytesPerLine));
    for (int y = 0; y < page.height(); ++y) {
        // Clears the previous row, since the loop below only sets bits and never removes them.
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* from = bits.data() + static_cast<size_t>(y) * page.width();
        for (int x = 0; x < page.width(); ++x)
            if (from[x]) row[static_cast<size_t>(x) >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        if (image.write_row(y, row) != SUCCESS) return "cannot fill the bitmap";
    }
    WriteOptions options;
    return write_image(s.output, image, options);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app{"pagegen: a scanned-looking 1-bit letter page (G4 TIFF or PNG) and a JSON of its contents"};
    app.add_option("-o,--output", s.output, "Image to write (.tif or .png)")->capture_default_str();
    app.add_option("--json", s.jsonPath, "JSON of what is where (default: the output name with .json)");
    app.add_option("--seed", s.seed, "Seed of everything that varies")->capture_default_str();
    app.add_option("--dpi", s.dpi, "Resolution; the page is 8.5 x 11 in")
        ->check(CLI::Range(50, 1200))
        ->capture_default_str();
    app.add_option("--skew", s.skewDegrees, "Skew of the content in degrees, clockwise")
        ->check(CLI::Range(-10.0, 10.0))
        ->capture_default_str();
    app.add_option("--specks", s.specks, "Number of specks")->check(CLI::Range(0, 100000))->capture_default_str();
    app.add_option("--font-dir", s.fontDir, "Directory of the DejaVu fonts")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    // The extension is replaced, so samples/page.tif gives samples/page.json; a name without a dot
    // just gets .json added.
    if (s.jsonPath.empty()) {
        const size_t dot = s.output.find_last_of('.');
        s.jsonPath = (dot == std::string::npos ? s.output : s.output.substr(0, dot)) + ".json";
    }

    FT_Library ft = nullptr;
    // Started after the options are parsed, as CLI11_PARSE returns from main() on its own for
    // --help and for errors.
    if (FT_Init_FreeType(&ft) != 0) {
        std::fprintf(stderr, "pagegen: cannot start FreeType\n");
        return 1;
    }
    int rc = 0;
    // A font that cannot be loaded is reported by an exception. Catching it here lets the run go
    // on to FT_Done_FreeType() and return 1. The fonts are local to layout(), so they are released
    // before the library in either case.
    try {
        Page page(s);
        page.layout(ft);
        long long ink = 0;
        std::vector<uint8_t> bits = page.render(ink);
        page.scan_marks(bits);
        // The image goes first, and the JSON is written only when that worked, so a failed image
        // does not get a new description.
        if (std::string why = write_page(s, page, bits); !why.empty()) {
            std::fprintf(stderr, "pagegen: %s: %s\n", s.output.c_str(), why.c_str());
            rc = 1;
        } else {
            const std::string text = page.facts(ink).dump(2) + "\n";
            // The callback follows the same convention as write_page(): an empty string means
            // success. A write that stores fewer bytes than asked counts as a failure.
            const std::string failed = qimgtool::write_atomically(s.jsonPath, [&](int fd, const std::string&) {
                return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                           ? std::string()
                           : std::string("cannot write");
            });
            if (!failed.empty()) {
                std::fprintf(stderr, "pagegen: %s: %s\n", s.jsonPath.c_str(), failed.c_str());
                rc = 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pagegen: %s\n", e.what());
        rc = 1;
    }
    FT_Done_FreeType(ft);
    return rc;
}
