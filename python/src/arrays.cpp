// SPDX-License-Identifier: Apache-2.0
//
// NumPy arrays as the tool's images and back. Every input is copied once into a bitmap of the
// kernel (an operation works on its own copy, so the caller's array is never changed, and any
// strides are taken); outputs of 8- and 16-bit gray and RGB-ordered colour are views of the
// bitmap's own rows, padding included in the row stride.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/io_formats.hpp"
#include "native.hpp"

// Converts NumPy arrays to kernel bitmaps and back. image_from_array checks shape, dtype and bit
// depth while it holds the GIL, releases it and picks binary_image, gray12_image or sample_image,
// which all allocate through make_image and write through fill_rows. In the other direction
// array_from_image switches on depth and returns either a view that takes over the Image or a copy
// built row by row. Because a view moves the Image away, facts_of has to be called on it first.
// Samples pass between arrays and rows without byte swapping, hence the little-endian requirement.
static_assert(std::endian::native == std::endian::little, "stored 16-bit samples are little-endian");

namespace qimgpy {
namespace {

using qimgtool::Image;

[[noreturn]] void bad_array(const std::string& why) { throw Failure(FailureKind::Array, why); }

// Element (y, x, c) of an array of any strides, as T (the dtype already checked).
template <class T>
struct Strided {
    // Only the data pointer and strides are kept, so the array must outlive this object. No Python
    // call is made afterwards, which lets at() run with the GIL released.
    explicit Strided(const py::array& array)
        : base(static_cast<const char*>(array.data())),
          rowStride(array.strides(0)),
          columnStride(array.strides(1)),
          channelStride(array.ndim() == 3 ? array.strides(2) : 0) {}
    T at(py::ssize_t y, py::ssize_t x, py::ssize_t c = 0) const {
        T value;
        // Strides count bytes, may be negative and may leave an element unaligned for T, so the
        // value is copied out rather than read through a T pointer.
        std::memcpy(&value, base + y * rowStride + x * columnStride + c * channelStride, sizeof(T));
        return value;
    }
    const char* base;
    py::ssize_t rowStride, columnStride, channelStride;
};

std::string dtype_name(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }

// Creates the empty bitmap for every input path and throws on failure, so callers always receive
// an image that is ready to fill. The orientation is checked first, then the size limits, and only
// then is pixel memory requested.
Image make_image(int width, int height, int bits, int order, const RGBQUAD* palette, const PageFacts& facts) {
    Image image;
    if (facts.orientation < 1 || facts.orientation > 8)
        throw Failure(FailureKind::Option, "orientation must be 1 to 8, not " + std::to_string(facts.orientation));
    // The readers' limits, before any pixel memory is asked for.
    if (std::string why = qimgtool::formats::check_size(width, height, bits); !why.empty()) bad_array(why);
    if (int rc = image.create(width, height, bits, order, palette, facts.orientation); rc != SUCCESS)
        fail_call("KernelCreateBitmap", rc);
    // Both values must be positive. Otherwise the bitmap's resolution stays as created and
    // resolutionGiven is not set here, so facts_of won't report a resolution the caller never
    // gave.
    if (facts.xdpi > 0 && facts.ydpi > 0) {
        image.bitmap()->XResolution = facts.xdpi;
        image.bitmap()->YResolution = facts.ydpi;
        image.facts.resolutionGiven = true;
    }
    return image;
}

// Tells whether rows may be reached by pointer. fill_rows and plain_samples both depend on this
// before they touch Data directly.
bool addressable(const Image& image) {
    const BitmapHandle& b = image.record();
    return b.Data != nullptr && (b.Flags & BITMAP_MEMORY_ADDRESSABLE) != 0;
}

// Fills the stored rows of a new (zeroed) image from `pack(y, row)`, which writes one row's
// bytes: in place when the rows are addressable, through the kernel's row access otherwise.
template <class Pack>
void fill_rows(Image& image, Pack pack) {
    // The distance between stored rows is BytesPerLine, padding included, not the width times the
    // pixel size.
    const size_t bytes = static_cast<size_t>(image.record().BytesPerLine);
    if (addressable(image)) {
        auto* data = static_cast<uint8_t*>(image.bitmap()->Data);
        for (int y = 0; y < image.height(); ++y) pack(y, data + static_cast<size_t>(y) * bytes);
        // The rows were written through the raw pointer rather than by a kernel call, so the
        // kernel has to be told that the pixels changed.
        if (int rc = NotifyBitmapChanged(image.bitmap()); rc != SUCCESS) fail_call("NotifyBitmapChanged", rc);
        return;
    }
    std::vector<uint8_t> row(bytes);
    for (int y = 0; y < image.height(); ++y) {
        // The buffer is reused, and pack may set bits with |= or leave padding untouched. Without
        // clearing it, bits of the previous row would leak into this one.
        std::fill(row.begin(), row.end(), 0);
        pack(y, row.data());
        if (int rc = image.write_row(y, row); rc != SUCCESS) fail_call("PutBitmapRow", rc);
    }
}

// Throws at the first value, in row order, that does not fit in the given number of bits. Callers
// run it before make_image, so a bad array costs no bitmap, and the packing code can then cut
// samples down without losing information.
template <class T>
void check_range(const py::array& array, int bits) {
    const Strided<T> in(array);
    // Signed samples use the two's complement range: 12 bits give -2048..2047. Unsigned ones start
    // at zero: 9 bits give 0..511. The limits are long long so that the comparison never wraps in
    // T.
    const long long low = std::is_signed_v<T> ? -(1LL << (bits - 1)) : 0;
    const long long high = std::is_signed_v<T> ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
    for (py::ssize_t y = 0; y < array.shape(0); ++y)
        for (py::ssize_t x = 0; x < array.shape(1); ++x) {
            const long long v = in.at(y, x);
            if (v < low || v > high)
                bad_array("bits=" + std::to_string(bits) + ": the value " + std::to_string(v) + " at row " +
                          std::to_string(y) + ", column " + std::to_string(x) + " is outside " +
                          std::to_string(low) + ".." + std::to_string(high));
        }
}

Image binary_image(const py::array& array, const PageFacts& facts, bool fromBool) {
    // Bit 1 is black, as True is: the palette is white, black.
    const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    // A uint8 array may hold only 0 and 1. A bool array skips the scan, and any nonzero byte in it
    // sets the bit.
    if (!fromBool) check_range<uint8_t>(array, 1);
    Image image = make_image(static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)), 1, ORDER_BGR,
                             palette, facts);
    const Strided<uint8_t> in(array);
    // Pixels are packed with the leftmost in the highest bit: x = 10 goes to byte 1 with mask 0x80
    // >> 2 = 0x20. Only set bits are written, which relies on the row arriving zeroed.
    fill_rows(image, [&](int y, uint8_t* row) {
        for (int x = 0; x < image.width(); ++x)
            if (in.at(y, x)) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    });
    return image;
}

