// SPDX-License-Identifier: Apache-2.0
#include "core/binarize.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/result_names.hpp"

namespace qimgtool {
namespace {

// The page's gray levels, 8 bits, one byte a pixel, as viewed in stored rows.
struct GrayCopy {
    int width = 0, height = 0;
    // Rows follow each other without padding: in a page 100 wide, pixel (2, 3) is at index 302.
    std::vector<uint8_t> levels;
    uint8_t at(int x, int y) const { return levels[static_cast<size_t>(y) * width + x]; }
};

// Works on a copy, since the conversion to gray changes a bitmap in place and the page must stay
// as it was if a later step fails. Returns an empty string on success, else the reason.
std::string gray_copy(Image& image, GrayCopy& out) {
    BitmapHandle& page = *image.bitmap();
    BitmapHandle copy;
    int rc = CreateBitmapLike(&copy, &page, sizeof(BitmapHandle), page.Width, page.Height, page.BitsPerPixel, 0);
    if (rc != SUCCESS) return "could not copy the page: " + describe_result(rc);
    Image held;
    held.adopt(copy);
    rc = CombineBitmaps(held.bitmap(), 0, 0, page.Width, page.Height, &page, 0, 0, COMBINE_COPY);
    // A page that is already 8-bit gray skips the conversion. rc is tested first so that a failed
    // copy is not hidden by the conversion's result.
    if (rc == SUCCESS && !(held.bits() == 8 && held.gray())) rc = ConvertToGrayscale(held.bitmap(), 8);
    if (rc != SUCCESS) return "could not make the page gray: " + describe_result(rc);
    out.width = page.Width;
    out.height = page.Height;
    out.levels.resize(static_cast<size_t>(out.width) * out.height);
    std::vector<uint8_t> row;
    for (int y = 0; y < out.height; ++y) {
        if (rc = held.read_row(y, row); rc != SUCCESS) return "could not read the page: " + describe_result(rc);
        // Takes only the first width bytes, as a stored row may be padded beyond them.
        std::copy(row.begin(), row.begin() + out.width, out.levels.begin() + static_cast<ptrdiff_t>(y) * out.width);
    }
    return {};
}

// Tries each split of the histogram and keeps the one whose two sides differ most, weighted by
// their pixel counts. Returns the first level that counts as white, because the caller takes
// levels below it as black: a page half 50 and half 200 gives 51. A page of a single level has no
// valid split and keeps 128.
int otsu_threshold(const GrayCopy& gray) {
    std::array<double, 256> histogram{};
    for (uint8_t v : gray.levels) histogram[v] += 1;
    const double total = static_cast<double>(gray.levels.size());
    double sumAll = 0;
    for (int i = 0; i < 256; ++i) sumAll += i * histogram[i];
    double below = 0, sumBelow = 0, best = -1;
    int threshold = 128;
    for (int t = 0; t < 255; ++t) {  // black: levels <= t
        below += histogram[t];
        sumBelow += t * histogram[t];
        const double above = total - below;
        // With one side empty its mean would be a division by zero. The counts are whole numbers,
        // so the comparison with 0 is exact.
        if (below == 0 || above == 0) continue;
        const double meanBelow = sumBelow / below, meanAbove = (sumAll - sumBelow) / above;
        // Left undivided by the square of the total, which is the same for every t and so does not
        // move the maximum.
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        // Strictly greater, so among equal splits the lowest level wins.
        if (between > best) {
            best = between;
            threshold = t + 1;
        }
    }
    return threshold;
}

// The paper's level in tiles of about a sixth of the shorter side: the 90th percentile of
// each tile (text covers far less than a tenth of a tile). Returns highest minus lowest.
int paper_spread(const GrayCopy& gray) {
    // A page of 1200 x 1800 pixels gets tiles of 200; small pages get tiles of 16.
    const int tile = std::max(16, std::min(gray.width, gray.height) / 6);
    // Starts the wrong way round, so that highest stays below lowest if no tile is measured, as on
    // a page 7 pixels wide; the result is then 0.
    int lowest = 255, highest = 0;
    for (int ty = 0; ty < gray.height; ty += tile)
        for (int tx = 0; tx < gray.width; tx += tile) {
            std::array<int, 256> histogram{};
            const int x1 = std::min(gray.width, tx + tile), y1 = std::min(gray.height, ty + tile);
            if ((x1 - tx) * 2 < tile || (y1 - ty) * 2 < tile) continue;  // slivers at the edges
            for (int y = ty; y < y1; ++y)
                for (int x = tx; x < x1; ++x) ++histogram[gray.at(x, y)];
            const int count = (x1 - tx) * (y1 - ty);
            int seen = 0, level = 255;
            // Counts down from white until a tenth of the tile has been seen: in a tile of 200 x
            // 200 that is 4000 pixels.
            for (int v = 255; v >= 0; --v) {
                seen += histogram[v];
                if (seen * 10 >= count) {
                    level = v;
                    break;
                }
            }
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
    return highest >= lowest ? highest - lowest : 0;
}

// Writes 1-bit rows (0 black, 1 white) from `black(x, y)`.
template <class Black>
std::string make_binary_page(Image& image, const GrayCopy& gray, Black black) {
    // Refers to the old page's record, so it may be read only until image is replaced below.
    const BitmapHandle& was = image.record();
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Image binary;
    // Keeps the old view perspective, because the gray levels were copied in stored row order and
    // are written back in that order.
    if (int rc = binary.create(gray.width, gray.height, 1, ORDER_BGR, palette, was.ViewPerspective); rc != SUCCESS)
        return "could not make the 1-bit page: " + describe_result(rc);
    binary.bitmap()->XResolution = was.XResolution;
    binary.bitmap()->YResolution = was.YResolution;
    std::vector<uint8_t> row;
    for (int y = 0; y < gray.height; ++y) {
        // row starts empty and gets its length from this read; what was read is then cleared, as
        // the loop only sets white bits.
        binary.read_row(y, row);
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < gray.width; ++x)
            if (!black(x, y)) row[static_cast<size_t>(x) >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        if (int rc = binary.write_row(y, row); rc != SUCCESS) return "could not write the 1-bit page: " + describe_result(rc);
    }
    // Saved before the move overwrites them along with the pixels. image is untouched up to this
    // point, so the failures above leave the page as it was.
    const FileFacts facts = image.facts;
    image = std::move(binary);
    image.facts = facts;
    return {};
}

// Sauvola's threshold m * (1 + k * (s / 128 - 1)) over a window x window square (clipped at
// the edges), from running sums of columns: memory a few rows wide, not a plane of sums.
std::string sauvola(Image& image, const GrayCopy& gray, int window, double k) {
    // The window reaches r pixels to each side of its center: 51 gives 25 + 1 + 25.
    const int r = window / 2, w = gray.width, h = gray.height;
    std::vector<uint64_t> colSum(static_cast<size_t>(w), 0), colSq(static_cast<size_t>(w), 0);
    std::vector<uint8_t> black(static_cast<size_t>(w) * h, 0);
    // Adds row y to the column sums or takes it out again. Only rows added earlier are taken out,
    // so the unsigned sums never wrap.
    auto add_row = [&](int y, int sign) {
        for (int x = 0; x < w; ++x) {
            const uint64_t v = gray.at(x, y);
            if (sign > 0) {
                colSum[x] += v;
                colSq[x] += v * v;
            } else {
                colSum[x] -= v;
                colSq[x] -= v * v;
            }
        }
    };
    for (int y = 0; y < std::min(h, r + 1); ++y) add_row(y, +1);
    for (int y = 0; y < h; ++y) {
        // One row enters and one leaves for each step down. With r = 1, moving to y = 2 adds row 3
        // and removes row 0, leaving rows 1 to 3.
        if (y > 0) {
            if (y + r < h) add_row(y + r, +1);
            if (y - r - 1 >= 0) add_row(y - r - 1, -1);
        }
        // Counts only the rows inside the page, 26 at the top edge for r = 25, so the mean there
        // is not pulled down by missing pixels.
        const int rows = std::min(h - 1, y + r) - std::max(0, y - r) + 1;
        uint64_t sum = 0, sq = 0;
        for (int x = 0; x < std::min(w, r + 1); ++x) {
            sum += colSum[x];
            sq += colSq[x];
        }
        for (int x = 0; x < w; ++x) {
            if (x > 0) {
                if (x + r < w) {
                    sum += colSum[x + r];
                    sq += colSq[x + r];
                }
                if (x - r - 1 >= 0) {
                    sum -= colSum[x - r - 1];
                    sq -= colSq[x - r - 1];
                }
            }
            const int cols = std::min(w - 1, x + r) - std::max(0, x - r) + 1;
            const double n = static_cast<double>(rows) * cols;
            const double mean = sum / n;
            // Rounding can make the variance of a flat area slightly negative, and its square root
            // would be NaN.
            const double spread = std::sqrt(std::max(0.0, sq / n - mean * mean));
            // With a mean of 200 and k = 0.3, a spread of 0 gives 140 and a spread of 64 gives
            // 170. A flat area therefore comes out white whatever its level.
            const double threshold = mean * (1.0 + k * (spread / 128.0 - 1.0));
            black[static_cast<size_t>(y) * w + x] = gray.at(x, y) < threshold;
        }
    }
    return make_binary_page(image, gray, [&](int x, int y) { return black[static_cast<size_t>(y) * w + x] != 0; });
}

}  // namespace

const char* binarize_method_name(BinarizeMethod method) {
    switch (method) {
    case BinarizeMethod::Auto: return "auto";
    case BinarizeMethod::Otsu: return "otsu";
    case BinarizeMethod::Sauvola: return "sauvola";
    }
    return "?";
}

// Works from a gray copy and replaces the page only as its last act, so a result with an error
// comes with the page unchanged.
BinarizeResult binarize(Image& image, const BinarizeSettings& settings) {
    BinarizeResult result;
    if (image.bits() == 1) return result;
    if (image.is_signed()) {
        result.error = "signed samples are not a scanned page's: make them unsigned first (qimg range --to-unsigned)";
        return result;
    }
    GrayCopy gray;
    if (std::string why = gray_copy(image, gray); !why.empty()) {
        result.error = why;
        return result;
    }
    // Measured even when the method is fixed, since the caller reports it.
    result.paperSpread = paper_spread(gray);
    result.used = settings.method;
    // The limit itself still counts as even: a spread of 48 takes Otsu, 49 takes Sauvola.
    if (result.used == BinarizeMethod::Auto)
        result.used = result.paperSpread > kUnevenPaperLevels ? BinarizeMethod::Sauvola : BinarizeMethod::Otsu;
    if (result.used == BinarizeMethod::Otsu) {
        const int t = otsu_threshold(gray);
        result.threshold = t;
        result.error = make_binary_page(image, gray, [&](int x, int y) { return gray.at(x, y) < t; });
    } else {
        // The lowest bit is set to make the side odd, so the window has a center pixel: 50 becomes
        // 51, and 0 becomes 1 and then 3.
        const int window = std::max(3, settings.windowPixels | 1);
        result.error = sauvola(image, gray, window, settings.k);
    }
    return result;
}

}  // namespace qimgtool
