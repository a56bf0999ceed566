// SPDX-License-Identifier: Apache-2.0
//
// DICOM reading and writing through DCMTK's dcmdata, with its RLE, JPEG and JPEG-LS decoders.
// A file's frames are its pages. The samples are taken as stored (no rescale, no window): the
// display attributes go along in FileFacts::dicom for the window command to apply through the
// library. Writing produces an uncompressed (explicit VR little endian) derived image.
#include "core/dicom_io.hpp"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include "core/io_formats.hpp"

namespace qimgtool::formats {
namespace {

// The decoders registered, handed back to DCMTK when the program (or the module) ends: DCMTK
// keeps them in a list of its own, which its library frees without them.
struct DecoderRegistration {
    // Set by set_up_dcmtk() after all three registrations, so a run that never touches DICOM
    // cleans up nothing.
    bool registered = false;
    ~DecoderRegistration() {
        if (!registered) return;
        DJLSDecoderRegistration::cleanup();
        DJDecoderRegistration::cleanup();
        DcmRLEDecoderRegistration::cleanup();
    }
};
// At namespace scope, so its destructor runs at normal program exit or when the module is
// unloaded.
DecoderRegistration decoders;

// Decoders are registered once per process; DCMTK's own log stays quiet (every failure comes
// back to the caller as a reason instead).
void set_up_dcmtk() {
    static std::once_flag once;
    // Both DicomSource::open() and DicomSink::finish() come through here. call_once makes a second
    // thread wait until the codecs are in place, not just until someone has begun registering
    // them.
    std::call_once(once, [] {
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        DcmRLEDecoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        decoders.registered = true;
    });
}

// Tries the element as an unsigned 16-bit value, then as a signed 32-bit one, then as text, since
// the attributes read here are stored as different types. A missing or unreadable element gives
// the fallback, so the caller picks one that its own checks accept or refuse.
long get_long(DcmItem& item, const DcmTagKey& tag, long fallback) {
    Uint16 u = 0;
    if (item.findAndGetUint16(tag, u).good()) return u;
    Sint32 s = 0;
    if (item.findAndGetSint32(tag, s).good()) return s;
    OFString text;
    if (item.findAndGetOFString(tag, text).good() && !text.empty()) {
        char* end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 10);
        // An end pointer that has not moved means no digits were found. Text after a number is
        // ignored: "12abc" gives 12.
        if (end != text.c_str()) return v;
    }
    return fallback;
}

// Returns all values of a multi-valued element in one string, joined by backslashes, and an empty
// string when the element is missing.
std::string get_text(DcmItem& item, const DcmTagKey& tag) {
    OFString text;
    if (item.findAndGetOFStringArray(tag, text).good()) return text.c_str();
    return {};
}

// A LUT item's descriptor (entries, first value mapped, bits) and data. Entries 0 mean 65536;
// the first value is signed when the data it maps is.
bool read_table(DcmItem& item, bool signedInput, DicomTable& table) {
    DcmElement* descriptor = nullptr;
    if (item.findAndGetElement(DCM_LUTDescriptor, descriptor).bad() || descriptor->getVM() < 3) return false;
    Uint16 v[3] = {};
    // The values may be stored as unsigned or signed. A signed one is kept as its 16-bit pattern,
    // so -1024 becomes 0xFC00, and the sign is decided below.
    for (unsigned long i = 0; i < 3; ++i) {
        if (descriptor->getUint16(v[i], i).bad()) {
            Sint16 s = 0;
            if (descriptor->getSint16(s, i).bad()) return false;
            v[i] = static_cast<Uint16>(s);
        }
    }
    const long count = v[0] == 0 ? 65536 : v[0];
    // The same pattern 0xFC00 means -1024 for signed input and 64512 for unsigned input.
    const long first = signedInput ? static_cast<int16_t>(v[1]) : v[1];
    const Uint16* data = nullptr;
    unsigned long n = 0;
    // At least count entries must be there, because the copy below reads that many. Surplus
    // entries are left out.
    if (item.findAndGetUint16Array(DCM_LUTData, data, &n).bad() || !data || n < static_cast<unsigned long>(count))
        return false;
    if (v[2] < 1 || v[2] > 16) return false;
    table.descriptor = LutDescriptor{sizeof(LutDescriptor), static_cast<int32_t>(count), static_cast<int32_t>(first),
                                     static_cast<int32_t>(v[2])};
    table.entries.assign(data, data + count);
    table.explanation = get_text(item, DCM_LUTExplanation);
    return true;
}

// A missing sequence gives an empty list. A malformed table is skipped without failing the file,
// so positions in the result may differ from those in the sequence.
std::vector<DicomTable> read_tables(DcmItem& item, const DcmTagKey& sequence, bool signedInput) {
    std::vector<DicomTable> tables;
    DcmSequenceOfItems* seq = nullptr;
    if (item.findAndGetSequence(sequence, seq).bad() || !seq) return tables;
    for (unsigned long i = 0; i < seq->card(); ++i) {
        DicomTable t;
        if (read_table(*seq->getItem(i), signedInput, t)) tables.push_back(std::move(t));
    }
    return tables;
}

// Lets open() refuse these syntaxes with a clear reason before any decoding is tried; the decoders
// registered above cover RLE, JPEG and JPEG-LS.
bool is_jpeg2000(E_TransferSyntax x) {
    return x == EXS_JPEG2000LosslessOnly || x == EXS_JPEG2000 || x == EXS_JPEG2000MulticomponentLosslessOnly ||
           x == EXS_JPEG2000Multicomponent;
}

// Names the compression for reports. Encapsulated syntaxes without a case of their own are called
// "jpeg", but open() refuses JPEG 2000 right after this call, so that label never reaches an image
// for it.
std::string compression_of(const DcmXfer& xfer) {
    if (!xfer.isEncapsulated()) return "none";
    switch (xfer.getXfer()) {
    case EXS_RLELossless: return "rle";
    case EXS_JPEGProcess14SV1:
    case EXS_JPEGProcess14: return "jpeg-lossless";
    case EXS_JPEGLSLossless:
    case EXS_JPEGLSLossy: return "jpeg-ls";
    default: return "jpeg";
    }
}

// Serves the frames of one file as pages. open() does the checking and decoding once and fills the
// members; read() then copies a frame out of the decoded data without parsing again. It must not
// be called unless open() returned an empty string, as it relies on the ranges and lengths proved
// there.
class DicomSource : public PageSource {
public:
    // Returns an empty string on success and the reason otherwise. The order matters: attributes
    // and size are checked before the pixels are decoded, and the data length is checked after
    // decoding, when it is final.
    std::string open(const std::string& path, long long budget) {
        set_up_dcmtk();
        file_ = std::make_shared<DcmFileFormat>();
        // ERM_autoDetect also takes a bare dataset that has no file header in front.
        OFCondition status = file_->loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                             ERM_autoDetect);
        if (status.bad()) return std::string("corrupt or truncated DICOM file: ") + status.text();
        DcmDataset& ds = *file_->getDataset();
        if (!ds.tagExists(DCM_PixelData)) return "the DICOM file has no pixel data";

