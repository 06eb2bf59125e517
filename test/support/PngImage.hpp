// Reads back a PNG of 8-bit RGB pixels as the kit writes it: the size from its header and the
// pixels from its zlib stream, so a test sees that the bytes are a whole, decodable image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace testsupport
{
struct PngImage
{
    bool valid = false;
    int width = 0;
    int height = 0;
    /// Rows without their filter bytes.
    std::vector<std::uint8_t> rgb;
};

inline std::uint32_t pngNumber(const std::string& bytes, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24)
           | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16)
           | (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
}

/// Only unfiltered rows (filter type 0) count as decodable, which is what the kit writes.
inline PngImage decodePng(const std::string& bytes)
{
    PngImage image;
    if (bytes.size() < 8 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return image;
    std::string idat;
    bool ended = false;
    for (std::size_t at = 8; at + 12 <= bytes.size() && !ended;)
    {
        const std::uint32_t length = pngNumber(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size())
            return image;
        const std::string data = bytes.substr(at + 8, length);
        const std::uint32_t crc = pngNumber(bytes, at + 8 + length);
        const std::string typed = type + data;
        if (crc != crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())))
            return image;
        if (type == "IHDR" && length == 13)
        {
            image.width = int(pngNumber(data, 0));
            image.height = int(pngNumber(data, 4));
            if (data[8] != 8 || data[9] != 2)
                return image;
        }
        else if (type == "IDAT")
            idat += data;
        else if (type == "IEND")
            ended = true;
        at += 12 + length;
    }
    const std::size_t rowBytes = std::size_t(image.width) * 3;
    std::vector<std::uint8_t> raw((rowBytes + 1) * std::size_t(image.height));
    uLongf rawSize = uLongf(raw.size());
    if (!ended || image.width <= 0 || image.height <= 0
        || uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()),
                      uLong(idat.size()))
               != Z_OK
        || rawSize != raw.size())
        return image;
    for (int row = 0; row < image.height; ++row)
    {
        const std::uint8_t* line = raw.data() + row * (rowBytes + 1);
        if (line[0] != 0)
            return image;
        image.rgb.insert(image.rgb.end(), line + 1, line + 1 + rowBytes);
    }
    image.valid = true;
    return image;
}
} // namespace testsupport