// Packs two 12-bit samples into three bytes. T is uint16_t or int16_t; the packed bits look the
// same for both, so the BITMAP_SIGNED flag carries the difference.
template <class T>
Image gray12_image(const py::array& array, const PageFacts& facts) {
    check_range<T>(array, 12);
    Image image = make_image(static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)), 12, ORDER_GRAY,
                             nullptr, facts);
    if (std::is_signed_v<T>) image.bitmap()->Flags |= BITMAP_SIGNED;
    const Strided<T> in(array);
    fill_rows(image, [&](int y, uint8_t* row) {
        for (int x = 0; x < image.width(); ++x) {
            // Keeps the low 12 bits of the two's complement form, so -1 is stored as 0xFFF.
            // check_range has already ensured that nothing significant is cut off.
            const unsigned v = static_cast<unsigned>(in.at(y, x)) & 0x0FFFu;
            // Pixel x starts at byte x * 3 / 2. Samples 0xABC and 0x123 become the bytes BC 3A 12:
            // the even pixel fills the first byte and the low half of the second, the odd one the
            // high half of the second and the third. Each branch preserves the half byte belonging
            // to its neighbour.
            uint8_t* at = row + x + x / 2;
            if ((x & 1) == 0) {
                at[0] = static_cast<uint8_t>(v);
                at[1] = static_cast<uint8_t>((at[1] & 0xF0u) | (v >> 8));
            } else {
                at[0] = static_cast<uint8_t>((at[0] & 0x0Fu) | ((v & 0x0Fu) << 4));
                at[1] = static_cast<uint8_t>(v >> 4);
            }
        }
    });
    return image;
}