        // The fallback 0 for rows, columns and bits allocated makes a missing attribute fail the
        // checks below. Bits stored and high bit fall back to a field that fills the low end of
        // the sample: 16 allocated alone gives 16 stored and high bit 15.
        const long rows = get_long(ds, DCM_Rows, 0), columns = get_long(ds, DCM_Columns, 0);
        const long allocated = get_long(ds, DCM_BitsAllocated, 0);
        const long stored = get_long(ds, DCM_BitsStored, allocated);
        const long high = get_long(ds, DCM_HighBit, stored - 1);
        const long representation = get_long(ds, DCM_PixelRepresentation, 0);
        const long spp = get_long(ds, DCM_SamplesPerPixel, 1);
        const long planar = get_long(ds, DCM_PlanarConfiguration, 0);
        frames_ = get_long(ds, DCM_NumberOfFrames, 1);
        display_ = std::make_shared<DicomDisplay>();
        DicomDisplay& d = *display_;
        d.photometric = get_text(ds, DCM_PhotometricInterpretation);
        const std::string attributes = std::to_string(columns) + " x " + std::to_string(rows) + ", " +
                                       std::to_string(allocated) + " bits allocated, " + std::to_string(stored) +
                                       " stored, high bit " + std::to_string(high) + ", " +
                                       std::to_string(spp) + " sample(s), " +
                                       (d.photometric.empty() ? "no photometric" : d.photometric);
        // frames_ gets its upper bound here, before it is multiplied by rows for the size check.
        if (rows < 1 || columns < 1 || frames_ < 1 || frames_ > kMaxPixels)
            return "unsupported DICOM pixel attributes: " + attributes + ", " + std::to_string(frames_) + " frame(s)";
        // The value field runs from bit high - stored + 1 to bit high and must lie within the
        // sample. 12 stored with high bit 11 or 15 passes in 16 bits; high bit 10 would put the
        // lowest bit at -1. The shifts in read() rely on this.
        if (!(allocated == 8 || allocated == 16) || stored < 1 || stored > allocated || high < stored - 1 ||
            high >= allocated || (representation != 0 && representation != 1))
            return "unsupported DICOM pixel attributes: " + attributes;
        const bool gray = d.photometric == "MONOCHROME1" || d.photometric == "MONOCHROME2";
        const bool rgb = d.photometric == "RGB";
        const bool palette = d.photometric == "PALETTE COLOR";
        if (!(((gray || palette) && spp == 1) || (rgb && spp == 3 && allocated == 8)))
            return "unsupported DICOM pixel attributes: " + attributes;
        // A palette image is expanded to RGB when read, so it counts as 24 bits even though the
        // file holds one index per pixel.
        const int bits = rgb || palette ? 24 : static_cast<int>(allocated);
        // Measures all frames as one tall image against the budget, since decoding below expands
        // the whole file at once.
        if (std::string why = check_size(columns, rows * frames_, bits, budget); !why.empty()) return why;

