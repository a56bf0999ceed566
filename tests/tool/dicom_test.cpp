// SPDX-License-Identifier: Apache-2.0
// DICOM in the tool: files made here with DCMTK's API (and compressed with its dcmcrle and
// dcmcjpeg), shown by `qimg window` as their display attributes say and compared with
// DCMTK's own rendering (dcmj2pnm); derived output; refusals of broken files.
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrus.h>

#include <cstdlib>
#include <optional>

#include "core/dicom_io.hpp"
#include "core/image_io.hpp"
#include "tool_support.hpp"

namespace qimg::tooltest {
namespace {

// A lookup table as put_table writes it: entry 0 is the output for input `first`, entry 1 for
// `first` + 1, and so on. `count` and `data` go into the file separately, so they must agree. With
// {3000, 100, 12} the table covers inputs 100 to 3099 with 12-bit outputs.
struct Table {
    uint16_t count;
    int first;
    uint16_t bits;
    std::vector<uint16_t> data;
};

// A small DICOM image: its pixel attributes, values (stored, frame after frame) and display
// attributes.
struct Fixture {
    // The default 64 x 64 frame holds 4096 pixels, exactly what every_value produces per frame.
    // Changing rows or columns means supplying values some other way.
    int rows = 64, columns = 64, frames = 1;
    // `high` does not follow `stored`; a fixture that changes one must set the other to stored -
    // 1, as the 16-bit and 8-bit fixtures below do.
    int allocated = 16, stored = 12, high = 11, representation = 0;
    std::string photometric = "MONOCHROME2";
    // Must hold exactly rows x columns x frames entries, or make_dicom stops before saving.
    std::vector<int32_t> values;
    std::optional<std::pair<double, double>> rescale;  // slope, intercept
    std::string centers, widths;                       // "40\\-600"
    std::optional<Table> voiLut, modalityLut;
};

// Appends one item holding the table to `sequence`; the item number -2 asks DCMTK for a new item
// at the end. The ASSERTs leave only this function, so make_dicom carries on after a failure here,
// though the test is still marked failed.
void put_table(DcmDataset& ds, const DcmTagKey& sequence, const Table& t) {
    DcmItem* item = nullptr;
    ASSERT_TRUE(ds.findOrCreateSequenceItem(sequence, item, -2).good());
    // The descriptor's VR may be US or SS in DICOM, so the element is built by hand with US fixed
    // and its three values set one by one.
    auto* descriptor = new DcmUnsignedShort(DcmTag(DCM_LUTDescriptor, EVR_US));
    descriptor->putUint16(t.count, 0);
    descriptor->putUint16(static_cast<Uint16>(t.first), 1);
    descriptor->putUint16(t.bits, 2);
    // Once inserted, the element belongs to the item, which is why nothing here deletes it.
    ASSERT_TRUE(item->insert(descriptor, true).good());
    ASSERT_TRUE(item->putAndInsertUint16Array(DCM_LUTData, t.data.data(), static_cast<unsigned long>(t.data.size())).good());
    // A Modality LUT item needs a type naming the unit of its output; VOI LUT items have no such
    // attribute.
    if (sequence == DCM_ModalityLUTSequence) item->putAndInsertString(DCM_ModalityLUTType, "HU");
}

// Writes the fixture as an uncompressed file in explicit VR little endian. The broken-file test
// patches the bytes of such a file and depends on that layout. A failed ASSERT returns from here
// only, so the caller goes on without a usable file.
void make_dicom(const fs::path& path, const Fixture& f) {
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    // Each file gets a fresh instance UID, while study, series and patient are fixed;
    // DerivedImageReadsBackIdentically checks that the first changes and the others are carried
    // over.
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4.5.6.7");
    ds.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4.5.6.7.8");
    ds.putAndInsertString(DCM_PatientName, "Test^Patient");
    ds.putAndInsertString(DCM_PatientID, "QIMG-25");
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(f.rows));
    ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(f.columns));
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, f.photometric.c_str());
    ds.putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(f.allocated));
    ds.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(f.stored));
    ds.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(f.high));
    ds.putAndInsertUint16(DCM_PixelRepresentation, static_cast<Uint16>(f.representation));
    // The two spacings differ on purpose, so that a reader swapping rows and columns gets the
    // wrong resolutions.
    ds.putAndInsertString(DCM_PixelSpacing, "0.5\\0.25");
    if (f.frames > 1) ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(f.frames).c_str());
    if (f.rescale) {
        // std::to_string writes six decimals, so -1024 becomes "-1024.000000": 12 characters,
        // within the 16 a decimal string may have.
        ds.putAndInsertString(DCM_RescaleSlope, std::to_string(f.rescale->first).c_str());
        ds.putAndInsertString(DCM_RescaleIntercept, std::to_string(f.rescale->second).c_str());
    }
    // Centers and widths pair up by position, so both strings need the same number of
    // backslash-separated parts. Widths without centers are not written.
    if (!f.centers.empty()) {
        ds.putAndInsertString(DCM_WindowCenter, f.centers.c_str());
        ds.putAndInsertString(DCM_WindowWidth, f.widths.c_str());
    }
    if (f.voiLut) put_table(ds, DCM_VOILUTSequence, *f.voiLut);
    if (f.modalityLut) put_table(ds, DCM_ModalityLUTSequence, *f.modalityLut);
    const size_t n = static_cast<size_t>(f.rows) * f.columns * f.frames;
    ASSERT_EQ(f.values.size(), n);
    // Any allocation other than 16 takes the byte branch, which keeps just the low 8 bits of each
    // value.
    if (f.allocated == 16) {
        std::vector<Uint16> words(n);
        for (size_t i = 0; i < n; ++i) words[i] = static_cast<Uint16>(f.values[i]);
        ASSERT_TRUE(ds.putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(n)).good());
    } else {
        std::vector<Uint8> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<Uint8>(f.values[i]);
        ASSERT_TRUE(ds.putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(n)).good());
    }
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good()) << path;
}