// Plain samples of T, `channels` of them per pixel, in RGB order for colour.
template <class T>
Image sample_image(const py::array& array, const PageFacts& facts, int bits, int channels) {
    const int stored = static_cast<int>(sizeof(T)) * 8 * channels;
    Image image = make_image(static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)), stored,
                             channels == 1 ? ORDER_GRAY : ORDER_RGB, nullptr, facts);
    if (std::is_signed_v<T>) image.bitmap()->Flags |= BITMAP_SIGNED;
    // Gray samples that use fewer bits than their storage record the real depth: bits = 10 in
    // 16-bit storage gives HighBit 9 and MaxVal 1023. facts_of derives the 10 from HighBit again.
    // Values are stored as given, not scaled up.
    if (channels == 1 && bits != stored) {
        image.bitmap()->HighBit = bits - 1;
        image.bitmap()->PaintHighBit = bits - 1;
        image.bitmap()->MaxVal = (1 << bits) - 1;
    }
    const Strided<T> in(array);
    // True when the pixels of a row lie side by side in memory, so that a whole row can be copied
    // at once. The row stride may still be anything, as in a cropped or vertically flipped array;
    // a horizontally flipped one takes the element loop.
    const bool plain = in.columnStride == static_cast<py::ssize_t>(sizeof(T)) * channels &&
                       (channels == 1 || in.channelStride == static_cast<py::ssize_t>(sizeof(T)));
    fill_rows(image, [&](int y, uint8_t* row) {
        if (plain) {
            std::memcpy(row, in.base + y * in.rowStride, sizeof(T) * channels * static_cast<size_t>(image.width()));
            return;
        }
        T* out = reinterpret_cast<T*>(row);
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < channels; ++c) out[x * channels + c] = in.at(y, x, c);
    });
    return image;
}

// A view of the bitmap's rows; the array owns the image.
template <class T>
py::array view_of(Image&& image, int channels) {
    // This reference points into the image that is moved from below, so shape and strides are
    // taken from it first, and the data pointer is read from the new owner afterwards.
    const BitmapHandle& b = image.record();
    std::vector<py::ssize_t> shape{b.Height, b.Width};
    std::vector<py::ssize_t> strides{b.BytesPerLine, static_cast<py::ssize_t>(sizeof(T)) * channels};
    if (channels > 1) {
        shape.push_back(3);
        strides.push_back(static_cast<py::ssize_t>(sizeof(T)));
    }
    // The Image moves to the heap and the capsule becomes the array's base, so the pixels live
    // until the last array referring to them is gone.
    auto* owned = new Image(std::move(image));
    py::capsule owner(owned, [](void* p) { delete static_cast<Image*>(p); });
    return py::array_t<T>(shape, strides, static_cast<T*>(owned->bitmap()->Data), owner);
}

// A copied array of T, each element from `value(row, x, c)` where `row` is stored row y.
template <class T, class Value>
py::array copy_of(const Image& image, int channels, Value value) {
    std::vector<py::ssize_t> shape{image.height(), image.width()};
    if (channels > 1) shape.push_back(channels);
    py::array_t<T> out(shape);
    T* data = out.mutable_data();
    std::vector<uint8_t> row;
    for (int y = 0; y < image.height(); ++y) {
        if (int rc = image.read_row(y, row); rc != SUCCESS) fail_call("GetBitmapRow", rc);
        T* line = data + static_cast<size_t>(y) * image.width() * channels;
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < channels; ++c) line[x * channels + c] = value(row.data(), x, c);
    }
    return out;
}

// Samples of T as they are stored, `channels` of them per pixel (colour in RGB order): a view
// of the rows where the layouts agree, otherwise a copy.
template <class T>
py::array plain_samples(Image&& image, int channels) {
    const BitmapHandle& b = image.record();
    // For 32- and 64-bit pixels step is 4 while channels is 3, which forces a copy that leaves out
    // the fourth component.
    const int step = b.BitsPerPixel / static_cast<int>(8 * sizeof(T));  // components per pixel
    const bool bgr = channels == 3 && b.Order == ORDER_BGR;
    if (addressable(image) && !bgr && step == channels) return view_of<T>(std::move(image), channels);
    return copy_of<T>(image, channels, [&](const uint8_t* row, int x, int c) {
        T v;
        // For BGR rows the component index is mirrored: red (c = 0) of pixel 2 in a 24-bit row is
        // read from byte 2 * 3 + 2 = 8.
        std::memcpy(&v, row + sizeof(T) * static_cast<size_t>(x * step + (bgr ? 2 - c : c)), sizeof(T));
        return v;
    });
}

