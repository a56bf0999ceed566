// SPDX-License-Identifier: Apache-2.0
//
// The format modules behind image_io.hpp. Each reads from or writes to an open descriptor
// that it does not close.
#pragma once

#include <string>

#include "core/image_io.hpp"

namespace qimgtool::formats {

// Images above this many pixels, or this many bytes of pixels, are refused before any
// pixel memory is asked for.
constexpr long long kMaxPixels = 1LL << 30;
constexpr long long kMaxPixelBytes = 1LL << 31;

// "" when an image of this size and depth may be read, otherwise the reason.
std::string check_size(long long width, long long height, int bits);

std::string read_tiff(int fd, const std::string& path, Image& image);
std::string check_tiff(const Image& image, Compression compression);
std::string write_tiff(int fd, const std::string& path, const Image& image, Compression compression);

std::string read_png(int fd, Image& image);
std::string check_png(const Image& image, Compression compression);
std::string write_png(int fd, const Image& image, Compression compression);

// Shared by both formats: 16-bit samples as the kernel stores them (little-endian) and as
// the codecs hand them over (host order).
void le16_to_host(const uint8_t* from, uint16_t* to, size_t count);
void host_to_le16(const uint16_t* from, uint8_t* to, size_t count);
// Swaps the first and third byte (or 16-bit word) of every pixel: BGR <-> RGB.
void swap_red_blue(uint8_t* row, int width, int bytesPerSample);
// Gives a gray bitmap read from a file its value range (MinVal, MaxVal) from its samples.
void set_value_range(Image& image);
// Bytes that hold `width` pixels of `bits` bits, without padding.
size_t packed_bytes(long long width, int bits);

}  // namespace qimgtool::formats