// Every value of the stored field, once (64 x 64 = 4096 for 12 bits), in two's complement
// for signed data.
std::vector<int32_t> every_value(int bits, bool isSigned, int frames = 1, int step = 1) {
    std::vector<int32_t> v;
    // The count is fixed whatever `bits` is: 8-bit data runs through its 256 values 16 times, and
    // 16-bit data needs step 16 to spread over the field, ending at 4095 * 16 = 65520.
    const int32_t count = 4096;
    for (int f = 0; f < frames; ++f)
        for (int32_t i = 0; i < count; ++i) {
            // Each further frame starts 1000 higher, so no pixel has the same value in two
            // neighbouring frames and showing the wrong one is noticed.
            int32_t value = ((i * step + f * 1000) % (1 << bits));
            // For signed data the value is first made negative and then masked back to `bits`
            // bits. At 12 bits, i = 2053 becomes -2043 and is stored as 2053 (0x805) with the bits
            // above the sign bit clear, so a reader must extend the sign itself.
            if (isSigned && value >= (1 << (bits - 1))) value -= 1 << bits;
            v.push_back(isSigned ? (value & ((1 << bits) - 1)) : value);
        }
    return v;
}

// An 8-bit PGM (what dcmj2pnm writes by default): its samples.
std::vector<uint8_t> read_pgm(const fs::path& path, int& width, int& height) {
    const std::string bytes = slurp(path);
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    // Extraction stops right after the maximum value; this takes the single whitespace byte that
    // ends the header. Without it every sample would be shifted by one.
    in.get();
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(maxval, 255);
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
    // The read fails when fewer than width x height bytes are there, so a cut-off rendering is
    // reported instead of being compared as zeros.
    EXPECT_TRUE(in) << "short PGM " << path;
    return samples;
}

uint32_t twos_of(int32_t v) { return static_cast<uint16_t>(v); }  // sign-extended to 16 bits

