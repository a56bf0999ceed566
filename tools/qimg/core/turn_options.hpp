// SPDX-License-Identifier: Apache-2.0
//
// What the commands that turn pages (deskew, slice) share: the colour of the corners a turn
// uncovers and the way the page is turned.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <qimg/rect.h>

namespace qimgtool {

// "white", "black", "RRGGBB" or "#RRGGBB" (hex red, green, blue; any case) as a COLORREF.
std::optional<COLORREF> parse_colour(std::string text);

// How a page is turned: nearest neighbour, bilinear or bicubic; `fast` is the lossy row and
// column shifts of 1-bit pages (deskew only: the others list the names without it).
enum class Rotation { Fast, Nearest, Bilinear, Bicubic };
const std::map<std::string, Rotation>& rotation_names(bool withFast = true);

// Exact turns and mirrors (qimg rotate): quarter turns clockwise as the page is viewed, in
// hundredths of a degree as the kernel's rotation takes them, and the two mirrors.
const std::map<std::string, int>& quarter_turn_names();
enum class Mirror { None, Horizontal, Vertical };
const std::map<std::string, Mirror>& mirror_names();
const char* rotation_name(Rotation rotation);

}  // namespace qimgtool