        // Takes the syntax the file was stored in, so reports still name the original compression
        // after the dataset has been decoded.
        const DcmXfer xfer(ds.getOriginalXfer());
        d.transferSyntax = xfer.getXferID();
        compression_ = compression_of(xfer);
        if (is_jpeg2000(xfer.getXfer()))
            return std::string("cannot decode DICOM pixel data compressed as JPEG 2000 (") + xfer.getXferName() +
                   "): not supported";
        if (xfer.isEncapsulated()) {
            // Decodes within the dataset. The test after it confirms that an uncompressed form now
            // exists, which the element fetched below has to supply.
            status = ds.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
            if (status.bad() || !ds.canWriteXfer(EXS_LittleEndianExplicit))
                return std::string("cannot decode DICOM pixel data (") + xfer.getXferName() + ")" +
                       (status.bad() ? std::string(": ") + status.text() : std::string());
            // A colour decoder may have turned YBR into RGB.
            d.photometric = get_text(ds, DCM_PhotometricInterpretation);
            if (spp == 3 && d.photometric != "RGB")
                return "unsupported DICOM colour after decoding: " + d.photometric;
        }
        DcmElement* pixels = nullptr;
        if (ds.findAndGetElement(DCM_PixelData, pixels).bad() || !pixels) return "the DICOM file has no pixel data";
        Uint8* bytes = nullptr;
        if (pixels->getUint8Array(bytes).bad()) {
            Uint16* words = nullptr;
            if (pixels->getUint16Array(words).bad()) return "the DICOM pixel data cannot be read";
            bytes = reinterpret_cast<Uint8*>(words);  // host order, little endian here
        }
        data_ = bytes;
        length_ = pixels->getLength();
        // Frames lie back to back without padding between them: 512 x 512 gray at 16 bits takes
        // 524288 bytes, and frame n starts at n times that.
        frameBytes_ = static_cast<size_t>(rows) * static_cast<size_t>(columns) * static_cast<size_t>(spp) *
                      static_cast<size_t>(allocated / 8);
        // Computed in 64 bits and required before any frame is read; this is what keeps read()
        // inside the buffer. Longer data is accepted, such as a trailing pad byte.
        const unsigned long long needed = static_cast<unsigned long long>(frameBytes_) * static_cast<unsigned long long>(frames_);
        if (!data_ || length_ < needed)
            return "DICOM pixel data shorter than the attributes say: " + std::to_string(length_) + " bytes for " +
                   std::to_string(needed) + " (" + attributes + ", " + std::to_string(frames_) + " frame(s))";

