// SPDX-License-Identifier: Apache-2.0
//
// Image files through the tool's own readers and writers (core/image_io.hpp): the same
// formats, checks and atomic writes as the command line.
#include <string>
#include <utility>
#include <vector>

#include "core/image_io.hpp"
#include "native.hpp"

namespace qimgpy {

// Format and compression come straight from the image, since PageFacts does not carry them.
py::dict facts_dict(const qimgtool::Image& image) {
    const PageFacts facts = facts_of(image);
    py::dict out;
    // The horizontal value alone decides: 0 there means the resolution is unknown and gives None.
    if (facts.xdpi > 0) out["dpi"] = py::make_tuple(facts.xdpi, facts.ydpi);
    else out["dpi"] = py::none();
    out["bits"] = facts.bits;
    out["orientation"] = facts.orientation;
    out["format"] = qimgtool::format_name(image.facts.format);
    out["compression"] = image.facts.compression;
    return out;
}

// None leaves both resolutions at 0, the mark for unknown. A given pair must be at least 1 each
// way, so (300, 0) is refused rather than taken as half known. Bits and orientation are passed on
// as they are.
PageFacts facts_from(const py::handle& dpi, int bits, int orientation) {
    PageFacts facts;
    if (!dpi.is_none()) {
        auto pair = dpi.cast<std::pair<int, int>>();
        if (pair.first < 1 || pair.second < 1)
            throw Failure(FailureKind::Option, "dpi must be above 0, not " + std::to_string(pair.first) + " x " +
                                                   std::to_string(pair.second));
        facts.xdpi = pair.first;
        facts.ydpi = pair.second;
    }
    facts.bits = bits;
    facts.orientation = orientation;
    return facts;
}

namespace {

// Works in two passes: all pages are decoded into `images` with the GIL released, then the arrays
// and dicts are built with it held. One page that cannot be read fails the whole call, and no
// partial list is returned.
py::list read_file(const std::string& path, int dpi, long long maxImageBytes) {
    qimgtool::ReadOptions options;
    options.assumedDpi = dpi;
    options.maxImageBytes = maxImageBytes;
    std::vector<qimgtool::Image> images;
    {
        // A Failure may be thrown in this block because it holds no Python objects; unwinding
        // takes the GIL back before the exception is translated.
        py::gil_scoped_release release;
        qimgtool::ImageReader reader;
        if (std::string why = reader.open(path, options); !why.empty())
            throw Failure(FailureKind::File, path + ": " + why);
        for (int page = 0; page < reader.pages(); ++page) {
            qimgtool::Image image;
            if (std::string why = reader.read(page, image); !why.empty())
                throw Failure(FailureKind::File, path + ": page " + std::to_string(page + 1) + ": " + why);
            image.facts.pages = reader.pages();
            // The reader counts pages from 0, while facts and messages count from 1: the first
            // page is read as 0 and recorded as 1.
            image.facts.page = page + 1;
            images.push_back(std::move(image));
        }
    }
    py::list pages;
    for (auto& image : images) {
        // Taken before the image is moved into its array on the next line.
        py::dict facts = facts_dict(image);
        pages.append(py::make_tuple(array_from_image(std::move(image)), facts));
    }
    return pages;
}

// Options are settled and every page is converted before the writer opens the path, so a bad
// keyword or array raises without the output being touched.
void write_file(const std::string& path, const py::list& pages, const std::string& format,
                const std::string& compression) {
    qimgtool::WriteOptions options;
    if (!format.empty()) {
        auto parsed = qimgtool::parse_format(format);
        if (!parsed) throw Failure(FailureKind::Option, "format: '" + format + "' is not a format qimg writes");
        options.format = *parsed;
    } else {
        // With no format given, the path's extension decides; one that names no format shows up as
        // Unknown and is refused below.
        options.format = qimgtool::format_for_path(path);
    }
    auto parsedCompression = qimgtool::parse_compression(compression);
    if (!parsedCompression)
        throw Failure(FailureKind::Option, "compression: '" + compression + "' is not default, none, g4, lzw or deflate");
    options.compression = *parsedCompression;
    if (options.format == qimgtool::FileFormat::Unknown)
        throw Failure(FailureKind::Option, path + ": its extension names no format qimg writes; give format=");

    std::vector<qimgtool::Image> images;
    for (const py::handle& page : pages) {
        // Each entry must be a tuple of exactly four items in this order. Converting it reads
        // Python objects, so it has to happen while the GIL is held.
        auto [array, dpi, bits, orientation] = page.cast<std::tuple<py::array, py::object, int, int>>();
        images.push_back(image_from_array(array, facts_from(dpi, bits, orientation)));
    }
    // From here on only the converted images are used, so other Python threads can run during the
    // writing.
    py::gil_scoped_release release;
    qimgtool::ImageWriter writer;
    std::string why = writer.open(path, options);
    // The loop ends at the first error, and the commit below is then skipped, so that first
    // message is the one reported.
    for (size_t i = 0; why.empty() && i < images.size(); ++i) why = writer.add(images[i]);
    if (why.empty()) why = writer.commit(/*stoppable=*/false);
    if (!why.empty()) throw Failure(FailureKind::File, path + ": " + why);
}

}  // namespace

void add_file_functions(py::module_& module) {
    module.def("read", &read_file, py::arg("path"), py::arg("dpi") = 0, py::arg("max_image_bytes") = 0,
               "Reads every page of an image file: a list of (array, facts).");
    module.def("write", &write_file, py::arg("path"), py::arg("pages"), py::arg("format") = "",
               py::arg("compression") = "default",
               "Writes pages, each (array, dpi or None, bits, orientation), to one file, atomically.");
}

}  // namespace qimgpy
