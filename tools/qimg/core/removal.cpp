// SPDX-License-Identifier: Apache-2.0
#include "core/removal.hpp"

#include <new>

#include "core/image_io.hpp"
#include "core/result_names.hpp"

namespace qimgtool {

RegionHandle::~RegionHandle() { reset(nullptr); }

// Takes ownership of region and deletes the one held before, so the argument must not be the
// handle already held. Null just lets go, as the destructor does.
void RegionHandle::reset(HRGN region) {
    if (region_) DeleteObject(region_);
    region_ = region;
}

nlohmann::json box_json(const RECT& box) {
    return {{"left", box.left}, {"top", box.top}, {"right", box.right}, {"bottom", box.bottom}};
}

nlohmann::json boxes_json(const std::vector<RECT>& boxes) {
    nlohmann::json list = nlohmann::json::array();
    for (const RECT& box : boxes) list.push_back(box_json(box));
    return list;
}

// Answers 1 once the box is stored. Running out of memory becomes a code and a flag that stays
// set, so no bad_alloc leaves this method.
int FoundBoxes::note(const RECT& box) {
    try {
        boxes.push_back(box);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return ERR_NO_MEMORY;
    }
    return 1;
}

// Adds collected to into, which serves as both source and destination; collected is left as it
// was. If either is null nothing happens, and a failed union is thrown as bad_alloc.
void merge_changes(HRGN into, HRGN collected) {
    if (into && collected && CombineRgn(into, into, collected, RGN_OR) == RGN_ERROR) throw std::bad_alloc();
}

std::string make_changes_image(const Image& page, HRGN changes, Image& out) {
    // Index 0 is white and index 1 black, so changed pixels are painted black.
    const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    if (int rc = out.create(page.width(), page.height(), 1, ORDER_BGR, palette, page.record().ViewPerspective);
        rc != SUCCESS)
        return "cannot make the changes image: " + describe_result(rc);
    // The flag travels with the two numbers, since resolution() in registry.cpp ignores them
    // without it.
    out.bitmap()->XResolution = page.record().XResolution;
    out.bitmap()->YResolution = page.record().YResolution;
    out.facts.resolutionGiven = page.facts.resolutionGiven;
    RECT box{};
    if (changes && GetRgnBox(changes, &box) != NULLREGION) {
        // The region confines the fill to the changed pixels; it is freed even after a failure,
        // before the result is checked.
        int rc = SetBitmapRegionHandle(out.bitmap(), 0, changes, REGION_SET);
        if (rc == SUCCESS) rc = FillBitmap(out.bitmap(), RGB(0, 0, 0));
        FreeBitmapRegion(out.bitmap());
        if (rc != SUCCESS) return "cannot paint the changes image: " + describe_result(rc);
    }
    return {};
}

std::string write_changes_image(const std::string& path, const Image& page, HRGN changes) {
    Image out;
    if (std::string why = make_changes_image(page, changes, out); !why.empty()) return why;
    if (std::string why = write_image(path, out, {}); !why.empty()) return path + ": " + why;
    return {};
}

}  // namespace qimgtool