        width_ = static_cast<int>(columns);
        height_ = static_cast<int>(rows);
        bits_ = bits;
        allocated_ = static_cast<int>(allocated);
        stored_ = static_cast<int>(stored);
        high_ = static_cast<int>(high);
        // The sign counts for gray samples alone; palette indices and RGB levels are taken as
        // unsigned.
        signed_ = representation == 1 && gray;
        planar_ = planar == 1;
        if (palette) {
            if (!read_palette(ds)) return "the DICOM palette color lookup tables are missing or malformed";
        }
        if (gray) {
            // Either attribute is enough. The one that is missing leaves the value d was created
            // with.
            d.hasRescale = ds.tagExists(DCM_RescaleSlope) || ds.tagExists(DCM_RescaleIntercept);
            Float64 value = 0;
            if (ds.findAndGetFloat64(DCM_RescaleSlope, value).good()) d.slope = value;
            if (ds.findAndGetFloat64(DCM_RescaleIntercept, value).good()) d.intercept = value;
            // An infinite or NaN factor switches the rescale off instead of refusing the file,
            // whose stored samples are still readable.
            if (!std::isfinite(d.slope) || !std::isfinite(d.intercept)) d.hasRescale = false;
            d.rescaleType = get_text(ds, DCM_RescaleType);
            d.modalityLuts = read_tables(ds, DCM_ModalityLUTSequence, signed_);
            DcmElement* centers = nullptr;
            DcmElement* widths = nullptr;
            if (ds.findAndGetElement(DCM_WindowCenter, centers).good() &&
                ds.findAndGetElement(DCM_WindowWidth, widths).good()) {
                // Centres and widths pair up by position, so a surplus value on either side is
                // ignored. An unreadable or non-finite pair is skipped, and the explanation is
                // fetched by the same index so that it stays with its own window.
                const unsigned long n = std::min(centers->getVM(), widths->getVM());
                for (unsigned long i = 0; i < n; ++i) {
                    DicomWindow w;
                    OFString text;
                    if (centers->getFloat64(w.center, i).bad() || widths->getFloat64(w.width, i).bad()) continue;
                    if (ds.findAndGetOFString(DCM_WindowCenterWidthExplanation, text, i).good())
                        w.explanation = text.c_str();
                    if (std::isfinite(w.center) && std::isfinite(w.width)) d.windows.push_back(w);
                }
            }
            // The VOI tables map what the modality step puts out, not the stored samples. Without
            // a modality table that output can be negative if the samples are signed or the
            // intercept is below zero: unsigned samples with intercept -1024 need a first value of
            // 0xFC00 read as -1024.
            const bool voiSigned = d.modalityLuts.empty() && (signed_ || (d.hasRescale && d.intercept < 0));
            d.voiLuts = read_tables(ds, DCM_VOILUTSequence, voiSigned);
        }
        d.modality = get_text(ds, DCM_Modality);
        d.sopClass = get_text(ds, DCM_SOPClassUID);
        // Keeps the whole parsed file alive with the display attributes, so that DicomSink can
        // copy its dataset into a derived image even after this source is gone.
        d.dataset = file_;
        // The spacing in the patient comes first, the one at the detector is the fallback. The
        // first value is the distance between rows and so gives the vertical resolution; the
        // second gives the horizontal one. 0.5 mm is 50.8 dots per inch.
        for (const DcmTagKey& tag : {DCM_PixelSpacing, DCM_ImagerPixelSpacing}) {
            Float64 row = 0, column = 0;
            if (ds.findAndGetFloat64(tag, row, 0).good() && ds.findAndGetFloat64(tag, column, 1).good() &&
                row > 0 && column > 0) {
                xdpi_ = resolution_dpi(25.4 / column);
                ydpi_ = resolution_dpi(25.4 / row);
                if (xdpi_ > 0 && ydpi_ > 0) break;
                // Clears both, so that a pair with one unusable half leaves no resolution behind.
                xdpi_ = ydpi_ = 0;
            }
        }
        return {};
    }

    int pages() const override { return static_cast<int>(frames_); }