int bit_at(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
// The even pixel of a pair sits in the high half of the byte.
int nibble_at(const uint8_t* row, int x) { return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; }

// Expands palette indices of 1, 4 or 8 bits to H x W x 3 RGB.
py::array palette_colours(const Image& image) {
    const BitmapHandle& b = image.record();
    const int entries = 1 << b.BitsPerPixel;
    // Sized for every index the depth can express, not for ColorCount, so the lookup cannot run
    // past the end. Indices beyond the stored palette come out black.
    std::vector<RGBQUAD> palette(static_cast<size_t>(entries), RGBQUAD{0, 0, 0, 0});
    if (GetBitmapColors(&b, 0, std::min(entries, b.ColorCount), palette.data()) < 0)
        throw Failure(FailureKind::Operation, "the image's palette cannot be read");
    return copy_of<uint8_t>(image, 3, [&](const uint8_t* row, int x, int c) {
        const int index = b.BitsPerPixel == 1 ? bit_at(row, x) : b.BitsPerPixel == 4 ? nibble_at(row, x) : row[x];
        const RGBQUAD& e = palette[static_cast<size_t>(index)];
        return c == 0 ? e.rgbRed : c == 1 ? e.rgbGreen : e.rgbBlue;
    });
}

}  // namespace

Image image_from_array(const py::array& array, const PageFacts& facts) {
    if (array.ndim() != 2 && !(array.ndim() == 3 && array.shape(2) == 3))
        bad_array("an image is a 2-D array (gray or 1-bit) or H x W x 3 (colour), not an array of shape " +
                  py::str(array.attr("shape")).cast<std::string>());
    if (array.shape(0) < 1 || array.shape(1) < 1) bad_array("an image needs at least one row and one column");
    // Height and width are narrowed to int when the bitmap is created, so larger values must be
    // refused here.
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX) bad_array("the array is too large for an image");
    // NumPy reports '>' only for explicitly big-endian data on this host. The message rebuilds the
    // type code from kind and item size, for example '=u2' for uint16.
    if (array.dtype().byteorder() == '>') bad_array("the array's bytes are big-endian; use .astype('=" +
                                                    std::string(1, array.dtype().kind()) +
                                                    std::to_string(array.dtype().itemsize()) + "')");
    const char kind = array.dtype().kind();
    const auto size = array.dtype().itemsize();
    const bool colour = array.ndim() == 3;
    const int bits = facts.bits;
    // The dtype's name is only needed for a refusal, which comes before the GIL is released.
    auto refuse_bits = [&](const char* what) {
        bad_array("bits=" + std::to_string(bits) + " does not fit " + what + " (" + dtype_name(array) + ")");
    };
    const bool known = (kind == 'b' && !colour) || (kind == 'u' && (size == 1 || size == 2)) ||
                       (kind == 'i' && size == 2 && !colour);
    if (!known)
        bad_array("arrays of " + dtype_name(array) + (colour ? " colour" : "") +
                  " are not images; use bool or uint8 (1-bit), uint8, uint16 or int16 (gray), "
                  "uint8 or uint16 H x W x 3 (colour)");
    // A depth of 0 lets the dtype decide: bool becomes 1 bit, uint8 becomes 8, and uint16 and
    // int16 become 16. A uint8 array is therefore treated as 1-bit only when bits = 1 is asked
    // for.
    const bool bitsFit = bits == 0 || (kind == 'b' && bits == 1) ||
                         (kind == 'u' && size == 1 && (colour ? bits == 8 : bits == 1 || bits == 8)) ||
                         (kind == 'u' && size == 2 && (colour ? bits == 16 : bits >= 9 && bits <= 16)) ||
                         (kind == 'i' && (bits == 12 || bits == 16));
    if (!bitsFit) refuse_bits(colour ? "colour of this dtype (8 or 16 bits)" : "this dtype (bool: 1; uint8: 1 or 8; uint16: 9 to 16; int16: 12 or 16)");
    // From here on only the array's memory is read (the caller's reference keeps it alive).
    py::gil_scoped_release release;
    if (kind == 'b' && !colour) {
        return binary_image(array, facts, true);
    }
    if (kind == 'u' && size == 1) {
        if (colour) {
            return sample_image<uint8_t>(array, facts, 8, 3);
        }
        if (bits == 1) return binary_image(array, facts, false);
        return sample_image<uint8_t>(array, facts, 8, 1);
    }
    if (kind == 'u' && size == 2) {
        if (colour) {
            return sample_image<uint16_t>(array, facts, 16, 3);
        }
        if (bits == 12) return gray12_image<uint16_t>(array, facts);
        // Depths 9 to 11 and 13 to 15 stay in 16-bit storage, so their values are checked here. At
        // 16 bits every value fits.
        if (bits != 0 && bits != 16) check_range<uint16_t>(array, bits);
        return sample_image<uint16_t>(array, facts, bits == 0 ? 16 : bits, 1);
    }
    if (kind == 'i' && size == 2 && !colour) {
        if (bits == 12) return gray12_image<int16_t>(array, facts);
        return sample_image<int16_t>(array, facts, 16, 1);
    }
    bad_array("not an image");  // every kind was dispatched above
}

