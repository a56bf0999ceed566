// SPDX-License-Identifier: Apache-2.0
//
// What the removal operations (lines, holes, dots, inverted text, ...) share: rectangles
// for the report, ownership of the regions the library hands out, and the changes image.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qimg/rect.h>

#include "core/image.hpp"

namespace qimgtool {

// Owns a region handle from the library and deletes it.
class RegionHandle {
public:
    RegionHandle() = default;
    explicit RegionHandle(HRGN region) : region_(region) {}
    RegionHandle(const RegionHandle&) = delete;
    RegionHandle& operator=(const RegionHandle&) = delete;
    ~RegionHandle();
    HRGN get() const { return region_; }
    void reset(HRGN region);

private:
    HRGN region_ = nullptr;
};

// {"left", "top", "right", "bottom"}: right and bottom exclusive, stored coordinates.
nlohmann::json box_json(const RECT& box);
// An array of them.
nlohmann::json boxes_json(const std::vector<RECT>& boxes);

// Rectangles noted by an operation's callback; the callback answers `answer` (treat the
// object) or, when a rectangle cannot be kept, stops the operation with ERR_NO_MEMORY.
struct FoundBoxes {
    std::vector<RECT> boxes;
    bool outOfMemory = false;
    int note(const RECT& box);
};

// Adds the region an operation collected to `into` (when `into` is not null); throws
// std::bad_alloc when the region cannot grow.
void merge_changes(HRGN into, HRGN collected);

// Makes `out` a page of its own showing the pixels of `changes`, black on white, with the
// size, orientation and resolution of `page`. "" on success, otherwise the reason.
std::string make_changes_image(const Image& page, HRGN changes, Image& out);

// Writes the pixels of `changes` as a page of its own, black on white, with the size,
// orientation and resolution of `page`. "" on success, otherwise the reason.
std::string write_changes_image(const std::string& path, const Image& page, HRGN changes);

}  // namespace qimgtool