    // Builds one frame as a top-left image. The page counts from 0, while the message counts from
    // 1. An empty string means success.
    std::string read(int page, Image& image) override {
        if (page < 0 || page >= frames_) return "no frame " + std::to_string(page + 1) + " in the DICOM file";
        // open() measured all the frames together; this measures the single page against the
        // budget in force now.
        if (std::string why = check_size(width_, height_, bits_, budget()); !why.empty()) return why;
        const int order = bits_ == 24 ? ORDER_RGB : ORDER_GRAY;
        int rc = image.create(width_, height_, bits_, order, nullptr, TOP_LEFT);
        if (rc == ERR_NO_MEMORY)
            return "out of memory for a " + std::to_string(width_) + " x " + std::to_string(height_) + " image";
        if (rc != SUCCESS) return "unsupported image (" + std::to_string(rc) + ")";
        BitmapHandle* b = image.bitmap();
        // Gray images record where the value sits in the sample: 12 stored with high bit 15 gives
        // low bit 4. Samples are not shifted down, so later steps must use this range.
        if (bits_ == 16 || bits_ == 8) {
            b->LowBit = high_ - stored_ + 1;
            b->HighBit = high_;
            if (signed_) b->Flags |= BITMAP_SIGNED;
        }
        const uint8_t* frame = data_ + frameBytes_ * static_cast<size_t>(page);
        // Sized to the full line of the bitmap; bytes past the last pixel stay 0.
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
        const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
        // Bits outside the stored field are cleared, but for signed data, whose sign fills the
        // bits above the field (as DICOM files usually store it): a bit range widened upwards
        // (a rescale whose outputs need more bits) then still reads the value.
        const uint32_t field = ((1u << stored_) - 1u) << (high_ - stored_ + 1);
        auto fit = [&](uint32_t v) -> uint32_t {
            v &= field;
            // With high bit 11, the sample 0x0800 has its sign bit set and becomes 0xFFFFF800; cut
            // to 16 bits that is 0xF800, or -2048. Bits below the field stay cleared.
            if (signed_ && (v >> high_) & 1u) v |= ~((2u << high_) - 1u);
            return v;
        };
        for (int y = 0; y < height_; ++y) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width_);
            if (bits_ == 16) {
                for (int x = 0; x < width_; ++x) {
                    uint16_t v = 0;
                    std::memcpy(&v, frame + 2 * (at + static_cast<size_t>(x)), 2);
                    v = static_cast<uint16_t>(fit(v));
                    // Written low byte first whatever the host's order, which is also the order
                    // add() passes on when writing.
                    row[2 * static_cast<size_t>(x)] = static_cast<uint8_t>(v);
                    row[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(v >> 8);
                }
            } else if (bits_ == 8) {
                for (int x = 0; x < width_; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(fit(frame[at + static_cast<size_t>(x)]));
            } else if (!palette_[0].empty()) {
                for (int x = 0; x < width_; ++x) {
                    // 16-bit indices are put together from bytes, low byte first, so the frame
                    // needs no alignment.
                    uint32_t v = allocated_ == 16 ? uint32_t(frame[2 * (at + x)] | frame[2 * (at + x) + 1] << 8)
                                                  : frame[at + x];
                    for (int c = 0; c < 3; ++c) row[3 * static_cast<size_t>(x) + c] = palette_value(c, v);
                }
            } else {
                // Planar frames hold all red samples, then all green, then all blue; otherwise the
                // three lie side by side. In a 2 x 2 frame the green of pixel 1 is byte 5 when
                // planar and byte 4 when not.
                for (int x = 0; x < width_; ++x)
                    for (int c = 0; c < 3; ++c)
                        row[3 * static_cast<size_t>(x) + c] =
                            planar_ ? frame[c * pixels + at + x] : frame[3 * (at + x) + c];
            }
            if (image.write_row(y, row) != SUCCESS) {
                // Drops the partly filled image, so a caller never gets one along with an error.
                image.reset();
                return "cannot store row " + std::to_string(y);
            }
        }
        // open() sets both resolutions or neither, so testing one is enough.
        if (xdpi_ > 0) {
            b->XResolution = xdpi_;
            b->YResolution = ydpi_;
            image.facts.resolutionGiven = true;
        }
        image.facts.format = FileFormat::Dicom;
        image.facts.compression = compression_;
        image.facts.pages = static_cast<int>(frames_);
        // Shared by every page of the file, not copied, so a change made through one page would
        // show in all of them.
        image.facts.dicom = display_;
        // Comes last, once the samples, bit range and sign flag are in place.
        set_value_range(image);
        return {};
    }

private:
    // The three palette tables (red, green, blue) of a PALETTE COLOR image, as 8-bit levels.
    bool read_palette(DcmDataset& ds) {
        const DcmTagKey descriptors[] = {DCM_RedPaletteColorLookupTableDescriptor,
                                         DCM_GreenPaletteColorLookupTableDescriptor,
                                         DCM_BluePaletteColorLookupTableDescriptor};
        const DcmTagKey data[] = {DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData,
                                  DCM_BluePaletteColorLookupTableData};
        for (int c = 0; c < 3; ++c) {
            Uint16 v[3] = {};
            for (unsigned long i = 0; i < 3; ++i)
                if (ds.findAndGetUint16(descriptors[c], v[i], i).bad()) return false;
            // A count of 0 stands for 65536, which 16 bits cannot hold. The count is therefore at
            // least 1 and no table ends up empty.
            const long count = v[0] == 0 ? 65536 : v[0];
            const Uint16* table = nullptr;
            unsigned long n = 0;
            if (ds.findAndGetUint16Array(data[c], table, &n).bad() || !table) return false;
            // 16-bit entries keep their high byte: 0xFF00 becomes level 255.
            const int shift = v[2] == 16 ? 8 : 0;
            std::vector<uint8_t> levels;
            if (v[2] == 8 && n * 2 >= static_cast<unsigned long>(count)) {
                const auto* b = reinterpret_cast<const uint8_t*>(table);
                levels.assign(b, b + count);
            } else if (n >= static_cast<unsigned long>(count)) {
                for (long i = 0; i < count; ++i) levels.push_back(static_cast<uint8_t>(table[i] >> shift));
            } else {
                return false;
            }
            palette_[c] = std::move(levels);
            paletteFirst_[c] = v[1];
        }
        return true;
    }
    // Indices outside the table take its nearest end. With 256 entries starting at 10, index 5
    // gives entry 0 and index 300 gives entry 255. The upper bound needs a table with at least one
    // entry, which read_palette() ensures.
    uint8_t palette_value(int c, uint32_t v) const {
        const std::vector<uint8_t>& t = palette_[c];
        const long i = static_cast<long>(v) - paletteFirst_[c];
        return t[static_cast<size_t>(std::clamp<long>(i, 0, static_cast<long>(t.size()) - 1))];
    }

