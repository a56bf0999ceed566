// SPDX-License-Identifier: Apache-2.0
//
// What an image is, for reports (JSON) and for people (one line).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/image.hpp"

namespace qimgtool {

nlohmann::json describe_image(const Image& image);
std::string describe_image_line(const Image& image);
// The depth and kind in words: "1-bit black-and-white", "16-bit gray", "24-bit rgb".
std::string describe_kind(const Image& image);

}  // namespace qimgtool
