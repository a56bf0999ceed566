// SPDX-License-Identifier: Apache-2.0
#include "describe.hpp"

#include <sstream>

namespace qimgtool {
namespace {

// Describes an image as JSON for reports and as text for people. All the descriptions take their
// wording from kind_of(), so they agree on what an image is. The depth, size and value range come
// from the image's bitmap record, while the file format, compression and page count come from its
// facts.
std::string kind_of(const Image& image) {
    const BitmapHandle& b = image.record();
    // Tested before gray(), so a black-and-white page is named as such whatever gray() says of it.
    // A 1-bit image with another palette goes on to the tests below.
    if (b.BitsPerPixel == 1 && binary_palette(b) != BinaryPalette::NotBlackWhite)
        return "black-and-white";
    if (image.gray()) return "gray";
    if (b.BitsPerPixel <= 8) return "palette";
    return "rgb";
}

}  // namespace

std::string describe_kind(const Image& image) {
    return std::to_string(image.record().BitsPerPixel) + "-bit " + kind_of(image);
}

nlohmann::json describe_image(const Image& image) {
    const BitmapHandle& b = image.record();
    nlohmann::json out;
    out["width"] = b.Width;
    out["height"] = b.Height;
    out["bits_per_pixel"] = b.BitsPerPixel;
    out["kind"] = kind_of(image);
    if (b.BitsPerPixel == 1) out["palette_order"] = binary_palette_name(binary_palette(b));
    // Sign, value range and bit range are written for gray images alone, so a reader of the JSON
    // must expect these keys to be absent.
    if (image.gray()) {
        out["signed"] = image.is_signed();
        out["min_value"] = b.MinVal;
        out["max_value"] = b.MaxVal;
        out["low_bit"] = b.LowBit;
        out["high_bit"] = b.HighBit;
    }
    out["resolution"] = {{"x", b.XResolution}, {"y", b.YResolution},
                         {"given", image.facts.resolutionGiven}};
    out["orientation"] = {{"view_perspective", b.ViewPerspective},
                          {"name", view_perspective_name(b.ViewPerspective)}};
    out["file"] = {{"format", format_name(image.facts.format)},
                   {"compression", image.facts.compression},
                   {"pages", image.facts.pages},
                   {"alpha_flattened", image.facts.alphaFlattened}};
    return out;
}

std::string describe_image_line(const Image& image) {
    const BitmapHandle& b = image.record();
    std::ostringstream out;
    out << b.Width << " x " << b.Height << ", " << b.BitsPerPixel << "-bit " << kind_of(image);
    if (b.BitsPerPixel == 1) out << " (" << binary_palette_name(binary_palette(b)) << ")";
    if (image.gray())
        out << (image.is_signed() ? ", signed" : ", unsigned") << " values " << b.MinVal << ".."
            << b.MaxVal;
    out << ", " << b.XResolution << " x " << b.YResolution << " dpi";
    // The resolution is printed either way; this marks numbers that did not come from the file.
    if (!image.facts.resolutionGiven) out << " (not given in the file)";
    out << ", orientation " << b.ViewPerspective << " (" << view_perspective_name(b.ViewPerspective)
        << ")";
    // An image without a known file format gets no format or compression text, while the JSON has
    // both keys in every case.
    if (image.facts.format != FileFormat::Unknown) {
        out << ", " << format_name(image.facts.format);
        if (!image.facts.compression.empty()) out << " " << image.facts.compression;
    }
    if (image.facts.pages > 1) out << ", one of " << image.facts.pages << " pages";
    if (image.facts.alphaFlattened) out << ", alpha flattened onto white";
    return out.str();
}

}  // namespace qimgtool