    // Owns the dataset that data_ points into, so it must live as long as pages are read.
    std::shared_ptr<DcmFileFormat> file_;
    std::shared_ptr<DicomDisplay> display_;
    long frames_ = 1;
    // Borrowed from the pixel element of file_, never freed here.
    const uint8_t* data_ = nullptr;
    unsigned long long length_ = 0;
    size_t frameBytes_ = 0;
    // bits_ is the depth of the image handed out, allocated_ the size of a sample in the file.
    // They differ for colour: a palette image with 16-bit indices has 24 and 16.
    int width_ = 0, height_ = 0, bits_ = 0, allocated_ = 0, stored_ = 0, high_ = 0;
    bool signed_ = false, planar_ = false;
    int xdpi_ = 0, ydpi_ = 0;
    std::string compression_;
    // Filled for palette images alone. read() tells them from RGB, which has 24 bits too, by
    // whether the first table is empty.
    std::vector<uint8_t> palette_[3];
    long paletteFirst_[3] = {};
};

// The attributes a derived image replaces or drops: they described the input's pixels.
const DcmTagKey kDropped[] = {
    DCM_PixelData, DCM_NumberOfFrames, DCM_RescaleSlope, DCM_RescaleIntercept, DCM_RescaleType,
    DCM_ModalityLUTSequence, DCM_WindowCenter, DCM_WindowWidth, DCM_WindowCenterWidthExplanation,
    DCM_VOILUTSequence, DCM_PlanarConfiguration, DCM_SmallestImagePixelValue, DCM_LargestImagePixelValue,
    DCM_RedPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableDescriptor,
    DCM_BluePaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData,
    DCM_GreenPaletteColorLookupTableData, DCM_BluePaletteColorLookupTableData, DCM_LossyImageCompression,
    DCM_FrameIncrementPointer, DCM_PresentationLUTShape, DCM_SOPInstanceUID, DCM_ImageType,
    DCM_DerivationDescription};

// Gives a new identifier on each call. DICOM limits one to 64 characters, so the buffer has room
// to spare.
std::string new_uid(const char* root) {
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, root);
    return uid;
}

