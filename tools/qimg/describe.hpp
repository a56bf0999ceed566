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

}  // namespace qimgtool