// Returns 0 only when the command succeeded; a tool that is not installed gives a nonzero status.
// Output is discarded, so callers that want detail must print the command themselves.
int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct RenderCase {
    const char* name;
    Fixture fixture;
    // May carry options too, as in "dcmcjpeg +eb", since it is pasted in front of the two file
    // names.
    const char* compress;          // "" or the DCMTK tool that compresses the file
    // The same display request put to both programs. Their indexes differ by one: `--window-index
    // 1` in qimg is `+Wi 2` in DCMTK.
    std::vector<std::string> qimgOptions, dcmtkOptions;
    int frame;                     // from 1
};

// Renders each fixture twice from the same input file, by DCMTK to a PGM and by `qimg window` to a
// TIFF, and compares pixel by pixel. Because both decode the same compressed file, even the lossy
// JPEG case can be held to the same tolerance.
TEST(DicomWindow, DisplayEqualsDcmtkRendering) {
    Scratch scratch;
    Fixture ct;
    ct.representation = 1;
    ct.values = every_value(12, true);
    // Stored -2048..2047 becomes -3072..1023 after the rescale, so window 40/400, about -160 to
    // 240, lies inside the data with black and white on both sides.
    ct.rescale = {1.0, -1024.0};
    ct.centers = "40\\-600";
    ct.widths = "400\\1500";

    Fixture mr;
    mr.stored = 16;
    mr.high = 15;
    mr.values = every_value(16, false, 1, 16);
    mr.centers = "30000";
    mr.widths = "20000";

    Fixture mono1;
    mono1.photometric = "MONOCHROME1";
    mono1.values = every_value(12, false);
    mono1.centers = "2048";
    mono1.widths = "4096";

    Fixture voi;
    voi.values = every_value(12, false);
    Table curve{3000, 100, 12, {}};
    // The last entry is 2999 * 2999 / 2197 = 4093. Inputs below 100 take the first entry and
    // inputs above 3099 the last, so the 12-bit ramp exercises both ends of the table as well as
    // its middle.
    for (int i = 0; i < 3000; ++i) curve.data.push_back(static_cast<uint16_t>(i * i / 2197));  // 0 .. 4095
    voi.voiLut = curve;

    // The window covers only about 450 to 550, nothing like the curve, so using it in place of the
    // chosen table would fail the comparison.
    Fixture voiAndWindow = voi;
    voiAndWindow.centers = "500";
    voiAndWindow.widths = "100";

    Fixture modality;
    modality.values = every_value(12, false);
    Table square{4096, 0, 12, {}};
    // Ends at 4095 * 4095 / 4095 = 4095, the 12-bit maximum. The window applies to the table's
    // output: stored 2000 becomes 976, close to the center of 1000, where stored 1000 becomes 244
    // and falls below the window.
    for (int i = 0; i < 4096; ++i) square.data.push_back(static_cast<uint16_t>(i * i / 4095));
    modality.modalityLut = square;
    modality.centers = "1000";
    modality.widths = "1500";

    Fixture eight;
    eight.allocated = eight.stored = 8;
    eight.high = 7;
    eight.values = every_value(8, false);
    eight.centers = "128";
    eight.widths = "200";

    Fixture frames = ct;
    frames.frames = 2;
    frames.values = every_value(12, true, 2);

    // In the case without modality the window is given in stored values: center 1064 is 40 + 1024,
    // so it selects the same pixels as window 1 does after the rescale.
    const RenderCase cases[] = {
        {"ct signed 12-bit, rescale, window 1", ct, "", {}, {"+Wi", "1"}, 1},
        {"ct window 2 by index", ct, "", {"--window-index", "1"}, {"+Wi", "2"}, 1},
        {"ct window given", ct, "", {"--window", "100,700"}, {"+Ww", "100", "700"}, 1},
        {"ct stored values, no modality", ct, "", {"--no-modality", "--window", "1064,400"},
         {"-M", "+Ww", "1064", "400"}, 1},
        {"mr unsigned 16-bit", mr, "", {}, {"+Wi", "1"}, 1},
        {"monochrome1", mono1, "", {}, {"+Wi", "1"}, 1},
        {"voi lut sequence", voi, "", {}, {"+Wl", "1"}, 1},
        {"voi lut chosen over a window", voiAndWindow, "", {"--voi-lut-index", "0"}, {"+Wl", "1"}, 1},
        {"modality lut sequence", modality, "", {}, {"+Wi", "1"}, 1},
        {"multi-frame, frame 2", frames, "", {}, {"+Wi", "1", "+F", "2"}, 2},
        {"rle", ct, "dcmcrle", {}, {"+Wi", "1"}, 1},
        {"jpeg lossless", mono1, "dcmcjpeg", {}, {"+Wi", "1"}, 1},
        {"jpeg baseline, 8-bit", eight, "dcmcjpeg +eb", {}, {"+Wi", "1"}, 1},
        {"jpeg-ls lossless", ct, "dcmcjpls", {}, {"+Wi", "1"}, 1},
    };
    int index = 0;
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are numbered because the case names contain spaces and commas, which would break
        // the shell commands below.
        const std::string stem = "case" + std::to_string(index++);
        const fs::path plain = scratch / (stem + "-plain.dcm"), input = scratch / (stem + ".dcm");
        make_dicom(plain, c.fixture);
        // An empty string means no compression; the plain file is then copied so that the rest of
        // the loop reads `input` either way.
        if (*c.compress) {
            ASSERT_EQ(shell(std::string(c.compress) + " " + plain.string() + " " + input.string()), 0);
        } else {
            fs::copy_file(plain, input);
        }
        const fs::path reference = scratch / (stem + ".pgm"), ours = scratch / (stem + ".tif");
        // dcmj2pnm decodes JPEG; its sibling dcml2pnm JPEG-LS.
        std::string dcmtk = std::string(c.compress) == "dcmcjpls" ? "dcml2pnm" : "dcmj2pnm";
        for (const std::string& o : c.dcmtkOptions) dcmtk += " " + o;
        ASSERT_EQ(shell(dcmtk + " " + input.string() + " " + reference.string()), 0) << dcmtk;
        std::vector<std::string> args = {"window", input.string(), "-o", ours.string()};
        args.insert(args.end(), c.qimgOptions.begin(), c.qimgOptions.end());
        const Outcome run = qimg(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;

        int width = 0, height = 0;
        const std::vector<uint8_t> expected = read_pgm(reference, width, height);
        qimgtool::ImageReader reader;
        ASSERT_EQ(reader.open(ours.string()), "");
        // `qimg window` writes every frame as a page, so the page to compare is picked here,
        // counting from 0 where the case counts from 1.
        ASSERT_EQ(reader.pages(), c.fixture.frames);
        qimgtool::Image shown;
        ASSERT_EQ(reader.read(c.frame - 1, shown), "");
        ASSERT_EQ(shown.bits(), 8);
        ASSERT_EQ(shown.width(), width);
        ASSERT_EQ(shown.height(), height);
        int worst = 0, differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int d = std::abs(int(sample(shown, x, y)) - int(expected[static_cast<size_t>(y) * width + x]));
                worst = std::max(worst, d);
                // Counts every pixel more than one level off but reports only the first four; the
                // short circuit keeps `differing` from rising for pixels within tolerance.
                if (d > 1 && ++differing <= 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " stored " << c.fixture.values[static_cast<size_t>(c.frame - 1) * width * height + static_cast<size_t>(y) * width + x]
                                  << ": " << sample(shown, x, y) << ", DCMTK " << int(expected[static_cast<size_t>(y) * width + x]);
            }
        EXPECT_LE(worst, 1) << differing << " of " << width * height << " pixels differ";
        // The display is not flat: the case shows a real range of grays.
        const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
        // Without this, a case in which both programs showed an almost uniform image would pass
        // while proving nothing.
        EXPECT_GE(*hi - *lo, 200);
    }
}