// Collects pages in memory and writes them as the frames of one file. add() copies the samples and
// touches no disk; finish() builds the dataset and saves it, so nothing is written if it is never
// called.
class DicomSink : public PageSink {
public:
    explicit DicomSink(std::string path) : path_(std::move(path)) {}

    std::string add(const Image& page) override {
        // One set of attributes describes every frame, so each page is compared with the first.
        if (!pages_.empty()) {
            const BitmapHandle& a = pages_.front().record;
            const BitmapHandle& b = page.record();
            if (a.Width != b.Width || a.Height != b.Height || a.BitsPerPixel != b.BitsPerPixel ||
                a.LowBit != b.LowBit || a.HighBit != b.HighBit)
                return "the frames of a DICOM file must share size and depth";
        }
        // Built apart and stored at the end, so a row that cannot be read leaves the earlier pages
        // as they were.
        Frame f;
        f.record = page.record();
        const int bytesPerPixel = page.bits() / 8;
        f.bytes.reserve(static_cast<size_t>(page.width()) * page.height() * bytesPerPixel);
        std::vector<uint8_t> row;
        for (int y = 0; y < page.height(); ++y) {
            if (page.read_row(y, row) != SUCCESS) return "cannot read row " + std::to_string(y);
            if (page.bits() == 24) {
                for (int x = 0; x < page.width(); ++x) {
                    const uint8_t* p = &row[3 * static_cast<size_t>(x)];
                    // Any order other than ORDER_RGB is taken as blue first and swapped, because
                    // the file is labelled RGB.
                    const bool bgr = page.record().Order != ORDER_RGB;
                    f.bytes.push_back(bgr ? p[2] : p[0]);
                    f.bytes.push_back(p[1]);
                    f.bytes.push_back(bgr ? p[0] : p[2]);
                }
            } else {
                // Takes the pixel bytes and leaves out the padding at the end of the line, as
                // DICOM frames have none: an 8-bit row 5 pixels wide adds 5 bytes.
                f.bytes.insert(f.bytes.end(), row.begin(), row.begin() + static_cast<long>(page.width()) * bytesPerPixel);
            }
        }
        // The first page alone decides which dataset the result derives from and how the
        // derivation is worded.
        if (pages_.empty()) {
            source_ = page.facts.dicom;
            derivation_ = page.facts.derivation;
        }
        pages_.push_back(std::move(f));
        return {};
    }