PageFacts facts_of(const Image& image) {
    PageFacts facts;
    if (image.facts.resolutionGiven) {
        facts.xdpi = image.record().XResolution;
        facts.ydpi = image.record().YResolution;
    }
    const BitmapHandle& b = image.record();
    facts.bits = b.BitsPerPixel;
    // Reports the significant depth for gray: HighBit 9 in a 16-bit bitmap gives 10, while HighBit
    // 15 leaves 16. A negative HighBit is ignored.
    if (b.Order == ORDER_GRAY && b.HighBit >= 0 && b.HighBit + 1 < b.BitsPerPixel) facts.bits = b.HighBit + 1;
    facts.orientation = b.ViewPerspective;
    return facts;
}

py::array array_from_image(Image&& image) {
    const BitmapHandle& b = image.record();
    // An 8-bit palette bitmap that counts as gray has its stored bytes returned as samples; other
    // 8-bit palettes are expanded to colour.
    const bool gray = b.Order == ORDER_GRAY || (b.BitsPerPixel == 8 && image.gray());
    const bool isSigned = image.is_signed();
    switch (b.BitsPerPixel) {
    case 1:
        // True means black in the result whichever way round the palette is, matching what
        // binary_image accepts. A palette that is neither of the two orders becomes an RGB array.
        switch (qimgtool::binary_palette(b)) {
        case qimgtool::BinaryPalette::ZeroIsBlack:
            return copy_of<bool>(image, 1, [](const uint8_t* row, int x, int) { return bit_at(row, x) == 0; });
        case qimgtool::BinaryPalette::ZeroIsWhite:
            return copy_of<bool>(image, 1, [](const uint8_t* row, int x, int) { return bit_at(row, x) == 1; });
        default: return palette_colours(image);
        }
    case 4: return palette_colours(image);
    case 8:
        if (!gray) return palette_colours(image);
        return plain_samples<uint8_t>(std::move(image), 1);
    case 12: {
        auto sample = [](const uint8_t* row, int x) {
            // Undoes the packing of gray12_image: from bytes BC 3A 12, pixel 0 reads 0x3ABC and
            // masks it to 0xABC, pixel 1 reads 0x123A and shifts it to 0x123.
            const unsigned word = static_cast<unsigned>(row[x + x / 2]) | (static_cast<unsigned>(row[x + x / 2 + 1]) << 8);
            return (x & 1) ? word >> 4 : word & 0x0FFFu;
        };
        if (isSigned)
            return copy_of<int16_t>(image, 1, [&](const uint8_t* row, int x, int) {
                const int v = static_cast<int>(sample(row, x));
                // Extends the sign from bit 11: 0xFFF becomes -1 and 0x800 becomes -2048.
                return static_cast<int16_t>(v >= 0x800 ? v - 0x1000 : v);
            });
        return copy_of<uint16_t>(image, 1, [&](const uint8_t* row, int x, int) {
            return static_cast<uint16_t>(sample(row, x));
        });
    }
    case 16:
        // A 16-bit bitmap that is not gray, like the gray-ordered colour depths below, leaves the
        // switch and ends in the Failure after it.
        if (!gray) break;
        return isSigned ? plain_samples<int16_t>(std::move(image), 1) : plain_samples<uint16_t>(std::move(image), 1);
    case 24:
    case 32:
        if (b.Order == ORDER_GRAY) break;
        return plain_samples<uint8_t>(std::move(image), 3);
    case 48:
    case 64:
        if (b.Order == ORDER_GRAY) break;
        return plain_samples<uint16_t>(std::move(image), 3);
    default: break;
    }
    throw Failure(FailureKind::Operation, "images of " + std::to_string(b.BitsPerPixel) +
                                              " bits per pixel in this order have no array form");
}

}  // namespace qimgpy