TEST(DicomRead, PixelAndDisplayAttributes) {
    Scratch scratch;
    Fixture ct;
    ct.representation = 1;
    ct.values = every_value(12, true);
    ct.rescale = {1.0, -1024.0};
    ct.centers = "40\\-600";
    ct.widths = "400\\1500";
    make_dicom(scratch / "ct.dcm", ct);
    qimgtool::Image image;
    ASSERT_EQ(qimgtool::read_image((scratch / "ct.dcm").string(), image), "");
    EXPECT_EQ(image.facts.format, qimgtool::FileFormat::Dicom);
    // Samples keep their 16-bit container; the 12 stored bits show up only in LowBit, HighBit and
    // the value range.
    EXPECT_EQ(image.bits(), 16);
    EXPECT_EQ(image.record().LowBit, 0);
    EXPECT_EQ(image.record().HighBit, 11);
    EXPECT_TRUE(image.is_signed());
    EXPECT_EQ(image.record().MinVal, -2048);
    EXPECT_EQ(image.record().MaxVal, 2047);
    // Pixel Spacing is row spacing \ column spacing, in mm.
    EXPECT_EQ(image.record().XResolution, 102);
    // Resolutions are in dots per inch: 25.4 / 0.25 = 101.6 gives 102 across, and 25.4 / 0.5 =
    // 50.8 gives 51 down.
    EXPECT_EQ(image.record().YResolution, 51);
    EXPECT_EQ(sample(image, 0, 0), 0u);
    // Pixel (5, 32) is number 32 * 64 + 5 = 2053, stored as 0x805. With the sign extended it is
    // -2043, which reads as 63493 in 16 bits.
    EXPECT_EQ(sample(image, 5, 32), twos_of(-2043));
    // Has to be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(image.facts.dicom);
    const qimgtool::DicomDisplay& d = *image.facts.dicom;
    EXPECT_TRUE(d.hasRescale);
    EXPECT_EQ(d.intercept, -1024.0);
    ASSERT_EQ(d.windows.size(), 2u);
    EXPECT_EQ(d.windows[1].center, -600.0);
    EXPECT_EQ(d.windows[1].width, 1500.0);

    const Outcome info = qimg({"info", (scratch / "ct.dcm").string()}, scratch);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(contains(info.out + info.err, "rescale slope 1 intercept -1024")) << info.out;
    EXPECT_TRUE(contains(info.out + info.err, "window 40/400, window -600/1500")) << info.out;
}