    std::string finish() override {
        if (pages_.empty()) return "no image to write";
        // Needed here as well, since the pages may come from another format and no DicomSource may
        // have run.
        set_up_dcmtk();
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        // The dataset pointer carries no type of its own; the cast relies on it holding the
        // DcmFileFormat that DicomSource::open() stored there.
        const DcmDataset* original = source_ && source_->dataset
                                         ? static_cast<DcmFileFormat*>(source_->dataset.get())->getDataset()
                                         : nullptr;
        if (original) {
            // Patient, study and series attributes carry over, then those that described the old
            // pixels are removed from the top level. This has to come before the puts below, which
            // write several of the same tags anew.
            ds.copyFrom(*original);
            for (const DcmTagKey& tag : kDropped) ds.findAndDeleteElement(tag, true, false);
        } else {
            // Without a source the image belongs to no known patient or study, so identity stays
            // blank and it starts a study and series of its own.
            ds.putAndInsertString(DCM_PatientName, "");
            ds.putAndInsertString(DCM_PatientID, "");
            ds.putAndInsertString(DCM_StudyInstanceUID, new_uid(SITE_STUDY_UID_ROOT).c_str());
            ds.putAndInsertString(DCM_SeriesInstanceUID, new_uid(SITE_SERIES_UID_ROOT).c_str());
            ds.putAndInsertString(DCM_Modality, "OT");
        }
        const BitmapHandle& b = pages_.front().record;
        const bool colour = b.BitsPerPixel == 24;
        const bool display8 = b.BitsPerPixel == 8 || colour;
        // A negative high bit means none was set and becomes the top bit of the sample. A 16-bit
        // page with bits 0 to 11 is written as 12 stored with high bit 11.
        const int low = colour ? 0 : std::max(b.LowBit, 0);
        const int high = colour ? 7 : (b.HighBit < 0 ? b.BitsPerPixel - 1 : b.HighBit);
        const int allocated = colour ? 8 : b.BitsPerPixel;
        // An 8-bit display result is a picture of the input: a Secondary Capture.
        if (display8 || !original) {
            // A 16-bit result with an original skips this and keeps the SOP class copied from it.
            ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
            ds.putAndInsertString(DCM_ConversionType, "WSD");
        }
        // The result is a new object, so it gets its own identifier even when everything around it
        // was copied.
        ds.putAndInsertString(DCM_SOPInstanceUID, new_uid(SITE_INSTANCE_UID_ROOT).c_str());
        ds.putAndInsertString(DCM_ImageType, "DERIVED\\SECONDARY");
        // Cut to 1024 characters, the most this attribute's type may hold.
        ds.putAndInsertString(DCM_DerivationDescription,
                              (derivation_.empty() ? std::string("processed with qimg") : derivation_).substr(0, 1024).c_str());
        ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(b.Height));
        ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(b.Width));
        ds.putAndInsertUint16(DCM_SamplesPerPixel, colour ? 3 : 1);
        ds.putAndInsertString(DCM_PhotometricInterpretation, colour ? "RGB" : "MONOCHROME2");
        if (colour) ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
        ds.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(allocated));
        ds.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(high - low + 1));
        ds.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(high));
        ds.putAndInsertUint16(DCM_PixelRepresentation, (b.Flags & BITMAP_SIGNED) && !colour ? 1 : 0);
        // A single frame goes without the attribute, which open() reads back as 1.
        if (pages_.size() > 1) ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(pages_.size()).c_str());
        if (b.XResolution > 0 && b.YResolution > 0) {
            // Vertical spacing comes first, the order open() expects. Eight characters keep each
            // number within the type's limit: 300 dpi gives 0.084667.
            const std::string spacing = std::to_string(25.4 / b.YResolution).substr(0, 8) + "\\" +
                                        std::to_string(25.4 / b.XResolution).substr(0, 8);
            ds.putAndInsertString(DCM_PixelSpacing, spacing.c_str());
        }
        std::vector<uint8_t> all;
        for (const Frame& f : pages_) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
        OFCondition status;
        // The collected bytes are low byte first, while DCMTK takes words in host order and sets
        // the file's byte order itself when saving.
        if (allocated == 16) {
            std::vector<Uint16> words(all.size() / 2);
            le16_to_host(all.data(), words.data(), words.size());
            status = ds.putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(words.size()));
        } else {
            // DICOM values have an even length, so an odd total gets a zero byte: a 3 x 3 page at
            // 8 bits is stored as 10 bytes.
            if (all.size() % 2) all.push_back(0);
            status = ds.putAndInsertUint8Array(DCM_PixelData, all.data(), static_cast<unsigned long>(all.size()));
        }
        // Saving is tried only if the pixels went in, and either failure is reported from the same
        // status below.
        if (status.good())
            status = file.saveFile(path_.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL);
        if (status.bad()) return std::string("cannot write the DICOM file: ") + status.text();
        return {};
    }

private:
    // A page's record together with its samples, packed without line padding and with colour as
    // red, green, blue.
    struct Frame {
        BitmapHandle record;
        std::vector<uint8_t> bytes;
    };
    std::string path_;
    std::vector<Frame> pages_;
    std::shared_ptr<const DicomDisplay> source_;
    std::string derivation_;
};

// Returns a source exactly when why ends up empty. Decoding a large file can exhaust memory, so
// bad_alloc becomes a reason like any other; other exceptions pass through.
std::unique_ptr<PageSource> open_source(const std::string& path, long long budget, std::string& why) {
    auto source = std::make_unique<DicomSource>();
    try {
        why = source->open(path, budget);
    } catch (const std::bad_alloc&) {
        why = "out of memory while reading the DICOM file";
    }
    if (!why.empty()) return nullptr;
    return source;
}

// Always succeeds, as the path is first used in finish(); a path that cannot be written is
// reported there.
std::unique_ptr<PageSink> open_sink(const std::string& path, std::string& why) {
    why.clear();
    return std::make_unique<DicomSink>(path);
}

// Registered as the program (or the module) starts.
const bool registered = (register_dicom_codec(DicomCodec{open_source, open_sink}), true);

}  // namespace
}  // namespace qimgtool::formats
