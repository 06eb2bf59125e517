// A small PNG writer for the kit's tiles: 8-bit RGB, no interlace, one zlib stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KitPng
{
/// The PNG file of an image of width x height pixels, three bytes (red, green, blue) per pixel
/// row by row; empty when the sizes do not match the pixels or the compression fails.
std::string encodeRgb(int width, int height, const std::vector<std::uint8_t>& rgb);
} // namespace KitPng