TEST(DicomWrite, DerivedImageReadsBackIdentically) {
    Scratch scratch;
    Fixture ct;
    ct.representation = 1;
    ct.values = every_value(12, true);
    ct.rescale = {1.0, -1024.0};
    ct.centers = "40";
    ct.widths = "400";
    make_dicom(scratch / "ct.dcm", ct);
    // Written again unchanged (16-bit) and as a window result (8-bit).
    Outcome run = qimg({"convert", (scratch / "ct.dcm").string(), "-o", (scratch / "same.dcm").string()}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = qimg({"window", (scratch / "ct.dcm").string(), "-o", (scratch / "shown.dcm").string()}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = qimg({"window", (scratch / "ct.dcm").string(), "-o", (scratch / "shown.tif").string()}, scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    qimgtool::Image original = read_back(scratch / "ct.dcm"), same = read_back(scratch / "same.dcm");
    ASSERT_EQ(same.bits(), 16);
    EXPECT_EQ(same.record().HighBit, 11);
    EXPECT_TRUE(same.is_signed());
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x) ASSERT_EQ(sample(same, x, y), sample(original, x, y));
    // The same window result through two writers: the DICOM output must hold the same pixels as
    // the TIFF, so the DICOM writer may not alter the gray levels.
    qimgtool::Image shown = read_back(scratch / "shown.dcm"), tif = read_back(scratch / "shown.tif");
    ASSERT_EQ(shown.bits(), 8);
    for (int y = 0; y < tif.height(); ++y)
        for (int x = 0; x < tif.width(); ++x) ASSERT_EQ(sample(shown, x, y), sample(tif, x, y));

    DcmFileFormat in, out;
    ASSERT_TRUE(in.loadFile((scratch / "ct.dcm").c_str()).good());
    ASSERT_TRUE(out.loadFile((scratch / "shown.dcm").c_str()).good());
    // A missing element and an empty one both come back as "", so the checks below against ""
    // accept either.
    auto text = [](DcmFileFormat& f, const DcmTagKey& tag) {
        OFString s;
        f.getDataset()->findAndGetOFStringArray(tag, s);
        return std::string(s.c_str());
    };
    for (const DcmTagKey& kept : {DCM_PatientName, DCM_PatientID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID})
        EXPECT_EQ(text(out, kept), text(in, kept)) << kept.toString();
    // A derived image is a new object in DICOM and may not reuse its source's instance UID, though
    // it stays in the same study and series.
    EXPECT_NE(text(out, DCM_SOPInstanceUID), text(in, DCM_SOPInstanceUID));
    EXPECT_FALSE(text(out, DCM_SOPInstanceUID).empty());
    EXPECT_EQ(text(out, DCM_SOPClassUID), UID_SecondaryCaptureImageStorage);
    // rfind with position 0 tests for a prefix, so further values of Image Type after DERIVED are
    // allowed.
    EXPECT_EQ(text(out, DCM_ImageType).rfind("DERIVED", 0), 0u);
    EXPECT_TRUE(contains(text(out, DCM_DerivationDescription), "window center 40 width 400"));
    EXPECT_EQ(text(out, DCM_WindowCenter), "") << "the input's display attributes do not describe the result";
    EXPECT_EQ(text(out, DCM_RescaleIntercept), "");
    EXPECT_EQ(text(out, DCM_BitsStored), "8");
    for (const std::string& name : scratch.entries(scratch / ""))
        EXPECT_FALSE(contains(name, ".qimg-")) << "a temporary file was left: " << name;
}

// Damages a good file in several ways and sends each result through both read_image and the tool,
// expecting the same reason from each, no image and no output file.
TEST(DicomRead, BrokenFilesAreRefusedWithOneLine) {
    Scratch scratch;
    Fixture ct;
    ct.representation = 1;
    ct.values = every_value(12, true);
    ct.centers = "40";
    ct.widths = "400";
    make_dicom(scratch / "ct.dcm", ct);
    const std::string good = slurp(scratch / "ct.dcm");

    spit(scratch / "truncated.dcm", good.substr(0, good.size() / 2));
    // 300 bytes hold the 128-byte preamble, the 4-byte DICM mark and 168 bytes of elements, so the
    // file is recognisable but has no image.
    spit(scratch / "header-only.dcm", good.substr(0, 300));
    {
        DcmFileFormat f;
        ASSERT_TRUE(f.loadFile((scratch / "ct.dcm").c_str()).good());
        f.getDataset()->findAndDeleteElement(DCM_PixelData);
        ASSERT_TRUE(f.saveFile((scratch / "no-pixels.dcm").c_str(), EXS_LittleEndianExplicit).good());
        // The good file is loaded again before each change, so every broken file has exactly one
        // fault.
        ASSERT_TRUE(f.loadFile((scratch / "ct.dcm").c_str()).good());
        // 128 rows of 64 two-byte pixels need 16384 bytes, while the element still holds 8192.
        f.getDataset()->putAndInsertUint16(DCM_Rows, 128);
        ASSERT_TRUE(f.saveFile((scratch / "short.dcm").c_str(), EXS_LittleEndianExplicit).good());
        ASSERT_TRUE(f.loadFile((scratch / "ct.dcm").c_str()).good());
        f.getDataset()->putAndInsertUint16(DCM_BitsAllocated, 12);
        ASSERT_TRUE(f.saveFile((scratch / "bits.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    // An odd pixel data length, longer than the file.
    {
        std::string odd = good;
        // The Pixel Data tag (7FE0,0010) as little-endian bytes; the explicit length 4 keeps the
        // trailing zero byte. The search from the end cannot stop inside the pixels, because
        // 12-bit words have a high byte of at most 0x0F.
        const size_t at = odd.rfind(std::string("\xe0\x7f\x10\x00", 4));
        ASSERT_NE(at, std::string::npos);
        odd[at + 8] = '\x01';  // OW: tag, VR, 2 reserved, 4 length bytes
        // The length 8192 (0x2000) becomes 0x2001 = 8193, one byte more than the file still has.
        odd[at + 9] = '\x20';
        spit(scratch / "odd.dcm", odd);
    }
    // JPEG baseline data labelled JPEG 2000 and JPEG-LS (same UID length).
    Fixture eight;
    eight.allocated = 8;
    eight.stored = 8;
    eight.high = 7;
    eight.values = every_value(8, false);
    make_dicom(scratch / "eight.dcm", eight);
    ASSERT_EQ(shell("dcmcjpeg +eb " + (scratch / "eight.dcm").string() + " " + (scratch / "baseline.dcm").string()), 0);
    const std::string baseline = slurp(scratch / "baseline.dcm");
    const std::string uid = "1.2.840.10008.1.2.4.50";
    // Checked first because replace would throw if find returned npos in the loop below.
    ASSERT_NE(baseline.find(uid), std::string::npos);
    for (const auto& [name, replacement] : {std::pair{"j2k.dcm", "1.2.840.10008.1.2.4.90"},
                                            std::pair{"jls.dcm", "1.2.840.10008.1.2.4.80"}}) {
        std::string bytes = baseline;
        // Only the first occurrence changes, the transfer syntax in the file's meta header; the
        // compressed data stays baseline JPEG. With equal length the element's length field
        // remains valid.
        bytes.replace(bytes.find(uid), uid.size(), replacement);
        spit(scratch / name, bytes);
    }

    struct Case { const char* file; const char* message; };
    const Case cases[] = {
        {"truncated.dcm", "DICOM"},
        {"header-only.dcm", "DICOM"},
        {"no-pixels.dcm", "no pixel data"},
        {"short.dcm", "pixel data shorter than the attributes say"},
        {"bits.dcm", "unsupported DICOM pixel attributes"},
        {"odd.dcm", "DICOM"},
        {"j2k.dcm", "JPEG 2000"},
        {"jls.dcm", "cannot decode DICOM pixel data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qimgtool::Image image;
        // read_image returns an empty string on success and the reason otherwise.
        const std::string why = qimgtool::read_image((scratch / c.file).string(), image);
        EXPECT_TRUE(contains(why, c.message)) << why;
        EXPECT_TRUE(image.empty());
        const fs::path out = scratch / (std::string(c.file) + ".png");
        const Outcome run = qimg({"window", (scratch / c.file).string(), "-o", out.string()}, scratch);
        // Exit code 1 means that a file failed, unlike the 2 given for options that are refused.
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // One line for the file (the batch's summary follows on its own line).
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        EXPECT_EQ(run.err.rfind("qimg: ", 0), 0u) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // The memory budget counts every frame of the file.
    qimgtool::ReadOptions tight;
    // One 64 x 64 frame of 16-bit pixels takes 8192 bytes, twice this budget.
    tight.maxImageBytes = 4096;
    qimgtool::Image image;
    EXPECT_TRUE(contains(qimgtool::read_image((scratch / "ct.dcm").string(), image, tight), "memory budget"));
}

}  // namespace
}  // namespace qimg::tooltest

namespace qimg::tooltest {
namespace {

// Colour files: RGB (both planar configurations) and PALETTE COLOR become 24-bit pictures.
TEST(DicomRead, ColourFiles) {
    Scratch scratch;
    // Sets what the colour files share: a 2 x 1 image of 8-bit samples. The caller adds the pixel
    // data and the attributes particular to its photometric interpretation.
    auto base = [](DcmDataset& ds, const char* photometric, int spp) {
        ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.9");
        ds.putAndInsertUint16(DCM_Rows, 1);
        ds.putAndInsertUint16(DCM_Columns, 2);
        ds.putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(spp));
        ds.putAndInsertString(DCM_PhotometricInterpretation, photometric);
        ds.putAndInsertUint16(DCM_BitsAllocated, 8);
        ds.putAndInsertUint16(DCM_BitsStored, 8);
        ds.putAndInsertUint16(DCM_HighBit, 7);
        ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    };
    struct Case { const char* name; int planar; std::vector<Uint8> pixels; };
    // Pixel 0 red-ish (200, 10, 20), pixel 1 (1, 2, 3).
    const Case cases[] = {{"interleaved", 0, {200, 10, 20, 1, 2, 3}}, {"planar", 1, {200, 1, 10, 2, 20, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcmFileFormat file;
        base(*file.getDataset(), "RGB", 3);
        file.getDataset()->putAndInsertUint16(DCM_PlanarConfiguration, static_cast<Uint16>(c.planar));
        // 6 is 2 pixels x 3 samples; a case with another number of pixels would need this and the
        // size in `base` changed.
        file.getDataset()->putAndInsertUint8Array(DCM_PixelData, c.pixels.data(), 6);
        const fs::path path = scratch / (std::string(c.name) + ".dcm");
        ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
        qimgtool::Image image = read_back(path);
        ASSERT_EQ(image.bits(), 24);
        // Either channel order is accepted, so red is looked up at 0 or 2 accordingly; green is in
        // the middle both ways.
        const bool rgb = image.record().Order == ORDER_RGB;
        EXPECT_EQ(sample(image, 0, 0, rgb ? 0 : 2), 200u);
        EXPECT_EQ(sample(image, 0, 0, 1), 10u);
        EXPECT_EQ(sample(image, 1, 0, rgb ? 2 : 0), 3u);
    }
    // A palette of 4 entries from 0, 16-bit levels: index 2 is (0x8000, 0xFF00, 0x0100).
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    base(ds, "PALETTE COLOR", 1);
    const Uint16 red[4] = {0, 0, 0x8000, 0}, green[4] = {0, 0, 0xFF00, 0}, blue[4] = {0, 0, 0x0100, 0xFFFF};
    const DcmTagKey descriptors[] = {DCM_RedPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableDescriptor,
                                     DCM_BluePaletteColorLookupTableDescriptor};
    const DcmTagKey data[] = {DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData,
                              DCM_BluePaletteColorLookupTableData};
    const Uint16* tables[] = {red, green, blue};
    for (int i = 0; i < 3; ++i) {
        auto* d = new DcmUnsignedShort(DcmTag(descriptors[i], EVR_US));
        // The descriptor says 4 entries, first input 0, 16 bits per entry, so index 2 selects
        // element 2 of each table.
        d->putUint16(4, 0);
        d->putUint16(0, 1);
        d->putUint16(16, 2);
        ASSERT_TRUE(ds.insert(d, true).good());
        ASSERT_TRUE(ds.putAndInsertUint16Array(data[i], tables[i], 4).good());
    }
    const Uint8 indices[2] = {2, 3};
    ds.putAndInsertUint8Array(DCM_PixelData, indices, 2);
    ASSERT_TRUE(file.saveFile((scratch / "palette.dcm").c_str(), EXS_LittleEndianExplicit).good());
    qimgtool::Image image = read_back(scratch / "palette.dcm");
    ASSERT_EQ(image.bits(), 24);
    const bool rgb = image.record().Order == ORDER_RGB;
    EXPECT_EQ(sample(image, 0, 0, rgb ? 0 : 2), 0x80u);
    // Levels are reduced to their high byte: 0xFF00 gives 0xFF, where scaling by 255/65535 would
    // give 254.
    EXPECT_EQ(sample(image, 0, 0, 1), 0xFFu);
    EXPECT_EQ(sample(image, 0, 0, rgb ? 2 : 0), 0x01u);
    // Pixel 1 has index 3, whose only nonzero level is blue, so the last entry of the table is
    // reached too.
    EXPECT_EQ(sample(image, 1, 0, rgb ? 2 : 0), 0xFFu);
}

}  // namespace
}  // namespace qimg::tooltest
