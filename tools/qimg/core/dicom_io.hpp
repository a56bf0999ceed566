// SPDX-License-Identifier: Apache-2.0
//
// DICOM files through DCMTK: the stored samples of each frame become a bitmap (depth, bit
// field and sign from the pixel attributes), and what the file says about showing them (the
// modality rescale or table, the windows and VOI tables, MONOCHROME1) travels with the image
// as DicomDisplay for the library's lookup-table exports to apply. Writing makes a derived
// image of the file that was read: patient, study and series kept, new instance.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qimg/gray.h>

#include "core/image.hpp"

namespace qimgtool {

// A lookup table as a DICOM LUT sequence item gives it.
struct DicomTable {
    LutDescriptor descriptor{};  // StructSize 16, entries, first value mapped, bits per entry
    std::vector<uint16_t> entries;
    std::string explanation;
};

struct DicomWindow {
    double center = 0, width = 0;
    std::string explanation;
};

// Display attributes of one DICOM image, in the order they apply.
struct DicomDisplay {
    std::string photometric;       // MONOCHROME1, MONOCHROME2, RGB, PALETTE COLOR (as read)
    std::string transferSyntax;    // UID of the file's transfer syntax
    std::string modality, sopClass;
    bool hasRescale = false;
    double slope = 1, intercept = 0;
    std::string rescaleType;
    std::vector<DicomTable> modalityLuts;  // at most one is used (the first)
    std::vector<DicomWindow> windows;
    std::vector<DicomTable> voiLuts;
    bool monochrome1() const { return photometric == "MONOCHROME1"; }
    // The file's data set (DCMTK's DcmDataset), kept for writing a derived image.
    std::shared_ptr<void> dataset;
};

}  // namespace qimgtool
