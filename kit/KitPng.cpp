/*
 * Builds a PNG in memory from packed RGB bytes, three per pixel. encodeRgb() checks the size, lays
 * out and compresses the rows, and appendChunk() frames each part in the order the format needs.
 * Input of the wrong size or a failed compression gives an empty string.
 */
#include "KitPng.hpp"

#include <zlib.h>

namespace
{
// PNG stores integers with the high byte first: 258 becomes the bytes 0, 0, 1, 2 on any host.
void appendBigEndian(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

/// Length, type, data and the CRC over type and data.
void appendChunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, without the type or CRC, so IEND has length 0.
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.data()),
                            static_cast<uInt>(typed.size()));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}
} // namespace

namespace KitPng
{
std::string encodeRgb(int width, int height, const std::vector<std::uint8_t>& rgb)
{
    // A 2 by 2 image needs exactly 12 bytes. Each side is widened before multiplying, so the
    // product is not computed in int.
    if (width <= 0 || height <= 0
        || rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        return std::string();

    // Each row starts with its filter type, 0 (none).
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::string raw;
    raw.reserve((rowBytes + 1) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
    {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(rgb.data()) + row * rowBytes, rowBytes);
    }

    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&compressed[0]), &compressedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_SPEED)
        != Z_OK)
        return std::string();
    // compress2() has replaced the worst-case bound with the bytes really written; without the
    // cut, unused zero bytes would end up in IDAT.
    compressed.resize(compressedSize);

    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header += static_cast<char>(8); // bit depth
    header += static_cast<char>(2); // truecolour
    header += std::string(3, '\0'); // deflate, adaptive filtering, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", std::string());
    return png;
}
} // namespace KitPng
